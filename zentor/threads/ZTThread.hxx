// Thread primitives: ZTThread runs one virtual function on a new thread;
// ZTWaitCondition is a condition that keeps a signal until somebody waits.
//
//   class Worker : public ZTThread {
//       void run() override { ... }
//   };
//   Worker w;
//   w.start();
//   ...
//   w.join();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ZTThread {
public:
    ZTThread() = default;
    ZTThread(const ZTThread&) = delete;
    ZTThread& operator=(const ZTThread&) = delete;
    // Detaches a thread that was started and not joined. The owner must have
    // stopped the thread first: a thread still inside run() would use a
    // destroyed object.
    virtual ~ZTThread();

    // Starts a thread that calls run(). False when already started (and not
    // joined since) or when the system cannot create a thread.
    bool start();
    // Waits for run() to return; nothing when not started. Joining from the
    // thread itself throws std::system_error (resource deadlock).
    void join();
    // Whether start() succeeded and join() has not returned since.
    bool isStarted() const { return _started; }

    // The operating-system identifier of the calling thread.
    static std::uint32_t current();

protected:
    // The body of the thread.
    virtual void run() = 0;

private:
    std::thread _thread;
    bool _started = false;
    std::mutex _startMutex;
};

// A wait condition used with a mutex of the caller's.
//
// A signal given while nobody waits is kept until the next wait consumes it
// (several such signals count as one). With threads waiting, every signal
// releases one more of them, and a broadcast releases all of them, so no
// wake-up is lost when several consumers wait at once.
class ZTWaitCondition {
public:
    // Releases one waiter, or keeps the signal for the next wait.
    void signal();
    // Releases every waiter, or keeps the signal for the next wait.
    void broadcast();
    // The caller holds `m`; it is released while waiting and held again on
    // return, after a signal.
    void wait(std::mutex& m);
    // The same with a time limit: true after a signal, false when the time ran
    // out. With 0 ms a kept signal is only taken, without waiting.
    bool wait(std::mutex& m, unsigned msec);

private:
    // Counted under _mutex. `_waiters`: threads inside a wait that have not
    // taken a release yet; `_pending`: releases given and not yet taken, at
    // most one more than the waiters (the kept signal).
    std::mutex _mutex;
    std::condition_variable _cond;
    unsigned _waiters = 0;
    unsigned _pending = 0;
};
