// The light source node of a model. For now a plain node that the effect
// cull visitor recognises by its type; its light parameters come with the
// model animations, and until then createLightNode builds no node.
#pragma once

#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>

class ZTPropertyNode;

namespace zentor {

class ZTLight : public osg::Node {
public:
    ZTLight() = default;
    ZTLight(const ZTLight& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY)
        : osg::Node(rhs, copyop)
    {
    }
    META_Node(zentor, ZTLight);

    // The scene node of a "light" element of a model; null when none was built.
    static osg::ref_ptr<osg::Node> createLightNode(ZTPropertyNode* configNode,
                                                   ZTPropertyNode* modelRoot, bool flag);

protected:
    ~ZTLight() override = default;
};

} // namespace zentor
