/*
 * Feeds images to MEncoderCaptureOperation and checks what reaches the encoder process, what is
 * logged and whether the video counts as complete. Most tests put a stub encoder first on PATH,
 * which records its arguments and input beside the output file; one runs the real mencoder where
 * it is installed. The first valid frame fixes the size and starts the process, so the environment
 * must be set before it. The recorded files are read only after finish() or the destruction of the
 * operation, which explains the inner scopes.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include <osg/Image>

#include <tests/support/file_size_limit.hxx>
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
    // Counts over the padding too, so a padding byte that slips into the output shows up as a
    // wrong value. The counter wraps after 255. With 16-byte rows, row 2 starts at 32.
    for (int row = 0; row < height; ++row)
        for (unsigned i = 0; i < image->getRowSizeInBytes(); ++i) image->data(0, row)[i] = value++;
    return image;
}

// The stub encoder first on PATH, logging into a scratch directory.
struct StubEncoder {
    // The old PATH is kept behind the stub's directory, so it has to be set in the test's
    // environment. The blank in the output name makes each test also check that the name is passed
    // as one argument.
    StubEncoder()
        : path("PATH", std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + getenv("PATH")),
          keep("OVVIEWER_ENCODER_KEEP", "1"), output(dir / "out put.avi")
    {
    }
    // One argument per line, each ended by a newline.
    std::string args() { return zttest::readFile(output + ".args"); }
    std::string data() { return zttest::readFile(output + ".data"); }
    // Has to stay above output: members are initialized in the order of their declaration, and
    // output is built from this directory.
    zttest::TempDir dir;
    zttest::ScopedEnv path, keep;
    std::string output;
};

TEST(MEncoderCaptureOperation, ArgumentVectorKeepsTheOutputFileWhole)
{
    // The options are split at blanks, and the double blank must not yield an empty argument. The
    // file name is never split, since it goes in as an element of its own.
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
        // The first frame settled the size at 5 x 3. The 4 x 3 frame counts as dropped, but the
        // invalid image counts as neither, hence the "1 of 2" in the log.
        EXPECT_EQ(op->getWidth(), 5);
        EXPECT_EQ(op->getFramesWritten(), 1u);
        EXPECT_EQ(op->getFramesDropped(), 1u);
    }
    // The size in the arguments comes from the first frame, and "-ovc lavc" is what the operation
    // passes when no options are given.
    EXPECT_EQ(stub.args(), "-\n-demuxer\nrawvideo\n-rawvideo\nfps=25:w=5:h=3:format=rgb24\n-o\n" +
                               stub.output + "\n-ovc\nlavc\n");
    std::string expected;
    // OSG images start with the bottom row and raw video with the top one, so the rows go out
    // reversed: bytes 32 to 46, then 16 to 30, then 0 to 14. Bytes 15, 31 and 47 are padding and
    // are left out.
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
    // Row 1 holds bytes 8 to 15 and goes first. Every fourth byte is alpha, so 11 and 15 are
    // missing, then 3 and 7 from row 0.
    const std::string expected = {8, 9, 10, 12, 13, 14, 0, 1, 2, 4, 5, 6};
    EXPECT_EQ(stub.data(), expected);
}

TEST(MEncoderCaptureOperation, MissingEncoderIsLoggedOnceAndNothingIsWritten)
{
    zttest::TempDir empty;
    // PATH is replaced, not extended, so that neither the stub nor an installed mencoder can be
    // found.
    zttest::ScopedEnv path("PATH", empty.path());
    zttest::LogRecorder log;
    osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(30, empty / "never.avi");
    // Later frames must neither log the failure again nor count as written.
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
        // Each frame is 640 * 480 * 3 = 921600 bytes. Writing to a pipe whose reader is gone
        // raises SIGPIPE, which by default would end the test program itself; that the test goes
        // on to its checks shows the signal is kept off.
        for (int i = 0; i < 10; ++i) (*op)(*frame, 0);
        EXPECT_GT(op->getFramesDropped(), 0u);
        // No frame may vanish from the count: each is either written or dropped.
        EXPECT_EQ(op->getFramesWritten() + op->getFramesDropped(), 10u);
        EXPECT_FALSE(op->finish());  // a video without its end
    }
    EXPECT_EQ(log.count("The video encoder ended early"), 1);
    EXPECT_EQ(log.count("frames were not recorded"), 1);
}

TEST(MEncoderCaptureOperation, AnEncoderEndingWithAFailureOrASignalFailsTheVideo)
{
    struct Case {
        const char* status;
        std::string message;  // empty: the video succeeds
    };
    // The messages stop at the opening quote because the path of the output follows, and it
    // differs from run to run.
    const Case cases[] = {
        {"0", ""},
        {"3", "The video encoder \"mencoder\" ended with status 3: \""},
        {"TERM", "The video encoder \"mencoder\" was ended by signal 15 (Terminated): \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        StubEncoder stub;
        zttest::ScopedEnv status("OVVIEWER_ENCODER_STATUS", c.status);
        zttest::LogRecorder log;
        osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(25, stub.output);
        for (int i = 0; i < 3; ++i) (*op)(*countingImage(8, 8, GL_RGB), 0);
        EXPECT_EQ(op->finish(), c.message.empty());
        // The result is remembered: a second call repeats the answer, and the single count below
        // would catch a second message.
        EXPECT_EQ(op->finish(), c.message.empty());  // answered again, nothing more logged
        if (c.message.empty()) {
            EXPECT_EQ(log.count("video encoder"), 0);
        } else {
            EXPECT_EQ(log.count(c.message + stub.output + "\" is not complete."), 1);
            EXPECT_EQ(log.count("video encoder"), 1);
        }
        // Three frames of 8 * 8 * 3 = 192 bytes make 576. The failure lies in how the encoder
        // ended, not in lost input.
        EXPECT_EQ(stub.data().size(), 3u * 8 * 8 * 3);  // every frame went in
    }
}

TEST(MEncoderCaptureOperation, AFileThatStopsGrowingFailsTheVideo)
{
    // 64 x 64 frames: the pipe holds 5 of them, so a file that has not
    // changed over 106 frames has stopped. The stub keeps the first 24576
    // bytes (two frames) and reads the rest into nothing, as an encoder on a
    // full disk does.
    struct Case {
        int frames;
        std::string message;
    };
    // A 64 x 64 frame is 12288 bytes, so 24576 is two of them. The run of 150 is long enough to
    // notice the standstill while recording; the run of 20 is shorter than the 106 frames needed,
    // so only finish() can find it.
    const Case cases[] = {
        {150, "\" has stopped growing at 24576 bytes while 106 more frames were written: the disk may be full."},
        {20, "\" did not grow as the encoder finished it (24576 bytes after 20 frames): it is cut short; the disk "
             "may be full."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        StubEncoder stub;
        zttest::ScopedEnv stall("OVVIEWER_ENCODER_STALL", "24576");
        zttest::LogRecorder log;
        osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(25, stub.output);
        osg::ref_ptr<osg::Image> frame = countingImage(64, 64, GL_RGB);
        for (int i = 0; i < c.frames; ++i) (*op)(*frame, 0);
        // The pipe accepted every frame, so the written count alone does not tell that the file is
        // cut short.
        EXPECT_EQ(op->getFramesWritten(), unsigned(c.frames));
        EXPECT_FALSE(op->finish());
        EXPECT_EQ(log.count("Video \"" + stub.output + c.message), 1) << log.messages().size();
        EXPECT_EQ(log.count("Video \""), 1);
    }
}

TEST(MEncoderCaptureOperation, TheRealEncoderOnAFullDiskFailsTheVideo)
{
    // mencoder ends with status 0 when it can no longer write, leaving the
    // file cut short; a file size limit makes its writes fail as a full
    // disk does.
    if (system("command -v mencoder > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mencoder";
    // The run without a limit is the control: the same frames must then give a complete video and
    // no message.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "room");
        zttest::TempDir dir;
        const std::string output = dir / "real.avi";
        zttest::LogRecorder log;
        osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(25, output);
        {
            // The limit must be in force before the first frame starts the encoder and last until
            // finish() has returned. The inner block then lifts it before the results are checked.
            std::unique_ptr<zttest::FileSizeLimit> limit(full ? new zttest::FileSizeLimit(65536) : nullptr);
            // Noise, which the encoder cannot squeeze: 65536 bytes hold a
            // few frames of it.
            osg::ref_ptr<osg::Image> frame = new osg::Image;
            frame->allocateImage(160, 120, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
            unsigned state = 1;
            for (int i = 0; i < 150; ++i) {
                for (unsigned b = 0; b < frame->getTotalSizeInBytes(); ++b) {
                    // A linear congruential generator that relies on unsigned wrap-around. The top
                    // byte is taken because the low bits of such a generator repeat after short
                    // periods. The fixed seed gives both runs the same frames.
                    state = state * 1103515245u + 12345u;
                    frame->data()[b] = static_cast<unsigned char>(state >> 24);
                }
                (*op)(*frame, 0);
            }
            EXPECT_EQ(op->finish(), !full);
        }
        EXPECT_EQ(log.count("stopped growing at 65536 bytes"), full ? 1 : 0) << zttest::readFile(output).size();
        EXPECT_EQ(log.count("Video \""), full ? 1 : 0);
    }
}

TEST(MEncoderCaptureOperation, StartsOnce)
{
    StubEncoder stub;
    osg::ref_ptr<MEncoderCaptureOperation> op = new MEncoderCaptureOperation(30, stub.output);
    (*op)(*countingImage(2, 2, GL_RGB), 0);
    // The first frame has already started the process, so an explicit start is refused.
    EXPECT_FALSE(op->startEncoder());
}

} // namespace
