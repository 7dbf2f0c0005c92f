// The light source node of a model. For now a plain node that the effect
// cull visitor recognises by its type; its light parameters come with the
// model animations.
#pragma once

#include <osg/Node>

namespace zentor {

class ZTLight : public osg::Node {
public:
    ZTLight() = default;
    ZTLight(const ZTLight& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY)
        : osg::Node(rhs, copyop)
    {
    }
    META_Node(zentor, ZTLight);

protected:
    ~ZTLight() override = default;
};

} // namespace zentor
