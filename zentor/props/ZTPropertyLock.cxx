// The lock objects' slow paths, the switches and their binding to nodes.
#include <zentor/props/ZTPropertyLock.hxx>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include <zentor/debug/logstream.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {
namespace props {
namespace detail {

std::atomic<bool> lockingSwitch{true};
std::atomic<bool> verboseSwitch{false};
std::atomic<bool> timingSwitch{false};
std::atomic<bool> parentListenersSwitch{false};
// True until the environment has been read. Lock constructors test it with an acquire load, so a
// thread that sees false also sees the switch values stored before it.
std::atomic<bool> environmentPending{true};

namespace {

// An unset variable gives the default silently. Only the exact texts "0" and "1" count: "yes" is
// reported on standard error and gives the default too.
bool readSwitch(const char* variable, bool defaultValue)
{
    const char* value = std::getenv(variable);
    if (!value) return defaultValue;
    if (std::strcmp(value, "0") == 0) return false;
    if (std::strcmp(value, "1") == 0) return true;
    std::cerr << __FILE__ << ":" << __LINE__ << ":" << " unrecognised " << variable
              << " should be 0 or 1: " << value << "\n";
    return defaultValue;
}

} // namespace

void readLockEnvironment()
{
    static std::once_flag once;
    // Threads that arrive together wait here until one of them has read both variables, so none
    // goes on with the built-in defaults.
    std::call_once(once, [] {
        lockingSwitch.store(readSwitch("ZT_PROPERTY_LOCKING", true));
        verboseSwitch.store(readSwitch("ZT_PROPERTY_LOCKING_VERBOSE", false));
        // Must stay the last store: clearing the flag earlier would let another thread skip the
        // read and use switches not yet set.
        environmentPending.store(false, std::memory_order_release);
    });
}

} // namespace detail
} // namespace props
} // namespace zentor

namespace {

// Both texts are ten characters wide, so the report lines align.
const char* modeText(bool shared) { return shared ? "    shared" : " exclusive"; }

} // namespace

// Reports the failure and always throws, which is why callers need no return path after it and
// takeVerbosely can use its result unset by the catch branch.
void ZTPropertyLock::failed(ZTPropertyNode* node, bool shared, const char* what,
                            const std::exception& e)
{
    std::cerr << __FILE__ << ":" << __LINE__ << ":" << modeText(shared) << what
              << " &node=" << static_cast<const void*>(node) << " _name=" << node->getName()
              << ": " << e.what() << "\n";
    // The node's own location: finding an ancestor's would take the node's
    // lock again, the very lock that just failed.
    throw zt_exception(std::string("ZTPropertyLock::acquire_internal failed:") + e.what(),
                       std::string(), zt_location(node->getLocation()), true);
}

// Tries the lock first and blocks only if that fails. The report is written before the wait, so a
// thread that never gets the lock still leaves a trace. A try-lock may also fail without real
// contention; the blocking call then simply succeeds.
void ZTPropertyLock::takeVerbosely(ZTPropertyNode* node, bool shared)
{
    std::shared_mutex& mutex = node->_mutex;
    bool taken;
    try {
        taken = shared ? mutex.try_lock_shared() : mutex.try_lock();
    } catch (const std::exception& e) {
        failed(node, shared, " try-lock failed.", e);
    }
    if (taken) return;
    std::cerr << __FILE__ << ":" << __LINE__ << ":" << modeText(shared) << " lock contention"
              << " &node=" << static_cast<const void*>(node) << " _name=" << node->getName()
              << "\n";
    try {
        if (shared) mutex.lock_shared();
        else mutex.lock();
    } catch (const std::exception& e) {
        failed(node, shared, " lock failed:", e);
    }
}

// Copies the node's new value into the switch. Lock objects that already hold a lock still release
// it after locking is turned off, because they go by their own _held flag and not by the switch.
void ZTPropertyLockListener::valueChanged(ZTPropertyNode* node)
{
    const bool value = node->getBoolValue();
    _out->store(value);
    std::cerr << __FILE__ << ":" << __LINE__ << ":" << " " << _name << ":" << " m_out=" << value
              << "\n";
}

// The base class does its bookkeeping first, while the object still exists; after the delete no
// member may be touched. This requires the listener to have been made with new.
void ZTPropertyLockListener::unregisterProperty(ZTPropertyNode* node)
{
    ZTPropertyChangeListener::unregisterProperty(node);
    delete this;
}

void ZTPropertyLockControl(ZTPropertyNode* active, ZTPropertyNode* verbose, ZTPropertyNode* timing,
                           ZTPropertyNode* parent_listeners)
{
    using namespace zentor::props::detail;
    // Done before the switches are loaded below, so the nodes start with the environment's choice:
    // with ZT_PROPERTY_LOCKING=0 the active node receives false.
    readLockEnvironmentOnFirstUse();
    // Asked first so that the paths are not built when the message would be dropped.
    if (ztlog().wouldLog(ZT_GENERAL, ZT_DEV_WARN, __FILE__, __LINE__, "ZTPropertyLockControl")) {
        auto path = [](ZTPropertyNode* n) { return n ? n->getPath(false) : std::string(); };
        std::ostringstream text;
        text << "ZTPropertyLockControl: active=" << path(active) << " verbose=" << path(verbose)
             << " timing=" << path(timing) << " parent_listeners=" << path(parent_listeners)
             << " active: " << path(active) << " verbose: " << path(verbose)
             << " timing: " << path(timing) << " parent_listeners: " << path(parent_listeners)
             << "\n";
        ztlog().log(ZT_GENERAL, ZT_DEV_WARN, __FILE__, __LINE__, "ZTPropertyLockControl",
                    text.str());
    }
    struct Binding {
        ZTPropertyNode* node;
        std::atomic<bool>* out;
        const char* name;
    };
    const Binding bindings[] = {{active, &lockingSwitch, "active"},
                                {verbose, &verboseSwitch, "verbose"},
                                {timing, &timingSwitch, "timing"},
                                {parent_listeners, &parentListenersSwitch, "parent-listeners"}};
    for (const Binding& binding : bindings) {
        // A null node leaves its switch unbound but still in force.
        if (!binding.node) continue;
        // Written before the listener is attached, so this first write does not come back through
        // valueChanged.
        binding.node->setBoolValue(binding.out->load());
        // Registered for the life of the process.
        binding.node->addChangeListener(new ZTPropertyLockListener(binding.out, binding.name),
                                        false);
    }
}
