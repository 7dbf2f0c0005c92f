// ovviewer recording video of a bundled model under the suite's X server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <tests/support/read_file.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

const std::string kModel = std::string(ZT_DATA_DIR) + "/Models/grass-block.ac";
const std::string kVideoConfig = std::string(ZT_TEST_DATA_DIR) + "/ovviewer/video.xml";
constexpr std::size_t kFrameBytes = 640 * 480 * 3;

zttest::ProcessResult runViewer(const std::vector<std::string>& args, const std::string& path,
                                std::vector<std::pair<std::string, std::string>> env = {})
{
    zttest::ProcessOptions options;
    options.env = std::move(env);
    options.env.push_back({"OSG_RUN_FRAME_COUNT", "60"});
    options.env.push_back({"OV_ROOT", ZT_DATA_DIR});
    options.env.push_back({"PATH", path});
    options.timeoutMs = 120000;
    return zttest::runProcess(OVVIEWER_PROGRAM, args, options);
}

std::string stubPath()
{
    return std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + getenv("PATH");
}

std::vector<std::string> videoArgs(const std::string& output)
{
    return {"--config", kVideoConfig, "--prop", "viewer/window/output-file=" + output, kModel};
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(OvviewerVideo, StubEncoderGetsTheArgumentVectorAndEveryFrame)
{
    zttest::TempDir dir;
    const std::string output = dir / "my video.avi";
    const zttest::ProcessResult r = runViewer(videoArgs(output), stubPath(), {{"OVVIEWER_ENCODER_KEEP", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zttest::readFile(output + ".args"),
              "-\n-demuxer\nrawvideo\n-rawvideo\nfps=25:w=640:h=480:format=rgb24\n-o\n" + output + "\n-ovc\nlavc\n");
    const std::size_t size = std::stoul(zttest::readFile(output + ".size"));
    EXPECT_EQ(size % kFrameBytes, 0u);
    EXPECT_GE(size / kFrameBytes, 50u);

    // Frame 30 as a picture: rows arrive last first, as an image's rows are stored.
    const std::string data = zttest::readFile(output + ".data");
    ASSERT_GE(data.size(), 31 * kFrameBytes);
    osg::ref_ptr<osg::Image> frame = new osg::Image;
    frame->allocateImage(640, 480, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    for (int row = 0; row < 480; ++row)
        std::memcpy(frame->data(0, 479 - row), data.data() + 30 * kFrameBytes + row * 640 * 3, 640 * 3);
    const std::string png = std::string(ZT_BINARY_DIR) + "/ovviewer-video-frame.png";
    ASSERT_TRUE(osgDB::writeImageFile(*frame, png));
    osg::ref_ptr<osg::Image> shot = osgDB::readRefImageFile(png);
    ASSERT_TRUE(shot.valid());

    // The block, seen face on from the home position, sits in the middle in
    // its material's green; around it is the clear colour.
    auto pixel = [&](int x, int y) { return shot->getColor(x, y); };
    for (auto xy : {std::pair<int, int>{320, 240}, {300, 220}, {340, 260}}) {
        const osg::Vec4 c = pixel(xy.first, xy.second);
        EXPECT_GT(c.g(), 0.4f) << xy.first << "," << xy.second;
        EXPECT_GT(c.g(), c.r() * 1.5f);
        EXPECT_GT(c.g(), c.b() * 2.0f);
    }
    int green = 0, clear = 0;
    for (int y = 0; y < 480; y += 4)
        for (int x = 0; x < 640; x += 4) {
            const osg::Vec4 c = pixel(x, y);
            if (c.r() == 0 && c.g() == 0 && c.b() == 0) ++clear;
            else if (c.g() > c.r() && c.g() > c.b()) ++green;
        }
    EXPECT_GT(green, 200);                    // hundreds of samples, not a speck
    EXPECT_LT(green, 160 * 120 / 4);          // and not a fill
    EXPECT_EQ(green + clear, 160 * 120);
    for (auto xy : {std::pair<int, int>{0, 0}, {639, 0}, {0, 479}, {639, 479}})
        EXPECT_EQ(pixel(xy.first, xy.second), osg::Vec4(0, 0, 0, 1));
}

TEST(OvviewerVideo, RealEncoderWritesAVideoOfEveryFrame)
{
    if (std::string(OVVIEWER_FFPROBE).empty()) GTEST_SKIP() << "no ffprobe";
    zttest::TempDir dir;
    const std::string output = dir / "real video.avi";
    const zttest::ProcessResult r = runViewer(videoArgs(output), getenv("PATH"));
    ASSERT_EQ(r.status, 0) << r.err;
    if (r.err.find("Unable to start the video encoder") != std::string::npos) GTEST_SKIP() << "no mencoder";
    const zttest::ProcessResult probe = zttest::runProcess(
        OVVIEWER_FFPROBE, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height,nb_read_frames", "-of", "csv=p=0", output});
    ASSERT_EQ(probe.status, 0) << probe.err;
    int width = 0, height = 0, frames = 0;
    char comma;
    std::istringstream(probe.out) >> width >> comma >> height >> comma >> frames;
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_GE(frames, 50) << probe.out;
}

TEST(OvviewerVideo, NoEncoderOnPathIsLoggedOnceAndTheRunSucceeds)
{
    zttest::TempDir dir;
    const zttest::ProcessResult r = runViewer(videoArgs(dir / "none.avi"), dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countOf(r.err, "Unable to start the video encoder \"mencoder\""), 1u) << r.err;
}

TEST(OvviewerVideo, EachVideoWindowRecordsItsOwnPicture)
{
    zttest::TempDir dir;
    const std::string config = dir.write(
        "two.xml",
        "<?xml version=\"1.0\"?><PropertyList><viewer>"
        "<window><name>small</name><video>true</video><frames-per-second>25</frames-per-second>"
        "<output-file>" + (dir / "small.avi") + "</output-file>"
        "<geometry><width>320</width><height>240</height></geometry></window>"
        "<window><name>large</name><video>true</video><frames-per-second>25</frames-per-second>"
        "<output-file>" + (dir / "large.avi") + "</output-file>"
        "<geometry><width>640</width><height>480</height></geometry></window>"
        "<camera><name>small</name><window>small</window></camera>"
        "<camera><name>large</name><window>large</window></camera>"
        "</viewer></PropertyList>");
    const zttest::ProcessResult r = runViewer({"--config", config, kModel}, stubPath());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(zttest::readFile(dir / "small.avi.args").find("fps=25:w=320:h=240:format=rgb24"), std::string::npos);
    EXPECT_NE(zttest::readFile(dir / "large.avi.args").find("fps=25:w=640:h=480:format=rgb24"), std::string::npos);
    const std::size_t small = std::stoul(zttest::readFile(dir / "small.avi.size"));
    const std::size_t large = std::stoul(zttest::readFile(dir / "large.avi.size"));
    EXPECT_EQ(small % (320 * 240 * 3), 0u);
    EXPECT_GE(small / (320 * 240 * 3), 50u);
    EXPECT_EQ(large % kFrameBytes, 0u);
    EXPECT_GE(large / kFrameBytes, 50u);
    EXPECT_EQ(r.err.find("were not recorded"), std::string::npos) << r.err;
}

} // namespace
