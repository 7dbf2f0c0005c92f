/*
 * Converts text between bytes and UTF-16 held in wide strings, replacing malformed input instead
 * of failing. toWide and fromWide pick the conversion by code page and return false only for a
 * page they do not list. The UTF decoding loops validate their input and produce whole code
 * points; the append helpers encode these without checking them again, so a new caller has to pass
 * a code point that is no surrogate and at most U+10FFFF.
 */
#include <zentor/platform/text.hxx>

#include <cstdint>

namespace zentor {
namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf16(std::wstring& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<wchar_t>(cp));
    } else {
        // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
        // 0x200, give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code unit as an unsigned value whatever the signedness of wchar_t.
std::uint32_t unit(wchar_t w) { return static_cast<std::uint32_t>(w) & 0xFFFFFFFFu; }

} // namespace

std::wstring utf8ToUtf16(std::string_view text)
{
    std::wstring out;
    // No sequence yields more units than it has bytes (four bytes make two at most), so this
    // reservation is enough.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (well-formed
        // sequences of Unicode table 3-7).
        int need;
        // Narrowing the second byte rejects overlong forms after E0 and F0, surrogates after ED
        // and values above U+10FFFF after F4.
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each
            // becomes its own U+FFFD.
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            const unsigned char c = j < n ? s[j] : 0;
            const bool inRange = j < n && (k == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF));
            if (!inRange) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // After a break j stands at the first byte that did not fit, which is then read as a new
        // start: E2 82 41 gives U+FFFD and 'A'.
        appendUtf16(out, ok ? cp : kReplacement);
        i = j; // a broken sequence consumes its valid prefix as one part
    }
    return out;
}

std::string utf16ToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t u = unit(text[i]);
        char32_t cp;
        if (u >= 0xD800 && u <= 0xDBFF) {
            const std::uint32_t next = i + 1 < text.size() ? unit(text[i + 1]) : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
                // The low half is consumed only together with its partner; after an unpaired high
                // surrogate the next unit is decoded on its own.
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if ((u >= 0xDC00 && u <= 0xDFFF) || u > 0x10FFFF) {
            cp = kReplacement;
        } else {
            cp = u;
        }
        appendUtf8(out, cp);
    }
    return out;
}

bool toWide(int codePage, std::string_view text, std::wstring& out)
{
    switch (codePage) {
    case CODE_PAGE_LOCAL_8BIT:
    case CODE_PAGE_UTF8:
        out = utf8ToUtf16(text);
        return true;
    case CODE_PAGE_LATIN1:
        // Latin-1 bytes equal their code points; going through unsigned char keeps 0xE9 from
        // turning negative where char is signed.
        out.assign(text.size(), L'\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
        return true;
    default:
        out.clear();
        return false;
    }
}

bool fromWide(int codePage, std::wstring_view text, std::string& out)
{
    switch (codePage) {
    case CODE_PAGE_LOCAL_8BIT:
    case CODE_PAGE_UTF8:
        out = utf16ToUtf8(text);
        return true;
    case CODE_PAGE_LATIN1:
        out.assign(text.size(), '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::uint32_t u = unit(text[i]);
            // Replacement is per unit, so a surrogate pair turns into two question marks.
            out[i] = u <= 0xFF ? static_cast<char>(u) : '?';
        }
        return true;
    default:
        out.clear();
        return false;
    }
}

} // namespace platform
} // namespace zentor
