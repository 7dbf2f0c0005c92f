/*
 * Checks how a slave camera gets its view frustum, first by driving SlaveCamera directly and then
 * by building cameras and windows from XML. The CameraConfig and Drawable tests share one path: a
 * ViewerFixture is configured from a fragment or asked for a drawable, and the viewer is then
 * queried by name. Two frusta matter here: the stored one, rescaled when the viewport changes, and
 * the one from getFrustum, which also applies the field of view where no frustum was set. Monitor
 * relations work on the stored frustum through reference points, so a camera must be read before
 * another can be placed against it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <tests/support/log_recorder.hxx>

#include "viewer_support.hxx"

namespace {

using ovtest::ViewerFixture;
using ovviewer::SlaveCamera;

// Takes the extents in the order of the Frustum constructor: left, right, bottom, top, near.
// EXPECT rather than ASSERT is used so that one run reports each extent that is off.
void expectFrustum(const SlaveCamera::Frustum& f, double l, double r, double b, double t, double n)
{
    EXPECT_NEAR(f.left, l, 1e-6);
    EXPECT_NEAR(f.right, r, 1e-6);
    EXPECT_NEAR(f.bottom, b, 1e-6);
    EXPECT_NEAR(f.top, t, 1e-6);
    EXPECT_NEAR(f.near, n, 1e-6);
}

TEST(SlaveCamera, FieldOfViewIsTheTangentOfTheAngleAtNearTwo)
{
    SlaveCamera camera("c");
    camera.setViewport(0, 0, 1366, 768);
    // The tangent of the whole angle becomes the half height on a near plane at distance 2. With
    // 55 degrees that is 1.4281, and the half width is 1.4281 * 1366 / 768, about 2.540.
    camera.setFieldOfView(55);
    const double t = std::tan(55 * M_PI / 180);
    EXPECT_NEAR(t, 1.4281, 1e-4);
    expectFrustum(camera.getFrustum(), -t * 1366 / 768, t * 1366 / 768, -t, t, 2);
}

TEST(SlaveCamera, ViewportChangeScalesTheWidth)
{
    SlaveCamera camera("c");
    camera.setViewport(0, 0, 800, 600);
    // The extents are deliberately lopsided, so that scaling both sides can be told from
    // recentring them.
    camera.setFrustum(SlaveCamera::Frustum(-1, 5.0 / 3, -1, 1, 2));
    // The aspect goes from 800/600 to 1, so left and right are multiplied by 0.75: -1 becomes
    // -0.75 and 5/3 becomes 1.25. Bottom and top keep their values, as the height is what stays
    // fixed.
    camera.setViewport(0, 0, 600, 600);
    expectFrustum(camera.getStoredFrustum(), -0.75, 1.25, -1, 1, 2);
    camera.setViewport(0, 0, 600, 0);  // no height: aspect 1
    expectFrustum(camera.getFrustum(), -0.75, 1.25, -1, 1, 2);
}

TEST(SlaveCamera, MonitorGeometryPutsTheCornersOnTheBezels)
{
    SlaveCamera camera("c");
    EXPECT_EQ(camera.getReferencePoint("upperLeft"), osg::Vec2f(-1, 1));
    EXPECT_EQ(camera.getReferencePoint("middle"), osg::Vec2f(0, 0));
    // Reference points are in units of half the visible picture, so -1 and 1 are its edges. Half
    // of 40 is 20, and a bezel of 2 moves the corner to 22/20 = 1.1; vertically it is 17/15 =
    // 1.1333.
    camera.setMonitorGeometry(40, 30, 2, 2, 2, 2);
    EXPECT_FLOAT_EQ(camera.getReferencePoint("lowerLeft").x(), -1.1f);
    EXPECT_FLOAT_EQ(camera.getReferencePoint("lowerLeft").y(), -1.1333333f);
    EXPECT_FLOAT_EQ(camera.getReferencePoint("upperRight").x(), 1.1f);
    EXPECT_FLOAT_EQ(camera.getReferencePoint("upperRight").y(), 1.1333333f);
}

TEST(SlaveCamera, CoincidentReferencePointsLeaveTheFrustum)
{
    SlaveCamera reference("a"), camera("b");
    reference.setViewport(0, 0, 800, 600);
    camera.setViewport(0, 0, 800, 600);
    camera.setFrustum(SlaveCamera::Frustum(-1, 1, -1, 1, 2));
    reference.setReferencePoint("p", osg::Vec2f(0.5f, 0.5f));
    // Both points named in the reference camera are "p", so their distance is zero and gives no
    // scale to fit this camera's edge to. The call has to report failure and leave the frustum as
    // it was, not divide by that zero.
    EXPECT_FALSE(camera.setRelativeToCamera("lowerRight", "upperRight", reference, "p", "p"));
    expectFrustum(camera.getStoredFrustum(), -1, 1, -1, 1, 2);
}

TEST(SlaveCamera, HeadingTurnsAboutTheUpAxisAndOffsetsOnlyTurn)
{
    ViewerFixture f;
    SlaveCamera camera("c");
    camera.setViewOffsetDeg(90, 0, 0);
    // OSG multiplies row vectors from the left, and the eye looks along -z. A heading of 90
    // degrees must bring that direction onto the x axis with no vertical part; fabs leaves open to
    // which side.
    const osg::Vec3d turned = osg::Vec3d(0, 0, -1) * camera.getViewOffset();
    EXPECT_NEAR(std::fabs(turned.x()), 1, 1e-12);
    EXPECT_NEAR(turned.y(), 0, 1e-12);
    EXPECT_NEAR(turned.z(), 0, 1e-12);

    f.viewer->getCamera()->setViewMatrix(osg::Matrixd::translate(1, 2, 3));
    // Only the rotation of an offset may enter the view matrix. This one is a pure translation, so
    // the result must equal the master camera's matrix exactly, without 10, 20, 30 added.
    camera.setViewOffset(osg::Matrixd::translate(10, 20, 30));
    EXPECT_TRUE(camera.getViewMatrix(*f.viewer) == osg::Matrixd::translate(1, 2, 3));
}

TEST(SlaveCamera, DrawableNameFixedOnlyAfterRealization)
{
    SlaveCamera camera("c");
    // Nothing has realized this camera, so its drawable name is still open and the call returns
    // true.
    EXPECT_TRUE(camera.setDrawableName("w"));
    EXPECT_EQ(camera.getDrawableName(), "w");
}

// Two cameras side by side, the second left of the first.
std::string leftOfConfig(const std::string& physical)
{
    // Only camera "a" gets this frustum, 4/3 wide to match its 800 x 600 viewport. Camera "b" is
    // given none, so the extents the tests read from it come from the left-of relation.
    const std::string view = "<viewport><width>800</width><height>600</height></viewport>"
                             "<frustum><left>-1.3333333333333333</left><right>1.3333333333333333</right>"
                             "<bottom>-1</bottom><top>1</top><near>2</near></frustum>" + physical;
    // Camera "a" stands before "b" because the relation is resolved while "b" is being read. The
    // physical dimensions go into both cameras, so both have the same bezels.
    return "<window><name>w</name><geometry><width>1600</width><height>600</height></geometry></window>"
           "<camera><name>a</name><window>w</window>" + view + "</camera>"
           "<camera><name>b</name><window>w</window><viewport><width>800</width><height>600</height></viewport>" +
           physical + "<monitor><left-of>a</left-of></monitor></camera>";
}

TEST(CameraConfig, LeftOfSharesTheEdge)
{
    const double a = 800.0 / 600.0;
    ViewerFixture f;
    ASSERT_TRUE(f.configure(leftOfConfig("")));
    // The right edge of "b" falls on the left edge of "a", at -a, and "b" is as wide as "a", 2a.
    // With a = 4/3 this gives -4 to -1.3333 on the same near plane.
    expectFrustum(f.viewer->getSlaveCamera("b")->getFrustum(), -3 * a, -a, -1, 1, 2);
}

TEST(CameraConfig, LeftOfWithBezelsLeavesTheirGap)
{
    const double a = 800.0 / 600.0;
    ViewerFixture f;
    const std::string bezels = "<physical-dimensions><width>40</width><height>30</height>"
                               "<bezel><top>2</top><bottom>2</bottom><left>2</left><right>2</right></bezel>"
                               "</physical-dimensions>";
    ASSERT_TRUE(f.configure(leftOfConfig(bezels)));
    const SlaveCamera::Frustum b = f.viewer->getSlaveCamera("b")->getFrustum();
    // Two bezels of 2 lie between the pictures, 4 in all. Measured against the half width of 20
    // that is a gap of 0.2a, so "b" runs from -3.2a to -1.2a. The tolerance is wider than in
    // expectFrustum because reference points are floats, which cannot hold 1.1 exactly.
    EXPECT_NEAR(b.left, -3.2 * a, 1e-5);
    EXPECT_NEAR(b.right, -1.2 * a, 1e-5);
    EXPECT_NEAR(b.bottom, -1, 1e-5);
    EXPECT_NEAR(b.top, 1, 1e-5);
    EXPECT_NEAR(b.near, 2, 1e-5);
}

TEST(CameraConfig, WindowDefaultsAndKinds)
{
    ViewerFixture f;
    ASSERT_TRUE(f.configure("<window><name>plain</name></window>"
                            "<window><name>placed</name><geometry><x>10</x><y>20</y><width>300</width>"
                            "<height>200</height></geometry></window>"
                            "<window><name>video</name><video>true</video><frames-per-second>25</frames-per-second>"
                            "<geometry><x>10</x><width>640</width><height>480</height></geometry></window>"
                            "<camera><name>c</name><window>placed</window></camera>"));
    ovviewer::Drawable* plain = f.viewer->getDrawable("plain");
    // A window without geometry gets 1366 x 768 at the origin, on screen and not full-screen.
    EXPECT_EQ(plain->getWidth(), 1366);
    EXPECT_EQ(plain->getHeight(), 768);
    EXPECT_EQ(plain->getX(), 0);
    EXPECT_FALSE(plain->getFullscreen());
    EXPECT_FALSE(plain->getOffscreen());
    ovviewer::Drawable* placed = f.viewer->getDrawable("placed");
    EXPECT_EQ(placed->getX(), 10);
    EXPECT_EQ(placed->getY(), 20);
    ovviewer::Drawable* video = f.viewer->getDrawable("video");
    // A video window is off-screen, where a position has no meaning: the configured x of 10 is not
    // taken over, while the size is.
    EXPECT_EQ(video->getX(), 0);
    EXPECT_EQ(video->getWidth(), 640);
    EXPECT_TRUE(video->getFullscreen());
    EXPECT_TRUE(video->getOffscreen());
    EXPECT_EQ(f.viewer->getTimeStep().getSeconds(), 0);
    // One frame at 25 frames per second lasts 1/25 s, which is 40000000 ns. The video window sets
    // this step for the whole viewer.
    EXPECT_EQ(f.viewer->getTimeStep().getNanoseconds(), 40000000);
    // A camera without viewport keys covers its window.
    const osg::Viewport* viewport = f.viewer->getSlaveCamera("c")->getViewport();
    EXPECT_EQ(viewport->width(), 300);
    EXPECT_EQ(viewport->height(), 200);
    ASSERT_EQ(placed->getSlaveCameras().size(), 1u);
    // Default field of view 55.
    const double t = std::tan(55 * M_PI / 180);
    // The window is 300 x 200, so the aspect is 1.5 and the half width is 1.5 times the tangent.
    expectFrustum(f.viewer->getSlaveCamera("c")->getFrustum(), -t * 1.5, t * 1.5, -t, t, 2);
}

TEST(CameraConfig, FrustumBeatsPerspectiveAndReferencePointsAreRead)
{
    ViewerFixture f;
    ASSERT_TRUE(f.configure("<window><name>w</name><geometry><width>200</width><height>100</height></geometry></window>"
                            "<camera><name>c</name><window>w</window><frustum><top>2</top></frustum>"
                            "<perspective><field-of-view-deg>10</field-of-view-deg></perspective>"
                            "<reference-points><reference-point><name>p</name><x>0.5</x><y>-0.25</y></reference-point>"
                            "<reference-point><x>9</x></reference-point></reference-points>"
                            "<physical-dimensions><width>4</width><height>3</height><bezel><top>1</top></bezel>"
                            "</physical-dimensions></camera>"));
    SlaveCamera* c = f.viewer->getSlaveCamera("c");
    // Only top was configured. The missing extents fall back to the window's aspect of 200/100 = 2
    // for left and right, to -1 for bottom and to 2 for near; the 10 degree perspective plays no
    // part.
    expectFrustum(c->getStoredFrustum(), -2, 2, -1, 2, 2);
    EXPECT_EQ(c->getReferencePoint("p"), osg::Vec2f(0.5f, -0.25f));
    // Reference points given: the bezels are not applied.
    EXPECT_EQ(c->getReferencePoint("upperLeft"), osg::Vec2f(-1, 1));
}

TEST(CameraConfig, EmptyViewerNodeIsAccepted)
{
    ViewerFixture f;
    // No windows and no cameras is a valid configuration, not an error.
    EXPECT_TRUE(f.configure(""));
    EXPECT_EQ(f.viewer->getNumDrawables(), 0u);
    EXPECT_EQ(f.viewer->getNumSlaveCameras(), 0u);
}

TEST(CameraConfig, MissingReferenceCameraIsLoggedAndReadingGoesOn)
{
    ViewerFixture f;
    zttest::LogRecorder log;
    ASSERT_TRUE(f.configure("<window><name>w</name></window>"
                            "<camera><name>early</name><window>w</window><monitor><right-of>late</right-of></monitor></camera>"
                            "<camera><name>none</name><window>w</window><monitor/></camera>"
                            "<camera><name>late</name><window>w</window></camera>"));
    // Cameras are looked up among those already read, so "late" is unknown while "early" is being
    // read, although it is defined further down.
    EXPECT_EQ(log.count("Unable to find reference camera \"late\" for camera \"early\"!"), 1);
    // A monitor node that names no neighbour still starts a lookup, with an empty name, and is
    // reported the same way.
    EXPECT_EQ(log.count("Unable to find reference camera \"\" for camera \"none\"!"), 1);
    // The failed relation leaves the default stored frustum, with half height 1 and the aspect of
    // the default window. The field of view is not part of it, so the tangent of 55 degrees does
    // not show up here.
    expectFrustum(f.viewer->getSlaveCamera("early")->getStoredFrustum(), -1366.0 / 768, 1366.0 / 768, -1, 1, 2);
    EXPECT_EQ(f.viewer->getNumSlaveCameras(), 3u);
}

// A viewer fragment that must be refused and the one message that must say why.
struct Rejection {
    const char* xml;
    const char* message;
};

class CameraConfigRejects : public testing::TestWithParam<Rejection> {};

TEST_P(CameraConfigRejects, WithItsMessage)
{
    ViewerFixture f;
    zttest::LogRecorder log;
    EXPECT_FALSE(f.configure(GetParam().xml));
    // Exactly one match is asked for, so a reason logged twice fails as well as one not logged.
    EXPECT_EQ(log.count(GetParam().message), 1) << GetParam().xml;
}

// Each fragment is otherwise complete up to the rule it breaks, so that the message under test is
// the one reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraConfigRejects,
    testing::Values(
        Rejection{"<window><geometry><width>10</width></geometry></window>", "Ignoring unnamed window!"},
        Rejection{"<window><name>w</name></window><camera><window>w</window></camera>",
                  "Camera configuration needs a name!"},
        Rejection{"<window><name>w</name></window><camera><name>c</name></camera>",
                  "Camera configuration needs an assigned window!"},
        Rejection{"<window><name>w</name></window><camera><name>c</name><window>x</window></camera>",
                  "Camera configuration \"c\" needs a drawable configured!"},
        Rejection{"<window><name>v</name><video>true</video><frames-per-second>0</frames-per-second></window>",
                  "Window \"v\": frames-per-second must be at least 1, not 0!"}));

TEST(Drawable, ResizeFollowsASingleCameraOnly)
{
    ViewerFixture f;
    ASSERT_TRUE(f.configure("<window><name>one</name></window><window><name>two</name></window>"
                            "<camera><name>a</name><window>one</window></camera>"
                            "<camera><name>b</name><window>two</window></camera>"
                            "<camera><name>c</name><window>two</window></camera>"));
    ovviewer::Drawable* one = f.viewer->getDrawable("one");
    // The window moves to 5, 5 but the viewport stays at 0, because viewports are relative to
    // their window. Only the size is passed on, and the frustum follows to 1024/512 = 2.
    EXPECT_TRUE(one->resize(5, 5, 1024, 512));
    const osg::Viewport* viewport = f.viewer->getSlaveCamera("a")->getViewport();
    EXPECT_EQ(viewport->x(), 0);
    EXPECT_EQ(viewport->width(), 1024);
    EXPECT_EQ(viewport->height(), 512);
    EXPECT_NEAR(f.viewer->getSlaveCamera("a")->getFrustum().right / f.viewer->getSlaveCamera("a")->getFrustum().top,
                2.0, 1e-12);

    ovviewer::Drawable* two = f.viewer->getDrawable("two");
    // With two cameras there is no single way to share out the new size, so resize returns false
    // and the viewports stay at 1366. The traits say the same to the window system through
    // supportsResize.
    EXPECT_FALSE(two->resize(0, 0, 1024, 512));
    EXPECT_EQ(f.viewer->getSlaveCamera("b")->getViewport()->width(), 1366);
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = two->createTraits(*f.viewer);
    EXPECT_FALSE(traits->supportsResize);
    EXPECT_TRUE(osg::ref_ptr<osg::GraphicsContext::Traits>(one->createTraits(*f.viewer))->supportsResize);
}

TEST(Drawable, TraitsOfWindowsAndOffscreenBuffers)
{
    ViewerFixture f;
    ovviewer::Drawable* d = f.viewer->getOrCreateDrawable("d");
    d->setPosition(7, 8);
    d->setSize(640, 480);
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = d->createTraits(*f.viewer);
    EXPECT_EQ(traits->windowName, "d");
    EXPECT_EQ(traits->x, 7);
    EXPECT_EQ(traits->width, 640);
    EXPECT_TRUE(traits->windowDecoration);
    EXPECT_TRUE(traits->doubleBuffer);
    EXPECT_FALSE(traits->pbuffer);
    // An off-screen buffer keeps its size even when full-screen.
    d->setFullscreen(true);
    d->setOffscreen(true);
    // Traits are a snapshot of the drawable's settings, so they have to be created again after the
    // flags change.
    traits = d->createTraits(*f.viewer);
    EXPECT_TRUE(traits->pbuffer);
    EXPECT_FALSE(traits->windowDecoration);
    EXPECT_EQ(traits->width, 640);
    EXPECT_EQ(traits->height, 480);
}

} // namespace
