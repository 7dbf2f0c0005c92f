// zt-sceneprobe, linked like the viewer: the model registry is installed in
// osgDB at start-up with every callback and reader of its tables, and files
// load through it into node trees.
#include <gtest/gtest.h>

#include <string>

#include <support/run_process.hxx>

namespace {

const std::string kProbe = ZT_SCENEPROBE;
const std::string kDataDir = std::string(ZT_TEST_DATA_DIR) + "/scene_model";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(SceneProbe, RegistryIsInstalledWithEveryCallbackAndReader)
{
    const auto r = zttest::runProcess(kProbe, {"--registry"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "read-file callback: model registry\n")) << r.out;
    for (const char* ext : {"xml", "gltf", "glb", "zpt", "stg", "ac", "ive", "obj", "osgb",
                            "osgt", "bqx"})
        EXPECT_TRUE(contains(r.out, std::string("node callback ") + ext + ": yes\n")) << ext;
    const char* readers[] = {
        "reader xml: \"Zentor xml database format\" (XML database reader)\n",
        "reader gltf: \"glTF ASCII loader\" (glTF loader)\n",
        "reader glb: \"glTF binary loader\" (glTF loader)\n",
        "reader zpt: \"Zentor paged terrain meta database.\" (zentor::ReaderWriterZPT)\n",
        "reader stg: \"Zentor stg database format\" (STG Database reader)\n",
        "reader bqx: \"Zentor bqx database format\" (BQX Database reader)\n",
    };
    for (const char* reader : readers) EXPECT_TRUE(contains(r.out, reader)) << reader << r.out;
}

TEST(SceneProbe, PrintsTheTreeOfALoadedModel)
{
    const auto r = zttest::runProcess(kProbe, {"--data", kDataDir, "--vertices", "tri.ac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "FILE tri.ac\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Geode \"\" bvh=zentor::BVHStaticGeometry\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Geometry \"\" vertices=3\n")) << r.out;
    EXPECT_TRUE(contains(r.out, " 1 -3 2\n")) << r.out;
}

TEST(SceneProbe, BoundingVolumesOffLeavesTheTreeOut)
{
    const auto r = zttest::runProcess(kProbe, {"--data", kDataDir, "--bvh-off", "tri.ac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Geode \"\"\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "bvh=")) << r.out;
}

TEST(SceneProbe, FailedLoadSetsTheExitStatus)
{
    const auto r = zttest::runProcess(kProbe, {"--data", kDataDir, "tri.ac", "missing.ac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "FILE tri.ac\n"));
    EXPECT_TRUE(contains(r.out, "FILE missing.ac: failed\n"));
}

} // namespace
