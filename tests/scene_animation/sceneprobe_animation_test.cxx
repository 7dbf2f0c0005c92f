// The scene probe on the animated fixture: animated.xml read through the
// model registry (animated.ac with the wrapper's animation elements), updated
// and culled by the effect cull visitor at two times.
#include <gtest/gtest.h>

#include <string>

#include <support/run_process.hxx>

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(SceneProbeAnimation, TreeMasksAndMappedPoints)
{
    const std::string dir = std::string(ZT_TEST_DATA_DIR) + "/models/animated/";
    const auto r = zttest::runProcess(
        ZT_SCENEPROBE, {"--masks", "--prop", "/controls/door=90", "--prop", "/controls/slider=1",
                        "--prop", "/controls/fan-rpm=60", "--time", "0", "--time", "0.25",
                        "--map", "door", "2", "1", "0", "--map", "slider", "0", "4", "0", "--map",
                        "fan", "1", "0", "1", "--map", "nosuch", "0", "0", "0",
                        dir + "animated.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "ZTRotAnimTransform \"door-rotate\" mask=0xffffffff\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Group \"door-axis\" mask=0x0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ConditionNode \"condition:lamp-switch\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "mask=0xfffffffb\n")) << r.out;  // noshadow
    EXPECT_TRUE(contains(r.out, "MAP door 2 0 -1\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "MAP slider -2 4 0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "MAP fan 0 1 1\n")) << r.out;  // a quarter turn
    EXPECT_TRUE(contains(r.out, "MAP nosuch not found\n")) << r.out;
}
