// An in-memory property tree for the tests, standing in for a host's tree:
// nodes with values or ties, children by name and index, and a record of
// the texts sent to the message properties.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <FDM/Torvik/HostTree.hxx>

namespace torvik_test {

// A node that holds its own number or text, or, while tied, reads and writes a variable of the
// caller. Nodes must be owned by a shared_ptr, because find starts from shared_from_this.
class FakeNode : public torvik::HostNode, public std::enable_shared_from_this<FakeNode> {
public:
    FakeNode(std::string name, int index, FakeNode* parent)
        : _name(std::move(name)), _index(index), _parent(parent) {}

    std::string getName() const override { return _name; }
    int getIndex() const override { return _index; }
    // The root contributes an empty string, so its children's paths begin with a slash. A removed
    // node has no parent and reports an empty path too.
    std::string getPath() const override
    {
        return _parent ? _parent->getPath() + "/" + getDisplayName() : "";
    }

    Ptr getNode(const std::string& path, bool create) override { return find(path, create); }
    // Returns a copy of the list, so a caller can remove children while looping over it.
    std::vector<Ptr> getChildren() override { return {_children.begin(), _children.end()}; }

    // The default is returned for a missing node and also for one that exists but was never given
    // a value, such as a parent made along a path. Text is converted as a number, so "1" reads as
    // true.
    bool getBool(const std::string& path, bool def) override
    {
        auto n = find(path, false);
        return n && n->_has ? n->number() != 0 : def;
    }
    int getInt(const std::string& path, int def) override
    {
        auto n = find(path, false);
        return n && n->_has ? static_cast<int>(n->number()) : def;
    }
    double getDouble(const std::string& path, double def) override
    {
        auto n = find(path, false);
        return n && n->_has ? n->number() : def;
    }
    std::string getString(const std::string& path, const std::string& def) override
    {
        auto n = find(path, false);
        if (!n || !n->_has) return def;
        // Numbers are formatted with six decimals: 2 comes back as "2.000000".
        return n->_isText ? n->_text : std::to_string(n->number());
    }
    void setBool(const std::string& path, bool v) override { setDouble(path, v ? 1 : 0); }
    void setString(const std::string& path, const std::string& v) override
    {
        auto n = find(path, true);
        n->_has = n->_isText = true;
        n->_text = v;
    }
    // Clears the text flag so that later reads use the number, and goes through store so that a
    // tied variable receives the value.
    void setDouble(const std::string& path, double v)
    {
        auto n = find(path, true);
        n->_has = true;
        n->_isText = false;
        n->store(v);
    }

    bool tie(const std::string& path, bool* var) override { return tieTo(path, var, BOOL); }
    bool tie(const std::string& path, int* var) override { return tieTo(path, var, INT); }
    bool tie(const std::string& path, float* var) override { return tieTo(path, var, FLOAT); }
    bool tie(const std::string& path, double* var) override { return tieTo(path, var, DOUBLE); }
    void untie(const std::string& path) override
    {
        auto n = find(path, false);
        if (!n || n->_kind == NONE) return;
        // Must come before the kind is reset, because number() follows the tie only while it is
        // set. The node thus keeps the variable's last value after the variable is gone.
        n->_value = n->number();
        n->_kind = NONE;
        n->_tied = nullptr;
    }
    bool isTied(const std::string& path)
    {
        auto n = find(path, false);
        return n && n->_kind != NONE;
    }

    void remove(const std::string& name, int index)
    {
        for (auto it = _children.begin(); it != _children.end(); ++it)
            if ((*it)->_name == name && (*it)->_index == index) {
                (*it)->_parent = nullptr;
                _children.erase(it);
                return;
            }
    }

private:
    enum Kind { NONE, BOOL, INT, FLOAT, DOUBLE };

    // Refuses a second tie and leaves the first in place. The node counts as having a value at
    // once, and an earlier stored value is not copied into the variable. The variable must live
    // until untie or its last use through the node.
    template <typename T> bool tieTo(const std::string& path, T* var, Kind kind)
    {
        auto n = find(path, true);
        if (n->_kind != NONE) return false;
        n->_kind = kind;
        n->_tied = var;
        n->_has = true;
        n->_isText = false;
        return true;
    }
    double number() const
    {
        switch (_kind) {
        case BOOL: return *static_cast<bool*>(_tied) ? 1 : 0;
        case INT: return *static_cast<int*>(_tied);
        case FLOAT: return *static_cast<float*>(_tied);
        case DOUBLE: return *static_cast<double*>(_tied);
        default: return _isText ? std::atof(_text.c_str()) : _value;
        }
    }
    void store(double v)
    {
        switch (_kind) {
        case BOOL: *static_cast<bool*>(_tied) = v != 0; break;
        case INT: *static_cast<int*>(_tied) = static_cast<int>(v); break;
        case FLOAT: *static_cast<float*>(_tied) = static_cast<float>(v); break;
        case DOUBLE: *static_cast<double*>(_tied) = v; break;
        default: _value = v;
        }
    }
    // Walks the path one part at a time. For "/engines/engine[1]/rpm" the leading slash gives an
    // empty part, which is skipped; then come engines with index 0, engine with index 1 and rpm
    // with index 0. A missing part ends the walk with null, or is added when create is set. An
    // empty path yields the node itself.
    std::shared_ptr<FakeNode> find(const std::string& path, bool create)
    {
        std::shared_ptr<FakeNode> node = shared_from_this();
        size_t start = 0;
        while (node && start < path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            std::string part = path.substr(start, end - start);
            // Moves on before the empty-part test, since its continue would otherwise repeat the
            // same slash for ever.
            start = end + 1;
            if (part.empty()) continue;
            int index = 0;
            size_t br = part.find('[');
            if (br != std::string::npos) {
                index = std::atoi(part.c_str() + br + 1);
                part = part.substr(0, br);
            }
            std::shared_ptr<FakeNode> next;
            for (auto& c : node->_children)
                if (c->_name == part && c->_index == index) next = c;
            if (!next && create) {
                next = std::make_shared<FakeNode>(part, index, node.get());
                node->_children.push_back(next);
            }
            node = next;
        }
        return node;
    }

    std::string _name;
    int _index;
    // Not owning: parents own their children, and a shared pointer back would keep both alive for
    // good.
    FakeNode* _parent;
    std::vector<std::shared_ptr<FakeNode>> _children;
    bool _has = false;
    bool _isText = false;
    std::string _text;
    double _value = 0;
    Kind _kind = NONE;
    // Its real type is recorded only in _kind, so the two must be set and cleared together.
    void* _tied = nullptr;
};

// Registers itself as the global host tree while it lives and clears that registration when
// destroyed. Keep one at a time, and let it outlive the code that looks the tree up.
class FakeTree : public torvik::HostTree {
public:
    FakeTree() : root(std::make_shared<FakeNode>("", 0, nullptr)) { torvik::setHostTree(this); }
    ~FakeTree() override { torvik::setHostTree(nullptr); }

    torvik::HostNode::Ptr getNode(const char* path, bool create) override
    {
        return root->getNode(path, create);
    }
    // Appends to a history kept per path and leaves the nodes alone, so a text sent here is found
    // through lastMessage and not through getNode.
    void setString(const char* path, const std::string& text) override { messages[path].push_back(text); }
    std::string lastMessage(const std::string& path) const
    {
        auto it = messages.find(path);
        return it == messages.end() || it->second.empty() ? "" : it->second.back();
    }
    // Creates the node if needed. The reference stays valid while the tree still owns the node,
    // and the cast holds because find makes only FakeNode objects.
    FakeNode& node(const std::string& path)
    {
        return static_cast<FakeNode&>(*root->getNode(path, true));
    }

    std::shared_ptr<FakeNode> root;
    std::map<std::string, std::vector<std::string>> messages;
};

} // namespace torvik_test
