// A group that draws child 0 while its condition holds and child 1 (when
// there is one) otherwise; without a condition always child 0. Traversals of
// all children reach both, whatever the condition.
#pragma once

#include <osg/Group>

#include <zentor/props/condition.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

class ConditionNode : public osg::Group {
public:
    ConditionNode() = default;
    // The copy shares the condition object.
    ConditionNode(const ConditionNode& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(zentor, ConditionNode);

    void setCondition(ZTCondition* condition) { _condition = condition; }
    ZTCondition* getCondition() const { return _condition.get(); }

    void traverse(osg::NodeVisitor& nv) override;

protected:
    ~ConditionNode() override;

private:
    ZTSharedPtr<ZTCondition> _condition;
};

} // namespace zentor
