#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include <osg/Image>

#include <tests/support/log_recorder.hxx>
#include <tests/support/read_file.hxx>
#include <tests/support/scoped_env.hxx>
#include <tests/support/temp_dir.hxx>

#include <utils/ovviewer/MEncoderCaptureOperation.hxx>

namespace {

using ovviewer::MEncoderCaptureOperation;

// An image whose bytes count up from the first, rows padded to the packing.
osg::ref_ptr<osg::Image> countingImage(int width, int height, GLenum format, int packing = 1)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, format, GL_UNSIGNED_BYTE, packing);
    unsigned char value = 0;
    for (int row = 0; row < height; ++row)
        for (unsigned i = 0; i < image->getRowSizeInBytes(); ++i) image->data(0, row)[i] = value++;
    return image;
}

// The stub encoder first on PATH, logging into a scratch directory.
struct StubEncoder {
    StubEncoder()
        : path("PATH", std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + getenv("PATH")),
          keep("OVVIEWER_ENCODER_KEEP", "1"), output(dir / "out put.avi")
    {
    }
    std::string args() { return zttest::readFile(output + ".args"); }
    std::string data() { return zttest::readFile(output + ".data"); }
    zttest::TempDir dir;
    zttest::ScopedEnv path, keep;
    std::string output;
};

TEST(MEncoderCaptureOperation, ArgumentVectorKeepsTheOutputFileWhole)
{
    osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(30, "my video.avi", "-ovc  lavc -x");
    const std::vector<std::string> expected = {"mencoder", "-", "-demuxer", "rawvideo", "-rawvideo",
                                               "fps=30:w=1920:h=1080:format=rgb24", "-o", "my video.avi",
                                               "-ovc", "lavc", "-x"};
    EXPECT_EQ(op->encoderArguments(1920, 1080), expected);
}

TEST(MEncoderCaptureOperation, WritesRowsLastFirstAndDropsOtherSizes)
{
    StubEncoder stub;
    zttest::LogRecorder log;
    {
        osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(25, stub.output);
        // Rows of 5 pixels packed to 4 bytes: 15 bytes of pixels, 1 of padding.
        osg::ref_ptr<osg::Image> frame = countingImage(5, 3, GL_RGB, 4);
        ASSERT_EQ(frame->getRowSizeInBytes(), 16u);
        (*op)(*frame, 0);
        (*op)(*countingImage(4, 3, GL_RGB), 0);  // another size: dropped
        (*op)(*osg::ref_ptr<osg::Image>(new osg::Image), 0);  // not valid: ignored
        EXPECT_EQ(op->getWidth(), 5);
        EXPECT_EQ(op->getFramesWritten(), 1u);
        EXPECT_EQ(op->getFramesDropped(), 1u);
    }
    EXPECT_EQ(stub.args(), "-\n-demuxer\nrawvideo\n-rawvideo\nfps=25:w=5:h=3:format=rgb24\n-o\n" +
                               stub.output + "\n-ovc\nlavc\n");
    std::string expected;
    for (int row = 2; row >= 0; --row)
        for (int i = 0; i < 15; ++i) expected += char(row * 16 + i);
    EXPECT_EQ(stub.data(), expected);
    EXPECT_EQ(log.count("1 of 2 frames were not recorded"), 1);
}

TEST(MEncoderCaptureOperation, AlphaIsDroppedFromEachPixel)
{
    StubEncoder stub;
    {
        osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(30, stub.output);
        (*op)(*countingImage(2, 2, GL_RGBA), 0);
    }
    const std::string expected = {8, 9, 10, 12, 13, 14, 0, 1, 2, 4, 5, 6};
    EXPECT_EQ(stub.data(), expected);
}

TEST(MEncoderCaptureOperation, MissingEncoderIsLoggedOnceAndNothingIsWritten)
{
    zttest::TempDir empty;
    zttest::ScopedEnv path("PATH", empty.path());
    zttest::LogRecorder log;
    osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(30, empty / "never.avi");
    for (int i = 0; i < 3; ++i) (*op)(*countingImage(4, 4, GL_RGB), 0);
    EXPECT_EQ(op->getFramesWritten(), 0u);
    EXPECT_EQ(log.count("Unable to start the video encoder \"mencoder\""), 1);
}

TEST(MEncoderCaptureOperation, EncoderEndingEarlyIsLoggedOnceWithoutASignal)
{
    StubEncoder stub;
    zttest::ScopedEnv exitEarly("OVVIEWER_ENCODER_EXIT", "1");
    zttest::LogRecorder log;
    {
        osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(30, stub.output);
        // Frames larger than a pipe's buffer, so the writes meet the closed end.
        osg::ref_ptr<osg::Image> frame = countingImage(640, 480, GL_RGB);
        for (int i = 0; i < 10; ++i) (*op)(*frame, 0);
        EXPECT_GT(op->getFramesDropped(), 0u);
        EXPECT_EQ(op->getFramesWritten() + op->getFramesDropped(), 10u);
    }
    EXPECT_EQ(log.count("The video encoder ended early"), 1);
    EXPECT_EQ(log.count("frames were not recorded"), 1);
}

TEST(MEncoderCaptureOperation, StartsOnce)
{
    StubEncoder stub;
    osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(30, stub.output);
    (*op)(*countingImage(2, 2, GL_RGB), 0);
    EXPECT_FALSE(op->startEncoder());
}

} // namespace
