// Two threads build neighbouring tiles of one terrain over and over (each
// asking the other which neighbours it knows while it replaces its own),
// the main thread runs update and cull traversals over them, and a third
// thread adds and removes constraint models and queues and unloads the road
// and coastline lists of the tiles' bucket.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>

#include <scene_vpb/road_fixtures.hxx>
#include <scene_vpb/vpb_tiles.hxx>
#include <zentor/scene/tgdb/VPBRasterRenderer.hxx>

using namespace zentor;

namespace {

unsigned roadGeodes(const BufferData& buffer)
{
    return buffer.lineFeatures ? buffer.lineFeatures->getNumChildren() : 0;
}

// Gives a road tile a landclass raster, so that its builds draw their
// coastline rasters, and the locator the coastline renderer reads.
osg::ref_ptr<osgTerrain::TerrainTile> withLandclass(osg::ref_ptr<osgTerrain::TerrainTile> tile)
{
    osgTerrain::Locator* locator = tile->getElevationLayer()->getLocator();
    tile->setLocator(locator);
    osg::ref_ptr<osgTerrain::ImageLayer> colour =
        new osgTerrain::ImageLayer(vpbtest::raster(16, 16, [](int, int) { return vpbtest::landclass(1); }).get());
    colour->setLocator(locator);
    tile->setColorLayer(0, colour.get());
    return tile;
}

} // namespace

TEST(VPBRoadThreads, BuildsUpdatesCullsAndListChanges)
{
    const ZTBucket bucket(10.02, 50.01);
    LineFeatureBin::LineFeature road;
    road.nodes = {zttest::roadPoint(10.005, 50.01), zttest::roadPoint(10.035, 50.01)};
    road.width = 8;
    road.attributes = 1;
    VPBLineFeatureRenderer::addLineFeatureList(bucket, {zttest::roadBin("Road", {road})});
    CoastlineBin::Coastline coast;
    coast.nodes = {zttest::roadPoint(10.005, 50.015), zttest::roadPoint(10.035, 50.015)};
    VPBRasterRenderer::addCoastlineList(bucket, {zttest::coastlineBin({coast})});

    osg::ref_ptr<ZTReaderWriterOptions> options = zttest::roadOptions(6);
    // Small coastline rasters: every build draws one.
    options->getPropertyRoot()->setIntValue("/sim/rendering/static-lod/water-texture-size", 64);
    osg::ref_ptr<osgTerrain::Terrain> terrain = new osgTerrain::Terrain;
    terrain->setEqualizeBoundaries(true);
    osg::ref_ptr<osgTerrain::TerrainTile> tiles[2] = {
        withLandclass(zttest::geocentricTile(6, 0, options.get(), terrain.get())),
        withLandclass(zttest::geocentricTile(6, 1, options.get(), terrain.get()))};
    for (auto& tile : tiles) zttest::technique(tile.get())->init(osgTerrain::TerrainTile::ALL_DIRTY, true);

    constexpr int kBuilds = 12;
    std::atomic<int> builders{2};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto& tile : tiles)
        threads.emplace_back([&, t = tile.get()] {
            for (int i = 0; i < kBuilds; ++i) zttest::technique(t)->init(osgTerrain::TerrainTile::ALL_DIRTY, true);
            --builders;
        });
    threads.emplace_back([&] {
        osg::ref_ptr<osg::Geode> plate = new osg::Geode;
        plate->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, 0), 10, 10, 1)));
        while (!stop.load()) {
            VPBTechnique::addConstraintModel(plate.get());
            VPBLineFeatureRenderer::addLineFeatureList(bucket, {zttest::roadBin("Road", {road})});
            VPBRasterRenderer::addCoastlineList(bucket, {zttest::coastlineBin({coast})});
            VPBTechnique::removeConstraintModel(plate.get());
            VPBLineFeatureRenderer::unloadFeatures(bucket);
            VPBRasterRenderer::unloadFeatures(bucket);
            VPBLineFeatureRenderer::addLineFeatureList(bucket, {zttest::roadBin("Road", {road})});
            VPBRasterRenderer::addCoastlineList(bucket, {zttest::coastlineBin({coast})});
        }
    });

    osg::NodeVisitor update(osg::NodeVisitor::UPDATE_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    osg::NodeVisitor cull(osg::NodeVisitor::CULL_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    while (builders.load() > 0) {
        for (auto& tile : tiles) {
            tile->accept(update);
            tile->accept(cull);
            zttest::technique(tile.get())->getBoundingSphere();
        }
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();

    // The lists are queued again last: one more build of each tile draws its
    // road, once, and its coastline raster; each tile knows the other.
    for (int i = 0; i < 2; ++i) {
        osgTerrain::TerrainTile* tile = tiles[i].get();
        tile->accept(update);
        zttest::technique(tile)->init(osgTerrain::TerrainTile::ALL_DIRTY, false);
        osg::ref_ptr<BufferData> buffer = zttest::technique(tile)->getCurrentBufferData();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(roadGeodes(*buffer), 1u);
        ASSERT_TRUE(buffer->coastlineTexture);
        EXPECT_NE(buffer->coastlineTexture, VPBRasterRenderer::getDefaultTexture());
        ASSERT_TRUE(buffer->coastlineTexture->getImage());
        EXPECT_EQ(buffer->coastlineTexture->getImage()->s(), 64);
        EXPECT_FALSE(zttest::technique(tile)->getPendingBufferData());
        EXPECT_TRUE(zttest::technique(tile)->containsNeighbour(tiles[1 - i].get()));
    }
    EXPECT_EQ(VPBTechnique::getNumConstraintModels(), 0u);
    VPBLineFeatureRenderer::unloadFeatures(bucket);
    VPBRasterRenderer::unloadFeatures(bucket);
}
