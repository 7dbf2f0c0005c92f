// The paged whole earth under a viewer's database pager: with the camera
// 1500 m above the bundled tile, the pager works its way down the earth's
// boxes to the tile's STG file and merges "terrain 3088960" (frames are
// drawn until it has), and the centre pixel then shows the grass.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <osgDB/DatabasePager>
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

struct FindNamed : osg::NodeVisitor {
    explicit FindNamed(const std::string& n) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(n) {}
    void apply(osg::Node& node) override
    {
        if (node.getName() == name) found = true;
        if (!found) traverse(node);
    }
    std::string name;
    bool found = false;
};

} // namespace

TEST(Paging, PagerMergesTheBundledTileUnderTheCamera)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    zttest::BundledMaterials materials;
    ASSERT_TRUE(materials.loaded);
    installEffectCullVisitor(gl.camera());

    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setMaterialLib(materials.lib.get());
    options->setPropertyRoot(materials.root.get());
    options->getDatabasePathList().push_back(std::string(ZT_DATA_DIR) + "/Scenery");
    options->setScenerySuffixes({"Terrain", "Objects"});
    options->setPluginStringData(pluginkeys::OV_ROOT, ZT_DATA_DIR);
    options->setPluginStringData(pluginkeys::LOD_RANGE_ROUGH, "9000");
    options->setPluginStringData(pluginkeys::LOD_RANGE_DETAILED, "1500");
    osg::ref_ptr<osg::Node> earth = osgDB::readRefNodeFile("w180s90-360x180.zpt", options.get());
    ASSERT_TRUE(earth.valid());
    gl.setScene(earth.get());
    gl.viewer().getDatabasePager()->setTargetMaximumNumberOfPageLOD(1000);

    const double lon = 8.125, lat = 47.0625;
    const osg::Vec3d eye = cart(lon, lat, 2000), centre = cart(lon, lat, 500);
    const osg::Vec3d north = cart(lon, lat + 0.01, 500) - centre;
    gl.camera()->setViewMatrixAsLookAt(eye, centre, north);
    gl.camera()->setProjectionMatrixAsPerspective(30, 1, 10, 10000);

    // Frames until the pager has merged the tile: the wall-clock bound only
    // guards a run that never gets there.
    int frames = 0;
    FindNamed terrain("terrain 3088960");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (; !terrain.found && std::chrono::steady_clock::now() < giveUp; ++frames) {
        gl.frame();
        earth->accept(terrain);
        if (!terrain.found) OpenThreads::Thread::microSleep(5000);
    }
    ASSERT_TRUE(terrain.found) << "after " << frames << " frames";

    ZTMaterial* grass = materials.lib->find("Grass", ZTGeod::fromDeg(lon, lat));
    ASSERT_NE(grass, nullptr);
    const osg::Vec4ub expected = zttest::texelTimesDiffuse("Terrain/grass.png", *grass);
    // The merged tile's effects are met by the next frame's cull; the grass is
    // seen in the frame after they have settled.
    ASSERT_TRUE(zttest::frameUntilMetEffectsSettled(gl));
    gl.frame();
    const osg::Vec4ub seen = gl.centre();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], expected[c], 2) << c;
}
