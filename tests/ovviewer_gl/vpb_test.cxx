// ovviewer's own start-up on a generated VirtualPlanetBuilder database,
// seen from straight above in the program's window: the land in its
// landclass's texture, the sea as water.
#include <gtest/gtest.h>

#include <osgDB/ReadFile>
#include <osgTerrain/Terrain>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include <tests/ovviewer/viewer_support.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

// The database's ground: 100 m above the ellipsoid.
osg::Vec3d ground(double lon, double lat)
{
    // The result is in earth-centred cartesian metres, the frame the view matrix takes, so the
    // same function serves both to aim the camera and to project the sample spots into the window.
    const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, 100));
    return osg::Vec3d(c.x(), c.y(), c.z());
}

// The first texel of a texture under data/Textures, opaque.
osg::Vec4ub texel(const std::string& texture)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(std::string(ZT_DATA_DIR) + "/Textures/" + texture);
    // An image that cannot be read becomes black instead of failing here. If both textures are
    // missing, the two colours are equal and the test stops at its comparison of grass with water.
    if (!image.valid() || !image->data()) return osg::Vec4ub(0, 0, 0, 255);
    // Reads three consecutive bytes, so the image needs at least three 8-bit channels. One texel
    // can stand for the whole texture only if that is nearly uniform in colour.
    const unsigned char* rgb = image->data(0, 0);
    return osg::Vec4ub(rgb[0], rgb[1], rgb[2], 255);
}

// Every tile of the terrain is built, swapped in and clean, and the land's
// first technique has been validated in the context: the next frame draws
// the tiles as they stay.
bool tilesReady(osgTerrain::Terrain& terrain, unsigned contextId)
{
    for (unsigned i = 0; i < terrain.getNumChildren(); ++i) {
        auto* tile = dynamic_cast<osgTerrain::TerrainTile*>(terrain.getChild(i));
        auto* technique = tile ? dynamic_cast<zentor::VPBTechnique*>(tile->getTerrainTechnique()) : nullptr;
        // A child that is no terrain tile leaves technique null, so this test also protects the
        // tile pointer used after it. A set dirty mask means the tile still has to be built,
        // pending data that it has not been swapped in.
        if (!technique || tile->getDirtyMask() != 0 || technique->getPendingBufferData()) return false;
        osg::ref_ptr<zentor::BufferData> buffer = technique->getCurrentBufferData();
        if (!buffer || !buffer->landGeode || !buffer->landGeode->getEffect()) return false;
        const zentor::Effect* effect = buffer->landGeode->getEffect();
        // The empty check must come before the index. Statuses below StatusInvalid are still
        // undecided; StatusInvalid itself passes, because what is awaited is a verdict, not a good
        // one.
        if (effect->techniques.empty() ||
            effect->techniques[0]->currentValidity(contextId) < zentor::Technique::StatusInvalid)
            return false;
    }
    return true;
}

// The flag lives in a singleton and would outlast the test. A destructor resets it even when an
// ASSERT returns early. It sets false whatever the value was before.
struct VPBSwitchOff {
    ~VPBSwitchOff() { ZTRenderFeatures::instance()->setVPBActive(false); }
};

// The parameter is the file extension: "osgb" makes the database tq_viewer.osgb, and each format
// runs the whole test again in its own temporary directory.
class OvviewerVPB : public ::testing::TestWithParam<const char*> {};

TEST_P(OvviewerVPB, ADatabaseOnTheCommandLineShowsItsLandAndSea)
{
    // Two tiles over 10.0-10.2 E, 46.0-46.1 N, land at 100 m; the eastern
    // half of the east tile is sea; in OSG's binary or text format.
    zttest::TempDir dir("zt-viewer-vpb");
    const std::string database = dir / (std::string("tq_viewer.") + GetParam());
    const zttest::ProcessResult made = zttest::runProcess(ZT_MAKE_VPB_TILE, {database});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string config = dir.write(
        "window.xml",
        "<?xml version=\"1.0\"?><PropertyList><viewer>"
        "<window><name>w</name><geometry><width>200</width><height>200</height></geometry></window>"
        "<camera><name>c</name><window>w</window></camera></viewer></PropertyList>");

    // Locals are destroyed in reverse order: the program run goes first, then the flag is cleared,
    // and last the directory holding the database and configuration.
    VPBSwitchOff restore;
    ovtest::ProgramRun run({"--ov-root", ZT_DATA_DIR, "--config", config, database});
    ASSERT_TRUE(run.start());
    EXPECT_TRUE(ZTRenderFeatures::instance()->getVPBActive());
    EXPECT_TRUE(run.program->getProperties()->getBoolValue("/scenery/use-vpb"));
    osg::Group* root = run.viewer()->getSceneDataGroup();
    ASSERT_EQ(root->getNumChildren(), 1u);
    auto* terrain = dynamic_cast<osgTerrain::Terrain*>(root->getChild(0));
    ASSERT_NE(terrain, nullptr);

    // North up, 10 km above the point between the tiles.
    const osg::Vec3d centre = ground(10.1, 46.05);
    // This is the direction from the earth's centre, not the ellipsoid's normal. At 46 degrees
    // north they differ by about 0.2 degrees, which moves an eye 10 km up by some 30 m, little
    // against the spacing of the spots.
    const osg::Vec3d up = centre / centre.length();
    // The up vector points to a place 0.01 degrees further north. The final false stops the
    // manipulator from computing a home position of its own from the scene's bounds when home() is
    // called.
    run.viewer()->getCameraManipulator()->setHomePosition(centre + up * 10000.0, centre,
                                                          ground(10.1, 46.06) - centre, false);
    run.viewer()->home();
    run.viewer()->realize();
    ASSERT_TRUE(run.viewer()->isRealized());
    osg::Camera* camera = run.viewer()->getSlaveCamera("c")->getCamera();
    osg::ref_ptr<ovtest::ReadBack> shot = new ovtest::ReadBack(camera);
    const unsigned contextId = camera->getGraphicsContext()->getState()->getContextID();
    ASSERT_TRUE(run.frameUntil([&] { return tilesReady(*terrain, contextId); }));
    // The condition may have come true during the last frame, too late for that frame's picture,
    // so one more is drawn before pixels are read.
    run.viewer()->frame();

    const osg::Vec4ub grass = texel("Terrain/grass.png"), water = texel("Terrain/water.png");
    ASSERT_NE(grass, water);
    // OSG multiplies row vectors from the left, so the matrices stand in the order they apply:
    // world to eye, to clip space, to window pixels.
    const osg::Matrixd toWindow =
        camera->getViewMatrix() * camera->getProjectionMatrix() * camera->getViewport()->computeWindowMatrix();
    struct Spot {
        double lon, lat;
        const osg::Vec4ub& colour;
        const char* what;
    };
    // The spots keep clear of the edges: 10.12 lies 0.02 degrees from the tile border at 10.1 and
    // 0.03 from the coast at 10.15, and 10.17 lies 0.02 beyond that coast.
    const Spot spots[] = {
        {10.04, 46.03, grass, "west tile"},          {10.06, 46.07, grass, "west tile"},
        {10.12, 46.03, grass, "east tile, west half"}, {10.12, 46.07, grass, "east tile, west half"},
        {10.17, 46.03, water, "sea"},                {10.17, 46.07, water, "sea"},
    };
    for (const Spot& s : spots) {
        const osg::Vec3d w = ground(s.lon, s.lat) * toWindow;
        // A spot outside the 200 by 200 window has no pixel to read, so the test stops here and
        // prints where it fell.
        ASSERT_TRUE(w.x() > 0 && w.x() < 200 && w.y() > 0 && w.y() < 200) << s.what << " " << w.x() << "," << w.y();
        // Truncation picks the pixel containing the point: 120.7 lies in pixel 120.
        const osg::Vec4ub seen = shot->pixel(int(w.x()), int(w.y()));
        SCOPED_TRACE(::testing::Message() << s.what << " at " << s.lon << ", " << s.lat << " (pixel " << int(w.x())
                                          << ", " << int(w.y()) << "): " << int(seen[0]) << " " << int(seen[1])
                                          << " " << int(seen[2]));
        // Each channel may be off by 3 of 255, which leaves room for rounding but not for
        // noticeable shading of the texture's colour.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], s.colour[c], 3) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OvviewerVPB, ::testing::Values("osgb", "osgt"));

} // namespace
