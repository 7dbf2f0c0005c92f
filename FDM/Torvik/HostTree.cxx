/*
 * Adapts the host's property tree to the HostNode and HostTree interfaces. Two trees do this: one
 * goes through the global accessors, the other starts from a given root node, and both hand out
 * nodes wrapped in PropertyNodeView. hostTree() picks the installed tree, or the accessor-backed
 * default when none is installed.
 */
#include "HostTree.hxx"

#include <zentor/props/props.hxx>

#include "HostProperties.hxx"

namespace torvik {

HostNode::~HostNode() {}
HostTree::~HostTree() {}

std::string HostNode::getDisplayName() const
{
    // The index is always written, so a first node named "aircraft" gives "aircraft[0]".
    return getName() + "[" + std::to_string(getIndex()) + "]";
}

namespace {

// A node of the host's property tree, held by a strong reference so it stays
// valid after the host removes it from the tree.
class PropertyNodeView : public HostNode {
public:
    explicit PropertyNodeView(ZTPropertyNode* node) : _node(node) {}

    // A missing node becomes a null Ptr, so the view's methods can use _node unchecked. Each call
    // builds a new view, so two Ptrs to the same node compare unequal; compare their paths
    // instead.
    static Ptr wrap(ZTPropertyNode* node) { return node ? std::make_shared<PropertyNodeView>(node) : nullptr; }

    std::string getName() const override { return _node->getName(); }
    int getIndex() const override { return _node->getIndex(); }
    std::string getPath() const override { return _node->getPath(); }

    Ptr getNode(const std::string& path, bool create) override { return wrap(at(path, create)); }
    std::vector<Ptr> getChildren() override
    {
        std::vector<Ptr> out;
        for (int i = 0; i < _node->nChildren(); ++i) out.push_back(wrap(_node->getChild(i)));
        return out;
    }

    bool getBool(const std::string& path, bool def) override
    {
        // Reading must not add nodes to the tree, hence no create. The default covers only a
        // missing node; an existing one answers with its own value.
        ZTPropertyNode* n = at(path, false);
        return n ? n->getBoolValue() : def;
    }
    int getInt(const std::string& path, int def) override
    {
        ZTPropertyNode* n = at(path, false);
        return n ? n->getIntValue() : def;
    }
    double getDouble(const std::string& path, double def) override
    {
        ZTPropertyNode* n = at(path, false);
        return n ? n->getDoubleValue() : def;
    }
    std::string getString(const std::string& path, const std::string& def) override
    {
        ZTPropertyNode* n = at(path, false);
        return n ? n->getStringValue() : def;
    }
    void setBool(const std::string& path, bool value) override
    {
        // Writing creates the path if needed. If no node can be had, the value is dropped without
        // a report.
        if (ZTPropertyNode* n = at(path, true)) n->setBoolValue(value);
    }
    void setString(const std::string& path, const std::string& value) override
    {
        if (ZTPropertyNode* n = at(path, true)) n->setStringValue(value);
    }

    // Virtual functions can't be templates, so each supported type has its own override that
    // forwards to tieTo().
    bool tie(const std::string& path, bool* var) override { return tieTo(path, var); }
    bool tie(const std::string& path, int* var) override { return tieTo(path, var); }
    bool tie(const std::string& path, float* var) override { return tieTo(path, var); }
    bool tie(const std::string& path, double* var) override { return tieTo(path, var); }
    void untie(const std::string& path) override
    {
        if (ZTPropertyNode* n = at(path, false)) n->untie();
    }

private:
    ZTPropertyNode* at(const std::string& path, bool create)
    {
        // An empty path means this node itself, so the getters, setters and ties also work on the
        // node they are called on.
        return path.empty() ? _node.get() : _node->getNode(path, create);
    }
    template <typename T> bool tieTo(const std::string& path, T* var)
    {
        ZTPropertyNode* n = at(path, true);
        // The tie refers to the caller's variable and does not own it, so the variable must
        // outlive the tie or be untied first.
        return n && n->tie(ZTRawValuePointer<T>(var), false);
    }

    ZTSharedPtr<ZTPropertyNode> _node;
};

// The host's tree as its property accessors give it.
class AccessorTree : public HostTree {
public:
    HostNode::Ptr getNode(const char* path, bool create) override
    {
        // No node is kept here, so each call asks the host afresh. With accessors that find no
        // node, the result is a null Ptr.
        return PropertyNodeView::wrap(globalGetNode(path, create));
    }
    void setString(const char* path, const std::string& text) override
    {
        globalSetString(path, text.c_str());
    }
};

// Serves the same paths from below a chosen node, which it keeps alive through a strong reference.
class RootTree : public HostTree {
public:
    explicit RootTree(ZTPropertyNode* root) : _root(root) {}
    HostNode::Ptr getNode(const char* path, bool create) override
    {
        return PropertyNodeView::wrap(_root->getNode(relative(path), create));
    }
    void setString(const char* path, const std::string& text) override
    {
        _root->setStringValue(relative(path), text);
    }

private:
    // Drops leading slashes so that the lookup starts at _root: "/sim/hitches" becomes
    // "sim/hitches". The result points into the caller's string, so it is valid only as long as
    // that string is.
    static const char* relative(const char* path)
    {
        while (*path == '/') ++path;
        return path;
    }
    ZTSharedPtr<ZTPropertyNode> _root;
};

AccessorTree defaultTree;
HostTree* installed = nullptr;

} // namespace

std::unique_ptr<HostTree> makePropertyTree(ZTPropertyNode* root)
{
    // The root must not be null, because RootTree uses it without a check. The caller owns the
    // tree returned.
    return std::make_unique<RootTree>(root);
}

HostTree* hostTree() { return installed ? installed : &defaultTree; }
// Takes no ownership: the tree must stay alive while installed, and passing null brings back the
// default. Nodes handed out earlier still belong to the tree they came from.
void setHostTree(HostTree* tree) { installed = tree; }

} // namespace torvik
