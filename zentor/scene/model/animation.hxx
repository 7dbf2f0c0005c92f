// Model animations: the record the XML model reader fills once per model and
// the factory that turns one "animation" element into scene-graph changes.
//
//   ZTAnimationData data;                 // filled once per model by the loader
//   data.node = modelRoot; data.modelRoot = props; data.options = options; data.path = path;
//   for (int i = 0; i < int(animations.size()); ++i) {
//       data.configNode = animations[i].get();
//       data.index = i;
//       ZTAnimation::animate(data);       // false for an unknown "type"
//   }
//
// The animation classes are not in place yet: until they are, animate()
// installs nothing and answers false for every type (animation_stubs.cxx).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <osg/Node>
#include <osg/Vec3d>
#include <osgDB/Options>

#include <zentor/props/props.hxx>

// One straight line: a start point and the direction to its end point.
struct ZTLineSegment {
    osg::Vec3d start;
    osg::Vec3d direction;
};

// What the model loader hands to the animation factory for each element.
class ZTAnimationData {
public:
    osg::Node* node = nullptr;              // the model's root group
    ZTPropertyNode* configNode = nullptr;   // the current animation element
    ZTPropertyNode* modelRoot = nullptr;    // property paths resolve against this
    const osgDB::Options* options = nullptr;
    std::string path;                       // the model file, for failure reports
    std::int32_t index = 0;                 // position among the animation elements
    // Axis lines taken from named objects, shared by all animations of the model.
    std::map<std::string, ZTLineSegment> lineSegments;
};

class ZTAnimation {
public:
    // The factory: builds the animation of the element's "type" and applies
    // it to data.node. False for a type it does not know. Errors of an
    // element leave as zt_exception or another std::exception.
    static bool animate(ZTAnimationData& data);
};
