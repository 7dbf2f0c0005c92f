/*
 * Drives ZTSubsystemMgr through registration, adding, stepped init, name lookup, delegate events
 * and destruction, and checks how a subsystem id splits into parts. Two probe classes register
 * themselves during static initialisation, and the tests find them by name, so these entries are
 * state shared by the whole program. Each test that needs a manager builds its own in a
 * ZTSharedPtr, and it dies with the test's scope. The default manager test depends on that, as it
 * starts by demanding that no manager is alive. Expected failures go through messageOf, which
 * turns a thrown zt_exception into text to compare.
 */
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <zentor/props/props.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/structure/subsystem_mgr.hxx>

#include <tests/support/log_recorder.hxx>
#include "subsystem_probe.hxx"

using namespace structure_test;

namespace {

struct Radio : Probe {};
struct Clock : Probe {};

// Registered at static initialisation: the core library is linked whole, so
// registrations like these reach every program.
ZTSubsystemMgr::Registrant<Radio> registerRadio("test-radio", 3, true, 0.25,
                                                {{"test-clock", 1}});
// Group 1, not instanced, minimum step 0.5 s. The tests that add "test-clock" by name rely on
// these values, and the radio above names this class as its dependency.
ZTSubsystemMgr::Registrant<Clock> registerClock("test-clock", 1, false, 0.5);

// Gives the message of the zt_exception that the action throws. If nothing is thrown it returns a
// fixed text, so a comparison with an expected message fails with a readable difference.
// Exceptions outside the zt_exception family pass through to the test framework.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const zt_exception& e) {
        // The std::string return value copies the text while the exception is still alive.
        return e.getMessage();
    }
    return "(nothing thrown)";
}

TEST(ZTSubsystemMgr, EmptyManagerCompletesIncrementalInitOnTheSeventhCall)
{
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    std::vector<int> results;
    // With no members each call still has a step to do: six calls give 1 and the seventh gives 0.
    // A caller must therefore go on until it sees 0, even for an empty manager.
    for (int i = 0; i < 7; ++i) results.push_back(mgr->initStep());
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1, 0}));
}

TEST(ZTSubsystemMgr, DuplicateAddIsRefusedAlsoForNestedMembers)
{
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    ZTSharedPtr<ZTSubsystemGroup> nested(new ZTSubsystemGroup);
    // "engine" sits inside a nested group that is itself a member of group 2. The add to group 4
    // below must still find it, so names are unique over the whole manager and not just within one
    // group.
    nested->set_subsystem("engine", new Probe);
    mgr->add("nested", nested, 2);
    EXPECT_EQ(messageOf([&] { mgr->add("engine", new Probe, 4); }),
              "Duplicate add of subsystem: engine");
    // The refused add must leave the target group as it was.
    EXPECT_FALSE(mgr->get_group(4)->has_subsystem("engine"));
}

TEST(ZTSubsystemMgr, RegistrationsMadeAtStaticInitialisationAreFound)
{
    const ZTSubsystemMgr::Registration* radio = ZTSubsystemMgr::findRegistration("test-radio");
    ASSERT_NE(radio, nullptr);
    EXPECT_TRUE(radio->instanced);
    // The getters return what was handed to the Registrant: group 3, interval 0.25 and one
    // dependency, "test-clock".
    EXPECT_EQ(ZTSubsystemMgr::registeredGroupType("test-radio"), 3);
    EXPECT_EQ(ZTSubsystemMgr::registeredUpdateInterval("test-radio"), 0.25);
    ASSERT_EQ(ZTSubsystemMgr::registeredDependencies("test-radio").size(), 1u);
    EXPECT_EQ(ZTSubsystemMgr::registeredDependencies("test-radio")[0].name, "test-clock");
    EXPECT_NE(ZTSubsystemMgr::findRegistration("test-clock"), nullptr);
    // Asking for the group of an unknown name throws; it does not fall back to a default group.
    EXPECT_EQ(messageOf([] { ZTSubsystemMgr::registeredGroupType("nope"); }),
              "unknown subsystem registration for: nope");
    // A name can be registered once per program, so no other linked code may claim "test-clock" or
    // "test-radio".
    EXPECT_EQ(messageOf([] {
                  ZTSubsystemMgr::registerSubsystem(
                      "test-clock", [] { return ZTSharedPtr<ZTSubsystem>(new Clock); }, 0);
              }),
              "duplicate subsystem registration for: test-clock");
}

TEST(ZTSubsystemMgr, AddByRegistrationUsesItsGroupAndInterval)
{
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    mgr->add(std::string("test-clock"));
    // No group was passed to add, so finding the clock in group 1 shows that the registered group
    // was used.
    ZTSubsystem* clock = mgr->get_group(1)->get_subsystem("test-clock");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->subsystemId(), "test-clock");
    // Minimum step 0.5: two updates of 0.3 s give one run with 0.6 s.
    mgr->update(0.3);
    // After the first call 0.3 s have gathered, which is below 0.5, so the clock does not run. The
    // second brings 0.6 s and the clock runs once with the whole sum. Comparing doubles for
    // equality works here because doubling 0.3 is exact in binary.
    mgr->update(0.3);
    EXPECT_EQ(static_cast<Probe*>(clock)->updates, std::vector<double>{0.6});

    // An instanced class needs an instance name, so adding it by its class name alone is refused.
    EXPECT_EQ(messageOf([&] { mgr->add(std::string("test-radio")); }),
              "ZTSubsystemMgr::create: using non-instanced mode for instanced subsytem test-radio");
    EXPECT_EQ(messageOf([&] { mgr->add(std::string("unregistered")); }),
              "unknown subsystem registration for: unregistered");
}

TEST(ZTSubsystemMgr, InstancesGetClassDotInstanceIdsAndTheirAttachedNode)
{
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
    // No group is given, so the instance goes to the registered group 3. Its id is the class name,
    // a full stop and the instance name.
    ZTSubsystem* com1 = mgr->addInstance("test-radio", "com1", node);
    ASSERT_NE(com1, nullptr);
    EXPECT_EQ(com1->subsystemId(), "test-radio.com1");
    EXPECT_EQ(com1->subsystemClassPart(), "test-radio");
    EXPECT_EQ(com1->subsystemInstancePart(), "com1");
    EXPECT_EQ(mgr->get_subsystem("test-radio", "com1"), com1);
    EXPECT_TRUE(mgr->get_group(3)->has_subsystem("test-radio.com1"));
    EXPECT_EQ(com1->attachedNode().as<ZTPropertyNode>(), node.get());
    // One reference is held here and one by the subsystem, so the attached node stays alive as
    // long as the instance does.
    EXPECT_EQ(node.getNumRefs(), 2u);

    // The duplicate check works on the full id, so "com1" may not come twice for this class while
    // "com2" below is accepted.
    EXPECT_EQ(messageOf([&] { mgr->addInstance("test-radio", "com1"); }),
              "Duplicate add of subsystem: test-radio.com1");
    EXPECT_EQ(messageOf([&] { mgr->addInstance("test-clock", "x"); }),
              "ZTSubsystemMgr::create: using instanced mode for non-instanced subsytem test-clock");
    // An explicit group wins over the registered one: com2 lands in group 5, not 3.
    ZTSubsystem* com2 = mgr->addInstance("test-radio", "com2", 5, 0.0);
    EXPECT_TRUE(mgr->get_group(5)->has_subsystem("test-radio.com2"));
    EXPECT_NE(com2, nullptr);
}

TEST(ZTSubsystemMgr, RemoveOfAnUnknownNameWarnsAndReturnsFalse)
{
    zttest::LogRecorder log;
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    EXPECT_FALSE(mgr->remove("ghost"));
    // Has to be an ASSERT: the loop below checks only lines that match, and with no such line it
    // would pass without checking anything.
    ASSERT_EQ(log.count("ZTSubsystemMgr::remove: not found: ghost"), 1);
    for (const auto& line : log.entries())
        if (line.message.find("not found") != std::string::npos) {
            EXPECT_EQ(line.function, "ZTSubsystemMgr::remove");
            EXPECT_EQ(line.priority, ZT_WARN);
        }
}

TEST(ZTSubsystemMgr, MissesAreNotCachedAndRemoveShutsDown)
{
    // Declared before the manager and so destroyed after it; the probe keeps a pointer to the
    // journal and may write to it until it dies.
    Journal journal;
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    // This lookup fails on purpose before the add. If the miss were remembered, the lookup after
    // the add would still give null.
    EXPECT_EQ(mgr->get_subsystem("late"), nullptr);
    mgr->bind();
    mgr->init();
    // The manager is already bound and initialised, so add brings the newcomer to the same state
    // at once. The journal shows bind and init but no post-init, as postinit was not called on the
    // manager.
    mgr->add("late", new Probe(&journal, "late"), 0);
    EXPECT_NE(mgr->get_subsystem("late"), nullptr);
    EXPECT_TRUE(mgr->remove("late"));
    EXPECT_EQ(mgr->get_subsystem("late"), nullptr);
    EXPECT_EQ(journal, (Journal{"late bind", "late init", "late shutdown", "late unbind"}));
}

// The name cache holds plain pointers; whatever a group does to its members,
// a lookup never hands out a subsystem that has left.
TEST(ZTSubsystemMgr, NameCacheForgetsSubsystemsThatGroupsDropOrReplace)
{
    // Each block below first looks the name up with success, which puts it in the cache. Without
    // that step the second lookup would not show whether the cache lets go of an entry.
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    ZTSharedPtr<ZTSubsystemGroup> nested(new ZTSubsystemGroup);
    mgr->add("nested", nested, 1);

    nested->set_subsystem("a", new Probe);
    ASSERT_NE(mgr->get_subsystem("a"), nullptr);
    nested->drop_subsystem("a");
    EXPECT_EQ(mgr->get_subsystem("a"), nullptr) << "dropped through a nested group";

    mgr->add("b", new Probe, 2);
    ASSERT_NE(mgr->get_subsystem("b"), nullptr);
    // Held here as well, so the address compared below belongs to a live object.
    ZTSharedPtr<Probe> replacement(new Probe);
    mgr->get_group(2)->set_subsystem("b", replacement);
    EXPECT_EQ(mgr->get_subsystem("b"), replacement.get()) << "replaced in its group";

    mgr->add("c", new Probe, 3);
    ASSERT_NE(mgr->get_subsystem("c"), nullptr);
    mgr->get_group(3)->removeAllSubsystems();
    EXPECT_EQ(mgr->get_subsystem("c"), nullptr) << "all removed from a group";

    nested->set_subsystem("d", new Probe);
    ASSERT_NE(mgr->get_subsystem("d"), nullptr);
    // The local pointer keeps the nested group and its member "d" alive after this call. The cache
    // must therefore forget names when they can no longer be reached from the manager, not only
    // when a subsystem is destroyed.
    mgr->get_group(1)->drop_subsystem("nested");
    EXPECT_EQ(mgr->get_subsystem("d"), nullptr) << "its whole group was dropped";
}

// A group that the manager holds may also be a member of a group of its own
// (its parent is then that other group): its changes must still reach the cache.
TEST(ZTSubsystemMgr, NameCacheForgetsMembersOfAGroupHeldElsewhereToo)
{
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    ZTSharedPtr<ZTSubsystemGroup> shared(new ZTSubsystemGroup);
    ZTSharedPtr<ZTSubsystemGroup> standalone(new ZTSubsystemGroup);
    mgr->add("shared", shared, 0);
    // The second membership moves the parent link to the standalone group, while the manager still
    // holds the group in its group 0. A notice that only climbs the parent links would miss the
    // manager.
    standalone->set_subsystem("shared", shared);
    ASSERT_EQ(shared->parentGroup(), standalone.get());

    shared->set_subsystem("gauge", new Probe);
    ASSERT_NE(mgr->get_subsystem("gauge"), nullptr);
    shared->drop_subsystem("gauge");
    EXPECT_EQ(mgr->get_subsystem("gauge"), nullptr);

    // Both probes stay alive through the test, so a stale cache entry shows up as the address of
    // the first and not as a dangling pointer.
    ZTSharedPtr<Probe> first(new Probe);
    ZTSharedPtr<Probe> second(new Probe);
    shared->set_subsystem("lamp", first);
    ASSERT_EQ(mgr->get_subsystem("lamp"), first.get());
    shared->set_subsystem("lamp", second);
    EXPECT_EQ(mgr->get_subsystem("lamp"), second.get());
}

TEST(ZTSubsystemMgr, InstanceOfAnUnregisteredClassIsRefusedWhateverIsGiven)
{
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    // Three forms of the call: no group or interval, a negative interval, and a positive one.
    // Explicit values do not make up for a missing registration, so all of them give the same
    // message.
    for (const auto& add : std::vector<std::function<void()>>{
             [&] { mgr->addInstance("ghost", "one"); },
             [&] { mgr->addInstance("ghost", "one", 2, -1.0); },
             [&] { mgr->addInstance("ghost", "one", 2, 0.5); }})
        EXPECT_EQ(messageOf(add), "unknown subsystem registration for: ghost");
    // A refused instance leaves no trace, neither in the lookup nor in the group that was asked
    // for.
    EXPECT_EQ(mgr->get_subsystem("ghost.one"), nullptr);
    EXPECT_FALSE(mgr->get_group(2)->has_subsystem("ghost.one"));
}

TEST(ZTSubsystemMgr, DefaultManagerIsTheFirstOneAlive)
{
    // Fails if an earlier test left a manager alive.
    ASSERT_EQ(ZTSubsystemMgr::defaultManager(), nullptr);
    {
        ZTSharedPtr<ZTSubsystemMgr> first(new ZTSubsystemMgr);
        {
            ZTSharedPtr<ZTSubsystemMgr> second(new ZTSubsystemMgr);
            // A manager created while another lives does not take over as the default, and its end
            // does not clear the default either.
            EXPECT_EQ(ZTSubsystemMgr::defaultManager(), first.get());
        }
        EXPECT_EQ(ZTSubsystemMgr::defaultManager(), first.get());
        // Naming another manager throws even though a default one is alive.
        EXPECT_EQ(messageOf([] { ZTSubsystemMgr::defaultManager("other"); }),
                  "multiple subsystem instances not supported yet");
    }
    EXPECT_EQ(ZTSubsystemMgr::defaultManager(), nullptr);
}

TEST(ZTSubsystemMgr, DelegatesHearEveryMemberEventInOrder)
{
    RecordingDelegate delegate;
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    // Added before the first subsystem, so the delegate hears the whole life of "radio" from its
    // add on.
    mgr->addDelegate(&delegate);
    mgr->add("radio", new Probe, 0);
    mgr->bind();
    mgr->init();
    mgr->postinit();
    // All three start phases have run by now, so this add runs bind, init and post-init for the
    // newcomer at once, each between its own before and after event.
    mgr->add("late", new Probe, 5);
    mgr->suspend();
    mgr->suspend();
    mgr->resume();
    Journal expected{"before add radio", "after add radio", "before bind radio",
                     "after bind radio", "before init radio", "after init radio",
                     "before post-init radio", "after post-init radio", "before add late",
                     "after add late", "before bind late", "after bind late",
                     "before init late", "after init late", "before post-init late",
                     "after post-init late"};
    // Appends the before and after entries of one event. With an empty id the text ends in a
    // space, as in "before suspend ", and must match the recorder's text exactly.
    auto pair = [&expected](const std::string& event, const std::string& id) {
        expected.push_back("before " + event + " " + id);
        expected.push_back("after " + event + " " + id);
    };
    // Suspending: each group announces itself (its id is empty), then its
    // members; the second suspend changes nothing and says nothing.
    for (int g = 0; g < ZTSubsystemMgr::MAX_GROUPS; ++g) {
        pair("suspend", "");
        if (g == 0) pair("suspend", "radio");
        if (g == 5) pair("suspend", "late");
    }
    // Resuming: the members first, then the group.
    for (int g = 0; g < ZTSubsystemMgr::MAX_GROUPS; ++g) {
        if (g == 0) pair("resume", "radio");
        if (g == 5) pair("resume", "late");
        pair("resume", "");
    }
    EXPECT_EQ(delegate.events, expected);
    // Taken off while both objects live, so the removals at destruction are no longer reported to
    // it.
    mgr->removeDelegate(&delegate);
}

TEST(ZTSubsystemMgr, DelegateAddedTwiceHearsTwiceAndSecondRemovalIsReported)
{
    zttest::LogRecorder log;
    RecordingDelegate delegate;
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    mgr->addDelegate(&delegate);
    mgr->addDelegate(&delegate);
    mgr->add("x", new Probe, 0);
    // Delegates are kept once per addDelegate call, and every entry hears "before" ahead of any
    // "after". The result is two before entries followed by two after entries, not two pairs.
    EXPECT_EQ(delegate.events,
              (Journal{"before add x", "before add x", "after add x", "after add x"}));
    mgr->removeDelegate(&delegate);
    mgr->removeDelegate(&delegate);
    // Each removal takes away one entry, so two calls match the two additions. The third finds
    // none and logs a warning text without throwing.
    EXPECT_EQ(log.count("removeDelegate: unknown delegate"), 0);
    mgr->removeDelegate(&delegate);
    EXPECT_EQ(log.count("removeDelegate: unknown delegate"), 1);
}

TEST(ZTSubsystemMgr, DestructionAnnouncesRemovalOfEveryMember)
{
    RecordingDelegate delegate;
    {
        ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
        mgr->add("a", new Probe, 0);
        mgr->add("b", new Probe, 4);
        // Added after both members, so the journal holds only the events of destruction. The
        // delegate is declared outside the block because it must outlive the manager that calls
        // it.
        mgr->addDelegate(&delegate);
    }
    EXPECT_EQ(delegate.events,
              (Journal{"before remove a", "after remove a", "before remove b", "after remove b"}));
}

TEST(ZTSubsystemMgr, NestedGroupAnnouncesItsMembersWhenTheManagerGoes)
{
    RecordingDelegate delegate;
    {
        ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
        // The manager holds the only lasting reference after add, so the group dies with it; the
        // plain pointer may be used only until the block ends.
        ZTSubsystemGroup* nested = new ZTSubsystemGroup;
        mgr->add("nested", nested, 0);
        nested->set_subsystem("inner", new Probe);
        mgr->addDelegate(&delegate);
    }
    // The member is announced after the "after remove" of its group, so delegates must still be
    // reachable while the nested group is being torn down.
    EXPECT_EQ(delegate.events, (Journal{"before remove nested", "after remove nested",
                                        "before remove inner", "after remove inner"}));
}

TEST(ZTSubsystemMgr, CallerErrorsThrowInsteadOfCrashing)
{
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    // Valid groups run from 0 to 5. get_group answers null for a number outside that range, while
    // add and addInstance throw.
    EXPECT_EQ(mgr->get_group(6), nullptr);
    EXPECT_EQ(mgr->get_group(-1), nullptr);
    EXPECT_THROW(mgr->add("x", new Probe, 6), zt_exception);
    EXPECT_THROW(mgr->add("y", nullptr, 0), zt_exception);
    EXPECT_THROW(mgr->addInstance("test-radio", "z", 9, 0.0), zt_exception);
    // The class is registered but group 9 does not exist, so the failed call must leave no
    // instance behind.
    EXPECT_EQ(mgr->get_subsystem("test-radio.z"), nullptr);
}

TEST(ZTSubsystem, IdSplitsAtTheFirstFullStop)
{
    struct Case {
        const char* id;
        const char* classPart;
        const char* instancePart;
    };
    // Only the first full stop counts: "radio.com1.a" gives "radio" and "com1.a". Without one the
    // whole id is the class part, and a leading one gives an empty class part.
    for (const Case& c : {Case{"clock", "clock", ""}, Case{"radio.com1.a", "radio", "com1.a"},
                          Case{".x", "", "x"}, Case{"", "", ""}}) {
        Probe probe;
        probe.setSubsystemId(c.id);
        EXPECT_EQ(probe.subsystemClassPart(), c.classPart) << c.id;
        EXPECT_EQ(probe.subsystemInstancePart(), c.instancePart) << c.id;
    }
}

// Event numbers from 0 up to 9 have names and -1 reads "invalid". The neighbours on both sides, -2
// and 10, give an empty text and do not throw.
TEST(ZTSubsystem, EventNames)
{
    EXPECT_EQ(ZTSubsystemMgr::eventName(-1), "invalid");
    EXPECT_EQ(ZTSubsystemMgr::eventName(0), "add");
    EXPECT_EQ(ZTSubsystemMgr::eventName(3), "post-init");
    EXPECT_EQ(ZTSubsystemMgr::eventName(9), "remove");
    EXPECT_EQ(ZTSubsystemMgr::eventName(10), "");
    EXPECT_EQ(ZTSubsystemMgr::eventName(-2), "");
}

// A probe outside any manager has no delegates to tell, so suspend and resume must work without
// one and just switch the flag.
TEST(ZTSubsystem, SuspendWithoutManagerChangesTheFlagSilently)
{
    ZTSharedPtr<Probe> probe(new Probe);
    probe->suspend();
    EXPECT_TRUE(probe->is_suspended());
    probe->resume();
    EXPECT_FALSE(probe->is_suspended());
}

} // namespace
