#include <zentor/threads/ZTThread.hxx>

#include <chrono>
#include <system_error>

#include <zentor/platform/clock.hxx>

ZTThread::~ZTThread()
{
    if (_started && _thread.joinable()) _thread.detach();
}

bool ZTThread::start()
{
    // The new thread waits for the lock, so it sees the thread object and
    // the started flag as they are when start() returns.
    std::lock_guard<std::mutex> lock(_startMutex);
    if (_started) return false;
    try {
        _thread = std::thread([this] {
            { std::lock_guard<std::mutex> started(_startMutex); }
            run();
        });
    } catch (const std::system_error&) {
        return false;
    }
    _started = true;
    return true;
}

void ZTThread::join()
{
    if (!_started) return;
    _thread.join(); // throws on a self-join, leaving the state as it was
    _thread = std::thread();
    _started = false;
}

std::uint32_t ZTThread::current() { return zentor::platform::currentThreadId(); }

void ZTWaitCondition::signal()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_pending > _waiters) return; // a signal is already kept for the next wait
    ++_pending;
    if (_pending <= _waiters) _cond.notify_one();
}

void ZTWaitCondition::broadcast()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_waiters == 0) {
        _pending = 1;
    } else if (_pending < _waiters) {
        _pending = _waiters;
        _cond.notify_all();
    }
}

// A waiter registers while still holding the caller's mutex (lock order: the
// caller's mutex, then ours, as in a signal given under the caller's mutex),
// so a signal that follows the caller's last test of its state always finds
// it counted. The caller's mutex is retaken only after ours is released.
void ZTWaitCondition::wait(std::mutex& m)
{
    std::unique_lock<std::mutex> lock(_mutex);
    ++_waiters;
    m.unlock();
    _cond.wait(lock, [this] { return _pending > 0; });
    --_pending;
    --_waiters;
    lock.unlock();
    m.lock();
}

bool ZTWaitCondition::wait(std::mutex& m, unsigned msec)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
    std::unique_lock<std::mutex> lock(_mutex);
    ++_waiters;
    m.unlock();
    const bool signalled = _cond.wait_until(lock, deadline, [this] { return _pending > 0; });
    if (signalled) --_pending;
    --_waiters;
    lock.unlock();
    m.lock();
    return signalled;
}
