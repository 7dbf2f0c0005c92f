// Timing reports of subsystems and the timed group update.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <zentor/structure/subsystem_mgr.hxx>

#include <tests/support/log_recorder.hxx>
#include "subsystem_probe.hxx"

using namespace structure_test;

namespace {

// A probe whose execution time and timer entries tests can set.
struct Timed : Probe {
    // Execution times are in milliseconds, while timer entries are in seconds: 1500.0 here is
    // reported as 1.5s, an entry of 0.25 as 0.25s.
    void setTimes(double execution, double last)
    {
        _executionTime = execution;
        _lastExecutionTime = last;
    }
};

// The user data must point to an int; each statistic handed over adds one to it, whatever its name
// or samples.
void countSamples(void* userData, const std::string&, SampleStatistic*)
{
    ++*static_cast<int*>(userData);
}

// Installs a timing callback for one test.
class TimedUpdates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZTSubsystem::setTimingCallback(&countSamples, &calls);
        savedMax = ZTSubsystem::maxMemberTimeMs;
    }
    // The callback, the limit and the request are static and outlast the test, and the callback's
    // user data points into this fixture, so all three are reset here.
    void TearDown() override
    {
        ZTSubsystem::setTimingCallback(nullptr, nullptr);
        ZTSubsystem::maxMemberTimeMs = savedMax;
        ZTSubsystem::reportTimingRequested = false;
    }
    int calls = 0;
    int savedMax = 7;
};

TEST(ZTSubsystemReport, FullReportOfExecutionTimeOnly)
{
    zttest::LogRecorder log;
    Timed t;
    t.setSubsystemId("fdm");
    t.setTimes(1500.0, 0.0);
    t.reportTimingStats();
    ASSERT_EQ(log.entries().size(), 1u);
    const std::string line = log.entries()[0].message;
    // A search backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(line.rfind("SubSystem: ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 8), "    1.5s") << line;
    EXPECT_EQ(log.entries()[0].function, "ZTSubsystem::reportTimingStats");
    EXPECT_EQ(log.entries()[0].debugClass, ZT_EVENT);
    EXPECT_EQ(log.entries()[0].priority, ZT_ALERT);
}

TEST(ZTSubsystemReport, FullReportListsPositiveEntriesOnly)
{
    zttest::LogRecorder log;
    Timed t;
    t.timingStats()["gear"] = 0.25;
    t.timingStats()["idle"] = 0.0;
    t.timingStats()["odd"] = -1.0;
    t.reportTimingStats();
    const auto messages = log.messages();
    // The header line and gear; the entries at zero and below give no line.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "    0.25s gear");
}

TEST(ZTSubsystemReport, DeltaReportShowsChangesAndRecordsMissingKeys)
{
    zttest::LogRecorder log;
    Timed t;
    t.setSubsystemId("fdm.jet");
    ZTSubsystem::TimerStats unused;

    // Passing a map picks the delta form. No time has been set yet, so there is no difference to
    // show.
    t.reportTimingStats(&unused);
    EXPECT_TRUE(log.messages().empty()) << "nothing changed, nothing logged";

    // The execution time rises by 12 - 10 = 2 ms, shown in brackets on each line. The entry aero
    // rises by 0.003 - 0.001 s, hence +2; new has no earlier value and counts from zero, hence
    // +500; zero has not changed and gets no line. Of the id only the part after the dot is
    // printed.
    t.setTimes(12.0, 10.0);
    t.timingStats()["aero"] = 0.003;
    t.timingStats()["zero"] = 0.0;
    t.lastTimerStats()["aero"] = 0.001;
    t.timingStats()["new"] = 0.5;
    t.reportTimingStats(&unused);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"  +2     jet(+2ms).aero  total  0.003s ",
                                        "  +500   jet(+2ms).new  total    0.5s "}));
    // The report adds the missing earlier value as zero and does not advance it to 0.5. Presence
    // is checked first, because reading with brackets would create the key.
    EXPECT_EQ(t.lastTimerStats().count("new"), 1u);
    EXPECT_EQ(t.lastTimerStats()["new"], 0.0);
    EXPECT_EQ(t.lastTimerStats().count("zero"), 0u);
}

TEST(ZTSubsystemGroupTiming, WithoutCallbackNothingIsMeasured)
{
    zttest::LogRecorder log;
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    ZTSharedPtr<Probe> probe(new Probe);
    probe->onUpdate = [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(12)); };
    mgr->add("slow", probe, 0);
    ZTSubsystem::reportTimingRequested = true;
    mgr->update(0.1);
    EXPECT_FALSE(ZTSubsystem::reportTimingRequested);
    // A missing entry reads as zero too, so this holds whether or not the group made one.
    EXPECT_EQ(mgr->get_group(0)->timingStats()["slow"], 0.0);
    EXPECT_EQ(log.count("overrun"), 0);
    EXPECT_EQ(log.count("SubSystemGroup: "), 0);
    int samples = 0;
    // The member has a statistic to hand over even though no time was taken. The counter is a
    // local, so the callback is unset again before it goes out of scope.
    ZTSubsystem::setTimingCallback(&countSamples, &samples);
    mgr->sendTimingToCallback();
    ZTSubsystem::setTimingCallback(nullptr);
    EXPECT_EQ(samples, 1);
}

TEST_F(TimedUpdates, OverrunsAreSummedPerMemberAndReported)
{
    zttest::LogRecorder log;
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> probe(new Probe);
    int step = 0;
    // Only the second step is quick, so the two overruns are not adjacent and must be summed over
    // the whole update.
    probe->onUpdate = [&step](double) {
        if (++step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    };
    group->set_subsystem("slow", probe);
    group->set_subsystem("quick", new Probe);
    group->setFixedUpdateTime(0.1);
    // Lies between the 15 ms sleep and an update that does next to nothing, so that only the slow
    // steps should count as overruns.
    ZTSubsystem::maxMemberTimeMs = 10;
    group->update(0.3); // three steps: the first and the third overrun

    const auto overruns = log.matching("overrun");
    ASSERT_EQ(overruns.size(), 1u);
    EXPECT_EQ(overruns[0].rfind("Subsystem slow total ", 0), 0u) << overruns[0];
    // Skips the eight characters of the word and its space; stod stops after the number. The sum
    // holds the full 15 ms of both slow steps, so at least 30, and not just the 5 ms that each
    // spends over the limit.
    const double ms = std::stod(overruns[0].substr(overruns[0].find("overrun ") + 8));
    EXPECT_GE(ms, 30.0);
    EXPECT_LT(ms, 1000.0);
    EXPECT_GT(group->timingStats()["slow"], 0.029);
    EXPECT_EQ(group->timingStats().count("quick"), 1u);
}

TEST_F(TimedUpdates, EveryTimedMemberCallAddsASampleAlsoWhenSkipped)
{
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Probe> probe(new Probe);
    group->set_subsystem("waits", probe, 1.0);
    // The 0.3 s in total stay below the member's interval of 1.0 s, so its own update does not
    // run, yet each pass takes a sample.
    for (int i = 0; i < 3; ++i) group->update(0.1);
    EXPECT_TRUE(probe->updates.empty());
    group->sendTimingToCallback();
    EXPECT_EQ(calls, 1);

    struct Capture {
        // Starts at -1 to tell a callback that never ran from a statistic without samples.
        int count = -1;
    } capture;
    ZTSubsystem::setTimingCallback(
        [](void* data, const std::string& name, SampleStatistic* stat) {
            EXPECT_EQ(name, "waits");
            static_cast<Capture*>(data)->count = stat->count();
        },
        &capture);
    // Still three samples: the hand-over before this one did not clear them.
    group->sendTimingToCallback();
    EXPECT_EQ(capture.count, 3);
}

TEST_F(TimedUpdates, ReportRequestGivesOneGroupLinePerGroupAndIsCleared)
{
    zttest::LogRecorder log;
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    mgr->add("a", new Probe, 0);
    ZTSubsystem::reportTimingRequested = true;
    mgr->update(0.1);
    EXPECT_FALSE(ZTSubsystem::reportTimingRequested);
    // Groups without members report as well: a single group holds a subsystem here, yet the count
    // is that of all groups.
    EXPECT_EQ(log.count("SubSystemGroup: "), ZTSubsystemMgr::MAX_GROUPS);
    mgr->update(0.1);
    EXPECT_EQ(log.count("SubSystemGroup: "), ZTSubsystemMgr::MAX_GROUPS);
}

TEST_F(TimedUpdates, CallbackThatUnsetsItselfStopsTheHandOver)
{
    ZTSharedPtr<ZTSubsystemMgr> mgr(new ZTSubsystemMgr);
    mgr->add("a", new Probe, 0);
    mgr->add("b", new Probe, 0);
    mgr->add("c", new Probe, 3);
    int seen = 0;
    ZTSubsystem::setTimingCallback(
        [](void* data, const std::string&, SampleStatistic*) {
            ++*static_cast<int*>(data);
            // Unset while a is handed over. The hand-over has to notice this both inside group 0,
            // before b, and on the way to group 3, before c.
            ZTSubsystem::setTimingCallback(nullptr);
        },
        &seen);
    mgr->sendTimingToCallback();
    EXPECT_EQ(seen, 1);
}

TEST_F(TimedUpdates, DeltaGroupReportWithoutChangePassesTheRequestOn)
{
    zttest::LogRecorder log;
    ZTSharedPtr<ZTSubsystemGroup> group(new ZTSubsystemGroup);
    ZTSharedPtr<Timed> member(new Timed);
    member->setSubsystemId("m");
    member->setTimes(5.0, 1.0);
    member->timingStats()["work"] = 0.002;
    group->set_subsystem("m", member);
    ZTSubsystem::TimerStats unused;
    group->reportTimingStats(&unused);
    // A group's delta line starts with one space and a plus, a member's with two spaces, so the
    // prefix tested below does not count the member's line.
    int groupLines = 0;
    for (const std::string& m : log.messages())
        if (m.rfind(" +", 0) == 0) ++groupLines;
    EXPECT_EQ(groupLines, 0) << "the group's own time did not change";
    EXPECT_EQ(log.count("(+4ms).work"), 1) << "the member reports its delta";
}

} // namespace
