/*
 * Checks the frame that makeGeodeticFrame builds at a geodetic position against values worked out
 * separately: its axes against sines and cosines of longitude and latitude, its origin against the
 * conversion in ZTGeodesy.
 */
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/util/GeodeticFrame.hxx>

#include <gtest/gtest.h>

#include <cmath>

using namespace zentor;

namespace {

// Applies only the rotation part of the matrix; the translation, an earth radius long, would swamp
// a unit vector.
osg::Vec3d direction(const osg::Matrixd& m, const osg::Vec3d& local)
{
    return osg::Matrixd::transform3x3(local, m);
}

void expectNear(const osg::Vec3d& a, const osg::Vec3d& b)
{
    EXPECT_NEAR(a.x(), b.x(), 1e-12);
    EXPECT_NEAR(a.y(), b.y(), 1e-12);
    EXPECT_NEAR(a.z(), b.z(), 1e-12);
}

} // namespace

// The local axes point south, east and up, wherever the frame is placed.
TEST(GeodeticFrame, AxesPointSouthEastUp)
{
    struct Case {
        double lonDeg, latDeg;
    };
    for (const Case c : {Case{0, 0}, Case{90, 0}, Case{8.125, 47.0625}, Case{-120, -33}}) {
        SCOPED_TRACE(testing::Message() << c.lonDeg << " " << c.latDeg);
        const double lon = c.lonDeg * M_PI / 180, lat = c.latDeg * M_PI / 180;
        const osg::Matrixd m = makeGeodeticFrame(ZTGeod::fromRadM(lon, lat, 0));
        const osg::Vec3d up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon),
                            std::sin(lat));
        const osg::Vec3d east(-std::sin(lon), std::cos(lon), 0);
        // At longitude and latitude 0, up (1, 0, 0) crossed with east (0, 1, 0) gives north (0, 0,
        // 1), so local x must come out as (0, 0, -1).
        const osg::Vec3d north = up ^ east;
        expectNear(direction(m, {0, 0, 1}), up);
        expectNear(direction(m, {0, 1, 0}), east);
        expectNear(direction(m, {1, 0, 0}), -north);
    }
}

TEST(GeodeticFrame, OriginIsThePositionsEarthCentredPoint)
{
    const ZTGeod position = ZTGeod::fromDegM(8.125, 47.0625, 502);
    const ZTVec3<double> cart = ZTGeodesy::geodToCart(position);
    const osg::Vec3d origin = osg::Vec3d(0, 0, 0) * makeGeodeticFrame(position);
    EXPECT_NEAR(origin.x(), cart.x(), 1e-6);
    EXPECT_NEAR(origin.y(), cart.y(), 1e-6);
    EXPECT_NEAR(origin.z(), cart.z(), 1e-6);
}
