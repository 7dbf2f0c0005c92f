#include <zentor/threads/ZTThread.hxx>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class CountingThread : public ZTThread {
public:
    std::atomic<int> runs{0};
    std::atomic<std::uint32_t> id{0};

protected:
    void run() override
    {
        id = ZTThread::current();
        ++runs;
    }
};

class SelfJoiningThread : public ZTThread {
public:
    std::errc error{};

protected:
    void run() override
    {
        try {
            join();
        } catch (const std::system_error& e) {
            error = static_cast<std::errc>(e.code().value());
        }
    }
};

} // namespace

TEST(ZTThread, StartsOnceUntilJoined)
{
    CountingThread t;
    EXPECT_FALSE(t.isStarted());
    t.join(); // never started: returns at once
    ASSERT_TRUE(t.start());
    EXPECT_FALSE(t.start()); // no second thread
    t.join();
    EXPECT_EQ(t.runs, 1);
    EXPECT_FALSE(t.isStarted());
    ASSERT_TRUE(t.start()); // after the join a new start succeeds
    t.join();
    EXPECT_EQ(t.runs, 2);
}

TEST(ZTThread, CurrentIsTheOperatingSystemThreadId)
{
    CountingThread t;
    ASSERT_TRUE(t.start());
    t.join();
    EXPECT_EQ(ZTThread::current(), static_cast<std::uint32_t>(getpid())); // the main thread
    EXPECT_NE(t.id.load(), 0u);
    EXPECT_NE(t.id.load(), ZTThread::current());
}

TEST(ZTThread, JoiningItselfIsRefused)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a thread that tried to join itself";
#endif
    SelfJoiningThread t;
    ASSERT_TRUE(t.start());
    t.join();
    EXPECT_EQ(t.error, std::errc::resource_deadlock_would_occur);
}

TEST(ZTWaitCondition, ASignalIsKeptForTheNextWait)
{
    std::mutex m;
    ZTWaitCondition cond;
    std::lock_guard<std::mutex> lock(m);
    EXPECT_FALSE(cond.wait(m, 0)); // nothing kept
    cond.signal();
    EXPECT_TRUE(cond.wait(m, 0));  // taken at once
    EXPECT_FALSE(cond.wait(m, 0)); // and only once
    cond.signal();
    cond.signal();                 // two signals before a wait count as one
    EXPECT_TRUE(cond.wait(m, 0));
    EXPECT_FALSE(cond.wait(m, 0));
    cond.broadcast();
    cond.wait(m); // returns at once
    EXPECT_FALSE(cond.wait(m, 0));
}

TEST(ZTWaitCondition, ATimedWaitReportsATimeout)
{
    std::mutex m;
    ZTWaitCondition cond;
    std::unique_lock<std::mutex> lock(m);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cond.wait(m, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_FALSE(m.try_lock()); // held again on return
}

// Every signal given while threads wait releases one more of them; a
// broadcast releases all.
TEST(ZTWaitCondition, NoWakeUpIsLostWithSeveralWaiters)
{
    struct Case {
        int waiters;
        int signals;
        bool broadcast;
    };
    const Case cases[] = {{2, 2, false}, {4, 4, false}, {3, 1, true}, {2, 3, false}};
    for (const Case& c : cases) {
        std::mutex m;
        ZTWaitCondition cond;
        int ready = 0;
        std::atomic<int> released{0}, timedOut{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < c.waiters; ++i) {
            threads.emplace_back([&] {
                std::lock_guard<std::mutex> lock(m);
                ++ready;
                // Counted as waiting before `m` is released.
                if (cond.wait(m, 5000)) ++released;
                else ++timedOut;
            });
        }
        // Holding `m` with every thread ready means every thread waits.
        for (;;) {
            std::lock_guard<std::mutex> lock(m);
            if (ready == c.waiters) break;
        }
        for (int s = 0; s < c.signals; ++s) {
            if (c.broadcast) cond.broadcast();
            else cond.signal();
        }
        if (c.signals < c.waiters && !c.broadcast) {
            for (int s = c.signals; s < c.waiters; ++s) cond.signal();
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(released, c.waiters) << c.waiters << " waiters, " << c.signals << " signals";
        EXPECT_EQ(timedOut, 0);
        // A signal beyond the waiters is kept for the next wait.
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(cond.wait(m, 0), c.signals > c.waiters);
    }
}
