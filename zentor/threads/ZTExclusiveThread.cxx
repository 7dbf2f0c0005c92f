#include <zentor/threads/ZTExclusiveThread.hxx>

#include <zentor/debug/logstream.hxx>

namespace {

// The owner and the worker usually hand over within microseconds: a short
// spin on the flag before sleeping saves the two system calls of a blocking
// wait and wake-up per job.
template <class Ready>
void spinBriefly(Ready&& ready)
{
    for (int i = 0; i < 2000 && !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

} // namespace

ZTExclusiveThread::~ZTExclusiveThread() = default;

void ZTExclusiveThread::ensureStarted()
{
    if (!_started.exchange(true)) start();
}

void ZTExclusiveThread::run()
{
    _running.exchange(1);
    for (;;) {
        spinBriefly([this] { return _dataReady.load() != 0; });
        // Whether this job is terminate()'s: terminate sets the flag and
        // releases under the data mutex, so the job it hands over is the
        // first one woken with the flag set, however late the worker comes
        // back to wait (and a worker that starts only after terminate still
        // takes that release).
        bool last;
        {
            std::unique_lock<std::mutex> lock(_dataMutex);
            _dataCondition.wait(lock, [this] { return _dataReady.load() != 0; });
            last = _terminating;
        }
        _processResult.exchange(process());
        setCompletion();
        if (last) break;
        // terminate() came while this job ran: its release was dropped, so no
        // job of its own follows.
        std::lock_guard<std::mutex> lock(_dataMutex);
        if (_terminating && _dataReady.load() == 0) break;
    }
    _running.exchange(0);
    _terminating = false;
    _started = false;
}

void ZTExclusiveThread::release()
{
    std::lock_guard<std::mutex> lock(_dataMutex);
    release(lock);
}

void ZTExclusiveThread::release(const std::lock_guard<std::mutex>&)
{
    if (_complete.load() == 0) {
        ZT_LOG(ZT_VEXA, ZT_ALERT, "[ZTExclusiveThread]  not finished - skipping");
        return;
    }
    if (_complete.exchange(0) == 0) ZT_LOG(ZT_VEXA, ZT_ALERT, "[ZTExclusiveThread]  concurrent failure (2)");
    if (_dataReady.exchange(1) != 0) ZT_LOG(ZT_VEXA, ZT_ALERT, "[ZTExclusiveThread]  concurrent failure (1)");
    _dataCondition.notify_all();
}

void ZTExclusiveThread::setCompletion()
{
    std::lock_guard<std::mutex> lock(_completionMutex);
    if (_dataReady.exchange(0) == 0)
        ZT_LOG(ZT_VEXA, ZT_ALERT, "[ZTExclusiveThread]  atomic operation on dataReady failed (5)\n");
    if (_complete.exchange(1) != 0)
        ZT_LOG(ZT_VEXA, ZT_ALERT, "[ZTExclusiveThread]  atomic operation on complete failed (5)\n");
    _completionCondition.notify_all();
}

void ZTExclusiveThread::awaitCompletion()
{
    _stamp.stamp();
    spinBriefly([this] { return _complete.load() != 0; });
    std::unique_lock<std::mutex> lock(_completionMutex);
    _completionCondition.wait(lock, [this] { return _complete.load() != 0; });
    if (_processResult.load() != 0) {
        _awaitTime = _stamp.elapsedUSec();
        _processResult.exchange(0);
    }
}

void ZTExclusiveThread::awaitRelease()
{
    std::unique_lock<std::mutex> lock(_dataMutex);
    _dataCondition.wait(lock, [this] { return _dataReady.load() != 0; });
}

void ZTExclusiveThread::terminate()
{
    // Without a worker there is nothing to end, and a release would be left
    // pending with nobody to complete it.
    if (!isStarted()) return;
    {
        std::lock_guard<std::mutex> lock(_dataMutex);
        _terminating = true;
        release(lock);
    }
    join();
}
