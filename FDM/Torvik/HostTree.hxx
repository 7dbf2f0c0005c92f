// The view of the host's property tree that the tow hitch needs: nodes it
// publishes its state under and ties to its fields, the host's list of AI and
// multiplayer models it searches for a partner, and the message properties.
//
// Nodes are shared handles: a hitch that keeps its partner's node keeps the
// node alive, and looks the partner up again by name every step, so a
// partner that leaves the tree is dropped rather than read through a
// dangling pointer.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ZTPropertyNode;

namespace torvik {

class HostNode {
public:
    using Ptr = std::shared_ptr<HostNode>;

    virtual ~HostNode();

    virtual std::string getName() const = 0;
    virtual int getIndex() const = 0;
    // The name followed by "[index]".
    std::string getDisplayName() const;
    virtual std::string getPath() const = 0;

    // The node at a relative path (created with its ancestors when asked).
    virtual Ptr getNode(const std::string& path, bool create) = 0;
    // The children in tree order.
    virtual std::vector<Ptr> getChildren() = 0;

    // Values at relative paths (the empty path names the node itself), or
    // the default when the node does not exist.
    virtual bool getBool(const std::string& path, bool def) = 0;
    virtual int getInt(const std::string& path, int def) = 0;
    virtual double getDouble(const std::string& path, double def) = 0;
    virtual std::string getString(const std::string& path, const std::string& def) = 0;
    virtual void setBool(const std::string& path, bool value) = 0;
    virtual void setString(const std::string& path, const std::string& value) = 0;

    // Ties the node at a relative path (created) to a variable: reads and
    // writes of the node go to it until untied. False when the node cannot
    // be tied.
    virtual bool tie(const std::string& path, bool* var) = 0;
    virtual bool tie(const std::string& path, int* var) = 0;
    virtual bool tie(const std::string& path, float* var) = 0;
    virtual bool tie(const std::string& path, double* var) = 0;
    // Ends the tie, keeping the last value in the node.
    virtual void untie(const std::string& path) = 0;
};

class HostTree {
public:
    virtual ~HostTree();
    // The node at an absolute path, or none.
    virtual HostNode::Ptr getNode(const char* path, bool create) = 0;
    // The host's global text setter (pilot and ATC messages).
    virtual void setString(const char* path, const std::string& text) = 0;
};

// A tree over a property root of the caller's (held by reference): its
// absolute paths and messages live under that root.
std::unique_ptr<HostTree> makePropertyTree(ZTPropertyNode* root);

// The installed tree. The default has no nodes and hands texts to the host
// property accessor globalSetString.
HostTree* hostTree();
// Installs a tree (not owned); null restores the default.
void setHostTree(HostTree* tree);

} // namespace torvik
