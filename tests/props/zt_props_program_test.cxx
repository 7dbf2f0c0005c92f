// The zt-props driver on the property-list fixtures, run as a child process.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include <tests/support/temp_dir.hxx>
#include "../support/run_process.hxx"

namespace {

const std::string Driver = std::string(ZT_BINARY_DIR) + "/tests/tools/zt-props";
// Ends in a slash, so the tests append bare file names.
const std::string Data = std::string(ZT_TEST_DATA_DIR) + "/props/";

// Dumping a dump must reproduce it byte for byte, which shows that the output is valid input and
// that nothing it prints is lost on reloading.
TEST(ZtPropsProgram, DumpOfDumpIsByteIdentical)
{
    const zttest::ProcessResult first = zttest::runProcess(Driver, {"dump", Data + "main.xml"});
    // Stops the test on failure, since every later step works on this output.
    ASSERT_EQ(first.status, 0) << first.err;
    // Everything of the fixture made it: included, aliased, typed, indexed, kept.
    for (const char* piece :
         {"<from-root-include type=\"bool\">true</from-root-include>", "<name>trainer</name>",
          "<rate-hz type=\"int\">120</rate-hz>", "<l type=\"long\">8</l>",
          "<f type=\"float\">0.1</f>", "<v3 type=\"vec3d\">1 2.5 -3</v3>", "<engine n=\"3\">",
          "<moved n=\"1\">second</moved>", "<tagged n=\"0\" units=\"ft\">1500</tagged>",
          "<speed alias=\"/sim[0]/rate-hz[0]\"/>",
          "&amp; &quot;quoted&quot; &lt;text&gt;"})
        EXPECT_NE(first.out.find(piece), std::string::npos) << piece << "\n" << first.out;
    // The dump must contain no element whose name starts with "group".
    EXPECT_EQ(first.out.find("<group"), std::string::npos);

    zttest::TempDir dir;
    const std::string once = dir.write("once.xml", first.out);
    const zttest::ProcessResult second = zttest::runProcess(Driver, {"dump", once});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
}

TEST(ZtPropsProgram, GetAnswersThroughIncludesAndAliases)
{
    struct Case {
        const char* path;
        const char* value;
    } cases[] = {
        {"sim/model/name", "trainer"}, // from the include
        {"model-name", "trainer"},     // alias into the included part
        {"speed", "120"},              // alias to a node the including file overrode
        {"types/l", "8"},
        {"engine[3]/rpm", "2500"},
        {"tagged/_attr_/units", "ft"},
    };
    // Each lookup is a separate process that loads the fixture afresh, so no case depends on
    // another. The driver ends its answer with a single newline.
    for (const Case& c : cases) {
        const zttest::ProcessResult r = zttest::runProcess(Driver, {"get", Data + "main.xml", c.path});
        EXPECT_EQ(r.status, 0) << c.path << r.err;
        EXPECT_EQ(r.out, std::string(c.value) + "\n") << c.path;
    }
    const zttest::ProcessResult missing =
        zttest::runProcess(Driver, {"get", Data + "main.xml", "no/such/node"});
    // A missing node has its own status, 2, apart from the 1 used when a file cannot be loaded.
    EXPECT_EQ(missing.status, 2);
}

TEST(ZtPropsProgram, BrokenFileFailsWithExpatMessageAndPosition)
{
    const zttest::ProcessResult r = zttest::runProcess(Driver, {"dump", Data + "broken.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The position follows on a second line after the file name, and nothing may reach standard
    // output before the failure.
    EXPECT_EQ(r.err, "zt-props: mismatched tag at " + Data + "broken.xml,\nline 4, column 8\n");

    // An include cycle must end in an error instead of recursing without end.
    const zttest::ProcessResult loop = zttest::runProcess(Driver, {"dump", Data + "cycle-a.xml"});
    EXPECT_EQ(loop.status, 1);
    EXPECT_NE(loop.err.find("Recursive include of "), std::string::npos) << loop.err;
}

// An answer that cannot be written fails the run (status 1, the reason on
// standard error); the shell redirects the driver's standard output.
TEST(ZtPropsProgram, LostOutputFailsTheRun)
{
    // Writes to this device fail with ENOSPC, which simulates a full disk. Systems without it skip
    // the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string file = Data + "main.xml";
    const struct {
        std::vector<std::string> args;
        const char* redirect;
        int status;
        // Built with strerror so the expected reason matches the platform's wording. Closing the
        // output with ">&-" gives EBADF instead, and the /dev/null row shows the same command
        // succeeding.
        std::string err;
    } cases[] = {
        {{"dump", file}, "> /dev/full", 1, "zt-props: cannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {{"get", file, "sim/model/name"}, "> /dev/full", 1,
         "zt-props: cannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {{"get", file, "sim/model/name"}, ">&-", 1,
         "zt-props: cannot write standard output: " + std::string(std::strerror(EBADF)) + "\n"},
        {{"get", file, "sim/model/name"}, "> /dev/null", 0, ""},
    };
    for (const auto& c : cases) {
        // The first argument after the script becomes $0, here the driver, and the rest form "$@",
        // so paths need no extra quoting. The redirection is pasted into the script because the
        // shell must parse it. With exec the driver replaces the shell, so the status is the
        // driver's own.
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + std::string(c.redirect), Driver};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const zttest::ProcessResult r = zttest::runProcess("/bin/sh", args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.redirect << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.redirect;
    }
}

} // namespace
