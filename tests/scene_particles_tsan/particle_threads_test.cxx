// Four threads load the particle model through the model registry while the
// host thread runs frames (manager update, update and cull traversals) over
// its scene with the common particle root, adding each loaded model as it
// arrives: one manager for all of them, and every system registered.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <osg/MatrixTransform>
#include <osgParticle/ModularEmitter>

#include <scene_particles/particle_host.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>

using zentor::ParticlesGlobalManager;

namespace {

struct CountEmitters : osg::NodeVisitor {
    int emitters = 0;
    CountEmitters() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& node) override
    {
        if (dynamic_cast<osgParticle::ModularEmitter*>(&node)) ++emitters;
        traverse(node);
    }
};

} // namespace

TEST(ParticleThreads, LoadsBesideTheHostsFrames)
{
    const std::string model = std::string(ZT_TEST_DATA_DIR) + "/models/particles/particles.xml";
    zentor::ModelRegistry::instance();
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    props->setBoolValue("/controls/trail", true);
    props->setDoubleValue("/controls/trail-rate", 4);
    ZTPropertyNode* enabled = props->getNode("/sim/rendering/particles", true);
    enabled->setBoolValue(true);

    // One load on this thread first: the core archive is not instrumented,
    // so the first use of its function-local statics would look like a race.
    ASSERT_TRUE(ZTModelLib::loadModel(model, props.get()));

    ParticlesGlobalManager* manager = ParticlesGlobalManager::instance();
    manager->setEnableSwitch(enabled);
    zttest::ParticleHost host;

    constexpr int kThreads = 4, kLoads = 12;
    std::mutex handOver;
    std::vector<osg::ref_ptr<osg::Node>> arrived;
    std::vector<ParticlesGlobalManager*> managers(kThreads);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            managers[t] = ParticlesGlobalManager::instance();
            for (int i = 0; i < kLoads; ++i) {
                osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel(model, props.get());
                std::lock_guard<std::mutex> lock(handOver);
                arrived.push_back(node);
            }
            ++done;
        });

    // The host: frames until every load has arrived and been in a frame.
    std::vector<osg::ref_ptr<osg::Node>> added;
    int frames = 0;
    for (bool last = false; !last; ++frames) {
        last = done == kThreads;
        {
            std::lock_guard<std::mutex> lock(handOver);
            for (auto& node : arrived)
                if (node) {
                    host.scene->addChild(node.get());
                    added.push_back(node);
                }
            arrived.clear();
        }
        manager->setWindFromHeadingSpeed(frames % 360, 10);
        manager->setFrozen(frames % 7 == 3);
        host.step(0.02);
        std::this_thread::yield();
    }
    for (auto& thread : threads) thread.join();
    host.step(0.02);
    host.step(0.02);

    for (ParticlesGlobalManager* m : managers) EXPECT_EQ(m, manager);
    ASSERT_EQ(added.size(), size_t(kThreads * kLoads));
    for (const auto& node : added) {
        CountEmitters count;
        node->accept(count);
        EXPECT_EQ(count.emitters, 2);
    }
    // One world-attached system a model: its frame sits under the root.
    EXPECT_EQ(manager->getCommonRoot()->getNumChildren(), 1u + kThreads * kLoads);
    host.scene->removeChildren(0, host.scene->getNumChildren());
    added.clear();
    ParticlesGlobalManager::destroyInstance();
}
