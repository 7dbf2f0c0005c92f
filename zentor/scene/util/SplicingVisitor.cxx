/*
 * Builds the new graph bottom-up on a stack of result lists: a group's visit opens a list, its
 * children push their results into it, and the finished list decides whether the group is kept or
 * copied. A map from old node to result lets a group reached again reuse its first result without
 * another traversal.
 */
#include <zentor/scene/util/SplicingVisitor.hxx>

namespace zentor {

SplicingVisitor::SplicingVisitor() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
    _childStack.emplace_back();
}

SplicingVisitor::~SplicingVisitor() = default;

void SplicingVisitor::reset()
{
    _childStack.clear();
}

void SplicingVisitor::apply(osg::Node& node)
{
    // The base traversal is named explicitly because this class's own traverse() would collect the
    // results in a separate list.
    osg::NodeVisitor::traverse(node);
    pushResult(&node);
}

void SplicingVisitor::apply(osg::Group& node)
{
    if (pushResult(findCopy(&node))) return;
    const NodeList children = traverse(node);
    recordNewNode(&node, &node, children);
}

SplicingVisitor::NodeList SplicingVisitor::traverse(osg::Node& node)
{
    _childStack.emplace_back();
    osg::NodeVisitor::traverse(node);
    NodeList result = std::move(_childStack.back());
    _childStack.pop_back();
    return result;
}

osg::Group* SplicingVisitor::copyIfNeeded(osg::Group& node, const NodeList& children)
{
    // Children are compared by pointer and position. A child that pushed no result shortens the
    // list, so the group is copied without it.
    if (node.getNumChildren() == children.size()) {
        bool same = true;
        for (std::size_t i = 0; same && i < children.size(); ++i)
            same = node.getChild(static_cast<unsigned>(i)) == children[i].get();
        if (same) return &node;
    }
    return copy(node, children);
}

osg::Group* SplicingVisitor::copy(osg::Group& node, const NodeList& children)
{
    osg::Group* result = static_cast<osg::Group*>(node.clone(osg::CopyOp::SHALLOW_COPY));
    // With equal counts, setChild keeps what a subclass stores per child, such as the values of an
    // osg::Switch; removing the children would drop it.
    if (result->getNumChildren() == children.size()) {
        for (std::size_t i = 0; i < children.size(); ++i)
            result->setChild(static_cast<unsigned>(i), children[i].get());
    } else {
        result->removeChildren(0, result->getNumChildren());
        for (const osg::ref_ptr<osg::Node>& child : children) result->addChild(child.get());
    }
    return result;
}

osg::Node* SplicingVisitor::findCopy(osg::Node* node)
{
    const auto found = _visited.find(node);
    return found == _visited.end() ? nullptr : found->second.get();
}

osg::Node* SplicingVisitor::pushResult(osg::Node* node)
{
    if (node && !_childStack.empty()) _childStack.back().push_back(node);
    return node;
}

osg::Node* SplicingVisitor::pushReplacement(osg::Node* oldNode, osg::Node* replacement)
{
    pushResult(replacement);
    recordCopy(oldNode, replacement);
    return replacement;
}

osg::Group* SplicingVisitor::recordNewNode(osg::Group* oldNode, osg::Group* newNode, const NodeList& children)
{
    osg::Group* result = nullptr;
    if (newNode == oldNode) {
        result = copyIfNeeded(*oldNode, children);
    } else {
        result = newNode;
        for (const osg::ref_ptr<osg::Node>& child : children) newNode->addChild(child.get());
    }
    pushReplacement(oldNode, result);
    return result;
}

bool SplicingVisitor::recordCopy(osg::Node* from, osg::Node* to)
{
    // emplace leaves an existing entry alone, so the first result recorded for a node stays.
    return _visited.emplace(from, to).second;
}

osg::Node* SplicingVisitor::getResult()
{
    if (_childStack.empty() || _childStack.front().empty()) return nullptr;
    const NodeList& top = _childStack.front();
    if (top.size() == 1) return top.front().get();
    // Each call with several results builds another group and keeps no reference to it, so the
    // caller must hold it in an osg::ref_ptr.
    osg::Group* group = new osg::Group;
    for (const osg::ref_ptr<osg::Node>& node : top) group->addChild(node.get());
    return group;
}

const SplicingVisitor::NodeList& SplicingVisitor::getResults() const
{
    // Static, so the returned reference outlives the call.
    static const NodeList none;
    return _childStack.empty() ? none : _childStack.front();
}

} // namespace zentor
