// The viewer under ThreadSanitizer, its own start-up and frame loop in this
// instrumented test: a draw thread per context and a video window recording
// through the stub encoder while the database pager loads a paged model,
// and on the bundled scenery tiles their paged contents (video-paging.xml
// widens the rough range so that they page in from the home view). Frames
// are drawn until the pager has loaded what the view asks for, and at least
// 200. Any report ends the run with status 66.
#include <gtest/gtest.h>

#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/WriteFile>

#include <tests/ovviewer/viewer_support.hxx>
#include <tests/support/read_file.hxx>
#include <tests/support/scoped_env.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

// How many paged children the scene has and how many of them are loaded.
class PagedChildren : public osg::NodeVisitor {
public:
    PagedChildren() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& lod) override
    {
        for (unsigned i = 0; i < lod.getNumFileNames(); ++i) {
            if (lod.getFileName(i).empty()) continue;
            ++present;
            if (i < lod.getNumChildren()) ++loaded;
        }
        traverse(lod);
    }
    unsigned present = 0, loaded = 0;
};

// The program on `scene` with that configuration, recording into `output`,
// drawn with a draw thread per context until at least `paged` paged
// children are loaded and 200 frames are drawn; then every recorded frame
// reached the encoder whole.
void expectCleanRun(const std::string& config, const std::string& output, const std::vector<std::string>& scene,
                    unsigned paged)
{
    zttest::ScopedEnv path("PATH", std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + getenv("PATH"));
    std::vector<std::string> args = {"--ov-root", ZT_DATA_DIR, "--ov-scenery", std::string(ZT_DATA_DIR) + "/Scenery",
                                     "--config", std::string(ZT_TEST_DATA_DIR) + "/ovviewer/" + config,
                                     "--prop", "viewer/window/output-file=" + output};
    args.insert(args.end(), scene.begin(), scene.end());
    ovtest::ProgramRun run(args);
    ASSERT_TRUE(run.start(osgViewer::ViewerBase::DrawThreadPerContext));
    unsigned frames = 0;
    // The bound only guards a run that never gets there; instrumented
    // frames are slow.
    ASSERT_TRUE(run.frameUntil(
        [&] {
            PagedChildren children;
            run.viewer()->getSceneDataGroup()->accept(children);
            return ++frames >= 200 && children.loaded >= paged;
        },
        std::chrono::seconds(500)));
    ASSERT_EQ(run.viewer()->getVideos().size(), 1u);
    EXPECT_TRUE(run.viewer()->finishVideos());
    const unsigned long written = run.viewer()->getVideos().front()->getFramesWritten();
    EXPECT_GE(written, 150u);
    EXPECT_EQ(std::stoul(zttest::readFile(output + ".size")), written * 640 * 480 * 3);
}

TEST(OvviewerThreads, DrawThreadsAndVideoWhileThePagerLoadsAModel)
{
    zttest::TempDir dir;
    // A paged node whose only child, the bundled block, the pager loads.
    // Its folder is the node's database path: the scene-graph library puts
    // that path in front of the file name, an absolute one too.
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    paged->setCenter(osg::Vec3(0, 0, 0));
    paged->setRadius(10);
    paged->setDatabasePath(std::string(ZT_DATA_DIR) + "/Models/");
    paged->setFileName(0, "grass-block.ac");
    paged->setRange(0, 0, 1e7);
    const std::string pagedFile = dir / "paged.osgt";
    ASSERT_TRUE(osgDB::writeNodeFile(*paged, pagedFile));
    expectCleanRun("video.xml", dir / "tsan.avi", {pagedFile}, 1);
}

TEST(OvviewerThreads, DrawThreadsAndVideoWhileTheTilesContentsPageIn)
{
    // The objects of both tiles and the details of the terrain.
    zttest::TempDir dir;
    expectCleanRun("video-paging.xml", dir / "tsan.avi", {"3088960.stg", "3088961.stg"}, 3);
}

} // namespace
