// The lock objects through which every property operation takes a node's
// reader/writer lock, and the process-wide switches that control them.
//
// Locking rules of the property tree:
// - reads take a node's lock shared, changes exclusive;
// - a thread never takes a lock it already holds;
// - a thread holds one node's lock at a time, except parent before child
//   (removing a child, spreading PROPAGATE_DOWN, and a walk down a path,
//   which takes the child's lock before it gives back the parent's);
// - no lock is held while a listener runs, an alias is followed, a tied
//   setter runs, a trace line is written or a change goes to the parent.
//
// ZT_PROPERTY_LOCKING=0 turns locking off; ZT_PROPERTY_LOCKING_VERBOSE=1
// makes a contended lock report on standard error before it waits. Both are
// read when the first lock object of the process is made.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include <zentor/props/props.hxx>

namespace zentor {
namespace props {
namespace detail {

// The process-wide switches. Atomic so that switching them while other
// threads run is well defined; reads are relaxed and cost a plain load.
extern std::atomic<bool> lockingSwitch;
extern std::atomic<bool> verboseSwitch;
extern std::atomic<bool> timingSwitch;
extern std::atomic<bool> parentListenersSwitch;
extern std::atomic<bool> environmentPending;

void readLockEnvironment();

inline void readLockEnvironmentOnFirstUse()
{
    if (environmentPending.load(std::memory_order_acquire)) readLockEnvironment();
}

} // namespace detail
} // namespace props
} // namespace zentor

class ZTPropertyLock {
public:
    virtual void acquire() = 0;
    virtual void release() = 0;

    // Takes the node's lock in the requested mode; false when locking is off
    // and nothing was taken. Throws zt_exception when the lock primitive fails.
    static bool acquire_internal(ZTPropertyNode* node, bool shared)
    {
        if (!zentor::props::detail::lockingSwitch.load(std::memory_order_relaxed)) return false;
        if (zentor::props::detail::verboseSwitch.load(std::memory_order_relaxed))
            takeVerbosely(node, shared);
        else
            takeQuietly(node, shared);
        return true;
    }

    ZTPropertyNode* node() const { return _node; }
    bool held() const { return _held; }

protected:
    explicit ZTPropertyLock(const ZTPropertyNode* node)
        : _node(const_cast<ZTPropertyNode*>(node)), _held(false)
    {
        zentor::props::detail::readLockEnvironmentOnFirstUse();
    }
    ~ZTPropertyLock() = default;
    ZTPropertyLock(const ZTPropertyLock&) = delete;
    ZTPropertyLock& operator=(const ZTPropertyLock&) = delete;

    static std::shared_mutex& mutexOf(ZTPropertyNode* node) { return node->_mutex; }

    ZTPropertyNode* _node;
    // True while the object really holds the node's lock.
    bool _held;

private:
    static void takeQuietly(ZTPropertyNode* node, bool shared)
    {
        try {
            if (shared) node->_mutex.lock_shared();
            else node->_mutex.lock();
        } catch (const std::exception& e) {
            failed(node, shared, " lock failed:", e);
        }
    }
    static void takeVerbosely(ZTPropertyNode* node, bool shared);
    [[noreturn]] static void failed(ZTPropertyNode* node, bool shared, const char* what,
                                    const std::exception& e);
};

class ZTPropertyLockShared final : public ZTPropertyLock {
public:
    explicit ZTPropertyLockShared(const ZTPropertyNode* node) : ZTPropertyLock(node) { acquire(); }
    ~ZTPropertyLockShared() { release(); }
    void acquire() override { _held = acquire_internal(_node, true); }
    void release() override
    {
        if (_held) {
            mutexOf(_node).unlock_shared();
            _held = false;
        }
    }
};

class ZTPropertyLockExclusive final : public ZTPropertyLock {
public:
    explicit ZTPropertyLockExclusive(const ZTPropertyNode* node) : ZTPropertyLock(node)
    {
        acquire();
    }
    ~ZTPropertyLockExclusive() { release(); }
    void acquire() override { _held = acquire_internal(_node, false); }
    void release() override
    {
        if (_held) {
            mutexOf(_node).unlock();
            _held = false;
        }
    }
};

// Mirrors a locking switch in a property node: writing the node sets the
// switch. Made by ZTPropertyLockControl, it lives as long as its node.
class ZTPropertyLockListener : public ZTPropertyChangeListener {
public:
    ZTPropertyLockListener(std::atomic<bool>* out, const std::string& name)
        : _out(out), _name(name)
    {
    }
    void valueChanged(ZTPropertyNode* node) override;

protected:
    // Bound to one node: goes when the node goes.
    void unregisterProperty(ZTPropertyNode* node) override;

private:
    std::atomic<bool>* _out;
    std::string _name;
};

// Binds the switches locking, verbose, timing and parent-listeners to four
// nodes: each node receives the switch's current value, and writing it later
// changes the switch.
void ZTPropertyLockControl(ZTPropertyNode* active, ZTPropertyNode* verbose, ZTPropertyNode* timing,
                           ZTPropertyNode* parent_listeners);
