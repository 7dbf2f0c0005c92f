/*
 * Checks how ZTSubsystemGroup takes its members through bind, init, update, shutdown and unbind,
 * and what it does when a member is suspended, replaced, dropped or throws. Probe plays the
 * member: it stores the time step of an update before running its onUpdate hook, so calls that
 * throw are recorded too. A Journal shared between probes collects the lifecycle calls in order as
 * "name step" strings. The tests compare these records, the group state and the captured log with
 * expected sequences. The error report callback outlives a single statement and refers to local
 * vectors, so tests that install one remove it again.
 */
#include <cmath>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/structure/subsystem_mgr.hxx>

#include <tests/support/log_recorder.hxx>
#include "subsystem_probe.hxx"

using namespace structure_test;

namespace {

// One row of the fixed step table. The length of runsPerFrame also sets how many frames are
// played.
struct FixedStepCase {
    const char* what;
    double fixedStep;
    double frame;
    std::vector<int> runsPerFrame;
};

class FixedStep : public ::testing::TestWithParam<FixedStepCase> {};

// The group runs as many fixed steps as come nearest to the gathered time and carries the
// difference on. With 0.04 s frames and a 0.1 s step, the second frame reaches 0.08 and runs once,
// leaving -0.02. The third reaches 0.02 and runs nothing, and the fourth reaches 0.06 and runs
// once more.
TEST_P(FixedStep, RunsTheMembersTheRightNumberOfTimesWithTheFixedStep)
{
    const FixedStepCase& c = GetParam();
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> probe(new Probe);
    group->set_subsystem("probe", probe);
    group->setFixedUpdateTime(c.fixedStep);

    std::vector<int> runs;
    for (std::size_t i = 0; i < c.runsPerFrame.size(); ++i) {
        // The probe keeps adding to one list, so the runs of a frame are the growth of that list.
        const std::size_t before = probe->updates.size();
        group->update(c.frame);
        runs.push_back(static_cast<int>(probe->updates.size() - before));
    }
    EXPECT_EQ(runs, c.runsPerFrame) << c.what;
    // Members see the fixed step itself, not the length of the frame.
    for (double dt : probe->updates) EXPECT_DOUBLE_EQ(dt, c.fixedStep);
}

// In the last row 0.25 s is 2.5 steps, a tie. The first frame runs 3, and after the second, 5 runs
// cover 0.5 s, so the third starts near zero again, yet it expects 2. That tie is settled by the
// rounding of the doubles, so a change in the order of the arithmetic can alter this row.
INSTANTIATE_TEST_SUITE_P(
    Frames, FixedStep,
    ::testing::Values(FixedStepCase{"0.04 s frames", 0.1, 0.04, {0, 1, 0, 1, 0, 0, 1, 0, 1, 0}},
                      FixedStepCase{"0.02 s frames", 0.1, 0.02, {0, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
                      FixedStepCase{"one 1.0 s frame", 0.1, 1.0, {10}},
                      FixedStepCase{"0.25 s frames", 0.1, 0.25, {3, 2, 2, 3}}));

// Five frames make 0.2 s, which is exactly two steps. The tolerance absorbs the rounding of
// repeated additions.
TEST(ZTSubsystemGroup, FixedStepRemainderReturnsToZeroAfterFiveFramesOf40ms)
{
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    group->set_subsystem("probe", new Probe);
    group->setFixedUpdateTime(0.1);
    for (int i = 0; i < 5; ++i) group->update(0.04);
    EXPECT_NEAR(group->updateRemainder(), 0.0, 1e-12);
}

// A frame of zero length bypasses the fixed step: members get one update with 0.0. The 0.04 s
// frame before it runs nothing and only leaves a remainder to compare.
TEST(ZTSubsystemGroup, NonPositiveFrameIsOfferedOnceWhateverTheFixedStep)
{
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> probe(new Probe);
    group->set_subsystem("probe", probe);
    group->setFixedUpdateTime(0.1);
    group->update(0.04);
    group->update(0.0);
    EXPECT_EQ(probe->updates, std::vector<double>{0.0});
    EXPECT_DOUBLE_EQ(group->updateRemainder(), 0.04) << "the remainder is untouched";
}

// A member with a minimum step is skipped until enough time has gathered, then receives all of it.
// Frames of 0.2 s pass 0.5 at the third frame, so the member gets 0.6 rather than 0.5, three times
// in nine frames. The other member is not held back.
TEST(ZTSubsystemGroup, MinimumStepGathersTimeUntilItIsReached)
{
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> slow(new Probe);
    ZTSharedPtr<Probe> fast(new Probe);
    group->set_subsystem("slow", slow, 0.5);
    group->set_subsystem("fast", fast);
    for (int i = 0; i < 9; ++i) group->update(0.2);
    ASSERT_EQ(slow->updates.size(), 3u);
    for (double dt : slow->updates) EXPECT_NEAR(dt, 0.6, 1e-12);
    EXPECT_EQ(fast->updates.size(), 9u);
}

// Time keeps gathering for a suspended member. Ten skipped frames and the current one arrive as a
// single step: 10 * 0.1 + 0.1 = 1.1.
TEST(ZTSubsystemGroup, SuspendedMemberReceivesTheGatheredTimeWhenResumed)
{
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> probe(new Probe);
    group->set_subsystem("probe", probe);
    probe->suspend();
    for (int i = 0; i < 10; ++i) group->update(0.1);
    EXPECT_TRUE(probe->updates.empty());
    probe->resume();
    group->update(0.1);
    // The size is asserted, not just expected, because the next line indexes the list.
    ASSERT_EQ(probe->updates.size(), 1u);
    EXPECT_NEAR(probe->updates[0], 1.1, 1e-12);
}

// Calls 1, 3, 4, 5 and 6 throw and call 2 succeeds, so the fifth failure falls on the sixth
// update. If a success reset the count, the member would still be running at that point.
TEST(ZTSubsystemGroup, FifthExceptionSuspendsTheMemberAndTheOthersGoOn)
{
    std::vector<std::string> reports;
    zentor::setErrorReportCallback(
        [&reports](const std::string& m, const std::string&, bool) { reports.push_back(m); });
    zttest::LogRecorder log;

    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> failing(new Probe);
    ZTSharedPtr<Probe> healthy(new Probe);
    int calls = 0;
    failing->onUpdate = [&calls](double) {
        if (++calls == 2) return; // a success between failures does not reset the count
        throw zt_exception("broken gear");
    };
    group->set_subsystem("failing", failing);
    group->set_subsystem("healthy", healthy);

    std::vector<double> offered;
    // These five updates contain only four failures, one short of the limit.
    for (int i = 0; i < 5; ++i) {
        group->update(0.1);
        EXPECT_FALSE(failing->is_suspended()) << "after update " << i + 1;
    }
    group->update(0.1);
    EXPECT_TRUE(failing->is_suspended());
    EXPECT_EQ(calls, 6);
    // The healthy member comes after the failing one, so its six updates show that the exception
    // does not end the pass.
    EXPECT_EQ(healthy->updates.size(), 6u);

    group->update(0.1);
    EXPECT_EQ(calls, 6) << "a suspended member is skipped";

    EXPECT_EQ(log.count("caught exception processing subsystem:failing\nmessage:broken gear"), 5);
    // The count is logged only when the limit is reached, not with each failure.
    EXPECT_EQ(log.matching("(exceptionCount=").size(), 1u);
    EXPECT_EQ(log.matching("(exceptionCount=")[0], "(exceptionCount=5, suspending)");
    for (const auto& line : log.entries()) {
        if (line.message.find("caught exception") == 0) {
            EXPECT_EQ(line.function, "ZTSubsystemGroup::Member::update");
        }
    }
    EXPECT_EQ(reports, std::vector<std::string>{"suspending subsystem after too many errors:failing"});
    // The callback holds a reference to the local reports vector, so it must be removed before the
    // test returns.
    zentor::setErrorReportCallback(nullptr);

    // The failed calls were offered the whole gathered time again.
    EXPECT_NEAR(failing->updates[1], 0.2, 1e-12);
    // The second call succeeded and used up its 0.2 s, so the third starts over with a single
    // frame.
    EXPECT_NEAR(failing->updates[2], 0.1, 1e-12);

    // Once resumed, the next failure suspends at once.
    failing->resume();
    // resume() does not clear the failure count, so one more failure is enough.
    group->update(0.1);
    EXPECT_TRUE(failing->is_suspended());
}

// Running out of memory in a member is logged and the pass goes on, while an exception the group
// does not handle leaves update() at once.
TEST(ZTSubsystemGroup, BadAllocIsContainedButOtherExceptionsLeaveTheUpdate)
{
    zttest::LogRecorder log;
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> first(new Probe);
    ZTSharedPtr<Probe> second(new Probe);
    group->set_subsystem("first", first);
    group->set_subsystem("second", second);

    first->onUpdate = [](double) { throw std::bad_alloc(); };
    group->update(0.1);
    EXPECT_EQ(second->updates.size(), 1u);
    EXPECT_EQ(log.count("caught bad_alloc processing subsystem:first"), 1);

    first->onUpdate = [](double) { throw std::runtime_error("not ours"); };
    EXPECT_THROW(group->update(0.1), std::runtime_error);
    // "second" was added after "first", so the exception leaves before its turn comes and its
    // count stays at 1.
    EXPECT_EQ(second->updates.size(), 1u) << "later members are not updated in that call";
}

// The flag must be false inside the member's update and true again afterwards, also when the
// update is left by an exception.
TEST(ZTSubsystemGroup, ThreadFlagIsClearedWhileAMemberRuns)
{
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> probe(new Probe);
    std::vector<bool> during;
    probe->onUpdate = [&during](double) {
        during.push_back(ztThreadFlag());
        // The value is stored before the throw, so the second update still appears in the list.
        // Throwing there checks that the flag is restored on the failure path.
        if (during.size() == 2) throw zt_exception("once");
    };
    group->set_subsystem("probe", probe);
    zttest::LogRecorder quiet;
    for (int i = 0; i < 3; ++i) {
        group->update(0.1);
        EXPECT_TRUE(ztThreadFlag()) << "set again after update " << i + 1;
    }
    EXPECT_EQ(during, (std::vector<bool>{false, false, false}));
}

// A result of 1 asks for another call and 0 means finished. The third member still returns 1, and
// it takes a fourth call to find nothing left.
TEST(ZTSubsystemGroup, IncrementalInitOfThreeMembersTakesFourCalls)
{
    Journal journal;
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    for (const char* name : {"a", "b", "c"}) group->set_subsystem(name, new Probe(&journal, name));
    std::vector<int> results;
    for (int i = 0; i < 4; ++i) results.push_back(group->initStep());
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(journal, (Journal{"a init", "b init", "c init"}));
    EXPECT_EQ(group->state(), ZTSubsystemMgr::INIT);
    // Once the group is initialised, a further step returns 0 and initialises nobody twice.
    EXPECT_EQ(group->initStep(), 0);
    EXPECT_EQ(journal.size(), 3u);
}

// Bringing up follows the order of insertion and tearing down reverses it, so "b" is shut down and
// unbound while "a" is still up.
TEST(ZTSubsystemGroup, PassesRunForwardAndTearDownRunsBackward)
{
    Journal journal;
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    group->set_subsystem("a", new Probe(&journal, "a"));
    group->set_subsystem("b", new Probe(&journal, "b"));
    group->bind();
    group->init();
    group->postinit();
    group->reinit();
    group->shutdown();
    group->unbind();
    EXPECT_EQ(journal, (Journal{"a bind", "b bind", "a init", "b init", "a postinit",
                                "b postinit", "a reinit", "b reinit", "b shutdown", "a shutdown",
                                "b unbind", "a unbind"}));
    EXPECT_EQ(group->state(), ZTSubsystemMgr::UNBIND);
}

// A teardown call that does not fit the state is logged and changes nothing. unbind() is tried
// before bind(), and shutdown() while the group is bound but not initialised.
TEST(ZTSubsystemGroup, OutOfOrderShutdownAndUnbindWarnAndVisitNobody)
{
    zttest::LogRecorder log;
    Journal journal;
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    // The warnings end with the group's name, so it has to be set for the text below to match.
    group->setName("avionics");
    group->set_subsystem("a", new Probe(&journal, "a"));
    group->unbind();
    group->bind();
    group->shutdown();
    EXPECT_EQ(journal, Journal{"a bind"});
    EXPECT_EQ(group->state(), ZTSubsystemMgr::BIND);
    EXPECT_EQ(log.count("Unbind of non-bound group:avionics"), 1);
    EXPECT_EQ(log.count("Shutdown of non-init-ed group:avionics"), 1);
}

// An exception in bind() is reported with the member's name and then passed to the caller. "a"
// stays bound without being rolled back, "c" is not reached, and the state keeps the value -1 it
// had before.
TEST(ZTSubsystemGroup, ExceptionInBindIsReportedAndPassedOnWithTheStateKept)
{
    std::vector<std::string> reports;
    zentor::setErrorReportCallback(
        [&reports](const std::string& m, const std::string&, bool) { reports.push_back(m); });
    Journal journal;
    // Inherits the constructors of Probe, so it can share the journal, and throws before anything
    // is written there.
    struct Failing : Probe {
        using Probe::Probe;
        void bind() override { throw std::runtime_error("no bus"); }
    };
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    group->set_subsystem("a", new Probe(&journal, "a"));
    group->set_subsystem("bad", new Failing(&journal, "bad"));
    group->set_subsystem("c", new Probe(&journal, "c"));
    EXPECT_THROW(group->bind(), std::runtime_error);
    zentor::setErrorReportCallback(nullptr);
    EXPECT_EQ(journal, Journal{"a bind"});
    EXPECT_EQ(group->state(), -1);
    EXPECT_EQ(reports, std::vector<std::string>{"Caught exception binding subsystem bad\n\tno bus"});
}

// The failure count and the gathered time belong to the slot named "a", not to the object in it.
// The new probe therefore inherits both from the old one.
TEST(ZTSubsystemGroup, ReplacingAMemberKeepsItsPlaceAndCounters)
{
    Journal journal;
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    // The group is brought up before it has members, so a member added later is bound and
    // initialised by set_subsystem().
    group->bind();
    group->init();
    ZTSharedPtr<Probe> old(new Probe(&journal, "old"));
    old->onUpdate = [](double) { throw zt_exception("x"); };
    group->set_subsystem("a", old);
    group->set_subsystem("b", new Probe(&journal, "b"));
    for (int i = 0; i < 4; ++i) group->update(0.2); // four failures, 0.8 s gathered
    // Drops the bind and init entries of the first two probes, leaving only what the replacement
    // causes.
    journal.clear();

    ZTSharedPtr<Probe> fresh(new Probe(&journal, "fresh"));
    fresh->onUpdate = [](double) { throw zt_exception("y"); };
    group->set_subsystem("a", fresh, 0.0);
    EXPECT_EQ(group->list_members(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(journal, (Journal{"fresh bind", "fresh init"})) << "the old one is not shut down";
    EXPECT_EQ(group->get_subsystem("a"), fresh.get());
    // The replaced probe is still alive through the test's own pointer, so its link to the group
    // must have been cleared.
    EXPECT_EQ(old->parentGroup(), nullptr);

    // One failure of the new probe is enough to suspend it, since four were already counted. It is
    // offered 0.8 + 0.1 = 0.9 s.
    group->update(0.1); // fifth failure of the member
    EXPECT_TRUE(fresh->is_suspended());
    ASSERT_EQ(fresh->updates.size(), 1u);
    EXPECT_NEAR(fresh->updates[0], 0.9, 1e-12) << "elapsed time stays with the member";
}

// bringUp moves the group to a state before the probe is added. The expected journal lists only
// what dropping the probe causes.
struct DropCase {
    const char* what;
    std::function<void(ZTSubsystemGroup&)> bringUp;
    Journal expected;
};

class DropByState : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropByState, ShutsDownAndUnbindsAsTheGroupStateRequires)
{
    const DropCase& c = GetParam();
    Journal journal;
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    c.bringUp(*group);
    ZTSharedPtr<Probe> probe(new Probe(&journal, "p"));
    group->set_subsystem("p", probe);
    // Adding a member to a group that is already up binds and initialises it, and those entries
    // must not mix with the ones from the drop.
    journal.clear();
    EXPECT_TRUE(group->drop_subsystem("p"));
    EXPECT_EQ(journal, c.expected) << c.what;
    EXPECT_FALSE(group->has_subsystem("p"));
    // The test's pointer is the one reference left, so the group has let go of the probe.
    EXPECT_EQ(probe.getNumRefs(), 1u);
    EXPECT_FALSE(group->drop_subsystem("p"));
}

// shutdown is called only if the group is initialised, and unbind as long as the group is still
// bound. A group that was shut down is still bound, so its member gets just the unbind. In a new
// or unbound group the member is removed without a call.
INSTANTIATE_TEST_SUITE_P(
    States, DropByState,
    ::testing::Values(
        DropCase{"fresh", [](ZTSubsystemGroup&) {}, {}},
        DropCase{"bound", [](ZTSubsystemGroup& g) { g.bind(); }, {"p unbind"}},
        DropCase{"initialised",
                 [](ZTSubsystemGroup& g) {
                     g.bind();
                     g.init();
                 },
                 {"p shutdown", "p unbind"}},
        DropCase{"shut down",
                 [](ZTSubsystemGroup& g) {
                     g.bind();
                     g.init();
                     g.shutdown();
                 },
                 {"p unbind"}},
        DropCase{"unbound",
                 [](ZTSubsystemGroup& g) {
                     g.bind();
                     g.init();
                     g.shutdown();
                     g.unbind();
                 },
                 {}}));

// get_subsystem() and drop_subsystem() look into nested groups, but has_subsystem() answers for
// direct members only. A false from it therefore does not mean that a lookup will fail.
TEST(ZTSubsystemGroup, NestedGroupsAreSearchedAndDroppedFrom)
{
    ZTSharedPtr<ZTSubsystemGroup> outer(new ZTSubsystemGroup);
    ZTSharedPtr<ZTSubsystemGroup> inner(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> deep(new Probe);
    outer->set_subsystem("inner", inner);
    inner->set_subsystem("deep", deep);
    EXPECT_EQ(outer->get_subsystem("deep"), deep.get());
    EXPECT_FALSE(outer->has_subsystem("deep"));
    EXPECT_TRUE(outer->drop_subsystem("deep"));
    EXPECT_EQ(outer->get_subsystem("deep"), nullptr);
}

// Removing a member from inside its own update changes the list that the group is walking. The
// walk must still reach the next member, exactly once.
TEST(ZTSubsystemGroup, MemberDroppingItselfDuringUpdateIsNotTouchedAgain)
{
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> later(new Probe);
    // A raw pointer adds no reference, so the group's is the only one. The drop may therefore end
    // the probe's life, and the test must not use this pointer after the update.
    Probe* self = new Probe;
    self->onUpdate = [&group](double) { group->drop_subsystem("self"); };
    group->set_subsystem("self", self);
    group->set_subsystem("later", later);
    group->update(0.1);
    EXPECT_EQ(group->list_members(), std::vector<std::string>{"later"});
    EXPECT_EQ(later->updates.size(), 1u);
}

} // namespace
