// Text labels of model files ("text" elements). Until labels are in place
// appendText builds no node.
#pragma once

#include <osg/Node>
#include <osg/ref_ptr>

class ZTPropertyNode;
namespace osgDB {
class Options;
}

class ZTText {
public:
    // The label node of the element; null when none was built.
    static osg::ref_ptr<osg::Node> appendText(const ZTPropertyNode* configNode,
                                              ZTPropertyNode* modelRoot,
                                              const osgDB::Options* options);
};
