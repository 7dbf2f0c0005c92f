/*
 * Checks the command manager: its table of named handlers, immediate execution, and the queue that
 * is filled now and drained later. Execution reports failure through its return value and the log,
 * so handler exceptions do not reach the caller. Queued commands keep a copy of their arguments
 * and run when executedQueuedCommands is called, on the calling thread. The last test lets several
 * threads queue while one thread drains, and checks that nothing is lost, repeated, mixed up or
 * reordered within a producer.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <zentor/structure/commands.hxx>
#include <zentor/structure/exception.hxx>

#include <tests/support/log_recorder.hxx>


namespace {

ZTCommandMgr::Function returning(bool result)
{
    // The result is captured by value because the handler outlives this call.
    return [result](const ZTPropertyNode*, ZTPropertyNode*) { return result; };
}

TEST(ZTCommandMgr, ConstructedManagerIsTheInstanceUntilDestroyed)
{
    auto* mgr = new ZTCommandMgr;
    EXPECT_EQ(ZTCommandMgr::instance(), mgr);
    delete mgr;
    ZTCommandMgr* created = ZTCommandMgr::instance();
    // The address is not compared with the deleted manager's, since the heap may hand out the same
    // one again.
    EXPECT_NE(created, nullptr);
    EXPECT_EQ(ZTCommandMgr::instance(), created);
}

TEST(ZTCommandMgr, TableKeepsFirstHandlerSortsNamesAndRemovesOnce)
{
    ZTCommandMgr mgr;
    mgr.addCommand("zoom", returning(true));
    mgr.addCommand("Alpha", returning(true));
    mgr.addCommand("beta", returning(false));
    try {
        // The refused handler returns false and the registered one true, so the execute call below
        // shows which of them is in the table.
        mgr.addCommand("zoom", returning(false));
        FAIL() << "a duplicate name must throw";
    } catch (const zt_exception& e) {
        EXPECT_STREQ(e.getMessage(), "duplicate command name:zoom");
    }
    EXPECT_TRUE(mgr.execute("zoom", nullptr)) << "the first handler stays";
    // Names sort by character code, so the capital in "Alpha" puts it before "beta".
    EXPECT_EQ(mgr.getCommandNames(), (std::vector<std::string>{"Alpha", "beta", "zoom"}));
    EXPECT_TRUE(mgr.removeCommand("beta"));
    EXPECT_FALSE(mgr.removeCommand("beta"));
    EXPECT_EQ(mgr.getCommand("beta"), nullptr);
}

struct FailureCase {
    const char* what;
    // Empty for the unregistered case, where addCommand is skipped.
    ZTCommandMgr::Function handler;
    const char* logged; // empty: the manager logs nothing of its own
};

class ExecuteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ExecuteFailure, ReturnsFalseAndNeverThrows)
{
    const FailureCase& c = GetParam();
    ZTCommandMgr mgr;
    if (c.handler) mgr.addCommand("cmd", c.handler);
    zttest::LogRecorder log;
    // Starts as true so that a false afterwards can only come from execute.
    bool result = true;
    EXPECT_NO_THROW(result = mgr.execute("cmd", nullptr)) << c.what;
    EXPECT_FALSE(result) << c.what;
    if (*c.logged) {
        // The whole list is compared, so a second message would fail as well. A handler that just
        // returns false is reported only through the return value.
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.logged}) << c.what;
    } else {
        EXPECT_TRUE(log.messages().empty()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, ExecuteFailure,
    ::testing::Values(
        FailureCase{"unregistered", nullptr, "command not found: 'cmd'"},
        FailureCase{"returns false", returning(false), ""},
        FailureCase{"zt_exception",
                    [](const ZTPropertyNode*, ZTPropertyNode*) -> bool {
                        throw zt_exception("flaps jammed", "hydraulics");
                    },
                    "command 'cmd' failed with exception\n\tmessage:flaps jammed (from hydraulics)"},
        FailureCase{"standard exception",
                    [](const ZTPropertyNode*, ZTPropertyNode*) -> bool {
                        throw std::runtime_error("bad");
                    },
                    "command 'cmd' failed with exception: bad"},
        FailureCase{"anything else",
                    [](const ZTPropertyNode*, ZTPropertyNode*) -> bool { throw 42; },
                    "command 'cmd' failed with unknown exception."}));

TEST(ZTCommandMgr, ExecuteHandsOverArgumentsAndTheRightRoot)
{
    ZTCommandMgr mgr;
    ZTSharedPtr<ZTPropertyNode> implicit(new ZTPropertyNode);
    ZTSharedPtr<ZTPropertyNode> given(new ZTPropertyNode);
    ZTSharedPtr<ZTPropertyNode> args(new ZTPropertyNode);
    args->setIntValue("n", 7);
    ZTPropertyNode* seenRoot = nullptr;
    int seenN = 0;
    // The handler runs inside execute, so the captured locals can be checked as soon as the call
    // returns.
    mgr.addCommand("probe", [&](const ZTPropertyNode* arg, ZTPropertyNode* root) {
        seenRoot = root;
        seenN = arg->getIntValue("n");
        return true;
    });
    EXPECT_TRUE(mgr.execute("probe", args.get()));
    // The root is chosen in three steps: one passed to execute wins, then the implicit root, and
    // with neither the handler receives null and has to cope with it.
    EXPECT_EQ(seenRoot, nullptr);
    mgr.setImplicitRoot(implicit.get());
    EXPECT_TRUE(mgr.execute("probe", args.get()));
    EXPECT_EQ(seenRoot, implicit.get());
    EXPECT_TRUE(mgr.execute("probe", args.get(), given.get()));
    EXPECT_EQ(seenRoot, given.get());
    EXPECT_EQ(seenN, 7);
}

TEST(ZTCommandMgr, QueuedCommandsRunInOrderWithTheirOwnArgumentCopy)
{
    ZTCommandMgr mgr;
    std::vector<std::string> ran;
    mgr.addCommand("say", [&](const ZTPropertyNode* arg, ZTPropertyNode*) {
        ran.push_back(arg->getStringValue("text") + "/" + arg->getStringValue("deep/x"));
        // Queues itself again while the queue is being drained. The new entry must wait for the
        // next drain, otherwise this command would keep a single drain running forever.
        if (arg->getStringValue("text") == "again") mgr.queuedExecute("say", arg);
        return true;
    });
    mgr.executedQueuedCommands(); // empty: nothing runs
    EXPECT_TRUE(ran.empty());

    ZTSharedPtr<ZTPropertyNode> args(new ZTPropertyNode);
    args->setStringValue("text", "one");
    args->setStringValue("deep/x", "a");
    // The same tree is changed after each queuing. The copy must include nested nodes: a shallow
    // one would show "c" for deep/x instead of "a" and "b".
    mgr.queuedExecute("say", args.get());
    args->setStringValue("text", "again");
    args->setStringValue("deep/x", "b");
    mgr.queuedExecute("say", args.get());
    args->setStringValue("text", "changed");
    args->setStringValue("deep/x", "c");
    EXPECT_TRUE(ran.empty()) << "queuing runs nothing";

    mgr.executedQueuedCommands();
    EXPECT_EQ(ran, (std::vector<std::string>{"one/a", "again/b"}));
    mgr.executedQueuedCommands();
    // The first drain ran two commands and the second ran only the requeued one, giving three.
    EXPECT_EQ(ran.size(), 3u) << "a command queued by a running command waits for the next call";
}

TEST(ZTCommandMgr, FailedQueuedCommandIsLogged)
{
    ZTCommandMgr mgr;
    mgr.addCommand("fail", returning(false));
    mgr.queuedExecute("fail", nullptr);
    zttest::LogRecorder log;
    mgr.executedQueuedCommands();
    EXPECT_EQ(log.count("queued execute of command failfailed"), 1);
}

// Producers queue while the owner drains: every command runs exactly once,
// in each producer's order, with the arguments it was queued with.
TEST(ZTCommandMgr, ConcurrentProducersWhileTheOwnerDrains)
{
    constexpr int producers = 4;
    constexpr int perProducer = 300;
    ZTCommandMgr mgr;
    std::vector<std::vector<int>> seen(producers);
    // A plain int is enough, because the handler runs only on the thread that drains.
    int total = 0;
    mgr.addCommand("note", [&](const ZTPropertyNode* arg, ZTPropertyNode*) {
        const int producer = arg->getIntValue("producer");
        const int sequence = arg->getIntValue("sequence");
        // Ties the two other fields together: producer 2 with sequence 17 must carry 200017.
        // Sequences stay below 300, so each pair has its own number, and arguments mixed from two
        // commands would not match.
        EXPECT_EQ(arg->getIntValue("check"), producer * 100000 + sequence);
        seen.at(producer).push_back(sequence);
        ++total;
        return true;
    });

    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // The loop variable p is copied because it changes while the threads run. The manager and
        // the counter are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&mgr, &finished, p] {
            // Each producer overwrites one tree of its own for all its commands, so the copy must
            // be complete before queuedExecute returns.
            ZTSharedPtr<ZTPropertyNode> args(new ZTPropertyNode);
            for (int i = 0; i < perProducer; ++i) {
                args->setIntValue("producer", p);
                args->setIntValue("sequence", i);
                args->setIntValue("check", p * 100000 + i);
                mgr.queuedExecute("note", args.get());
            }
            // Raised only after the producer's last command is queued, so a full count means that
            // no more will arrive.
            ++finished;
        });
    }
    while (finished.load() < producers) mgr.executedQueuedCommands();
    for (std::thread& t : threads) t.join();
    // The loop can end with commands still queued, when the last producer finishes after a drain
    // has taken its entries but before the counter is read. This final drain runs them.
    mgr.executedQueuedCommands();

    EXPECT_EQ(total, producers * perProducer);
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(perProducer)) << p;
        // Position i must hold sequence i, which proves the order within one producer. How the
        // producers interleave is left open.
        for (int i = 0; i < perProducer; ++i) ASSERT_EQ(seen[p][i], i) << p;
    }
}

} // namespace
