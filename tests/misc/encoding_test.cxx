/*
 * Checks the text and byte conversions of strutils in two ways: against small tables of fixed
 * cases, and against independent implementations, namely iconv, xxd and base64. Random input comes
 * from generators with fixed seeds, so a failure can be repeated. The tests that need a
 * command-line tool ask haveTool() first and skip when it is absent, then pass their bytes through
 * runFilter(). The random UTF-8 is itself built with convertWStringToUtf8(), so the comparison
 * with iconv is what anchors those round trips.
 */
#include <zentor/misc/strutils.hxx>

#include <gtest/gtest.h>

#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace zentor;
using Bytes = std::vector<unsigned char>;

namespace {

// UTF-8 → UTF-16LE code units by the C library's iconv, the reference.
std::wstring iconvUtf8ToUtf16(const std::string& text)
{
    // Naming the byte order keeps iconv from putting a byte order mark in front, which would
    // appear as an extra unit.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = text;
    // Four output bytes for each input byte is more than enough: ASCII grows from one byte to two,
    // and a four-byte sequence becomes a surrogate pair of four bytes.
    std::string out(text.size() * 4 + 4, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << text;
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    std::wstring units;
    // The low byte comes first. Each 16-bit unit becomes one wchar_t, so a surrogate pair stays
    // two elements even where wchar_t is 32 bits wide.
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        units.push_back(static_cast<wchar_t>(static_cast<unsigned char>(out[i]) |
                                             static_cast<unsigned char>(out[i + 1]) << 8));
    return units;
}

// Random well-formed UTF-8 drawn from all planes, surrogates excluded.
std::string randomUtf8(std::mt19937& rng, int codePoints)
{
    std::uniform_int_distribution<int> plane(0, 3);
    std::string s;
    for (int i = 0; i < codePoints; ++i) {
        // Each range starts at 0, so the draws favour short sequences while still reaching every
        // length from one to four bytes.
        char32_t limits[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
        char32_t cp = std::uniform_int_distribution<char32_t>(0, limits[plane(rng)])(rng);
        // Surrogates have no well-formed UTF-8, so a draw among them is replaced by the first code
        // point after their range.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
        // The cast keeps code points above U+FFFF only where wchar_t has 32 bits.
        s += strutils::convertWStringToUtf8(std::wstring(1, static_cast<wchar_t>(cp)));
    }
    return s;
}

// Runs a shell command with `input` on its standard input; its standard output.
std::string runFilter(const std::string& command, const std::string& input)
{
    // mkstemp() overwrites the X characters in place, so the name must be a writable array.
    char name[] = "/tmp/zt-encoding-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string out;
    // A pipe from popen() runs in one direction only, so the input travels through the file, which
    // is complete and closed by now.
    FILE* pipe = popen((command + " < " + name).c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose() waits for the command to end, so the file is not unlinked while it is still being
    // read.
    pclose(pipe);
    unlink(name);
    return out;
}

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(encodings, Utf8ToUtf16AgreesWithIconvAndRoundTrips)
{
    std::vector<std::string> texts = {
        "", "plain", "caf\xc3\xa9", "\xe2\x82\xac 20", "\xf0\x9f\x9b\xa9 plane",
        "\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xee\x80\x80", // around the surrogates
    };
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) texts.push_back(randomUtf8(rng, 1 + i % 17));
    for (const std::string& t : texts) {
        const std::wstring wide = strutils::convertUtf8ToWString(t);
        // The wide form is UTF-16 whatever the size of wchar_t: U+1F6E9 must become the two units
        // D83D and DEE9.
        EXPECT_EQ(wide, iconvUtf8ToUtf16(t)) << t;
        EXPECT_EQ(strutils::convertWStringToUtf8(wide), t);
    }
}

TEST(encodings, IllFormedInputBecomesReplacementCharacters)
{
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    // One replacement stands for the longest start of a valid sequence, otherwise for a single
    // byte. E2 82 could still have become a character and gives one, but A0 may not follow ED, so
    // ED A0 80 gives three. The literals are split because a hex escape would swallow a following
    // "b" as another digit.
    const Case cases[] = {
        {"a\x80" "b", L"a\xfffd" L"b"},
        {"\xc3", L"\xfffd"},                            // cut short
        {"\xc0\x80", L"\xfffd\xfffd"},                  // overlong
        {"\xed\xa0\x80", L"\xfffd\xfffd\xfffd"},        // an encoded surrogate
        {"\xe2\x82", L"\xfffd"},                        // one maximal subpart
        {"\xf4\x90\x80\x80", L"\xfffd\xfffd\xfffd\xfffd"}, // above U+10FFFF
        {"\xff" "x", L"\xfffd" L"x"},
    };
    for (const Case& c : cases) EXPECT_EQ(strutils::convertUtf8ToWString(c.utf8), c.wide);

    // A lone surrogate in wide text; a UTF-32 unit from a wchar_t literal.
    EXPECT_EQ(strutils::convertWStringToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))),
              "\xef\xbf\xbd");
    EXPECT_EQ(strutils::convertWStringToUtf8(std::wstring(1, static_cast<wchar_t>(0x1F6E9))),
              "\xf0\x9f\x9b\xa9");
    // An encoding number that is not supported gives an empty string.
    EXPECT_EQ(strutils::multiByteToWide(12345, "abc"), L"");
    // A character the target encoding lacks becomes "?".
    EXPECT_EQ(strutils::wideToMultiByte(28591, L"\xe9\x20ac"), "\xe9?");
}

TEST(encodings, LocalEightBitKeepsEveryByte)
{
    // E9 before a slash is a broken sequence and FF never occurs in UTF-8, yet both directions
    // must hand the bytes back unchanged.
    const std::string notUtf8 = "caf\xe9/\xff";
    EXPECT_EQ(strutils::utf8ToLocal8Bit(notUtf8), notUtf8);
    EXPECT_EQ(strutils::local8BitToUtf8(notUtf8), notUtf8);
}

TEST(encodings, Utf8DecodingAndLatin1)
{
    struct Length {
        unsigned char byte;
        int length;
    };
    // The length is read from one byte without validation. Continuation bytes such as 0x80 get a
    // length too, and so do the five- and six-byte forms, so a result does not prove a valid
    // start.
    for (const Length& l : {Length{0x41, 1}, Length{0xC3, 2}, Length{0xE2, 3}, Length{0xF0, 4},
                            Length{0xF8, 5}, Length{0xFC, 6}, Length{0x80, 2}, Length{0xA0, 3}, Length{0xB0, 4}}) {
        const char c = static_cast<char>(l.byte);
        EXPECT_EQ(strutils::utf8SequenceLength(&c), l.length) << int(l.byte);
    }

    const char good[] = "\xc3\xa9z";
    const char* cursor = good;
    EXPECT_EQ(strutils::decodeUtf8CodePoint(cursor), 0xE9u);
    // The cursor ends on the last byte of the sequence, not after it, so the caller has to step
    // on. On failure it rests on the byte that broke the sequence, and the result lies above any
    // code point.
    EXPECT_EQ(cursor, good + 1);
    const char bad[] = "\xc3z";
    cursor = bad;
    EXPECT_EQ(strutils::decodeUtf8CodePoint(cursor), 0xFFFFFFu);
    EXPECT_EQ(cursor, bad + 1);
    const char ascii[] = "q";
    cursor = ascii;
    EXPECT_EQ(strutils::decodeUtf8CodePoint(cursor), static_cast<std::uint32_t>('q'));
    EXPECT_EQ(cursor, ascii);

    struct Latin1 {
        std::string in, out;
    };
    const Latin1 cases[] = {
        {"caf\xc3\xa9", "caf\xe9"},
        {"\xe2\x82\xac", "\xac"}, // U+20AC keeps its low byte (and warns)
        {"a\x80z", "a\x80z"},     // lone continuation: unchanged
        {"a\xc3", "a\xc3"},       // truncated: unchanged
        {"plain", "plain"},
    };
    for (const Latin1& c : cases) EXPECT_EQ(strutils::utf8ToLatin1(c.in), c.out);
}

TEST(encodings, HexTables)
{
    EXPECT_EQ(strutils::encodeHex("ab"), "6162");
    // The separator goes between bytes only, never at the end.
    EXPECT_EQ(strutils::encodeHex("ab", ':'), "61:62");
    EXPECT_EQ(strutils::encodeHex(""), "");
    EXPECT_EQ(strutils::encodeHex("", ':'), "");
    EXPECT_EQ(strutils::encodeHex(Bytes{0x00, 0xff}, ' '), "00 ff");

    struct Case {
        const char* text;
        Bytes bytes;
    };
    // Digits pair up from the left, and a lone digit becomes a byte of its own: "abc" gives AB 0C.
    // Other characters close a pair early, as in "a b", and an x discards the digits before it, so
    // "10x2" leaves just 02.
    const Case cases[] = {
        {"0x1234", {0x12, 0x34}}, {"abc", {0xab, 0x0c}},  {"a b", {0x0a, 0x0b}},
        {"DE:AD", {0xde, 0xad}},  {"10x2", {0x02}},       {"", {}},
        {"::", {}},               {"0x", {}},             {"f", {0x0f}},
    };
    for (const Case& c : cases) EXPECT_EQ(strutils::decodeHex(c.text), c.bytes) << c.text;
}

TEST(encodings, HexAgreesWithXxd)
{
    if (!haveTool("xxd")) GTEST_SKIP() << "xxd not installed";
    std::mt19937 rng(11);
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(rng()));
    std::string reference;
    // xxd breaks its output into lines, while encodeHex() writes none.
    for (char c : runFilter("xxd -p", bytes))
        if (c != '\n') reference.push_back(c);
    EXPECT_EQ(strutils::encodeHex(bytes), reference);
    const Bytes decoded = strutils::decodeHex(reference);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
}

TEST(encodings, Base64Tables)
{
    struct Case {
        const char* text;
        std::string bytes;
    };
    // White space between groups of four is skipped, but inside a group it ends the decoding, as
    // "=" does: "TW\tFu" gives only M. Leftover characters yield their whole bytes, so TWF with 18
    // bits gives two and T with 6 bits gives none. The digits of "/+8=" are 63, 62 and 60, which
    // join to FF EF.
    const Case cases[] = {
        {"TWE=", "Ma"},        {"TWFu\nTWE=", "ManMa"}, {"TW\tFu", "M"},   {"TWFu TWFu", "ManMan"},
        {"T", ""},             {"TWF", "Ma"},           {"", ""},         {"TW=Fu", "M"},
        {"/+8=", "\xff\xef"},
    };
    for (const Case& c : cases) {
        Bytes out;
        strutils::decodeBase64(c.text, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
    Bytes kept{'x'};
    // Decoded bytes are appended, so the caller must clear the vector if it wants only the new
    // ones.
    strutils::decodeBase64("TWE=", kept);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "xMa");
}

TEST(encodings, Base64AgreesWithBase64Tool)
{
    if (!haveTool("base64")) GTEST_SKIP() << "base64 not installed";
    std::mt19937 rng(5);
    // Sizes 0 to 4 meet each form of padding. 57 bytes fill exactly one line of 76 characters, and
    // 58 start a second.
    for (int size : {0, 1, 2, 3, 4, 57, 58, 59, 1000}) {
        std::string bytes;
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(rng()));
        Bytes out;
        strutils::decodeBase64(runFilter("base64", bytes), out); // wrapped at 76 columns
        EXPECT_EQ(std::string(out.begin(), out.end()), bytes) << size << " bytes";
    }
}
