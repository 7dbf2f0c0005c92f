// The language end to end: scripts and the values or errors they produce.
#include "vexa_internals.h"
#include "vexa_test_util.hxx"

#include <gtest/gtest.h>

using vexatest::context;
using vexatest::run;
using vexatest::str;
using vexatest::Case;
using vexatest::resultText;
using vexatest::runTable;

namespace {

// Arithmetic and ordering turn numeric strings into numbers, so "10" < 9 compares 10 with 9 and
// gives 0. Two distinct empty vectors are unequal, because containers compare by identity. A
// string is false when it is empty or its number is zero, hence !"0" is 1 but !"0.1" is 0. NaN
// fails all three comparisons, even n == n, which yields "000".
TEST(VexaLanguage, OperatorsOnMixedTypes)
{
    // Rows worth tracing: 0.5 & 1 drops the fraction first, so it is 0 & 1 = 0; 6 | 9 is 0110 |
    // 1001 = 15. "and" binds tighter than "or", so 1 or 0 and 0 is 1 or (0 and 0) = 1. "or"
    // returns the operand itself, which gives "x" and, for (1 | 2) or 0, the number 3. The
    // backquoted character is two UTF-8 bytes but one code point, 233. 0x1F + 0o17 is 31 + 15 =
    // 46.
    const Case cases[] = {
        {"1 + \"2\"", "3"},
        {"1 + \"x\"", "error: non-numeric string in numeric context: 'x'"},
        {"1 + nil", "error: nil used in numeric context"},
        {"1 + [1]", "error: non-scalar in numeric context"},
        {"\"a\" ~ \"b\"", "ab"},
        {"\"a\" ~ 1.5", "a1.5"},
        {"\"a\" ~ nil", "error: non-scalar in string context"},
        {"var v = [1, 2] ~ [3]; v[2] ~ \":\" ~ (v[0] + v[1])", "3:3"},
        {"7 / 2", "3.5"}, {"1 / 0", "inf"}, {"-1 / 0", "-inf"},
        {"\"10\" < 9", "0"}, {"\"abc\" == \"abc\"", "1"}, {"\"1.0\" == 1", "1"}, {"nil == 0", "0"},
        {"[] == []", "0"}, {"0.5 & 1", "0"}, {"~0", "-1"}, {"var z = 0; ~z", "-1"}, {"6 | 9", "15"},
        {"6 ^ 3", "5"}, {"-(2)", "-2"}, {"!0", "1"}, {"!\"\"", "1"}, {"!\"0\"", "1"},
        {"!\"0.1\"", "0"}, {"![]", "1"}, {"!{}", "1"}, {"!func {}", "0"},
        {"var n = 0/0; (n < 1) ~ (n > 1) ~ (n == n)", "000"},
        {"1 or 0 and 0", "1"}, {"0 or \"x\"", "x"}, {"nil ?? 5", "5"}, {"3 ?? 5", "3"},
        {"1 ? 2 : 3", "2"}, {"0 ? 2 : 3", "3"}, {"1 - 2 - 3", "-4"}, {"2 * 3 + 4 * 5", "26"},
        {"var a = 1; var b = a = 2; a ~ b", "22"}, {"1 | 2 or 0", "3"},
        {"true + true", "2"}, {"`\xc3\xa9`", "233"}, {"0x1F + 0o17", "46"}, {"1e3", "1000"},
        {"'it\\'s'", "it's"}, {"\"a\" \"b\"", "ab"}, {"\"\\x41\\t\"", "A\t"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

// Tokens: keywords are whole words, operators the longest text that
// matches, written with and without spaces.
TEST(VexaLanguage, TokensTakeTheLongestMatch)
{
    // The names begin with if, for, foreach, and, or; splitting off the keyword would break the
    // script, while whole names sum to 3 + 4 + 5 + 1 + 2 = 15. The assignments run 1, 3, 2, 12, 6
    // for a and 6, 2, 10, 11 for b. In the last row forindex adds the indexes 0 + 1 + 2, not the
    // items, and foreach adds the item 1, giving 4.
    const Case cases[] = {
        {"var iffy = 3; var forx = 4; var foreachy = 5; var andy = 1; var orx = 2; iffy + forx + foreachy + andy + orx",
         "15"},
        {"var a = 1; a+=2; a-=1; a*=6; a/=2; a", "6"},
        {"var b = 6; b&=3; b|=8; b^=1; b", "11"},
        {"var s = \"x\"; s~=\"y\"; s", "xy"},
        {"var f = func(a...) a[2]; f(1,2,3)", "3"},
        {"var o = nil; (o??7) ~ (o?.x ?? 8)", "78"},
        {"(1<=1) ~ (2>=2) ~ (1!=2) ~ (!0) ~ (1==1) ~ (2<1) ~ (1>2)", "1111100"},
        {"var v = 0; forindex (var i; [5,6,7]) v += i; foreach (var x; [1]) v += x; v", "4"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(VexaLanguage, ContainersAndIndexing)
{
    // A negative index has the size added once: -1 becomes 2 and reads 3, while -4 becomes -1, and
    // that adjusted value is what the error reports. A missing key gives nil through h["zz"] but
    // an error through h.zz. Indexing a string yields a byte, 98 for "b". Multiple assignment from
    // a vector ignores surplus items and rejects a short one. Assigning a vector shares it, so the
    // write through b shows in a.
    const Case cases[] = {
        {"var v = [1, 2, 3]; v[-1]", "3"},
        {"var v = [1, 2, 3]; v[3]", "error: vector index 3 out of bounds (size: 3)"},
        {"var v = [1, 2, 3]; v[-4]", "error: vector index -1 out of bounds (size: 3)"},
        {"var v = [1, 2, 3]; var s = v[1:]; s[0] ~ s[1]", "23"},
        {"var v = []; var s = v[:]; s == nil", "0"},
        {"var v = [1, 2, 3]; v[5:6]", "error: slice index 6 out of bounds (size: 3)"},
        {"var v = [1, 2, 3]; var s = v[0, 2, -1]; s[0] ~ s[1] ~ s[2]", "133"},
        {"var h = {a: 1}; h[\"zz\"]", "nil"},
        {"var h = {a: 1}; h.zz", "error: No such member: zz"},
        {"var h = {a: 1, \"b\": 2}; h.a + h.b", "3"},
        {"{a = 1}", "error: Parse error: saw assignment inside hash/object initializer at line 1"},
        {"var s = \"abc\"; s[1]", "98"},
        {"var s = \"abc\"; s[3]", "error: string index 3 out of bounds (size: 3)"},
        {"var h = {}; h[\"key\"] = 1; var k = \"key\"; k[0] = 65", "error: cannot change immutable string"},
        {"nil[0]", "error: extract from non-container"},
        {"var x = 1; x[0] = 1", "error: insert into non-container"},
        {"var v = [1]; v[[]]", "error: container index not scalar"},
        {"foreach (var x; {}) 1", "error: foreach enumeration of non-vector"},
        {"var (a, b) = [1]", "error: short or invalid multi-assignment vector"},
        {"var (a, b) = (1, 2); a ~ b", "12"},
        {"var (a, b) = [3, 4, 5]; a ~ b", "34"},
        {"var v = [1, 2]; v[0] += 5; v[0]", "6"},
        {"var h = {n: 1}; h.n ~= \"x\"; h.n", "1x"},
        {"var n = 1; n.foo", "error: non-objects have no members"},
        {"var s = \"x\"; s.y", "error: non-objects have no members"},
        {"var x = 1; x.y = 2", "error: non-object does not have member: y"},
        {"var h = {parents: 1}; h.q", "error: object \"parents\" field not vector"},
        {"var a = [1, 2]; var b = a; b[0] = 9; a[0]", "9"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(VexaLanguage, ParentsChainBudget)
{
    // chain(3) defines h0 = {deep: 42}, h1 with parent h0 and h2 with parent h1, then reads
    // h2.deep. The value sits in the last object searched, so n is the number of objects the
    // look-up has to visit: 64 are allowed, and the 65th exceeds the budget.
    auto chain = [](int n) {
        std::string s = "var h0 = {deep: 42};\n";
        for (int i = 1; i < n; ++i)
            s += "var h" + std::to_string(i) + " = {parents: [h" + std::to_string(i - 1) + "]};\n";
        return s + "h" + std::to_string(n - 1) + ".deep";
    };
    EXPECT_EQ(resultText(chain(64)), "42");
    EXPECT_EQ(resultText(chain(65)), "error: too many parents");
}

TEST(VexaLanguage, FunctionsAndCalls)
{
    // Extra arguments land in arg, so f(1, 2, 3) with one parameter leaves 2 and 3 there. With
    // c... the third argument becomes c[0], giving 1 + 2 + 3 = 6. In a named call an unfilled rest
    // parameter is still not nil. When o is nil, o?.get(...) skips its arguments too; evaluating
    // undefined_arg would raise an error. r(126) nests 127 calls, from n = 126 down to 0, and one
    // more overflows the call stack.
    const Case cases[] = {
        {"var f = func(a) size_of(arg); f(1)", "error: undefined symbol: size_of"},
        {"var f = func(a) arg[0] ~ arg[1]; f(1, 2, 3)", "23"},
        {"var f = func(a) a; f()", "error: too few function args (have 0 need 1)"},
        {"var f = func(a, b = 10, c...) a + b + c[0]; f(1, 2, 3)", "6"},
        {"var f = func(a, b = -3) a + b; f(1)", "-2"},
        {"var f = func(a, b = ~0) a + b; f(1)", "0"},
        {"var f = func(w) w * 2; f(w: 3)", "6"},
        {"var f = func(a, b = 5) a ~ b; f(a: 1)", "15"},
        {"var f = func(a) a; f(b: 1)", "error: Missing arg: a"},
        {"var f = func(w, r...) size_ok; f(w: 1)", "error: undefined symbol: size_ok"},
        {"var f = func(w, r...) r; var v = f(w: 1); v == nil", "0"},
        {"print(a: 1)", "error: native functions have no named arguments"},
        {"var x = 1; x()", "error: function/method call on uncallable object: num: 1.000000"},
        {"nil()", "error: function/method call on uncallable object: nil"},
        {"\"s\"()", "error: function/method call on uncallable object: string: s"},
        {"var o = {v: 4, get: func me.v}; o.get()", "4"},
        {"var o = nil; o?.get(undefined_arg)", "nil"},
        {"var o = nil; o?.field", "nil"},
        {"var mk = func(n) func n * 2; mk(21)()", "42"},
        {"var c = 0; var inc = func { c += 1 }; inc(); inc(); c", "2"},
        {"var r = func(n) n == 0 ? 0 : r(n - 1); r(126)", "0"},
        {"var r = func(n) n == 0 ? 0 : r(n - 1); r(127)", "error: call stack overflow"},
        {"var f = func(a, b) a; f(1)", "error: too few function args (have 1 need 2)"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(VexaLanguage, Loops)
{
    // A label is the first term of the loop header, as in while (outer; 1); the prefix form outer:
    // is a parse error. "break outer" leaves both loops after one increment, so n is 1. A foreach
    // that runs to its end as the last expression leaves the vector it walked as the result,
    // whereas a while loop left by break gives nil.
    const Case cases[] = {
        {"var s = 0; for (var i = 0; i < 10; i += 1) s += i; s", "45"},
        {"while (1) { break }", "nil"},
        {"var s = \"\"; foreach (var x; [1, 2, 3]) { if (x == 2) continue; s ~= x } s", "13"},
        {"var s = \"\"; forindex (var i; [7, 8]) s ~= i; s", "01"},
        {"var n = 0; outer: while (1) { while (1) { n += 1; break outer } } n",
         "error: Parse error: parse error at line 1"},
        {"var n = 0; while (outer; 1) { while (1) { n += 1; break outer; } } n", "1"},
        {"var n = 0; for (;n < 3;) n += 1; n", "3"},
        {"var f = func { foreach (var x; [1, 2]) { if (x == 2) return x * 10 } }; f()", "20"},
        {"break", "error: Parse error: break/continue outside of a valid loop at line 1"},
        {"while (1; 2; 3) 1", "error: Parse error: too many semicolons in while test at line 1"},
        {"for (1; 2) 1", "error: Parse error: wrong number of terms in for header at line 1"},
        {"foreach (1) 1", "error: Parse error: wrong number of terms in foreach header at line 1"},
        {"while (1) { break nolabel }", "error: Parse error: no match for break/continue label at line 1"},
        {"while (2; 1) 1", "error: Parse error: bad loop label at line 1"},
        {"var v = [1, 2]; foreach (var x; v) 1", "vector"},
        {"if (0) 1; elsif (0) 2; else 3", "3"},
        {"if (0) 1; elsif (1) 2; else 3", "2"},
        {"if (0) 1", "nil"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(VexaCompiler, ErrorTexts)
{
    // These are the bare compiler messages. The tables above see the same texts inside "Parse
    // error: ... at line N", because there the script goes through the whole run. A literal
    // right-hand list must match the targets in number, so (a, b) = (1, 2, 3) fails at compile
    // time, unlike the surplus items of a vector, which are ignored at run time.
    const Case cases[] = {
        {"1 +", "parse error"},
        {"print(1));", "parse error"},
        {"(", "parse error"},
        {"}", "parse error"},
        {"1 ? 2", "invalid ?: expression"},
        {"var h = {}; h.\"x\"", "object field not symbol"},
        {"var v = []; v[]", "missing index or slice expression(s)"},
        {"var v = [1]; v[1, ,2]", "empty slice expression"},
        {"{1 + 2}", "bad hash/object initializer"},
        {"{a = 1}", "saw assignment inside hash/object initializer"},
        {"(a, b) = (1, 2, 3)", "bad assignment count"},
        {"f() = 1", "bad lvalue"},
        {"func(a = 1, b) {}", "optional arguments must be last"},
        {"func(a..., b) {}", "remainder must be last"},
        {"func(a = f()) {}", "default arguments cannot be function calls"},
        {"func(1) {}", "bad function argument expression"},
        {"func(a = b + 1) {}", "invalid/non-constant constant"},
        {"func(a, , b) {}", "empty function argument"},
        {"x = `ab`", "invalid utf8 character constant"},
        {"x = \"\\x4g\"", "bad hex constant"},
        {"x = \"\\x4", "unterminated string"},
        {"x = @", "illegal character"},
        {"continue", "break/continue outside of a valid loop"},
    };
    for (const Case& c : cases) {
        vxContext* ctx = context();
        int line = 0;
        vxRef code = vxParseCode(ctx, vxNewStr(ctx, "<t>"), 1, c.script, int(strlen(c.script)), &line);
        // A failed parse returns nil and leaves its message in the context, so the message is read
        // only once the failure is certain.
        ASSERT_TRUE(vxIsNil(code)) << c.script;
        EXPECT_STREQ(vxGetError(ctx), c.expect) << c.script;
    }
}

TEST(VexaCompiler, ErrorLinesAndLineEnds)
{
    const std::pair<const char*, int> cases[] = {
        {"1;\n2;\n3;\n4;\n5;\n6;\n7;\n8;\n9;\n1 +;", 10},
        {"1;\r\n1 +;", 2},
        {"1;\r1 +;", 2},
        {"# comment\n(", 2},
    };
    for (const auto& [script, expect] : cases) {
        int line = 0;
        vxRef code = vxParseCode(context(), vxNewStr(context(), "<t>"), 1, script, int(strlen(script)), &line);
        EXPECT_TRUE(vxIsNil(code));
        EXPECT_EQ(line, expect) << script;
    }
}

TEST(VexaCompiler, EmptyAndCommentOnlyTextsReturnNil)
{
    // No statements at all is a valid program whose value is nil, not a parse error.
    EXPECT_EQ(resultText(""), "nil");
    EXPECT_EQ(resultText("# just a comment"), "nil");
}

// Long comma lists of every kind compile item by item in order: vector and
// hash literals, slices, call arguments (plain and named) and multiple
// assignment. Item i is the number 3 * i, checked at its place.
TEST(VexaCompiler, LongListsKeepTheirItemsInOrder)
{
    // "p0s0, p1s3, p2s6, ..." with the number or the name of each item
    auto list = [](int n, const std::string& prefix, const std::string& sep, bool values) {
        // With values, list(2, "k", ": ", true) gives "k0: 0, k1: 3"; without them and with an
        // empty separator, list(2, "a", "", false) gives "a0, a1".
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? ", " : "") + prefix + std::to_string(i) + sep + (values ? std::to_string(3 * i) : "");
        return s;
    };
    auto values = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(3 * i);
        return s;
    };
    // Each script ends in a vector whose item i is 3 * i. In the slice row w[i] is i, so indexing
    // by 3 * i returns the index itself; the largest one is 3 * 2999 = 8997, which is why w needs
    // about 9000 items. The named-argument row reads its arguments back by name, since the
    // function declares no parameters. The last row assigns 400 variables at once and collects
    // them again.
    const std::pair<std::string, int> vectors[] = {
        {"[" + values(20000) + "]", 20000},
        {"var w = []; for (var i = 0; i < 9000; i += 1) w ~= [i]; w[" + values(3000) + "]", 3000},
        {"var f = func { arg }; f(" + values(400) + ")", 400},
        {"var f = func { [" + list(2000, "k", "", false) + "] }; f(" + list(2000, "k", ": ", true) + ")", 2000},
        {"var (" + list(400, "a", "", false) + ") = (" + values(400) + "); [" + list(400, "a", "", false) + "]", 400},
    };
    for (const auto& [script, n] : vectors) {
        vxRef r = vxNil();
        ASSERT_EQ(vexatest::run(script, &r), "") << script.substr(0, 60);
        ASSERT_TRUE(vxIsVector(r)) << script.substr(0, 60);
        ASSERT_EQ(vxVecSize(r), n) << script.substr(0, 60);
        for (int i = 0; i < n; ++i) {
            vxRef v = vxVecGet(r, i);
            // Stops at the first wrong item, as one misplaced item would otherwise report
            // thousands of failures. The products are small integers, exact in a double, so == is
            // right here.
            ASSERT_TRUE(vxIsNum(v) && v.p.num == 3.0 * i) << script.substr(0, 60) << ": item " << i;
        }
    }
    // Runs the same hash once with bare names as keys and once with quoted strings; both must be
    // found by an equal string.
    for (const std::string quote : {"", "\""}) {
        vxRef h = vxNil();
        ASSERT_EQ(vexatest::run("{" + list(10000, quote + "k", quote + ": ", true) + "}", &h), "");
        ASSERT_TRUE(vxIsHash(h));
        // h is held only by a C++ local, which the collector cannot see. Saving it keeps the hash
        // alive while the loop creates key strings, and the returned key is what releases it
        // afterwards.
        const int key = vxGCSave(h); // the look-ups below allocate
        // The exact count shows that no two keys were merged, which the look-ups by themselves
        // would not tell for extra entries.
        EXPECT_EQ(vxHashCount(h), 10000);
        for (int i = 0; i < 10000; ++i) {
            vxRef v = vxNil();
            ASSERT_TRUE(vxHashGet(h, vxNewStr(context(), ("k" + std::to_string(i)).c_str()), &v)) << i;
            EXPECT_TRUE(vxIsNum(v) && v.p.num == 3.0 * i) << i;
        }
        vxGCRelease(key);
    }
}

// Number literals: digits alone (the lexer's quick path) and every other
// spelling give the values the number parser gives.
TEST(VexaLanguage, NumberLiterals)
{
    // Leading zeros stay decimal, so 0001 is 1; octal needs 0o, and 0x10 + 0o10 is 16 + 8 = 24.
    // The 15- and 16-digit numbers in the subtractions of the first two rows lie below 2^53 and
    // are exact. 9007199254740993 is 2^53 + 1, which a double cannot hold; it rounds to 2^53, and
    // the difference is 0.
    const Case cases[] = {
        {"999999999999999 - 999999999999990", "9"}, {"0001", "1"}, {"0", "0"},
        {"123456789012345 - 123456789012340", "5"}, {"1234567890123456 - 1234567890123450", "6"},
        {"9007199254740993 - 9007199254740992", "0"}, {"12345678901234567890 == 1.2345678901234567e19", "0"},
        {"2.50", "2.5"}, {"1e2 + 1E1", "110"}, {".5 + 0.25", "0.75"}, {"0x10 + 0o10", "24"}, {"12 - 3", "9"},
        {"[7][0]", "7"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

// A number constant serves every equal number of its code (0 and -0 are
// equal; NaN equals nothing), the first one found in constant order.
TEST(VexaCompiler, NumberConstantsShared)
{
    char out[512];
    // Reports the numbers of the top-level code alone: those in f's body belong to f, and the
    // repeated 7 of the last list appears once.
    const int n = vexaTestNumberConstants(
        "var f = func(a = 0) { [7, 7, 3.5, 7, 1e300, 1e300, -0.0, 0.1, 0.1, 1e300] }; [7, 2, 7, 3.5]", out,
        int(sizeof out));
    EXPECT_EQ(std::string(out), "7 2 3.5") << n;
    const char* inner = "[7, 7, 3.5, 7, 1e300, 1e300, -0.0, 0.1, 0.1, 1e300, 7, -7, 0.5 * 2]";
    // 7, 3.5, 1e300, -0 (0 itself is PUSH_ZERO), 0.1, -7, 0.5 and 2 (its
    // literal, not the product); then the rest name.
    EXPECT_EQ(vexaTestNumberConstants(inner, out, int(sizeof out)), 9);
    EXPECT_EQ(std::string(out), "7 3.5 1e+300 0 0.1 -7 0.5 2");
    vexaTestNumberConstants("var f = func(a = 0) { a + -0.0 + 0 + 9 + 9 }; f", out, int(sizeof out));
    EXPECT_EQ(std::string(out), "") << "the numbers are in f's code";
}

} // namespace

namespace {

// The rewriting pass runs on a code object's first run, not when it is
// compiled: a function that is never called (most of a large script's,
// often) costs it nothing; one that is called has its words.
TEST(VexaCompiler, RunWordsBuiltOnFirstRun)
{
    const char* const names[] = {"called", "idle", "nested"};
    // Bit 0 is the state before the run, bit 1 the top level, and bit 2 + i the function names[i],
    // so "called" is 4, "idle" 8 and "nested" 16. The function that "nested" returns is never
    // called and has no bit here.
    const int bits = vexaTestRunWordsBuilt(
        "var called = func(n) { n + 1 }; var idle = func { [1, 2, 3] };"
        "var nested = func { func { 2 } }; called(1); nested();",
        names, 3);
    // A negative result is not a set of flags; -1, for one, has every bit set, so the checks below
    // would mean nothing.
    ASSERT_GE(bits, 0);
    EXPECT_FALSE(bits & 1) << "compiled, not yet run";
    EXPECT_TRUE(bits & 2) << "the top level ran";
    EXPECT_TRUE(bits & 4) << "called";
    EXPECT_FALSE(bits & 8) << "idle";
    EXPECT_TRUE(bits & 16) << "nested";
}

} // namespace

namespace {

std::string numberList(int n, const char* sep = ", ")
{
    // numberList(3) gives "[0, 3, 6]". The separator can hold a newline, to spread the list over
    // many lines.
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? sep : "") + std::to_string(i * 3);
    return s + "]";
}

// A vector literal of plain numbers is one token between its brackets,
// however long; anything else in it gives every item its own token again.
TEST(VexaCompiler, NumberListsLexedAsOneToken)
{
    // With the list as one token, "[1, 2, 3]" counts 3: bracket, list, bracket. "[1, 2 + 3]" falls
    // back to seven separate tokens, and "[1, -2]" to six, as the minus is a token of its own. An
    // index such as v[1, 2] is folded too, and a list that lacks its closing bracket is not.
    const std::pair<std::string, int> cases[] = {
        {"[1, 2, 3]", 3}, {numberList(1000), 3}, {"var v = " + numberList(300, ",\n") + ";", 7},
        {"[1, 2 + 3]", 7}, {"[1, 2,]", 6}, {"[1]", 3}, {"[]", 2}, {"[1, \"a\", 2]", 7}, {"[1, 2 \"a\"]", 5},
        {"[1, -2]", 6}, {"[1, true]", 5}, {"v[1, 2]", 4}, {"[1, 2][0, 1]", 6}, {"[1, 2", 4}, {"[[1, 2], [3, 4]]", 9},
    };
    for (const auto& [src, tokens] : cases) EXPECT_EQ(vexaTestTokenCount(src.c_str()), tokens) << src;
    vxSetNumberLists(0);
    // 1000 numbers, 999 commas and 2 brackets make 2001 tokens.
    EXPECT_EQ(vexaTestTokenCount(numberList(1000).c_str()), 2001);
    // The switch takes no context and would stay off for later tests. EXPECT above, rather than
    // ASSERT, makes sure that a failure still reaches this line.
    vxSetNumberLists(1);
}

// Whatever a list of numbers is part of, it compiles to the code, lines,
// constants and errors of its tokens.
TEST(VexaCompiler, NumberListsCompileAsTheirTokens)
{
    // nested(2, "[", "1, 2", "]") gives "var v = [[1, 2]];". With parentheses the inner text
    // brings a bracket of its own, so depth 3996 there nests as deep as 3997 square brackets.
    auto nested = [](int depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s = "var v = ";
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth; ++i) s += close;
        return s + ";";
    };
    // Valid and broken sources are mixed on purpose: a source that fails must fail in the same way
    // with the switch on and off. The lists appear as literals, indexes, call arguments, defaults
    // and assignment targets, each a place where the parser has to treat the single token like the
    // items it stands for.
    std::vector<std::string> cases = {
        "var v = [1, 2, 3];", "var v = [1, 2,];", "var v = [1, 2 + 3, 4];", "var v = [1, -2, 3];",
        "var v = [1, 2][0];", "var w = [5, 6, 7]; var v = w[1, 2];", "var w = [5, 6, 7]; w[1, 2] = 4;",
        "var v = [1, \"a\", 2];", "var v = [1, 2 \"x\"];", "var v = [1,\n2,\n  3\n,4];", "var v = [1 , 2",
        "var v = [1,,2];", "var v = [0x10, 1e3, .5, 0.0, 0o17, 123456789012345678901, 1e400];",
        "var v = [1, 2] ~ [3, 4];", "f([1, 2], [3, 4, 5]);", "var v = [[1, 2], [3, 4], [5]];",
        "var a = [[1, 2, 3]]; var v = a[0][1, 2];", "var v = [1 2];", "var v = [1, 2 3];",
        "var v = [true, false, 1];", "var v = [`a`, 1, 2];", "var v = [1, nil, 2];",
        "var x = [1, 2]; x[0] += 5;", "[1, 2] = 3;", "var v = [1, 2, 3][1:2];", "var v = [1, 2, x];",
        "var v = [1, 2] [0, 1];", "var v = 5 [1, 2];", "foreach (var x; [1, 2, 3]) print(x);",
        "var v = {a: [1, 2], b: [3, 4]};", "var v = [1, 2)", "var v = [1, 2}", "var (a, b) = [1, 2];",
        "var v = [1, 2, 3]\n\n\nvar y = [4, 5 ; 6];", "var v = [1, -0, 0, -1.5, 0, 1, 1];",
        "var v = [1, 2]; v[0, 1] += 1;", "var v = [1, 2, 3].x;", "var v = [1, 2 ..., 3];",
        "var f = func { [7, 8, 9] }; var g = func(a = [1, 2]) { [a, 3, 4] };",
        "var v = " + numberList(3000, ",\n") + ";", "var v = " + numberList(70000) + ";",
        // At the nesting limit and one level past it.
        nested(3997, "[", "1, 2", "]"), nested(3998, "[", "1, 2", "]"), nested(3996, "(", "[1, 2]", ")"),
        nested(3997, "(", "[1, 2]", ")"),
    };
    // Two buffers of 4 MiB serve all cases; the longest source is a list of 70000 numbers.
    std::vector<char> on(1 << 22), off(1 << 22);
    for (const std::string& src : cases) {
        vxSetNumberLists(1);
        const int n = vexaTestCompiledText(src.c_str(), on.data(), int(on.size()));
        vxSetNumberLists(0);
        const int m = vexaTestCompiledText(src.c_str(), off.data(), int(off.size()));
        // Switched on again before the assertion, which returns from the test on failure and would
        // otherwise leave the setting off.
        vxSetNumberLists(1);
        // Without this check two empty results would compare equal and the case would prove
        // nothing.
        ASSERT_GT(n, 0) << src.substr(0, 200);
        EXPECT_EQ(std::string(on.data(), size_t(n)), std::string(off.data(), size_t(m))) << src.substr(0, 200);
    }
}

// The compiler's buffers go back to the arena when a function is done, for
// the next function of the same size.
TEST(VexaCompiler, GivenBackBlocksServeTheSameSize) { EXPECT_EQ(vexaTestSpareBlocks(), 7); }

} // namespace
