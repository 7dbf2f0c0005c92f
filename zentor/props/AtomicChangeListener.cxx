/*
 * Collects value changes from several nodes and delivers them to a listener in one call at flush
 * time. A change reaches valueChangedImplementation, which puts a counted reference on a
 * process-wide list; fireChangeListeners takes that list and calls valuesChanged without holding
 * the lock. The list's mutex also covers the writes to _dirty and _valid, and _dirty marks a
 * listener that need not be queued again.
 */
#include <zentor/props/AtomicChangeListener.hxx>

#include <algorithm>
#include <mutex>

namespace zentor {

namespace {

struct PendingList {
    std::mutex mutex;
    std::vector<ZTSharedPtr<AtomicChangeListener>> listeners;
};

PendingList& pending()
{
    static PendingList list;
    return list;
}

} // namespace

void MultiChangeListener::valueChanged(ZTPropertyNode*) { valueChangedImplementation(); }

void MultiChangeListener::valueChangedImplementation() {}

AtomicChangeListener::AtomicChangeListener(const std::vector<ZTPropertyNode*>& nodes)
{
    for (ZTPropertyNode* node : nodes) node->addChangeListener(this, false);
}

AtomicChangeListener::AtomicChangeListener(ZTPropertyNode* parent,
                                           const std::vector<std::string>& names)
{
    for (const std::string& name : names) _watched.push_back(parent->getNode(name, true));
    for (ZTPropertyNode* node : _watched) node->addChangeListener(this, false);
}

AtomicChangeListener::~AtomicChangeListener() = default;

void AtomicChangeListener::unregisterProperty(ZTPropertyNode* node)
{
    {
        std::lock_guard<std::mutex> lock(pending().mutex);
        _valid = false;
        // Nulling instead of erasing keeps the indexes passed to getValue stable.
        std::replace(_watched.begin(), _watched.end(), node,
                     static_cast<ZTPropertyNode*>(nullptr));
    }
    MultiChangeListener::unregisterProperty(node);
}

void AtomicChangeListener::valueChangedImplementation()
{
    PendingList& list = pending();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (_dirty) return;
    _dirty = true;
    if (!_valid) return;
    list.listeners.push_back(this);
}

void AtomicChangeListener::valuesChanged() {}

void AtomicChangeListener::fireChangeListeners()
{
    PendingList& list = pending();
    std::vector<ZTSharedPtr<AtomicChangeListener>> batch;
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        // The mutex is not recursive: a valuesChanged that writes a watched node would deadlock in
        // valueChangedImplementation if the lock were still held.
        batch.swap(list.listeners);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            batch[i]->valuesChanged();
        } catch (...) {
            // The pending list is left as it was before the flush.
            std::lock_guard<std::mutex> lock(list.mutex);
            list.listeners.insert(list.listeners.begin(), batch.begin(), batch.end());
            throw;
        }
        std::lock_guard<std::mutex> lock(list.mutex);
        // Cleared after the call, so the listener's own writes to its nodes do not queue it again.
        batch[i]->_dirty = false;
    }
}

void AtomicChangeListener::clearPendingChanges()
{
    // Declared before the lock so that the references are released after the mutex is unlocked.
    std::vector<ZTSharedPtr<AtomicChangeListener>> dropped;
    std::lock_guard<std::mutex> lock(pending().mutex);
    dropped.swap(pending().listeners);
}

} // namespace zentor
