#include "OutputNode.hxx"

// The host property tree is not part of this build yet: every handle stays
// empty and every write is skipped, which is exactly what the stand-alone
// programs need.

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

OutputNode OutputNode::global(const char*) { return OutputNode(); }
OutputNode OutputNode::globalIndexed(const char*, int) { return OutputNode(); }
OutputNode OutputNode::child(const char*, int) const { return OutputNode(); }

void OutputNode::setFloat(const char*, float) const {}
void OutputNode::setDouble(const char*, double) const {}
void OutputNode::setInt(const char*, int) const {}
void OutputNode::setBool(const char*, bool) const {}

} // namespace torvik
