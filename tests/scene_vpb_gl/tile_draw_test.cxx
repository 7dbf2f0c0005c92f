// A generated VirtualPlanetBuilder database read through the model registry
// with the VirtualPlanetBuilder switch on, and drawn from straight above:
// land shows its landclass's atlas texture, the sea the atlas's water
// texture, and a road queued for the tile lies where its list puts it.
#include <gtest/gtest.h>

#include <string>

#include <osg/Viewport>
#include <osgDB/ReadFile>
#include <osgTerrain/Terrain>

#include <scene_vpb/road_fixtures.hxx>
#include <support/bundled_materials.hxx>
#include <support/gl_offscreen.hxx>
#include <support/run_process.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

using namespace zentor;

namespace {

struct VPBSwitchOn {
    VPBSwitchOn() { ZTRenderFeatures::instance()->setVPBActive(true); }
    ~VPBSwitchOn() { ZTRenderFeatures::instance()->setVPBActive(false); }
};

// Roads queued for a bucket while the object lives.
struct QueuedRoads {
    QueuedRoads(const ZTBucket& b, const LineFeatureBinList& list) : bucket(b)
    {
        VPBLineFeatureRenderer::addLineFeatureList(bucket, list);
    }
    ~QueuedRoads() { VPBLineFeatureRenderer::unloadFeatures(bucket); }
    ZTBucket bucket;
};

// The first texel of a texture under data/Textures, opaque.
osg::Vec4ub texel(const std::string& texture)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(std::string(ZT_DATA_DIR) + "/Textures/" + texture);
    if (!image.valid() || !image->data()) return osg::Vec4ub(0, 0, 0, 255);
    const unsigned char* rgb = image->data(0, 0);
    return osg::Vec4ub(rgb[0], rgb[1], rgb[2], 255);
}

} // namespace

TEST(VPBTileDraw, LandSeaAndRoadSeenFromAbove)
{
    zttest::GLOffscreen gl(160, 160);
    ASSERT_TRUE(gl.valid()) << gl.error();
    installEffectCullVisitor(gl.camera());
    ModelRegistry::instance();
    zttest::BundledMaterials materials;
    ASSERT_TRUE(materials.loaded);
    VPBSwitchOn vpb;

    // Two tiles over 10.0-10.2 E, 46.0-46.1 N at level 0, land at 100 m; the
    // eastern half of the east tile is sea.
    zttest::TempDir dir("zt-vpb-draw");
    const std::string file = dir / "tq_draw.osgb";
    const zttest::ProcessResult made = zttest::runProcess(ZT_MAKE_VPB_TILE, {file});
    ASSERT_EQ(made.status, 0) << made.err;

    // Roads from level 0 on, when wider than 1 m; no random objects.
    ZTPropertyNode* root = materials.root.get();
    ZTPropertyNode* lod = root->getNode("/sim/rendering/static-lod", true);
    lod->setIntValue("line-features-lod-level", 0);
    lod->getChild("lod-level", 0, true)->setFloatValue("line-features-min-width", 1);
    root->setBoolValue("/sim/rendering/random-vegetation", false);
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setMaterialLib(materials.lib.get());
    options->setPropertyRoot(root);
    options->getDatabasePathList().push_back(ZT_DATA_DIR);

    // A 400 m wide road along 46.05 N from 10.02 to 10.08 E, in the bucket
    // of the west tile's centre.
    LineFeatureBin::LineFeature road;
    road.nodes = {zttest::roadPoint(10.02, 46.05), zttest::roadPoint(10.08, 46.05)};
    road.width = 400;
    const QueuedRoads roads(ZTBucket(10.05, 46.05), {zttest::roadBin("Asphalt", {road})});

    osg::ref_ptr<osg::Node> database = osgDB::readRefNodeFile(file, options.get());
    ASSERT_TRUE(database.valid());
    auto* terrain = dynamic_cast<osgTerrain::Terrain*>(database.get());
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(dynamic_cast<VPBTechnique*>(terrain->getTerrainTechniquePrototype()), nullptr);
    gl.setScene(database.get());

    // 100 m a pixel, north up, looking down on the point between the tiles.
    const osg::Vec3d centre = zttest::roadPoint(10.1, 46.05);
    const osg::Vec3d up = centre / centre.length();
    const osg::Vec3d north = zttest::roadPoint(10.1, 46.06) - centre;
    gl.camera()->setViewMatrixAsLookAt(centre + up * 10000.0, centre, north);
    gl.camera()->setProjectionMatrixAsOrtho(-8000, 8000, -8000, 8000, 1, 20000);
    // A few frames: the tiles are built when first visited, a seam that a
    // neighbour asks for is rebuilt and the effect is validated.
    for (int i = 0; i < 4; ++i) gl.frame();

    // Each tile has its own technique and a drawn buffer.
    for (unsigned i = 0; i < terrain->getNumChildren(); ++i) {
        auto* tile = dynamic_cast<osgTerrain::TerrainTile*>(terrain->getChild(i));
        ASSERT_NE(tile, nullptr);
        auto* technique = dynamic_cast<VPBTechnique*>(tile->getTerrainTechnique());
        ASSERT_NE(technique, nullptr);
        ASSERT_TRUE(technique->getCurrentBufferData());
    }

    ZTMaterial* asphalt = materials.lib->find("Asphalt", ZTGeod::fromDeg(10.05, 46.05));
    ASSERT_NE(asphalt, nullptr);
    const osg::Vec4ub grass = texel("Terrain/grass.png"), water = texel("Terrain/water.png"),
                      tarmac = zttest::texelTimesDiffuse("Terrain/asphalt.png", *asphalt);
    ASSERT_NE(grass, water);
    ASSERT_NE(grass, tarmac);

    const osg::Matrixd toWindow = gl.camera()->getViewMatrix() * gl.camera()->getProjectionMatrix() *
                                  gl.camera()->getViewport()->computeWindowMatrix();
    struct Spot {
        double lon, lat;
        const osg::Vec4ub& colour;
        const char* what;
    };
    const Spot spots[] = {
        {10.03, 46.02, grass, "west tile"},  {10.07, 46.08, grass, "west tile"},
        {10.12, 46.03, grass, "east tile, west half"},
        {10.18, 46.03, water, "sea"},        {10.18, 46.07, water, "sea"},
        {10.05, 46.05, tarmac, "road"},      {10.03, 46.05, tarmac, "road"},
        {10.075, 46.05, tarmac, "road"},     {10.05, 46.056, grass, "north of the road"},
        {10.05, 46.044, grass, "south of the road"}, {10.01, 46.05, grass, "west of the road's end"},
    };
    for (const Spot& s : spots) {
        const osg::Vec3d w = zttest::roadPoint(s.lon, s.lat) * toWindow;
        const osg::Vec4ub seen = gl.pixel(static_cast<int>(w.x()), static_cast<int>(w.y()));
        SCOPED_TRACE(::testing::Message() << s.what << " at " << s.lon << ", " << s.lat << " (pixel " << int(w.x())
                                          << ", " << int(w.y()) << "): " << int(seen[0]) << " " << int(seen[1])
                                          << " " << int(seen[2]));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], s.colour[c], 3) << c;
    }

    // Across the coast the landclass codes are never blended: each pixel is
    // land or sea, and the sea begins where its first texel does (10.15 E).
    const osg::Vec3d from = zttest::roadPoint(10.11, 46.03) * toWindow, to = zttest::roadPoint(10.19, 46.03) * toWindow,
                     coast = zttest::roadPoint(10.15, 46.03) * toWindow;
    const int row = static_cast<int>(from.y());
    int firstSea = -1;
    for (int x = static_cast<int>(from.x()); x <= static_cast<int>(to.x()); ++x) {
        const osg::Vec4ub seen = gl.pixel(x, row);
        SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << row << ": " << int(seen[0]) << " "
                                          << int(seen[1]) << " " << int(seen[2]));
        EXPECT_TRUE(seen == grass || seen == water);
        if (seen == water && firstSea < 0) firstSea = x;
    }
    EXPECT_NEAR(firstSea, coast.x(), 1.5);
}
