/*
 * Checks the viewer without realizing a window: its simulation clock, scene data, lookups by name,
 * renderer, update traversal and the purge of paged nodes. Tests that need a viewer build their
 * own ViewerFixture, so clock and scene start afresh. The pending changes of AtomicChangeListener
 * are shared by the process instead, so a test that leaves some must clear them. Where a failure
 * shows as a message, a LogRecorder is set up before the calls and the messages are counted
 * afterwards.
 */
#include <gtest/gtest.h>

#include <limits>

#include <osg/PagedLOD>
#include <osg/ProxyNode>

#include <zentor/props/AtomicChangeListener.hxx>
#include <zentor/structure/exception.hxx>

#include <tests/support/log_recorder.hxx>

#include "viewer_support.hxx"

namespace {

using ovtest::ViewerFixture;

TEST(ViewerClock, ThirtyStepsOfAThirtiethCarryIntoTheSecondsOnTheThirtyFirst)
{
    ViewerFixture f;
    // A thirtieth of a second is cut to whole nanoseconds: 1000000000 / 30 gives 33333333, and the
    // remainder of 10 is dropped.
    f.viewer->setTimeStep(ovviewer::timeStepOfFrameRate(30));
    EXPECT_EQ(f.viewer->getTimeStep().getSeconds(), 0);
    EXPECT_EQ(f.viewer->getTimeStep().getNanoseconds(), 33333333);
    // 30 * 33333333 = 999999990, still 10 ns short of a second, so the seconds stay at 0. The next
    // step reaches 1033333323 ns, which must be split into 1 s and 33333323 ns.
    for (int i = 0; i < 30; ++i) f.viewer->advance();
    EXPECT_EQ(f.viewer->getSimulationTime().getSeconds(), 0);
    EXPECT_EQ(f.viewer->getSimulationTime().getNanoseconds(), 999999990);
    f.viewer->advance();
    EXPECT_EQ(f.viewer->getSimulationTime().getSeconds(), 1);
    EXPECT_EQ(f.viewer->getSimulationTime().getNanoseconds(), 33333323);
    // The frame stamp has to carry the same time as the viewer's own clock, here as seconds in a
    // double.
    EXPECT_DOUBLE_EQ(f.viewer->getFrameStamp()->getSimulationTime(), 1.033333323);
}

TEST(ViewerClock, ZeroStepFollowsTheWallClock)
{
    ViewerFixture f;
    // Reading the clock on both sides of advance() bounds the result without assuming how long the
    // call takes.
    const ZTTimeStamp before = ZTTimeStamp::now();
    f.viewer->advance();
    const ZTTimeStamp after = ZTTimeStamp::now();
    EXPECT_GE(f.viewer->getSimulationTime(), before);
    EXPECT_LE(f.viewer->getSimulationTime(), after);
}

TEST(ViewerClock, FrameRateSteps)
{
    struct Case {
        int fps;
        int seconds, nanoseconds;
    };
    // The rates cover exact division (25), a cut remainder (30 and 60, where 16666666.67 becomes
    // 16666666) and a step of a full second, which must land in the seconds with 0 ns left.
    for (const Case& c : {Case{25, 0, 40000000}, Case{30, 0, 33333333}, Case{1, 1, 0}, Case{60, 0, 16666666}}) {
        const ZTTimeStamp step = ovviewer::timeStepOfFrameRate(c.fps);
        EXPECT_EQ(step.getSeconds(), c.seconds) << c.fps;
        EXPECT_EQ(step.getNanoseconds(), c.nanoseconds) << c.fps;
    }
}

TEST(Viewer, SceneDataReplacesAndInsertKeeps)
{
    ViewerFixture f;
    // These references keep the groups alive whatever the viewer drops, so the pointer comparisons
    // below stay meaningful.
    osg::ref_ptr<osg::Node> a = new osg::Group, b = new osg::Group, c = new osg::Group;
    f.viewer->setSceneData(a.get());
    f.viewer->setSceneData(b.get());
    osg::Group* root = f.viewer->getSceneDataGroup();
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_EQ(root->getChild(0), b.get());
    f.viewer->insertSceneData(c.get());
    EXPECT_EQ(root->getNumChildren(), 2u);
    // The scene data is the group that holds the nodes, not the node last passed to
    // setSceneData().
    EXPECT_EQ(f.viewer->getSceneData(), root);
}

TEST(Viewer, LookupsOfMissingNames)
{
    ViewerFixture f;
    EXPECT_EQ(f.viewer->getDrawable("nothing"), nullptr);
    // The largest unsigned value means "not found", since 0 is the index of the first drawable.
    EXPECT_EQ(f.viewer->getDrawableIndex("nothing"), std::numeric_limits<unsigned>::max());
    EXPECT_EQ(f.viewer->getDrawable(0u), nullptr);
    EXPECT_EQ(f.viewer->getSlaveCamera("nothing"), nullptr);
    EXPECT_EQ(f.viewer->getSlaveCameraIndex("nothing"), std::numeric_limits<unsigned>::max());
    ovviewer::Drawable* d = f.viewer->getOrCreateDrawable("w");
    EXPECT_EQ(f.viewer->getOrCreateDrawable("w"), d);
    EXPECT_EQ(f.viewer->getDrawableIndex("w"), 0u);
    EXPECT_EQ(f.viewer->getNumDrawables(), 1u);
}

TEST(Viewer, RendererIsSetOnce)
{
    ViewerFixture f;
    zttest::LogRecorder log;
    ovviewer::Renderer* first = f.viewer->getRenderer();
    f.viewer->setRenderer(nullptr);
    // Held in a shared pointer so that the refused renderer is still released at the end of the
    // test.
    ZTSharedPtr<ovviewer::Renderer> second = new ovviewer::Renderer;
    f.viewer->setRenderer(second.get());
    EXPECT_EQ(f.viewer->getRenderer(), first);
    EXPECT_EQ(log.count("Viewer::setRenderer(): Setting the renderer to zero is not supported!"), 1);
    EXPECT_EQ(log.count("Viewer::setRenderer(): Setting the renderer twice is not supported!"), 1);
}

TEST(Viewer, UnrealizedCameraFailsItsUpdate)
{
    ViewerFixture f;
    // The configuration is accepted, but nothing here calls realize(), so the camera has no open
    // window to update.
    ASSERT_TRUE(f.configure("<window><name>w</name></window><camera><name>c</name><window>w</window></camera>"));
    zttest::LogRecorder log;
    EXPECT_FALSE(f.viewer->getSlaveCamera("c")->update(*f.viewer));
    // The recorder was set up before the direct update, so the counts below cover that call and
    // this traversal together.
    f.viewer->updateTraversal();
    EXPECT_EQ(log.count("SlaveCamera::update() failed!"), 1);
    EXPECT_EQ(log.count("Renderer::update() failed!"), 1);
}

// A listener over two properties that counts its calls, or fails them.
struct Pair : zentor::AtomicChangeListener {
    Pair(ZTPropertyNode* parent, bool fails) : AtomicChangeListener(parent, {"a", "b"}), fails(fails) {}
    void valuesChanged() override
    {
        // Counted before the throw, so that calls which fail are counted too.
        ++calls;
        if (fails) throw zt_exception("no pair");
    }
    bool fails;
    int calls = 0;
};

TEST(Viewer, EachUpdateTraversalFlushesTheListenersOfSeveralProperties)
{
    ViewerFixture f;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<Pair> pair = new Pair(root->getNode("pair", true), false);
    // Setting a value does not call the listener at once; the change waits for the viewer's next
    // update traversal, which is why both are reported together.
    root->setIntValue("pair/a", 1);
    root->setIntValue("pair/b", 2);
    f.viewer->updateTraversal();
    EXPECT_EQ(pair->calls, 1);  // two changes, one call
    f.viewer->updateTraversal();
    EXPECT_EQ(pair->calls, 1);  // nothing changed since
    root->setIntValue("pair/b", 3);
    f.viewer->updateTraversal();
    EXPECT_EQ(pair->calls, 2);
}

TEST(Viewer, AFailingListenerIsLoggedOnceAndTheFramesGoOn)
{
    ViewerFixture f;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<Pair> pair = new Pair(root->getNode("pair", true), true);
    zttest::LogRecorder log;
    root->setIntValue("pair/a", 1);
    // The failed change stays pending and is tried again in each traversal, giving three calls,
    // while the same message is logged only the first time.
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(f.viewer->updateTraversal());
    EXPECT_EQ(pair->calls, 3);  // kept for the next frame
    EXPECT_EQ(log.count("Property change listeners failed: no pair"), 1);
    // The change that keeps failing is still pending and does not go away with this viewer; left
    // there, it could fail in the traversals of later tests.
    zentor::AtomicChangeListener::clearPendingChanges();
}

TEST(Viewer, PurgeKeepsTheChildrenBeforeTheFirstNamedOne)
{
    ViewerFixture f;
    osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
    lod->addChild(new osg::Group, 0, 100);
    // This is the first child with a file name, at index 1. The purge removes it and everything
    // after it, including the unnamed third child, leaving one.
    lod->addChild(new osg::Group, 100, 200, "far.ac");
    lod->addChild(new osg::Group, 200, 300);
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->addChild(new osg::Group);
    proxy->addChild(new osg::Group);
    proxy->setFileName(1, "b.ac");
    osg::ref_ptr<osg::Group> inner = new osg::Group;
    osg::ref_ptr<osg::PagedLOD> nested = new osg::PagedLOD;
    nested->addChild(new osg::Group, 0, 10, "near.ac");
    inner->addChild(nested.get());
    proxy->addChild(inner.get());  // after the named child: goes with it
    lod->setFileName(0, "");
    f.viewer->insertSceneData(lod.get());
    f.viewer->insertSceneData(proxy.get());
    f.viewer->purgeLevelOfDetailNodes();
    EXPECT_EQ(lod->getNumChildren(), 1u);
    EXPECT_EQ(proxy->getNumChildren(), 1u);

    // This node's only child has no file name and is kept, so the purge has to go on into it. The
    // first child of the node below is named, so there nothing is left.
    osg::ref_ptr<osg::PagedLOD> kept = new osg::PagedLOD;
    kept->addChild(new osg::Group, 0, 10);
    osg::ref_ptr<osg::PagedLOD> below = new osg::PagedLOD;
    below->addChild(new osg::Group, 0, 10, "x.ac");
    kept->getChild(0)->asGroup()->addChild(below.get());
    f.viewer->insertSceneData(kept.get());
    f.viewer->purgeLevelOfDetailNodes();
    EXPECT_EQ(kept->getNumChildren(), 1u);
    EXPECT_EQ(below->getNumChildren(), 0u);  // reached through the kept child
}

} // namespace
