#include "OutputNode.hxx"

#include "HostProperties.hxx"

// Nodes come from the host property accessors. The core property tree is not
// part of this build yet, so a handle holds the node it is given but child
// look-ups and writes are skipped; with the stand-alone accessors every
// handle is empty anyway.

namespace torvik {

OutputNode::OutputNode(ZTPropertyNode* node) { reset(node); }
OutputNode::OutputNode(const OutputNode& other) { reset(other._node); }
OutputNode& OutputNode::operator=(const OutputNode& other)
{
    if (this != &other) reset(other._node);
    return *this;
}
OutputNode::~OutputNode() { reset(nullptr); }

void OutputNode::reset(ZTPropertyNode* node) { _node = node; }

OutputNode OutputNode::global(const char* path) { return OutputNode(globalGetNode(path, true)); }

OutputNode OutputNode::globalIndexed(const char* path, int index)
{
    return OutputNode(globalGetIndexedNode(path, index, true));
}

OutputNode OutputNode::child(const char*, int) const { return OutputNode(); }

void OutputNode::setFloat(const char*, float) const {}
void OutputNode::setDouble(const char*, double) const {}
void OutputNode::setInt(const char*, int) const {}
void OutputNode::setBool(const char*, bool) const {}

} // namespace torvik
