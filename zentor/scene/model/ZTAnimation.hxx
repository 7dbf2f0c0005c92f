// Model animations: the record the XML model reader fills for each model and
// the factory that turns one "animation" element into scene-graph changes.
//
//   ZTAnimationData data(modelRoot, propertyRoot, options, wrapperPath);
//   for (int i = 0; i < int(animations.size()); ++i) {
//       data.configNode = animations[i].get();
//       data.index = i;
//       ZTAnimation::animate(data);
//   }
//
// The animation classes are not in place yet: animate() installs nothing and
// answers false for every type.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <osg/Vec3d>

class ZTPropertyNode;

namespace osg {
class Node;
}
namespace osgDB {
class Options;
}

struct ZTAnimationData {
    // An axis taken from a named object: a start point and a direction.
    struct LineSegment {
        osg::Vec3d start;
        osg::Vec3d direction;
    };

    ZTAnimationData(osg::Node* node_, ZTPropertyNode* modelRoot_, const osgDB::Options* options_,
                    const std::string& path_)
        : node(node_), modelRoot(modelRoot_), options(options_), path(path_)
    {
    }

    osg::Node* node = nullptr;             // the model's root, every animation applies to it
    ZTPropertyNode* configNode = nullptr;  // the current "animation" element
    ZTPropertyNode* modelRoot = nullptr;   // property paths of animations resolve here
    const osgDB::Options* options = nullptr;
    std::string path;                      // the model file, for failure reports
    int32_t index = 0;                     // position of configNode among the animations
    std::map<std::string, LineSegment> lineSegments; // axis cache shared by one model's animations
};

class ZTAnimation {
public:
    // Installs the animation of the element's "type" (default "none") on
    // data.node. False for a type it does not know. Errors of an element
    // leave as zt_exception or another std::exception.
    static bool animate(ZTAnimationData& data);
};
