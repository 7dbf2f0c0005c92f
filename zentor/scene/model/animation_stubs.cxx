// Entry points of the model extras that the XML model reader calls, until
// particle systems, text labels and material animations are in
// place. Each header names its class; this file goes when they arrive.
#include <mutex>

#include <zentor/props/props.hxx>
#include <zentor/scene/model/ParticlesGlobalManager.hxx>
#include <zentor/scene/model/ZTMaterialAnimation.hxx>
#include <zentor/scene/model/ZTText.hxx>

namespace {
std::mutex& particleManagerMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

ParticlesGlobalManager* ParticlesGlobalManager::instance()
{
    std::lock_guard<std::mutex> lock(particleManagerMutex());
    static ParticlesGlobalManager* manager = new ParticlesGlobalManager;
    return manager;
}

bool ParticlesGlobalManager::isEnabled() const
{
    std::lock_guard<std::mutex> lock(particleManagerMutex());
    return _enabled;
}

osg::ref_ptr<osg::Node> ParticlesGlobalManager::appendParticles(const ZTPropertyNode*,
                                                                ZTPropertyNode*,
                                                                const osgDB::Options*)
{
    return nullptr;
}
