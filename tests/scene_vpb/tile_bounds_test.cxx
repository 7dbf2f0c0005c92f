/*
 * Checks how TileBounds tests points against a tile, clips lists of points to it and intersects
 * lines with planes and with the tile's sides. The tile is the unit square, so expected values can
 * be worked out by hand. The tests share five named points on the line y = 0.5, where x alone
 * decides between inside and outside.
 */
#include <zentor/scene/tgdb/TileBounds.hxx>

#include <gtest/gtest.h>
#include <osgTerrain/Locator>

#include "tests/support/log_recorder.hxx"

using namespace zentor;

namespace {

// Local and model coordinates coincide: the tile is the unit square.
osg::ref_ptr<osgTerrain::Locator> unitLocator()
{
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::PROJECTED);
    locator->setTransform(osg::Matrixd::identity());
    return locator;
}

const osg::Vec3d OUT1(-1, 0.5, 0), IN1(0.25, 0.5, 0), IN2(0.75, 0.5, 0), OUT2(2, 0.5, 0), OUT3(3, 0.5, 0);

} // namespace

TEST(TileBounds, InsideIsStrictlyWithinAllFourSides)
{
    const TileBounds bounds(unitLocator().get(), osg::Vec3d(0, 0, 1));
    // The height of 7 plays no part; only the four sides count. Points exactly on a side, below,
    // are outside.
    EXPECT_TRUE(bounds.insideTile(osg::Vec3d(0.5, 0.5, 7)));
    for (const osg::Vec3d& p : {osg::Vec3d(0, 0.5, 0), osg::Vec3d(1, 0.5, 0), osg::Vec3d(0.5, 0, 0),
                                osg::Vec3d(0.5, 1, 0), osg::Vec3d(1.5, 0.5, 0), osg::Vec3d(0.5, -3, 0)})
        EXPECT_FALSE(bounds.insideTile(p)) << p.x() << " " << p.y();
}

TEST(TileBounds, ClippingKeepsEachRunWithTheOutsidePointsAroundIt)
{
    const TileBounds bounds(unitLocator().get(), osg::Vec3d(0, 0, 1));
    using List = std::vector<osg::Vec3d>;
    struct Case {
        List in, out;
    };
    // The result is one flat list. Each run of inside points gets the point before it and the
    // point after it. A run that begins the list has no point before it, so its first point is
    // doubled. A point between two runs closes one and opens the next, so OUT2 appears twice; OUT3
    // touches no run and is dropped. A border point counts as outside and serves as the lead-in.
    const Case cases[] = {
        {{}, {}},
        {{OUT1, OUT2}, {}},  // passes over the tile, but no point is on it
        {{IN1, IN2}, {IN1, IN1, IN2}},
        {{OUT1, IN1, IN2, OUT2, OUT3}, {OUT1, IN1, IN2, OUT2}},
        {{OUT1, IN1, OUT2, IN2}, {OUT1, IN1, OUT2, OUT2, IN2}},
        {{osg::Vec3d(0, 0.5, 0), IN1}, {osg::Vec3d(0, 0.5, 0), IN1}},
    };
    for (const Case& c : cases) {
        const List in = c.in;
        EXPECT_EQ(bounds.clipToTile(c.in), c.out);
        EXPECT_EQ(c.in, in);
    }
}

TEST(TileBounds, PlaneIntersectionOfTheWholeLine)
{
    const TileBounds bounds(unitLocator().get(), osg::Vec3d(0, 0, 1));
    const osg::Vec3d normal(1, 0, 0), point(1, 0, 0);
    // Denominators 0.005 and 0.02.
    EXPECT_EQ(bounds.getPlaneIntersection({0, 0, 0}, {0.005, 5, 0}, normal, point), osg::Vec3d(0.005, 5, 0));
    // The factor is 1 / 0.02 = 50, far past the second point, so y = 50. From x = 2 below it is -1
    // / 0.02 = -50, behind the first point.
    const osg::Vec3d beyond = bounds.getPlaneIntersection({0, 0, 0}, {0.02, 1, 0}, normal, point);
    EXPECT_NEAR(beyond.x(), 1, 1e-6);
    EXPECT_NEAR(beyond.y(), 50, 1e-4);
    const osg::Vec3d behind = bounds.getPlaneIntersection({2, 0, 0}, {2.02, 1, 0}, normal, point);
    EXPECT_NEAR(behind.x(), 1, 1e-6);
    EXPECT_NEAR(behind.y(), -50, 1e-4);
}

TEST(TileBounds, TileIntersectionIsWhereTheSegmentLeaves)
{
    const TileBounds bounds(unitLocator().get(), osg::Vec3d(0, 0, 1));
    // The side y = 1 is reached halfway, at x = 0.5 + 0.5 * 0.1 = 0.55.
    const osg::Vec3d exit = bounds.getTileIntersection({0.5, 0.5, 0}, {0.6, 1.5, 0});
    EXPECT_NEAR(exit.x(), 0.55, 1e-6);
    EXPECT_NEAR(exit.y(), 1, 1e-6);
    EXPECT_NEAR(exit.z(), 0, 1e-9);

    zttest::LogRecorder log;
    EXPECT_EQ(bounds.getTileIntersection(IN1, IN2), IN2);
    // Both arguments are on the wrong side here, yet only the first is reported and returned,
    // which is why two messages are expected and not three.
    EXPECT_EQ(bounds.getTileIntersection(OUT1, IN2), OUT1);
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Invalid VPB Tile intersection - \"outside\" point not outside!");
    EXPECT_EQ(messages[1], "Invalid VPB Tile intersection - \"inside\" point not inside!");
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::TileBounds::getTileIntersection", messages[0]));
}
