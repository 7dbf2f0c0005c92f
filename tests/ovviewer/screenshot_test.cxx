/*
 * Runs the screenshot operation directly on images made in memory and checks the PNG files it
 * leaves in a temporary folder. Noise from a fixed seed gives pictures that can be compared byte
 * by byte once read back and that stay large when compressed. One test covers the numbering and
 * the channel order. The other covers a failed write: the reason must reach the log, the folder
 * must stay empty, and a picture taken once there is room again must succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <zentor/platform/fs.hxx>

#include <tests/support/file_size_limit.hxx>
#include <tests/support/log_recorder.hxx>
#include <tests/support/temp_dir.hxx>

#include <utils/ovviewer/ScreenshotOperation.hxx>

namespace {

using ovviewer::ScreenshotOperation;

// A picture of noise (which PNG cannot squeeze), the bytes from a seed.
osg::ref_ptr<osg::Image> noise(int width, int height, GLenum format, unsigned seed)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // With a packing of 1 the rows have no padding, so a 7 x 5 RGBA picture is exactly 7 * 5 * 4 =
    // 140 bytes and the loop fills pixels only.
    image->allocateImage(width, height, 1, format, GL_UNSIGNED_BYTE, 1);
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i) {
        // Unsigned arithmetic wraps modulo 2^32; the top byte is taken because the low bits of
        // such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        image->data()[i] = static_cast<unsigned char>(seed >> 24);
    }
    return image;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<zentor::platform::DirEntry> entries;
    zentor::platform::listDirectory(dir, entries);
    std::vector<std::string> names;
    for (const auto& e : entries)
        if (e.name != "." && e.name != "..") names.push_back(e.name);
    // The tests compare whole vectors, so the order in which the folder is listed must not matter.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ScreenshotOperation, PicturesAreNumberedPerContextAndKeepTheirColours)
{
    zttest::TempDir dir;
    osg::ref_ptr<ScreenshotOperation> op = new ScreenshotOperation(dir / "screen_shot");
    osg::ref_ptr<osg::Image> rgba = noise(7, 5, GL_RGBA, 1), bgr = noise(4, 3, GL_BGR, 2);
    (*op)(*rgba, 0);
    (*op)(*bgr, 0);
    (*op)(*rgba, 2);
    // The second number counts within a context: context 2 starts at 0 although context 0 has
    // already taken two pictures.
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"screen_shot_0_0.png", "screen_shot_0_1.png", "screen_shot_2_0.png"}));

    // Read back as they were taken, rows bottom up; alpha and the blue-first
    // order are gone.
    osg::ref_ptr<osg::Image> first = osgDB::readRefImageFile(dir / "screen_shot_0_0.png");
    ASSERT_TRUE(first.valid());
    ASSERT_EQ(first->s(), 7);
    ASSERT_EQ(first->t(), 5);
    EXPECT_EQ(first->getPixelFormat(), GLenum(GL_RGB));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(first->data(x, y)[c], rgba->data(x, y)[c]) << x << "," << y;
    osg::ref_ptr<osg::Image> second = osgDB::readRefImageFile(dir / "screen_shot_0_1.png");
    ASSERT_TRUE(second.valid());
    // The source stores blue first, so red, channel 0 of the file, is compared with byte 2 of the
    // source pixel.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(second->data(1, 2)[c], bgr->data(1, 2)[2 - c]);
}

TEST(ScreenshotOperation, APictureThatCannotBeWrittenIsLoggedAndLeavesNoFile)
{
    struct Case {
        const char* what;
        bool missingFolder;
        std::string reason;
    };
    const Case cases[] = {
        {"a folder that does not exist", true, "No such file or directory"},
        {"a full disk", false, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zttest::TempDir dir;
        const std::string base = c.missingFolder ? dir / "gone/shot" : dir / "shot";
        osg::ref_ptr<ScreenshotOperation> op = new ScreenshotOperation(base);
        zttest::LogRecorder log;
        {
            // The limit lasts only until this block closes, which gives the later picture room
            // again. The noise is 64 * 64 * 3 = 12288 bytes raw, so its PNG cannot fit into 1000.
            std::unique_ptr<zttest::FileSizeLimit> full(c.missingFolder ? nullptr : new zttest::FileSizeLimit(1000));
            (*op)(*noise(64, 64, GL_RGB, 3), 0);
        }
        EXPECT_EQ(log.count("Unable to write the screenshot \"" + base + "_0_0.png\": " + c.reason), 1);
        EXPECT_TRUE(namesIn(dir.path()).empty());  // no picture, no temporary file

        // The next one, with room again, is written under the next number.
        if (c.missingFolder) continue;
        (*op)(*noise(64, 64, GL_RGB, 3), 0);
        // The failed picture used up number 0, so this one is number 1.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"shot_0_1.png"});
    }
}

} // namespace
