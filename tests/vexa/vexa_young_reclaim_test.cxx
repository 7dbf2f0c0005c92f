// Young storage reclamations look only at what became reachable since the
// last one: objects stored into old vectors, hashes and closures' namespaces
// must survive them, and collections must stay where they were.
#include "vexa_fork_util.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vexatest::numbered;

// Each young string (long enough to have storage of its own) is stored into
// a container that became old before, through one path of the write
// barrier, and is reachable through nothing else while churn() runs
// several reclamations; the script then reads them all back.
const char* kBarrierCases =
    // churn() allocates 1 KiB strings: tens of MB, whatever pace earlier
    // tests in this process left.
    "var big = \"x\"; for (var k = 0; k < 10; k += 1) big ~= big;\n"
    "var churn = func(n) { var t = nil; for (var j = 0; j < n; j += 1) t = big ~ j; t };\n"
    "var ov = [\"x\", \"y\"]; var oh = {}; var ok = {};\n"
    "var mk = func { var cap = nil; func(x) { if (x != nil) cap = x; cap } };\n"
    "var g = mk();\n"
    // A frame whose locals are in a hash (a closure sees them), which
    // grows old while the function runs.
    "var inLocals = func {\n"
    "  var keep = nil; var peek = func { keep };\n"
    "  churn(20000);\n"
    "  keep = \"young-kept-in-a-locals-hash-\" ~ 1;\n"
    "  churn(20000);\n"
    "  peek()\n"
    "};\n"
    "churn(20000);\n"
    "append(ov, \"young-appended-to-an-old-vector-\" ~ 2);\n"
    "ov[0] = \"young-stored-into-an-old-vector-\" ~ 3;\n"
    "oh.k = \"young-put-in-an-old-hash-\" ~ 4;\n"
    "ok[\"young-key-of-an-old-hash-\" ~ 5] = 1;\n"
    "g(\"young-captured-by-an-old-closure-\" ~ 6);\n"
    "churn(20000); churn(20000);\n"
    "var out = [ov[0], ov[2], oh.k, keys(ok)[0], g(nil), inLocals()];\n"
    "var text = \"\"; foreach (var l; out) text ~= l ~ \"\\n\"; text\n";

const char* kBarrierExpected =
    "young-stored-into-an-old-vector-3\n"
    "young-appended-to-an-old-vector-2\n"
    "young-put-in-an-old-hash-4\n"
    "young-key-of-an-old-hash-5\n"
    "young-captured-by-an-old-closure-6\n"
    "young-kept-in-a-locals-hash-1\n";

// Stores young strings into old containers all the time, and shows when
// collections happen and which objects the pools hand out: the id() of new
// objects, the ghosts destroyed so far and what the old containers hold.
// It runs until a collection destroyed a ghost.
const char* kObserved =
    "var out = []; var s = \"\"; var keepv = []; var keeph = {};\n"
    "var mk = func { var cap = []; func(x) { append(cap, x); size(cap) } }; var g = mk();\n"
    "for (var i = 0; i < 30000 or (destroyed() == 0 and i < 3000000); i += 1) {\n"
    "  s ~= \"piece\" ~ i; if (size(s) > 3000) s = \"\";\n"
    "  var v = [i, s, {k: s}];\n"
    "  if (i - int(i / 50) * 50 == 0) { ghost(); append(keepv, s); keeph[\"k\" ~ i] = s ~ \"!\"; g(s ~ \"?\"); }\n"
    "  if (i - int(i / 97) * 97 == 0) append(out, id({}) ~ \" \" ~ id(s) ~ \" \" ~ id(v) ~ \" \" ~ destroyed());\n"
    "}\n"
    "var text = \"\"; foreach (var k; keepv) text ~= size(k) ~ \",\";\n"
    "foreach (var k; keys(keeph)) text ~= size(keeph[k]) ~ \",\";\n"
    "text ~= g(\"\") ~ \",\";\n"
    "foreach (var l; out) text ~= \"\\n\" ~ l; text ~ \"\\ndestroyed \" ~ destroyed()\n";

// The script's result in a child forked from this process, with young
// reclamation on or off and the given reclamation floor.
std::string inChildRun(const char* src, bool young, long long floor)
{
    return vexatest::scriptInChild(src, [young, floor] {
        vxSetYoungReclaim(young);
        vxSetReclaimFloor(floor);
    });
}

TEST(VexaYoungReclaim, YoungObjectsInOldContainersSurvive)
{
    for (long long floor : {0LL, 64LL << 10}) {
        SCOPED_TRACE(floor);
        EXPECT_EQ(inChildRun(kBarrierCases, true, floor), kBarrierExpected);
        EXPECT_EQ(inChildRun(kBarrierCases, false, floor), kBarrierExpected);
    }
}

TEST(VexaYoungReclaim, CollectionsAndObjectIdentitiesAreUnchanged)
{
    // Large pools first, so that the ids are mostly reused objects.
    vxRef r = vxNil();
    ASSERT_EQ(vexatest::runWithCoreLib(
                  "var v = []; for (var i = 0; i < 10000; i += 1) append(v, [i], {a: i}, \"x\" ~ i, func {}); 0", &r),
              "");
    vxGCCollectNow();
    vxGCCollectNow();
    for (long long floor : {0LL, 1LL << 20}) {
        SCOPED_TRACE(floor);
        const std::string young = numbered(inChildRun(kObserved, true, floor));
        const std::string full = numbered(inChildRun(kObserved, false, floor));
        const std::string never = numbered(inChildRun(kObserved, false, 1LL << 60));
        EXPECT_GT(young.size(), 1000u);
        EXPECT_EQ(young.find("error"), std::string::npos) << young;
        EXPECT_EQ(young, full);
        EXPECT_EQ(young, never);
        // The script ran through collections that destroyed ghosts.
        const size_t last = young.rfind(' ');
        ASSERT_NE(last, std::string::npos);
        EXPECT_GT(std::atoi(young.c_str() + last + 1), 0);
    }
}

} // namespace
