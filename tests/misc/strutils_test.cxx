/*
 * Fixed inputs and expected results pin down how the string helpers behave, mainly at the edges:
 * empty text, null arguments, limits, overflow and bytes above 0x7f. Larger tests keep their rows
 * in a local table and walk it in one loop, streaming the input into the failure message so that a
 * broken row can be told from its neighbours. The tests share no state and can run in any order.
 * Lenient helpers, which fall back to a default, stand beside strict ones that throw, so the rows
 * also record which of the two a caller gets.
 */
#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

using namespace zentor;
using Strings = std::vector<std::string>;

TEST(strutils, SplitAtSeparatorKeepsEmptyPieces)
{
    // A null sep selects splitting at white space, where runs count as one separator and empty
    // pieces vanish. maxsplit is the number of cuts, not of pieces, and 0 means no limit: "a,b,c"
    // with 1 is cut once and gives "a" and "b,c".
    struct Case {
        std::string text;
        const char* sep;
        int maxsplit;
        Strings expected;
    };
    // Two kinds of empty input differ: empty text at "," gives one empty piece, but an empty
    // separator gives no pieces at all. With a white space limit the rest is kept as it stands, so
    // "a b c " cut once leaves "b c " with its trailing space, while "a " leaves no empty rest.
    const Case cases[] = {
        {"a,,b", ",", 0, {"a", "", "b"}},
        {"", ",", 0, {""}},
        {",", ",", 0, {"", ""}},
        {"a,b,c", ",", 1, {"a", "b,c"}},
        {"a,b,c", ",", 5, {"a", "b", "c"}},
        {"a,b,c", ",", -1, {"a", "b", "c"}}, // a negative limit is never reached
        {"a::b:c", "::", 0, {"a", "b:c"}},
        {"abc", "", 0, {}},
        {"a", "abc", 0, {"a"}},
        // white space
        {"  a  b ", nullptr, 0, {"a", "b"}},
        {"a b c ", nullptr, 1, {"a", "b c "}},
        {"a\t\nb", nullptr, 0, {"a", "b"}},
        {"   ", nullptr, 0, {}},
        {"a ", nullptr, 1, {"a"}},
        {"a b c", nullptr, -1, {"a", "b", "c"}},
        {"\xc3\xa9 x", nullptr, 0, {"\xc3\xa9", "x"}},
    };
    // A null sep is swapped for "(space)" before streaming, because writing a null char pointer to
    // a stream is undefined.
    for (const Case& c : cases)
        EXPECT_EQ(strutils::split(c.text, c.sep, c.maxsplit), c.expected)
            << '"' << c.text << "\" at " << (c.sep ? c.sep : "(space)") << " max " << c.maxsplit;
}

TEST(strutils, SplitOnAnyOfNeverGivesEmptyPieces)
{
    // The second argument is a set of single characters, so their order does not matter, and
    // leading, doubled or trailing separators add nothing.
    EXPECT_EQ(strutils::splitOnAnyOf(",a,,b", "|,"), (Strings{"a", "b"}));
    EXPECT_EQ(strutils::splitOnAnyOf("a|b,c,", "|,"), (Strings{"a", "b", "c"}));
    EXPECT_EQ(strutils::splitOnAnyOf("", "|,"), Strings{});
    EXPECT_EQ(strutils::splitOnAnyOf(",,,", "|,"), Strings{});
    // An empty or null set is an error here, whereas split accepts both.
    EXPECT_THROW(strutils::splitOnAnyOf("a", ""), zt_exception);
    EXPECT_THROW(strutils::splitOnAnyOf("a", nullptr), zt_exception);
}

TEST(strutils, StrippingAndFilling)
{
    // One row holds the results of four functions for the same input, so a new input must be
    // worked out for each of them. Collapsing also strips both ends: "  a \t b  " becomes "a b",
    // with the inner run of three characters reduced to one space.
    struct Case {
        std::string in, strip, lstrip, rstrip, collapse;
    };
    const Case cases[] = {
        {"   ", "", "", "", ""},
        {" a ", "a", "a ", " a", "a"},
        {"  a \t b  ", "a \t b", "a \t b  ", "  a \t b", "a b"},
        {"a", "a", "a", "a", "a"},
        {"", "", "", "", ""},
        {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"}, // not ASCII space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strutils::strip(c.in), c.strip) << '"' << c.in << '"';
        EXPECT_EQ(strutils::lstrip(c.in), c.lstrip) << '"' << c.in << '"';
        EXPECT_EQ(strutils::rstrip(c.in), c.rstrip) << '"' << c.in << '"';
        EXPECT_EQ(strutils::collapseWhitespace(c.in), c.collapse) << '"' << c.in << '"';
    }
    // Carriage returns and newlines are removed from the end in any mixture, and removal stops at
    // the first other character, so inner newlines survive.
    EXPECT_EQ(strutils::stripTrailingNewlines("a\r\n\n\r"), "a");
    EXPECT_EQ(strutils::stripTrailingNewlines("a\nb\n"), "a\nb");
    std::string s = "\n\r";
    strutils::stripTrailingNewlines_inplace(s);
    EXPECT_EQ(s, "");
    // The width is a minimum length for the whole result: "7" at width 3 gains two zeros, and
    // "abcd" at width 2 comes back uncut.
    EXPECT_EQ(strutils::padLeft("7", 3, '0'), "007");
    EXPECT_EQ(strutils::padRight("ab", 4, '.'), "ab..");
    EXPECT_EQ(strutils::padLeft("abcd", 2, '0'), "abcd");
}

TEST(strutils, CaseAndComparisonTouchOnlyAscii)
{
    // The two high bytes are a UTF-8 accented letter that does have another case. They must pass
    // unchanged, since altering single bytes could break the sequence.
    EXPECT_EQ(strutils::lowercase("AbC\xc3\x89"), "abc\xc3\x89");
    EXPECT_EQ(strutils::uppercase("abc\xc3\xa9"), "ABC\xc3\xa9");
    // An empty prefix matches, and a prefix or suffix longer than the text must give false without
    // reading past its end.
    EXPECT_TRUE(strutils::startsWith("abc", ""));
    EXPECT_TRUE(strutils::startsWith("abc", "ab"));
    EXPECT_FALSE(strutils::startsWith("ab", "abc"));
    EXPECT_TRUE(strutils::endsWith("abc", "bc"));
    EXPECT_FALSE(strutils::endsWith("c", "bc"));
    EXPECT_TRUE(strutils::equalsIgnoreCase("GeAr", "gEaR"));
    EXPECT_FALSE(strutils::equalsIgnoreCase("gear", "gears"));
}

TEST(strutils, MatchSimplePattern)
{
    // The pattern need only match the start of the text, so "xyz" matches "xy". A star may stand
    // for nothing, as in "foo[]", but it is not a shell wildcard: "a*c" fails on "abc" although
    // "a*1" matches "abc1". Empty text fails even against an empty pattern.
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"foo[12]/x", "foo[*]", true}, {"foo[]", "foo[*]", true}, {"ab-c", "a*", true},
        {"abc1", "a*1", true},         {"abc", "a*c", false},     {"foo[12", "foo[*", false},
        {"", "a", false},              {"", "", false},           {"xyz", "xy", true},
        {"xa", "xy", false},           {"a", "abc", false},       {"a", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strutils::matchSimplePattern(c.text, c.pattern), c.match)
            << c.text << " ~ " << c.pattern;
}

TEST(strutils, ReplaceAll)
{
    // The fourth argument is the position where the search starts: from 1, the first "a" of "aaa"
    // is kept. A start beyond the end, as with 10 below, leaves the text unchanged and does not
    // throw.
    EXPECT_EQ(strutils::replaceAll("aaa", "a", "b", 1), "abb");
    EXPECT_EQ(strutils::replaceAll("aXa", "a", "aa"), "aaXaa"); // replaced text not searched again
    EXPECT_EQ(strutils::replaceAll("abcabc", "bc", ""), "aa");
    EXPECT_EQ(strutils::replaceAll("abc", "", "x"), "abc"); // an empty search text ends at once
    EXPECT_EQ(strutils::replaceAll("abc", "b", "x", 10), "abc");
}

TEST(strutils, EscapeThenUnescapeIsTheIdentityOnEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string escaped = strutils::escape(all);
    // The escaped text goes to unescape as a C string, so a raw zero byte in it would cut off the
    // rest.
    EXPECT_EQ(escaped.find('\0'), std::string::npos);
    EXPECT_EQ(strutils::unescape(escaped.c_str()), all);
    for (int b = 0; b < 256; ++b) {
        // The count and character constructor keeps byte 0 as a string of length one; building
        // from a C string would make it empty.
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(strutils::unescape(strutils::escape(one)), one) << "byte " << b;
    }
}

TEST(strutils, EscapeAndUnescapeTables)
{
    EXPECT_EQ(strutils::escape("\x07\b\t\n\v\f\r\"\\"), "\\a\\b\\t\\n\\v\\f\\r\\\"\\\\");
    // A byte with no short escape becomes three octal digits: 0xc8 is 200, which is 3*64 + 1*8 +
    // 0. The fixed width keeps a digit that follows from being read as part of the escape.
    EXPECT_EQ(strutils::escape(std::string("\xc8", 1)), "\\310");
    EXPECT_EQ(strutils::escape(std::string("\x01\x7f", 2)), "\\001\\177");

    struct Case {
        const char* in;
        // A std::string, because one expected result contains a zero byte.
        std::string out;
    };
    // Octal escapes take at most three digits, so "\1234" is octal 123, which is 83 or 'S',
    // followed by a plain '4'. Octal 777 is 511 and wraps modulo 256 to 255. An unknown escape
    // yields the character itself, and a lone backslash at the end is dropped.
    const Case cases[] = {
        {"\\x41\\x", "A"},
        {"\\101", "A"},
        {"a\\", "a"},
        {"\\x4142", "B"}, // all hex digits count, modulo 256
        {"\\xg", std::string("\0g", 2)},
        {"\\777", std::string(1, '\xff')},
        {"\\1234", "S4"},
        {"\\q\\\\", "q\\"},
        {"\\n\\t", "\n\t"},
    };
    for (const Case& c : cases) EXPECT_EQ(strutils::unescape(c.in), c.out) << c.in;
}

TEST(strutils, PropertyNamesAndPrintfFormats)
{
    // Replacement works byte by byte, so the two-byte letter below gives two underscores.
    // Different names can end up equal: a space and an underscore both turn into a hyphen.
    EXPECT_EQ(strutils::makeStringSafeForPropertyName("engine 1.rpm"), "engine-1-rpm");
    EXPECT_EQ(strutils::makeStringSafeForPropertyName("a_b"), "a-b");
    EXPECT_EQ(strutils::makeStringSafeForPropertyName("gear(0)"), "gear_0_");
    EXPECT_EQ(strutils::makeStringSafeForPropertyName("\xc3\xa9"), "__");

    // One "%n" empties the whole format, not just that conversion, so callers must be ready for an
    // empty result.
    EXPECT_EQ(strutils::sanitizePrintfFormat("value %d%n"), "");
    EXPECT_EQ(strutils::sanitizePrintfFormat("%%n"), ""); // after an escaped percent too
    EXPECT_EQ(strutils::sanitizePrintfFormat("%d"), "%d");
    EXPECT_EQ(strutils::sanitizePrintfFormat("%"), "%");

    struct Case {
        const char* format;
        strutils::PrintfFormatKind kind;
    };
    // A format is valid with exactly one supported conversion. "%%" does not count as one, so
    // "%d%%" is INT, while "%%" alone and "%d %d" are INVALID. Flags, width and precision do not
    // change the kind.
    const Case cases[] = {
        {"%5.2f", strutils::FLOAT},  {"%-08ld", strutils::LONG},  {"100%% %s", strutils::STRING},
        {"%ls", strutils::INVALID},  {"%d %d", strutils::INVALID}, {"%d%%", strutils::INT},
        {"plain", strutils::INVALID}, {"%lf kts", strutils::DOUBLE}, {"%", strutils::INVALID},
        {"%x", strutils::INVALID},   {"% #+d", strutils::INT},     {"%%", strutils::INVALID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strutils::classifyPrintfFormat(c.format), c.kind) << c.format;
}

TEST(strutils, DigitValues)
{
    EXPECT_EQ(strutils::decimalDigitValue('7'), 7);
    EXPECT_EQ(strutils::hexDigitValue('F'), 15);
    EXPECT_EQ(strutils::hexDigitValue('a'), 10);
    EXPECT_THROW(strutils::decimalDigitValue('a'), zt_range_exception);
    EXPECT_THROW(strutils::hexDigitValue('g'), zt_range_exception);
    // That the call throws is asserted above; this block only checks the message and would pass
    // silently without a throw.
    try {
        strutils::hexDigitValue('g');
    } catch (const zt_range_exception& e) {
        EXPECT_STREQ(e.getMessage(), "invalid as an hexadecimal digit: 'g'");
    }
}

TEST(strutils, ParseNonNegativeDecimalIsStrict)
{
    enum Outcome { VALUE, FORMAT, RANGE };
    // value is read only for VALUE rows; the others leave it 0.
    struct Case {
        const char* text;
        Outcome outcome;
        long long value;
    };
    // INT_MAX has ten digits and leading zeros do not count towards them. Range wins over format
    // when both apply: "a1234567890" has eleven characters and reports RANGE, while the shorter
    // "12a4" reports FORMAT.
    const Case intCases[] = {
        {"0", VALUE, 0},
        {"2147483647", VALUE, INT_MAX},
        {"00002147483647", VALUE, INT_MAX},
        {"2147483648", RANGE, 0},
        {"10000000000", RANGE, 0},
        {"99999999999", RANGE, 0},
        {"-1", FORMAT, 0},
        {" 1", FORMAT, 0},
        {"1 ", FORMAT, 0},
        {"+1", FORMAT, 0},
        {"", FORMAT, 0},
        {"a1234567890", RANGE, 0}, // the non-digit lies beyond the tenth digit
        {"12a4", FORMAT, 0},
    };
    for (const Case& c : intCases) {
        SCOPED_TRACE(c.text);
        switch (c.outcome) {
        case VALUE: EXPECT_EQ(strutils::parseNonNegativeDecimal<int>(c.text), c.value); break;
        case FORMAT:
            EXPECT_THROW(strutils::parseNonNegativeDecimal<int>(c.text), zt_format_exception);
            break;
        case RANGE:
            EXPECT_THROW(strutils::parseNonNegativeDecimal<int>(c.text), zt_range_exception);
            break;
        }
    }
    // The limit follows the template type: 4294967295 is the largest 32-bit unsigned value, and
    // one more must throw instead of wrapping to 0.
    EXPECT_EQ(strutils::parseNonNegativeDecimal<unsigned>("4294967295"), 4294967295u);
    EXPECT_THROW(strutils::parseNonNegativeDecimal<unsigned>("4294967296"), zt_range_exception);
    try {
        strutils::parseNonNegativeDecimal<int>("1x");
    } catch (const zt_format_exception& e) {
        EXPECT_STREQ(e.getMessage(), "expected a string containing decimal digits only, but got '1x'");
        EXPECT_STREQ(e.getText(), "1x");
    }
}

TEST(strutils, NumbersAndBooleans)
{
    // Unlike the strict parser above, toInt skips leading space, stops at the first non-digit and
    // gives 0 when it finds no number.
    EXPECT_EQ(strutils::toInt("  -42xyz"), -42);
    EXPECT_EQ(strutils::toInt("ff", 16), 255);
    EXPECT_EQ(strutils::toInt("17", 8), 15);
    // Base 3 is not honoured: the text is read as decimal and gives 17.
    EXPECT_EQ(strutils::toInt("17", 3), 17);
    EXPECT_EQ(strutils::toInt("x1"), 0);

    struct Case {
        const char* text;
        bool value;
        bool isBoolean;
    };
    // to_bool alone cannot tell "no" from unknown text such as "on", as both give false;
    // isBooleanText makes that difference.
    const Case cases[] = {
        {"TRUE", true, true}, {"Yes", true, true}, {"1", true, true},   {"no", false, true},
        {"False", false, true}, {"0", false, true}, {"01", false, false}, {"", false, false},
        {"on", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strutils::to_bool(c.text), c.value) << c.text;
        EXPECT_EQ(strutils::isBooleanText(c.text), c.isBoolean) << c.text;
    }
}

TEST(strutils, VersionsCompareNumerically)
{
    struct Case {
        const char* a;
        const char* b;
        int max;
        int sign;
    };
    // A component that is no number counts as 0, so "1.x" equals "1.0". Once max components are
    // equal, the longer version is the greater: at 1, "1.2.9" against "1.3" compares just 1 with
    // 1, and then three components beat two.
    const Case cases[] = {
        {"1.10", "1.9", 0, 1},  {"1.2", "1.2.0", 0, -1}, {"2.1.3", "2.1", 2, 1},
        {"1.x", "1.0", 0, 0},   {"2020.3.1", "2020.3.1", 0, 0}, {"3", "10", 0, -1},
        {"1.2.9", "1.3", 1, 1},
        // the difference of the components does not fit an int
        {"2147483647", "-2", 0, 1},  {"1.-2147483648", "1.1", 0, -1},
    };
    for (const Case& c : cases) {
        const int r = strutils::compareVersions(c.a, c.b, c.max);
        // Reduces the result to -1, 0 or 1, so the table depends on the sign and not on the size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " max " << c.max;
    }
    EXPECT_EQ(strutils::compareVersions("2.1.3", "2.1", 2), 1);

    struct Pattern {
        const char* version;
        const char* pattern;
        bool match;
    };
    // A star stands for one component: "*.1" tests the second one, so 3.1.5 passes and 3.0.1
    // fails. Without a star, extra components in the version fail ("3.0.1" against "3.0"), but
    // extra ones in the pattern do not.
    const Pattern patterns[] = {
        {"3.0.1", "3.*", true},  {"3.0.1", "*.1", false}, {"3.1.5", "*.1", true},
        {"3.0", "3.0.5", true},  {"3.0.1", "3.0", false}, {"2020.4", "2020.4", true},
        {"3.1", "4.*", false},
    };
    for (const Pattern& p : patterns)
        EXPECT_EQ(strutils::matchVersionPattern(p.version, p.pattern), p.match)
            << p.version << " ~ " << p.pattern;
}

TEST(strutils, ErrorString)
{
    // The exact words come from the system's C library in its default locale. A number that is no
    // known error must still give some text.
    EXPECT_EQ(strutils::errorString(ENOENT), "No such file or directory");
    EXPECT_FALSE(strutils::errorString(99999).empty());
}
