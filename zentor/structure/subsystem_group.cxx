// Subsystem groups: lifecycle passes over the members, incremental
// initialisation, the fixed-step update with per-member minimum steps and
// failure containment, and the timed update with its reports.
#include <zentor/structure/subsystem_mgr.hxx>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <new>
#include <sstream>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/structure/structure_log.hxx>

using zentor::reportError;

namespace {
// Failures of one member's update before it is suspended.
constexpr int maxMemberExceptions = 4;
} // namespace

// One counter for all groups, raised by set_subsystem() and forgetMember(). The relaxed order
// makes it a change count only: seeing a new value does not guarantee that another thread's list
// changes are visible.
std::atomic<unsigned long> ZTSubsystemGroup::_membershipChanges{0};

ZTSubsystemGroup::ZTSubsystemGroup() = default;

// Members leave from the back of the list, each with its REMOVE notifications, but without
// shutdown() or unbind().
ZTSubsystemGroup::~ZTSubsystemGroup() { removeAllSubsystems(); }

// Notifications

void ZTSubsystemGroup::notifyBefore(ZTSubsystem* subsystem, int event)
{
    if (ZTSubsystemMgr* manager = get_manager()) manager->notifyBefore(subsystem, event);
}

void ZTSubsystemGroup::notifyAfter(ZTSubsystem* subsystem, int event)
{
    if (ZTSubsystemMgr* manager = get_manager()) manager->notifyAfter(subsystem, event);
}

// Climbs to the outermost group and uses its manager; the _manager of a nested group is not
// consulted. The result may be null, and notifications are then dropped.
ZTSubsystemMgr* ZTSubsystemGroup::get_manager() const
{
    return _parentGroup ? _parentGroup->get_manager() : _manager;
}

// Lifecycle passes

void ZTSubsystemGroup::visit(ZTSubsystem* subsystem, int event, void (ZTSubsystem::*operation)())
{
    // If the operation throws, the matching notifyAfter() is not sent.
    notifyBefore(subsystem, event);
    (subsystem->*operation)();
    notifyAfter(subsystem, event);
}

// Reports a standard exception together with the member's name and passes it on. The rethrow ends
// the pass: later members are not visited, and bind() or init() leaves _state as it was.
void ZTSubsystemGroup::visitReporting(ZTSubsystem* subsystem, int event,
                                      void (ZTSubsystem::*operation)(), const char* what)
{
    try {
        visit(subsystem, event, operation);
    } catch (const std::exception& e) {
        reportError(std::string(what) + subsystem->subsystemId() + "\n\t" + e.what(), {});
        throw;
    }
}

// Works on a snapshot, so the operation may add or remove members. The local strong pointer keeps
// the subsystem alive even if the operation drops it. A member removed during the pass is skipped,
// and one added during it is not visited.
void ZTSubsystemGroup::forEachMember(const std::function<void(ZTSubsystem*)>& operation)
{
    for (const MemberPtr& member : snapshot()) {
        ZTSharedPtr<ZTSubsystem> subsystem = member->subsystem;
        if (subsystem) operation(subsystem.get());
    }
}

void ZTSubsystemGroup::forEachMemberReverse(const std::function<void(ZTSubsystem*)>& operation)
{
    // Kept in a variable because rbegin() and rend() must come from the same vector.
    const std::vector<MemberPtr> members = snapshot();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        ZTSharedPtr<ZTSubsystem> subsystem = (*it)->subsystem;
        if (subsystem) operation(subsystem.get());
    }
}

void ZTSubsystemGroup::bind()
{
    forEachMember([this](ZTSubsystem* s) {
        visitReporting(s, ZTSubsystemMgr::BIND, &ZTSubsystem::bind,
                       "Caught exception binding subsystem ");
    });
    _state = ZTSubsystemMgr::BIND;
}

void ZTSubsystemGroup::init()
{
    forEachMember([this](ZTSubsystem* s) {
        visitReporting(s, ZTSubsystemMgr::INIT, &ZTSubsystem::init,
                       "Caught exception init-ing subsystem ");
    });
    _state = ZTSubsystemMgr::INIT;
}

void ZTSubsystemGroup::postinit()
{
    forEachMember([this](ZTSubsystem* s) { visit(s, ZTSubsystemMgr::POSTINIT, &ZTSubsystem::postinit); });
    _state = ZTSubsystemMgr::POSTINIT;
}

void ZTSubsystemGroup::reinit()
{
    // _state is left alone, so members added later are still brought up to the stage the group had
    // before.
    forEachMember([this](ZTSubsystem* s) { visit(s, ZTSubsystemMgr::REINIT, &ZTSubsystem::reinit); });
}

void ZTSubsystemGroup::shutdown()
{
    // The event values serve as ordered stages, here and in the range tests of set_subsystem() and
    // drop_subsystem(), so the order of the enumerators matters.
    if (_state <= ZTSubsystemMgr::BIND) {
        ZT_LOG_AS(ZT_EVENT, ZT_ALERT, "ZTSubsystemGroup::shutdown",
                  "Shutdown of non-init-ed group:" << _name);
        return;
    }
    forEachMemberReverse(
        [this](ZTSubsystem* s) { visit(s, ZTSubsystemMgr::SHUTDOWN, &ZTSubsystem::shutdown); });
    _state = ZTSubsystemMgr::SHUTDOWN;
    // Makes the next initStep() begin again at the first member.
    _initPosition = -1;
}

void ZTSubsystemGroup::unbind()
{
    if (_state <= ZTSubsystemMgr::ADD) {
        ZT_LOG_AS(ZT_EVENT, ZT_ALERT, "ZTSubsystemGroup::unbind",
                  "Unbind of non-bound group:" << _name);
        return;
    }
    forEachMemberReverse(
        [this](ZTSubsystem* s) { visit(s, ZTSubsystemMgr::UNBIND, &ZTSubsystem::unbind); });
    _state = ZTSubsystemMgr::UNBIND;
}

// Does one step of the member at _initPosition and returns 1 while the caller must call again.
// With two members that each finish in one step, the first call moves the position to 1 and the
// second to 2, both returning 1; the third sets the state to INIT and returns 0.
int ZTSubsystemGroup::initStep()
{
    if (_members.empty() || _initPosition >= static_cast<int>(_members.size())) {
        _state = ZTSubsystemMgr::INIT;
        return 0;
    }
    if (_initPosition < 0) {
        _initPosition = 0;
        notifyBefore(_members.front()->subsystem.get(), ZTSubsystemMgr::INIT);
    }
    ZTSharedPtr<ZTSubsystem> subsystem = _members[_initPosition]->subsystem;
    int result;
    try {
        result = subsystem->initStep();
    } catch (const std::exception& e) {
        reportError("Caught exception init-ing subsystem " + subsystem->subsystemId() + "\n\t" +
                        e.what(),
                    {});
        throw;
    }
    if (result != 0) return 1;
    notifyAfter(subsystem.get(), ZTSubsystemMgr::INIT);
    ++_initPosition;
    // The next member is announced as soon as the previous one finishes, one call ahead of its
    // first step. Only the first member is announced by the block above.
    if (_initPosition < static_cast<int>(_members.size()))
        notifyBefore(_members[_initPosition]->subsystem.get(), ZTSubsystemMgr::INIT);
    return 1;
}

// Suspension: the group's own flag never stops its updates; its members are
// suspended one by one.

void ZTSubsystemGroup::suspend()
{
    ZTSubsystem::suspend(true);
    forEachMember([](ZTSubsystem* s) { s->suspend(); });
}

void ZTSubsystemGroup::resume()
{
    forEachMember([](ZTSubsystem* s) { s->resume(); });
    ZTSubsystem::suspend(false);
}

// Member::update() skips a suspended target; answering false keeps a nested group running, so that
// each member's own flag decides.
bool ZTSubsystemGroup::is_suspended() const { return false; }
// get_subsystem() and drop_subsystem() cast to ZTSubsystemGroup on the strength of this answer, so
// a class not derived from it must not return true.
bool ZTSubsystemGroup::is_group() const { return true; }

// Members

ZTSubsystemGroup::Member* ZTSubsystemGroup::findMember(const std::string& name, bool create)
{
    for (const MemberPtr& member : _members)
        if (member->name == name) return member.get();
    if (!create) return nullptr;
    _members.push_back(std::make_shared<Member>(name));
    // The running total in seconds. It restarts at zero when a dropped name is added again, but
    // goes on when set_subsystem() replaces the subsystem of an existing record.
    _timerStats[name] = 0.0;
    return _members.back().get();
}

void ZTSubsystemGroup::set_subsystem(const std::string& name, ZTSharedPtr<ZTSubsystem> subsystem,
                                     double min_step_sec)
{
    static const char* const fn = "ZTSubsystemGroup::set_subsystem";
    // An unnamed subsystem is still added. findMember() matches the empty name like any other, so
    // a second unnamed one takes the place of the first.
    if (name.empty()) {
        ZT_LOG_AS(ZT_GENERAL, ZT_DEV_WARN, fn, "adding subsystem to group without a name");
    } else if (subsystem->subsystemId().empty()) {
        subsystem->setSubsystemId(name);
    } else if (subsystem->subsystemId() != name) {
        ZT_LOG_AS(ZT_GENERAL, ZT_DEV_WARN, fn,
                  "adding subsystem to group with name '" << name
                                                          << "', but subsystemId() returns '"
                                                          << subsystem->subsystemId() << "'");
    }

    notifyBefore(subsystem.get(), ZTSubsystemMgr::ADD);
    Member* member = findMember(name, true);
    // The replaced subsystem is only detached: it gets no shutdown(), unbind() or REMOVE
    // notification here. Holding it in previous delays its possible deletion until the record and
    // the parent links are up to date.
    ZTSharedPtr<ZTSubsystem> previous = std::move(member->subsystem);
    member->name = name;
    member->subsystem = subsystem;
    member->min_step_sec = min_step_sec;
    subsystem->setParentGroup(this);
    // Adding the same object again must not clear the parent link just set, and a subsystem that
    // has since moved to another group keeps its new parent.
    if (previous && previous != subsystem && previous->parentGroup() == this)
        previous->setParentGroup(nullptr);
    _membershipChanges.fetch_add(1, std::memory_order_relaxed);
    previous.reset();
    notifyAfter(subsystem.get(), ZTSubsystemMgr::ADD);

    // Brings a late member up to the group's stage: in state INIT it gets bind() and init(), in
    // POSTINIT also postinit(). These calls do not go through visitReporting(), so an exception
    // reaches the caller unreported, with the member already in the list.
    if (_state >= ZTSubsystemMgr::BIND && _state <= ZTSubsystemMgr::POSTINIT)
        visit(subsystem.get(), ZTSubsystemMgr::BIND, &ZTSubsystem::bind);
    if (_state >= ZTSubsystemMgr::INIT && _state <= ZTSubsystemMgr::POSTINIT)
        visit(subsystem.get(), ZTSubsystemMgr::INIT, &ZTSubsystem::init);
    if (_state == ZTSubsystemMgr::POSTINIT)
        visit(subsystem.get(), ZTSubsystemMgr::POSTINIT, &ZTSubsystem::postinit);
}

void ZTSubsystemGroup::set_subsystem(ZTSharedPtr<ZTSubsystem> subsystem, double min_step_sec)
{
    // Copied first because the next line moves the pointer away.
    const std::string name = subsystem->subsystemId();
    set_subsystem(name, std::move(subsystem), min_step_sec);
}

// Direct members come first, then nested groups, depth first in list order. A direct record with
// this name ends the search even if it holds no subsystem.
ZTSubsystem* ZTSubsystemGroup::get_subsystem(const std::string& name)
{
    if (Member* member = findMember(name, false)) return member->subsystem.get();
    for (const MemberPtr& member : _members) { // lookups change no list
        ZTSubsystem* subsystem = member->subsystem.get();
        if (subsystem && subsystem->is_group())
            if (ZTSubsystem* found = static_cast<ZTSubsystemGroup*>(subsystem)->get_subsystem(name))
                return found;
    }
    return nullptr;
}

// Looks at direct members only, whereas get_subsystem() also searches nested groups.
bool ZTSubsystemGroup::has_subsystem(const std::string& name) const
{
    return std::any_of(_members.begin(), _members.end(),
                       [&name](const MemberPtr& m) { return m->name == name; });
}

std::vector<std::string> ZTSubsystemGroup::list_members() const
{
    std::vector<std::string> names;
    for (const MemberPtr& member : _members) names.push_back(member->name);
    return names;
}

// Takes a member record out of the list; a pass still holding it in its
// snapshot sees no subsystem and skips it.
void ZTSubsystemGroup::forgetMember(std::vector<MemberPtr>::iterator position)
{
    // Both pointers are held locally because the erase and reset below release the list's and the
    // record's references, while the second notification still needs the subsystem.
    MemberPtr member = *position;
    ZTSharedPtr<ZTSubsystem> subsystem = member->subsystem;
    notifyBefore(subsystem.get(), ZTSubsystemMgr::REMOVE);
    _members.erase(position);
    member->subsystem.reset();
    _membershipChanges.fetch_add(1, std::memory_order_relaxed);
    notifyAfter(subsystem.get(), ZTSubsystemMgr::REMOVE);
    // A subsystem that dies here still sees its parent (a nested group
    // announces the removal of its own members); one that lives on forgets it.
    if (subsystem.getNumRefs() == 1) subsystem.reset();
    else if (subsystem && subsystem->parentGroup() == this) subsystem->setParentGroup(nullptr);
}

bool ZTSubsystemGroup::drop_subsystem(const std::string& name)
{
    const auto direct = std::find_if(_members.begin(), _members.end(),
                                     [&name](const MemberPtr& m) { return m->name == name; });
    if (direct == _members.end()) {
        // No direct member has the name, so nested groups are tried until one reports success. A
        // snapshot is used because dropping runs shutdown() and unbind(), which may change this
        // list.
        for (const MemberPtr& member : snapshot()) {
            ZTSubsystem* subsystem = member->subsystem.get();
            if (subsystem && subsystem->is_group() &&
                static_cast<ZTSubsystemGroup*>(subsystem)->drop_subsystem(name))
                return true;
        }
        return false;
    }

    MemberPtr member = *direct;
    ZTSharedPtr<ZTSubsystem> subsystem = member->subsystem;
    // From here on lookups by name no longer find the record, and updateMembersWithTiming() books
    // no more time for it, which matters when a member drops itself during its update.
    member->name.clear();
    if (subsystem) {
        // Undoes only the stages the group has reached: in state BIND just unbind() runs, in INIT
        // shutdown() and then unbind().
        if (_state >= ZTSubsystemMgr::INIT && _state <= ZTSubsystemMgr::RESUME)
            visit(subsystem.get(), ZTSubsystemMgr::SHUTDOWN, &ZTSubsystem::shutdown);
        if (_state >= ZTSubsystemMgr::BIND && _state <= ZTSubsystemMgr::SHUTDOWN)
            visit(subsystem.get(), ZTSubsystemMgr::UNBIND, &ZTSubsystem::unbind);
    }
    // The visits may have changed the list: find the record again.
    const auto position = std::find(_members.begin(), _members.end(), member);
    if (position != _members.end()) forgetMember(position);
    return true;
}

void ZTSubsystemGroup::removeAllSubsystems()
{
    while (!_members.empty()) forgetMember(_members.end() - 1);
}

// Updates

void ZTSubsystemGroup::Member::update(double dt)
{
    // Time gathers until the minimum step is reached. With min_step_sec 0.1 and dt 0.04 the sums
    // are 0.04, 0.08 and 0.12; the third call passes the whole 0.12 on and starts again from zero.
    elapsed_sec += dt;
    if (elapsed_sec < min_step_sec) return;
    ZTSharedPtr<ZTSubsystem> target = subsystem; // the update may drop its own member
    // The time stays in elapsed_sec while the member is suspended, so its first update after
    // resuming receives the whole span.
    if (!target || target->is_suspended()) return;

    static const char* const fn = "ZTSubsystemGroup::Member::update";
    auto countFailure = [&] {
        ++exceptionCount;
        // Failures one to four are only counted; the fifth suspends the member. A successful
        // update does not lower the count, so after a resume the next failure suspends it again at
        // once.
        if (exceptionCount > maxMemberExceptions) {
            ZT_LOG_AS(ZT_GENERAL, ZT_ALERT, fn,
                      "(exceptionCount=" << exceptionCount << ", suspending)");
            reportError("suspending subsystem after too many errors:" + name, {});
            target->suspend();
        }
    };

    const ZTThreadFlagGuard flag; // cleared while the member runs, also if it throws
    // Only zt_exception and bad_alloc are contained. Other exceptions leave this method and end
    // the group's pass.
    try {
        ZTTimeStamp started;
        started.stamp();
        target->update(elapsed_sec);
        // Keeps the total from before this run, so that the difference of the two is the
        // milliseconds of the latest run.
        target->_lastExecutionTime = target->_executionTime;
        target->_executionTime += started.elapsedMSec();
        // Not reached when the update throws: the next call then hands over the failed span plus
        // the new dt.
        elapsed_sec = 0.0;
    } catch (const zt_exception& e) {
        ZT_LOG_AS(ZT_GENERAL, ZT_ALERT, fn,
                  "caught exception processing subsystem:" << name << "\nmessage:"
                                                           << e.getMessage());
        countFailure();
    } catch (const std::bad_alloc&) {
        ZT_LOG_AS(ZT_GENERAL, ZT_ALERT, fn, "caught bad_alloc processing subsystem:" << name);
        reportError("caught bad_alloc processing subsystem:" + name, {});
        countFailure();
    }
}

void ZTSubsystemGroup::Member::mergeTimerStats(TimerStats& stats) const
{
    if (!subsystem) return;
    // insert() leaves an entry alone whose name is already in stats, so the first value merged
    // wins.
    for (const auto& entry : subsystem->timingStats()) stats.insert(entry);
}

void ZTSubsystemGroup::update(double dt)
{
    // Without a fixed step, or when dt is not positive, there is one pass with dt unchanged, and
    // the remainder is not touched.
    int loopCount = 1;
    if (dt > 0.0 && _fixedUpdateTime > 0.0) {
        // Rounds to the nearest number of steps, so the remainder may be negative. With a step of
        // 0.1, dt 0.26 gives 3 passes and remainder -0.04; the next 0.26 makes 0.22, hence 2
        // passes and remainder 0.02.
        loopCount = static_cast<int>(std::floor((dt + _updateTimeRemainder) / _fixedUpdateTime + 0.5));
        if (loopCount < 1) loopCount = 0;
        _updateTimeRemainder = dt + _updateTimeRemainder - loopCount * _fixedUpdateTime;
        dt = _fixedUpdateTime;
    }

    if (timingCallback) {
        updateMembersWithTiming(loopCount, dt);
        return;
    }
    // Each pass takes a new snapshot, so a member added in one pass is updated from the next one
    // on, within the same call.
    for (int i = 0; i < loopCount; ++i)
        for (const MemberPtr& member : snapshot()) member->update(dt);
}

// Timing

void ZTSubsystemGroup::updateMembersWithTiming(int loopCount, double dt)
{
    std::map<std::string, double> overruns;
    bool overrun = false;
    ZTTimeStamp outer;
    outer.stamp();

    for (int i = 0; i < loopCount; ++i) {
        for (const MemberPtr& member : snapshot()) {
            ZTTimeStamp started;
            started.stamp();
            ZTSharedPtr<ZTSubsystem> subsystem = member->subsystem;
            if (subsystem && !subsystem->_timerStats.empty())
                subsystem->_lastTimerStats = subsystem->_timerStats;
            member->update(dt);
            // The update may have dropped the member and cleared its name; indexing with it would
            // create an entry for the empty name.
            if (!member->name.empty())
                _timerStats[member->name] += started.elapsedMSec() / 1000.0;
            // Tested again for each member because an update may have removed the callback.
            if (timingCallback) {
                // Units differ by target: 5 ms adds 5000 to timeStat but 0.005 to the seconds in
                // _timerStats.
                member->timeStat += started.elapsedMSec() * 1000.0;
                const int ms = started.elapsedMSec();
                if (ms > maxMemberTimeMs) {
                    // Adds up only the runs above the limit: were it 10 ms, runs of 8, 12 and 15
                    // ms would give 27.
                    overruns[member->name] += ms;
                    overrun = true;
                }
            }
        }
    }

    _lastExecutionTime = _executionTime;
    _executionTime += outer.elapsedMSec();

    if (overrun) {
        for (const auto& [name, ms] : overruns) {
            std::ostringstream os;
            os << "Subsystem " << name << " total " << std::fixed << std::setprecision(2)
               << std::setw(6) << _timerStats[name] << "s overrun " << std::setw(6) << ms << "ms";
            ZT_LOG_AS(ZT_EVENT, ZT_ALERT, "ZTSubsystemGroup::updateMembersWithTiming", os.str());
            // Looked up again by name because the member may have been dropped since its overrun;
            // the line above is logged even then.
            Member* member = findMember(name, false);
            if (member && ms != 0.0 && member->subsystem)
                member->subsystem->reportTimingStats(&_lastTimerStats);
        }
    }

    if (reportTimingRequested) reportTimingStats(nullptr);
    // Saved last, because the overrun reports above are handed the totals of the previous call.
    _lastTimerStats = _timerStats;
}

// With last given, logs the group's latest change in milliseconds, or nothing if it is zero; with
// null, logs the total in seconds, so 2500 ms appears as 2.5s. The members report in both cases.
void ZTSubsystemGroup::reportTimingStats(TimerStats* last)
{
    ZTSubsystem::reportTimingStats(last);
    static const char* const fn = "ZTSubsystemGroup::reportTimingStats";
    std::ostringstream os;
    if (last) {
        const double d = _executionTime - _lastExecutionTime;
        if (d != 0.0) {
            os << " +" << std::setw(6) << std::setprecision(4) << d << "ms "
               << subsystemInstancePart();
            ZT_LOG_AS(ZT_EVENT, ZT_ALERT, fn, os.str());
        }
    } else {
        os << "SubSystemGroup: " << subsystemInstancePart() << " " << std::setw(6)
           << std::setprecision(4) << _executionTime / 1000.0 << "s";
        ZT_LOG_AS(ZT_EVENT, ZT_ALERT, fn, os.str());
    }
    for (const MemberPtr& member : snapshot()) {
        ZTSharedPtr<ZTSubsystem> subsystem = member->subsystem;
        if (subsystem) subsystem->reportTimingStats(last);
    }
    _lastTimerStats = _timerStats;
}

void ZTSubsystemGroup::sendTimingToCallback()
{
    for (const MemberPtr& member : snapshot()) {
        // Checked before each call because the callback may remove itself while the list is being
        // sent.
        if (!timingCallback) return;
        // Hands out the address of the live statistic, not a copy; it is valid only as long as the
        // member record exists.
        timingCallback(timingCallbackUserData, member->name, &member->timeStat);
    }
}
