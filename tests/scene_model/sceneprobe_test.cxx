// zt-sceneprobe, linked like the viewer: the model registry is installed in
// osgDB at start-up with every callback and reader of its tables, and files
// load through it into node trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <osg/Image>
#include <osgDB/WriteFile>

#include <support/run_process.hxx>

#include "model_helpers.hxx"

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

// Every file below dir with its size and modification time, one per line.
std::string listing(const std::string& dir)
{
    return zttest::runProcess("/usr/bin/find", {dir, "-type", "f", "-printf", "%P %s %T@\\n"}).out;
}

TEST(SceneProbe, SecondRunReadsTheCacheFileAndWritesNothing)
{
    scenetest::ScratchDir source, cache;
    const std::string png = source.path() + "/wide.png";
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(600, 300, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (unsigned k = 0; k < image->getTotalSizeInBytes(); ++k) image->data()[k] = k % 251;
    ASSERT_TRUE(osgDB::writeImageFile(*image, png));
    const std::string hash =
        zttest::runProcess("/usr/bin/sha1sum", {png}).out.substr(0, 40);
    ASSERT_EQ(hash.size(), 40u);

    const std::vector<std::string> args = {"--cache", cache.path(), "--image", png};
    const auto first = zttest::runProcess(kProbe, args);
    ASSERT_EQ(first.status, 0) << first.err;
    // Power-of-two size, mipmaps, and the name of the source.
    const std::string expected = "IMAGE " + png + ": 1024x512 mipmaps=11 name=\"" + png + "\"\n";
    EXPECT_TRUE(contains(first.out, expected)) << first.out; // osgDB notes may come first
    const std::string files = listing(cache.path());
    EXPECT_TRUE(contains(files, hash.substr(0, 2) + "/" + hash + ".cache.dds ")) << files;
    EXPECT_TRUE(contains(files, "cache-index.txt ")) << files;

    const auto second = zttest::runProcess(kProbe, args);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(contains(second.out, expected)) << second.out;
    EXPECT_EQ(listing(cache.path()), files);
}

} // namespace
