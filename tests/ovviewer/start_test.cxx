// The program's start-up run in this process, up to the frame loop (no
// window opens before it).
#include <gtest/gtest.h>

#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "viewer_support.hxx"

namespace {

const std::string kModel = std::string(ZT_DATA_DIR) + "/Models/grass-block.ac";

TEST(OvviewerStart, TheVPBSwitchFollowsTheUseVPBProperty)
{
    struct Case {
        std::vector<std::string> args;
        bool vpb;
    };
    const Case cases[] = {
        {{kModel}, false},
        {{"--prop", "scenery/use-vpb=true", kModel}, true},
        {{"--prop", "scenery/use-vpb=false", kModel}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // The features are one instance for the whole process, so the switch is put back to off
        // before each run; otherwise the second case's true would still stand when the third
        // starts.
        ZTRenderFeatures::instance()->setVPBActive(false);
        std::vector<std::string> args = {"--ov-root", ZT_DATA_DIR};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ovtest::ProgramRun run(args);
        ASSERT_TRUE(run.start());
        EXPECT_EQ(ZTRenderFeatures::instance()->getVPBActive(), c.vpb);
        // The option names the property without a leading slash, yet it is set from the root, as
        // this absolute path shows.
        EXPECT_EQ(run.program->getProperties()->getBoolValue("/scenery/use-vpb"), c.vpb);
        // The options add nothing to the scene: the one model on the command line gives one child.
        EXPECT_EQ(run.viewer()->getSceneDataGroup()->getNumChildren(), 1u);
    }
    // Leaves the shared switch off for tests that run later in this process.
    ZTRenderFeatures::instance()->setVPBActive(false);
}

} // namespace
