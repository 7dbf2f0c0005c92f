// Windows and cameras realized on the X server the suite runs under.
#include <gtest/gtest.h>

#include <osgUtil/SceneView>
#include <osgViewer/Renderer>

#include <zentor/scene/material/EffectCullVisitor.hxx>

#include <tests/ovviewer/viewer_support.hxx>

namespace {

using ovtest::ViewerFixture;

// Nothing is configured here, so the viewer has to supply one window and one camera itself, both
// found under the name "ovviewer". The later steps reuse that realized pair to check what can
// still change.
TEST(ViewerWindows, DefaultWindowAndCameraAtRealization)
{
    ViewerFixture f;
    f.viewer->realize();
    ASSERT_TRUE(f.viewer->isRealized());
    ASSERT_EQ(f.viewer->getNumDrawables(), 1u);
    ASSERT_EQ(f.viewer->getNumSlaveCameras(), 1u);
    ovviewer::Drawable* window = f.viewer->getDrawable("ovviewer");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->getGraphicsContext(), nullptr);
    const osg::GraphicsContext::Traits* traits = window->getGraphicsContext()->getTraits();
    EXPECT_EQ(traits->width, 800);
    EXPECT_EQ(traits->height, 600);
    EXPECT_EQ(traits->windowName, "ovviewer");
    EXPECT_TRUE(traits->windowDecoration);
    ovviewer::SlaveCamera* camera = f.viewer->getSlaveCamera("ovviewer");
    ASSERT_NE(camera->getCamera(), nullptr);
    EXPECT_EQ(camera->getCamera()->getGraphicsContext(), window->getGraphicsContext());
    // Both must hold the same viewport object, not just equal values, so a change of size made
    // through one is seen through the other.
    EXPECT_EQ(camera->getCamera()->getViewport(), camera->getViewport());
    EXPECT_EQ(f.viewer->getNumSlaves(), 1u);
    // Both scene views cull through effects, for either eye too.
    auto* renderer = dynamic_cast<osgViewer::Renderer*>(camera->getCamera()->getRenderer());
    ASSERT_NE(renderer, nullptr);
    // The renderer keeps two scene views and can take them in turn, so checking the first alone
    // could miss frames culled by a plain visitor. Left and right visitors serve stereo.
    for (unsigned i = 0; i < 2; ++i) {
        osgUtil::SceneView* view = renderer->getSceneView(i);
        EXPECT_NE(dynamic_cast<zentor::EffectCullVisitor*>(view->getCullVisitor()), nullptr);
        EXPECT_NE(dynamic_cast<zentor::EffectCullVisitor*>(view->getCullVisitorLeft()), nullptr);
        EXPECT_NE(dynamic_cast<zentor::EffectCullVisitor*>(view->getCullVisitorRight()), nullptr);
    }

    // Realized once: a second realize changes nothing, nor do the fixed fields.
    osg::GraphicsContext* context = window->getGraphicsContext();
    // The context pointer was kept beforehand, so a window silently recreated by the second call
    // would show up as a different address.
    f.viewer->realize();
    EXPECT_EQ(f.viewer->getNumDrawables(), 1u);
    EXPECT_FALSE(window->realize(*f.viewer));
    EXPECT_EQ(window->getGraphicsContext(), context);
    EXPECT_FALSE(window->setOffscreen(true));
    EXPECT_FALSE(window->getOffscreen());
    EXPECT_FALSE(window->setScreenIdentifier(":5"));
    // Unlike the off-screen flag and the screen identifier, full-screen is still accepted after
    // realization, hence the true among the refusals.
    EXPECT_TRUE(window->setFullscreen(true));
    EXPECT_FALSE(camera->setDrawableName("other"));
    EXPECT_FALSE(camera->realize(*f.viewer));

    f.viewer->frame();
    EXPECT_TRUE(f.viewer->updateSlaveCameras());

    // A size change from the window system reaches the single camera.
    context->resized(0, 0, 400, 200);
    // The camera covered the whole 800 by 600 window, so it takes over the new size unscaled.
    EXPECT_EQ(camera->getViewport()->width(), 400);
    EXPECT_EQ(camera->getViewport()->height(), 200);
    EXPECT_EQ(context->getTraits()->width, 400);
    const ovviewer::SlaveCamera::Frustum frustum = camera->getFrustum();
    // The frustum must follow the new shape: 400 / 200 gives an aspect of 2, where the original
    // 800 / 600 gave about 1.33.
    EXPECT_NEAR((frustum.right - frustum.left) / (frustum.top - frustum.bottom), 2.0, 1e-12);
}

TEST(ViewerWindows, TwoWindowsWithOneCameraEach)
{
    ViewerFixture f;
    // The right window starts at x 330, beyond the 320 pixels of the left one's width. Camera r is
    // placed relative to l by name, and l itself is turned by 30 degrees, so the two are linked
    // although each draws in its own window.
    ASSERT_TRUE(f.configure("<window><name>left</name><geometry><width>320</width><height>240</height></geometry></window>"
                            "<window><name>right</name><geometry><x>330</x><width>320</width><height>240</height>"
                            "</geometry></window>"
                            "<camera><name>l</name><window>left</window><view-offset><heading-deg>30</heading-deg>"
                            "</view-offset></camera>"
                            "<camera><name>r</name><window>right</window><monitor><right-of>l</right-of></monitor>"
                            "</camera>"));
    // An empty group is enough: the frames below need a scene to traverse, not anything visible.
    f.viewer->setSceneData(new osg::Group);
    f.viewer->realize();
    ASSERT_TRUE(f.viewer->isRealized());
    for (const char* name : {"left", "right"}) {
        ovviewer::Drawable* window = f.viewer->getDrawable(name);
        ASSERT_NE(window->getGraphicsContext(), nullptr) << name;
        EXPECT_TRUE(window->getGraphicsContext()->valid()) << name;
        // Two cameras attached to the same window would give counts of 2 and 0 here.
        EXPECT_EQ(window->getGraphicsContext()->getCameras().size(), 1u) << name;
    }
    EXPECT_NE(f.viewer->getDrawable("left")->getGraphicsContext(), f.viewer->getDrawable("right")->getGraphicsContext());
    for (int i = 0; i < 3; ++i) f.viewer->frame();
    // The projection follows the effective frustum with the fixed depth range.
    const osg::Matrixd projection = f.viewer->getSlaveCamera("r")->getCamera()->getProjectionMatrix();
    // For a perspective matrix these elements are -(f + n) / (f - n) and -2fn / (f - n). With n =
    // 10 and f = 80000 that is -80010 / 79990 = -1.00025 and -1600000 / 79990 = -20.0025. Changing
    // either depth limit changes both numbers.
    EXPECT_DOUBLE_EQ(projection(2, 2), -1.0002500312539067);
    EXPECT_DOUBLE_EQ(projection(3, 2), -20.002500312539066);
}

} // namespace

namespace {

// The viewer is never realized here. The windows' settings are read back and their traits created
// directly, so no full-screen window has to open.
TEST(ViewerWindows, FullScreenWindowsTakeTheirScreensSize)
{
    ViewerFixture f;
    ASSERT_TRUE(f.configure("<window><name>full</name><fullscreen>true</fullscreen>"
                            "<geometry><x>5</x><width>1366</width><height>768</height></geometry></window>"
                            "<window><name>both</name><fullscreen>true</fullscreen><video>true</video></window>"));
    const osg::GraphicsContext::ScreenSettings screen =
        f.viewer->getScreenSettings(ovviewer::Viewer::defaultScreenIdentifier());
    // Without this, a failed screen query giving zero sizes could still compare equal to traits
    // filled from the same query.
    ASSERT_GT(screen.width, 0);
    for (const char* name : {"full", "both"}) {
        ovviewer::Drawable* window = f.viewer->getDrawable(name);
        EXPECT_TRUE(window->getFullscreen()) << name;
        EXPECT_FALSE(window->getOffscreen()) << name;  // full-screen wins: nothing is recorded
        // The configured x of 5 is dropped for a full-screen window, as are the 1366 by 768 of its
        // geometry in the traits below.
        EXPECT_EQ(window->getX(), 0);
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = window->createTraits(*f.viewer);
        EXPECT_EQ(traits->width, screen.width) << name;
        EXPECT_EQ(traits->height, screen.height);
        EXPECT_FALSE(traits->windowDecoration);
    }
    // No frame has run in this test, so no time has been stepped yet.
    EXPECT_EQ(f.viewer->getTimeStep().getNanoseconds(), 0);
}

} // namespace
