// Light sources defined in model files ("light" elements). Until lights are
// in place createLightNode builds no node.
#pragma once

#include <osg/Node>
#include <osg/ref_ptr>

class ZTPropertyNode;

class ZTLight {
public:
    // The scene node of the light element; null when none was built.
    static osg::ref_ptr<osg::Node> createLightNode(ZTPropertyNode* configNode,
                                                   ZTPropertyNode* modelRoot, bool flag);
};
