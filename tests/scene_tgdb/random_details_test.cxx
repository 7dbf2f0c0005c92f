// Random objects, buildings and trees of the tile details: placement per
// coverage and spacing, the caps, the quad tree of object cells, and the
// bundled tile's random-details LOD, the same on every read.
#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/io_utils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/material/matmodel.hxx>
#include <zentor/scene/tgdb/ZTTileDetailsCallback.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/bundled_materials.hxx>
#include <tests/support/find_named.hxx>
#include <tests/support/log_recorder.hxx>

#include "surface_records.hxx"

using namespace zentor;
using zttest::flatTriangles;
using zttest::record;

namespace {

const std::string TILE = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";

struct RandomMaterials {
    RandomMaterials()
    {
        loaded = lib->load(ZTPath(ZT_DATA_DIR), ZTPath(std::string(ZT_TEST_DATA_DIR) + "/scene_tgdb/random-materials.xml"),
                           root.get());
    }
    ZTSurfaceTrianglesList records(const std::string& name, float area, int n = 1)
    {
        ZTSurfaceTrianglesList list;
        list.push_back(record(flatTriangles(area, n)));
        list.back().material = lib->findAtLonLat(name, 0, 0);
        return list;
    }
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    bool loaded = false;
};

struct Placed {
    ZTRandomModelPlacementList placements;
    ZTBuildingBinList bins;
};

Placed place(ZTTileDetailsCallback& callback, ZTSurfaceTrianglesList records, bool objects, bool buildings,
             float density = 1)
{
    Placed out;
    callback.computeRandomObjectsAndBuildings(records, density, objects, buildings, false, out.placements, out.bins);
    return out;
}

} // namespace

TEST(RandomDetails, ObjectsFollowCoverageAndSpacing)
{
    RandomMaterials m;
    ASSERT_TRUE(m.loaded);
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;

    // 1000 m² per hut on 3000 m²: three attempts, all of them placed.
    const Placed huts = place(*callback, m.records("Huts", 3000), true, true);
    ASSERT_EQ(huts.placements.size(), 3u);
    EXPECT_TRUE(huts.bins.empty());
    for (const ZTRandomModelPlacement& p : huts.placements) {
        EXPECT_TRUE(p.range == 2000 || p.range == 3000 || p.range == 4000) << p.range;
        EXPECT_EQ(p.model, m.lib->findAtLonLat("Huts", 0, 0)->get_object_group(0)->object_at(0));
        EXPECT_FLOAT_EQ(p.position.z(), 0);
    }

    // A spacing wider than the triangle's in-circle: never placed.
    EXPECT_TRUE(place(*callback, m.records("WideHuts", 3000, 20), true, true).placements.empty());
    // Objects off: no huts.
    EXPECT_TRUE(place(*callback, m.records("Huts", 3000), false, true).placements.empty());

    // A second call places the same huts again.
    const Placed again = place(*callback, m.records("Huts", 3000), true, true);
    ASSERT_EQ(again.placements.size(), huts.placements.size());
    for (std::size_t i = 0; i < again.placements.size(); ++i) {
        EXPECT_EQ(again.placements[i].position, huts.placements[i].position);
        EXPECT_EQ(again.placements[i].range, huts.placements[i].range);
    }
}

TEST(RandomDetails, BuildingBinsPerMaterial)
{
    RandomMaterials m;
    ASSERT_TRUE(m.loaded);
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;

    // Neither a building coverage nor objects: nothing at all.
    const Placed bare = place(*callback, m.records("Bare", 3000), true, true);
    EXPECT_TRUE(bare.placements.empty());
    EXPECT_TRUE(bare.bins.empty());

    // Buildings off: the material's bin all the same, empty.
    const Placed off = place(*callback, m.records("Built", 3000), true, false);
    ASSERT_EQ(off.bins.size(), 1u);
    EXPECT_EQ(off.bins[0]->getNumBuildings(), 0);

    // Buildings on: about one per 100 m², none wider than its triangle allows.
    const Placed on = place(*callback, m.records("Built", 3000), false, true);
    ASSERT_EQ(on.bins.size(), 1u);
    EXPECT_GT(on.bins[0]->getNumBuildings(), 5);
    EXPECT_LE(on.bins[0]->getNumBuildings(), 31);

    // The same buildings on the next call.
    const Placed again = place(*callback, m.records("Built", 3000), false, true);
    ASSERT_EQ(again.bins.size(), 1u);
    ASSERT_EQ(again.bins[0]->getNumBuildings(), on.bins[0]->getNumBuildings());
    for (int i = 0; i < on.bins[0]->getNumBuildings(); ++i)
        EXPECT_EQ(again.bins[0]->getBuildings()[i].position, on.bins[0]->getBuildings()[i].position);
}

TEST(RandomDetails, PlacementsAndAttemptsPerRecordAreCapped)
{
    RandomMaterials m;
    ASSERT_TRUE(m.loaded);
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;
    callback->maxPlacementsPerRecord = 10;
    {
        zttest::LogRecorder log;
        // 100 triangles of three huts each.
        EXPECT_EQ(place(*callback, m.records("Huts", 3000, 100), true, false).placements.size(), 10u);
        EXPECT_EQ(log.matching("the rest are left out").size(), 1u);
    }
    {
        // A building density of a million would try 10^14 buildings on one
        // triangle; the attempts stop at the cap.
        callback->maxAttemptsPerRecord = 1000;
        zttest::LogRecorder log;
        const Placed dense = place(*callback, m.records("Built", 3000, 3), false, true, 1e6f);
        ASSERT_EQ(dense.bins.size(), 1u);
        EXPECT_LE(dense.bins[0]->getNumBuildings(), 10);
        EXPECT_EQ(log.matching("the rest are left out").size(), 1u);
    }
}

TEST(RandomDetails, TreeBinsPerTreeLook)
{
    RandomMaterials m;
    ASSERT_TRUE(m.loaded);
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;
    struct Case {
        const char* material;
        float density;
        std::size_t bins;
    } cases[] = {{"Woods", 1, 1}, {"ThinWoods", 1, 2}, {"Woods", 0, 0}, {"Bare", 1, 0}};
    for (const Case& c : cases) {
        // Two geodes of the material.
        ZTSurfaceTrianglesList records = m.records(c.material, 3000);
        ZTSurfaceTrianglesList more = m.records(c.material, 3000);
        records.push_back(std::move(more.front()));
        const TreeBinList bins = callback->computeRandomForest(records, c.density);
        ASSERT_EQ(bins.size(), c.bins) << c.material << " " << c.density;
        int trees = 0;
        for (const auto& bin : bins) trees += bin->getNumTrees();
        // About 30 trees a geode.
        if (c.bins) {
            EXPECT_NEAR(trees, 60, 3) << c.material;
        }
    }
}

// The vegetation density is read with its cap, told once for a value; the
// trees of one build stop at their own cap, however many records there are.
TEST(RandomDetails, VegetationDensityAndTreesPerBuildAreCapped)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* value;  // none: the property is absent
        float density;
        int warnings;
    } cases[] = {{nullptr, 1, 0}, {"4", 4, 0}, {"10", 10, 0}, {"12345", 10, 1}, {"12345", 10, 0},
                 {"-1", -1, 0}, {"inf", inf, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
        if (c.value) root->setStringValue("/sim/rendering/vegetation-density", c.value);
        zttest::LogRecorder log;
        EXPECT_EQ(vegetationDensity(root.get()), c.density);
        EXPECT_EQ(log.count("/sim/rendering/vegetation-density 12345 is above 10; 10 is used"), c.warnings);
    }

    RandomMaterials m;
    ASSERT_TRUE(m.loaded);
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;
    callback->maxTreesPerBuild = 50;
    ZTSurfaceTrianglesList records;
    for (int i = 0; i < 3; ++i) records.push_back(std::move(m.records("Woods", 3000).front()));
    zttest::LogRecorder log;
    const TreeBinList bins = callback->computeRandomForest(records, 1);
    int trees = 0;
    for (const auto& bin : bins) trees += bin->getNumTrees();
    EXPECT_EQ(trees, 50);  // about 90 without the cap
    EXPECT_EQ(log.count("more than 50 random trees on the tile; the rest are left out"), 1);
}

TEST(RandomDetails, QuadTreeColumnsStayInsideTheGrid)
{
    ZTLodQuadTree tree(2);
    tree.setExtent(0, 0, 4, 4);
    auto at = [](float x, float y) {
        osg::ref_ptr<osg::MatrixTransform> t = new osg::MatrixTransform(osg::Matrix::translate(x, y, 0));
        // One point at the origin: a bound of radius 0 at the transform's place.
        osg::ref_ptr<osg::Geometry> point = new osg::Geometry;
        point->setVertexArray(new osg::Vec3Array(1));
        point->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 1));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(point.get());
        t->addChild(geode.get());
        return t;
    };
    // Exactly at max x: column 3, the parent group at (0, 1); outside the
    // extent on either side: the border cells.
    tree.addNode(at(4, 0).get(), 100);
    tree.addNode(at(-50, 0).get(), 100);
    tree.addNode(at(1e30f, 5).get(), 100);
    osg::Group* root = tree.root();
    ASSERT_EQ(root->getNumChildren(), 4u);
    EXPECT_EQ(root->getChild(0)->asGroup()->getNumChildren(), 1u);  // column 0
    EXPECT_EQ(root->getChild(1)->asGroup()->getNumChildren(), 1u);  // column 3, row 0
    EXPECT_EQ(root->getChild(3)->asGroup()->getNumChildren(), 1u);  // column 3, row 3
    auto* leaf = dynamic_cast<osg::LOD*>(root->getChild(1)->asGroup()->getChild(0));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->getMaxRange(0), 100);

    // All at one x: column 0.
    ZTLodQuadTree flat(2);
    flat.setExtent(2, 0, 2, 4);
    for (int i = 0; i < 3; ++i) flat.addNode(at(2, 0).get(), 10);
    EXPECT_EQ(flat.root()->getChild(0)->asGroup()->getNumChildren(), 1u);
}

TEST(RandomDetails, TextureSetIndexIsTheFirstVertexRoundedDown)
{
    struct Case {
        float x;
        int index;
    } cases[] = {{3.7f, 3}, {0.2f, 0}, {-0.5f, -1}, {-7.0f, -7}};
    for (const Case& c : cases) {
        ZTSurfaceTriangles r = record({{c.x, 0, 0}, {c.x + 10, 0, 0}, {c.x, 10, 0}});
        EXPECT_EQ(r.textureSetIndex(), c.index) << c.x;
    }
    EXPECT_EQ(ZTSurfaceTriangles().textureSetIndex(), 0);
}

namespace {

// The details child of the bundled tile, with the switches set on the
// options' property root.
struct BundledDetails {
    explicit BundledDetails(bool randomOn)
    {
        ZTPropertyNode* props = materials.root.get();
        for (const char* name : {"random-objects", "random-vegetation", "random-buildings"})
            props->setBoolValue(std::string("/sim/rendering/") + name, randomOn);
        osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
        options->setMaterialLib(materials.lib.get());
        options->setPropertyRoot(props);
        // The materials' models load through the registry's data path.
        osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
        if (std::find(paths.begin(), paths.end(), ZT_DATA_DIR) == paths.end()) paths.push_back(ZT_DATA_DIR);
        tile = osgDB::readRefNodeFile(TILE, options.get());
        lod = zttest::findNamed<osg::PagedLOD>(tile.get(), "pagedObjectLOD");
        if (!lod) return;
        databaseOptions = dynamic_cast<const osgDB::Options*>(lod->getDatabaseOptions());
        if (databaseOptions) callback = dynamic_cast<ZTTileDetailsCallback*>(databaseOptions->getReadFileCallback());
    }

    osg::ref_ptr<osg::Node> read() const
    {
        return callback->readNode(lod->getFileName(0), databaseOptions.get()).getNode();
    }

    zttest::BundledMaterials materials;
    osg::ref_ptr<osg::Node> tile;
    osg::PagedLOD* lod = nullptr;
    osg::ref_ptr<const osgDB::Options> databaseOptions;
    ZTTileDetailsCallback* callback = nullptr;
};

// Every node with its class, name, mask, children and placement, and every
// geometry with its vertex and instance arrays.
void describe(const osg::Node& node, std::ostream& out, int depth = 0)
{
    out << std::string(2 * depth, ' ') << node.className() << " \"" << node.getName() << "\" mask=" << std::hex
        << node.getNodeMask() << std::dec;
    if (auto* t = dynamic_cast<const osg::MatrixTransform*>(&node)) out << " at " << t->getMatrix().getTrans();
    out << "\n";
    if (const osg::Geode* geode = node.asGeode())
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            if (const osg::Geometry* g = geode->getDrawable(i)->asGeometry()) {
                out << std::string(2 * depth + 2, ' ') << "Geometry";
                if (g->getVertexArray()) out << " vertices=" << g->getVertexArray()->getNumElements();
                for (unsigned a = 0; a < g->getNumVertexAttribArrays(); ++a)
                    if (const osg::Array* array = g->getVertexAttribArray(a)) {
                        out << " attrib" << a << "=" << array->getNumElements();
                        if (auto* v3 = dynamic_cast<const osg::Vec3Array*>(array))
                            if (!v3->empty()) out << "@" << v3->front();
                    }
                out << "\n";
            }
    if (node.asGeode()) return;  // its drawables are above, without their numbered names
    if (const osg::Group* group = node.asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) describe(*group->getChild(i), out, depth + 1);
}

std::string describe(const osg::Node* node)
{
    std::ostringstream out;
    if (node) describe(*node, out);
    return out.str();
}

} // namespace

// With random details on, the bundled tile's details carry its lights and
// one random-details LOD of objects, trees and buildings; every read gives
// the same tree, also after the pager dropped the first one.
TEST(RandomDetails, BundledTileGetsItsRandomDetailsOnEveryRead)
{
    BundledDetails details(true);
    ASSERT_NE(details.callback, nullptr);
    osg::ref_ptr<osg::Node> first = details.read();
    ASSERT_TRUE(first.valid());
    osg::Group* group = first->asGroup();
    ASSERT_EQ(group->getNumChildren(), 2u);
    EXPECT_EQ(group->getChild(0)->getNodeMask(), 22400u);
    // Grass's random surface lights: the groups of masks 256 and 512.
    osg::Group* lights = group->getChild(0)->asGroup()->getChild(0)->asGroup();
    ASSERT_GE(lights->getNumChildren(), 3u);
    EXPECT_EQ(lights->getChild(1)->getNodeMask(), 256u);
    EXPECT_EQ(lights->getChild(2)->getNodeMask(), 512u);
    auto* random = dynamic_cast<osg::LOD*>(group->getChild(1));
    ASSERT_NE(random, nullptr);
    EXPECT_EQ(random->getName().rfind("Tile_details_LOD_", 0), 0u) << random->getName();
    EXPECT_EQ(random->getNodeMask(), 9u);
    ASSERT_EQ(random->getNumChildren(), 3u);
    const char* names[] = {"Random objects", "Random trees", "Random buildings"};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(random->getChild(i)->getName(), names[i]);
        EXPECT_EQ(random->getMinRange(i), 0);
        EXPECT_EQ(random->getMaxRange(i), 32000);  // rough 9000 by default
    }

    // The huts are loaded models, the same node under every transform.
    auto* hut = zttest::findNamed<osg::MatrixTransform>(random->getChild(0), "positionRandomModel");
    ASSERT_NE(hut, nullptr);
    ASSERT_EQ(hut->getNumChildren(), 1u);
    EXPECT_GT(hut->getChild(0)->getBound().radius(), 1);

    const std::string printed = describe(first.get());
    first = nullptr;  // the pager's expiry
    const std::string second = describe(details.read().get());
    EXPECT_TRUE(second == printed) << second;
    EXPECT_TRUE(describe(details.read().get()) == printed);
}

// Switched off (the default), only the lights are built.
TEST(RandomDetails, SwitchesOffLeaveOnlyTheLights)
{
    BundledDetails details(false);
    ASSERT_NE(details.callback, nullptr);
    osg::ref_ptr<osg::Node> node = details.read();
    ASSERT_TRUE(node.valid());
    ASSERT_EQ(node->asGroup()->getNumChildren(), 1u);
    EXPECT_EQ(node->asGroup()->getChild(0)->getNodeMask(), 22400u);
}
