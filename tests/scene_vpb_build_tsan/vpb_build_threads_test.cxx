// Two threads rebuild neighbouring tiles of one terrain, with their random
// trees and lights, while the main thread runs update and cull traversals
// and ground queries over them and a third thread adds and removes
// constraint models. Every build places the same objects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <osg/Shape>
#include <osg/ShapeDrawable>

#include <scene_vpb/vpb_tile_fixtures.hxx>

using namespace zentor;
using namespace vpbtest;

TEST(VPBBuildThreads, NeighboursBuildWhileTheFrameRuns)
{
    osg::ref_ptr<osgTerrain::Terrain> terrain = new osgTerrain::Terrain;
    terrain->setEqualizeBoundaries(true);
    osg::ref_ptr<osgTerrain::TerrainTile> tiles[2];
    std::uint64_t expected[2];
    for (int i = 0; i < 2; ++i) tiles[i] = landTile({}, forestWest, 8, true, i, terrain.get());
    for (int i = 0; i < 2; ++i) {
        technique(tiles[i].get())->init(osgTerrain::TerrainTile::ALL_DIRTY, false);
        expected[i] = decorate(tiles[i].get()).hash;
    }
    osg::ref_ptr<ZTMaterialCache> cache = makeCache();

    std::atomic<int> building{2};
    std::atomic<bool> mismatch{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 4; ++k) {
                technique(tiles[i].get())->init(osgTerrain::TerrainTile::ALL_DIRTY, true);
                if (decorate(tiles[i].get(), {}, cache).hash != expected[i]) mismatch = true;
            }
            --building;
        });
    // Models far from the tiles: they change nothing there.
    threads.emplace_back([&] {
        while (building > 0) {
            osg::ref_ptr<osg::Geode> model = new osg::Geode;
            model->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, 0), 1000)));
            VPBTechnique::addConstraintModel(model.get());
            std::this_thread::yield();
            VPBTechnique::removeConstraintModel(model.get());
        }
    });

    unsigned frames = 0;
    while (building > 0 || frames < 3) {
        for (auto& tile : tiles) {
            VPBTechnique* tech = technique(tile.get());
            osg::NodeVisitor update(osg::NodeVisitor::UPDATE_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
            tech->traverse(update);
            osg::NodeVisitor cull(osg::NodeVisitor::CULL_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
            tech->traverse(cull);
            const ZTBoundingSphere sphere = tech->getBoundingSphere();
            EXPECT_GT(sphere.getRadius(), 0);
            EXPECT_TRUE(tech->getMaterial(sphere.getCenter()));
        }
        ++frames;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(VPBTechnique::getNumConstraintModels(), 0u);
}
