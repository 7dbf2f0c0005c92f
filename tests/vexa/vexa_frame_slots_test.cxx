// The variables of a script call live in frame slots until something can see
// the call's locals hash; scripts and native callers see the same hashes,
// contents, key order, collections, object identities, errors and traces as
// when every call builds its hash at once.
#include "vexa_fork_util.hxx"

#include <gtest/gtest.h>

#include <string>

namespace {

int destroyed = 0;
void countDestroy(void*) { ++destroyed; }
vxGhostType slotGhost = {countDestroy, "slotghost", nullptr, nullptr};
int payload;

vxRef ghostFn(vxContext* c, vxRef, int, vxRef*) { return vxNewGhost(c, &slotGhost, &payload); }
vxRef destroyedFn(vxContext*, vxRef, int, vxRef*) { return vxNum(destroyed); }

// Each line shows one way to reach a frame's locals: its keys in hash order
// with the values that are numbers, and its size.
const char* kReached =
    "var out = [];\n"
    "var show = func(h) { var t = size(h) ~ \":\"; foreach (var k; keys(h)) t ~= k ~ (isnum(h[k]) ? \"=\" ~ h[k] : \"\") ~ \",\"; t };\n"
    "var f1 = func(a, b, c = 3) { var d = a + b; append(out, show(caller(0)[0])); d };\n"
    "f1(1, 2); f1(1, 2, 4, 5, 6);\n"
    "var obj = {m: func(x) { var y = 1; append(out, show(caller(0)[0])); }}; obj.m(1);\n"
    "var o2 = {m: func(me) { append(out, show(caller(0)[0])); }}; o2.m(5);\n"
    "var twice = func(a, a, arg) { append(out, show(caller(0)[0])); }; twice(1, 2, 3, 4);\n"
    "var many = func(p) { var a1 = 1; var a2 = 2; var a3 = 3; var a4 = 4; var a5 = 5; var a6 = 6;\n"
    "  var a7 = 7; var a8 = 8; var a9 = 9; var a10 = 10; a3 = 33; append(out, show(caller(0)[0])); };\n"
    "many(0);\n"
    // Parameters filling the slots exactly, one past them, and a default
    // that is a function bound to the caller's frame.
    "var seven = func(a, b, c, d, e, f, g = func { 1 }) { var t = isfunc(g); append(out, show(caller(0)[0])); };\n"
    "seven(1, 2, 3, 4, 5, 6); seven(1, 2, 3, 4, 5, 6, 7, 8); seven(1, 2, 3, 4, 5, 6, 7);\n"
    "var eight = func(a, b, c, d, e, f, g, h) { append(out, show(caller(0)[0])); }; eight(1, 2, 3, 4, 5, 6, 7, 8);\n"
    // Locals declared again, over a parameter, in a loop, and past the slots.
    "var redecl = func(a) { var a = 5; var b = 1; var b = 2; for (var i = 0; i < 3; i += 1) { var w = i; }\n"
    "  var c = a + b; var d2 = 1; var e2 = 2; var f2 = 3; var g2 = 4; append(out, show(caller(0)[0])); };\n"
    "redecl(1);\n"
    "var om = {m: func(a, b, c, d, e, f) { append(out, show(caller(0)[0])); }}; om.m(1, 2, 3, 4, 5, 6); om.m(1, 2, 3, 4, 5, 6, 7);\n"
    "var inner = func { show(caller(1)[0]) };\n"
    "var outer = func(p) { var q = 2; var r = inner(); var s = 3; q = 4; append(out, r ~ \"|\" ~ show(caller(0)[0])); };\n"
    "outer(1);\n"
    "var mk = func(x) { var y = 1; var g = func { x + y }; y = 5; var z = 9; g };\n"
    "var g = mk(2); append(out, g() ~ \" \" ~ show(closure(g)));\n"
    "var cf = func(a) { var b = 4; var h = compile(\"a + b\"); var c2 = 1; h() ~ \" \" ~ show(closure(h)) };\n"
    "append(out, cf(3));\n"
    "var dv = func(a, b = func { w }) { var k = 1; b() ~ \" \" ~ show(closure(b)) };\n"
    "var wrap = func(a) { var w = 7; var r = dv(3); var u = 8; r ~ \"|\" ~ show(caller(0)[0]) };\n"
    "append(out, wrap(1));\n"
    "var na = func(a, b = 2) { var c = 3; show(caller(0)[0]) }; append(out, na(a: 1));\n"
    "var st = func { newvar = 1; var t = 2; newvar = 3; show(caller(0)[0]) }; append(out, st());\n"
    "var level = func(n) { var here = n; n > 0 ? level(n - 1) : show(caller(2)[0]) ~ show(caller(3)[0]) };\n"
    "append(out, level(4));\n"
    "var keyed = func { var a = 1; var b = 2; var h = caller(0)[0]; h[\"c\"] = 3; delete(h, \"a\"); var d = 4;\n"
    "  show(caller(0)[0]) ~ \" \" ~ b ~ d ~ c };\n"
    "append(out, keyed());\n"
    // The first frame of a context: calls from native code.
    "append(out, call(func(p, q) { var z = 1; show(caller(0)[0]) }, [1, 2, 3]));\n"
    "sort([3, 1, 2], func(a, b) { var d = a - b; if (a == 3) append(out, show(caller(0)[0])); d });\n"
    "append(out, call(func(p) { var z = 1; me.k ~ show(caller(0)[0]) }, [1], {k: \"m\"}));\n"
    "var text = \"\"; foreach (var l; out) text ~= l ~ \"\\n\"; text\n";

// Runtime errors inside calls with slot frames, with the frames' traces.
const char* kErrors =
    "var out = [];\n"
    "var bad = func(n) { var loc = n; if (n == 0) loc + nil; bad(n - 1) };\n"
    "var few = func(a, b) { a };\n"
    "var undef = func(a) { var b = 1; b + nosuch };\n"
    "foreach (var f; [func bad(3), func few(1), func undef(1), func { var x = 1; x.y }]) {\n"
    "  var errs = []; call(f, [], nil, nil, errs); var t = \"\"; foreach (var e; errs) t ~= e ~ \";\"; append(out, t);\n"
    "}\n"
    "var text = \"\"; foreach (var l; out) text ~= l ~ \"\\n\"; text\n";

// Calls that allocate through collections: the ids the pools hand out and
// the ghosts destroyed so far.
const char* kCollections =
    "var out = []; var keep = [];\n"
    "var work = func(a, b = 2) { var v = [a, b]; var h = {k: v}; if (a - int(a / 40) * 40 == 0) ghost(); h };\n"
    "var deep = func(n) { var s = \"x\" ~ n; n > 0 ? deep(n - 1) : {s: s} };\n"
    "for (var i = 0; i < 20000; i += 1) {\n"
    "  var h = work(i); var d = deep(i - int(i / 6) * 6);\n"
    "  if (i - int(i / 300) * 300 == 0) { append(keep, h); append(out, id({}) ~ \" \" ~ id(h) ~ \" \" ~ id(d) ~ \" \" ~ destroyed()); }\n"
    "}\n"
    "var text = \"\"; foreach (var l; out) text ~= l ~ \"\\n\"; text\n";

// Passing an argument that is a function literal binds it as a default
// would be: to a frame of the calling side.
const char* kCallShapes =
    "var out = [];\n"
    "var show = func(h) { var t = size(h) ~ \":\"; foreach (var k; keys(h)) t ~= k ~ (isnum(h[k]) ? \"=\" ~ h[k] : \"\") ~ \",\"; t };\n"
    "var lit = func(a, b = 2) { var r = isfunc(a) ? a() : a; append(out, r ~ \" \" ~ show(caller(0)[0]) ~ show(closure(a))); };\n"
    "var host = func(q) { var w = 5; lit(func { w + q }); lit(func { w }, 3); lit(func { 1 }); };\n"
    "host(1); lit(func { 9 });\n"
    "var obj = {n: 0, m: func(a, b = func { 7 }) { me.n += a; append(out, me.n ~ \" \" ~ b() ~ \" \" ~ show(caller(0)[0])); }};\n"
    "obj.m(1); obj.m(2, func { 8 }); obj.m(3, func { 4 }, 5);\n"
    "var six = {m: func(a, b, c, d, e, f) { append(out, show(caller(0)[0])); }}; six.m(1, 2, 3, 4, 5, 6);\n"
    "var rec = func(n, acc = 0) { n == 0 ? acc : rec(n - 1, acc + n) }; append(out, rec(100));\n"
    "var none = func { append(out, show(caller(0)[0])); }; none(); none(1, 2);\n"
    "var errs = []; call(func { lit() }, [], nil, nil, errs); var t = \"\"; foreach (var e; errs) t ~= e ~ \";\"; append(out, t);\n"
    "var text = \"\"; foreach (var l; out) text ~= l ~ \"\\n\"; text\n";

// Frames whose hash is taken in the middle of a call, after allocations and
// between collections: a closure, caller() and a default bound to the
// caller's frame; then every ghost made is unreachable at a last collection.
const char* kMaterialised =
    "var out = [];\n"
    "var made = func(a, b = 2) { var v = [a, b]; var s = \"x\" ~ a; if (a - int(a / 7) * 7 == 0) ghost();\n"
    "  var g = func { a + b + size(v) + size(s) }; var after = {k: v}; g() + size(after.k) };\n"
    "var seen = func(a) { var q = a * 2; var h = caller(0)[0]; h.q + a };\n"
    "var late = func(a, f = func { a }) { var w = [a]; f() };\n"
    "var host = func(a) { var z = [a, a]; late(a) + size(z) };\n"
    "var total = 0;\n"
    "for (var i = 0; i < 3000; i += 1) {\n"
    "  total += made(i) + seen(i) + host(i);\n"
    "  if (i - int(i / 500) * 500 == 0) append(out, total);\n"
    "}\n"
    "var keep = [];\n"
    "for (var i = 0; i < 100; i += 1) { var h = {n: i}; if (i - int(i / 2) * 2 == 0) append(keep, h); ghost(); }\n"
    "collect(); append(out, destroyed());\n"
    "var t = 0; foreach (var h; keep) t += h.n; append(out, t);\n"
    "var text = \"\"; foreach (var l; out) text ~= l ~ \"\\n\"; text\n";

// Variables at their regular places and off them: declarations in code
// order, out of it and again, "me" before the places, rest and surplus
// arguments, frames that go into their hash in the middle of a call (a
// closure, caller(), compile()), a deletion from such a hash, "me" declared,
// more names than slots, the first frame of a native's call, vector
// elements and operands that are not numbers.
const char* kRegular =
    "var out = [];\n"
    "var show = func(h) { var t = size(h) ~ \":\"; foreach (var k; keys(h)) t ~= k ~ (isnum(h[k]) ? \"=\" ~ h[k] : \"\") ~ \",\"; t };\n"
    "var ordered = func(a, b) { var c = a + b; var d = c * 2; c += d; d -= a; show(caller(0)[0]) ~ c ~ \",\" ~ d };\n"
    "append(out, ordered(1, 2), ordered(\"3\", 4));\n"
    "var branch = func(x) { if (x) { var p = 1; var q = 2; } else { var q = 3; var p = 4; } p * 10 + q };\n"
    "append(out, branch(1) ~ \" \" ~ branch(0) ~ \" \" ~ branch(1));\n"
    "var loopy = func(n) { var t = 0; for (var i = 0; i < n; i += 1) { var w = i * 2; t += w; } var t = t + 1; t };\n"
    "append(out, loopy(10));\n"
    "var obj = {base: 5, m: func(a, b = 2) { var s = a + b + me.base; var u = s * 2; u - a }};\n"
    "append(out, obj.m(1) ~ \" \" ~ obj.m(1, 3));\n"
    "var rest = func(a, more...) { var n = size(more); a + n }; var surplus = func(a) { var z = a + size(arg); z };\n"
    "append(out, rest(1) ~ \" \" ~ rest(1, 2, 3) ~ \" \" ~ surplus(1) ~ \" \" ~ surplus(1, 2, 3));\n"
    "var host = func(a) { var b = a + 1; var g = func { b += 10; a * 100 }; var c = b + 1; var r = g(); var d = c + b; r + d };\n"
    "append(out, host(1) ~ \" \" ~ host(2));\n"
    "var deleter = func(a) { var b = 2; var h = caller(0)[0]; delete(h, \"b\"); var c = 3; var b = 7; (a + b + c) ~ show(h) };\n"
    "append(out, deleter(1));\n"
    // A name that lands off its place: another key took the entry first.
    "var odd = func(a) { var h = caller(0)[0]; h.extra = 5; var b = 2; var c = b + a; c * 10 + h.extra };\n"
    "append(out, odd(1));\n"
    "var decl = func(a) { var me = 4; var x = me + a; x }; var o2 = {m: func(a) { var me = a; me + 1 }};\n"
    "append(out, decl(1) ~ \" \" ~ o2.m(5));\n"
    "var many = func(a, b, c) { var d = 1; var e = 2; var f2 = 3; var g = 4; var h2 = 5; var i2 = 6; var j = 7;\n"
    "  j += a; a + b + c + d + e + f2 + g + h2 + i2 + j };\n"
    "append(out, many(1, 2, 3));\n"
    "var fib = func(n) { n < 2 ? n : fib(n - 1) + fib(n - 2) }; append(out, fib(15));\n"
    "var comp = func(a) { var b = 2; var f = compile(\"a * b + 1\"); var c = f(); c + a + b };\n"
    "append(out, comp(3));\n"
    "append(out, call(func(p, q) { var z = p + q; z * 2 }, [1, 2]), sort([3, 1, 2], func(a, b) { var d = a - b; d })[0]);\n"
    "var vec = func(n) { var v = [0, 0, 0]; var i = 0; while (i < n) { v[i] = i * 3; i += 1; }\n"
    "  var s = 0; for (var k = 0; k < n; k += 1) s += v[k]; s ~ \"/\" ~ v[i - 1] };\n"
    "append(out, vec(3));\n"
    "var mixed = func(a) { var b = \"7\"; var c = a + b; var d = a < b; var e = nil; c ~ d ~ (e == nil) };\n"
    "append(out, mixed(1));\n"
    "var errs = []; call(func { var b = nil; var q = 1; q + b }, [], nil, nil, errs);\n"
    "foreach (var e; errs) append(out, e);\n"
    "var text = \"\"; foreach (var l; out) text ~= l ~ \"\\n\"; text\n";

vxRef collectFn(vxContext*, vxRef, int, vxRef*)
{
    vxGCCollectNow();
    return vxNil();
}

// The script's text, run with frame slots on or off, the quick call path
// of the execution loop or setupCall, locals on demand or a hash taken at
// every call, and variables reached at their regular places or by name.
std::string runScript(const char* src, bool slots, bool quickCalls = true, bool onDemand = true, bool regular = true)
{
    return vexatest::scriptInChild(
        src,
        [slots, quickCalls, onDemand, regular] {
            vxSetFrameSlots(slots);
            vxSetQuickCalls(quickCalls);
            vxSetLocalsOnDemand(onDemand);
            vxSetRegularPlaces(regular);
        },
        {{"ghost", ghostFn}, {"destroyed", destroyedFn}, {"collect", collectFn}});
}

// Frame slots against hashes built at once where collections are watched:
// every call takes its hash as it starts in both, so that the pools hand out
// the same objects at the same points (locals on demand, which take fewer,
// have their own comparisons below).
std::string runSlots(const char* src, bool slots) { return runScript(src, slots, true, false); }

TEST(VexaFrameSlots, LocalsHashesSeenAsWhenBuiltAtOnce)
{
    const std::string slots = runScript(kReached, true), hashes = runScript(kReached, false);
    EXPECT_EQ(slots, hashes);
    EXPECT_EQ(slots.find("error"), std::string::npos) << slots;
    // The first lines checked outright: parameters, "arg", "me" (twice when
    // a parameter is called "me" too) and locals.
    EXPECT_NE(slots.find("4:d=3,a=1,c=3,b=2,\n5:d=3,a=1,c=4,b=2,arg,\n3:me,y=1,x=1,\n2:me,me,\n"),
              std::string::npos) << slots;
}

TEST(VexaFrameSlots, ErrorsAndTracesUnchanged)
{
    const std::string slots = runScript(kErrors, true), hashes = runScript(kErrors, false);
    EXPECT_EQ(slots, hashes);
    EXPECT_NE(slots.find("nil used in numeric context;"), std::string::npos) << slots;
    EXPECT_NE(slots.find("too few function args (have 1 need 2);"), std::string::npos) << slots;
    EXPECT_NE(slots.find("undefined symbol: nosuch;"), std::string::npos) << slots;
}

TEST(VexaFrameSlots, CollectionsAndObjectIdentitiesUnchanged)
{
    const std::string slots = vexatest::numbered(runSlots(kCollections, true));
    const std::string hashes = vexatest::numbered(runSlots(kCollections, false));
    EXPECT_EQ(slots, hashes);
    EXPECT_EQ(slots.find("error"), std::string::npos) << slots;
    EXPECT_GT(slots.size(), 1000u);
    const size_t last = slots.rfind(" ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(std::atoi(slots.c_str() + last + 1), 0) << slots;
}

// Calls through the short path of the execution loop and through the general
// set-up see the same hashes, errors, traces, collections and objects.
TEST(VexaQuickCalls, SameAsTheGeneralCallSetUp)
{
    for (const char* src : {kReached, kErrors, kCallShapes}) {
        const std::string quick = runScript(src, true, true), general = runScript(src, true, false);
        EXPECT_EQ(quick, general);
        EXPECT_EQ(quick.find("error:"), std::string::npos) << quick;
    }
    const std::string shapes = runScript(kCallShapes, true);
    EXPECT_NE(shapes.find("6 3:a,r=6,b=2,2:w=5,q=1,\n5 3:a,r=5,b=3,2:w=5,q=1,\n"), std::string::npos) << shapes;
    EXPECT_NE(shapes.find("1 7 3:me,b,a=1,\n3 8 3:me,b,a=2,\n"), std::string::npos) << shapes;
    EXPECT_NE(shapes.find("too few function args (have 0 need 1);"), std::string::npos) << shapes;
    EXPECT_EQ(vexatest::numbered(runScript(kCollections, true, true)),
              vexatest::numbered(runScript(kCollections, true, false)));
}

// Calls that take their locals hash only when something can see it see the
// same variables, hashes, errors and traces as calls that take it at once,
// through the quick path and the general call set-up.
TEST(VexaLocalsOnDemand, SameAsAHashAtEveryCall)
{
    for (const char* src : {kReached, kErrors, kCallShapes, kMaterialised})
        for (bool quick : {true, false}) {
            const std::string onDemand = runScript(src, true, quick, true), atOnce = runScript(src, true, quick, false);
            EXPECT_EQ(onDemand, atOnce) << (quick ? "quick calls" : "general set-up");
            EXPECT_EQ(onDemand.find("error:"), std::string::npos) << onDemand;
        }
    const std::string m = runScript(kMaterialised, true);
    EXPECT_NE(m.find("\n529\n2450\n"), std::string::npos) << m; // 429 + 100 ghosts; 0 + 2 + ... + 98
}

// 200,000 calls of a function with parameters and locals that nothing else
// sees take nothing from the pools: the ghost dropped before them is still
// there at their end, where a hash taken by every call has brought the
// collection that destroys it. (The child starts with the pools of the test
// process, which earlier tests may have grown: the collector's budget after
// collect() is half of them, and 20,000 takes did not always use it up.)
TEST(VexaLocalsOnDemand, CallsThatNothingSeesTakeNoObjects)
{
    const char* src =
        "collect(); var d0 = destroyed(); ghost();\n"
        "var f = func(a, b, c = 1) { var d = a + b; var e = d * c; e - a };\n"
        "var s = 0; for (var i = 0; i < 200000; i += 1) s += f(i, 2);\n"
        "var n = destroyed() - d0; s ~ \" \" ~ n";
    EXPECT_EQ(runScript(src, true, true, true), "400000 0");
    EXPECT_EQ(runScript(src, true, true, false), "400000 1");
    EXPECT_EQ(runScript(src, true, false, true), "400000 0");
}

// Variables reached at their regular places (in the slots and in a frame's
// hash) give what looking their names up gives: values, hashes and their key
// order, errors and traces, collections and objects handed out.
TEST(VexaRegularPlaces, SameAsLookingNamesUp)
{
    for (const char* src : {kRegular, kReached, kErrors, kCallShapes, kMaterialised})
        for (bool quick : {true, false}) {
            const std::string places = runScript(src, true, quick, true, true);
            const std::string names = runScript(src, true, quick, true, false);
            EXPECT_EQ(places, names) << (quick ? "quick calls" : "general set-up");
            EXPECT_EQ(places.find("error:"), std::string::npos) << places;
        }
    EXPECT_EQ(vexatest::numbered(runScript(kCollections, true, true, true, true)),
              vexatest::numbered(runScript(kCollections, true, true, true, false)));
    const std::string r = runScript(kRegular, true);
    EXPECT_NE(r.find("4:d=5,a=1,c=9,b=2,9,5\n"), std::string::npos) << r;
    EXPECT_NE(r.find("12 43 12\n91\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\n114:a=1,h,c=3,b=7,\n35\n"), std::string::npos) << r;
    EXPECT_NE(r.find("nil used in numeric context"), std::string::npos) << r;
}

} // namespace
