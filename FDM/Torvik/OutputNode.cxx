/*
 * Wraps one host property node in a counted handle: constructors, assignment and destruction all
 * go through reset, which takes and drops the references. The lookups ask the host to create
 * missing nodes and return a handle, and the setters write named values below the node, doing
 * nothing when the handle is empty.
 */
#include "OutputNode.hxx"

#include <zentor/props/props.hxx>

#include "HostProperties.hxx"

namespace torvik {

OutputNode::OutputNode(ZTPropertyNode* node) { reset(node); }
OutputNode::OutputNode(const OutputNode& other) { reset(other._node); }
OutputNode& OutputNode::operator=(const OutputNode& other)
{
    reset(other._node);
    return *this;
}
OutputNode::~OutputNode() { reset(nullptr); }

// Holds a reference while the handle lives, so a node the host removes from
// its tree stays valid for the model.
void OutputNode::reset(ZTPropertyNode* node)
{
    if (node == _node) return;
    // The new reference is taken before the old one is dropped, so the new node survives even if
    // the old node was what kept it alive.
    ZTReferenced::takeReference(node);
    ZTPropertyNode* old = _node;
    _node = node;
    if (old && ZTReferenced::dropReference(old) == 0) delete old;
}

OutputNode OutputNode::global(const char* path) { return OutputNode(globalGetNode(path, true)); }

OutputNode OutputNode::globalIndexed(const char* path, int index)
{
    return OutputNode(globalGetIndexedNode(path, index, true));
}

OutputNode OutputNode::child(const char* name, int index) const
{
    return _node ? OutputNode(_node->getChild(name, index, true)) : OutputNode();
}

void OutputNode::setFloat(const char* name, float value) const
{
    if (_node) _node->setFloatValue(name, value);
}

void OutputNode::setDouble(const char* name, double value) const
{
    if (_node) _node->setDoubleValue(name, value);
}

void OutputNode::setInt(const char* name, int value) const
{
    if (_node) _node->setIntValue(name, value);
}

void OutputNode::setBool(const char* name, bool value) const
{
    if (_node) _node->setBoolValue(name, value);
}

} // namespace torvik
