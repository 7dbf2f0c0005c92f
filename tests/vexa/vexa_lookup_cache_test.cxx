// Variable lookups remember where each site found its name; every change that
// could make the remembered entry wrong (a deletion, a name added closer to
// the frame, a rebuilt hash, a name bound twice) gives the result of a fresh
// lookup. Each script runs its lookup sites more than once, so that the later
// runs go through the remembered entries.
#include "vexa_test_util.hxx"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string result(const std::string& src)
{
    vxRef r = vxNil();
    const std::string err = vexatest::runWithCoreLib(src, &r);
    if (!err.empty()) return "error: " + err;
    vxRef s = vxStrValue(vexatest::context(), r);
    return vxIsString(s) ? vexatest::str(s) : "?";
}

// Thirty top-level variables declared between two calls: the script's locals
// hash is rebuilt, and its entries move.
std::string manyVars()
{
    std::string s;
    for (int i = 0; i < 30; ++i) s += "var v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
    return s;
}

TEST(VexaLookupCache, ChangesBetweenLookupsGiveFreshResults)
{
    struct Case {
        std::string script;
        const char* expect;
    };
    const Case cases[] = {
        // Found in the namespace first, then in the call's own locals.
        {"var g = 5; var h = func(flag) { if (flag) var g = 1; g }; h(0) ~ h(1) ~ h(0) ~ h(1)", "5151"},
        // The same at the top level: a name deleted from the script's locals.
        {"var x = 1; var f = func { x }; var r = f() ~ f(); delete(closure(f), \"x\");"
         " var e = []; call(f, [], nil, nil, e); r ~ \" \" ~ e[0]",
         "11 undefined symbol: x"},
        {"var x = 1; var r = \"\"; for (var i = 0; i < 3; i += 1) { r ~= x; delete(caller(0)[0], \"x\");"
         " caller(0)[0][\"x\"] = i + 10; } r ~ x",
         "1101112"},
        // Deleted and added again: a new entry at another place.
        {"var x = 1; var y = 2; var f = func { x + y }; var a = f() ~ f(); var ns = closure(f);"
         " delete(ns, \"x\"); ns[\"x\"] = 10; a ~ \" \" ~ f() ~ f()",
         "33 1212"},
        // A rebuilt hash between two calls and between loop turns.
        {"var f = func { p * 100 + q }; var p = 1; var q = 2; var r = f(); " + manyVars() +
             "q = 3; r ~ \" \" ~ f() ~ \" \" ~ v29",
         "102 103 29"},
        {"var r = \"\"; for (var i = 0; i < 40; i += 1) { caller(0)[0][\"n\" ~ i] = i; r ~= i - n0; } size(r)",
         "70"},
        // Namespaces swapped under a function by bind.
        {"var f = func { k }; var a = bind(f, {k: 1}); var b = bind(f, {j: 0, k: 2}); a() ~ b() ~ a() ~ b()", "1212"},
        // A variable that moves from a namespace into a closure's own frame.
        {"var k = 1; var mk = func(v) { func { k ~ v } }; var f = mk(2); var g = mk(3); f() ~ g() ~ f()", "121312"},
        {"var k = 1; var f = func(k = nil) { k }; typeof(f()) ~ f(4) ~ typeof(f())", "nil4nil"},
        // A call remembers its live entry; the caller, running the same
        // site, has deleted the name from its own hash at that index.
        {"var look = func(x, depth) { var h = caller(0)[0]; if (depth == 0) { delete(h, \"x\"); look(5, 1); } x };"
         " x = \"outer\"; look(1, 0) ~ look(2, 1)",
         "outer2"},
        // The same with a name bound twice in the caller's hash (a method's
        // parameter called "me"), before and after the hash is rebuilt.
        {"var m = func(me, n) { if (n > 0) m(1, 0); var t = typeof(me); var h = caller(0)[0]; t ~ typeof(me) };"
         " var o = {m: m}; o.m(7, 1) ~ \" \" ~ o.m(7, 1) ~ \" \" ~ m(7, 1)",
         "scalarscalar scalarscalar scalarscalar"},
        {"var o = {m: func(me) { var h = caller(0)[0]; typeof(me) }}; o.m(7) ~ o.m(7) ~ o.m(7)", "scalarscalarscalar"},
    };
    for (const auto& c : cases) EXPECT_EQ(result(c.script), c.expect) << c.script;
}

// A parameter called "me" in a method adds a second "me" entry: every turn
// of the loop finds the same one as the first turn, before anything was
// remembered.
TEST(VexaLookupCache, NameBoundTwiceFindsTheSameEntryEveryTime)
{
    const std::string r = result(
        "var o = {m: func(me) { var t = me; typeof(t) }}; var s = \"\"; for (var i = 0; i < 4; i += 1) s ~= o.m(7) ~ \",\"; s");
    EXPECT_TRUE(r == "scalar,scalar,scalar,scalar," || r == "hash,hash,hash,hash,") << r;
}

} // namespace
