// Fuzzed particle-system elements (a property list of "particlesystem"
// children), each built as the model loader builds it, under a model placed
// on the earth's surface, with a few particles in each system; then a few
// frames of a host: manager update, update traversal of the scene and cull
// traversal of the common root (the emitters are not culled: a fuzzed rate
// would have them make any number of particles). The bundled data tree is
// the data root, for the particle textures an element names.
#include <cstddef>
#include <cstdint>

#include <osg/FrameStamp>
#include <osg/MatrixTransform>
#include <osgParticle/ModularEmitter>
#include <osgUtil/CullVisitor>
#include <osgUtil/UpdateVisitor>

#include <tests/support/cull_setup.hxx>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/model/ParticlesGlobalManager.hxx>
#include <zentor/structure/exception.hxx>

#include "data_tree.hxx"

using zentor::ParticlesGlobalManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZTSharedPtr<ZTPropertyNode> globals = fuzzing::useDataTree();
    static osg::ref_ptr<zentor::ZTReaderWriterOptions> options = fuzzing::dataTreeOptions(globals.get());
    ZTSharedPtr<ZTPropertyNode> elements(new ZTPropertyNode);
    try {
        readProperties(reinterpret_cast<const char*>(data), int(size), elements.get());
    } catch (const zt_exception&) {
        return 0;
    }
    ParticlesGlobalManager* manager = ParticlesGlobalManager::instance();
    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);
    props->setDoubleValue("/rate", 20);
    props->setBoolValue("/on", true);

    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(manager->getCommonRoot());
    manager->prepareCommonRoot();
    osg::ref_ptr<osg::MatrixTransform> model = new osg::MatrixTransform;
    model->setMatrix(osg::Matrix::translate(6378137.0, 0, 0));
    scene->addChild(model.get());
    for (const auto& element : elements->getChildren("particlesystem")) {
        osg::ref_ptr<osg::Group> align = manager->appendParticles(element.get(), props.get(), options.get());
        model->addChild(align.get());
        auto* emitter = dynamic_cast<osgParticle::ModularEmitter*>(align->getChild(0));
        if (!emitter || !emitter->getParticleSystem()) __builtin_trap();  // always there
        for (int i = 0; i < 3; ++i) emitter->getParticleSystem()->createParticle(nullptr);
    }

    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    osg::ref_ptr<osgUtil::UpdateVisitor> update = new osgUtil::UpdateVisitor;
    osg::ref_ptr<osgUtil::CullVisitor> cull = new osgUtil::CullVisitor;
    zttest::CullSetup setup;
    for (unsigned frame = 1; frame <= 4; ++frame) {
        stamp->setFrameNumber(frame);
        stamp->setSimulationTime(frame * 0.05);
        manager->update(0.05, ZTGeod());
        manager->setWindFromHeadingSpeed(frame * 90.0, 10);
        update->setFrameStamp(stamp.get());
        scene->accept(*update);
        // The model moves 20 km a frame: the world frames follow it.
        model->setMatrix(osg::Matrix::translate(6378137.0, frame * 2e4, 0));
        cull->setFrameStamp(stamp.get());
        setup.cull(cull.get(), manager->getCommonRoot());
    }
    scene = nullptr;
    ParticlesGlobalManager::destroyInstance();
    return 0;
}
