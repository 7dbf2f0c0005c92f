// One pass of an effect technique: a state set filled by the pass-attribute
// builders, drawn once for every drawable of the technique's geode.
#pragma once

#include <osg/StateSet>

namespace zentor {

class Pass : public osg::StateSet {
public:
    Pass() = default;
    Pass(const Pass& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY) : osg::StateSet(rhs, copyop) {}
    osg::Object* cloneType() const override { return new Pass(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new Pass(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const Pass*>(obj) != nullptr; }
    const char* libraryName() const override { return "zentor"; }
    const char* className() const override { return "Pass"; }

protected:
    ~Pass() override = default;
};

} // namespace zentor
