/*
 * Checks how log callbacks filter and format entries by calling them directly, without the stream
 * or its worker. The filter is a class mask plus a minimum priority; a subclass that stores its
 * arguments then shows what processEntry passes on to the call operator. The standard error
 * callback is run inside a StderrCapture and its text matched against regular expressions, and the
 * debugger callback must leave the same capture empty. The tests build their own callbacks, so no
 * levels carry over from one to the next.
 */
#include <zentor/debug/LogCallback.hxx>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hxx"

using zentor::LogCallback;
using zentor::LogEntry;

TEST(LogCallback, ShouldOutput)
{
    struct Case {
        int mask, minimum;
        int c, p;
        bool expected;
    };
    // Apart from osg, an entry needs a class bit in common with the mask and a priority at or
    // above the minimum. An io alert therefore fails against a general mask however urgent it is.
    const Case cases[] = {
        {0, ZT_MANDATORY_INFO, ZT_OSG, ZT_BULK, true}, // osg whatever the levels
        {0, ZT_MANDATORY_INFO, ZT_GENERAL, ZT_MANDATORY_INFO, false},
        {ZT_GENERAL, ZT_WARN, ZT_GENERAL, ZT_WARN, true},
        {ZT_GENERAL, ZT_WARN, ZT_GENERAL, ZT_INFO, false},
        {ZT_GENERAL, ZT_WARN, ZT_IO, ZT_ALERT, false},
        {ZT_GENERAL, ZT_WARN, ZT_GENERAL | ZT_IO, ZT_WARN, true}, // a bit in common
        {ZT_ALL, ZT_BULK, ZT_NONE, ZT_ALERT, false},                // class 0 has no bit
    };
    for (const Case& c : cases) {
        LogCallback cb(c.mask, c.minimum);
        EXPECT_EQ(cb.shouldOutput(c.c, c.p), c.expected)
            << "mask " << c.mask << " minimum " << c.minimum << " class " << c.c << " priority " << c.p;
    }
    LogCallback cb(0, ZT_MANDATORY_INFO);
    cb.setLogLevels(ZT_IO, ZT_DEBUG);
    EXPECT_TRUE(cb.shouldOutput(ZT_IO, ZT_DEBUG));
    EXPECT_EQ(cb.getLogClasses(), ZT_IO);
    EXPECT_EQ(cb.getLogPriority(), ZT_DEBUG);
}

namespace {

// Receives what the call operator is given.
class OperatorRecorder : public LogCallback {
public:
    // Full mask and minimum 0, so the filter does not hold back the test's entry.
    OperatorRecorder() : LogCallback(ZT_ALL, 0) {}
    void operator()(int c, int p, const char* file, int line, const std::string& message) override
    {
        seen = {c, p, line};
        seenFile = file;
        seenMessage = message;
    }
    std::vector<int> seen;
    // Keeps the pointer, not a copy, so it is valid only as long as the caller's string; the test
    // passes a literal.
    const char* seenFile = nullptr;
    std::string seenMessage;
};

} // namespace

TEST(LogCallback, ProcessEntryHandsTheAdjustedPriorityToTheCallOperator)
{
    OperatorRecorder cb;
    // A developer alert as it looks after being lowered to warn. The operator must get the lowered
    // value, and the negative line with its sign intact.
    LogEntry entry(ZT_IO, ZT_WARN, ZT_DEV_ALERT, "f.cxx", -12, "fn", "text", false);
    cb.processEntry(entry);
    EXPECT_EQ(cb.seen, (std::vector<int>{ZT_IO, ZT_WARN, -12}));
    EXPECT_STREQ(cb.seenFile, "f.cxx");
    EXPECT_EQ(cb.seenMessage, "text");
}

TEST(StderrLogCallback, LineFormats)
{
    struct Case {
        int c, p;
        const char* file;
        int line;
        const char* pattern;
    };
    // The location appears only with both a file and a positive line, so -12 hides it. 0x81 has
    // two bits and thus no single name. Names are padded to ten columns plus a space; the longer
    // instrumentation gets just the space.
    const Case cases[] = {
        {ZT_GENERAL, ZT_WARN, nullptr, 0, R"(^    0\.0[0-9] \[WARN\]:general    hello\n$)"},
        {ZT_GENERAL, ZT_WARN, "a/b.cxx", -12, R"(^    0\.0[0-9] \[WARN\]:general    hello\n$)"},
        {ZT_GENERAL, ZT_WARN, "a/b.cxx", 12, R"(^    0\.0[0-9] a/b\.cxx:12: \[WARN\]:general    hello\n$)"},
        {ZT_GENERAL, ZT_WARN, nullptr, 12, R"(^    0\.0[0-9] \[WARN\]:general    hello\n$)"},
        {0x81, ZT_ALERT, nullptr, 0, R"(^    0\.0[0-9] \[ALRT\]:none       hello\n$)"},
        {ZT_INSTR, ZT_ALERT, nullptr, 0, R"(^    0\.0[0-9] \[ALRT\]:instrumentation hello\n$)"},
        {ZT_OSG, 12, nullptr, 0, R"(^    0\.0[0-9] \[UNKN\]:osg        hello\n$)"},
        {ZT_GENERAL, ZT_INFO, nullptr, 0, R"(^$)"}, // below the minimum: nothing
    };
    for (const Case& c : cases) {
        // Created anew for each case because its clock starts here; the patterns accept less than
        // a tenth of a second.
        zentor::StderrLogCallback cb(ZT_ALL, ZT_WARN);
        zttest::StderrCapture capture;
        cb(c.c, c.p, c.file, c.line, "hello");
        const std::string text = capture.text();
        EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text;
    }
}

TEST(StderrLogCallback, SecondsCountFromTheCreationOfTheCallback)
{
    zentor::StderrLogCallback cb(ZT_ALL, ZT_WARN);
    // 120,000,000 nanoseconds are 0.12 s. A clock started at the first line instead would print
    // about 0.00.
    ZTTimeStamp::sleepFor(ZTTimeStamp(0, 120000000));
    zttest::StderrCapture capture;
    cb(ZT_GENERAL, ZT_WARN, nullptr, 0, "later");
    const std::string text = capture.text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(^ +([0-9]+\.[0-9]{2}) .*\n$)"))) << text;
    EXPECT_GE(std::stod(m[1]), 0.12);
}

TEST(WinDebugLogCallback, WritesNothingOnThisSystem)
{
    // The widest levels, so that the filter cannot be the reason for the silence.
    zentor::WinDebugLogCallback cb(ZT_ALL, ZT_BULK);
    zttest::StderrCapture capture;
    cb(ZT_GENERAL, ZT_ALERT, nullptr, 0, "for the debugger");
    EXPECT_EQ(capture.text(), "");
}
