#include "HostTree.hxx"

#include "HostProperties.hxx"

namespace torvik {

HostNode::~HostNode() {}
HostTree::~HostTree() {}

std::string HostNode::getDisplayName() const
{
    return getName() + "[" + std::to_string(getIndex()) + "]";
}

namespace {

class AccessorTree : public HostTree {
public:
    HostNode::Ptr getNode(const char*, bool) override { return nullptr; }
    void setString(const char* path, const std::string& text) override
    {
        globalSetString(path, text.c_str());
    }
};

AccessorTree defaultTree;
HostTree* installed = nullptr;

} // namespace

HostTree* hostTree() { return installed ? installed : &defaultTree; }
void setHostTree(HostTree* tree) { installed = tree; }

} // namespace torvik
