// Property listeners: registration, the notification loop, propagation to
// ancestors, and the trace lines of traced nodes.
#include <zentor/props/props_impl.hxx>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using Impl = ZTPropertyNodeImpl;
using Node = ZTPropertyNode;

namespace {

// Guards every listener's list of nodes. Recursive, because an override of
// unregisterProperty may call the base version while the mutex is held.
std::recursive_mutex& listenerMutex()
{
    // Created on the first call, so listeners built during static initialisation elsewhere find it
    // ready. Where a node lock is needed too, the node lock is taken first and this mutex second,
    // as addChangeListener and removeChangeListener do.
    static std::recursive_mutex mutex;
    return mutex;
}

// The listener calls under way, so that a removal can wait for the calls that
// other threads are making of the listener it removes. Sharded by listener.
class CallRegistry {
public:
    static CallRegistry& instance()
    {
        static CallRegistry registry;
        return registry;
    }

    // CallScope calls this while the node's shared lock is still held; forEachListener explains
    // why that matters.
    void begin(const Node* node, const ZTPropertyChangeListener* listener)
    {
        Shard& shard = shardOf(listener);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.calls.push_back(Call{node, listener, std::this_thread::get_id()});
    }

    // Takes out one entry, searching from the newest. If a thread is inside the same listener for
    // the same node twice, the outer call therefore stays recorded.
    void end(const Node* node, const ZTPropertyChangeListener* listener)
    {
        Shard& shard = shardOf(listener);
        std::lock_guard<std::mutex> lock(shard.mutex);
        const std::thread::id self = std::this_thread::get_id();
        for (std::size_t i = shard.calls.size(); i-- > 0;) {
            const Call& call = shard.calls[i];
            if (call.node == node && call.listener == listener && call.thread == self) {
                // Order does not matter, so the last entry fills the gap: removing A from [A, B,
                // C] leaves [C, B].
                shard.calls[i] = shard.calls.back();
                shard.calls.pop_back();
                break;
            }
        }
        // Waiters of one shard may be waiting for different listeners, so all of them wake and
        // test their own condition again.
        if (shard.waiters > 0) shard.done.notify_all();
    }

    // Waits until no thread but this one is calling the listener for the node.
    void waitForOthers(const Node* node, const ZTPropertyChangeListener* listener)
    {
        Shard& shard = shardOf(listener);
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(shard.mutex);
        auto busy = [&] {
            // The calling thread's own entries do not count. A listener that removes itself from
            // inside its callback would otherwise wait for a call that cannot end until the wait
            // does.
            for (const Call& call : shard.calls)
                if (call.node == node && call.listener == listener && call.thread != self)
                    return true;
            return false;
        };
        if (!busy()) return;
        ++shard.waiters;
        shard.done.wait(lock, [&] { return !busy(); });
        --shard.waiters;
    }

private:
    struct Call {
        const Node* node;
        const ZTPropertyChangeListener* listener;
        std::thread::id thread;
    };
    struct Shard {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<Call> calls;
        int waiters = 0;
    };

    // A listener maps to the same shard every time, so begin, end and waitForOthers meet on one
    // mutex. For example, address 0x1230 shifted right by 4 is 0x123, or 291, and 291 % 16 gives
    // shard 3.
    Shard& shardOf(const ZTPropertyChangeListener* listener)
    {
        return _shards[(reinterpret_cast<std::uintptr_t>(listener) >> 4) % kShards];
    }

    static constexpr std::size_t kShards = 16;
    Shard _shards[kShards];
};

// Keeps a call recorded for exactly the life of the object, so the entry also goes away when the
// listener throws.
class CallScope {
public:
    CallScope(const Node* node, const ZTPropertyChangeListener* listener)
        : _node(node), _listener(listener)
    {
        CallRegistry::instance().begin(node, listener);
    }
    ~CallScope() { CallRegistry::instance().end(_node, _listener); }

private:
    const Node* _node;
    const ZTPropertyChangeListener* _listener;
};

} // namespace

// The listener base

ZTPropertyChangeListener::~ZTPropertyChangeListener()
{
    for (;;) {
        ZTPropertyNodeHold node;
        std::size_t before;
        {
            std::lock_guard<std::recursive_mutex> lock(listenerMutex());
            if (_properties.empty()) break;
            node = ZTPropertyNodeHold::take(_properties.back());
            // The count lets the check below tell whether the removal took an entry out.
            before = _properties.size();
        }
        // Runs without the listener mutex, because removeChangeListener locks the node and then
        // takes that mutex through unregisterProperty. Holding it here would reverse the lock
        // order and could deadlock with another thread.
        node.get()->removeChangeListener(this);
        // Normally the removal unregistered one entry; if the node had lost
        // track of us, drop the entry here so that the loop ends.
        std::lock_guard<std::recursive_mutex> lock(listenerMutex());
        if (_properties.size() >= before) {
            auto it = std::find(_properties.rbegin(), _properties.rend(), node.get());
            // Turns the reverse iterator into a forward one to the same element; a plain base()
            // would point one past it.
            if (it != _properties.rend()) _properties.erase(std::next(it).base());
        }
    }
}

void ZTPropertyChangeListener::valueChanged(ZTPropertyNode*) {}
void ZTPropertyChangeListener::childAdded(ZTPropertyNode*, ZTPropertyNode*) {}
void ZTPropertyChangeListener::childRemoved(ZTPropertyNode*, ZTPropertyNode*) {}

// Adds one entry per registration and keeps duplicates, so a listener added twice to a node is
// listed twice and needs two removals.
void ZTPropertyChangeListener::registerProperty(ZTPropertyNode* node)
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex());
    _properties.push_back(node);
}

void ZTPropertyChangeListener::unregisterProperty(ZTPropertyNode* node)
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex());
    auto it = std::find(_properties.begin(), _properties.end(), node);
    if (it != _properties.end()) _properties.erase(it);
}

// Registration

void ZTPropertyNode::addChangeListener(ZTPropertyChangeListener* listener, bool initial)
{
    if (!listener) return;
    {
        // The node's entry and the listener's own list change under this one lock, so the two stay
        // in step.
        ZTPropertyLockExclusive lock(this);
        if (!_listeners) _listeners = new ListenerRecord;
        auto& entries = _listeners->listeners;
        // Empty slots are left by removals made during a notification. A slot reused ahead of a
        // running loop's position is still called in that loop, one behind it is not.
        auto hole = std::find(entries.begin(), entries.end(), nullptr);
        if (hole != entries.end()) *hole = listener;
        else entries.push_back(listener);
        listener->registerProperty(this);
    }
    // Called after the node lock is released, so the listener may use the node freely.
    if (initial) listener->valueChanged(this);
}

void ZTPropertyNode::removeChangeListener(ZTPropertyChangeListener* listener)
{
    bool found = false;
    {
        ZTPropertyLockExclusive lock(this);
        if (!_listeners) return;
        auto& entries = _listeners->listeners;
        auto it = std::find(entries.begin(), entries.end(), listener);
        if (it == entries.end()) return;
        found = true;
        // A running loop walks the list by index, so erasing would shift a later listener into a
        // place already passed and skip it. The slot is emptied instead, and the last loop to
        // finish closes the gaps.
        if (_listeners->nesting > 0) *it = nullptr;
        else entries.erase(it);
        listener->unregisterProperty(this);
        // While a loop is running it still uses the record, so freeing it is then left to that
        // loop's end.
        if (_listeners->nesting == 0 && entries.empty()) {
            delete _listeners;
            _listeners = nullptr;
        }
    }
    // A call of the listener running on another thread ends before we return.
    if (found) CallRegistry::instance().waitForOthers(this, listener);
}

int ZTPropertyNode::nListeners() const
{
    ZTPropertyLockShared lock(this);
    if (!_listeners) return 0;
    const auto& entries = _listeners->listeners;
    // Emptied slots are not listeners: {A, null, B} counts as 3 - 1 = 2.
    return int(entries.size() - std::size_t(std::count(entries.begin(), entries.end(), nullptr)));
}

// Notification

void ZTPropertyNodeImpl::forEachListener(ZTPropertyLock& lock, Node* node,
                                         const std::function<void(ZTPropertyChangeListener*)>& call)
{
    Node::ListenerRecord* record = node->_listeners;
    if (!record) return;
    // The caller must hold the node's lock here. The raised count keeps the record from being
    // deleted and its slots from shifting once the lock is released; it counts nested loops and
    // those of other threads alike.
    ++record->nesting;
    lock.release();

    // Ends the loop, also when a listener throws something that is not a
    // standard exception: the record is left consistent and the caller's lock
    // held again.
    struct LoopEnd {
        ZTPropertyLock& callerLock;
        ZTPropertyLockShared& shared;
        Node* node;
        Node::ListenerRecord* record;
        ~LoopEnd()
        {
            // Both locks are on the same node, so the shared one has to go before the caller's is
            // taken back.
            shared.release();
            callerLock.acquire();
            // Only the last loop to end tidies up: [null, B, null] becomes [B], and a list left
            // empty takes the record with it.
            if (--record->nesting == 0) {
                auto& entries = record->listeners;
                entries.erase(std::remove(entries.begin(), entries.end(), nullptr), entries.end());
                if (entries.empty()) {
                    delete record;
                    node->_listeners = nullptr;
                }
            }
        }
    };

    ZTPropertyLockShared shared(node);
    // Declared after the shared lock and so destroyed before it, which lets its destructor still
    // use that lock.
    LoopEnd end{lock, shared, node, record};
    // The size is read afresh on each pass and entries are reached by index, because a callback
    // may add listeners and make the vector reallocate. Listeners appended meanwhile are called
    // too.
    for (std::size_t i = 0; i < record->listeners.size(); ++i) {
        ZTPropertyChangeListener* listener = record->listeners[i];
        if (!listener) continue;
        {
            // The call is recorded before the shared lock is released. A removal needs the
            // exclusive lock, so it either empties the slot before it is read above or finds this
            // call recorded and waits for it. Releasing first would leave a gap in which the
            // removal returns and the listener is called afterwards.
            CallScope scope(node, listener);
            shared.release();
            try {
                call(listener);
            } catch (const std::exception& e) {
                // A standard exception ends only this listener's call; the loop goes on to the
                // next one.
                ZT_PROPS_LOG(ZT_GENERAL, ZT_ALERT, "forEachListener",
                             "Ignoring exception from property callback: " << e.what());
            }
        }
        shared.acquire();
    }
}

// Tells the node's own listeners, then climbs for as long as the node just handled propagates. If
// c and b in /a/b/c carry the flag and a does not, listeners on c, b and a are called but not
// those on the root. Each receives the node that changed, not the one it listens on.
void ZTPropertyNodeImpl::fireValueChanged(ZTPropertyLock& lock, Node* node, Node* changed)
{
    if (node->_listeners)
        forEachListener(lock, node,
                        [changed](ZTPropertyChangeListener* l) { l->valueChanged(changed); });
    auto propagates = [](const Node* n) {
        return (n->_attr & Node::PROPAGATE_UP) ||
               zentor::props::detail::parentListenersSwitch.load(std::memory_order_relaxed);
    };
    if (!propagates(node)) return;
    ZTPropertyNodeHold current = holdParent(node);
    if (!current) return;
    // Released before an ancestor is locked, so the walk holds one node lock at a time. The caller
    // gets its lock back at the end, but the node may have changed in between.
    lock.release();
    while (current) {
        ZTPropertyNodeHold next;
        {
            ZTPropertyLockExclusive parentLock(current.get());
            if (current.get()->_listeners)
                forEachListener(parentLock, current.get(), [changed](ZTPropertyChangeListener* l) {
                    l->valueChanged(changed);
                });
            // Looked up after the listeners have run, since they may have altered the tree or the
            // flag.
            if (propagates(current.get())) next = holdParent(current.get());
        }
        // Done outside the block, so the old node is let go only after its lock has been released.
        current = std::move(next);
    }
    lock.acquire();
}

void ZTPropertyNodeImpl::fireChildEvent(ZTPropertyLock& lock, Node* parent, Node* child, bool added)
{
    // Without a listener anywhere the walk up would find nobody to tell.
    if (!Node::ListenerRecord::anyListening()) return;
    // Ancestors' listeners also receive the direct parent of the child as first argument. Unlike
    // value changes, these events climb to the root whatever the propagation flag says.
    auto call = [parent, child, added](ZTPropertyChangeListener* l) {
        if (added) l->childAdded(parent, child);
        else l->childRemoved(parent, child);
    };
    if (parent->_listeners) forEachListener(lock, parent, call);
    ZTPropertyNodeHold current = holdParent(parent);
    if (!current) return;
    lock.release();
    while (current) {
        ZTPropertyNodeHold next;
        {
            ZTPropertyLockExclusive ancestorLock(current.get());
            if (current.get()->_listeners) forEachListener(ancestorLock, current.get(), call);
            next = holdParent(current.get());
        }
        current = std::move(next);
    }
    lock.acquire();
}

void ZTPropertyNode::fireValueChanged()
{
    ZTPropertyLockExclusive lock(this);
    Impl::fireValueChanged(lock, this, this);
}

void ZTPropertyNode::fireChildAdded(ZTPropertyNode* child)
{
    ZTPropertyLockExclusive lock(this);
    Impl::fireChildEvent(lock, this, child, true);
}

void ZTPropertyNode::fireChildRemoved(ZTPropertyNode* child)
{
    ZTPropertyLockExclusive lock(this);
    Impl::fireChildEvent(lock, this, child, false);
}

// Reports a subtree from the top down, each node before its children. A leaf with a value also
// fires valueChanged after childAdded; a node with children does not. With fire_self false only
// the descendants are reported.
void ZTPropertyNode::fireCreatedRecursive(bool fire_self)
{
    if (fire_self) {
        ZTPropertyNodeHold parent;
        {
            ZTPropertyLockShared lock(this);
            parent = Impl::holdParent(this);
        }
        // The parent is locked inside this call, after the lock on this node has ended.
        if (parent) parent.get()->fireChildAdded(this);
        if (childCount() == 0 && getType() != zentor::props::NONE) {
            fireValueChanged();
            return;
        }
    }
    PropertyList children;
    {
        ZTPropertyLockShared lock(this);
        // Working on a copy lets callbacks add or remove children without disturbing the loop, and
        // keeps the listed children alive.
        children = _children;
    }
    for (const auto& child : children) child->fireCreatedRecursive(true);
}

// Only reports and detaches nothing, so it has to run while the children are still in the tree.
// Each child is announced before its own descendants; the node itself is not.
void ZTPropertyNode::fireChildrenRemovedRecursive()
{
    PropertyList children;
    {
        ZTPropertyLockShared lock(this);
        children = _children;
    }
    for (const auto& child : children) {
        fireChildRemoved(child.get());
        child->fireChildrenRemovedRecursive();
    }
}

// Tracing

namespace {

void traceLine(ZTPropertyLock& lock, const Node* node, const char* what, const char* function)
{
    // The value is read under the caller's lock, so the line shows it as it was at that moment.
    // The lock is then dropped while the path is built and the line logged, and is held again on
    // return.
    const std::string value = Impl::stringValueLocked(lock, node);
    lock.release();
    ZT_PROPS_LOG(ZT_GENERAL, ZT_ALERT, function,
                 "TRACE: " << what << " node " << node->getPath(false) << ", value \"" << value
                           << "\"");
    lock.acquire();
}

} // namespace

void ZTPropertyNodeImpl::trace_read(ZTPropertyLock& lock, const Node* node)
{
    traceLine(lock, node, "Read", "ZTPropertyNodeImpl::trace_read");
}

void ZTPropertyNodeImpl::trace_write(ZTPropertyLock& lock, const Node* node)
{
    traceLine(lock, node, "Write", "ZTPropertyNodeImpl::trace_write");
}
