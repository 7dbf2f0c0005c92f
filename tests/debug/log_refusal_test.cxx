// Refusals told once per file and reason, at the alert level, from any
// thread, with bounded memory.
#include <zentor/debug/LogRefusal.hxx>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/structure/exception.hxx>

#include <tests/support/failure_recorder.hxx>
#include <tests/support/log_recorder.hxx>

namespace {

using zentor::ztLogRefusal;

// The texts of the recorded alerts.
std::vector<std::string> alerts(zttest::LogRecorder& log)
{
    std::vector<std::string> out;
    for (const auto& e : log.entries())
        if (e.priority == ZT_ALERT) out.push_back(e.message);
    return out;
}

TEST(LogRefusal, EachFileAndReasonIsToldOnce)
{
    struct Told {
        const char* file;
        const char* text;
        bool logged;
    };
    const struct Case {
        const char* name;
        std::vector<Told> refusals;
    } cases[] = {
        {"the same refusal again", {{"a.stg", "a.stg: refused x", true}, {"a.stg", "a.stg: refused x", false}}},
        {"the same text for two files",
         {{"a/t.bqx", "Bad tile: too many groups", true}, {"b/t.bqx", "Bad tile: too many groups", true},
          {"a/t.bqx", "Bad tile: too many groups", false}}},
        {"two reasons for one file",
         {{"a.zip", "a.zip: 2 entries refused", true}, {"a.zip", "a.zip: 3 entries refused", true}}},
        {"file and text swapped are another refusal", {{"x", "y", true}, {"y", "x", true}}},
        {"no file", {{"", "density above 10", true}, {"", "density above 10", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zttest::LogRecorder log;
        std::vector<std::string> expected;
        for (const Told& t : c.refusals) {
            EXPECT_EQ(ztLogRefusal(ZT_TERRAIN, t.file, t.text), t.logged) << t.file << " " << t.text;
            if (t.logged) expected.push_back(t.text);
        }
        EXPECT_EQ(alerts(log), expected);
        for (const auto& e : log.entries()) EXPECT_EQ(e.debugClass, ZT_TERRAIN);
    }
}

// The macro formats its text, keeps its call site and takes a path or a
// string for the file; one named either way is the same file.
TEST(LogRefusal, MacroKeepsTheCallSite)
{
    zttest::LogRecorder log;
    const ZTPath path("/scenery/Terrain/t.stg");
    for (int i = 0; i < 3; ++i) {
        ZT_LOG_REFUSAL(ZT_IO, path, path.utf8Str() << ": refused " << 42 << " entries");
        ZT_LOG_REFUSAL(ZT_IO, path.utf8Str(), path.utf8Str() << ": refused " << 42 << " entries");
        ZT_LOG_REFUSAL(ZT_IO, "/scenery/Terrain/t.stg", path.utf8Str() << ": refused " << 42 << " entries");
    }
    ASSERT_EQ(log.entries().size(), 1u);
    const auto& e = log.entries()[0];
    EXPECT_EQ(e.priority, ZT_ALERT);
    EXPECT_EQ(e.debugClass, ZT_IO);
    EXPECT_EQ(e.message, "/scenery/Terrain/t.stg: refused 42 entries");
    EXPECT_EQ(e.function, "{anonymous}::LogRefusal_MacroKeepsTheCallSite_Test::TestBody");
    EXPECT_NE(e.file.find("log_refusal_test.cxx"), std::string::npos) << e.file;
}

// Threads telling the same refusal at once tell it once between them; each
// thread's own file is told once too.
TEST(LogRefusal, ThreadsTellARefusalOnce)
{
    zttest::LogRecorder log;
    constexpr int kThreads = 8, kRepeats = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string own = "tile-" + std::to_string(t) + ".bqx";
            for (int i = 0; i < kRepeats; ++i) {
                ztLogRefusal(ZT_TERRAIN, "shared.stg", "shared.stg: read again while it is being read");
                ztLogRefusal(ZT_TERRAIN, own, own + ": bad data");
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(log.count("shared.stg: read again while it is being read"), 1);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(log.count("tile-" + std::to_string(t) + ".bqx: bad data"), 1) << t;
    EXPECT_EQ(alerts(log).size(), std::size_t(kThreads + 1));
}

// Past the refusals it can remember the process starts over: memory stays
// bounded, and a refusal may then be told once more, never more often.
TEST(LogRefusal, RememberedRefusalsAreBounded)
{
    zttest::LogRecorder log;
    ASSERT_TRUE(ztLogRefusal(ZT_TERRAIN, "first.stg", "first"));
    for (std::size_t i = 1; i < zentor::kMaxRefusalsRemembered; ++i)
        ASSERT_TRUE(ztLogRefusal(ZT_TERRAIN, "f" + std::to_string(i), "t"));
    // All remembered so far.
    EXPECT_FALSE(ztLogRefusal(ZT_TERRAIN, "first.stg", "first"));
    // One more forgets them: the first is told again, then remembered.
    EXPECT_TRUE(ztLogRefusal(ZT_TERRAIN, "one-too-many", "t"));
    EXPECT_TRUE(ztLogRefusal(ZT_TERRAIN, "first.stg", "first"));
    EXPECT_FALSE(ztLogRefusal(ZT_TERRAIN, "first.stg", "first"));
    EXPECT_EQ(log.count("first"), 2);
}

TEST(LogRefusal, ForgettingTellsThemAgain)
{
    zttest::LogRecorder log;
    EXPECT_TRUE(ztLogRefusal(ZT_TERRAIN, "a", "a refused"));
    EXPECT_FALSE(ztLogRefusal(ZT_TERRAIN, "a", "a refused"));
    zentor::ztForgetRefusals();
    EXPECT_TRUE(ztLogRefusal(ZT_TERRAIN, "a", "a refused"));
    EXPECT_EQ(log.count("a refused"), 2);
}

// A refusal reported as a failure reaches an installed failure callback
// every time, as reportFailure does, and the log once, as an alert in place
// of reportFailure's warning.
TEST(LogRefusal, ReportedRefusalsReachTheCallbackEachTimeAndTheLogOnce)
{
    const std::string text = "STG file read again while it is being read: /s/t.stg";
    {
        zttest::LogRecorder log;
        for (int i = 0; i < 2; ++i)
            zentor::reportRefusal(zentor::Error::Misconfigured, zentor::Failure::LoadingBQX, text, ZTPath("/s/t.stg"));
        EXPECT_EQ(alerts(log), std::vector<std::string>{text});
        EXPECT_EQ(log.count("Error:"), 0);
    }
    zttest::LogRecorder log;
    zttest::FailureRecorder failures;
    for (int i = 0; i < 2; ++i)
        zentor::reportRefusal(zentor::Error::BadData, zentor::Failure::LoadingBQX, "Bad tile", zt_location("/s/t.bqx"));
    ASSERT_EQ(failures.reports().size(), 2u);
    for (const auto& r : failures.reports()) {
        EXPECT_EQ(r.code, zentor::Error::BadData);
        EXPECT_EQ(r.type, zentor::Failure::LoadingBQX);
        EXPECT_EQ(r.details, "Bad tile");
        EXPECT_EQ(r.path, "/s/t.bqx");
    }
    EXPECT_EQ(alerts(log), std::vector<std::string>{"Bad tile"});
    // Another file with the same details is another refusal.
    zentor::reportRefusal(zentor::Error::BadData, zentor::Failure::LoadingBQX, "Bad tile", zt_location("/s/u.bqx"));
    EXPECT_EQ(log.count("Bad tile"), 2);
}

} // namespace
