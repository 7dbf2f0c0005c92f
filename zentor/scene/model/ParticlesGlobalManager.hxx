// The process-wide particle manager: whether particles are enabled or
// frozen, the wind, the registered particle systems and the common root
// under which world-attached systems are drawn. It builds the particle
// systems of model files ("particlesystem" elements) and, once a host has
// put the common root into its scene and prepared it, ages every registered
// system once per rendered frame from the root's cull traversal.
//
// Host side, once:       root = getCommonRoot(); scene->addChild(root); prepareCommonRoot();
// Host side, per frame:  update(dt, position); then the update and cull traversals.
//
// Threads: every call may come from any thread: particle systems are built
// on the threads that load models, the host sets the wind and the switches
// on its own, and the common root's cull callback may run on several cull
// threads at once (one of them ages the systems of a frame). The shared
// state sits under one mutex; instance() is made under a lock of its own.
// destroyInstance ends the manager: no other thread may be using it then.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/Vec3f>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osgParticle/ParticleSystem>

#include <zentor/math/ZTGeod.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTPropertyNode;
namespace osgDB {
class Options;
}

namespace zentor {

class ParticlesGlobalManager {
public:
    class UpdaterCallback;

    // The shared state, and the update callback of the common root: it
    // follows the enabling property and drops systems that are gone.
    class ParticlesGlobalManagerPrivate : public osg::NodeCallback {
    public:
        ParticlesGlobalManagerPrivate();
        // A copy is a new state with initial values: the state of a manager
        // is never shared.
        ParticlesGlobalManagerPrivate(const ParticlesGlobalManagerPrivate&,
                                      const osg::CopyOp& = osg::CopyOp::SHALLOW_COPY);
        META_Object(zentor, ParticlesGlobalManagerPrivate);

        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

        std::mutex mutex;
        bool initialised = false;
        bool frozen = false;
        double dt = 0.0;
        osg::ref_ptr<osg::Group> commonRoot;
        osg::ref_ptr<osg::Geode> commonGeode;
        osg::Vec3f wind{0.0f, 0.0f, 0.0f};
        bool enabled = true;
        ZTGeod position;
        ZTSharedPtr<const ZTPropertyNode> enableSwitch;
        std::list<osg::observer_ptr<osgParticle::ParticleSystem>> systems;
        osg::ref_ptr<UpdaterCallback> updater;
        std::list<osg::ref_ptr<osg::Node>> pendingFrames;

        // The common root, made when there is none yet; the mutex is held.
        osg::Group* rootLocked();

    protected:
        ~ParticlesGlobalManagerPrivate() override;
    };

    // Cull callback of the common root: runs the particle update once per
    // frame number, however many cameras cull the root.
    class UpdaterCallback : public osg::NodeCallback {
    public:
        explicit UpdaterCallback(ParticlesGlobalManagerPrivate* state = nullptr) : _state(state) {}
        UpdaterCallback(const UpdaterCallback& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
            : osg::Object(other, op), osg::Callback(other, op), osg::NodeCallback(other, op),
              lastFrame(other.lastFrame.load()), _state(other._state)
        {
        }
        META_Object(zentor, UpdaterCallback);

        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

        // The last frame number whose update ran.
        std::atomic<uint32_t> lastFrame{0};

    private:
        // The state that owns this callback; the root may outlive it.
        osg::observer_ptr<ParticlesGlobalManagerPrivate> _state;
    };

    // Registers its system with the manager on the first update traversal
    // that reaches its node, then leaves the node.
    class RegistrationCallback : public osg::NodeCallback {
    public:
        RegistrationCallback() = default;
        RegistrationCallback(osgParticle::ParticleSystem* system, osg::Node* frame)
            : system(system), frame(frame)
        {
        }
        RegistrationCallback(const RegistrationCallback& other,
                             const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
            : osg::Object(other, op), osg::Callback(other, op), osg::NodeCallback(other, op),
              system(other.system), frame(other.frame)
        {
        }
        META_Object(zentor, RegistrationCallback);

        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

        osg::ref_ptr<osgParticle::ParticleSystem> system;
        osg::ref_ptr<osg::Node> frame;
    };

    // The manager, made on first use; never null.
    static ParticlesGlobalManager* instance();
    // Takes the manager down; the next instance() makes a new one.
    static void destroyInstance();

    bool isEnabled() const;
    bool isFrozen() const;
    void setFrozen(bool frozen);
    // Particles are on while this property reads true; null removes it.
    void setEnableSwitch(const ZTPropertyNode* node);
    void setWindVector(const osg::Vec3f& wind);
    osg::Vec3f getWindVector() const;
    // Wind blowing from the direction (degrees) at the speed (knots).
    void setWindFromHeadingSpeed(double directionDeg, double knots);

    osg::Group* getCommonRoot();
    // Installs the root's update and cull callbacks, the first time only.
    void prepareCommonRoot();
    // The time step (seconds) and position of this frame; places the frames
    // of world-attached systems registered since the last call.
    void update(double dt, const ZTGeod& position);

    // Ages every registered system by the last time step.
    void updateParticleSystems(uint32_t frameNumber, osg::NodeVisitor* nv);

    void registerParticleSystem(osgParticle::ParticleSystem* system, osg::Node* frame);
    void scheduleLocalRegistration(osg::Node* node, osgParticle::ParticleSystem* system);
    void scheduleWorldRegistration(osg::Node* node, osgParticle::ParticleSystem* system,
                                   osg::Node* frame);

    // The subtree of one "particlesystem" element (the align transform);
    // property paths resolve against modelRoot, the texture is searched in
    // the options' database path list. Never null.
    osg::ref_ptr<osg::Group> appendParticles(const ZTPropertyNode* configNode,
                                             ZTPropertyNode* modelRoot,
                                             const osgDB::Options* options);

    ParticlesGlobalManager(const ParticlesGlobalManager&) = delete;
    ParticlesGlobalManager& operator=(const ParticlesGlobalManager&) = delete;

private:
    ParticlesGlobalManager();
    ~ParticlesGlobalManager();

    osg::ref_ptr<ParticlesGlobalManagerPrivate> d;
};

} // namespace zentor
