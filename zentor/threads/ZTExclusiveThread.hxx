// ZTExclusiveThread: a worker thread that does one job at a time on request.
//
// One owner thread alternates release() (hand the next job over) and
// awaitCompletion() (wait for it to finish); the worker calls process() once
// per accepted release. A release while a job is pending or running is
// dropped with a warning.
//
//   class Mixer : public ZTExclusiveThread {
//       int process() override { mix(); return 0; }
//   public:
//       ~Mixer() override { terminate(); }
//   };
//   Mixer m;
//   m.ensureStarted();
//   for (;;) { m.release(); ...; m.awaitCompletion(); }
//
// A subclass must call terminate() before it is destroyed: terminate runs
// process() once more to wake the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <zentor/threads/ZTThread.hxx>
#include <zentor/timing/ZTTimeStamp.hxx>

class ZTExclusiveThread : public ZTThread {
public:
    ZTExclusiveThread() = default;
    ~ZTExclusiveThread() override;

    // Starts the worker unless it runs already.
    void ensureStarted();
    // Hands the next job to the worker; dropped with a warning while a job
    // is pending or running.
    void release();
    // Waits until the current job is complete; at once when idle. After a job
    // that returned non-zero, records how long the wait took.
    virtual void awaitCompletion();
    // Called by the worker after each job.
    void setCompletion();
    // Waits until a job has been handed over.
    void awaitRelease();
    // Ends the worker (an idle worker runs process() once more) and joins it;
    // nothing when no worker was started.
    void terminate();

    bool isRunning() const { return _running.load() != 0; }
    // Microseconds the last recorded awaitCompletion() waited.
    int getAwaitCompletionTime() const { return _awaitTime.load(); }
    void clearAwaitCompletionTime() { _awaitTime = 0; }

protected:
    void run() override;
    // One job; a non-zero result makes the next awaitCompletion() record its
    // waiting time.
    virtual int process() = 0;

private:
    // release() with the data mutex held (the lock is the proof).
    void release(const std::lock_guard<std::mutex>& dataLock);

    std::mutex _dataMutex;
    std::condition_variable _dataCondition;
    ZTTimeStamp _stamp;
    std::mutex _completionMutex;
    std::condition_variable _completionCondition;
    std::atomic<bool> _started{false};
    std::atomic<bool> _terminating{false};
    std::atomic<int> _awaitTime{0};
    std::atomic<std::int32_t> _dataReady{0};
    std::atomic<std::int32_t> _complete{1};
    std::atomic<std::int32_t> _processResult{0};
    std::atomic<std::int32_t> _running{0};
};
