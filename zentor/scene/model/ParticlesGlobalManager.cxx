/*
 * Keeps one process-wide registry of particle systems and ages them once per rendered frame. A
 * model's node gets a RegistrationCallback, which on its first update traversal enters the system
 * in the registry and queues its world frame, if it has one. update() stores the time step and
 * hangs queued frames below the common root; the root's cull callback then advances the systems by
 * that step, and its update callback drops those whose models are gone. prepareCommonRoot must
 * have run for the two root callbacks to work. The state's mutex guards the shared fields and is
 * not held while systems are advanced.
 */
#include <zentor/scene/model/ParticlesGlobalManager.hxx>

#include <cmath>
#include <vector>

#include <osg/FrameStamp>
#include <osg/MatrixTransform>
#include <osgUtil/CullVisitor>

#include <zentor/math/ZTConstants.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/ModelParticles.hxx>
#include <zentor/scene/util/NodeMasks.hxx>

namespace zentor {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returned by reference so that instance() and destroyInstance() can replace the pointer. Both
// hold instanceMutex while they use it.
ParticlesGlobalManager*& instancePointer()
{
    static ParticlesGlobalManager* manager = nullptr;
    return manager;
}

// The XML model reader builds the particle systems of model files through
// the manager (ModelParticles.hxx).
bool particlesEnabled() { return ParticlesGlobalManager::instance()->isEnabled(); }
osg::ref_ptr<osg::Node> buildParticles(const ZTPropertyNode* configNode, ZTPropertyNode* modelRoot,
                                       const osgDB::Options* options)
{
    return ParticlesGlobalManager::instance()->appendParticles(configNode, modelRoot, options);
}
// The comma expression gives the call a place to run during static initialisation; the constant
// itself has no reader.
[[maybe_unused]] const bool particleBuilderSet = (setParticleSystemBuilder(&particlesEnabled, &buildParticles), true);

using SystemRefs = std::vector<osg::ref_ptr<osgParticle::ParticleSystem>>;

bool expired(const osg::observer_ptr<osgParticle::ParticleSystem>& system)
{
    return !system.valid();
}

// A particle frame that only the manager still holds: the model that moved
// it is gone, and its system with it.
bool orphanFrame(const osg::Node* node)
{
    // The count is meaningful only while the caller passes a raw pointer: one more ref_ptr on the
    // way here would make it 2, and no frame would ever count as orphaned. The shape tests below
    // spare other nodes held only by the root.
    if (node->referenceCount() != 1) return false;
    const auto* frame = dynamic_cast<const osg::MatrixTransform*>(node);
    if (!frame || frame->getNumChildren() != 1) return false;
    const osg::Geode* geode = frame->getChild(0)->asGeode();
    return geode && geode->getNumDrawables() == 1 &&
           dynamic_cast<const osgParticle::ParticleSystem*>(geode->getDrawable(0));
}

// Ages the systems of one manager state by its last time step.
void updateSystems(ParticlesGlobalManager::ParticlesGlobalManagerPrivate& state,
                   uint32_t frameNumber, osg::NodeVisitor* nv)
{
    // Strong references, collected under the lock, keep the systems alive through the update
    // below. That part runs without the manager's mutex, so models can register meanwhile.
    SystemRefs systems;
    double dt;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        systems.reserve(state.systems.size());
        for (const auto& weak : state.systems) {
            osg::ref_ptr<osgParticle::ParticleSystem> system;
            if (weak.lock(system)) systems.push_back(system);
        }
        dt = state.dt;
    }
    // Written as a negation so that a NaN step is rejected as well as zero and negative ones.
    if (!(dt > 0.0) || !nv) return;
    for (const auto& system : systems) {
        // Keeps the particles from changing while another thread draws them under the read lock.
        osgParticle::ParticleSystem::ScopedWriteLock lock(*system->getReadWriteMutex());
        if (system->isFrozen()) continue;
        // A system that freezes when culled rests once its last frame is more than 2 back: at
        // frame 10, a last frame of 8 is still updated and 7 is not. The difference is unsigned,
        // so a last frame ahead of this one wraps to a huge value and is skipped too.
        if (system->getFreezeOnCull() &&
            static_cast<uint32_t>(frameNumber - system->getLastFrameNumber()) > 2u)
            continue;
        system->update(dt, *nv);
    }
}

} // namespace

// ---- state ----------------------------------------------------------------

ParticlesGlobalManager::ParticlesGlobalManagerPrivate::ParticlesGlobalManagerPrivate()
    : commonGeode(new osg::Geode), updater(new UpdaterCallback(this))
{
}

// A copy starts with its own geode and with an updater that points to itself; the registered
// systems, the root and the settings of the other state are not taken over.
ParticlesGlobalManager::ParticlesGlobalManagerPrivate::ParticlesGlobalManagerPrivate(
    const ParticlesGlobalManagerPrivate& other, const osg::CopyOp& op)
    : osg::Object(other, op), osg::Callback(other, op), osg::NodeCallback(other, op),
      commonGeode(new osg::Geode), updater(new UpdaterCallback(this))
{
}

ParticlesGlobalManager::ParticlesGlobalManagerPrivate::~ParticlesGlobalManagerPrivate() = default;

// The caller must hold the state's mutex, which is not recursive. The root is built on first use
// and then reused.
osg::Group* ParticlesGlobalManager::ParticlesGlobalManagerPrivate::rootLocked()
{
    if (!commonRoot) {
        commonRoot = new osg::Group;
        commonRoot->setName("common particle system root");
        commonRoot->setNodeMask(~nodemask::CLEARED_ON_SCENERY);
        commonGeode->setName("common particle system geode");
        commonRoot->addChild(commonGeode.get());
    }
    return commonRoot.get();
}

void ParticlesGlobalManager::ParticlesGlobalManagerPrivate::operator()(osg::Node*,
                                                                       osg::NodeVisitor*)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Without a switch node particles are enabled. While the switch is off, the clean-up below is
    // skipped as well.
    if (enableSwitch && !enableSwitch->getBoolValue()) {
        enabled = false;
        return;
    }
    enabled = true;
    systems.remove_if(expired);
    // The root would keep the systems of unloaded models alive.
    if (commonRoot)
        for (unsigned i = commonRoot->getNumChildren(); i-- > 0;)
            if (orphanFrame(commonRoot->getChild(i))) commonRoot->removeChildren(i, 1);
}

void ParticlesGlobalManager::UpdaterCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    auto* cv = dynamic_cast<osgUtil::CullVisitor*>(nv);
    if (cv && cv->getFrameStamp()) {
        const uint32_t frame = cv->getFrameStamp()->getFrameNumber();
        // Several cameras may cull the root at once: one of them wins the frame.
        uint32_t last = lastFrame.load();
        // With the stored frame at 6, two cameras culling frame 7 both try to store 7. One
        // succeeds and ages the systems; the other's failed exchange reloads 7 into last, which
        // ends its loop. A spurious failure of the weak exchange simply tries again.
        while (frame > last) {
            if (lastFrame.compare_exchange_weak(last, frame)) {
                osg::ref_ptr<ParticlesGlobalManagerPrivate> state;
                // The state may be gone if the manager was destroyed; once locked, it lives until
                // the update is done.
                if (_state.lock(state)) updateSystems(*state, frame, nv);
                break;
            }
        }
    }
    // Done for each camera, including those that lost the frame, because the particles below the
    // root are culled through this call.
    traverse(node, nv);
}

void ParticlesGlobalManager::RegistrationCallback::operator()(osg::Node* node, osg::NodeVisitor*)
{
    // Removing itself drops the node's reference, which may be the last.
    osg::ref_ptr<RegistrationCallback> keep(this);
    ParticlesGlobalManager::instance()->registerParticleSystem(system.get(), frame.get());
    if (node) node->removeUpdateCallback(this);
}

// ---- singleton --------------------------------------------------------------

ParticlesGlobalManager::ParticlesGlobalManager() : d(new ParticlesGlobalManagerPrivate) {}

ParticlesGlobalManager::~ParticlesGlobalManager() = default;

// Creates the manager on demand, also after destroyInstance. The raw pointer is valid only until
// destroyInstance runs, so it should not be stored.
ParticlesGlobalManager* ParticlesGlobalManager::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    ParticlesGlobalManager*& manager = instancePointer();
    if (!manager) manager = new ParticlesGlobalManager;
    return manager;
}

void ParticlesGlobalManager::destroyInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    ParticlesGlobalManager* manager = instancePointer();
    instancePointer() = nullptr;
    if (!manager) return;
    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<UpdaterCallback> updater;
    {
        // This lock must end with the block: the mutex lives in the state, which may be deleted
        // when d is reset below.
        std::lock_guard<std::mutex> stateLock(manager->d->mutex);
        root = manager->d->commonRoot;
        updater = manager->d->updater;
    }
    // A host may keep the root: it must not call into the state that goes.
    if (root) {
        // The state holds the root and the root holds the state as its callback. Removing the
        // callback breaks that cycle, without which neither would be freed.
        root->removeUpdateCallback(manager->d.get());
        root->removeCullCallback(updater.get());
    }
    manager->d = nullptr;
    delete manager;
}

// ---- queries and settings -----------------------------------------------------

bool ParticlesGlobalManager::isEnabled() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Set by the root's update callback, so a flipped switch shows here only after the next update
    // traversal.
    return d->enabled;
}

bool ParticlesGlobalManager::isFrozen() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->frozen;
}

void ParticlesGlobalManager::setFrozen(bool frozen)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->frozen = frozen;
}

void ParticlesGlobalManager::setEnableSwitch(const ZTPropertyNode* node)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->enableSwitch = node;
}

void ParticlesGlobalManager::setWindVector(const osg::Vec3f& wind)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->wind = wind;
}

osg::Vec3f ParticlesGlobalManager::getWindVector() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->wind;
}

void ParticlesGlobalManager::setWindFromHeadingSpeed(double directionDeg, double knots)
{
    // Direction 90 at 10 knots gives an angle of -90 degrees and a speed of about 5.14 m/s, hence
    // a vector of about (0, -5.14, 0). setWindVector takes the lock, so it must not be held here.
    const double angle = -directionDeg * static_cast<double>(DEG_TO_RAD_SINGLE);
    const double speed = knots * 0.5144444444444445;
    setWindVector(osg::Vec3f(float(std::cos(angle) * speed), float(std::sin(angle) * speed), 0.0f));
}

// ---- scene ----------------------------------------------------------------------

osg::Group* ParticlesGlobalManager::getCommonRoot()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->rootLocked();
}

void ParticlesGlobalManager::prepareCommonRoot()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // A second call must not attach the callbacks again.
    if (d->initialised) return;
    d->initialised = true;
    osg::Group* root = d->rootLocked();
    root->addUpdateCallback(d.get());
    // Keeps the root from being culled by its bounds, which would also skip the cull callback that
    // ages the systems.
    root->setCullingActive(false);
    root->addCullCallback(d->updater.get());
}

// Queued frames join the scene graph here, on the caller's thread, and not when they are
// registered. Clearing the queue drops its references, so the root's is the only one left on the
// manager's side, as orphanFrame expects.
void ParticlesGlobalManager::update(double dt, const ZTGeod& position)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->dt = dt;
    d->position = position;
    if (d->pendingFrames.empty()) return;
    osg::Group* root = d->rootLocked();
    for (const auto& frame : d->pendingFrames) root->addChild(frame.get());
    d->pendingFrames.clear();
}

// Bypasses the once-per-frame check of the cull callback: using both for the same frame ages the
// systems twice.
void ParticlesGlobalManager::updateParticleSystems(uint32_t frameNumber, osg::NodeVisitor* nv)
{
    updateSystems(*d, frameNumber, nv);
}

// ---- registration -----------------------------------------------------------------

void ParticlesGlobalManager::registerParticleSystem(osgParticle::ParticleSystem* system,
                                                    osg::Node* frame)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Without a host nothing else drops what unloaded models left here.
    d->systems.remove_if(expired);
    d->pendingFrames.remove_if(
        [](const osg::ref_ptr<osg::Node>& pending) { return orphanFrame(pending.get()); });
    // Held weakly, so registration does not keep the system of an unloaded model alive.
    d->systems.emplace_back(system);
    if (frame) d->pendingFrames.emplace_back(frame);
}

void ParticlesGlobalManager::scheduleLocalRegistration(osg::Node* node,
                                                       osgParticle::ParticleSystem* system)
{
    // No frame is passed, so nothing is queued for the common root. Registration waits until the
    // node is reached by an update traversal.
    node->addUpdateCallback(new RegistrationCallback(system, nullptr));
}

void ParticlesGlobalManager::scheduleWorldRegistration(osg::Node* node,
                                                       osgParticle::ParticleSystem* system,
                                                       osg::Node* frame)
{
    node->addUpdateCallback(new RegistrationCallback(system, frame));
}

} // namespace zentor
