// Eight pager-like threads build forests from list files and light geodes at
// once, sharing two tree textures and two light parameter sets: every
// texture and every parameter set ends with one live effect.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include <scene_trees/forest_fixtures.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/LightBin.hxx>
#include <zentor/scene/tgdb/TreeBin.hxx>

using namespace zentor;

namespace {

// Walks the scene graph depth first and stops at the first tree cell on each branch, since a
// cell's effects hang on its bands and not on its children as such. A band may be absent, so null
// bands are skipped; a subtree without any effect gives null and the walk goes on with the next
// child.
Effect* firstEffect(osg::Node* node)
{
    if (auto* cell = dynamic_cast<TreeLODNode*>(node)) {
        for (int b = 0; b < TreeLODNode::NumBands; ++b)
            if (EffectGeode* geode = cell->getBand(b)) return geode->getEffect();
        return nullptr;
    }
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (Effect* effect = firstEffect(group->getChild(i))) return effect;
    return nullptr;
}

} // namespace

TEST(ForestThreads, OneLiveEffectPerTextureAndParameterSet)
{
    zttest::ForestData data;
    ASSERT_TRUE(data.loaded);
    // The materials are fetched once, before the threads start, so every thread builds from the
    // same two pointers.
    ZTMaterial* materials[2] = {data.material("MixedForest"), data.material("Orchard")};
    ASSERT_NE(materials[0], nullptr);
    ASSERT_NE(materials[1], nullptr);
    const std::string list = zttest::treeData("forest.txt");
    const std::string lights = zttest::treeData("lights.txt");

    constexpr int kThreads = 8, kRounds = 4;
    struct Result {
        std::vector<osg::ref_ptr<osg::Group>> forests[2];
        std::vector<osg::ref_ptr<EffectGeode>> lights[2];
    };
    // Each thread writes to its own element, so no lock is needed. The references kept here hold
    // every forest and geode alive until the comparison, so equal effect pointers mean one shared
    // object and not a reused address.
    std::array<Result, kThreads> results;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A spin barrier: no thread builds before the eighth has counted itself in, which
            // makes the first look-ups of the shared effects overlap.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r)
                for (int m = 0; m < 2; ++m) {
                    TreeBinList forest;
                    // Odd threads start with the other material: thread 0 builds 0 then 1, thread
                    // 1 builds 1 then 0.
                    forest.emplace_back(new TreeBin(ZTPath(list), materials[(m + t) % 2]));
                    forest.emplace_back(new TreeBin(materials[(m + t) % 2]));
                    forest.back()->insert(osg::Vec3f(float(t), float(r), 0));
                    results[t].forests[(m + t) % 2].emplace_back(
                        createForest(forest, osg::Matrix::identity(), data.options.get(), 3));

                    // The list's lights, or one light of other averages.
                    LightBin bin = m == 0 ? LightBin(ZTPath(lights)) : LightBin();
                    // The position varies by thread while the other arguments stay the same, so
                    // these bins must still share one parameter set.
                    if (m == 1) bin.insert(osg::Vec3f(float(t), 0, 0), 50, 100, 0, osg::Vec4f(1, 1, 1, 1));
                    results[t].lights[m].push_back(
                        createLights(bin, osg::Matrixd::identity(), data.options.get()));
                }
        });
    // Joining comes before any reading, as it makes the threads' writes visible here.
    for (std::thread& thread : threads) thread.join();

    Effect* treeEffects[2] = {firstEffect(results[0].forests[0][0].get()),
                              firstEffect(results[0].forests[1][0].get())};
    Effect* lightEffects[2] = {results[0].lights[0][0]->getEffect(), results[0].lights[1][0]->getEffect()};
    for (int k = 0; k < 2; ++k) {
        ASSERT_NE(treeEffects[k], nullptr);
        ASSERT_NE(lightEffects[k], nullptr);
    }
    // Without this check a single effect used for everything would pass the loop below.
    EXPECT_NE(treeEffects[0], treeEffects[1]);
    EXPECT_NE(lightEffects[0], lightEffects[1]);
    for (const Result& result : results)
        for (int k = 0; k < 2; ++k) {
            for (const auto& forest : result.forests[k]) EXPECT_EQ(firstEffect(forest.get()), treeEffects[k]);
            for (const auto& geode : result.lights[k]) EXPECT_EQ(geode->getEffect(), lightEffects[k]);
        }
}
