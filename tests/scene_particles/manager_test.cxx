// The particle manager: the singleton, settings, the common root and its
// callbacks, registration and the once-per-frame update of the systems.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <osg/MatrixTransform>
#include <osg/observer_ptr>

#include <scene_particles/particle_host.hxx>

using zentor::ParticlesGlobalManager;
using zttest::CountingSystem;
using zttest::ParticleHost;
using zttest::particleManager;

namespace {

// Each test starts and ends without a manager, so settings, registered systems and the last frame
// handled cannot carry over through the singleton. The next call of instance() makes a new one.
class ParticleManager : public ::testing::Test {
protected:
    void SetUp() override { ParticlesGlobalManager::destroyInstance(); }
    void TearDown() override { ParticlesGlobalManager::destroyInstance(); }
};

} // namespace

TEST_F(ParticleManager, OneInstanceUntilDestroyedThenAFreshOne)
{
    ParticlesGlobalManager* first = ParticlesGlobalManager::instance();
    EXPECT_EQ(ParticlesGlobalManager::instance(), first);
    first->setFrozen(true);
    first->setWindVector(osg::Vec3f(1, 2, 3));
    first->update(0.5, ZTGeod());
    ParticlesGlobalManager::destroyInstance();
    ParticlesGlobalManager* second = ParticlesGlobalManager::instance();
    // The two addresses are not compared, since the new manager may be given the old one's memory.
    // The default values show that the state set above is gone.
    EXPECT_FALSE(second->isFrozen());
    EXPECT_TRUE(second->isEnabled());
    EXPECT_EQ(second->getWindVector(), osg::Vec3f(0, 0, 0));
    ParticlesGlobalManager::destroyInstance();
    ParticlesGlobalManager::destroyInstance();  // nothing left to take down
}

// The speed is turned from knots into metres a second, 1852 / 3600 for each knot, and then split
// into x = speed * cos(direction) and y = -speed * sin(direction). So 270 degrees at 2 knots gives
// x = 0 and y = 1.0289.
TEST_F(ParticleManager, WindFromHeadingAndSpeed)
{
    struct Case {
        double direction, knots;
        float x, y;
    } cases[] = {
        {0, 10, 5.144444444444445f, 0.0f},
        {90, 10, 0.0f, -5.144444444444444f},
        {180, 10, -5.144444444444445f, 0.0f},
        {270, 2, 0.0f, 1.028888888888889f},
        {45, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        particleManager()->setWindFromHeadingSpeed(c.direction, c.knots);
        const osg::Vec3f wind = particleManager()->getWindVector();
        EXPECT_NEAR(wind.x(), c.x, 1e-6) << c.direction;
        EXPECT_NEAR(wind.y(), c.y, 1e-6) << c.direction;
        EXPECT_EQ(wind.z(), 0.0f);
    }
    particleManager()->setWindFromHeadingSpeed(0, 10);
    // The cosine of 0 is exactly 1, so no tolerance is needed here. Other headings round: the
    // computed cosine of 90 degrees is not quite 0.
    EXPECT_EQ(particleManager()->getWindVector().x(), float(5.144444444444445));
}

TEST_F(ParticleManager, CommonRootAndItsCallbacks)
{
    osg::Group* root = particleManager()->getCommonRoot();
    ASSERT_TRUE(root);
    EXPECT_EQ(particleManager()->getCommonRoot(), root);
    EXPECT_EQ(root->getName(), "common particle system root");
    EXPECT_EQ(root->getNodeMask(), 0xffffdfffu);
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_EQ(root->getChild(0)->getName(), "common particle system geode");
    EXPECT_TRUE(root->getChild(0)->asGeode());
    // The root and its geode exist as soon as they are asked for, but the callbacks come only with
    // prepareCommonRoot(). Preparing twice must not chain a second callback behind the first,
    // which would show up as a nested one.
    EXPECT_FALSE(root->getUpdateCallback());
    EXPECT_FALSE(root->getCullCallback());

    particleManager()->prepareCommonRoot();
    particleManager()->prepareCommonRoot();
    ASSERT_TRUE(root->getUpdateCallback());
    EXPECT_STREQ(root->getUpdateCallback()->className(), "ParticlesGlobalManagerPrivate");
    EXPECT_FALSE(root->getUpdateCallback()->getNestedCallback());
    ASSERT_TRUE(root->getCullCallback());
    EXPECT_STREQ(root->getCullCallback()->className(), "UpdaterCallback");
    EXPECT_FALSE(root->getCullCallback()->getNestedCallback());
    // With culling off, the root's cull callback runs even when its bounds lie outside the view.
    // The systems are advanced from that callback, so they would otherwise stand still.
    EXPECT_FALSE(root->getCullingActive());
}

// A system that freezes on cull, last drawn in frame 10.
TEST_F(ParticleManager, FreezeOnCullUpdatesTwoFramesAfterTheLastDraw)
{
    osg::ref_ptr<CountingSystem> system = new CountingSystem;
    system->setFreezeOnCull(true);
    system->setLastFrame(10);
    particleManager()->registerParticleSystem(system.get(), nullptr);
    // Supplies a positive time step, without which no system is advanced.
    particleManager()->update(0.1, ZTGeod());
    osg::ref_ptr<osgUtil::CullVisitor> cv = new osgUtil::CullVisitor;
    // Frames 10 to 12 update; 13 is too late and 9 lies before the last draw. The loop therefore
    // makes three updates, and the call after freeze-on-cull is switched off makes the fourth,
    // although nothing was drawn since frame 10.
    const struct {
        unsigned frame;
        bool updated;
    } frames[] = {{9, false}, {10, true}, {11, true}, {12, true}, {13, false}, {100, false}};
    for (const auto& f : frames) {
        const int before = system->updates;
        particleManager()->updateParticleSystems(f.frame, cv.get());
        EXPECT_EQ(system->updates - before, f.updated ? 1 : 0) << "frame " << f.frame;
    }
    system->setFreezeOnCull(false);
    particleManager()->updateParticleSystems(100, cv.get());
    EXPECT_EQ(system->updates, 4);
    // Freezing the system outright stops it even with freeze-on-cull off, so the count stays at 4.
    system->setFrozen(true);
    particleManager()->updateParticleSystems(101, cv.get());
    EXPECT_EQ(system->updates, 4);
}

TEST_F(ParticleManager, OneUpdatePerFrameNumberFromTheCullOfTheRoot)
{
    ParticleHost host;
    osg::ref_ptr<CountingSystem> a = new CountingSystem, b = new CountingSystem;
    a->setFreezeOnCull(false);
    b->setFreezeOnCull(false);
    particleManager()->registerParticleSystem(a.get(), nullptr);
    particleManager()->registerParticleSystem(b.get(), nullptr);
    // This only sets the time step. The counters stay at 0 until the root is culled in a new
    // frame.
    particleManager()->update(0.1, ZTGeod());

    host.stamp->setFrameNumber(0);  // frame 0 never starts an update
    host.cullOnly();
    EXPECT_EQ(a->updates, 0);
    host.stamp->setFrameNumber(1);  // two cameras in frame 1
    host.cullOnly();
    host.cullOnly();
    EXPECT_EQ(a->updates, 1);
    EXPECT_EQ(b->updates, 1);
    host.stamp->setFrameNumber(2);
    host.cullOnly();
    EXPECT_EQ(a->updates, 2);
    // Only a frame number above the last one handled starts an update, so neither a second camera
    // nor a late cull of an earlier frame can age the particles twice.
    host.stamp->setFrameNumber(1);  // an older frame
    host.cullOnly();
    EXPECT_EQ(a->updates, 2);

    // Not a cull visitor, or no frame stamp: nothing.
    osgUtil::UpdateVisitor update;
    particleManager()->getCommonRoot()->getCullCallback()->run(particleManager()->getCommonRoot(),
                                                               &update);
    // This visitor is given no frame stamp, so there is no frame number to compare with the last
    // one.
    osg::ref_ptr<osgUtil::CullVisitor> bare = new osgUtil::CullVisitor;
    zttest::CullSetup().cull(bare.get(), host.scene.get());
    EXPECT_EQ(a->updates, 2);
}

TEST_F(ParticleManager, NoAgeingWithoutAPositiveTimeStep)
{
    ParticleHost host;
    osg::ref_ptr<CountingSystem> system = new CountingSystem;
    system->setFreezeOnCull(false);
    particleManager()->registerParticleSystem(system.get(), nullptr);
    // NaN compares false with everything, so it is kept out only by asking whether the step is
    // greater than 0; a test for dt <= 0 would let it through.
    for (double dt : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        host.step(dt);
        host.step(dt);
    }
    EXPECT_EQ(system->updates, 0);
    host.step(0.02);
    EXPECT_EQ(system->updates, 1);
}

TEST_F(ParticleManager, EnableSwitchIsReadByTheRootsUpdate)
{
    ParticleHost host;
    // Owns the tree, so the raw node pointer taken from it below stays valid for the whole test.
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    ZTPropertyNode* enabled = props->getNode("/sim/rendering/particles", true);
    enabled->setBoolValue(false);
    particleManager()->setEnableSwitch(enabled);
    EXPECT_TRUE(particleManager()->isEnabled());  // until the next update traversal
    host.step();
    EXPECT_FALSE(particleManager()->isEnabled());
    enabled->setBoolValue(true);
    host.step();
    EXPECT_TRUE(particleManager()->isEnabled());
    enabled->setBoolValue(false);
    host.step();
    EXPECT_FALSE(particleManager()->isEnabled());
    // Without a switch, the next update traversal goes back to the default, which is enabled.
    particleManager()->setEnableSwitch(nullptr);
    host.step();
    EXPECT_TRUE(particleManager()->isEnabled());
}

TEST_F(ParticleManager, SystemsAreHeldWeaklyAndDroppedWhenGone)
{
    ParticleHost host;
    osg::ref_ptr<CountingSystem> kept = new CountingSystem;
    kept->setFreezeOnCull(false);
    osg::observer_ptr<CountingSystem> gone;
    {
        osg::ref_ptr<CountingSystem> system = new CountingSystem;
        gone = system.get();
        particleManager()->registerParticleSystem(system.get(), nullptr);
        particleManager()->registerParticleSystem(kept.get(), nullptr);
    }
    EXPECT_FALSE(gone.valid());  // the manager keeps nothing alive
    // The first step finds an expired entry that was registered ahead of the kept one, and must
    // pass over it and still update the kept system. The second step shows that the list still
    // works afterwards.
    host.step();
    host.step();
    EXPECT_EQ(kept->updates, 2);
}

TEST_F(ParticleManager, RegistrationOnTheFirstUpdateThenTheCallbackLeaves)
{
    osg::ref_ptr<osg::Group> node = new osg::Group;
    osg::ref_ptr<osg::Group> below = new osg::Group;
    int belowUpdates = 0;
    struct Count : osg::NodeCallback {
        int* n;
        explicit Count(int* n) : n(n) {}
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override
        {
            ++*n;
            // Goes on to the children; without this call the traversal would end at this node.
            traverse(node, nv);
        }
    };
    below->setUpdateCallback(new Count(&belowUpdates));
    node->addChild(below.get());
    osg::ref_ptr<CountingSystem> system = new CountingSystem;
    system->setFreezeOnCull(false);
    osg::ref_ptr<osg::MatrixTransform> frame = new osg::MatrixTransform;
    // Nothing is registered yet. This puts an update callback on the node, and the system is
    // registered when an update traversal first reaches it.
    particleManager()->scheduleWorldRegistration(node.get(), system.get(), frame.get());
    // Observed without holding a reference, so that the test can see the callback being destroyed.
    osg::observer_ptr<osg::Callback> registration = node->getUpdateCallback();
    ASSERT_TRUE(registration.valid());
    EXPECT_STREQ(registration->className(), "RegistrationCallback");

    ParticleHost host;
    host.scene->addChild(node.get());
    host.step();
    // The callback removed itself and went; the traversal stopped at the node.
    EXPECT_FALSE(registration.valid());
    EXPECT_FALSE(node->getUpdateCallback());
    EXPECT_EQ(belowUpdates, 0);
    // Registration happens in the update traversal and the systems advance in the cull of the same
    // step, so the new system is updated in its very first frame.
    EXPECT_EQ(system->updates, 1);
    // The frame is placed under the root by the next manager update.
    osg::Group* root = particleManager()->getCommonRoot();
    EXPECT_EQ(root->getNumChildren(), 1u);
    // The manager's update in this step places the frame. The node has no callback of its own any
    // more, so the traversal now reaches the group below it.
    host.step();
    ASSERT_EQ(root->getNumChildren(), 2u);
    EXPECT_EQ(root->getChild(1), frame.get());
    EXPECT_EQ(belowUpdates, 1);
    host.step();
    // A frame is placed once and not added again by later updates, while the system goes on with
    // one update a step, three in all.
    EXPECT_EQ(root->getNumChildren(), 2u);
    EXPECT_EQ(system->updates, 3);
}

TEST_F(ParticleManager, FramesRegisteredBeforeTheFirstUpdateArePlacedByIt)
{
    osg::ref_ptr<osg::MatrixTransform> frame = new osg::MatrixTransform;
    osg::ref_ptr<CountingSystem> system = new CountingSystem;
    particleManager()->registerParticleSystem(system.get(), frame.get());
    // The frame has been waiting since its registration and becomes child 1, after the geode. No
    // traversal is needed for that, as the manager's own update does it.
    particleManager()->update(0.1, ZTGeod::fromDeg(10, 50));
    osg::Group* root = particleManager()->getCommonRoot();
    ASSERT_EQ(root->getNumChildren(), 2u);
    EXPECT_EQ(root->getChild(1), frame.get());
    EXPECT_FALSE(root->getUpdateCallback());  // placed whether or not the root was prepared
}

// A host that keeps the common root after the manager is gone culls it
// without calling into the manager's released state.
TEST_F(ParticleManager, RootKeptPastDestroyInstance)
{
    osg::ref_ptr<CountingSystem> system = new CountingSystem;
    system->setFreezeOnCull(false);
    ParticleHost host;
    particleManager()->registerParticleSystem(system.get(), nullptr);
    host.step();
    EXPECT_EQ(system->updates, 1);
    ParticlesGlobalManager::destroyInstance();
    // Reached through the host's scene, because asking for the manager again would create a new
    // one. The host's reference keeps the root alive, but destroyInstance() has taken both
    // callbacks off it.
    osg::Group* root = host.scene->getChild(0)->asGroup();
    EXPECT_FALSE(root->getUpdateCallback());
    EXPECT_FALSE(root->getCullCallback());
    // A new frame number matters here: a cull callback that was still in place would then start an
    // update and raise the count to 2.
    ++host.frame;
    host.stamp->setFrameNumber(host.frame);
    host.updateOnly();
    host.cullOnly();
    EXPECT_EQ(system->updates, 1);
}

// Destroying the manager while the root still carries the cull callback
// (a copy made by a host): the callback finds its state gone and does nothing.
TEST_F(ParticleManager, UpdaterOutlivingItsState)
{
    particleManager()->prepareCommonRoot();
    osg::ref_ptr<osg::Callback> updater = particleManager()->getCommonRoot()->getCullCallback();
    osg::ref_ptr<osg::Group> other = new osg::Group;
    // destroyInstance() clears the callbacks of the manager's own root but does not reach this
    // second node, so the updater is still called after its state has been released.
    other->setCullCallback(updater.get());
    ParticlesGlobalManager::destroyInstance();
    osg::ref_ptr<osgUtil::CullVisitor> cv = new osgUtil::CullVisitor;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    // Frame 0 would start no update even with a living manager, so a later number is used.
    stamp->setFrameNumber(5);
    cv->setFrameStamp(stamp.get());
    zttest::CullSetup().cull(cv.get(), other.get());
    // Getting here without a crash is the result, as no system is registered whose updates could
    // be counted.
    SUCCEED();
}
