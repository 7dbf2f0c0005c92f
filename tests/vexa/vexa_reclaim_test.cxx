// Storage of unreachable strings, vectors and hashes is reclaimed between
// collections, paced by bytes; collections themselves stay where they were.
#include "vexa_fork_util.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include <tests/support/run_process.hxx>

namespace {

using vexatest::destroyedFn;
using vexatest::ghostFn;
using vexatest::numbered;

vxRef heldFn(vxContext*, vxRef, int, vxRef*) { return vxNum(double(vxStorageHeld())); }

// Runs src with held(), ghost() and destroyed() beside the core library.
std::string runWithNatives(const std::string& src, vxRef* result)
{
    return vexatest::runWithCoreLib(src, result,
                                    {{"held", heldFn}, {"ghost", ghostFn}, {"destroyed", destroyedFn}});
}

// Builds a string from 20,000 pieces: without reclamation the dead
// intermediate strings hold about 1.3 GB until the next collection. The
// bound is that of a fresh interpreter, so the test runs in a process of its
// own: reclamation is paced by the live bytes and the size of the pools,
// which the earlier tests of this program leave larger (after all of them,
// the first reclamation comes after some 35 MB of new strings).
TEST(VexaReclaim, StringBuildingHoldsBoundedStorage)
{
    if (!std::getenv("ZT_VEXA_RECLAIM_FRESH")) {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        exe[n] = '\0';
        zttest::ProcessOptions options;
        options.env = {{"ZT_VEXA_RECLAIM_FRESH", "1"}};
        options.timeoutMs = 300000;
        const zttest::ProcessResult child = zttest::runProcess(
            exe, {"--gtest_filter=VexaReclaim.StringBuildingHoldsBoundedStorage"}, options);
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out;
        return;
    }
    const char* src =
        "var parts = [];\n"
        "for (var i = 0; i < 20000; i += 1) append(parts, \"ab\" ~ i);\n"
        "var s = \"\"; var most = 0;\n"
        "foreach (var p; parts) { s ~= p; var h = held(); if (h > most) most = h; }\n"
        "[size(s), most]\n";
    vxRef r = vxNil();
    ASSERT_EQ(runWithNatives(src, &r), "");
    ASSERT_TRUE(vxIsVector(r));
    EXPECT_EQ(vxVecGet(r, 0).p.num, 128890);
    EXPECT_LT(vxVecGet(r, 1).p.num, 32.0 * 1024 * 1024);
}

// A script whose output shows when collections happen and which objects
// the pools hand out: the id() of new objects, the ghosts destroyed so far
// and the strings it built. It runs until a collection destroyed a ghost,
// however large earlier work in this process left the pools.
const char* kObserved =
    "var out = []; var s = \"\"; var keep = [];\n"
    "for (var i = 0; i < 30000 or (destroyed() == 0 and i < 3000000); i += 1) {\n"
    "  s ~= \"piece\" ~ i; if (size(s) > 3000) s = \"\";\n"
    "  var v = [i, s, {k: s}]; var h = {a: v};\n"
    "  if (i - int(i / 50) * 50 == 0) { ghost(); append(keep, s); }\n"
    "  if (i - int(i / 97) * 97 == 0) append(out, id({}) ~ \" \" ~ id(s) ~ \" \" ~ id(v) ~ \" \" ~ destroyed());\n"
    "}\n"
    "append(out, id({}) ~ \" \" ~ id(s) ~ \" \" ~ destroyed());\n"
    "var text = \"\"; foreach (var k; keep) text ~= size(k) ~ \",\";\n"
    "foreach (var l; out) text ~= \"\\n\" ~ l; text\n";

// The script's output in a child forked from this process, so that both
// runs start from the same heap (and the same addresses) whatever the
// reclamation floor.
std::string observedWithFloor(long long floor)
{
    return vexatest::scriptInChild(
        kObserved, [floor] { vxSetReclaimFloor(floor); },
        {{"held", heldFn}, {"ghost", ghostFn}, {"destroyed", destroyedFn}});
}

TEST(VexaReclaim, CollectionsAndObjectIdentitiesAreUnchanged)
{
    // Large pools first, so that the ids are mostly reused objects.
    vxRef r = vxNil();
    ASSERT_EQ(runWithNatives("var v = []; for (var i = 0; i < 10000; i += 1) append(v, [i], {a: i}, \"x\" ~ i, func {}); 0", &r), "");
    vxGCCollectNow();
    vxGCCollectNow();
    const std::string never = numbered(observedWithFloor(1LL << 60)), always = numbered(observedWithFloor(0));
    EXPECT_GT(never.size(), 1000u);
    EXPECT_EQ(never.find("error"), std::string::npos) << never;
    EXPECT_EQ(always, never);
    // The script ran through collections that destroyed ghosts on the way.
    const size_t last = never.rfind(" ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(std::atoi(never.c_str() + last + 1), 0);
}

} // namespace
