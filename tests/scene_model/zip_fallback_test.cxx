// A model missing from its directory is read from the directory's zip
// archive (written here with minizip).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <zentor/scene/model/modellib.hxx>

#include "capture.hxx"
#include "model_helpers.hxx"
#include "tests/support/read_file.hxx"
#include "tests/support/temp_dir.hxx"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>; // name, bytes

// Packs the given name and byte pairs into a new archive. Returns true only if the archive opened,
// every entry went in and the closing call succeeded; an empty list still makes an archive.
bool writeZip(const std::string& zipPath, const Entries& entries)
{
    zipFile zf = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    bool ok = true;
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info = {};
        // Once one call fails, ok stays false and short-circuiting skips the minizip calls for the
        // remaining entries. Within an entry the order is fixed: open, write, close.
        ok = ok &&
             zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK &&
             zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
             zipCloseFileInZip(zf) == ZIP_OK;
    }
    // zipClose stands left of the && so that the handle is closed even when an entry failed.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// The directory part of the model's name becomes the archive: Models/Foo/bar.ac is looked up as
// entry bar.ac of Models/Foo.zip.
TEST(ZipFallback, MissingModelLoadsFromTheDirectoryArchive)
{
    zttest::TempDir scratch("zt-scene-model");
    const std::string& root = scratch.path();
    // Only Models is made, without a Foo directory in it, so the model cannot be found as a plain
    // file.
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/Models'").c_str()), 0);
    const std::string ac = zttest::readFile(std::string(ZT_TEST_DATA_DIR) + "/scene_model/tri.ac");
    ASSERT_FALSE(ac.empty());
    osg::ref_ptr<osg::Image> skin = new osg::Image;
    skin->allocateImage(8, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // The image goes to disk first because its PNG bytes are what the archive needs; the entry
    // then lies next to bar.ac.
    ASSERT_TRUE(osgDB::writeImageFile(*skin, root + "/skin.png"));
    ASSERT_TRUE(writeZip(root + "/Models/Foo.zip",
                         {{"bar.ac", ac}, {"skin.png", zttest::readFile(root + "/skin.png")}}));
    ZTModelLib::init(root, nullptr);

    scenetest::LogCapture log;
    osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel("Models/Foo/bar.ac", nullptr);
    ASSERT_TRUE(node);
    EXPECT_EQ(log.count("Looking for file Models/Foo/bar.ac in archive path Path "
                        "\"Models/Foo.zip/bar.ac\""),
              1);
    // The count above guarantees that at least one such line exists, so these checks cannot pass
    // by matching nothing.
    for (const auto& line : log.entries())
        if (line.message.rfind("Looking for file", 0) == 0) {
            // The policy types of the "ac" callback are spelled out.
            EXPECT_EQ(line.function.rfind("zentor::ModelRegistryCallback<", 0), 0u) << line.function;
            EXPECT_NE(line.function.find("ACProcessPolicy, zentor::DefaultCachePolicy, "),
                      std::string::npos) << line.function;
            EXPECT_NE(line.function.find("zentor::BuildLeafBVHPolicy>::loadUsingReaderWriter"),
                      std::string::npos) << line.function;
            EXPECT_EQ(line.priority, ZT_DEBUG);
        }
    // The archive's model went through the AC chain: turned, with a tree.
    EXPECT_TRUE(scenetest::hasVertex(node.get(), osg::Vec3(1, -3, 2)));
    EXPECT_EQ(log.count("Building leaf attached boundingvolume tree for \"Models/Foo/bar.ac\"."), 1);

    // Images inside the archive are read through it as well.
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile("Models/Foo.zip/skin.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->s(), 8);
    EXPECT_EQ(image->t(), 4);

    // A name missing from the archive as well fails and says where it looked.
    log.clear();
    // The log was emptied just before, so the count below covers this load alone. The recorder has
    // to exist before the load to see its failure report.
    scenetest::FailureCapture failures;
    EXPECT_FALSE(ZTModelLib::loadModel("Models/Foo/none.ac", nullptr));
    EXPECT_EQ(log.count("in archive path Path \"Models/Foo.zip/none.ac\""), 1);
    EXPECT_EQ(failures.reports().size(), 1u);
}

} // namespace
