// Two threads build neighbouring tiles of one terrain over and over, the
// main thread runs update and cull traversals over them, and a third thread
// adds and removes constraint models and queues and unloads the road lists
// of the tiles' bucket.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>

#include <scene_vpb/road_fixtures.hxx>

using namespace zentor;

namespace {

unsigned roadGeodes(const BufferData& buffer)
{
    return buffer.lineFeatures ? buffer.lineFeatures->getNumChildren() : 0;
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

    osg::ref_ptr<ZTReaderWriterOptions> options = zttest::roadOptions(6);
    osg::ref_ptr<osgTerrain::Terrain> terrain = new osgTerrain::Terrain;
    terrain->setEqualizeBoundaries(true);
    osg::ref_ptr<osgTerrain::TerrainTile> tiles[2] = {zttest::geocentricTile(6, 0, options.get(), terrain.get()),
                                                      zttest::geocentricTile(6, 1, options.get(), terrain.get())};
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
            VPBTechnique::removeConstraintModel(plate.get());
            VPBLineFeatureRenderer::unloadFeatures(bucket);
            VPBLineFeatureRenderer::addLineFeatureList(bucket, {zttest::roadBin("Road", {road})});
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

    // The list is queued again last: one more build of each tile draws its
    // road, once.
    for (auto& tile : tiles) {
        tile->accept(update);
        zttest::technique(tile.get())->init(osgTerrain::TerrainTile::ALL_DIRTY, false);
        osg::ref_ptr<BufferData> buffer = zttest::technique(tile.get())->getCurrentBufferData();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(roadGeodes(*buffer), 1u);
        EXPECT_FALSE(zttest::technique(tile.get())->getPendingBufferData());
    }
    EXPECT_EQ(VPBTechnique::getNumConstraintModels(), 0u);
    VPBLineFeatureRenderer::unloadFeatures(bucket);
}
