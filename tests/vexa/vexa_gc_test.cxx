// The collector under load: threads allocating, blocking and collecting.
#include "vexa_test_util.hxx"
#include "vexa_internals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int destroyed = 0;
void countDestroy(void*) { ++destroyed; }
vxGhostType countedGhost = {countDestroy, "counted", nullptr, nullptr};

TEST(VexaGC, UnreachableGhostIsDestroyedOnce)
{
    vxContext* c = vxNewContext();
    destroyed = 0;
    static int payload;
    vxNewGhost(c, &countedGhost, &payload);
    // The ghost lives only in the temporaries: it survives a collection...
    vxGCCollectNow();
    EXPECT_EQ(destroyed, 0);
    vxFreeContext(c); // ...until nothing holds it.
    vxGCCollectNow();
    EXPECT_EQ(destroyed, 1);
    vxGCCollectNow();
    EXPECT_EQ(destroyed, 1);
}

// A script that builds a checksummed structure through many collections.
const char* kWorker =
    "var total = 0;\n"
    "for (var round = 0; round < 40; round += 1) {\n"
    "  var v = [];\n"
    "  for (var i = 0; i < 200; i += 1) { var h = {k: i, s: \"x\" ~ i}; v ~= [h]; }\n"
    "  var sum = 0; foreach (var h; v) sum += h.k + size_ok(h.s);\n"
    "  total += sum;\n"
    "}\n"
    "total\n";

// size_ok(s): the string length, computed in native code so that it checks
// the contents of strings that went through collections.
vxRef sizeOk(vxContext*, vxRef, int argc, vxRef* args)
{
    return vxNum(argc > 0 && vxIsString(args[0]) ? vxStrLen(args[0]) : -1);
}

// A native that leaves the running count while it waits on a lock.
void* sharedLock;
vxRef lockedSleep(vxContext*, vxRef, int, vxRef*)
{
    vxBlockingBegin();
    vxLockMutex(sharedLock);
    vxBlockingEnd();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    vxUnlockMutex(sharedLock);
    return vxNil();
}

TEST(VexaGC, ThreadsAllocateWhileOthersBlock)
{
    vxContext* setup = vxNewContext();
    sharedLock = vxNewLock();
    int line = 0;
    vxRef code = vxParseCode(setup, vxNewStr(setup, "worker"), 1, kWorker, int(strlen(kWorker)), &line);
    ASSERT_FALSE(vxIsNil(code)) << vxGetError(setup);
    vxSave(setup, code);
    vxRef ns = vxNewHash(setup);
    vxSave(setup, ns);
    vxHashAddNamed(setup, ns, "size_ok", vxNewFunc(setup, vxNewCCode(setup, sizeOk)));
    vxHashAddNamed(setup, ns, "blocker", vxNewFunc(setup, vxNewCCode(setup, lockedSleep)));
    // Everything is allocated before the threads start: only code inside
    // vxCall takes part in the rendezvous.
    vxRef worker = vxBindFunction(setup, code, ns);
    vxSave(setup, worker);
    const char* src = "for (var i = 0; i < 300; i += 1) blocker(); 1";
    vxRef bc = vxParseCode(setup, vxNewStr(setup, "blocker"), 1, src, int(strlen(src)), &line);
    ASSERT_FALSE(vxIsNil(bc));
    vxRef blockerFn = vxBindFunction(setup, bc, ns);
    vxSave(setup, blockerFn);
    vxFreeContext(setup);

    // Expected checksum: per round sum of i plus the length of "x" ~ i.
    double expect = 0;
    for (int i = 0; i < 200; ++i) expect += i + 1 + (int)std::to_string(i).size();
    expect *= 40;

    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            vxContext* c = vxNewContext();
            vxRef f = worker;
            if (t == 3) {
                // One thread mostly waits on the lock from native code.
                vxRef r = vxCall(c, blockerFn, 0, nullptr, vxNil(), vxNil());
                if (vxGetError(c) || !vxIsNum(r)) ++bad;
            } else {
                for (int rep = 0; rep < 3; ++rep) {
                    vxRef r = vxCall(c, f, 0, nullptr, vxNil(), vxNil());
                    if (vxGetError(c) || !vxIsNum(r) || r.p.num != expect) ++bad;
                }
            }
            vxFreeContext(c);
        });
    }
    // The main thread holds the lock now and then, outside the interpreter.
    for (int i = 0; i < 50; ++i) {
        vxLockMutex(sharedLock);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        vxUnlockMutex(sharedLock);
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace

namespace {

// The string result of a script run with the core library, or the error.
std::string coreResult(const std::string& src)
{
    vxRef r = vxNil();
    const std::string err = vexatest::runWithCoreLib(src, &r);
    return err.empty() ? vexatest::str(r) : "error: " + err;
}

// The collector skips the elements of a vector that never held an object:
// a vector that first held only numbers and then got an object through any
// way of storing keeps that object alive through collections.
// A removal that shrinks a vector's storage can meet a collection (the
// replaced storage waits on the dead list, and a full list runs a
// rendezvous): the value on its way out must survive it.
TEST(VexaGC, RemovedValueSurvivesTheCollectionOfItsShrink)
{
    for (int at : {-1, 0, 1, 3}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(vexaTestRemovedValueSurvivesShrinking(at), 3);
    }
}

TEST(VexaGC, VectorsThatGainAnObjectKeepIt)
{
    // Churn enough garbage for several collections, then read the object
    // back: its string is long enough to live on the heap.
    const std::string churn = "for (var j = 0; j < 4000; j += 1) { var g = {x: [j], y: \"garbage-\" ~ j}; }\n";
    const std::string obj = "{s: \"a string longer than fifteen bytes\"}";
    const std::pair<std::string, std::string> ways[] = {
        {"store", "var v = [1, 2, 3]; v[1] = " + obj + ";"},
        {"store by name", "var v = [1, 2, 3]; var i = 1; v[i] = " + obj + ";"},
        {"store by text index", "var v = [1, 2, 3]; v[\"1\"] = " + obj + ";"},
        {"append", "var v = [1, 2, 3]; append(v, 0); v[1] = 0; append(v, " + obj + "); v[1] = v[4];"},
        {"concat", "var v = [1, 2] ~ [" + obj + "]; v = [v[0], v[2]];"},
        {"literal", "var v = [1, " + obj + "];"},
        {"setsize", "var v = [1]; setsize(v, 3); v[1] = " + obj + ";"},
        {"range", "var v = range(3); v[1] = " + obj + ";"},
        {"subvec", "var v = subvec([0, " + obj + ", 2], 0);"},
        {"sort", "var v = sort([" + obj + ", 0], func(a, b) isnum(a) ? -1 : 1);"},
        {"rest", "var v = (func(a...) a)(0, " + obj + ");"},
        {"slice", "var v = [0, " + obj + "][0:1];"},
    };
    for (const auto& [name, setup] : ways) {
        const std::string script = setup + "\n" + churn + "v[1].s";
        EXPECT_EQ(coreResult(script), "a string longer than fifteen bytes") << name;
    }
}

} // namespace
