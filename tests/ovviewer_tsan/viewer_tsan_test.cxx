// ovviewer under ThreadSanitizer: 200 frames with a draw thread per
// context, the database pager paging in a model and a video window
// recording through the stub encoder. Any report ends the run with status 66.
#include <gtest/gtest.h>

#include <osg/PagedLOD>
#include <osgDB/WriteFile>

#include <tests/support/read_file.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

TEST(OvviewerThreads, TwoHundredFramesWithDrawThreadsAndVideo)
{
    zttest::TempDir dir;
    const std::string output = dir / "tsan.avi";
    // A paged node whose only child, the bundled block, the pager loads.
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    paged->setCenter(osg::Vec3(0, 0, 0));
    paged->setRadius(10);
    paged->setFileName(0, std::string(ZT_DATA_DIR) + "/Models/grass-block.ac");
    paged->setRange(0, 0, 1e7);
    const std::string pagedFile = dir / "paged.osgt";
    ASSERT_TRUE(osgDB::writeNodeFile(*paged, pagedFile));
    zttest::ProcessOptions options;
    options.env = {{"OSG_RUN_FRAME_COUNT", "200"},
                   {"OSG_THREADING", "DrawThreadPerContext"},
                   {"OV_ROOT", ZT_DATA_DIR},
                   {"PATH", std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + getenv("PATH")},
                   {"TSAN_OPTIONS", std::string("exitcode=66:halt_on_error=1:suppressions=") +
                                        OVVIEWER_TSAN_SUPPRESSIONS}};
    options.timeoutMs = 300000;
    const zttest::ProcessResult r = zttest::runProcess(
        OVVIEWER_TSAN_PROGRAM,
        {"--config", std::string(ZT_TEST_DATA_DIR) + "/ovviewer/video.xml", "--prop",
         "viewer/window/output-file=" + output, pagedFile},
        options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(std::stoul(zttest::readFile(output + ".size")) % (640 * 480 * 3), 0u);
    EXPECT_GE(std::stoul(zttest::readFile(output + ".size")) / (640 * 480 * 3), 150u);
}

} // namespace
