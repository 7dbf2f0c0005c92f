// Text and byte encodings of the string utilities.
#include <zentor/misc/strutils.hxx>

#include <zentor/debug/logstream.hxx>
#include <zentor/platform/text.hxx>

namespace zentor {
namespace strutils {

std::wstring multiByteToWide(int codePage, const std::string& text)
{
    std::wstring out;
    platform::toWide(codePage, text, out);
    return out;
}

std::string wideToMultiByte(int codePage, const std::wstring& text)
{
    std::string out;
    platform::fromWide(codePage, text, out);
    return out;
}

std::wstring convertUtf8ToWString(const std::string& text)
{
    return multiByteToWide(platform::CODE_PAGE_UTF8, text);
}

std::string convertWStringToUtf8(const std::wstring& text)
{
    return wideToMultiByte(platform::CODE_PAGE_UTF8, text);
}

std::string utf8ToLocal8Bit(const std::string& text) { return text; }
std::string local8BitToUtf8(const std::string& text) { return text; }

int utf8SequenceLength(const char* first)
{
    // Going through unsigned char matters: where plain char is signed, a lead byte such as 0xC3
    // would be negative and pass the test below as ASCII.
    const unsigned char b = *first;
    if (b < 0x80) return 1;
    // From here each test looks for the first clear bit below the top two. For 0xE2 (1110 0010)
    // bit 0x20 is set and 0x10 is clear, which gives 3.
    if (!(b & 0x20)) return 2;
    if (!(b & 0x10)) return 3;
    if (!(b & 0x08)) return 4;
    if (!(b & 0x04)) return 5;
    return 6;
}

std::uint32_t decodeUtf8CodePoint(const char*& cursor)
{
    const unsigned char first = *cursor;
    if (first < 0x80) return first;
    // Indexed by sequence length; each mask keeps the payload bits of a lead byte and drops its
    // length marker. Lengths 0 and 1 never get here.
    static const unsigned char payloadMask[] = {0, 0, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    const int length = utf8SequenceLength(cursor);
    const int continuation = length - 1;
    // The lead byte holds the highest bits, so it moves up by six for each byte that follows. For
    // C3 A9, 0x03 << 6 is 0xC0, and the loop adds 0x29 to give 0xE9.
    std::uint32_t cp = static_cast<std::uint32_t>(first & payloadMask[length]) << (6 * continuation);
    for (int i = continuation - 1; i >= 0; --i) {
        // Advancing before reading leaves the cursor on the last byte used, so a caller's own ++
        // goes to the next character.
        const unsigned char c = *++cursor;
        if (c < 0x80 || c > 0xBF) return 0xFFFFFF;
        cp |= static_cast<std::uint32_t>(c & 0x3F) << (6 * i);
    }
    return cp;
}

std::string utf8ToLatin1(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; p < end; ++p) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            out.push_back(*p);
            continue;
        }
        // Checked before decoding so that the decoder cannot run past the end of the text.
        if (end - p < utf8SequenceLength(p)) return text; // cut short by the end
        const std::uint32_t cp = decodeUtf8CodePoint(p);
        // One bad sequence gives up the whole conversion: the part already converted is dropped
        // and the caller gets the input back.
        if (cp == 0xFFFFFF || cp > 0x10FFFF) return text;
        if (cp > 255) ZT_LOG(ZT_IO, ZT_WARN, "utf8ToLatin1: wrong char value: " << cp);
        out.push_back(static_cast<char>(cp & 0xFF));
    }
    return out;
}

std::string encodeHex(const unsigned char* bytes, std::uint32_t count, char separator)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Must come before the reserve: with a separator, 3 * 0 - 1 would wrap to a huge size.
    if (count == 0) return out;
    // Three bytes with a separator need 3 * 3 - 1 = 8 characters, as in "01:02:03".
    out.reserve(separator ? 3 * std::size_t(count) - 1 : 2 * std::size_t(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (separator && i) out.push_back(separator);
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

std::string encodeHex(const std::string& bytes, char separator)
{
    // The unsigned view keeps bytes[i] >> 4 within 0..15 for bytes from 0x80 up, as the digit
    // table requires.
    return encodeHex(reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<std::uint32_t>(bytes.size()), separator);
}

std::string encodeHex(const std::vector<unsigned char>& bytes, char separator)
{
    return encodeHex(bytes.data(), static_cast<std::uint32_t>(bytes.size()), separator);
}

namespace {
// Reports a non-digit as -1 instead of throwing, because decodeHex treats such bytes as
// separators.
int hexValueOrMinus1(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Maps the alphabet to 0..63 in the order A-Z, a-z, 0-9, '+', '/'. The URL variant's '-' and '_'
// are not in it and give -1.
int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

std::vector<unsigned char> decodeHex(const std::string& text)
{
    std::vector<unsigned char> out;
    out.reserve(text.size() / 2);
    int high = -1; // the waiting high nibble, or -1
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Tested before the digit lookup, since otherwise the '0' of the prefix would be stored as
        // a nibble.
        if (text[i] == '0' && i + 1 < text.size() && text[i + 1] == 'x') {
            ++i;
            high = -1;
            continue;
        }
        const int v = hexValueOrMinus1(text[i]);
        if (v < 0) {
            // A digit still waiting at a separator becomes a whole byte: "1:2f" gives 01 2f.
            if (high >= 0) out.push_back(static_cast<unsigned char>(high));
            high = -1;
        } else if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    // The end of the text acts like a separator: "abc" gives ab 0c.
    if (high >= 0) out.push_back(static_cast<unsigned char>(high));
    return out;
}

void decodeBase64(const std::string& text, std::vector<unsigned char>& out)
{
    std::uint32_t group = 0; // 6 bits per collected character
    int count = 0;
    for (const char ch : text) {
        if (ch == ' ' || ch == '\r' || ch == '\n') continue;
        const int v = base64Value(ch);
        if (v < 0) break; // '=' and every byte outside the alphabet end the text
        group = group << 6 | static_cast<std::uint32_t>(v);
        // Four characters make 24 bits, or three bytes. "TWFu" has the values 19, 22, 5, 46 and
        // gives 4d 61 6e.
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    // A single leftover character carries only six bits, too few for a byte, and is dropped.
    if (count >= 2) {
        // Moves a short group to where a full one would sit, so the same shifts apply. "TWE="
        // stops with 18 bits, moves up by 6 and gives 4d 61.
        group <<= 6 * (4 - count);
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (count == 3) out.push_back(static_cast<unsigned char>(group >> 8));
    }
}

} // namespace strutils
} // namespace zentor
