/*
 * Checks where getOVRoot takes its directory from: the first --ov-root= argument, then the first
 * such line of $HOME/.ovfsrc, then OV_ROOT, then a built-in default, with an empty option or
 * variable passing on to the next source. Each table case gets its own temporary home, and HOME
 * and OV_ROOT are set before the call and live as long as the case. The scan functions are also
 * called directly, on a gzip file and where there is nothing to read.
 */
#include <ovroot.hxx>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <zentor/io/iostreams/ztstream.hxx>
#include <zentor/misc/ZTPath.hxx>

#include <tests/support/scoped_env.hxx>

#include "script_file.hxx"

namespace {

std::string rootFor(const std::vector<std::string>& args)
{
    // These pointers refer into the strings of args, and no null pointer closes the array, so the
    // count is its only bound.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return getOVRoot(int(argv.size()), argv.data());
}

TEST(getOVRoot, FirstNonEmptyOfCommandLineRcFileEnvironmentAndDefault)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> rc; // contents of $HOME/.ovfsrc
        std::optional<std::string> env; // OV_ROOT
        std::string root;
    } cases[] = {
        {"command line wins", {"ovjs", "--ov-root=/cmd"}, "--ov-root=/rc\n", "/env", "/cmd"},
        {"first option counts", {"ovjs", "x", "--ov-root=/a", "--ov-root=/b"}, {}, {}, "/a"},
        {"program name is no option", {"--ov-root=/zero"}, {}, "/env", "/env"},
        {"empty option falls through", {"ovjs", "--ov-root="}, "--ov-root=/rc\n", {}, "/rc"},
        {"rc line with carriage return", {"ovjs"}, "--ov-root=/rc dir\r\n", "/env", "/rc dir"},
        {"rc blanks and other lines", {"ovjs"}, "--other=1\n\n   --ov-root=/rc2\n--ov-root=/no\n",
         {}, "/rc2"},
        {"rc last line without end", {"ovjs"}, "--ov-root=/last", {}, "/last"},
        {"rc without the option", {"ovjs"}, "--something\n", "/env", "/env"},
        {"no rc file", {"ovjs"}, {}, "/env", "/env"},
        {"empty environment", {"ovjs"}, {}, "", "..\\data"},
        {"nothing at all", {"ovjs"}, {}, {}, "..\\data"},
    };
    for (const Case& c : cases) {
        zttest::TempDir home;
        if (c.rc) home.write(".ovfsrc", *c.rc);
        // HOME is replaced even when the case has no rc file, otherwise a .ovfsrc in the real home
        // directory could decide the result.
        zttest::ScopedEnv h("HOME", home.path());
        zttest::ScopedEnv e("OV_ROOT", c.env);
        EXPECT_EQ(rootFor(c.args), c.root) << c.what;
    }
}

TEST(getOVRoot, NoHomeSkipsTheRcFile)
{
    zttest::ScopedEnv h("HOME", std::nullopt);
    zttest::ScopedEnv e("OV_ROOT", std::string("/env"));
    EXPECT_EQ(ovScanRcForOption("--ov-root="), "");
    EXPECT_EQ(rootFor({"ovjs"}), "/env");
}

TEST(ovScanForOption, ReadsGzipCompressedFiles)
{
    zttest::TempDir dir;
    {
        // The block ends the stream before the scan, because a gzip file is complete only once its
        // stream is closed.
        zt_gzofstream out(ZTPath(dir.file("rc.gz")));
        out << "# comment\n--ov-root=/packed\r\n";
    }
    EXPECT_EQ(ovScanForOption("--ov-root=", ZTPath(dir.file("rc.gz"))), "/packed");
    EXPECT_EQ(ovScanForOption("--ov-root=", ZTPath(dir.file("missing"))), "");
}

} // namespace
