// A terrain tile draws with its materials' effects: seen from 1500 m above
// its centre, which lies in grass, the tile shows the grass texture in the
// grass material's colour.
#include <gtest/gtest.h>

#include <string>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <support/gl_offscreen.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>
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
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(root.get());
    installEffectCullVisitor(gl.camera());

    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    ASSERT_TRUE(lib->load(ZTPath(ZT_DATA_DIR),
                          ZTPath(std::string(ZT_DATA_DIR) + "/Materials/default/materials.xml"), root.get()));
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setMaterialLib(lib.get());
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
    osg::ref_ptr<osg::Image> texture =
        osgDB::readRefImageFile(std::string(ZT_DATA_DIR) + "/Textures/Terrain/grass.png");
    ASSERT_TRUE(texture.valid());
    const unsigned char* rgb = texture->data(0, 0);
    const osg::Vec4 diffuse = grass->get_diffuse();
    const osg::Vec4ub expected(rgb[0] * diffuse[0], rgb[1] * diffuse[1], rgb[2] * diffuse[2], 255);

    ASSERT_GT(expected[0] + expected[1] + expected[2], 30);  // not the black of the clear colour

    // The first frame validates the technique.
    gl.frame();
    gl.frame();
    const osg::Vec4ub seen = gl.centre();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], expected[c], 2) << c;
    ZTModelLib::setPropertyRoot(nullptr);
}
