// The subsystem framework: units of periodic work (ZTSubsystem), ordered
// groups of them (ZTSubsystemGroup) and the top-level manager with its six
// groups, registry and delegates (ZTSubsystemMgr).
//
//   ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
//   mgr->add("clock", new ClockSubsystem, 0, 0.0);
//   mgr->bind(); mgr->init(); mgr->postinit();
//   while (running) mgr->update(dt);
//   mgr->shutdown(); mgr->unbind();
//
// Nothing here starts a thread or takes a lock: every operation runs on the
// caller's thread, and one thread at a time drives a manager.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zentor/structure/SampleStatistic.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>
#include <zentor/timing/ZTTimeStamp.hxx>

class ZTSubsystemGroup;
class ZTSubsystemMgr;

// Receives one member's timing statistic from the hand-over operations.
using ZTSubsystemTimingCallback = void (*)(void* userData, const std::string& name,
                                           SampleStatistic* timeStat);

// A counted reference to any reference-counted object (a property node, a
// scene node ...): subsystems and managers carry one along for their owners.
class ZTAnyRef {
public:
    ZTAnyRef() noexcept = default;
    ZTAnyRef(std::nullptr_t) noexcept {}
    template <typename T>
    ZTAnyRef(const ZTSharedPtr<T>& object) noexcept
        : _object(object.get()), _release(&releaseAs<T>)
    {
        ZTReferenced::takeReference(_object);
    }
    template <typename T>
    ZTAnyRef(T* object) noexcept : ZTAnyRef(ZTSharedPtr<T>(object)) {}
    ZTAnyRef(const ZTAnyRef& other) noexcept : _object(other._object), _release(other._release)
    {
        ZTReferenced::takeReference(_object);
    }
    ZTAnyRef& operator=(ZTAnyRef other) noexcept
    {
        std::swap(_object, other._object);
        std::swap(_release, other._release);
        return *this;
    }
    ~ZTAnyRef()
    {
        if (_object) _release(_object);
    }

    const ZTReferenced* get() const noexcept { return _object; }
    // The object as the type it was given as (the caller knows it).
    template <typename T>
    T* as() const noexcept
    {
        return static_cast<T*>(const_cast<ZTReferenced*>(_object));
    }
    explicit operator bool() const noexcept { return _object != nullptr; }

private:
    template <typename T>
    static void releaseAs(const ZTReferenced* object)
    {
        if (ZTReferenced::dropReference(object) == 0) delete static_cast<const T*>(object);
    }

    const ZTReferenced* _object = nullptr;
    void (*_release)(const ZTReferenced*) = nullptr;
};

class ZTSubsystem : public ZTReferenced {
public:
    using TimerStats = std::map<std::string, double>;

    struct TimeStamp {
        std::string label;
        ZTTimeStamp time;
    };

    ZTSubsystem();
    virtual ~ZTSubsystem();

    virtual void init();
    // 0: initialisation is complete; 1: call again. The base runs init() once.
    virtual int initStep();
    virtual void postinit();
    virtual void reinit();
    virtual void shutdown();
    virtual void bind();
    virtual void unbind();
    virtual void update(double dt) = 0;
    virtual void suspend(bool suspended);
    virtual void suspend();
    virtual void resume();
    virtual bool is_suspended() const;
    // Delta report when last is given (only its presence counts), else full.
    virtual void reportTimingStats(TimerStats* last = nullptr);
    virtual bool is_group() const;
    virtual ZTSubsystemMgr* get_manager() const;
    virtual TimerStats& timingStats();
    virtual void timingHook();
    virtual void setAttachedNode(const ZTAnyRef& node);

    std::string subsystemId() const { return _subsystemId; }
    void setSubsystemId(const std::string& id) { _subsystemId = id; }
    // The id before its first full stop (the whole id without one).
    std::string subsystemClassPart() const;
    // The id after its first full stop (empty without one).
    std::string subsystemInstancePart() const;

    ZTSubsystemGroup* parentGroup() const { return _parentGroup; }
    void setParentGroup(ZTSubsystemGroup* group) { _parentGroup = group; }

    ZTAnyRef attachedNode() const { return _attachedNode; }

    void recordTimeStamp(const std::string& label);
    const std::vector<TimeStamp>& timeStamps() const { return _timestamps; }

    const std::string& name() const { return _name; }
    void setName(const std::string& name) { _name = name; }

    double executionTime() const { return _executionTime; }
    double lastExecutionTime() const { return _lastExecutionTime; }
    TimerStats& lastTimerStats() { return _lastTimerStats; }

    // Process-wide timing settings, read by every group update.
    static ZTSubsystemTimingCallback timingCallback;
    static void* timingCallbackUserData;
    static bool reportTimingRequested;
    static int maxMemberTimeMs;
    static void setTimingCallback(ZTSubsystemTimingCallback callback, void* userData = nullptr)
    {
        timingCallback = callback;
        timingCallbackUserData = userData;
    }

protected:
    friend class ZTSubsystemGroup;

    std::string _name;
    bool _suspended = false;
    std::vector<TimeStamp> _timestamps;
    ZTAnyRef _attachedNode;
    std::string _subsystemId;
    ZTSubsystemGroup* _parentGroup = nullptr;
    TimerStats _timerStats;
    TimerStats _lastTimerStats;
    double _executionTime = 0.0;
    double _lastExecutionTime = 0.0;
};

class ZTSubsystemGroup : public ZTSubsystem {
public:
    class Member {
    public:
        explicit Member(const std::string& memberName) : name(memberName) {}
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

        void update(double dt);
        // Adds the subsystem's timer entries whose keys the map lacks.
        void mergeTimerStats(TimerStats& stats) const;

        SampleStatistic timeStat;
        std::string name;
        ZTSharedPtr<ZTSubsystem> subsystem;
        double min_step_sec = 0.0;
        double elapsed_sec = 0.0;
        int exceptionCount = 0;
    };

    ZTSubsystemGroup();
    ~ZTSubsystemGroup() override;

    void init() override;
    int initStep() override;
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;
    using ZTSubsystem::suspend;
    void suspend() override;
    void resume() override;
    bool is_suspended() const override;
    void reportTimingStats(TimerStats* last = nullptr) override;
    bool is_group() const override;
    ZTSubsystemMgr* get_manager() const override;

    // Adds a member, or gives an existing member of that name a new subsystem.
    virtual void set_subsystem(const std::string& name, ZTSharedPtr<ZTSubsystem> subsystem,
                               double min_step_sec = 0.0);
    // Searches the direct members, then nested groups depth first.
    virtual ZTSubsystem* get_subsystem(const std::string& name);
    virtual bool has_subsystem(const std::string& name) const;
    virtual void removeAllSubsystems();

    void set_subsystem(ZTSharedPtr<ZTSubsystem> subsystem, double min_step_sec = 0.0);
    bool drop_subsystem(const std::string& name);
    std::vector<std::string> list_members() const;

    void setFixedUpdateTime(double seconds) { _fixedUpdateTime = seconds; }
    double fixedUpdateTime() const { return _fixedUpdateTime; }
    double updateRemainder() const { return _updateTimeRemainder; }
    int state() const { return _state; }
    void setManager(ZTSubsystemMgr* manager) { _manager = manager; }

    Member* findMember(const std::string& name, bool create);

    void notifyBefore(ZTSubsystem* subsystem, int event);
    void notifyAfter(ZTSubsystem* subsystem, int event);

    void forEachMember(const std::function<void(ZTSubsystem*)>& operation);
    void forEachMemberReverse(const std::function<void(ZTSubsystem*)>& operation);

    void updateMembersWithTiming(int loopCount, double dt);
    void sendTimingToCallback();

    // Counts every change of membership in any group of the process (a
    // member added, given another subsystem or removed); managers compare
    // it to know whether their cached lookups still hold.
    static unsigned long membershipChanges()
    {
        return _membershipChanges.load(std::memory_order_relaxed);
    }

private:
    using MemberPtr = std::shared_ptr<Member>;
    static std::atomic<unsigned long> _membershipChanges;

    // The members as they are now; passes iterate over such a snapshot, so
    // members removed meanwhile are skipped and never touched once destroyed.
    std::vector<MemberPtr> snapshot() const { return _members; }
    void visit(ZTSubsystem* subsystem, int event, void (ZTSubsystem::*operation)());
    void visitReporting(ZTSubsystem* subsystem, int event, void (ZTSubsystem::*operation)(),
                        const char* what);
    void forgetMember(std::vector<MemberPtr>::iterator position);

    std::vector<MemberPtr> _members;
    int _state = -1;
    double _fixedUpdateTime = -1.0;
    double _updateTimeRemainder = 0.0;
    int _initPosition = -1;
    ZTSubsystemMgr* _manager = nullptr;
};

class ZTSubsystemMgr : public ZTSubsystem {
public:
    enum Event {
        INVALID = -1,
        ADD = 0,
        BIND,
        INIT,
        POSTINIT,
        REINIT,
        SUSPEND,
        RESUME,
        SHUTDOWN,
        UNBIND,
        REMOVE
    };

    enum { MAX_GROUPS = 6 };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void beforeEvent(ZTSubsystem* subsystem, int event) = 0;
        virtual void afterEvent(ZTSubsystem* subsystem, int event) = 0;
    };

    struct Dependency {
        std::string name;
        int kind = 0;
    };
    using DependencyVec = std::vector<Dependency>;
    using SubsystemFactoryFunctor = std::function<ZTSharedPtr<ZTSubsystem>()>;

    struct Registration {
        std::string name;
        bool instanced = false;
        SubsystemFactoryFunctor factory;
        int defaultGroup = 0;
        double updateInterval = 0.0;
        DependencyVec dependencies;
    };

    // Registers a subsystem class T at static initialisation:
    //   static ZTSubsystemMgr::Registrant<Clock> registerClock("clock", 0);
    template <class T>
    struct Registrant {
        Registrant(const std::string& name, int group = 0, bool instanced = false,
                   double updateInterval = 0.0, const DependencyVec& deps = {})
        {
            registerSubsystem(name, [] { return ZTSharedPtr<ZTSubsystem>(new T); }, group,
                              instanced, updateInterval, deps);
        }
    };

    ZTSubsystemMgr();
    ~ZTSubsystemMgr() override;

    void init() override;
    int initStep() override;
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;
    using ZTSubsystem::suspend;
    void suspend() override;
    void resume() override;
    bool is_suspended() const override;

    virtual void add(const std::string& name, ZTSharedPtr<ZTSubsystem> subsystem, int group = 0,
                     double min_time_sec = 0.0);
    // Adds the plain subsystem of a registration.
    virtual void add(const std::string& name);
    // The group of a type 0 to 5; none for any other type.
    virtual ZTSubsystemGroup* get_group(int group) const;

    ZTSubsystem* get_subsystem(const std::string& name) const;
    ZTSubsystem* get_subsystem(const std::string& className, const std::string& instanceName) const;

    ZTSubsystem* addInstance(const std::string& className, const std::string& instanceName,
                             int group, double updateInterval,
                             const ZTAnyRef& node = {});
    ZTSubsystem* addInstance(const std::string& className, const std::string& instanceName)
    {
        return addInstance(className, instanceName, -1, -1.0);
    }
    ZTSubsystem* addInstance(const std::string& className, const std::string& instanceName,
                             const ZTAnyRef& node)
    {
        return addInstance(className, instanceName, -1, -1.0, node);
    }
    ZTSubsystem* addInstance(const std::string& className, const std::string& instanceName,
                             double updateInterval, const ZTAnyRef& node)
    {
        return addInstance(className, instanceName, -1, updateInterval, node);
    }

    bool remove(const std::string& name);

    static ZTSharedPtr<ZTSubsystem> create(const std::string& className);
    static ZTSharedPtr<ZTSubsystem> create(const std::string& className,
                                           const std::string& instanceName);

    static void registerSubsystem(const std::string& name, SubsystemFactoryFunctor factory,
                                  int group, bool instanced = false,
                                  double updateInterval = 0.0, const DependencyVec& deps = {});
    static const Registration* findRegistration(const std::string& name);
    static int registeredGroupType(const std::string& name);
    static double registeredUpdateInterval(const std::string& name);
    static DependencyVec registeredDependencies(const std::string& name);

    void addDelegate(Delegate* delegate);
    void removeDelegate(Delegate* delegate);
    void notifyBefore(ZTSubsystem* subsystem, int event);
    void notifyAfter(ZTSubsystem* subsystem, int event);

    ZTAnyRef rootNode() const { return _rootNode; }
    void setRootNode(const ZTAnyRef& node) { _rootNode = node; }

    static std::string eventName(int event);
    static ZTSubsystemMgr* defaultManager(const std::string& id = {});

    void sendTimingToCallback();

private:
    using Registry = std::vector<Registration>;
    static Registry& registry();
    static const Registration& registrationOrThrow(const std::string& name);

    std::vector<ZTSharedPtr<ZTSubsystemGroup>> _groups;
    unsigned int _initPosition = 0;
    bool _destructorActive = false;
    ZTAnyRef _rootNode;
    // Lookups by name, forgotten whenever any group's membership changed
    // since they were cached, so the cache never names a subsystem that left
    // its group (also one in a group that another group holds besides this
    // manager).
    mutable std::map<std::string, ZTSubsystem*> _subsystemNameCache;
    mutable unsigned long _nameCacheGeneration = 0;
    std::vector<Delegate*> _delegates;
};
