// The deferred details of a binary tile: its point groups sorted into light
// lists, and the lights LOD the pager's read of the details child returns.
#include <string>

#include <gtest/gtest.h>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>

#include <zentor/io/ZTBinObject.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/ZTTileDetailsCallback.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/bundled_materials.hxx>
#include <tests/support/find_named.hxx>

using namespace zentor;

namespace {

// ZT_DATA_DIR has to be a string literal defined by the build, and the tile must exist beneath it.
const std::string TILE = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";

// A tile object with one point group per name, two points each.
ZTBinObject pointTile(const std::vector<std::string>& names)
{
    ZTBinObject tile;
    // Two nodes and two normals serve all groups, since each group refers to the same indices 0
    // and 1.
    tile.set_wgs84_nodes({ZTVec3<double>(1, 2, 3), ZTVec3<double>(4, 5, 6)});
    tile.set_normals({ZTVec3<float>(0, 0, 1), ZTVec3<float>(0, 1, 0)});
    for (const std::string& name : names) {
        // A group is one position across these three lists, so they have to grow together.
        tile.points().vertices.push_back({0, 1});
        tile.points().normals.push_back({0, 1});
        tile.points().materials.push_back(name);
    }
    return tile;
}

} // namespace

TEST(TileDetails, PointGroupsAreSortedIntoLightLists)
{
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;
    // The groups go in with one call and without a material cache. As every group holds two
    // points, the sizes below divided by two give the number of groups that reached a flat list.
    ASSERT_TRUE(callback->insertPtGeometry(
        pointTile({"Lamps", "RWY_X", "RW", "RWY_GREEN_TAXIWAY_LIGHTS", "RWY_VASI_LIGHTS", "RWY_VASI_LIGHTS",
                   "RWY_ODAL_LIGHTS", "RWY_REIL_LIGHTS", "RWY_GUARD_LIGHTS", "RWY_SEQUENCED_LIGHTS",
                   "RWY_YELLOW_PULSE_LIGHTS"}),
        nullptr));
    EXPECT_EQ(callback->tileLights.size(), 2u);
    EXPECT_EQ(callback->runwayLights.size(), 4u);  // "RWY_X" and the two-letter "RW"
    EXPECT_EQ(callback->taxiLights.size(), 2u);
    // VASI lights are not pooled: each group keeps a list of its own, so two groups give two lists
    // of two points. The lists for ODAL to yellow pulse lights also count groups, hence their size
    // of one.
    ASSERT_EQ(callback->vasiLights.size(), 2u);
    EXPECT_EQ(callback->vasiLights[1].size(), 2u);
    EXPECT_EQ(callback->odalLights.size(), 1u);
    EXPECT_EQ(callback->reilLights.size(), 1u);
    EXPECT_EQ(callback->guardLights.size(), 1u);
    EXPECT_EQ(callback->sequencedLights.size(), 1u);
    EXPECT_EQ(callback->yellowPulseLights.size(), 1u);
    // Without a material cache the colour is the default one.
    EXPECT_EQ(callback->tileLights[0].color, osg::Vec4f(1, 1, 1, 0.8f));
    // The first point uses normal index 0, the upward one of the two.
    EXPECT_EQ(callback->runwayLights[0].normal, osg::Vec3f(0, 0, 1));
}

TEST(TileDetails, MismatchedPointGroupsAddNothing)
{
    ZTBinObject tile = pointTile({"Lamps"});
    // One vertex group now faces no normal group, and the call has to refuse the tile before it
    // adds a light.
    tile.points().normals.clear();
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;
    EXPECT_FALSE(callback->insertPtGeometry(tile, nullptr));
    EXPECT_TRUE(callback->tileLights.empty());
}

TEST(TileDetails, NoLightsNoLightsLOD)
{
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;
    ZTSurfaceTrianglesList none;
    // With no light points and no surface triangles there is nothing to show, and the result is
    // null rather than an empty LOD.
    EXPECT_FALSE(callback->makeLightsLOD(none, nullptr));
}

// The bundled tile through the registry: the details child's read gives the
// details group with the lights LOD, also when read again.
TEST(TileDetails, BundledTileGetsItsLightsLOD)
{
    zttest::BundledMaterials materials;
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setMaterialLib(materials.lib.get());
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(TILE, options.get());
    auto* lod = zttest::findNamed<osg::PagedLOD>(node.get(), "pagedObjectLOD");
    ASSERT_NE(lod, nullptr);
    // The details are not loaded yet. The paged LOD carries them as database options whose read
    // callback is the object that holds the sorted lights.
    auto* databaseOptions = dynamic_cast<const osgDB::Options*>(lod->getDatabaseOptions());
    ASSERT_NE(databaseOptions, nullptr);
    auto* callback = dynamic_cast<ZTTileDetailsCallback*>(databaseOptions->getReadFileCallback());
    ASSERT_NE(callback, nullptr);
    // The light lists are already filled when the tile has been read, before the details child is
    // asked for.
    EXPECT_FALSE(callback->vasiLights.empty());
    EXPECT_FALSE(callback->taxiLights.empty());

    // A pager may drop the child and request it again, so the first read must not use up what the
    // callback holds.
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        // The callback is called directly with the LOD's own file name and options, which spares
        // the test a running pager.
        osgDB::ReaderWriter::ReadResult result = callback->readNode(lod->getFileName(0), databaseOptions);
        ASSERT_TRUE(result.validNode());
        osg::Group* group = result.getNode()->asGroup();
        ASSERT_NE(group, nullptr);
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the name open.
        EXPECT_EQ(group->getName().rfind("TileDetails_Group_", 0), 0u) << group->getName();
        ASSERT_GE(group->getNumChildren(), 1u);
        // The lights LOD has to be the first child; further children are allowed.
        auto* lights = dynamic_cast<osg::LOD*>(group->getChild(0));
        ASSERT_NE(lights, nullptr);
        EXPECT_EQ(lights->getNodeMask(), 22400u);
        EXPECT_EQ(lights->getMaxRange(0), 60000);
    }
}
