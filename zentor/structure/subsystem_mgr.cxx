// The subsystem base and the manager with its registry.
#include <zentor/structure/subsystem_mgr.hxx>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include <zentor/debug/logstream.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/structure/structure_log.hxx>

// Base subsystem

ZTSubsystemTimingCallback ZTSubsystem::timingCallback = nullptr;
void* ZTSubsystem::timingCallbackUserData = nullptr;
// Stays raised until ZTSubsystemMgr::update() has passed through its groups and clears it, so one
// request covers one manager update.
bool ZTSubsystem::reportTimingRequested = false;
int ZTSubsystem::maxMemberTimeMs = 7;

ZTSubsystem::ZTSubsystem() = default;
ZTSubsystem::~ZTSubsystem() = default;

void ZTSubsystem::init() {}

// Does the whole initialisation in a single step, so a subclass that overrides only init() also
// works under stepwise initialisation. Work that must be spread over several calls needs an
// override of this method.
int ZTSubsystem::initStep()
{
    init();
    return 0;
}

void ZTSubsystem::postinit() {}
void ZTSubsystem::reinit() {}
void ZTSubsystem::shutdown() {}
void ZTSubsystem::bind() {}
void ZTSubsystem::unbind() {}

// Asking for the state already held returns at once, so delegates hear only real changes. With a
// manager reachable, the flag flips between the two notifications: beforeEvent still sees the old
// state and afterEvent the new one. Without a manager the flag changes silently.
void ZTSubsystem::suspend(bool suspended)
{
    if (suspended == _suspended) return;
    ZTSubsystemMgr* manager = get_manager();
    if (!manager) {
        _suspended = suspended;
        return;
    }
    const int event = suspended ? ZTSubsystemMgr::SUSPEND : ZTSubsystemMgr::RESUME;
    manager->notifyBefore(this, event);
    _suspended = suspended;
    manager->notifyAfter(this, event);
}

// This form and resume() both go through suspend(bool), so a subclass that overrides the bool form
// sees all three calls.
void ZTSubsystem::suspend() { suspend(true); }
void ZTSubsystem::resume() { suspend(false); }
bool ZTSubsystem::is_suspended() const { return _suspended; }
bool ZTSubsystem::is_group() const { return false; }

// The manager is found through the parent group rather than stored here, so a subsystem outside a
// group has none.
ZTSubsystemMgr* ZTSubsystem::get_manager() const
{
    return _parentGroup ? _parentGroup->get_manager() : nullptr;
}

ZTSubsystem::TimerStats& ZTSubsystem::timingStats() { return _timerStats; }
void ZTSubsystem::timingHook() {}
void ZTSubsystem::setAttachedNode(const ZTAnyRef& node) { _attachedNode = node; }

// Only the first full stop separates the two parts: "view.main.left" gives the class part "view"
// and the instance part "main.left".
std::string ZTSubsystem::subsystemClassPart() const
{
    const std::size_t dot = _subsystemId.find('.');
    return dot == std::string::npos ? _subsystemId : _subsystemId.substr(0, dot);
}

std::string ZTSubsystem::subsystemInstancePart() const
{
    const std::size_t dot = _subsystemId.find('.');
    return dot == std::string::npos ? std::string() : _subsystemId.substr(dot + 1);
}

void ZTSubsystem::recordTimeStamp(const std::string& label)
{
    TimeStamp entry{label, ZTTimeStamp()};
    entry.time.stamp();
    _timestamps.push_back(std::move(entry));
}

// The delta form measures against _lastExecutionTime and _lastTimerStats, not against the map that
// last points to. It leaves the stored baseline values alone, so the caller decides when a new
// interval begins.
void ZTSubsystem::reportTimingStats(TimerStats* last)
{
    static const char* const fn = "ZTSubsystem::reportTimingStats";
    const bool delta = last != nullptr;
    std::string label;
    if (delta) {
        const double d = _executionTime - _lastExecutionTime;
        // Without a change in execution time the label stays empty, but timer entries that changed
        // are still reported below.
        if (d != 0.0) {
            std::ostringstream os;
            os << subsystemInstancePart() << "(+" << std::setprecision(2) << d << "ms).";
            label = os.str();
        }
    } else {
        std::ostringstream os;
        // The execution time is held in milliseconds: 2500 is printed as 2.5s. The timer entries
        // further down are held in seconds.
        os << "SubSystem: " << _subsystemId << " " << std::setw(6) << std::setprecision(4)
           << _executionTime / 1000.0 << "s";
        ZT_LOG_AS(ZT_EVENT, ZT_ALERT, fn, os.str());
    }
    for (const auto& [key, value] : _timerStats) {
        // Written as a negated comparison so that a NaN is skipped along with zero and negative
        // values.
        if (!(value > 0.0)) continue;
        std::ostringstream os;
        if (delta) {
            // A key with no earlier value is inserted here as 0, so its first delta is its whole
            // value. A timer going from 0.5 to 0.512 seconds gives a change of 0.012, shown as 12
            // milliseconds.
            const double change = value - _lastTimerStats[key];
            if (change == 0.0) continue;
            os << "  +" << std::left << std::setw(6) << std::setprecision(4) << change * 1000.0
               << std::right << label << key << "  total " << std::setw(6) << value << "s ";
        } else {
            os << "  " << std::setw(6) << std::setprecision(4) << value << "s " << key;
        }
        ZT_LOG_AS(ZT_EVENT, ZT_ALERT, fn, os.str());
    }
}

// Manager

namespace {
// Not owned. It is set by the first manager constructed while the slot is empty and cleared by
// that manager's destructor.
ZTSubsystemMgr* defaultSubsystemMgr = nullptr;

zt_exception managerError(const std::string& message)
{
    return zt_exception(message, std::string(), zt_location(), true);
}

// Caller errors that would otherwise crash: a group type outside 0 to 5, or
// no subsystem at all.
ZTSubsystemGroup* checkedGroup(ZTSubsystemGroup* group, int type)
{
    if (!group) throw managerError("invalid subsystem group type: " + std::to_string(type));
    return group;
}
} // namespace

// Creates exactly MAX_GROUPS groups, and the vector keeps that size for the manager's lifetime.
// The loops and get_group() index it relying on this.
ZTSubsystemMgr::ZTSubsystemMgr()
{
    for (int i = 0; i < MAX_GROUPS; ++i) {
        ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
        group->setManager(this);
        _groups.push_back(group);
    }
    if (!defaultSubsystemMgr) defaultSubsystemMgr = this;
}

ZTSubsystemMgr::~ZTSubsystemMgr()
{
    // Must be set before the groups are released. A subsystem being destroyed may still look up
    // another by name, and get_subsystem() would otherwise walk over group pointers that are
    // already reset.
    _destructorActive = true;
    _subsystemNameCache.clear();
    for (ZTSharedPtr<ZTSubsystemGroup>& group : _groups) {
        // A group that someone else still holds outlives us: it must not
        // reach back to a destroyed manager.
        if (group.getNumRefs() > 1) group->setManager(nullptr);
        group.reset();
    }
    // Another manager still alive does not take over the role; the slot stays empty until the next
    // one is constructed.
    if (defaultSubsystemMgr == this) defaultSubsystemMgr = nullptr;
}

// Returns null while no default manager exists, so callers have to check the result.
ZTSubsystemMgr* ZTSubsystemMgr::defaultManager(const std::string& id)
{
    if (!id.empty()) throw managerError("multiple subsystem instances not supported yet");
    return defaultSubsystemMgr;
}

void ZTSubsystemMgr::init()
{
    // Ascending order lets a subsystem rely on those in lower groups being initialised already.
    // This pass does not move _initPosition, which belongs to initStep() alone.
    for (auto& group : _groups) group->init();
}

// Advances one group by one step per call and moves on once that group returns 0. The call that
// finishes the last group still returns 1: if all six groups need a single step each, calls one to
// six return 1 and the seventh returns 0.
int ZTSubsystemMgr::initStep()
{
    if (_initPosition >= MAX_GROUPS) return 0;
    if (_groups[_initPosition]->initStep() == 0) ++_initPosition;
    return 1;
}

void ZTSubsystemMgr::postinit()
{
    for (auto& group : _groups) group->postinit();
}

void ZTSubsystemMgr::reinit()
{
    for (auto& group : _groups) group->reinit();
}

// Runs from group 5 down to 0, the reverse of init(), so a subsystem shuts down while the lower
// groups it may depend on are still up. Resetting the position lets initStep() start over
// afterwards.
void ZTSubsystemMgr::shutdown()
{
    for (int i = MAX_GROUPS - 1; i >= 0; --i) _groups[i]->shutdown();
    _initPosition = 0;
}

void ZTSubsystemMgr::bind()
{
    for (auto& group : _groups) group->bind();
}

// Undoes bind() in the opposite group order.
void ZTSubsystemMgr::unbind()
{
    for (int i = MAX_GROUPS - 1; i >= 0; --i) _groups[i]->unbind();
}

void ZTSubsystemMgr::update(double dt)
{
    for (auto& group : _groups) group->update(dt);
    // Cleared only after the last group has been updated, so all six see the same request.
    reportTimingRequested = false;
}

void ZTSubsystemMgr::suspend()
{
    for (auto& group : _groups) group->suspend();
}

void ZTSubsystemMgr::resume()
{
    for (auto& group : _groups) group->resume();
}

// The manager holds no suspended state of its own; suspend() and resume() act on the groups, which
// have to be asked individually.
bool ZTSubsystemMgr::is_suspended() const { return false; }

// An out-of-range type gives null here, which the adding methods turn into an exception through
// checkedGroup().
ZTSubsystemGroup* ZTSubsystemMgr::get_group(int group) const
{
    if (group < 0 || group >= MAX_GROUPS) return nullptr;
    return _groups[group].get();
}

// Returns a borrowed pointer, or null if no group knows the name. Only hits are cached, so an
// absent name is searched for in the groups on each call. If two groups hold the same name, the
// one with the lower index wins.
ZTSubsystem* ZTSubsystemMgr::get_subsystem(const std::string& name) const
{
    if (_destructorActive) return nullptr;
    // The counter covers the whole process, so a change in a group belonging to another manager
    // also empties this cache. That costs a fresh search but never gives a stale pointer.
    const unsigned long generation = ZTSubsystemGroup::membershipChanges();
    if (generation != _nameCacheGeneration) {
        _subsystemNameCache.clear();
        _nameCacheGeneration = generation;
    }
    const auto cached = _subsystemNameCache.find(name);
    if (cached != _subsystemNameCache.end()) return cached->second;
    for (const auto& group : _groups) {
        if (ZTSubsystem* found = group->get_subsystem(name)) {
            _subsystemNameCache[name] = found;
            return found;
        }
    }
    return nullptr;
}

ZTSubsystem* ZTSubsystemMgr::get_subsystem(const std::string& className,
                                           const std::string& instanceName) const
{
    return get_subsystem(className + "." + instanceName);
}

void ZTSubsystemMgr::add(const std::string& name, ZTSharedPtr<ZTSubsystem> subsystem, int group,
                         double min_time_sec)
{
    // set_subsystem() would give an existing member of this name a new subsystem, so this check is
    // what keeps an add from silently replacing one. All checks come before the insertion, and a
    // refused add leaves the groups unchanged.
    if (get_subsystem(name)) throw managerError("Duplicate add of subsystem: " + name);
    if (!subsystem) throw managerError("no subsystem given for: " + name);
    ZTSubsystemGroup* target = checkedGroup(get_group(group), group);
    ZT_LOG_AS(ZT_GENERAL, ZT_DEBUG, "ZTSubsystemMgr::add", "Adding subsystem " << name);
    target->set_subsystem(name, std::move(subsystem), min_time_sec);
}

void ZTSubsystemMgr::add(const std::string& name)
{
    if (get_subsystem(name)) throw managerError("Duplicate add of subsystem: " + name);
    ZT_LOG_AS(ZT_GENERAL, ZT_DEBUG, "ZTSubsystemMgr::add", "Adding subsystem " << name);
    // An unregistered name yields an empty pointer here, and registeredGroupType() on the next
    // line then throws, so an empty subsystem never reaches the group.
    ZTSharedPtr<ZTSubsystem> subsystem = create(name);
    const int group = registeredGroupType(name);
    const double interval = registeredUpdateInterval(name);
    checkedGroup(get_group(group), group)->set_subsystem(name, std::move(subsystem), interval);
}

ZTSubsystem* ZTSubsystemMgr::addInstance(const std::string& className,
                                         const std::string& instanceName, int group,
                                         double updateInterval, const ZTAnyRef& node)
{
    const std::string id = className + "." + instanceName;
    if (get_subsystem(id)) throw managerError("Duplicate add of subsystem: " + id);
    ZT_LOG_AS(ZT_GENERAL, ZT_DEBUG, "ZTSubsystemMgr::addInstance", "Adding subsystem " << id);
    ZTSharedPtr<ZTSubsystem> subsystem = create(className, instanceName);
    if (group == -1) group = registeredGroupType(className);
    if (updateInterval == -1.0) updateInterval = registeredUpdateInterval(className);
    // With the group and the interval given, nothing above asked the registry.
    if (!subsystem) registrationOrThrow(className);
    // Taken before the move below hands the reference to the group; the returned pointer is
    // borrowed from there.
    ZTSubsystem* added = subsystem.get();
    checkedGroup(get_group(group), group)->set_subsystem(id, std::move(subsystem), updateInterval);
    // Attached only after the subsystem has joined its group, so anything set_subsystem() runs on
    // it happens before the node is set.
    if (node) added->setAttachedNode(node);
    return added;
}

// Stops at the first group that drops the name. An unknown name is only logged and reported as
// false, unlike the adding methods, which throw.
bool ZTSubsystemMgr::remove(const std::string& name)
{
    _subsystemNameCache.clear();
    for (auto& group : _groups)
        if (group->drop_subsystem(name)) return true;
    ZT_LOG_AS(ZT_GENERAL, ZT_WARN, "ZTSubsystemMgr::remove",
              "ZTSubsystemMgr::remove: not found: " << name);
    return false;
}

// A local static because registrants run during static initialisation, whose order across source
// files is not fixed; the first one to register creates the list.
ZTSubsystemMgr::Registry& ZTSubsystemMgr::registry()
{
    static Registry instance; // initialised once, also under concurrent first use
    return instance;
}

// The pointer leads into a vector, so it holds only until the next registration, which may move
// the elements.
const ZTSubsystemMgr::Registration* ZTSubsystemMgr::findRegistration(const std::string& name)
{
    for (const Registration& registration : registry())
        if (registration.name == name) return &registration;
    return nullptr;
}

const ZTSubsystemMgr::Registration& ZTSubsystemMgr::registrationOrThrow(const std::string& name)
{
    const Registration* registration = findRegistration(name);
    if (!registration) throw managerError("unknown subsystem registration for: " + name);
    return *registration;
}

int ZTSubsystemMgr::registeredGroupType(const std::string& name)
{
    return registrationOrThrow(name).defaultGroup;
}

double ZTSubsystemMgr::registeredUpdateInterval(const std::string& name)
{
    return registrationOrThrow(name).updateInterval;
}

ZTSubsystemMgr::DependencyVec ZTSubsystemMgr::registeredDependencies(const std::string& name)
{
    return registrationOrThrow(name).dependencies;
}

// A name can be registered once. The group number is stored unchecked, and a bad one surfaces only
// when a subsystem is added. Thrown while a static registrant is being constructed, the duplicate
// error ends the program.
void ZTSubsystemMgr::registerSubsystem(const std::string& name, SubsystemFactoryFunctor factory,
                                       int group, bool instanced, double updateInterval,
                                       const DependencyVec& deps)
{
    if (findRegistration(name))
        throw managerError("duplicate subsystem registration for: " + name);
    registry().push_back(Registration{name, instanced, std::move(factory), group,
                                      updateInterval, deps});
}

// An unknown class gives an empty pointer, leaving the error to the caller, whereas the wrong mode
// or a factory returning nothing throws. The new subsystem gets its id but joins no group.
ZTSharedPtr<ZTSubsystem> ZTSubsystemMgr::create(const std::string& className)
{
    const Registration* registration = findRegistration(className);
    if (!registration) return {};
    if (registration->instanced)
        throw managerError(
            "ZTSubsystemMgr::create: using non-instanced mode for instanced subsytem " +
            className);
    ZTSharedPtr<ZTSubsystem> subsystem = registration->factory();
    if (!subsystem)
        throw managerError(
            "ZTSubsystemMgr::create: functor failed to create subsystem implementation: " +
            className);
    subsystem->setSubsystemId(className);
    return subsystem;
}

// The counterpart for instanced registrations, with the same split between an empty result and an
// exception. The id becomes "class.instance", which subsystemClassPart() and
// subsystemInstancePart() take apart again.
ZTSharedPtr<ZTSubsystem> ZTSubsystemMgr::create(const std::string& className,
                                                const std::string& instanceName)
{
    const Registration* registration = findRegistration(className);
    if (!registration) return {};
    if (!registration->instanced)
        throw managerError(
            "ZTSubsystemMgr::create: using instanced mode for non-instanced subsytem " +
            className);
    ZTSharedPtr<ZTSubsystem> subsystem = registration->factory();
    if (!subsystem)
        throw managerError("ZTSubsystemMgr::create: functor failed to create an instsance of " +
                           className);
    subsystem->setSubsystemId(className + "." + instanceName);
    return subsystem;
}

// Delegates are not owned and must be removed before they are destroyed. One added twice is called
// twice, and each removeDelegate() takes out a single entry.
void ZTSubsystemMgr::addDelegate(Delegate* delegate) { _delegates.push_back(delegate); }

void ZTSubsystemMgr::removeDelegate(Delegate* delegate)
{
    const auto found = std::find(_delegates.begin(), _delegates.end(), delegate);
    if (found == _delegates.end()) {
        ZT_LOG_AS(ZT_GENERAL, ZT_DEV_ALERT, "ZTSubsystemMgr::removeDelegate",
                  "removeDelegate: unknown delegate");
        return;
    }
    _delegates.erase(found);
}

void ZTSubsystemMgr::notifyBefore(ZTSubsystem* subsystem, int event)
{
    // Loops over a copy so that a delegate may add or remove delegates from within the call. One
    // removed during the pass is still called in it and must stay alive until the pass ends; one
    // added here first hears the matching notifyAfter().
    for (Delegate* delegate : std::vector<Delegate*>(_delegates))
        delegate->beforeEvent(subsystem, event);
}

void ZTSubsystemMgr::notifyAfter(ZTSubsystem* subsystem, int event)
{
    for (Delegate* delegate : std::vector<Delegate*>(_delegates))
        delegate->afterEvent(subsystem, event);
}

// The names must stay in the order of the Event enum, since the value is the index. INVALID is
// tested first because it is negative too; other values outside 0 to 9, such as -2 or 10, give an
// empty string.
std::string ZTSubsystemMgr::eventName(int event)
{
    static const char* const names[] = {"add",     "bind",     "init",   "post-init",
                                        "reinit",  "suspend",  "resume", "shutdown",
                                        "unbind",  "remove"};
    if (event == INVALID) return "invalid";
    if (event < 0 || event > REMOVE) return {};
    return names[event];
}

// The manager's own update() does not call this, so a caller wanting the hand-over for all groups
// asks for it separately.
void ZTSubsystemMgr::sendTimingToCallback()
{
    for (auto& group : _groups) group->sendTimingToCallback();
}
