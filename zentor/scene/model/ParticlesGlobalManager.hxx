// The process-wide particle manager: builds the particle systems of model
// files. Until particle systems are in place the manager is disabled and
// builds nothing.
#pragma once

#include <osg/Node>
#include <osg/ref_ptr>

class ZTPropertyNode;
namespace osgDB {
class Options;
}

class ParticlesGlobalManager {
public:
    // Made on first use.
    static ParticlesGlobalManager* instance();
    bool isEnabled() const;
    // The node of one particle system built from the "particlesystem"
    // element; null when none was built.
    osg::ref_ptr<osg::Node> appendParticles(const ZTPropertyNode* configNode,
                                            ZTPropertyNode* modelRoot,
                                            const osgDB::Options* options);

private:
    ParticlesGlobalManager() = default;
    bool _enabled = false;
};
