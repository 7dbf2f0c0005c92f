/*
 * Sends each active-children traversal to one of two children, testing the condition anew on every
 * visit, and registers the writer for .osg files.
 */
#include <zentor/scene/model/ConditionNode.hxx>

#include <osgDB/Output>
#include <osgDB/Registry>

namespace zentor {

ConditionNode::ConditionNode(const ConditionNode& other, const osg::CopyOp& copyop)
    : osg::Group(other, copyop), _condition(other._condition)
{
}

ConditionNode::~ConditionNode() = default;

void ConditionNode::traverse(osg::NodeVisitor& nv)
{
    if (nv.getTraversalMode() != osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN) {
        osg::Group::traverse(nv);
        return;
    }
    const unsigned n = getNumChildren();
    // An empty group must leave here, as child 0 is fetched below without a check.
    if (n == 0) return;
    if (_condition && !_condition->test()) {
        // With a single child a false condition shows nothing.
        if (n >= 2) getChild(1)->accept(nv);
        return;
    }
    getChild(0)->accept(nv);
}

namespace {

// Only whether a condition was set is written; reading gives a node without one.
bool writeConditionNode(const osg::Object& object, osgDB::Output& fw)
{
    const auto& node = static_cast<const ConditionNode&>(object);
    fw.indent() << "expression " << (node.getCondition() ? "yes\n" : "no\n");
    return true;
}

// Constructing this static object registers the wrapper when the library is loaded; the node
// passed in serves as its prototype.
osgDB::RegisterDotOsgWrapperProxy conditionNodeProxy(new ConditionNode, "zentor::ConditionNode",
                                                     "Object Node zentor::ConditionNode Group",
                                                     nullptr, writeConditionNode);

} // namespace
} // namespace zentor
