// While one context runs it takes pool objects in runs; collections, the
// objects handed out (their id() order), ghost destructions, results and
// traces are the same as when every object is taken alone.
#include "vexa_fork_util.hxx"

#include <gtest/gtest.h>

#include <string>

namespace {

int destroyed = 0;
void countDestroy(void*) { ++destroyed; }
vxGhostType batchGhost = {countDestroy, "batchghost", nullptr, nullptr};
int payload;

vxRef ghostFn(vxContext* c, vxRef, int, vxRef*) { return vxNewGhost(c, &batchGhost, &payload); }
vxRef destroyedFn(vxContext*, vxRef, int, vxRef*) { return vxNum(destroyed); }

// Objects of several types taken in turn, from the main context and from the
// sub-contexts of call() and of sort's comparator, across many collections.
const char* kMixed =
    "var out = []; var keep = [];\n"
    "var errs = []; call(func { var q = {}; q.nosuch() }, [], nil, nil, errs);\n"
    "foreach (var e; errs) append(out, e);\n"
    "var work = func(a, b = 2) { var v = [a, b]; var h = {k: v}; if (a - int(a / 40) * 40 == 0) ghost(); h };\n"
    "var deep = func(n) { var s = \"x\" ~ n; n > 0 ? deep(n - 1) : {s: s} };\n"
    // Until ghosts were destroyed, however large earlier work left the pools.
    "for (var i = 0; i < 20000 or (destroyed() == 0 and i < 3000000); i += 1) {\n"
    "  var h = work(i); var d = deep(i - int(i / 6) * 6);\n"
    "  if (i - int(i / 7) * 7 == 0) call(func(x) { var t = [x, {}]; t }, [i]);\n"
    "  if (i - int(i / 500) * 500 == 0) sort([3, 1, 2, 5], func(a, b) { var w = {a: a}; a - b });\n"
    "  if (i - int(i / 300) * 300 == 0) { append(keep, h); append(out, id({}) ~ \" \" ~ id(h) ~ \" \" ~ id(d) ~ \" \" ~ destroyed()); }\n"
    "}\n"
    "var text = \"\"; foreach (var l; out) text ~= l ~ \"\\n\"; text\n";

std::string runScript(const char* src, bool batch)
{
    return vexatest::scriptInChild(
        src, [batch] { vxSetPoolBatch(batch); }, {{"ghost", ghostFn}, {"destroyed", destroyedFn}});
}

TEST(VexaPoolBatch, CollectionsAndObjectIdentitiesUnchanged)
{
    const std::string batched = vexatest::numbered(runScript(kMixed, true));
    const std::string single = vexatest::numbered(runScript(kMixed, false));
    EXPECT_EQ(batched, single);
    EXPECT_EQ(batched.find("error:"), std::string::npos) << batched;
    EXPECT_GT(batched.size(), 1000u);
    EXPECT_NE(batched.find("No such member: nosuch"), std::string::npos) << batched;
    // Collections destroyed ghosts during the run.
    const size_t last = batched.rfind(" ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(std::atoi(batched.c_str() + last + 1), 0) << batched;
}

} // namespace
