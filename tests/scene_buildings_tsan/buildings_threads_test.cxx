// Pager threads building buildings at the same time: eight threads read
// building lists and build their scene graphs from bins of two materials
// with two building textures. While the nodes live, every geode of one
// texture carries the one effect of that texture, and equal positions give
// equal random buildings on every thread.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>

#include "../scene_buildings/building_fixtures.hxx"

using namespace zentor;

namespace {

void collectEffects(osg::Node* node, std::set<Effect*>& out)
{
    if (auto* geode = dynamic_cast<EffectGeode*>(node)) {
        out.insert(geode->getEffect());
        return;
    }
    if (osg::Group* group = node->asGroup())
        for (unsigned int i = 0; i < group->getNumChildren(); ++i) collectEffects(group->getChild(i), out);
}

} // namespace

TEST(BuildingThreads, OneLiveEffectPerTextureAndEqualBuildings)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = zttest::buildingOptions();
    // Two textures: the default atlas and another one.
    ZTSharedPtr<ZTMaterial> materials[2] = {
        zttest::buildingMaterial("", "Town", options.get()),
        zttest::buildingMaterial("<building-texture>Textures/Terrain/sand.png</building-texture>", "Sandy",
                                 options.get())};
    const std::string list = std::string(ZT_TEST_DATA_DIR) + "/buildings/town.txt";

    constexpr int kThreads = 8, kRounds = 6;
    struct Result {
        std::vector<osg::ref_ptr<osg::Node>> nodes;  // held until the end
        std::set<Effect*> effects[2];
        std::vector<BuildingInstance> random;
    };
    std::vector<Result> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Result& r = results[t];
            for (int round = 0; round < kRounds; ++round) {
                const int key = (t + round) % 2;
                ZTBuildingBinList bins;
                bins.push_back(std::make_unique<ZTBuildingBin>(ZTPath(list), materials[key].get(), true));
                bins.push_back(std::make_unique<ZTBuildingBin>(materials[key].get(), true));
                ZTBuildingBin* random = bins[1].get();
                for (int i = 0; i < 20; ++i)
                    random->insertRandom(ZTVec3f(i * 50.0f, i * 30.0f, 0), 0.1f * (i % 10),
                                         random->getBuildingType(0.05f * i));
                if (round == 0) r.random = random->getBuildings();
                osg::ref_ptr<osg::Node> node =
                    createBuildings(bins, osg::Matrixd::identity(), options.get());
                collectEffects(node.get(), r.effects[key]);
                r.nodes.push_back(node);
            }
        });
    for (std::thread& thread : threads) thread.join();

    for (int key = 0; key < 2; ++key) {
        std::set<Effect*> all;
        for (const Result& r : results) all.insert(r.effects[key].begin(), r.effects[key].end());
        ASSERT_EQ(all.size(), 1u) << key;
        EXPECT_NE(*all.begin(), nullptr) << key;
    }
    std::set<Effect*> first, second;
    for (const Result& r : results) {
        first.insert(r.effects[0].begin(), r.effects[0].end());
        second.insert(r.effects[1].begin(), r.effects[1].end());
    }
    EXPECT_NE(*first.begin(), *second.begin());
    for (int t = 1; t < kThreads; ++t)
        EXPECT_TRUE(zttest::sameBuildings(results[0].random, results[t].random)) << t;
}
