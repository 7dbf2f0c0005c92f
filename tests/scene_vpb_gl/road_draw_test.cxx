// Roads queued for a tile's bucket, draped over the tile and drawn through
// their material's effect, seen from straight above: the road's texture
// where the list puts the road, nothing beside it.
#include <gtest/gtest.h>

#include <cmath>

#include <osg/Viewport>
#include <osgDB/FileUtils>

#include <scene_buildings/building_fixtures.hxx>
#include <scene_vpb/road_fixtures.hxx>
#include <support/gl_offscreen.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>

using namespace zentor;

TEST(RoadDraw, RoadsLieWhereTheListPutsThem)
{
    zttest::GLOffscreen gl(200, 200);
    ASSERT_TRUE(gl.valid()) << gl.error();
    installEffectCullVisitor(gl.camera());

    zttest::TempDir dir;
    // Textures are found under "Textures" of a data directory.
    osgDB::makeDirectory(dir / "Textures");
    ASSERT_TRUE(zttest::writeSolidPng(dir / "Textures/road.png", 250, 0, 0));
    osg::ref_ptr<ZTReaderWriterOptions> options = zttest::buildingOptions();
    options->getDatabasePathList().push_front(dir.path());
    osg::ref_ptr<ZTMaterialCache> cache = new ZTMaterialCache;
    cache->insert("Road", zttest::buildingMaterial("<texture>road.png</texture><ysize>20</ysize>"
                                                   "<line-feature-tex-x1>1</line-feature-tex-x1>",
                                                   "Road", options.get()));
    // An east-west road 20 m wide at y = 100 from x = -50 to 50, and a
    // north-south one 10 m wide at x = -80 from y = 20 to 180.
    const osg::Vec3d& c = zttest::kFlatTileCentre;
    LineFeatureBin::LineFeature eastWest, northSouth;
    eastWest.nodes = {c + osg::Vec3d(-50, 100, 0), c + osg::Vec3d(50, 100, 0)};
    eastWest.width = 20;
    northSouth.nodes = {c + osg::Vec3d(-80, 20, 0), c + osg::Vec3d(-80, 180, 0)};
    northSouth.width = 10;
    VPBLineFeatureRenderer::addLineFeatureList(zttest::flatBucket(),
                                               {zttest::roadBin("Road", {eastWest, northSouth})});
    osg::ref_ptr<BufferData> buffer = zttest::flatBuffer();
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setTileID(osgTerrain::TileID(6, 0, 0));
    VPBLineFeatureRenderer(tile).applyLineFeatures(*buffer, zttest::roadSettings({0, 0, 0, 0, 0, 0, 1}).get(),
                                                   cache.get());
    VPBLineFeatureRenderer::unloadFeatures(zttest::flatBucket());
    ASSERT_TRUE(buffer->lineFeatures);
    ASSERT_EQ(buffer->lineFeatures->getNumChildren(), 1u);
    gl.setScene(buffer->transform.get());

    // 1 m a pixel over x from -100 to 100 and y from 0 to 200, looking down.
    gl.camera()->setViewMatrixAsLookAt(c + osg::Vec3d(0, 100, 500), c + osg::Vec3d(0, 100, 0), osg::Vec3d(0, 1, 0));
    gl.camera()->setProjectionMatrixAsOrtho(-100, 100, -100, 100, 1, 1000);
    gl.frame();
    gl.frame();

    const osg::Matrixd toWindow = gl.camera()->getViewMatrix() * gl.camera()->getProjectionMatrix() *
                                  gl.camera()->getViewport()->computeWindowMatrix();
    auto pixelAt = [&](double x, double y) {
        const osg::Vec3d w = (c + osg::Vec3d(x, y, 1)) * toWindow;
        return gl.pixel(static_cast<int>(std::floor(w.x())), static_cast<int>(std::floor(w.y())));
    };
    struct Spot {
        double x, y;
        bool road;
    };
    const Spot spots[] = {
        {0, 100, true},   {-45, 92, true},  {45, 108, true},  {0, 115, false}, {0, 85, false},
        {60, 100, false}, {-80, 30, true},  {-77, 170, true}, {-88, 100, false}, {-72, 60, false},
        {-80, 10, false}, {-80, 190, false},
    };
    for (const Spot& s : spots) {
        const osg::Vec4ub seen = pixelAt(s.x, s.y);
        SCOPED_TRACE(::testing::Message() << "at " << s.x << ", " << s.y << ": " << int(seen[0]) << " "
                                          << int(seen[1]) << " " << int(seen[2]));
        if (s.road) {
            // The texture times the effect's diffuse 0.8.
            EXPECT_NEAR(seen[0], 200, 8);
            EXPECT_LE(seen[1], 8);
        } else {
            EXPECT_EQ(seen, osg::Vec4ub(0, 0, 0, 255));
        }
    }
}
