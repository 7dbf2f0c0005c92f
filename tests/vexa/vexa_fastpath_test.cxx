// The interpreter's fast paths (combined instruction sequences, number
// operands, local lookups, hash rebuilds) against the results and errors of
// the plain instructions at their edges.
#include "vexa_fork_util.hxx"
#include "vexa_hash_model.hxx"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using vexatest::context;
using vexatest::run;
using vexatest::Case;
using vexatest::resultText;
using vexatest::runTable;

namespace {

// Each script runs its sequence once at the top level (where names live in
// the script's locals) and once inside a function reaching them through the
// enclosing namespace, so that both the fast path and its fallback run.
TEST(VexaFastPaths, ArithmeticAndComparisonOperands)
{
    const Case cases[] = {
        {"var x = 2147483648; x | 0", "-2147483648"},
        {"var x = -2.5; x | 0", "-2"},
        {"var x = 4294967295; x | 0", "-2147483648"},
        {"var x = 0 / 0; x | 0", "-2147483648"},
        {"var x = -2147483648.5; x ^ 0", "-2147483648"},
        {"var x = 7; x ^ 2", "5"},
        {"var x = 0.1; x + 0.2", "0.3"},
        {"var x = 1; x / 3", "0.3333333333333333"},
        {"var x = 1; x / 0", "inf"},
        {"var x = \"5\"; x * 2", "10"},
        {"var x = \"0x10\"; x + 1", "17"},
        {"var x = nil; x + 1", "error: nil used in numeric context"},
        {"var x = \"q\"; x - 1", "error: non-numeric string in numeric context: 'q'"},
        {"var x = [1]; x * 1", "error: non-scalar in numeric context"},
        {"var x = 0 / 0; var r = 0; if (x < 1) r = 1; if (x >= 1) r = 2; if (x != x) r = r + 10; r", "10"},
        {"var x = \"abc\"; x == \"abc\"", "1"},
        {"var x = \"1.0\"; x == 1", "1"},
        {"var x = nil; x == nil", "1"},
        {"var x = \"2\"; var r = 0; if (x < 10) r = 1; r", "1"},
        {"var x = nil; if (x < 3) 1", "error: nil used in numeric context"},
        {"var f = func { var n = 0; while (n < 5) n += 1; n }; f()", "5"},
        {"var g = 40; var f = func { g += 2; g }; f()", "42"},
        {"var s = \"4\"; s += 1; s", "5"},
        {"var s = \"a\"; s += 1", "error: non-numeric string in numeric context: 'a'"},
        {"var s = 1; var t = \"2\"; s += t; s", "3"},
        {"var f = func { undefined_name += 1 }; f()", "error: undefined symbol: undefined_name"},
        {"var f = func { var a = 1; a + missing_name }; f()", "error: undefined symbol: missing_name"},
        {"var k = 3; k -= 0.5; k *= 4; k /= 5; k", "2"},
        {"var k = 6; k &= 3; k |= 8; k ^= 1; k", "11"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(VexaFastPaths, ElementsThroughVariables)
{
    const Case cases[] = {
        {"var v = [1, 2, 3]; var i = -1; v[i]", "3"},
        {"var v = [1, 2, 3]; var i = 0.5; v[i]", "1"},
        {"var v = [1, 2, 3]; var i = -0.5; v[i]", "1"},
        {"var v = [1, 2, 3]; var i = \"2\"; v[i]", "3"},
        {"var v = [1, 2, 3]; var i = 3; v[i]", "error: vector index 3 out of bounds (size: 3)"},
        {"var v = []; var i = 0; v[i]", "error: vector index 0 out of bounds (size: 0)"},
        {"var h = {a: 7}; var k = \"a\"; h[k]", "7"},
        {"var h = {a: 7}; var k = \"b\"; h[k] == nil", "1"},
        {"var h = {}; var k = [1]; h[k]", "error: container index not scalar"},
        {"var s = \"abc\"; var i = 1; s[i]", "98"},
        {"var n = 5; var i = 0; n[i]", "error: extract from non-container"},
        {"var v = [1, 2]; var i = 1; v[i] = 9; v[1]", "9"},
        {"var v = [1, 2]; var i = -2; v[i] = 9; v[0]", "9"},
        {"var v = [1, 2]; var i = 2; v[i] = 9", "error: vector index 2 out of bounds (size: 2)"},
        {"var h = {}; var i = 1; h[i] = 4; h[1]", "4"},
        {"var v = [[1, 2]]; var f = func { var i = 0; v[i][1] }; f()", "2"},
        {"var x = 1; var f = func { x = 5 }; f(); x", "5"},
        {"var f = func { fresh = 3 }; f(); fresh", "error: undefined symbol: fresh"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

// The operand stack holds 512 values: a combined sequence that needs two
// slots where only one is left runs its instructions one by one and fails
// on the push that overflows.
// Every operator on every awkward pair of operands: the forms that run as
// combined sequences (operands in variables, a literal right operand, a
// compound assignment, a loop condition) against the same operation with
// each operand passed through a function call, which no sequence covers.
TEST(VexaFastPaths, CombinedSequencesMatchThePlainInstructions)
{
    const char* const values[] = {"1", "0", "-0.0", "2.5", "\"3\"", "\"x\"", "nil", "\"0x10\"",
                                  "2147483648", "(0 / 0)", "[1]", "\"\"", "-7", "1e300"};
    const char* const ops[] = {"+", "-", "*", "/", "<", "<=", ">", ">=", "==", "!=", "&", "|", "^", "~"};
    const std::string plain = "var I = func(v) v; ";
    for (const char* op : ops) {
        const std::string o = op;
        const bool compare = o.find_first_of("<>=!") != std::string::npos;
        for (const char* x : values)
            for (const char* y : values) {
                const std::string a = std::string("var a = ") + x + "; ", b = std::string("var b = ") + y + "; ";
                const std::string want = resultText(plain + "I(" + x + ") " + o + " I(" + y + ")");
                const std::string wantIf = resultText(plain + "var r = 5; if (I(" + x + ") " + o + " I(" + y + ")) r = 1; else r = 0; r");
                EXPECT_EQ(resultText(a + b + "a " + o + " b"), want) << x << o << y;
                EXPECT_EQ(resultText(a + "a " + o + " " + y), want) << x << o << y;
                EXPECT_EQ(resultText(a + b + "var f = func { a " + o + " b }; f()"), want) << x << o << y;
                EXPECT_EQ(resultText(a + b + "var r = 5; if (a " + o + " b) r = 1; else r = 0; r"), wantIf) << x << o << y;
                if (compare) continue;
                EXPECT_EQ(resultText(a + "a " + o + "= " + y + "; a"), want) << x << o << y;
                EXPECT_EQ(resultText(a + "var f = func { a " + o + "= " + y + "; a }; f()"), want) << x << o << y;
                // A value that is no plain push: the start and the end of the
                // compound assignment are combined apart, around a call.
                const std::string viaCall = std::string("I(") + y + ")";
                EXPECT_EQ(resultText(plain + a + "a " + o + "= " + viaCall + "; a"), want) << x << o << y;
                EXPECT_EQ(resultText(plain + a + "var f = func { a " + o + "= " + viaCall + "; a }; f()"), want)
                    << x << o << y;
                EXPECT_EQ(resultText(plain + "var f = func(a) { var t = 1; a " + o + "= " + viaCall + "; a }; f(" + x + ")"),
                          want)
                    << x << o << y;
            }
    }
}

// The start of the scripts below: try(f) adds f's result, or the errors it
// raised, as a line of out.
const std::string kTry =
    "var out = \"\";\n"
    "var try = func(f) { var errs = []; var r = call(f, [], nil, nil, errs);\n"
    "  foreach (var e; errs) r = (r == nil ? \"\" : r) ~ e ~ \";\";\n"
    "  out ~= r ~ \"\\n\"; };\n";

// What src gives with the predecoded forms, checked to be what it gives with
// the general combined sequences, without an error.
std::string sameWithAndWithoutForms(const std::string& src)
{
    auto runWith = [&src](bool forms) {
        return vexatest::scriptInChild(src, [forms] { vxSetPredecoded(forms); }, {});
    };
    const std::string forms = runWith(true), general = runWith(false);
    EXPECT_EQ(forms, general);
    EXPECT_EQ(forms.find("error:"), std::string::npos) << forms;
    return forms;
}

// Every predecoded form (a comparison jump, a binary operator, a compound
// assignment, with a variable or a number on the right; a vector element
// through variables; a for loop's step and condition) on awkward values,
// run with the forms and with the general combined sequences: the same
// results, errors and error lines.
TEST(VexaFastPaths, PredecodedFormsMatchTheGeneralSequences)
{
    const std::string src = kTry +
        "var vals = [1, 0, -0.0, 2.5, \"3\", \"x\", nil, 2147483648, 0 / 0, [1], \"\", -7, 1e300];\n"
        "foreach (var a; vals) {\n"
        "  try(func { (a < 2) ~ (a <= 2) ~ (a > 2) ~ (a >= 2) ~ \"|\" ~\n"
        "    (a + 1) ~ \"|\" ~ (a - 1) ~ \"|\" ~ (a * 2) ~ \"|\" ~ (a / 2) });\n"
        "  foreach (var b; vals) try(func { (a < b) ~ (a <= b) ~ (a > b) ~ (a >= b) ~ \"|\" ~\n"
        "    (a + b) ~ \"|\" ~ (a - b) ~ \"|\" ~ (a * b) ~ \"|\" ~ (a / b) });\n"
        "  try(func { var n = 0; var x = a;\n"
        "    while (x < 3) { x += 1; n += 1; if (n > 5) x = 99; }\n"
        "    while (x >= 0 and n < 20) { x -= 50; n += 1; }\n"
        "    n ~ \" \" ~ x });\n"
        "  try(func { var x = a; x -= 2.5;\n"
        "    x *= 2; x /= 4; x });\n"
        "  try(func { var x = a; var I = func(v) v; x += I(a); x -= I(1) * 2; x *= I(x); var y = 2; y /= I(x); x ~ \" \" ~ y });\n"
        "  try(func { var x = 1; var y = a; x += (y -= I(1)); x ~ \" \" ~ y });\n"
        "  try(func { var x = a; var y = 0; for (var i = 0; i < 3; i += 1) y += x;\n"
        "    for (var j = 3; j > 0; j -= 1) { y *= x; y -= x; y /= x; }\n"
        "    y });\n"
        "  try(func { var y = 1; var k = 0; for (var i = 0; i <= a; i += 1) { if (i > y) y = i; k += 1; if (k > 9) i = 1e301; }\n"
        "    k ~ \" \" ~ y });\n"
        "  try(func { var v = [1, 2, 3]; var i = a; var r = v[i];\n"
        "    v[i] = 5; r ~ \" \" ~ v[0] ~ v[1] ~ v[2] });\n"
        "  try(func { var h = {}; var k = a; h[k] = 1; var s = \"abc\"; var r = h[k];\n"
        "    r ~ s[k] });\n"
        "}\n"
        "out\n";
    const std::string forms = sameWithAndWithoutForms(src);
    // A few lines outright: 1 throughout, a string that is not a number, nil.
    EXPECT_NE(forms.find("1100|2|0|2|0.5\n"), std::string::npos) << forms;
    EXPECT_NE(forms.find("non-numeric string in numeric context: 'x';"), std::string::npos) << forms;
    EXPECT_NE(forms.find("nil used in numeric context;"), std::string::npos) << forms;
    EXPECT_GT(forms.size(), 2000u);
}

// A for loop whose step goes on into a comparison with a number (its
// step, condition and jump run as one): every comparison, steps up, down
// and by factors, limits that are reached, passed or never met, a body that
// moves the variable or skips ahead, run with the forms and without.
TEST(VexaFastPaths, LoopStepsWithNumberLimitsMatchTheGeneralSequences)
{
    const std::string src = kTry + "var starts = [0, 1, 10, 2.5, -3, \"4\", \"x\", nil];\n"
        "foreach (var a; starts) {\n"
        "  try(func { var n = 0; for (var i = a; i < 3; i += 1) n += 1; n ~ \" \" ~ i });\n"
        "  try(func { var n = 0; for (var i = a; i <= 2.5; i += 0.5) n += 1; n ~ \" \" ~ i });\n"
        "  try(func { var n = 0; for (var i = a; i > -1; i -= 1) { n += 1; if (n > 40) break; } n ~ \" \" ~ i });\n"
        "  try(func { var n = 0; for (var i = a; i >= 1; i /= 2) { n += 1; if (n > 40) break; } n ~ \" \" ~ i });\n"
        "  try(func { var n = 0; for (var i = a; i < 1e400; i *= 2) { n += 1; if (n > 40) break; } n ~ \" \" ~ i });\n"
        "  try(func { var n = 0; for (var i = a; i < 20; i += 1) { n += 1; if (i == 5) i = 15; } n ~ \" \" ~ i });\n"
        "  try(func { var n = 0; for (var i = a; i < 9; i += 2) { if (i < 4) continue; n += i; } n ~ \" \" ~ i });\n"
        "  try(func { var n = 0; for (var i = a; i <= -5; i += 1) n += 1; n ~ \" \" ~ i });\n"
        "  try(func { var i = 0; var n = 0; for (i = a; i < 4; i += 1) { n += 1; i = \"2\"; if (n > 9) break; } n ~ \" \" ~ i });\n"
        "}\n"
        "var s = 0; for (var i = 0; i < 100000; i += 1) s += i; out ~= s;\n"
        "out\n";
    const std::string forms = sameWithAndWithoutForms(src);
    EXPECT_NE(forms.find("3 3\n6 3\n"), std::string::npos) << forms;
    EXPECT_NE(forms.find("4999950000"), std::string::npos) << forms;
}

// A hash element read with a number key (the execution loop's own probe)
// finds what vxHashGet finds: keys present, deleted, never stored, both
// zeros, NaN, a string that spells a number, in tables small and large.
TEST(VexaFastPaths, NumberKeysReadAsTheHashHoldsThem)
{
    for (int n : {3, 40, 5000}) {
        vxRef r = vxNil();
        const std::string src =
            "var h = {}; var keys = [];\n"
            "for (var i = 0; i < " + std::to_string(n) + "; i += 1) { h[i * 1.5] = i; append(keys, i * 1.5); }\n"
            "h[-0.0] = \"zero\"; h[\"7.5\"] = \"text\"; h[0 / 0] = \"nan\";\n"
            "for (var i = 0; i < " + std::to_string(n) + "; i += 3) delete(h, i * 1.5);\n"
            "foreach (var k; [0, -0.0, 0 / 0, 7.5, 0.75, -1.5, 1e300]) append(keys, k);\n"
            "var got = []; foreach (var k; keys) append(got, h[k * 1]);\n"
            "[h, keys, got]\n";
        ASSERT_EQ(vexatest::runWithCoreLib(src, &r), "") << n;
        vxRef h = vxVecGet(r, 0), keys = vxVecGet(r, 1), got = vxVecGet(r, 2);
        ASSERT_EQ(vxVecSize(keys), vxVecSize(got));
        for (int i = 0; i < vxVecSize(keys); ++i) {
            vxRef want = vxNil(), k = vxVecGet(keys, i), g = vxVecGet(got, i);
            vxHashGet(h, k, &want);
            EXPECT_TRUE(want.tag == g.tag && want.p.bits == g.p.bits) << n << " key " << k.p.num;
        }
    }
}

// Number keys of large hashes in strides, where the loop fetches the keys
// ahead (read as an element of an expression and through a variable, written
// with rebuilds on the way, deleted, replaced; steps that repeat exactly,
// nearly, or not at all, that run to infinity and NaN; one instruction
// alternating between hashes of different sizes, between numbers and
// strings): the same sums, misses and key order with the fetching off.
TEST(VexaFastPaths, NumberKeysInStridesReadAsWithoutFetchingAhead)
{
    const std::string src =
        "var out = \"\"; var big = {}; var small = {}; var s = 0; var miss = 0;\n"
        "for (var i = 0; i < 40000; i += 1) big[i * 1.5] = i;\n"
        "for (var i = 0; i < 30; i += 1) small[i * 1.5] = -i;\n"
        "for (var i = 0; i < 40000; i += 1) s += big[i * 1.5];\n"
        "out ~= s ~ \"\\n\";\n"
        "s = 0; for (var i = 0; i < 60000; i += 1) { var k = i * 0.3; var v = big[k]; if (v == nil) miss += 1; else s += v; }\n"
        "out ~= s ~ \" \" ~ miss ~ \"\\n\";\n"
        "for (var i = 0; i < 40000; i += 3) delete(big, i * 1.5);\n"
        "for (var i = 39999; i >= 0; i -= 2) big[i * 1.5] = \"w\" ~ i;\n"
        "s = 0; miss = 0; for (var i = 0; i < 40000; i += 1) { var v = big[i * 1.5]; if (v == nil) miss += 1; else if (isnum(v)) s += v; else s += 1; }\n"
        "out ~= s ~ \" \" ~ miss ~ \"\\n\";\n"
        "var hs = [big, small]; var ks = [3, \"3\"]; s = 0; miss = 0;\n"
        "for (var i = 0; i < 200; i += 1) { var v = hs[i & 1][int(i / 2) * 1.5]; if (v == nil) miss += 1; else if (isnum(v)) s += v; }\n"
        "for (var i = 0; i < 200; i += 1) { var k = ks[i & 1]; var v = big[k]; if (v == nil) miss += 1; }\n"
        "for (var i = 0; i < 200; i += 1) { var v = big[1e306 * i]; if (v == nil) miss += 1; }\n"
        "for (var i = 0; i < 200; i += 1) { var v = big[(i - 100) / 0]; if (v == nil) miss += 1; }\n"
        "for (var i = 0; i < 200; i += 1) { var v = big[i * i * 1.5]; if (v == nil) miss += 1; else if (isnum(v)) s += v; }\n"
        "out ~= s ~ \" \" ~ miss ~ \" \" ~ size(big) ~ \"\\n\";\n"
        "var order = keys(big); for (var i = 0; i < 12; i += 1) out ~= order[i] ~ \" \";\n"
        "out\n";
    auto runWith = [&src](bool ahead) {
        return vexatest::scriptInChild(src, [ahead] { vxSetKeysAhead(ahead); }, {});
    };
    const std::string ahead = runWith(true), plain = runWith(false);
    EXPECT_EQ(ahead, plain);
    EXPECT_EQ(ahead.find("error:"), std::string::npos) << ahead;
    // The first sum: 0 + 1 + ... + 39999.
    EXPECT_EQ(ahead.rfind("799980000\n", 0), 0u) << ahead;
}

TEST(VexaFastPaths, StackLimitInsideCombinedSequence)
{
    auto call = [](int constants) {
        std::string s = "var f = func { size_ok }; var x = 1; f(";
        for (int i = 0; i < constants; ++i) s += "1, ";
        return s + "x + 1)";
    };
    EXPECT_EQ(resultText(call(509)), "error: undefined symbol: size_ok");
    EXPECT_EQ(resultText(call(510)), "error: stack overflow");
}

TEST(VexaFastPaths, ErrorLinesInsideCombinedSequences)
{
    const std::pair<const char*, int> cases[] = {
        {"var v = [1];\nvar i = 0;\ni += v;", 3},
        {"var i = 0;\nwhile (i < 3)\n  i += nil;", 3},
        {"var v = [1];\nvar f = func(i) {\n  v[i] + 1;\n};\nf(4);", 3},
        {"var a = 1;\nvar b = a < nil;", 2},
    };
    for (const auto& [script, line] : cases) {
        EXPECT_NE(run(script), "") << script;
        EXPECT_EQ(vxGetLine(context(), 0), line) << script;
    }
}

// Native code that passes a value other than a hash as the locals of a call
// gets a fresh locals hash instead of variables read from that value.
TEST(VexaFastPaths, CallWithLocalsThatAreNotAHash)
{
    vxContext* c = context();
    const char* src = "var y = 2; y * 21";
    int line = 0;
    vxRef code = vxParseCode(c, vxNewStr(c, "<t>"), 1, src, int(strlen(src)), &line);
    ASSERT_FALSE(vxIsNil(code));
    vxSave(c, code);
    vxRef notHash = vxNewVector(c);
    vxVecAppend(notHash, vxNum(1));
    vxSave(c, notHash);
    vxRef r = vxCall(c, code, 0, nullptr, vxNil(), notHash);
    EXPECT_EQ(vxGetError(c), nullptr);
    ASSERT_TRUE(vxIsNum(r));
    EXPECT_EQ(r.p.num, 42);
    EXPECT_EQ(vxVecSize(notHash), 1);
}

// The key order of a large hash after growth, shrinking and deletion
// against the model's rebuilds (vexa_hash_model.hxx). The model takes its
// codes from vxHashCode; the codes themselves are checked against values
// worked out by hand in VexaHash.CodesOfKnownKeys.
TEST(VexaHash, LargeRebuildsKeepIndexTableOrder)
{
    vxContext* c = context();
    vxRef h = vxNewHash(c);
    vxSave(c, h);
    vexatest::ModelHash model;
    std::vector<vxRef> probes;
    auto set = [&](double k, double v) {
        vxHashSet(h, vxNum(k), vxNum(v));
        model.set(vxNum(k), vxNum(v));
        probes.push_back(vxNum(k));
    };
    auto remove = [&](double k) {
        vxHashDelete(h, vxNum(k));
        model.remove(vxNum(k));
    };
    for (int i = 0; i < 5000; ++i) set(i * 1.5 - 700, i);
    for (int i = 0; i < 5000; i += 3) remove(i * 1.5 - 700);
    for (int i = 0; i < 4000; ++i) remove(i * 1.5 - 700); // shrinks below half, then grows again
    for (int i = 0; i < 300; ++i) set(1e6 + i, -i);
    vexatest::expectSame(h, model, probes, "after growth, deletion and shrinking");
    vxRef v;
    ASSERT_TRUE(vxHashGet(h, vxNum(1e6 + 299), &v));
    EXPECT_EQ(v.p.num, -299);
    EXPECT_FALSE(vxHashGet(h, vxNum(-700), &v));
}

// A name bound twice in one call's locals (a parameter named twice, or one
// called "me" in a method) survives the rebuilds of further locals the way
// insertion handles a key met again: the later binding takes the slot.
TEST(VexaHash, NameBoundTwiceThroughRebuilds)
{
    const Case cases[] = {
        {"var f = func(a, a) a; f(1, 2)", "1"},
        {"var f = func(a, a, b) { var x = 0; var y = 0; a }; f(1, 2, 3)", "2"},
        {"var o = {m: func(me) { var q = 1; var r = 2; me }}; o.m(5)", "5"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

// Locals storage of every small size is released by collections and built
// again by later calls: each call must see only its own variables.
TEST(VexaHash, LocalsStorageReusedAcrossCollections)
{
    const char* script =
        "var f1 = func(a) { a };\n"
        "var f3 = func(a, b, c) { var d = a + b; d * c };\n"
        "var f7 = func(a, b, c, d, e) { var x = a + b + c; var y = d + e; x * 10 + y };\n"
        "var t = 0;\n"
        "for (var i = 0; i < 3000; i += 1) {\n"
        "  t += f1(i) + f3(i, 1, 2) + f7(1, 2, 3, i, 5);\n"
        "  var h = {k: i}; t -= h.k;\n"
        "}\n"
        "t";
    // per i: i + 2(i + 1) + 60 + i + 5 - i = 3i + 67
    EXPECT_EQ(resultText(script), std::to_string(3 * (2999 * 3000 / 2) + 67 * 3000));
}

} // namespace
