// The host side of the particle manager, which no program of ours has: a
// scene holding the common root, prepared once, and frames of manager
// update, update traversal and cull traversal. Also particle-system
// elements from XML text and a system that counts its updates.
#pragma once

#include <string>

#include <osg/FrameStamp>
#include <osg/Group>
#include <osgParticle/ParticleSystem>
#include <osgUtil/CullVisitor>
#include <osgUtil/UpdateVisitor>

#include <support/cull_setup.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/model/ParticlesGlobalManager.hxx>

namespace zttest {

inline zentor::ParticlesGlobalManager* particleManager()
{
    return zentor::ParticlesGlobalManager::instance();
}

// The "particlesystem" element read from its body.
inline ZTSharedPtr<ZTPropertyNode> particleElement(const std::string& body)
{
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + body + "</PropertyList>";
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
    readProperties(text.data(), int(text.size()), node.get());
    return node;
}

struct ParticleHost {
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    osg::ref_ptr<osgUtil::UpdateVisitor> updater = new osgUtil::UpdateVisitor;
    osg::ref_ptr<osgUtil::CullVisitor> cull = new osgUtil::CullVisitor;
    CullSetup setup;
    unsigned frame = 0;

    explicit ParticleHost(bool prepare = true)
    {
        scene->addChild(particleManager()->getCommonRoot());
        if (prepare) particleManager()->prepareCommonRoot();
    }
    // One frame: the manager's update with the time step, then an update
    // and a cull traversal of the scene.
    void step(double dt = 0.1)
    {
        ++frame;
        stamp->setFrameNumber(frame);
        stamp->setSimulationTime(stamp->getSimulationTime() + dt);
        particleManager()->update(dt, ZTGeod());
        updateOnly();
        cullOnly();
    }
    void updateOnly()
    {
        updater->setFrameStamp(stamp.get());
        updater->setTraversalNumber(frame);
        scene->accept(*updater);
    }
    void cullOnly()
    {
        cull->setFrameStamp(stamp.get());
        cull->setTraversalNumber(frame);
        setup.cull(cull.get(), scene.get());
    }
};

// A particle system that counts its updates; its last drawn frame can be set.
class CountingSystem : public osgParticle::ParticleSystem {
public:
    int updates = 0;
    void setLastFrame(unsigned frame) { _last_frame = frame; }
    void update(double, osg::NodeVisitor&) override { ++updates; }
};

} // namespace zttest
