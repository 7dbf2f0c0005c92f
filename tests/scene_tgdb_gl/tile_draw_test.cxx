// A terrain tile draws with its materials' effects: seen from 1500 m above
// its centre, which lies in grass, the tile shows the grass texture in the
// grass material's colour.
#include <gtest/gtest.h>

#include <string>

#include <osgDB/ReadFile>

#include <support/bundled_materials.hxx>
#include <support/effect_frames.hxx>
#include <support/gl_offscreen.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

using namespace zentor;

namespace {

osg::Vec3d cart(double lonDeg, double latDeg, double elevation)
{
    const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lonDeg, latDeg, elevation));
    return osg::Vec3d(c.x(), c.y(), c.z());
}

} // namespace

TEST(TileDraw, GrassSeenFromAboveTheTileCentre)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    zttest::BundledMaterials materials;
    ASSERT_TRUE(materials.loaded);
    ZTMaterialLib* lib = materials.lib.get();
    installEffectCullVisitor(gl.camera());

    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setMaterialLib(lib);
    osg::ref_ptr<osg::Node> tile = osgDB::readRefNodeFile(
        std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx", options.get());
    ASSERT_TRUE(tile.valid());
    gl.setScene(tile.get());

    const double lon = 8.125, lat = 47.0625;
    const osg::Vec3d eye = cart(lon, lat, 2000), centre = cart(lon, lat, 500);
    const osg::Vec3d north = cart(lon, lat + 0.01, 500) - centre;
    gl.camera()->setViewMatrixAsLookAt(eye, centre, north);
    gl.camera()->setProjectionMatrixAsPerspective(30, 1, 10, 10000);

    ZTMaterial* grass = lib->find("Grass", ZTGeod::fromDeg(lon, lat));
    ASSERT_NE(grass, nullptr);
    const osg::Vec4ub expected = zttest::texelTimesDiffuse("Terrain/grass.png", *grass);

    ASSERT_GT(expected[0] + expected[1] + expected[2], 30);  // not the black of the clear colour

    // The first frame that meets the effects queues their validation: the
    // grass is seen in the frame after they have settled.
    ASSERT_TRUE(zttest::frameUntilMetEffectsSettled(gl));
    gl.frame();
    const osg::Vec4ub seen = gl.centre();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], expected[c], 2) << c;
}
