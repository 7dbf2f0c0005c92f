// The property tree: the shared state record of every program.
//
// A node has a name and an index, a parent and an ordered list of children, a
// typed value (or a tie to a program variable, or an alias to another node),
// attribute bits and listeners. Nodes are addressed by paths relative to any
// node ("a/b[1]/c") or absolute ("/a/b[1]/c").
//
//   ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
//   root->setDoubleValue("/position/altitude-ft", 3500.0);
//   double alt = root->getDoubleValue("position/altitude-ft", 0.0);
//
// Every node carries its own reader/writer lock; any thread may read and
// write the tree. Listeners run synchronously on the writing thread with no
// node lock held (see ZTPropertyChangeListener).
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <shared_mutex>
#include <string>
#include <vector>

#include <zentor/props/ZTPropertyType.hxx>
#include <zentor/props/ZTRawValue.hxx>
#include <zentor/props/ZTSourceLocation.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTPropertyNode;
class ZTPropertyLock;
struct ZTPropertyNodeImpl;

namespace zentor {
class PropertyInterpolationMgr;
}

using PropertyList = std::vector<ZTSharedPtr<ZTPropertyNode>>;

// Base of property listeners. A listener may be registered with any number of
// nodes (and with one node more than once); each registration is one call per
// notification. The node does not own its listeners.
//
// Calls arrive on the thread that changed the tree, after the change and
// before the changing call returns, with no lock of the notifying node held:
// a listener may read and write any node and add or remove listeners.
// Once removeChangeListener returns, the listener is not called again through
// that node, and a call of it running on another thread has finished; so a
// listener may be deleted by another thread right after its removal. (Do not
// remove a listener while holding a lock that its callback takes.)
class ZTPropertyChangeListener {
public:
    virtual ~ZTPropertyChangeListener();
    virtual void valueChanged(ZTPropertyNode* node);
    virtual void childAdded(ZTPropertyNode* parent, ZTPropertyNode* child);
    virtual void childRemoved(ZTPropertyNode* parent, ZTPropertyNode* child);

protected:
    friend class ZTPropertyNode;
    virtual void registerProperty(ZTPropertyNode* node);
    virtual void unregisterProperty(ZTPropertyNode* node);

private:
    std::vector<ZTPropertyNode*> _properties;
};

class ZTPropertyNode : public ZTReferenced {
public:
    enum Attribute {
        NO_ATTR = 0,
        READ = 0x01,
        WRITE = 0x02,
        ARCHIVE = 0x04,
        REMOVED = 0x08,
        TRACE_READ = 0x10,
        TRACE_WRITE = 0x20,
        USERARCHIVE = 0x40,
        PRESERVE = 0x80,
        ALIAS_LISTENER = 0x200,
        PROPAGATE_UP = 0x400,
        PROPAGATE_DOWN = 0x800
    };

    // Construction and identity

    ZTPropertyNode();
    // A node whose parent link is the given parent; the parent's child list is
    // not touched. std::invalid_argument when the name is not plain.
    explicit ZTPropertyNode(const std::string& name, int index = 0,
                            ZTPropertyNode* parent = nullptr);
    ZTPropertyNode(const char* begin, const char* end, int index, ZTPropertyNode* parent);
    // A parentless copy of name, index, attributes and value.
    ZTPropertyNode(const ZTPropertyNode& node);
    ZTPropertyNode& operator=(const ZTPropertyNode&) = delete;
    virtual ~ZTPropertyNode();

    const std::string& getName() const { return _name; }
    std::string getNameString() const { return _name; }
    int getIndex() const { return _index; }
    std::string getDisplayName(bool simplify = false) const;
    std::string getPath(bool simplify = false) const;
    ZTPropertyNode* getParent();
    const ZTPropertyNode* getParent() const;
    ZTPropertyNode* getRootNode();
    const ZTPropertyNode* getRootNode() const;
    // The position in the parent's child list; 0 without parent, the parent's
    // child count once the node has left the list.
    unsigned getPosition() const;

    // Children

    int childCount() const;
    int nChildren() const { return childCount(); }
    ZTPropertyNode* getChild(int position);
    const ZTPropertyNode* getChild(int position) const;
    ZTPropertyNode* getChild(const char* name, int index = 0, bool create = false);
    ZTPropertyNode* getChild(const std::string& name, int index = 0, bool create = false);
    const ZTPropertyNode* getChild(const char* name, int index = 0) const;
    const ZTPropertyNode* getChild(const std::string& name, int index = 0) const;
    bool hasChild(const char* name, int index = 0) const;
    bool hasChild(const std::string& name, int index = 0) const;
    // Every child of that name, by ascending index.
    PropertyList getChildren(const char* name) const;
    PropertyList getChildren(const std::string& name) const;
    ZTPropertyNode* addChild(const char* name, int min_index = 0, bool append = true);
    ZTPropertyNode* addChild(const std::string& name, int min_index = 0, bool append = true);
    PropertyList addChildren(const std::string& name, std::size_t count, int min_index = 0,
                             bool append = true);
    // The values of the children of that name in index order, each read with
    // the getter of T (bool, int, long, float, double, std::string, or a
    // one-byte integer read as int).
    template <typename T>
    std::vector<T> getChildValues(const std::string& name) const;

    bool removeChild(ZTPropertyNode* node);
    ZTSharedPtr<ZTPropertyNode> removeChild(int position);
    ZTSharedPtr<ZTPropertyNode> removeChild(const char* name, int index = 0);
    ZTSharedPtr<ZTPropertyNode> removeChild(const std::string& name, int index = 0);
    PropertyList removeChildren(const char* name);
    PropertyList removeChildren(const std::string& name);
    void removeAllChildren();

    // Paths. Bad paths throw zt_format_exception; null when a component is
    // missing (and not created) or ".." leads above the root.

    ZTPropertyNode* getNode(const char* relative_path, bool create = false);
    ZTPropertyNode* getNode(const std::string& relative_path, bool create = false);
    // With index >= 0 the last component takes that index.
    ZTPropertyNode* getNode(const char* relative_path, int index, bool create = false);
    ZTPropertyNode* getNode(const std::string& relative_path, int index, bool create = false);
    const ZTPropertyNode* getNode(const char* relative_path) const;
    const ZTPropertyNode* getNode(const std::string& relative_path) const;
    const ZTPropertyNode* getNode(const char* relative_path, int index) const;
    const ZTPropertyNode* getNode(const std::string& relative_path, int index) const;

    // Attributes. PROPAGATE_UP and PROPAGATE_DOWN, once set, stay set.

    bool getAttribute(int mask) const;
    int getAttributes() const;
    void setAttribute(int mask, bool state);
    void setAttributes(int attributes);

    // Values. Getters return their default when the node is not readable;
    // setters return false when nothing was stored.

    ZTPropertyType getType() const;
    bool hasValue() const;
    bool isTied() const;

    bool getBoolValue(bool defaultValue = false) const;
    int getIntValue(int defaultValue = 0) const;
    long getLongValue(long defaultValue = 0) const;
    float getFloatValue(float defaultValue = 0.0f) const;
    double getDoubleValue(double defaultValue = 0.0) const;
    std::string getStringValue() const;
    template <typename T>
    T getValue() const;

    bool setBoolValue(bool value);
    bool setIntValue(int value);
    bool setLongValue(long value);
    bool setFloatValue(float value);
    bool setDoubleValue(double value);
    bool setStringValue(const char* value);
    bool setStringValue(const std::string& value) { return setStringValue(value.c_str()); }
    bool setUnspecifiedValue(const char* value);
    bool setUnspecifiedValue(const std::string& value) { return setUnspecifiedValue(value.c_str()); }
    template <typename T>
    bool setValue(const T& value);
    bool setValue(const char* value) { return setStringValue(value); }
    bool setValue(const ZTVec3<double>& value);
    bool setValue(const ZTVec4<double>& value);

    // Writes the value to the stream in the stream's own format.
    std::ostream& printOn(std::ostream& stream) const;

    // Drops the value (ending a tie or an alias); the type becomes NONE. No
    // change is reported.
    void clearValue();

    // Path forms: getters never create nodes and return the default when no
    // node exists at the path; setters and ties create missing nodes.

    ZTPropertyType getType(const char* path) const;
    ZTPropertyType getType(const std::string& path) const { return getType(path.c_str()); }
    bool hasValue(const char* path) const;
    bool hasValue(const std::string& path) const { return hasValue(path.c_str()); }
    bool isTied(const char* path) const;
    bool isTied(const std::string& path) const { return isTied(path.c_str()); }

    bool getBoolValue(const char* path, bool defaultValue = false) const;
    int getIntValue(const char* path, int defaultValue = 0) const;
    long getLongValue(const char* path, long defaultValue = 0) const;
    float getFloatValue(const char* path, float defaultValue = 0.0f) const;
    double getDoubleValue(const char* path, double defaultValue = 0.0) const;
    std::string getStringValue(const char* path, const char* defaultValue = "") const;
    bool getBoolValue(const std::string& path, bool defaultValue = false) const
    {
        return getBoolValue(path.c_str(), defaultValue);
    }
    int getIntValue(const std::string& path, int defaultValue = 0) const
    {
        return getIntValue(path.c_str(), defaultValue);
    }
    long getLongValue(const std::string& path, long defaultValue = 0) const
    {
        return getLongValue(path.c_str(), defaultValue);
    }
    float getFloatValue(const std::string& path, float defaultValue = 0.0f) const
    {
        return getFloatValue(path.c_str(), defaultValue);
    }
    double getDoubleValue(const std::string& path, double defaultValue = 0.0) const
    {
        return getDoubleValue(path.c_str(), defaultValue);
    }
    std::string getStringValue(const std::string& path, const char* defaultValue = "") const
    {
        return getStringValue(path.c_str(), defaultValue);
    }

    bool setBoolValue(const char* path, bool value);
    bool setIntValue(const char* path, int value);
    bool setLongValue(const char* path, long value);
    bool setFloatValue(const char* path, float value);
    bool setDoubleValue(const char* path, double value);
    bool setStringValue(const char* path, const char* value);
    bool setStringValue(const char* path, const std::string& value)
    {
        return setStringValue(path, value.c_str());
    }
    bool setUnspecifiedValue(const char* path, const char* value);
    bool setBoolValue(const std::string& path, bool value) { return setBoolValue(path.c_str(), value); }
    bool setIntValue(const std::string& path, int value) { return setIntValue(path.c_str(), value); }
    bool setLongValue(const std::string& path, long value) { return setLongValue(path.c_str(), value); }
    bool setFloatValue(const std::string& path, float value)
    {
        return setFloatValue(path.c_str(), value);
    }
    bool setDoubleValue(const std::string& path, double value)
    {
        return setDoubleValue(path.c_str(), value);
    }
    bool setStringValue(const std::string& path, const std::string& value)
    {
        return setStringValue(path.c_str(), value.c_str());
    }
    bool setUnspecifiedValue(const std::string& path, const std::string& value)
    {
        return setUnspecifiedValue(path.c_str(), value.c_str());
    }

    // Ties. The node keeps a clone of the raw value; the variable or object
    // behind it must outlive the tie. With useDefault a node that already
    // holds a value writes it into the variable. False on an alias or on a
    // node that is already tied.

    template <typename T>
    bool tie(const ZTRawValue<T>& rawValue, bool useDefault = true);
    template <typename T>
    bool tie(const char* path, const ZTRawValue<T>& rawValue, bool useDefault = true);
    template <typename T>
    bool tie(const std::string& path, const ZTRawValue<T>& rawValue, bool useDefault = true)
    {
        return tie(path.c_str(), rawValue, useDefault);
    }
    // Keeps the variable's last value in the node's own storage.
    bool untie();
    bool untie(const char* path);
    bool untie(const std::string& path) { return untie(path.c_str()); }

    // Aliases

    // Makes this node stand for the target; with withListener the alias also
    // reports the target's value changes to its own listeners.
    bool alias(ZTPropertyNode* target, bool withListener = false);
    // Resolves the path with creation, then aliases the node found.
    bool alias(const char* path, bool withListener = false);
    bool alias(const std::string& path, bool withListener = false)
    {
        return alias(path.c_str(), withListener);
    }
    bool unalias();
    bool isAlias() const;
    ZTPropertyNode* getAliasTarget();
    const ZTPropertyNode* getAliasTarget() const;

    // Listeners

    void addChangeListener(ZTPropertyChangeListener* listener, bool initial = false);
    void removeChangeListener(ZTPropertyChangeListener* listener);
    int nListeners() const;
    void fireValueChanged();
    void fireChildAdded(ZTPropertyNode* child);
    void fireChildRemoved(ZTPropertyNode* child);
    void fireCreatedRecursive(bool fire_self = false);
    void fireChildrenRemovedRecursive();

    // Whole subtrees

    // Deep comparison: leaves by type and value, inner nodes by children only.
    bool equals(const ZTPropertyNode& other) const;

    // Source location (file, line and column of the element this node was
    // read from); the empty location when none was recorded.
    ZTSourceLocation getLocation() const;
    void setLocation(const ZTSourceLocation& location);

    // Interpolation through the process-wide interpolation manager; without
    // one, the target value is set at once and the result is false.
    bool interpolate(const std::string& type, const ZTPropertyNode& target, double duration = 0.6,
                     const std::string& easing = "swing");
    bool interpolate(const std::string& type, const PropertyList& values,
                     const std::vector<double>& deltas, const std::string& easing = "swing");
    static void setInterpolationMgr(zentor::PropertyInterpolationMgr* mgr);
    static zentor::PropertyInterpolationMgr* getInterpolationMgr();

    // Opaque records of the implementation.
    struct AliasRecord;
    struct ListenerRecord;
    struct FormerChildren;
    struct ChildIndex;

private:
    friend class ZTPropertyLock;
    friend struct ZTPropertyNodeImpl;
    friend class ZTPropertyNodeHold;
    friend class ZTPropertyChangeListener;

    struct ChildTag {};
    ZTPropertyNode(const char* begin, const char* end, int index, ZTPropertyNode* parent, ChildTag);

    bool tieRaw(ZTRaw* raw, bool useDefault);

    mutable std::shared_mutex _mutex;
    int _index;
    std::string _name;
    // Not counted. For a child in its parent's list it is guarded by the
    // node's own lock; for a node outside the list ("detached": removed, or
    // made with a parent that never listed it) by the process-wide family
    // mutex. Cleared when the parent is destroyed.
    ZTPropertyNode* _parent;
    PropertyList _children;
    // A digest of (index, name) of each child, in list order: a lookup scans
    // these before it touches any child.
    std::vector<std::uint64_t> _childKeys;
    ZTPropertyType _type;
    bool _tied;
    bool _detached;
    int _attr;
    union {
        ZTRaw* raw;
        AliasRecord* alias;
    } _holder;
    union {
        bool bool_val;
        int int_val;
        float float_val;
        double double_val;
        char* string_val;
    } _local_val;
    ListenerRecord* _listeners;
    // Tied setters running with the lock released, and the raw values replaced
    // meanwhile, deleted when the last of those setters is done (lock-guarded).
    int _rawUsers;
    std::vector<ZTRaw*>* _retiredRaws;
    // Detached nodes whose parent link points here (guarded by the family mutex).
    FormerChildren* _formerChildren;
    // A hash index of (name, index) for long child lists, null for short ones.
    ChildIndex* _childIndex;
    // Short-lived holds by walks that reached this node through a link that is
    // not counted (parent walks, listener destruction). Destruction waits for 0.
    mutable std::atomic<int> _pins;
};

// The 64-bit hash of a subtree, independent of the order of children; equal
// subtrees give equal hashes.
std::uint64_t hashPropertyTree(const ZTPropertyNode* node);

// Copies the leaf values of the source as strings into the destination,
// finding or creating children by name.
void copyPropertyStrings(const ZTPropertyNode* source, ZTPropertyNode* destination);

// Template members

template <>
inline bool ZTPropertyNode::getValue<bool>() const { return getBoolValue(); }
template <>
inline int ZTPropertyNode::getValue<int>() const { return getIntValue(); }
template <>
inline long ZTPropertyNode::getValue<long>() const { return getLongValue(); }
template <>
inline float ZTPropertyNode::getValue<float>() const { return getFloatValue(); }
template <>
inline double ZTPropertyNode::getValue<double>() const { return getDoubleValue(); }
template <>
inline std::string ZTPropertyNode::getValue<std::string>() const { return getStringValue(); }
template <>
ZTVec3<double> ZTPropertyNode::getValue<ZTVec3<double>>() const;
template <>
ZTVec4<double> ZTPropertyNode::getValue<ZTVec4<double>>() const;

template <>
inline bool ZTPropertyNode::setValue<bool>(const bool& value) { return setBoolValue(value); }
template <>
inline bool ZTPropertyNode::setValue<int>(const int& value) { return setIntValue(value); }
template <>
inline bool ZTPropertyNode::setValue<long>(const long& value) { return setLongValue(value); }
template <>
inline bool ZTPropertyNode::setValue<float>(const float& value) { return setFloatValue(value); }
template <>
inline bool ZTPropertyNode::setValue<double>(const double& value) { return setDoubleValue(value); }
template <>
inline bool ZTPropertyNode::setValue<std::string>(const std::string& value)
{
    return setStringValue(value.c_str());
}
template <>
inline bool ZTPropertyNode::setValue<ZTVec3<double>>(const ZTVec3<double>& value)
{
    return setValue(value);
}
template <>
inline bool ZTPropertyNode::setValue<ZTVec4<double>>(const ZTVec4<double>& value)
{
    return setValue(value);
}

template <typename T>
bool ZTPropertyNode::tie(const ZTRawValue<T>& rawValue, bool useDefault)
{
    static_assert(zentor::props::PropertyTraits<T>::Internal,
                  "only bool, int, long, float, double and text can be tied");
    return tieRaw(rawValue.clone(), useDefault);
}

template <typename T>
bool ZTPropertyNode::tie(const char* path, const ZTRawValue<T>& rawValue, bool useDefault)
{
    ZTPropertyNode* node = getNode(path, true);
    return node && node->tie(rawValue, useDefault);
}

namespace zentor {
namespace props {
namespace detail {

template <typename T, typename = void>
struct ChildValueReader {
    static T read(const ZTPropertyNode& node) { return node.getValue<T>(); }
};
// One-byte integers are read with the int getter and narrowed.
template <typename T>
struct ChildValueReader<T, std::enable_if_t<std::is_integral<T>::value && sizeof(T) == 1 &&
                                            !std::is_same<T, bool>::value>> {
    static T read(const ZTPropertyNode& node) { return static_cast<T>(node.getIntValue()); }
};

} // namespace detail
} // namespace props
} // namespace zentor

template <typename T>
std::vector<T> ZTPropertyNode::getChildValues(const std::string& name) const
{
    const PropertyList children = getChildren(name);
    std::vector<T> values;
    values.reserve(children.size());
    for (const auto& child : children)
        values.push_back(zentor::props::detail::ChildValueReader<T>::read(*child));
    return values;
}
