// One frame's particle update of 100 systems of 200 live particles each: the
// particle manager, run from the cull traversal of its common root, against
// osgParticle::ParticleSystemUpdater culled over the same kind of systems.
#include <benchmark/benchmark.h>

#include <vector>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osgParticle/ParticleSystem>
#include <osgParticle/ParticleSystemUpdater>
#include <osgUtil/CullVisitor>

#include <bench/support/ratio_reporter.hxx>
#include <tests/support/cull_setup.hxx>
#include <zentor/scene/model/ParticlesGlobalManager.hxx>

namespace {

// Both benchmarks build the same particle systems, hang their updater under a root node and let
// cullFrames drive it, so the update happens as a side effect of the cull traversal. The loop
// advances a frame stamp by one sixtieth of a second per pass. A counter taken from one particle's
// age shows whether the updates really took place.
constexpr int kSystems = 100;
constexpr int kParticles = 200;
constexpr double kDt = 1.0 / 60;

std::vector<osg::ref_ptr<osgParticle::ParticleSystem>> makeSystems()
{
    std::vector<osg::ref_ptr<osgParticle::ParticleSystem>> systems;
    for (int s = 0; s < kSystems; ++s) {
        osg::ref_ptr<osgParticle::ParticleSystem> system = new osgParticle::ParticleSystem;
        // Nothing is drawn here, and a system that freezes on cull is left out of the update when
        // it was not drawn lately.
        system->setFreezeOnCull(false);
        osgParticle::Particle& t = system->getDefaultParticleTemplate();
        // Has to be set before the particles are made, because createParticle(nullptr) copies the
        // default template.
        t.setLifeTime(1e9);  // none dies during the run
        for (int i = 0; i < kParticles; ++i) {
            // The pointer is used only until the next call, which may grow the particle array and
            // move its contents.
            osgParticle::Particle* p = system->createParticle(nullptr);
            p->setPosition(osg::Vec3(float(i), float(s), 0));
            p->setVelocity(osg::Vec3(1, 0, 0.5f));
        }
        systems.push_back(system);
    }
    return systems;
}

// Culls `node` once per iteration, one frame number after the other.
void cullFrames(benchmark::State& state, osg::Node* node, osgParticle::ParticleSystem* probe)
{
    zttest::CullSetup setup;
    osg::ref_ptr<osgUtil::CullVisitor> cull = new osgUtil::CullVisitor;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    cull->setFrameStamp(stamp.get());
    unsigned frame = 0;
    for (auto _ : state) {
        // Number and time must both move forward: osgParticle's updater ignores a frame number it
        // has already handled and takes its step from the change in simulation time. Frame 60
        // stands at 1 second.
        ++frame;
        stamp->setFrameNumber(frame);
        stamp->setSimulationTime(frame * kDt);
        setup.cull(cull.get(), node);
    }
    state.counters["systems"] = kSystems;
    // About 1 when each frame aged the particle by one step: after 600 frames an age of 10 s gives
    // 10 / 600 * 60 = 1. An updater that uses its first frame only to note the start time gives
    // 599 / 600.
    state.counters["agePerFrame"] = probe->getParticle(0)->getAge() / frame / kDt;
}

void managerUpdate(benchmark::State& state)
{
    // The benchmark library may call this function several times to settle the iteration count.
    // Starting from a new manager keeps the systems of earlier calls from adding to the load.
    zentor::ParticlesGlobalManager::destroyInstance();
    zentor::ParticlesGlobalManager* manager = zentor::ParticlesGlobalManager::instance();
    const auto systems = makeSystems();
    for (const auto& system : systems) manager->registerParticleSystem(system.get(), nullptr);
    // Done before the loop, which culls the common root and does not call update() again.
    manager->prepareCommonRoot();
    manager->update(kDt, ZTGeod());
    cullFrames(state, manager->getCommonRoot(), systems[0].get());
    zentor::ParticlesGlobalManager::destroyInstance();
}

void osgUpdater(benchmark::State& state)
{
    const auto systems = makeSystems();
    osg::ref_ptr<osgParticle::ParticleSystemUpdater> updater = new osgParticle::ParticleSystemUpdater;
    for (const auto& system : systems) updater->addParticleSystem(system.get());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(updater.get());
    // With culling off on both nodes, the visitor reaches the updater whatever the view and the
    // bounds are.
    root->setCullingActive(false);
    updater->setCullingActive(false);
    cullFrames(state, root.get(), systems[0].get());
}

} // namespace

BENCHMARK(managerUpdate)->Name("particleUpdate/zentor")->Unit(benchmark::kMicrosecond);
BENCHMARK(osgUpdater)->Name("particleUpdate/osgParticleSystemUpdater")->Unit(benchmark::kMicrosecond);

ZT_BENCHMARK_MAIN_WITH_RATIOS()
