// Values, number <-> text conversion, equality, vectors and hashes.
#include "vexa_test_util.hxx"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using vexatest::context;
using vexatest::str;

namespace {

// The texts fix the interpreter's own digits, which differ from those of printf: 0.3 ends in a run
// of nines, and 100.25 gives 100.2499999999999 although a double holds it exactly. Scripts see
// these texts whenever a number is joined to a string.
TEST(VexaNumbers, NumberToText)
{
    // Neighbouring values mark where the notation changes: 1e15 is written out and 1e16 is not,
    // 0.0001 is written out and 0.00001 becomes 1e-05, with at least two exponent digits. Negative
    // zero loses its sign.
    const std::pair<double, const char*> cases[] = {
        {3, "3"}, {-0.0, "0"}, {0.5, "0.5"}, {1.0 / 3, "0.3333333333333333"}, {0.3, "0.2999999999999999"},
        {100.25, "100.2499999999999"}, {2147483648.0, "2147483648"}, {1e15, "1000000000000000"},
        {1e16, "1e+16"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-1.25e-10, "-1.25e-10"},
        {-2147483648.0, "-2147483648"}, {1e300, "1e+300"},
        // Normal numbers down to 1e-307 divide by 10^p itself, last digit included.
        {2.8244392737642536e-297, "2.824439273764253e-297"}, {5.21525015306833e-300, "5.215250153068329e-300"},
        {9.829946154108401e-297, "9.8299461541084e-297"}, {1.2345678901234568e-307, "1.234567890123457e-307"},
    };
    for (const auto& [num, text] : cases) {
        char buf[40];
        vxFormatNumber(buf, num);
        EXPECT_STREQ(buf, text) << num;
    }
}

TEST(VexaNumbers, SubnormalsKeepTheirLeadingDigits)
{
    // 10^p underflows for these: the digits come from a scaled value.
    const std::pair<double, const char*> cases[] = {
        {4.9406564584124654e-324, "4.94065645841246"}, {2.2250738585072014e-308, "2.225073858507201"},
        {1e-310, "9.9999999999999"},
    };
    for (const auto& [num, prefix] : cases) {
        char buf[40];
        int n = vxFormatNumber(buf, num);
        // rfind() with position 0 can match only at the start, so this asks whether the text
        // begins with the prefix; the digits after it are left open.
        EXPECT_EQ(std::string(buf).rfind(prefix, 0), 0u) << buf;
        // A length of at most 39 leaves room in buf for the closing NUL.
        EXPECT_LT(n, 40);
        // All three exponents have three digits beginning with 3. The text for 1e-310 starts with
        // 9.99, so its exponent is -311, which still matches.
        EXPECT_NE(std::string(buf).find("e-3"), std::string::npos) << buf;
    }
}

TEST(VexaNumbers, TinyLiteralsAreNotFlushedToZero)
{
    // 4.9e-324 rounds to the smallest subnormal double. 1e-400 lies far below it, so 0 is the
    // right value there and the parse still succeeds.
    const std::pair<const char*, double> cases[] = {
        {"1e-310", 1e-310}, {"4.9e-324", 4.9406564584124654e-324}, {"2.5e-320", 2.5e-320}, {"1e-400", 0},
    };
    for (const auto& [text, value] : cases) {
        // No case expects -1, so a parse that reports success without storing a value is noticed,
        // even where 0 is expected.
        double out = -1;
        ASSERT_TRUE(vxParseNumber(text, (int)std::strlen(text), &out)) << text;
        EXPECT_EQ(out, value) << text;
    }
}

TEST(VexaNumbers, NonFiniteTextIsBounded)
{
    char buf[40];
    // The comma operator formats first and then yields buf, so each check reads the text just
    // written.
    EXPECT_STREQ((vxFormatNumber(buf, INFINITY), buf), "inf");
    EXPECT_STREQ((vxFormatNumber(buf, -INFINITY), buf), "-inf");
    EXPECT_STREQ((vxFormatNumber(buf, NAN), buf), "nan");
}

TEST(VexaNumbers, TextToNumber)
{
    // A leading zero does not mean octal: "012" is 12, while "0o17" is 15. An exponent sign
    // without digits is accepted, so "1e+" is 1, but a bare "1e" is among the rejected texts
    // below.
    const std::pair<const char*, double> good[] = {
        {"0x1F", 31}, {"0o17", 15}, {"012", 12}, {"1e3", 1000}, {".5", 0.5}, {"5.", 5}, {"-.5", -0.5},
        {"+5", 5}, {"1e+", 1}, {"true", 1}, {"false", 0}, {"0.3", 0.3}, {"1e-5", 1e-5}, {"-3", -3},
    };
    for (const auto& [text, num] : good) {
        double d = -12345;
        ASSERT_TRUE(vxParseNumber(text, int(strlen(text)), &d)) << text;
        EXPECT_EQ(d, num) << text;
    }
    // The whole text must be a number: a space on either side, a second point or a stray letter
    // makes it fail, and so does an empty text.
    const char* bad[] = {"", ".", "-", " 5", "5 ", "1e", "--5", "abc", "1.5.5", "0x1g"};
    for (const char* text : bad) {
        // Only the return value counts here; d is not read after a failed parse.
        double d;
        EXPECT_FALSE(vxParseNumber(text, int(strlen(text)), &d)) << text;
    }
}

// Strings that look like numbers compare by value, so "1.0" equals "1" and "1" equals the number
// 1. Other text does not count as 0, nil equals only nil among these, and two vectors are
// different even when both are empty. Hash keys follow a stricter rule: there "1" and 1 are
// separate.
TEST(VexaValues, Equality)
{
    vxContext* c = context();
    vxRef one = vxNewStr(c, "1"), oneDot = vxNewStr(c, "1.0"), abc = vxNewStr(c, "abc"), abc2 = vxNewStr(c, "abc");
    EXPECT_TRUE(vxEqual(vxNil(), vxNil()));
    EXPECT_FALSE(vxEqual(vxNil(), vxNum(0)));
    EXPECT_TRUE(vxEqual(one, vxNum(1)));
    EXPECT_TRUE(vxEqual(oneDot, one));
    EXPECT_TRUE(vxEqual(abc, abc2));
    EXPECT_FALSE(vxEqual(abc, vxNum(0)));
    EXPECT_FALSE(vxEqual(vxNewVector(c), vxNewVector(c)));
}

TEST(VexaValues, InlineAndHeapStrings)
{
    vxContext* c = context();
    for (int len : {0, 15, 16, 1000}) {
        std::string text(size_t(len), 'q');
        vxRef s = vxNewStrLen(c, text.data(), len);
        EXPECT_EQ(str(s), text);
        // The byte after the last character is NUL at each length, the empty string included, so
        // the data can also be read as a C string.
        EXPECT_EQ(vxStrData(s)[len], 0);
    }
}

// Zero and negative zero must share a code because they are the same key. Nil has that code too
// although it does not equal 0, so equal codes alone do not prove equal keys.
TEST(VexaHash, HashCodeOfZero)
{
    EXPECT_EQ(vxHashCode(vxNum(0)), 57837389u);
    EXPECT_EQ(vxHashCode(vxNum(-0.0)), 57837389u);
    EXPECT_EQ(vxHashCode(vxNil()), 57837389u);
}

// Codes worked out from the definition of the hash, not from the
// interpreter's own function, so a wrong step of the formula shows. The empty
// string, for example, is mix(0 ^ 0 ^ 0x2e63823a):
//   x = 0x2e63823a; x += ror(x, 17) -> 0xef80996b; x -= ror(x, 23) -> 0xee4dc18c;
//   x += ror(x, 28) -> 0xd329da5a; x -= ror(x, 31) -> 0x2cd625a5;
//   x ^ ror(x, 30) -> 0x9f8eb331 = 2676929329.
// The others cover one, two, four (a full word, then a final mix of 0) and
// five bytes, bytes above 0x7f, and numbers with their low word 0 (1, 3,
// -1, 0.5) or not (1e300).
TEST(VexaHash, CodesOfKnownKeys)
{
    vxContext* c = context();
    const std::pair<std::string, uint32_t> strings[] = {
        {"", 2676929329u},        {"a", 1692659098u},     {"ab", 2696056097u},
        {"abcd", 79454887u},      {"abcde", 3173083522u}, {"hello world", 2226273880u},
        {"\xff\x80", 1924569621u},
    };
    for (const auto& [text, code] : strings)
        EXPECT_EQ(vxHashCode(vxNewStrLen(c, text.data(), int(text.size()))), code) << text;
    const std::pair<double, uint32_t> numbers[] = {
        {1.0, 1151576305u}, {-1.0, 2771490772u}, {0.5, 563149327u}, {3.0, 597846935u}, {1e300, 1085776469u},
    };
    for (const auto& [value, code] : numbers) EXPECT_EQ(vxHashCode(vxNum(value)), code) << value;
}

// Returns the keys in the order vxHashKeys gives them. Numbers are turned into text, so the key 1
// and the key "1" look alike in the result.
std::vector<std::string> keysOf(vxRef h)
{
    vxRef v = vxNewVector(context());
    vxHashKeys(h, v);
    std::vector<std::string> out;
    char buf[40];
    for (int i = 0; i < vxVecSize(v); ++i) {
        vxRef k = vxVecGet(v, i);
        out.push_back(vxIsString(k) ? str(k) : (vxFormatNumber(buf, k.p.num), std::string(buf)));
    }
    return out;
}

// The order comes from the hash codes and the table size, not from insertion: a, b, c come back as
// a, c, b. A change to the hash or to the growth rule therefore shows up here.
TEST(VexaHash, KeysFollowIndexTableOrder)
{
    vxContext* c = context();
    vxRef h = vxNewHash(c);
    // Saved before the loop, whose new strings allocate and may start a collection while only this
    // local variable refers to the hash.
    vxSave(c, h);
    for (const char* k : {"a", "b", "c"}) vxHashSet(h, vxNewStr(c, k), vxNum(1));
    EXPECT_EQ(keysOf(h), (std::vector<std::string>{"a", "c", "b"}));
    vxRef n = vxNewHash(c);
    vxSave(c, n);
    for (int i = 1; i <= 5; ++i) vxHashSet(n, vxNum(i), vxNum(i));
    EXPECT_EQ(keysOf(n), (std::vector<std::string>{"3", "1", "2", "4", "5"}));
}

TEST(VexaHash, GrowsAndShrinksByRebuild)
{
    vxContext* c = context();
    vxRef h = vxNewHash(c);
    vxSave(c, h);
    std::vector<int> caps;
    for (int i = 0; i < 8; ++i) {
        vxHashSet(h, vxNum(i), vxNum(i));
        caps.push_back(vxHashCapacity(h));
    }
    // Capacity doubles when a new entry no longer fits: the third key takes it from 2 to 4 and the
    // fifth from 4 to 8.
    EXPECT_EQ(caps, (std::vector<int>{1, 2, 4, 4, 8, 8, 8, 8}));
    // Removes 0 to 4, which leaves 5, 6 and 7. Those three fit in a table of 4, and the lookups
    // below check that the rebuild kept 7 and did not bring back 2.
    for (int i = 0; i < 5; ++i) vxHashDelete(h, vxNum(i));
    EXPECT_EQ(vxHashCount(h), 3);
    EXPECT_EQ(vxHashCapacity(h), 4);
    vxRef out;
    EXPECT_TRUE(vxHashGet(h, vxNum(7), &out));
    EXPECT_FALSE(vxHashGet(h, vxNum(2), &out));
}

TEST(VexaHash, StringAndNumberKeysDiffer)
{
    vxContext* c = context();
    vxRef h = vxNewHash(c);
    vxSave(c, h);
    vxHashSet(h, vxNewStr(c, "1"), vxNum(10));
    vxHashSet(h, vxNum(1), vxNum(20));
    vxHashSet(h, vxNum(-0.0), vxNum(30));
    vxRef out;
    // The string "1", the number 1 and zero make three keys. The value stored under -0.0 is then
    // found under 0.
    EXPECT_EQ(vxHashCount(h), 3);
    ASSERT_TRUE(vxHashGet(h, vxNum(0), &out));
    EXPECT_EQ(out.p.num, 30);
}

TEST(VexaVector, CapacitiesAndIndexing)
{
    vxContext* c = context();
    vxRef v = vxNewVector(c);
    vxSave(c, v);
    std::vector<int> caps;
    for (int i = 0; i < 5; ++i) {
        vxVecAppend(v, vxNum(i));
        caps.push_back(vxVecCapacity(v));
    }
    // The steps fit a growth of half the old capacity plus one: 1 gives 2, 2 gives 4, and 4 gives
    // 7.
    EXPECT_EQ(caps, (std::vector<int>{1, 2, 4, 4, 7}));
    // Negative indexes count from the end, so -1 is the fifth element, holding 4. With five
    // elements, -6 falls before the first one and gives nil, not an error.
    EXPECT_EQ(vxVecGet(v, -1).p.num, 4);
    EXPECT_TRUE(vxIsNil(vxVecGet(v, -6)));
    // Returns the removed element and moves the later ones down, so index 0 holds 1 afterwards.
    EXPECT_EQ(vxVecRemoveAt(v, 0).p.num, 0);
    EXPECT_EQ(vxVecGet(v, 0).p.num, 1);
    vxVecRemoveLast(v);
    vxVecRemoveLast(v);
    EXPECT_EQ(vxVecSize(v), 2);
    // Removing elements gives storage back as well: the capacity has come down from 7 to 4 with
    // two elements left.
    EXPECT_EQ(vxVecCapacity(v), 4);
}

} // namespace
