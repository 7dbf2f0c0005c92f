#include <zentor/threads/ZTExclusiveThread.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <tests/debug/test_support.hxx>

namespace {

class Counter : public ZTExclusiveThread {
public:
    ~Counter() override { terminate(); }

    std::atomic<int> jobs{0};
    int result = 0;
    int sleepMs = 0;

    // Starts the worker on a first job that waits, once running, until
    // letGo() is called.
    void startHeldJob()
    {
        gate = _open.get_future().share();
        signalEntry = true;
        auto running = entered.get_future();
        ensureStarted();
        release();
        running.wait();
    }
    void letGo() { _open.set_value(); }

protected:
    std::shared_future<void> gate;
    std::promise<void> entered;
    bool signalEntry = false;

    int process() override
    {
        if (signalEntry) {
            signalEntry = false;
            entered.set_value();
        }
        if (gate.valid()) gate.wait();
        if (sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        ++jobs;
        return result;
    }

private:
    std::promise<void> _open;
};

class ZTExclusiveThreadTest : public zttest::FreshLogStream {
protected:
    std::vector<std::string> warnings()
    {
        std::vector<std::string> out;
        for (const zentor::LogEntry& e : recorded()) {
            EXPECT_EQ(e.debugClass, ZT_VEXA);
            EXPECT_EQ(e.debugPriority, ZT_ALERT);
            out.push_back(std::string(e.function) + "|" + e.message);
        }
        return out;
    }
};

TEST_F(ZTExclusiveThreadTest, OneJobPerReleaseOverManyCycles)
{
    Counter c;
    c.ensureStarted();
    c.ensureStarted();  // once only
    const int cycles = 100000;
    int mismatches = 0;
    for (int i = 0; i < cycles; ++i) {
        c.release();
        c.awaitCompletion();
        if (c.jobs.load() != i + 1) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(c.jobs.load(), cycles);
    EXPECT_TRUE(c.isRunning());

    // The idle worker is woken by terminate's release and runs once more.
    c.terminate();
    EXPECT_EQ(c.jobs.load(), cycles + 1);
    EXPECT_FALSE(c.isRunning());
    EXPECT_FALSE(c.isStarted());
    EXPECT_TRUE(warnings().empty());

    // The worker can be started again.
    c.ensureStarted();
    c.release();
    c.awaitCompletion();
    EXPECT_EQ(c.jobs.load(), cycles + 2);
}

// terminate() right after a completion races the worker on its way back to
// wait: however that race goes, the worker takes terminate's release, runs
// once more and leaves nothing pending for the next start.
TEST_F(ZTExclusiveThreadTest, TerminateRightAfterACompletionRunsOnceMore)
{
    Counter c;
    const int rounds = 2000;
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
        const int before = c.jobs.load();
        c.ensureStarted();
        c.release();
        c.awaitCompletion();
        c.terminate();
        if (c.jobs.load() != before + 2) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ZTExclusiveThreadTest, AwaitOnANewObjectReturnsAtOnce)
{
    Counter c;
    c.awaitCompletion();
    EXPECT_EQ(c.jobs.load(), 0);
    EXPECT_FALSE(c.isRunning());
}

TEST_F(ZTExclusiveThreadTest, ReleaseWhileBusyIsDropped)
{
    Counter c;
    c.startHeldJob();
    c.release();
    c.letGo();
    c.awaitCompletion();
    EXPECT_EQ(c.jobs.load(), 1);
    EXPECT_EQ(warnings(), std::vector<std::string>{"ZTExclusiveThread::release|[ZTExclusiveThread]  not finished - skipping"});
}

TEST_F(ZTExclusiveThreadTest, TerminateWhileBusyFinishesTheJobOnly)
{
    Counter c;
    c.startHeldJob();
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.letGo();
    });
    c.terminate();
    opener.join();
    EXPECT_EQ(c.jobs.load(), 1);
    EXPECT_FALSE(c.isRunning());
}

// terminate() right after the start, before the new thread has looked at
// its flags: the worker still runs the job once and leaves the hand-shake
// idle, so the next start and release are accepted.
TEST_F(ZTExclusiveThreadTest, TerminateRightAfterTheStartLeavesTheWorkerIdle)
{
    constexpr int kRounds = 50;
    Counter c;
    for (int round = 0; round < kRounds; ++round) {
        c.ensureStarted();
        c.terminate();
        ASSERT_FALSE(c.isRunning());
    }
    EXPECT_EQ(c.jobs.load(), kRounds);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
    c.ensureStarted();
    c.release();
    c.awaitCompletion();
    EXPECT_EQ(c.jobs.load(), kRounds + 1);
}

TEST_F(ZTExclusiveThreadTest, TerminateWithoutAWorkerLeavesNothingPending)
{
    Counter c;
    c.terminate(); // nothing to end: no job is left pending for a later worker
    c.ensureStarted();
    c.release();
    c.awaitCompletion();
    EXPECT_EQ(c.jobs.load(), 1);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(ZTExclusiveThreadTest, AwaitTimeIsRecordedOnlyAfterNonZeroResults)
{
    Counter c;
    c.sleepMs = 30;
    c.ensureStarted();
    c.release();
    c.awaitCompletion();
    EXPECT_EQ(c.getAwaitCompletionTime(), 0);

    c.result = 1;
    c.release();
    c.awaitCompletion();
    const int waited = c.getAwaitCompletionTime();
    EXPECT_GE(waited, 20000);
    EXPECT_LT(waited, 5000000);

    // Consumed: a further idle await records nothing new.
    c.awaitCompletion();
    EXPECT_EQ(c.getAwaitCompletionTime(), waited);
    c.clearAwaitCompletionTime();
    EXPECT_EQ(c.getAwaitCompletionTime(), 0);
}

TEST_F(ZTExclusiveThreadTest, HandshakeWarnings)
{
    Counter c;
    c.release();       // no worker: the job stays pending
    c.awaitRelease();  // returns: a job has been handed over
    c.release();
    c.setCompletion();  // completes the pending job
    c.setCompletion();  // without a job
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "ZTExclusiveThread::release|[ZTExclusiveThread]  not finished - skipping",
                              "ZTExclusiveThread::setCompletion|[ZTExclusiveThread]  atomic operation on dataReady failed (5)\n",
                              "ZTExclusiveThread::setCompletion|[ZTExclusiveThread]  atomic operation on complete failed (5)\n",
                          }));
}

} // namespace
