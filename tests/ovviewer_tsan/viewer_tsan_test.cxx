// ovviewer under ThreadSanitizer: 200 frames with a draw thread per
// context and a video window recording through the stub encoder, the
// database pager loading a paged model, and on the bundled scenery tiles
// the tiles' paged contents (video-paging.xml widens the rough range so
// that they page in from the home view). Any report ends the run with
// status 66.
#include <gtest/gtest.h>

#include <osg/PagedLOD>
#include <osgDB/WriteFile>

#include <tests/support/read_file.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

// 200 frames of the instrumented viewer with this configuration and scene,
// recording into `output`; expects a clean run and at least 150 whole frames.
void expectCleanRun(const std::string& config, const std::string& output, const std::vector<std::string>& scene)
{
    zttest::ProcessOptions options;
    options.env = {{"OSG_RUN_FRAME_COUNT", "200"},
                   {"OSG_THREADING", "DrawThreadPerContext"},
                   {"OV_ROOT", ZT_DATA_DIR},
                   {"PATH", std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + getenv("PATH")},
                   {"TSAN_OPTIONS", std::string("exitcode=66:halt_on_error=1:suppressions=") +
                                        OVVIEWER_TSAN_SUPPRESSIONS}};
    options.timeoutMs = 300000;
    std::vector<std::string> args = {"--config", std::string(ZT_TEST_DATA_DIR) + "/ovviewer/" + config, "--prop",
                                     "viewer/window/output-file=" + output};
    args.insert(args.end(), scene.begin(), scene.end());
    const zttest::ProcessResult r = zttest::runProcess(OVVIEWER_TSAN_PROGRAM, args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No data loaded"), std::string::npos) << r.err;
    const std::size_t size = std::stoul(zttest::readFile(output + ".size"));
    EXPECT_EQ(size % (640 * 480 * 3), 0u);
    EXPECT_GE(size / (640 * 480 * 3), 150u);
}

TEST(OvviewerThreads, TwoHundredFramesWithDrawThreadsAndVideo)
{
    zttest::TempDir dir;
    // A paged node whose only child, the bundled block, the pager loads.
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    paged->setCenter(osg::Vec3(0, 0, 0));
    paged->setRadius(10);
    paged->setFileName(0, std::string(ZT_DATA_DIR) + "/Models/grass-block.ac");
    paged->setRange(0, 0, 1e7);
    const std::string pagedFile = dir / "paged.osgt";
    ASSERT_TRUE(osgDB::writeNodeFile(*paged, pagedFile));
    expectCleanRun("video.xml", dir / "tsan.avi", {pagedFile});
}

TEST(OvviewerThreads, TwoHundredFramesOnTheSceneryWhileTheirContentsPageIn)
{
    zttest::TempDir dir;
    expectCleanRun("video-paging.xml", dir / "tsan.avi", {"3088960.stg", "3088961.stg"});
}

} // namespace
