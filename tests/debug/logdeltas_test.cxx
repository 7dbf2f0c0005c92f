#include <zentor/debug/LogDeltas.hxx>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zentor/debug/logstream.hxx>

#include "test_support.hxx"

namespace {

// The rules of the process-wide instance for one test, and what parsing
// them reported (without the "file:line: " of the reporting statement).
class LogDeltasTest : public ::testing::Test {
protected:
    std::vector<std::string> parse(const char* text)
    {
        zttest::StderrCapture capture;
        logDeltasSet(text);
        std::vector<std::string> reports;
        for (const std::string& line : zttest::lines(capture.text())) {
            std::string::size_type pos = line.find(": ");
            reports.push_back(pos == std::string::npos ? line : line.substr(pos + 2));
        }
        return reports;
    }
    void TearDown() override { parse(""); }
};

} // namespace

TEST_F(LogDeltasTest, ParsingReportsEveryItem)
{
    struct Case {
        const char* text;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"general=+2", {"adding file_prefix=general function_prefix= line=-1 delta=2"}},
        {":myFunction=-1", {"adding file_prefix= function_prefix=myFunction line=-1 delta=-1"}},
        {"file:12=1", {"adding file_prefix=file function_prefix= line=12 delta=1"}},
        {"file::12=1", {"adding file_prefix=file function_prefix= line=12 delta=1"}},
        {"a:f:3:ignored=1", {"adding file_prefix=a function_prefix=f line=3 delta=1"}},
        {"noequals", {"Ignoring item 'noequals' because invalid delta ''"}},
        {"a=abc", {"Ignoring item 'a=abc' because invalid delta 'abc'"}},
        {"a=", {"Ignoring item 'a=' because invalid delta ''"}},
        {"a=+", {"Ignoring item 'a=+' because invalid delta '+'"}},
        {"a=99999999999", {"Ignoring item 'a=99999999999' because invalid delta '99999999999'"}},
        {"a:f:x1=2", {"Ignoring item 'a:f:x1=2' because invalid line number 'x1'"}},
        {"a:f:-=2", {"Ignoring item 'a:f:-=2' because invalid line number '-'"}},
        {"a=1,,b=2",
         {"adding file_prefix=a function_prefix= line=-1 delta=1",
          "Ignoring item '' because invalid delta ''",
          "adding file_prefix=b function_prefix= line=-1 delta=2"}},
        {"a=1 b=-3,", // a trailing separator ends the text
         {"adding file_prefix=a function_prefix= line=-1 delta=1",
          "adding file_prefix=b function_prefix= line=-1 delta=-3"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.reports) << c.text;
}

TEST_F(LogDeltasTest, TheLongestPrefixesWin)
{
    parse("/src/=1 /src/io/=2 /src/io/:read=3 /src/io/:read=4 :log=-1 /src/x.cxx:7=5");
    struct Case {
        const char* file;
        const char* function;
        int line;
        int delta;
    };
    const Case cases[] = {
        {"/src/io/a.cxx", "write", 1, 2},       // the longer file prefix
        {"/src/io/a.cxx", "readAll", 1, 3},     // then the longer function prefix; first of equals
        {"/src/b.cxx", "f", 1, 1},
        {"/other.cxx", "logThing", 1, -1},      // an empty file prefix matches every file
        {"/other.cxx", "f", 1, 0},              // no match
        {"/src/x.cxx", "f", 7, 5},
        {"/src/x.cxx", "g", 8, 1},              // the line rule only fits its line
        {nullptr, "logNull", 1, -1},            // a null file counts as empty
        {"/src/io/n.cxx", nullptr, 1, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogDeltas::instance().getDelta(c.file, c.line, c.function), c.delta)
            << (c.file ? c.file : "(null)") << " " << (c.function ? c.function : "(null)") << " " << c.line;
}

TEST_F(LogDeltasTest, NewRulesEmptyTheCache)
{
    static const char file[] = "/src/cache.cxx";
    static const char function[] = "f";
    parse("/src/=1");
    EXPECT_EQ(LogDeltas::instance().getDelta(file, 3, function), 1);
    EXPECT_EQ(LogDeltas::instance().getDelta(file, 3, function), 1); // cached
    parse("/src/=-2");
    EXPECT_EQ(LogDeltas::instance().getDelta(file, 3, function), -2);
    parse("");
    EXPECT_EQ(LogDeltas::instance().getDelta(file, 3, function), 0);
}

TEST_F(LogDeltasTest, AppliedPrioritiesStayInRange)
{
    parse(":up=+3 :down=-5 :less=-1 :none=0");
    struct Case {
        int priority;
        const char* function;
        bool copied;
        int expected;
    };
    const Case cases[] = {
        {ZT_WARN, "up", false, ZT_ALERT},           // never lifted into popup
        {ZT_DEBUG, "down", false, ZT_BULK},         // never below 1
        {ZT_DEV_ALERT, "up", false, 9},             // never above 9
        {ZT_DEV_WARN, "less", false, ZT_POPUP},
        {ZT_POPUP, "up", false, 9},
        {ZT_INFO, "none", false, ZT_INFO},
        {ZT_WARN, "up", true, ZT_WARN},             // copied names keep their priority
        {ZT_DEBUG, "other", false, ZT_DEBUG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logDeltaApply(c.priority, "f.cxx", 1, c.function, c.copied), c.expected)
            << c.priority << " " << c.function;
}

namespace probe {

bool debugPasses()
{
    ZT_FUNCTION_NAME_DECL(fn);
    return ztlog().wouldLog(ZT_GENERAL, ZT_DEBUG, __FILE__, __LINE__, fn.text);
}

} // namespace probe

TEST_F(LogDeltasTest, ADeltaLetsOneCallSiteThroughTheLevels)
{
    logstream::shutdown();
    ztlog().clearCallbacks();
    ztlog().setLogLevels(ZT_ALL, ZT_ALERT);
    EXPECT_FALSE(probe::debugPasses());
    parse(":probe::=+1");
    EXPECT_TRUE(probe::debugPasses()); // debug + 1 is info, which is always queued
    parse(":probe::debugPasses=+1 :probe::=-1");
    EXPECT_TRUE(probe::debugPasses());
    // The rules are process-wide: a new stream applies them too, and
    // clearing them is seen at once.
    logstream::shutdown();
    ztlog().clearCallbacks();
    EXPECT_TRUE(probe::debugPasses());
    parse("");
    EXPECT_FALSE(probe::debugPasses());
    logstream::shutdown();
}

// Source files are named from the repository root, so a rule names them the
// same way on every machine that builds the tree.
TEST_F(LogDeltasTest, FileRulesNameSourcesFromTheRepositoryRoot)
{
    EXPECT_STREQ(__FILE__, "tests/debug/logdeltas_test.cxx");
    logstream::shutdown();
    ztlog().clearCallbacks();
    ztlog().setLogLevels(ZT_ALL, ZT_ALERT);
    EXPECT_FALSE(probe::debugPasses());
    parse("tests/debug/=+1");
    EXPECT_TRUE(probe::debugPasses());
    parse("tests/debug/logdeltas_test.cxx:probe::=+1");
    EXPECT_TRUE(probe::debugPasses());
    parse("tests/io/=+1");
    EXPECT_FALSE(probe::debugPasses());
    parse("");
    logstream::shutdown();
}
