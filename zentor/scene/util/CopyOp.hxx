// The core library's copy operation: the scene graph's copy rules, except
// that effects and techniques are cloned only when the flags ask for deep
// copies of state sets (DEEP_COPY_STATESETS) and are shared otherwise.
//
//   osg::ref_ptr<osg::Node> copy = static_cast<osg::Node*>(
//       node->clone(zentor::CopyOp(osg::CopyOp::DEEP_COPY_NODES)));
#pragma once

#include <osg/CopyOp>

namespace zentor {

class CopyOp : public osg::CopyOp {
public:
    CopyOp(osg::CopyOp::CopyFlags flags = osg::CopyOp::SHALLOW_COPY) : osg::CopyOp(flags) {}
    ~CopyOp() override;

    using osg::CopyOp::operator();
    // Effects and techniques: a clone made with this copy operation under
    // DEEP_COPY_STATESETS, else the object itself. Any other object: the
    // scene graph's rule for objects.
    osg::Object* operator()(const osg::Object* obj) const override;

    // Whether the object is an effect or a technique (library "zentor",
    // class "Effect" or "Technique"), the objects that follow the state-set
    // flag rather than the object flag.
    static bool isEffectObject(const osg::Object* obj);
};

} // namespace zentor
