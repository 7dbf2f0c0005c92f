// A terrain tile read through the registry with the bundled materials: its
// surface is one effect geode per material, the ground queries of its
// bounding-volume tree find the tile's height, and a camera above the tile
// sees the grass texture in the grass material's colour.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/Image>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHNode.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include <tests/support/bundled_materials.hxx>
#include <tests/support/bvh_trees.hxx>
#include <tests/support/temp_dir.hxx>

using namespace zentor;

namespace {

const std::string TILE = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";

// The bundled materials and options that carry them.
struct Materials : zttest::BundledMaterials {
    // The base class and the members are built before this body runs, so `lib` and `options` both
    // exist here although `options` is declared below.
    Materials() { options->setMaterialLib(lib.get()); }
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
};

// Takes degrees and metres and gives the earth-centred point as an OSG vector, the type
// castThroughTrees works with.
osg::Vec3d cart(double lonDeg, double latDeg, double elevation)
{
    const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lonDeg, latDeg, elevation));
    return osg::Vec3d(c.x(), c.y(), c.z());
}

} // namespace

// Walks the loaded tree by position: transform, terrain group, surface group, geodes. Each cast is
// checked with ASSERT, which leaves the test, because the lines after it use the pointer.
TEST(BQXSurface, TileGetsOneEffectGeodePerMaterial)
{
    Materials m;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(TILE, m.options.get());
    auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
    ASSERT_NE(transform, nullptr);
    ASSERT_GE(transform->getNumChildren(), 1u);
    osg::Group* terrain = transform->getChild(0)->asGroup();
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->getName(), "BQXTerrainGroup");
    ASSERT_EQ(terrain->getNumChildren(), 1u);
    osg::Group* surface = terrain->getChild(0)->asGroup();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->getName(), "surfaceGeometryGroup");
    ASSERT_EQ(surface->getNumChildren(), 2u);  // Grass, then Town

    auto* grass = dynamic_cast<EffectGeode*>(surface->getChild(0));
    ASSERT_NE(grass, nullptr);
    EXPECT_EQ(grass->getName(), "EffectGeode");
    ASSERT_NE(grass->getMaterial(), nullptr);
    // Pointers are compared: the geode must carry the very object the library returns for this
    // name at this place, so the library asked here has to be the one set in the options.
    EXPECT_EQ(grass->getMaterial(), m.lib->find("Grass", ZTGeod::fromDeg(8.125, 47.0625)));
    ASSERT_NE(grass->getEffect(), nullptr);
    EXPECT_EQ(grass->getNumDrawables(), 1u);
    auto* town = dynamic_cast<EffectGeode*>(surface->getChild(1));
    ASSERT_NE(town, nullptr);
    EXPECT_EQ(town->getMaterial(), m.lib->find("Town", ZTGeod::fromDeg(8.125, 47.0625)));
    EXPECT_NE(town->getEffect(), nullptr);
    EXPECT_EQ(town->getNumDrawables(), 1u);
}

TEST(BQXSurface, GroundQueryFindsTheTileHeight)
{
    Materials m;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(TILE, m.options.get());
    ASSERT_TRUE(node.valid());
    zttest::TreeCollector trees;
    node->accept(trees);
    ASSERT_FALSE(trees.trees.empty());

    // Both ends share one longitude and latitude, so the segment follows the vertical from 1500 m
    // down to -500 m and meets ground at 500 m after 1000 m. The hit must therefore keep the
    // longitude and latitude of the start.
    const osg::Vec3d start = cart(8.125, 47.0625, 1500), end = cart(8.125, 47.0625, -500);
    const zttest::Hit hit = zttest::castThroughTrees(trees.trees, start, end);
    ASSERT_TRUE(hit.hit);
    const osg::Vec3d nearest = hit.point;
    const ZTGeod g = ZTGeodesy::cartToGeod(ZTVec3<double>(nearest.x(), nearest.y(), nearest.z()));
    // The height may be off by a millimetre; the 1e-7 degrees allowed below are about a centimetre
    // of latitude.
    EXPECT_NEAR(g.getElevationM(), 500.0, 1e-3);
    EXPECT_NEAR(g.getLongitudeDeg(), 8.125, 1e-7);
    EXPECT_NEAR(g.getLatitudeDeg(), 47.0625, 1e-7);
}

TEST(BQXSurface, TileWithoutGroupsIsAPlacedEmptyTransform)
{
    ZTBinObject original;
    ASSERT_TRUE(original.read_bin(ZTPath(TILE)));
    ZTBinObject empty;
    empty.set_gbs_center(original.get_gbs_center());
    empty.set_gbs_radius(original.get_gbs_radius());
    std::vector<ZTVec3<double>> nodes;
    // The nodes read from a file are offsets from the bounding sphere's centre. Adding the centre
    // makes them earth-centred again, as the object to be written takes them.
    for (const ZTVec3<double>& n : original.get_wgs84_nodes()) nodes.push_back(n + original.get_gbs_center());
    empty.set_wgs84_nodes(nodes);
    empty.set_normals(original.get_normals());
    zttest::TempDir dir("zt-bqx-surface");
    ASSERT_TRUE(empty.write_bin_file(ZTPath(dir / "empty.bqx")));

    // The object written has vertices and normals but no triangles, strips or fans, so there is no
    // surface to hang under the transform. Neither options nor a material library are needed for
    // that.
    osg::ref_ptr<osg::MatrixTransform> transform = ZTLoadBQX(dir / "empty.bqx", nullptr);
    ASSERT_TRUE(transform.valid());
    EXPECT_EQ(transform->getName(), dir / "empty.bqx");
    // All bits are set except bits 2 and 13 (0x4 and 0x2000), the same mask as on a tile with a
    // surface.
    EXPECT_EQ(transform->getNodeMask(), 0xffffdffbu);
    EXPECT_EQ(transform->getNumChildren(), 0u);
}
