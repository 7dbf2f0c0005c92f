// The ground a terrain tile reports is the material of each surface, read
// from the tile itself: materials whose effect trees are equal share one
// effect, a material may have no effect at all (no texture, a texture
// missing from the data root), and a data root may lack the shaders its
// effects name. None of that changes what a ground query finds, through the
// bounding volumes of the model registry or through the page nodes of the
// elevation program, and the tile loads whatever its effects do.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/bvh_trees.hxx>
#include <tests/support/partial_data_root.hxx>

using namespace zentor;

namespace {

const std::string DATA = ZT_DATA_DIR;
const std::string TILE = DATA + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";

// The centre of the first triangle of each material of the tile (Grass,
// then Town), as longitude and latitude in degrees.
struct Place {
    std::string material;
    double lon, lat;
};

std::vector<Place> placesOfTheTile()
{
    ZTBinObject tile;
    EXPECT_TRUE(tile.read_bin(ZTPath(TILE)));
    std::vector<Place> places;
    for (std::size_t g = 0; g < tile.get_tri_vertices().size(); ++g) {
        const auto& group = tile.get_tri_vertices()[g];
        if (group.size() < 3) continue;
        ZTVec3<double> sum;
        for (int k = 0; k < 3; ++k) sum += tile.get_wgs84_nodes()[group[k]];
        const ZTGeod at = ZTGeodesy::cartToGeod(tile.get_gbs_center() + sum / 3.0);
        places.push_back({tile.get_tri_materials()[g], at.getLongitudeDeg(), at.getLatitudeDeg()});
    }
    return places;
}

// The files of a data root: the terrain effect with its shaders or without,
// and the textures of the libraries below.
std::vector<std::string> rootFiles(bool withShaders)
{
    std::vector<std::string> files = zttest::terrainEffectFilesWithoutShaders();
    files.insert(files.end(), {"Textures/Terrain/grass.png", "Textures/Terrain/sand.png"});
    if (withShaders) files.insert(files.end(), {"Shaders/terrain-default.vert", "Shaders/terrain-default.frag"});
    return files;
}

using GroundRoot = zttest::PartialDataRoot;

void collectGeodes(osg::Node* node, std::vector<EffectGeode*>& out)
{
    if (auto* geode = dynamic_cast<EffectGeode*>(node)) out.push_back(geode);
    if (osg::Group* group = node ? node->asGroup() : nullptr)
        for (unsigned i = 0; i < group->getNumChildren(); ++i) collectGeodes(group->getChild(i), out);
}

std::string material(const std::string& name, const std::string& body)
{
    return "<material><name>" + name + "</name>" + body + "</material>";
}

ZTVec3<double> cart(double lon, double lat, double elevation)
{
    return ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, elevation));
}

// The material of the nearest hit of a vertical segment through the trees
// the model registry hung on the tile; null without a hit or a material.
const BVHMaterial* registryGround(osg::Node& tile, double lon, double lat)
{
    zttest::TreeCollector trees;
    tile.accept(trees);
    const BVHMaterial* nearest = nullptr;
    double best = 1e30;
    const ZTVec3<double> start = cart(lon, lat, 3000), end = cart(lon, lat, -1000);
    for (const zttest::TreeCollector::Tree& tree : trees.trees) {
        const osg::Matrixd toLocal = osg::Matrixd::inverse(tree.toWorld);
        const osg::Vec3d s = osg::Vec3d(start.x(), start.y(), start.z()) * toLocal;
        const osg::Vec3d e = osg::Vec3d(end.x(), end.y(), end.z()) * toLocal;
        BVHLineSegmentVisitor visitor(ZTVec3<double>(s.x(), s.y(), s.z()), ZTVec3<double>(e.x(), e.y(), e.z()));
        tree.node->accept(visitor);
        if (!visitor.hasHit()) continue;
        const double length = norm(visitor.getPoint() - visitor.getStart());
        if (length < best) {
            best = length;
            nearest = visitor.getMaterial();
        }
    }
    return nearest;
}

// The same through the tree the elevation program builds from the file.
const BVHMaterial* pagedGround(BVHNode& root, double lon, double lat)
{
    BVHLineSegmentVisitor visitor(cart(lon, lat, 3000), cart(lon, lat, -1000));
    root.accept(visitor);
    return visitor.hasHit() ? visitor.getMaterial() : nullptr;
}

struct Expected {
    bool solid;
    double friction;
};

// Both ways of building the tile's ground answer each place of the tile
// with the material of its own name there.
void expectGround(GroundRoot& r, const std::vector<std::pair<std::string, Expected>>& expected)
{
    osg::ref_ptr<osg::Node> tile = osgDB::readRefNodeFile(TILE, r.options.get());
    ASSERT_TRUE(tile.valid());
    osg::ref_ptr<ZTReaderWriterOptions> terrainOnly = new ZTReaderWriterOptions(*r.options);
    terrainOnly->setPluginStringData("Zentor::BOUNDINGVOLUMES", "OFF");
    ZTSharedPtr<BVHNode> paged =
        BVHPageNodeOSG::load(TILE, osg::ref_ptr<const osg::Referenced>(terrainOnly.get()), true);
    ASSERT_TRUE(paged);

    const std::vector<Place> places = placesOfTheTile();
    ASSERT_EQ(places.size(), 2u);
    for (const Place& place : places) {
        SCOPED_TRACE(place.material);
        const ZTMaterial* own = r.lib->find(place.material, ZTGeod::fromDeg(place.lon, place.lat));
        ASSERT_NE(own, nullptr);
        Expected want{};
        for (const auto& e : expected)
            if (e.first == place.material) want = e.second;
        for (const BVHMaterial* hit : {registryGround(*tile, place.lon, place.lat),
                                       pagedGround(*paged, place.lon, place.lat)}) {
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(hit, own);
            EXPECT_EQ(hit->get_solid(), want.solid);
            EXPECT_EQ(hit->get_friction_factor(), want.friction);
        }
    }
}

} // namespace

// Each case's library defines the tile's two materials (Grass and Town) in
// a way that leaves them sharing an effect or without one.
TEST(TileGroundMaterials, ComeFromTheSurfacesNotFromTheirEffects)
{
    const std::string grassTexture = "<texture>Terrain/grass.png</texture>";
    const std::string town = material("Town", "<texture>Terrain/sand.png</texture><friction-factor>0.7</friction-factor>");
    struct Case {
        const char* name;
        std::string regions;
        Expected grass, town;
    };
    const Case cases[] = {
        // A region far away redefines Grass with the same textures: its
        // effect is the one the tile's Grass draws with.
        {"Grass redefined at 100-110 E",
         "<region>" + material("Grass", grassTexture + "<friction-factor>0.8</friction-factor>") + town +
             "</region><region><area><lon1>100</lon1><lon2>110</lon2></area>" +
             material("Grass", grassTexture + "<solid>false</solid><friction-factor>0.3</friction-factor>") +
             "</region>",
         {true, 0.8}, {true, 0.7}},
        // A marsh and a meadow on one texture.
        {"two materials, one texture",
         "<region>" + material("Grass", grassTexture + "<solid>false</solid><friction-factor>0.3</friction-factor>") +
             material("Town", grassTexture + "<friction-factor>0.9</friction-factor>") + "</region>",
         {false, 0.3}, {true, 0.9}},
        // The fallback texture set, absent from the data root.
        {"no texture", "<region>" + material("Grass", "<solid>false</solid><friction-factor>0.4</friction-factor>") + town + "</region>",
         {false, 0.4}, {true, 0.7}},
        {"texture file missing",
         "<region>" +
             material("Grass", "<texture>Terrain/missing.png</texture><solid>false</solid><friction-factor>0.2</friction-factor>") +
             town + "</region>",
         {false, 0.2}, {true, 0.7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroundRoot r(rootFiles(true), c.regions);
        expectGround(r, {{"Grass", c.grass}, {"Town", c.town}});
    }
}

// A data root without the shaders its terrain effect names: every
// material's effect fails to build, once, and the tile loads all the same,
// its surfaces drawn without effects and still answering their ground.
TEST(TileGroundMaterials, ATileLoadsWhenItsEffectsCannotBeBuilt)
{
    GroundRoot r(rootFiles(false),
                 "<region>" + material("Grass", "<texture>Terrain/grass.png</texture><friction-factor>0.8</friction-factor>") +
                     material("Town", "<texture>Terrain/sand.png</texture><solid>false</solid><friction-factor>0.7</friction-factor>") +
                     "</region>");
    std::vector<std::string> reports;
    zentor::setFailureReportCallback([&reports](int, int, const std::string& text, const zt_location&) {
        reports.push_back(text);
    });
    osg::ref_ptr<osg::Node> tile = osgDB::readRefNodeFile(TILE, r.options.get());
    osg::ref_ptr<osg::Node> again = osgDB::readRefNodeFile(TILE, r.options.get());
    zentor::setFailureReportCallback(nullptr);
    ASSERT_TRUE(tile.valid());
    ASSERT_TRUE(again.valid());

    std::vector<EffectGeode*> geodes;
    collectGeodes(tile.get(), geodes);
    ASSERT_EQ(geodes.size(), 2u);
    for (EffectGeode* geode : geodes) {
        EXPECT_EQ(geode->getEffect(), nullptr);
        EXPECT_NE(geode->getMaterial(), nullptr);
        EXPECT_EQ(geode->getNumDrawables(), 1u);
    }
    // Per material: the shader that is missing, then the technique that
    // could not be built; the second load of the tile reports nothing.
    int techniques = 0;
    for (const std::string& text : reports)
        if (text.rfind("Failed to build technique:", 0) == 0) ++techniques;
    EXPECT_EQ(techniques, 2) << testing::PrintToString(reports);
    expectGround(r, {{"Grass", {true, 0.8}}, {"Town", {false, 0.7}}});
}
