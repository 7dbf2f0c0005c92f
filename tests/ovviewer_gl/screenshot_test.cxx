// Screenshots taken with the key `c` in the program's window.
#include <gtest/gtest.h>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <zentor/platform/fs.hxx>

#include <tests/ovviewer/viewer_support.hxx>
#include <tests/support/file_size_limit.hxx>
#include <tests/support/log_recorder.hxx>
#include <tests/support/scoped_env.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

void pressC(ovviewer::Viewer& viewer)
{
    viewer.getEventQueue()->keyPress('c');
    viewer.getEventQueue()->keyRelease('c');
}

TEST(OvviewerScreenshot, OneThatCannotBeWrittenIsLoggedAndTheViewerGoesOn)
{
    zttest::TempDir dir;
    const std::string config = dir.write(
        "window.xml",
        "<?xml version=\"1.0\"?><PropertyList><viewer>"
        "<window><name>w</name><geometry><width>160</width><height>120</height></geometry></window>"
        "<camera><name>c</name><window>w</window></camera></viewer></PropertyList>");
    zttest::ScopedCwd cwd(dir.path());
    ovtest::ProgramRun run({"--ov-root", ZT_DATA_DIR, "--config", config, std::string(ZT_DATA_DIR) + "/Models/grass-block.ac"});
    ASSERT_TRUE(run.start());
    run.viewer()->realize();
    ASSERT_TRUE(run.viewer()->isRealized());
    run.viewer()->frame();
    zttest::LogRecorder log;

    // On a full disk: the picture is not written, the frames go on.
    const std::string failed = "Unable to write the screenshot \"screen_shot_0_0.png\": File too large";
    {
        zttest::FileSizeLimit full(64);  // less than any PNG
        pressC(*run.viewer());
        ASSERT_TRUE(run.frameUntil([&] { return log.count(failed) > 0; }));
    }
    EXPECT_EQ(log.count(failed), 1);
    for (const char* name : {"screen_shot_0_0.png", "screen_shot_0_0.png.tmp"})
        EXPECT_FALSE(zentor::platform::pathExists(dir / name)) << name;
    EXPECT_FALSE(run.viewer()->done());

    // With room again the next one is written whole: the green block in the
    // middle, the clear colour in the corners.
    pressC(*run.viewer());
    const std::string shot = dir / "screen_shot_0_1.png";
    ASSERT_TRUE(run.frameUntil([&] { return zentor::platform::pathExists(shot); }));
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(shot);
    ASSERT_TRUE(image.valid());
    ASSERT_EQ(image->s(), 160);
    ASSERT_EQ(image->t(), 120);
    const osg::Vec4 centre = image->getColor(80, 60);
    EXPECT_GT(centre.g(), 0.4f);
    EXPECT_GT(centre.g(), centre.r() * 1.5f);
    EXPECT_GT(centre.g(), centre.b() * 2.0f);
    for (auto xy : {std::pair<int, int>{0, 0}, {159, 0}, {0, 119}, {159, 119}})
        EXPECT_EQ(image->getColor(xy.first, xy.second), osg::Vec4(0, 0, 0, 1)) << xy.first << "," << xy.second;
}

// Presses `c` in a run of the configuration, which has an ordinary window
// of 160 x 120 and a video window: the picture is of the window, and the
// video misses no frame and records on.
void expectScreenshotOfTheWindowBesideTheVideo(const zttest::TempDir& dir, const std::string& config)
{
    zttest::ScopedCwd cwd(dir.path());
    zttest::ScopedEnv path("PATH", std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + getenv("PATH"));
    ovtest::ProgramRun run({"--ov-root", ZT_DATA_DIR, "--config", config, std::string(ZT_DATA_DIR) + "/Models/grass-block.ac"});
    ASSERT_TRUE(run.start());
    ASSERT_EQ(run.viewer()->getVideos().size(), 1u);
    const osg::ref_ptr<ovviewer::MEncoderCaptureOperation> recording = run.viewer()->getVideos().front();
    ASSERT_TRUE(run.frameUntil([&] { return recording->getFramesWritten() >= 3; }));

    // One screenshot, of the 160 x 120 window; each frame drawn meanwhile
    // went to the video too.
    const unsigned frameBefore = run.viewer()->getFrameStamp()->getFrameNumber();
    const unsigned long writtenBefore = recording->getFramesWritten();
    pressC(*run.viewer());
    std::string shot;
    ASSERT_TRUE(run.frameUntil([&] {
        // Named by the context the picture came from.
        for (const char* name : {"screen_shot_0_0.png", "screen_shot_1_0.png"})
            if (zentor::platform::pathExists(dir / name)) shot = dir / name;
        return !shot.empty();
    }));
    const unsigned framesDrawn = run.viewer()->getFrameStamp()->getFrameNumber() - frameBefore;
    EXPECT_EQ(recording->getFramesWritten() - writtenBefore, framesDrawn);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(shot);
    ASSERT_TRUE(image.valid()) << shot;
    EXPECT_EQ(image->s(), 160) << shot;
    EXPECT_EQ(image->t(), 120) << shot;

    // The video records on.
    const unsigned long written = recording->getFramesWritten();
    ASSERT_TRUE(run.frameUntil([&] { return recording->getFramesWritten() >= written + 3; },
                               std::chrono::seconds(30)));
    EXPECT_TRUE(run.viewer()->finishVideos());
}

TEST(OvviewerScreenshot, OneBesideAVideoShowsTheWindowAndTheVideoGoesOn)
{
    // An ordinary window and a video window, in either order. The
    // screenshot is of the ordinary window, and the video's capture on its
    // own camera is left alone: no frame of it is lost to the screenshot,
    // and it goes on recording afterwards.
    const std::string windowXml =
        "<window><name>main</name><geometry><width>160</width><height>120</height></geometry></window>";
    const std::string cameras =
        "<camera><name>main</name><window>main</window></camera>"
        "<camera><name>video</name><window>video</window></camera>";
    for (const bool videoFirst : {false, true}) {
        SCOPED_TRACE(videoFirst ? "video window first" : "ordinary window first");
        zttest::TempDir dir;
        const std::string video = dir / "beside.avi";
        const std::string videoXml =
            "<window><name>video</name><video>true</video><frames-per-second>25</frames-per-second>"
            "<output-file>" + video + "</output-file>"
            "<geometry><width>320</width><height>240</height></geometry></window>";
        const std::string config = dir.write(
            "window-and-video.xml", "<?xml version=\"1.0\"?><PropertyList><viewer>" +
                                        (videoFirst ? videoXml + windowXml : windowXml + videoXml) + cameras +
                                        "</viewer></PropertyList>");
        expectScreenshotOfTheWindowBesideTheVideo(dir, config);
    }
}

} // namespace
