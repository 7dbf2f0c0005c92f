// Scene nodes for the light lists a terrain tile's point geometry holds:
// steady lights as one geometry of points (or small coloured triangles for
// directional lights), animated runway and approach lights as sequences
// that flash, pulse or run along a line, and VASI/PAPI units. Every light
// node draws through a surface-light effect shared per parameter set.
//
//   osg::ref_ptr<osg::Geometry> lights = makePointLightGeometry(list, 1, 0.0f);
//   osg::ref_ptr<osg::Sequence> reil = makeReilSequence(reilList, options);
//   if (reil) group->addChild(reil);            // null: nothing to add
//
// The builders run on the tile loading threads; the effect cache and the
// shared point-light state set are guarded by one mutex. Animated lights
// take their timing from a generator of their own seeded from the first
// light's position, so one set of lights always flashes the same way.
#pragma once

#include <osg/Geometry>
#include <osg/Sequence>
#include <osg/StateSet>
#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <zentor/scene/tgdb/PointLightRecords.hxx>
#include <zentor/scene/tgdb/ZTVasiDrawable.hxx>


namespace zentor {

class ZTReaderWriterOptions;

class Effect;

// v / |v|, or the zero vector when |v| is not above the smallest normal float.
osg::Vec3f normalizeOrZero(const osg::Vec3f& v);
// A unit vector at right angles to v (zero for the zero vector).
osg::Vec3f perpendicular(const osg::Vec3f& v);

// The shared effect of a light parameter set: inherits from
// "Effects/surface-lights-directional" or "Effects/surface-lights". The
// cache holds it weakly: it is rebuilt once no node uses it any more.
osg::ref_ptr<Effect> makeSurfaceLightEffect(float size, const osg::Vec3f& attenuation, float minSize,
                                            float maxSize, bool directional,
                                            const ZTReaderWriterOptions* options);

// The state set of steady point lights: depth-sorted bin 8, no lighting,
// the standard blend and alpha functions. One per process.
osg::StateSet* pointLightStateSet();

// One light: a point, or for a directional light with the triangle flag a
// triangle that fades away from the light's position.
osg::ref_ptr<osg::Geometry> makePointLightDrawable(const PointLight& light);
osg::ref_ptr<osg::Geometry> makeDirectionalLightDrawable(const DirectionalLight& light, bool triangles);

// Every light of the list in one geometry: triangles when the rendering
// features ask for light triangles, else points. Null for an empty list.
osg::ref_ptr<osg::Geometry> makeDirectionalLightGeometry(const DirectionalLightList& lights);
// Lights 0, increment, 2 * increment, ... as points, alpha raised by the
// offset and kept within [0, 1], with the shared point-light state set.
// An increment of 0 counts as 1. Null for an empty list.
osg::ref_ptr<osg::Geometry> makePointLightGeometry(const PointLightList& lights, unsigned increment,
                                                   float alphaOffset);

// Animated lights; null when the list is too short (guard, pulse and the
// omnidirectional approach lights need two, REIL and flashers one).
osg::ref_ptr<osg::Sequence> makeGuardLightSequence(const DirectionalLightList& lights,
                                                   const ZTReaderWriterOptions* options);
osg::ref_ptr<osg::Sequence> makePulseLightSequence(const DirectionalLightList& lights,
                                                   const ZTReaderWriterOptions* options);
osg::ref_ptr<osg::Sequence> makeReilSequence(const DirectionalLightList& lights,
                                             const ZTReaderWriterOptions* options);
osg::ref_ptr<osg::Sequence> makeFlasherSequence(const DirectionalLightList& lights,
                                                const ZTReaderWriterOptions* options);
osg::ref_ptr<osg::Sequence> makeOmniApproachSequence(const PointLightList& lights,
                                                     const ZTReaderWriterOptions* options);

// A PAPI (4 lights) or VASI (6 or 12 lights) unit; null, logged, for any
// other number of lights.
osg::ref_ptr<ZTVasiDrawable> buildVasi(const DirectionalLightList& lights, const osg::Vec3f& up,
                                       const osg::Vec4f& red, const osg::Vec4f& white);
// The unit of buildVasi with a state set of its own (depth-sorted bin 8,
// no lighting, blending, alpha test greater than 0.01).
osg::ref_ptr<ZTVasiDrawable> makeVasiNode(const osg::Vec3f& up, const DirectionalLightList& lights,
                                          const osg::Vec4f& red, const osg::Vec4f& white);

} // namespace zentor
