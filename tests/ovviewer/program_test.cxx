// The program without a display: every run here ends before a window opens.
#include <gtest/gtest.h>

#include <tests/support/refused_scenery.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

// Runs the program with an environment that does not depend on the machine. Without DISPLAY no
// window can open, so each run ends by itself. The inherited OV_ROOT is cleared and replaced by
// root, which is the test data unless a test passes another.
zttest::ProcessResult runViewer(const std::vector<std::string>& args, const std::string& root = ZT_DATA_DIR)
{
    zttest::ProcessOptions options;
    options.unsetEnv = {"DISPLAY", "OV_ROOT", "OV_SCENERY", "OSG_RUN_FRAME_COUNT"};
    options.env = {{"OV_ROOT", root}};
    return zttest::runProcess(OVVIEWER_PROGRAM, args, options);
}

// Advances by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty part matches at every position and at the end, three times in "ab".
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(OvviewerProgram, UnsupportedArgumentsAndNoData)
{
    // One file that does not load, two unknown options and a data root that does not exist. The
    // root on the command line wins over the OV_ROOT set by runViewer, otherwise the preferences
    // would load.
    const zttest::ProcessResult r = runViewer({"nosuch.ac", "--bogus=1", "-x", "--ov-root", "/nonexistent"});
    EXPECT_EQ(r.status, 1) << r.err;
    // The option is reported without its value, "=1" being cut off.
    const std::size_t bogus = r.err.find("Unsupported argument: --bogus\n");
    const std::size_t x = r.err.find("Unsupported argument: -x\n");
    ASSERT_NE(bogus, std::string::npos) << r.err;
    ASSERT_NE(x, std::string::npos);
    EXPECT_LT(bogus, x);
    // Exactly two, so --ov-root and its value are not taken for unknown options.
    EXPECT_EQ(countOf(r.err, "Unsupported argument: "), 2u);
    // A bad root is reported for preferences and for materials but does not stop the start-up.
    // What ends the run is that no data was loaded, and that message has to come after these.
    EXPECT_EQ(countOf(r.err, "Problems loading Orvane preferences.\nProbably OV_ROOT is not properly set."), 1u);
    EXPECT_EQ(countOf(r.err, "Problems loading Orvane materials.\nProbably OV_ROOT is not properly set."), 1u);
    EXPECT_NE(r.err.find(std::string(OVVIEWER_PROGRAM) + ": No data loaded"), std::string::npos);
    EXPECT_LT(r.err.find("Problems loading Orvane preferences."), r.err.find("No data loaded"));
}

TEST(OvviewerProgram, RendererConfigurations)
{
    const zttest::ProcessResult rejected = runViewer({"--renderer=x", "nosuch.ac"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_NE(rejected.err.find("Unknown renderer configuration \"x\" given on the command line."), std::string::npos);
    // An unknown renderer ends the run before any file is loaded, so the message about missing
    // data must not appear.
    EXPECT_EQ(rejected.err.find("No data loaded"), std::string::npos);
    // The empty renderer is the built-in one: start-up goes on to the load.
    const zttest::ProcessResult accepted = runViewer({"--renderer=", "nosuch.ac"});
    EXPECT_EQ(accepted.status, 1);
    EXPECT_EQ(accepted.err.find("Unknown renderer"), std::string::npos);
    EXPECT_NE(accepted.err.find("No data loaded"), std::string::npos);
}

TEST(OvviewerProgram, HlaAndPropertiesReachTheTree)
{
    // "--hla nosuch.ac" takes the file as its value: the whole earth is
    // loaded instead, which cannot be built yet.
    const zttest::ProcessResult r = runViewer({"--hla", "nosuch.ac", "--prop", "sim/foo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to enter HLA/RTI viewer mode: HLA/RTI disabled at compile time."), std::string::npos);
    EXPECT_NE(r.err.find("Unsupported argument: --prop\n"), std::string::npos);
    // The name would turn up in an error if it had been tried as a file, so its absence shows that
    // --hla consumed it.
    EXPECT_EQ(r.err.find("nosuch.ac"), std::string::npos);
    EXPECT_EQ(r.err.find("Problems loading Orvane"), std::string::npos);
}

TEST(OvviewerProgram, UnreadableConfigGoesOn)
{
    const zttest::ProcessResult r = runViewer({"--config", "missing.xml", "nosuch.ac"});
    EXPECT_EQ(r.status, 1);
    // A configuration file that cannot be read is only reported, and the run goes on to its files.
    // Contrast this with one that is read but describes invalid cameras, which ends the program.
    EXPECT_NE(r.err.find("Problems loading config file \"missing.xml\" given on the command line."),
              std::string::npos);
    EXPECT_NE(r.err.find("No data loaded"), std::string::npos);
}

TEST(OvviewerProgram, NoWindowToOpenIsAFailure)
{
    // This model does load, so the run gets past the data check and fails only when the window is
    // to be realized.
    const zttest::ProcessResult r = runViewer({std::string(ZT_DATA_DIR) + "/Models/grass-block.ac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to realize drawable \"ovviewer\"!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Renderer::realize() failed!"), std::string::npos);
}

// What the scenery's files refuse is told once per file and reason, with
// the tile loaded twice (by its index name and by its path); an STG file
// that is there but refused is not "not found". The files load before any
// window opens, so this needs no display.
TEST(OvviewerProgram, RefusalsAreToldOncePerFile)
{
    zttest::TempDir dir("ovviewer-refusals");
    const zttest::RefusedScenery s = zttest::writeRefusedScenery(dir);
    // Setup check: with an empty path the run below would have nothing to refuse.
    ASSERT_FALSE(s.stg.empty());
    const zttest::ProcessResult r = runViewer({"--ov-scenery", s.scenery, "3088960.stg", s.stg});
    EXPECT_EQ(r.status, 1);
    // Getting as far as the window shows that the refused files did not end the run earlier.
    EXPECT_NE(r.err.find("Unable to realize drawable \"ovviewer\"!"), std::string::npos) << r.err;
    // The list names the refusals that were not told exactly once. Comparing it with an empty
    // vector makes a failure print them.
    EXPECT_EQ(zttest::notToldOnce(r.err, s.refusals), std::vector<std::string>{}) << r.err;
    EXPECT_EQ(r.err.find("file not found"), std::string::npos) << r.err;
}

TEST(OvviewerProgram, CameraRejectionsEndTheProgramBeforeAnyWindow)
{
    // The fragments are rejected for the same kinds of reason as in the camera tests, but here
    // they pass through a real file, and the exit status counts too. Sizes are checked for plain
    // and video windows alike, and 1 is the smallest allowed, so 0 fails as -1 does.
    const std::vector<std::pair<std::string, std::string>> configs = {
        {"<window><name></name></window>", "Ignoring unnamed window!"},
        {"<window><name>w</name></window><camera><window>w</window></camera>", "Camera configuration needs a name!"},
        {"<window><name>w</name></window><camera><name>c</name></camera>",
         "Camera configuration needs an assigned window!"},
        {"<camera><name>c</name><window>w</window></camera>", "Camera configuration \"c\" needs a drawable configured!"},
        {"<window><name>v</name><video>true</video><frames-per-second>-5</frames-per-second></window>",
         "Window \"v\": frames-per-second must be at least 1, not -5!"},
        {"<window><name>v</name><video>true</video><geometry><width>-640</width></geometry></window>",
         "Window \"v\": geometry/width must be at least 1, not -640!"},
        {"<window><name>v</name><video>true</video><geometry><height>0</height></geometry></window>",
         "Window \"v\": geometry/height must be at least 1, not 0!"},
        {"<window><name>w</name><geometry><width>800</width><height>-1</height></geometry></window>",
         "Window \"w\": geometry/height must be at least 1, not -1!"}};
    for (const auto& config : configs) {
        zttest::TempDir dir;
        const std::string file =
            dir.write("c.xml", "<?xml version=\"1.0\"?><PropertyList><viewer>" + config.first + "</viewer></PropertyList>");
        // The model is one that loads, so the failure can only come from the configuration.
        const zttest::ProcessResult r = runViewer({"--config", file, std::string(ZT_DATA_DIR) + "/Models/grass-block.ac"});
        EXPECT_EQ(r.status, 1) << config.first;
        EXPECT_NE(r.err.find(config.second), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Reading camera configuration failed."), std::string::npos);
        // Had the cameras been accepted, the run would have failed here for lack of a display. The
        // absence of that message shows it stopped before trying.
        EXPECT_EQ(r.err.find("Unable to realize"), std::string::npos);
    }
}

} // namespace
