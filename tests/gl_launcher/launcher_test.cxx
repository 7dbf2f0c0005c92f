// The suites that draw run under tests/tools/xvfb-run-locked, which starts
// their X servers one at a time on the machine. While a test runs under it,
// another run starts its own server and its command: the tests of other
// programs draw meanwhile instead of waiting for this one to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <tests/support/run_process.hxx>

namespace {

TEST(GLLauncher, AnotherRunStartsItsServerWhileATestRuns)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr) << "the suite runs under the launcher";
    struct Case {
        std::string script;
        int status;
    };
    for (const Case& c : {Case{"echo \"$DISPLAY\"", 0}, Case{"echo \"$DISPLAY\"; exit 3", 3}}) {
        zttest::ProcessOptions options;
        options.timeoutMs = 300000;  // only a bound for a launcher that waits for this test
        const zttest::ProcessResult r = zttest::runProcess(ZT_GL_LAUNCHER, {"/bin/sh", "-c", c.script}, options);
        EXPECT_FALSE(r.timedOut) << c.script;
        EXPECT_EQ(r.status, c.status) << c.script << "\n" << r.err;
        EXPECT_EQ(r.out.compare(0, 1, ":"), 0) << r.out;
        EXPECT_NE(r.out, std::string(display) + "\n") << "a server of its own";
    }
}

} // namespace
