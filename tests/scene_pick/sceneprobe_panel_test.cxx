// The scene probe on the panel fixture: panel.xml read through the model
// registry, updated and culled with /controls/knob at 30.
#include <gtest/gtest.h>

#include <string>

#include <support/run_process.hxx>

namespace {

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace

TEST(SceneProbePanel, PickGroupsHighlightsAndTurnedKnob)
{
    const std::string dir = std::string(ZT_TEST_DATA_DIR) + "/models/panel/";
    const auto r = zttest::runProcess(
        ZT_SCENEPROBE, {"--masks", "--prop", "/controls/knob=30", "--prop", "/controls/slider=0.5",
                        "--time", "0", "--map", "knob", "2.5", "-0.5", "0.5", "--map", "slider",
                        "3", "0", "0", "--map", "slave", "1.1", "0", "5.1", dir + "panel.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    // knob, slider, button and screen: each with its highlight group.
    EXPECT_EQ(occurrences(r.out, "Group \"pick highlight group\" mask=0x40 "), 4) << r.out;
    EXPECT_EQ(occurrences(r.out, "Group \"pick render group\" mask=0xffffffff"), 4) << r.out;
    EXPECT_EQ(occurrences(r.out, "ZTRotateTransform \"knob\""), 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "ZTTranslateTransform \"slider\""), 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "ZTRotateTransform \"screen\""), 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "Group \"catapult\" mask=0xffffdfff bvh=zentor::BVHGroup"), 1)
        << r.out;
    EXPECT_EQ(occurrences(r.out, "MatrixTransform \"locked-track slave animation\""), 1) << r.out;
    // The extras: the light with its debug volumes, the label, the smoke
    // emitter in its aligned frame.
    EXPECT_NE(r.out.find("MatrixTransform \"lamp\" mask=0xffffffff\n"
                         "      ZTLight \"\" mask=0xffffffff\n"
                         "      Switch \"\" mask=0xffffffff values=0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(occurrences(r.out, "MatrixTransform \"label\""), 1) << r.out;
    EXPECT_NE(r.out.find("MatrixTransform \"particle align\" mask=0xffffffff\n"
                         "      ModularEmitter \"\""),
              std::string::npos)
        << r.out;
    // 30° about the knob's axis line (the model's -y through (1.5, -0.5, 0.5)).
    EXPECT_EQ(occurrences(r.out, "MAP knob 2.36603 -0.5 0\n"), 1) << r.out;
    EXPECT_EQ(occurrences(r.out, "MAP slider 3 0 0.5\n"), 1) << r.out;
    // The target where it was modelled: the arm and its slave at rest.
    EXPECT_EQ(occurrences(r.out, "MAP slave 1.1 0 5.1\n"), 1) << r.out;
}
