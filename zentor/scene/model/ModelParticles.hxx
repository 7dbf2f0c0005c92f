// The builder of the particle systems of model files ("particlesystem"
// elements). The XML model reader is shared by the programs that draw and
// those that only query scenery; the particle manager, in the drawing part
// of the scene library, registers the builder when it is linked, so a
// program that only queries scenery (and needs no particle library) reads
// such models without their particle systems. They are no ground for it
// anyway: a particle system has no primitives to collect.
//
//   if (ParticleSystemBuilder build = particleSystemBuilder())
//       if (osg::ref_ptr<osg::Node> node = build(element, propRoot, options)) group->addChild(node);
//
// Threads: setParticleSystemBuilder runs once, from a static initialiser of
// the particle manager, so normally before any thread reads models.
// particleSystemBuilder is called by the XML model reader on every thread
// that loads models (the pager's threads as well as the main one); it calls
// `enabled` on that thread each time, and the reader then calls the builder
// there, so both must be safe to call from any thread at once (the particle
// manager's are). The two function pointers are atomics, so a read never
// races with the registration; the switch is stored before the builder and
// read after it, so a reader that sees the builder sees the switch with it.
#pragma once

#include <osg/Node>
#include <osg/ref_ptr>

class ZTPropertyNode;
namespace osgDB {
class Options;
}

namespace zentor {

// The subtree of one element; property paths resolve against the model's
// property root. Null when nothing is to be added.
using ParticleSystemBuilder = osg::ref_ptr<osg::Node> (*)(const ZTPropertyNode* element,
                                                          ZTPropertyNode* modelRoot, const osgDB::Options* options);

// Particle systems are built while `enabled` says so (the particle manager's
// switch). Set once, from a static initialiser.
void setParticleSystemBuilder(bool (*enabled)(), ParticleSystemBuilder build);

// The builder when one is registered and particles are enabled, else null.
ParticleSystemBuilder particleSystemBuilder();

} // namespace zentor
