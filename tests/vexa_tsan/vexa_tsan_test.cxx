// Script threads sharing one heap: allocating, blocking in thread.lock and
// thread.semdown, and joining the collections and storage reclamations that
// the others start. Built with ThreadSanitizer.
#include <vexa/vexa.h>
#include <vexa/vexalib.h>

#include "vexa_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

vxContext* setupContext()
{
    static vxContext* c = vxNewContext();
    return c;
}

// A function of src bound to a namespace of the core library and the
// thread module; kept alive for the rest of the process.
vxRef compile(const std::string& src)
{
    vxContext* c = setupContext();
    int line = 0;
    vxRef code = vxParseCode(c, vxNewStr(c, "<tsan>"), 1, src.data(), int(src.size()), &line);
    EXPECT_FALSE(vxIsNil(code)) << vxGetError(c) << " at line " << line;
    vxSave(c, code);
    vxRef ns = vxInitCoreLib(c);
    vxSave(c, ns);
    vxHashAddNamed(c, ns, "thread", vxInitThreadLib(c));
    vxRef f = vxBindFunction(c, code, ns);
    vxSave(c, f);
    return f;
}

// Four script threads build strings, vectors and hashes through many
// collections, take a shared lock around a shared counter, and signal the
// main script, which waits for them in thread.semdown.
TEST(VexaTsan, ScriptThreadsAllocateLockAndWait)
{
    vxRef f = compile(
        "var lock = thread.newlock(); var done = thread.newsem(); var total = [0];\n"
        "var work = func(id) {\n"
        "  var s = \"\";\n"
        "  for (var i = 0; i < 3000; i += 1) {\n"
        "    s ~= \"piece\" ~ i; if (size(s) > 20000) s = \"\";\n"
        "    var h = {a: [i, s], b: {c: i}};\n"
        "    thread.lock(lock); total[0] += 1; thread.unlock(lock);\n"
        "  }\n"
        "  thread.semup(done);\n"
        "};\n"
        // Each thread's id lives in a locals hash of its own.
        "var spawn = func(id) thread.newthread(func work(id));\n"
        "for (var t = 0; t < 4; t += 1) spawn(t);\n"
        "for (var t = 0; t < 4; t += 1) thread.semdown(done);\n"
        "total[0]\n");
    vxContext* c = vxNewContext();
    vxRef r = vxCall(c, f, 0, nullptr, vxNil(), vxNil());
    ASSERT_EQ(vxGetError(c), nullptr) << vxGetError(c);
    ASSERT_TRUE(vxIsNum(r));
    EXPECT_EQ(r.p.num, 12000);
    vxFreeContext(c);
}

// Four script threads store new strings into a vector, a hash and a
// closure's namespace that are old by then, while their 16 KiB temporaries
// keep storage reclamations coming; every stored string reads back whole.
TEST(VexaTsan, ThreadsStoreIntoOldContainersAcrossReclamations)
{
    vxRef f = compile(
        "var lock = thread.newlock(); var done = thread.newsem();\n"
        "var big = \"x\"; for (var k = 0; k < 14; k += 1) big ~= big;\n"
        "var shared = []; var byName = {};\n"
        "var mk = func { var last = nil; func(x) { if (x != nil) last = x; last } }; var g = mk();\n"
        "var work = func(id) {\n"
        "  var t = nil;\n"
        "  for (var i = 0; i < 200; i += 1) {\n"
        "    for (var j = 0; j < 10; j += 1) t = big ~ j;\n"
        "    var tag = \"-stored-by-thread-\" ~ id ~ \"-number-\" ~ i;\n"
        "    thread.lock(lock); append(shared, \"vector\" ~ tag); byName[tag] = \"hash\" ~ tag; g(\"closure\" ~ tag);\n"
        "    thread.unlock(lock);\n"
        "  }\n"
        "  thread.semup(done);\n"
        "};\n"
        "var spawn = func(id) thread.newthread(func work(id));\n"
        "for (var t = 0; t < 4; t += 1) spawn(t);\n"
        "for (var t = 0; t < 4; t += 1) thread.semdown(done);\n"
        "var whole = 0;\n"
        "foreach (var s; shared) if (size(s) > 30) whole += 1;\n"
        "foreach (var k; keys(byName)) if (size(byName[k]) > 30) whole += 1;\n"
        "[whole, size(g(nil)) > 30]\n");
    vxContext* c = vxNewContext();
    vxRef r = vxCall(c, f, 0, nullptr, vxNil(), vxNil());
    ASSERT_EQ(vxGetError(c), nullptr) << vxGetError(c);
    ASSERT_TRUE(vxIsVector(r));
    EXPECT_EQ(vxVecGet(r, 0).p.num, 1600);
    EXPECT_EQ(vxVecGet(r, 1).p.num, 1);
    vxFreeContext(c);
}

// Native threads, each on its own context, run scripts while another
// thread keeps requesting collections from outside the interpreter.
TEST(VexaTsan, ContextsJoinRequestedCollections)
{
    vxRef f = compile(
        "var v = []; var n = 0;\n"
        "for (var i = 0; i < 4000; i += 1) { append(v, {k: \"x\" ~ i}); if (size(v) > 100) v = []; n += 1; }\n"
        "n\n");
    std::atomic<int> bad{0};
    std::atomic<bool> running{true};
    std::thread collector([&] {
        while (running) {
            vxGCCollectNow();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            vxContext* c = vxNewContext();
            for (int rep = 0; rep < 3; ++rep) {
                vxRef r = vxCall(c, f, 0, nullptr, vxNil(), vxNil());
                if (vxGetError(c) || !vxIsNum(r) || r.p.num != 4000) ++bad;
            }
            vxFreeContext(c);
        });
    for (auto& th : threads) th.join();
    running = false;
    collector.join();
    EXPECT_EQ(bad.load(), 0);
}

// This program builds the interpreter as the sanitizer builds do, with its
// invariant checks on: a hash whose index slot leads past the entries handed
// out stops the program at the lookup instead of reading a stale entry.
TEST(VexaChecks, BrokenIndexSlotStopsTheLookup)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vexaTestLookUpThroughBrokenSlot(), "Assertion .*h->next");
}

} // namespace
