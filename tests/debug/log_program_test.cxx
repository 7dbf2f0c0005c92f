// The log stream as a program sees it: the driver runs as a child process.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hxx"

using zttest::ChildOptions;
using zttest::lines;
using zttest::runChild;

namespace {

// Passed as the first argument of each runChild call here, which makes it the program to start;
// the strings after it choose what the driver does.
const std::string kDriver = ZT_LOG_DRIVER;

} // namespace

TEST(logProgram, WarningLineFormats)
{
    struct Case {
        std::vector<std::string> env;
        const char* pattern;
    };
    // Only the value 1 adds the source location; yes and 0 leave the line as it is with no
    // variable set. The empty case shows the default on any machine, because runChild removes
    // inherited ZT_LOG_ variables and ZT_WINDEBUG before it adds these.
    const Case cases[] = {
        {{}, R"(^ +[0-9]+\.[0-9]{2} \[WARN\]:general +hello$)"},
        {{"ZT_LOG_FILE_LINE=1"},
         R"(^ +[0-9]+\.[0-9]{2} tests/tools/zt_log_driver\.cxx:[0-9]+: \[WARN\]:general +hello$)"},
        {{"ZT_LOG_FILE_LINE=yes"}, R"(^ +[0-9]+\.[0-9]{2} \[WARN\]:general +hello$)"},
        {{"ZT_LOG_FILE_LINE=0"}, R"(^ +[0-9]+\.[0-9]{2} \[WARN\]:general +hello$)"},
        {{"ZT_WINDEBUG=1"}, R"(^ +[0-9]+\.[0-9]{2} \[WARN\]:general +hello$)"},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.env = c.env;
        zttest::ChildResult r = runChild({kDriver, "hello"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> err = lines(r.err);
        // Must stop the test on a mismatch, since err[0] is read next.
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_TRUE(std::regex_match(err[0], std::regex(c.pattern))) << err[0];
    }
}

TEST(logProgram, TheQueueIsDrainedAtExit)
{
    constexpr int kLines = 20000;
    zttest::ChildResult r = runChild({kDriver, "many", std::to_string(kLines)});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), static_cast<std::size_t>(kLines));
    const std::regex line(R"(^ +[0-9]+\.[0-9]{2} \[INFO\]:io +line ([0-9]+)$)");
    for (int i = 0; i < kLines; ++i) {
        std::smatch m;
        // Asserting inside the loop ends the test at the first bad line instead of reporting up to
        // 20000 of them.
        ASSERT_TRUE(std::regex_match(err[i], m, line)) << err[i];
        ASSERT_EQ(std::stoi(m[1]), i);
    }
}

// A thread that goes on logging while the process exits: whatever it logged
// until the process ended appears, in order and without a gap, across the
// switch from the worker to direct delivery.
TEST(logProgram, AThreadLoggingThroughExitLosesNothingInBetween)
{
    // How far the thread gets before the process ends depends on scheduling, so one run would show
    // just one timing.
    for (int run = 0; run < 3; ++run) {
        zttest::ChildResult r = runChild({kDriver, "through"});
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> err = lines(r.err);
        // The floor keeps the loop below from passing on little or no output.
        ASSERT_GE(err.size(), 1000u);
        const std::regex line(R"(^ +[0-9]+\.[0-9]{2} \[WARN\]:general +tick ([0-9]+)$)");
        // The last line may have been cut off by the end of the process.
        for (std::size_t i = 0; i + 1 < err.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(err[i], m, line)) << err[i];
            ASSERT_EQ(std::stoul(m[1]), i) << "run " << run;
        }
    }
}

TEST(logProgram, MessagesFromStaticDestructorsStillAppear)
{
    zttest::ChildResult r = runChild({kDriver, "late"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_NE(err[0].find("[WARN]:general    early"), std::string::npos);
    EXPECT_NE(err[1].find("[WARN]:general    late"), std::string::npos);
}

TEST(logProgram, StandardOutputRedirectedWithoutStandardErrorEndsWithCode3)
{
    ChildOptions options;
    // Nothing the child writes to descriptor 2 can be collected now, so the exit code has to carry
    // the result.
    options.closeStderr = true;
    zttest::ChildResult r = runChild({kDriver, "start"}, options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
}

TEST(logProgram, LogDeltasAreReadBeforeMain)
{
    ChildOptions options;
    // An empty file prefix matches any file and main is the function prefix. Debug is 2, so +2
    // gives 4, which is warn.
    options.env = {"ZT_LOG_DELTAS=:main=+2"};
    zttest::ChildResult r = runChild({kDriver, "quiet"}, options);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 3u) << r.err;
    // The two parsing reports carry no time or priority columns, hence patterns of their own.
    EXPECT_TRUE(std::regex_match(
        err[0], std::regex(R"(^\S*LogDeltas\.cxx:[0-9]+: Parsing \$ZT_LOG_DELTAS: ':main=\+2'$)")))
        << err[0];
    EXPECT_TRUE(std::regex_match(
        err[1], std::regex(R"(^\S*LogDeltas\.cxx:[0-9]+: adding file_prefix= function_prefix=main line=-1 delta=2$)")))
        << err[1];
    // The debug message of main is raised to a warning.
    EXPECT_TRUE(std::regex_match(err[2], std::regex(R"(^ +[0-9]+\.[0-9]{2} \[WARN\]:general +quiet$)")))
        << err[2];

    // The control run: without the rule the debug message stays hidden, so the lines above came
    // from the variable.
    r = runChild({kDriver, "quiet"});
    EXPECT_EQ(r.err, "");
}
