// Internals of the property node shared by its source files. Not installed.
#pragma once

#include <functional>
#include <thread>
#include <unordered_map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/ZTPropertyLock.hxx>
#include <zentor/props/props.hxx>

// Logs with a fixed function label (the label is part of the message contract).
#define ZT_PROPS_LOG(C, P, FN, M)                                                     \
    do {                                                                              \
        if (ztlog().wouldLog((C), (P), __FILE__, __LINE__, FN)) {                     \
            std::ostringstream zt_props_os_;                                          \
            zt_props_os_ << M;                                                        \
            ztlog().log((C), (P), __FILE__, __LINE__, FN, zt_props_os_.str());        \
        }                                                                             \
    } while (0)

// While the link is still protected (the child's lock is held, or the family
// or listener mutex), take() makes the node safe to use after the protection
// ends: a counted reference when the node is shared, otherwise a pin that
// the node's destructor waits for (a node owned by its creator, or one whose
// last reference is being dropped right now; a count is never raised from 0).
class ZTPropertyNodeHold {
public:
    ZTPropertyNodeHold() = default;
    ZTPropertyNodeHold(const ZTPropertyNodeHold&) = delete;
    ZTPropertyNodeHold& operator=(const ZTPropertyNodeHold&) = delete;
    ZTPropertyNodeHold(ZTPropertyNodeHold&& other) noexcept
        : _node(other._node), _counted(other._counted)
    {
        other._node = nullptr;
    }
    ZTPropertyNodeHold& operator=(ZTPropertyNodeHold&& other) noexcept
    {
        if (this != &other) {
            release();
            _node = other._node;
            _counted = other._counted;
            other._node = nullptr;
        }
        return *this;
    }
    ~ZTPropertyNodeHold() { release(); }

    static ZTPropertyNodeHold take(const ZTPropertyNode* node)
    {
        ZTPropertyNodeHold hold;
        if (!node) return hold;
        hold._node = const_cast<ZTPropertyNode*>(node);
        if (ZTReferenced::takeReference(node) > 1) {
            hold._counted = true;
        } else {
            ZTReferenced::dropReference(node);
            node->_pins.fetch_add(1, std::memory_order_acquire);
        }
        return hold;
    }

    ZTPropertyNode* get() const { return _node; }
    explicit operator bool() const { return _node != nullptr; }

    void release()
    {
        ZTPropertyNode* node = _node;
        if (!node) return;
        _node = nullptr;
        if (_counted) {
            if (ZTReferenced::dropReference(node) == 0) delete node;
        } else {
            node->_pins.fetch_sub(1, std::memory_order_release);
        }
    }

    // Waits until no other thread pins the node.
    static void waitForPins(const ZTPropertyNode* node)
    {
        while (node->_pins.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }

private:
    ZTPropertyNode* _node = nullptr;
    bool _counted = false;
};

struct ZTPropertyNode::AliasRecord {
    explicit AliasRecord(ZTPropertyNode* t) : target(t) {}
    ZTSharedPtr<ZTPropertyNode> target;
    ZTPropertyChangeListener* forwarder = nullptr;
};

struct ZTPropertyNode::ListenerRecord {
    int nesting = 0;
    std::vector<ZTPropertyChangeListener*> listeners;
};

struct ZTPropertyNode::FormerChildren {
    std::vector<ZTPropertyNode*> nodes;
};

// Long child lists are searched through a hash of (name, index); the names
// are those of the children themselves, which never change.
struct ZTPropertyNode::ChildIndex {
    static constexpr std::size_t kThreshold = 32;

    struct Key {
        std::string_view name;
        int index;
        bool operator==(const Key& other) const
        {
            return index == other.index && name == other.name;
        }
    };
    struct Hash {
        std::size_t operator()(const Key& key) const
        {
            return std::hash<std::string_view>()(key.name) * 31u + std::size_t(key.index);
        }
    };

    void add(ZTPropertyNode* child) { map.emplace(Key{child->_name, child->_index}, child); }
    void remove(ZTPropertyNode* child) { map.erase(Key{child->_name, child->_index}); }
    ZTPropertyNode* find(std::string_view name, int index) const
    {
        auto it = map.find(Key{name, index});
        return it == map.end() ? nullptr : it->second;
    }

    std::unordered_map<Key, ZTPropertyNode*, Hash> map;
};

// Forwards the value changes of an alias target to the alias node.
class AliasChangeListener : public ZTPropertyChangeListener {
public:
    explicit AliasChangeListener(ZTPropertyNode* aliasNode) : _aliasNode(aliasNode) {}
    void valueChanged(ZTPropertyNode* node) override;
    // Calls before the alias is in place are ignored.
    void arm() { _armed.store(true, std::memory_order_release); }

private:
    ZTPropertyNode* _aliasNode;
    std::atomic<bool> _armed{false};
};

struct ZTPropertyNodeImpl {
    using Node = ZTPropertyNode;

    // What clearing a value leaves to be destroyed once no lock is held: an
    // alias record (whose forwarding listener must leave the target), a raw
    // value and a text.
    struct Leftovers {
        Leftovers() = default;
        Leftovers(const Leftovers&) = delete;
        Leftovers& operator=(const Leftovers&) = delete;
        ~Leftovers() { finish(); }
        void finish()
        {
            if (alias || raw || text) destroy();
        }
        void destroy();

        Node::AliasRecord* alias = nullptr;
        ZTRaw* raw = nullptr;
        char* text = nullptr;
    };

    // The family mutex: guards the parent links of detached nodes and the
    // lists of former children. Taken last, after any node lock.
    static std::mutex& familyMutex();

    // Holds the parent; the caller holds the node's lock. Empty without parent.
    static ZTPropertyNodeHold holdParent(const Node* node);

    // Notification loop over the node's listeners; `lock` is the caller's
    // exclusive lock on the node, released around every call and held again
    // on return.
    static void forEachListener(ZTPropertyLock& lock, Node* node,
                                const std::function<void(ZTPropertyChangeListener*)>& call);
    static void fireValueChanged(ZTPropertyLock& lock, Node* node, Node* changed);
    static void fireChildEvent(ZTPropertyLock& lock, Node* parent, Node* child, bool added);

    // Values under the caller's lock.
    static std::string stringValueLocked(ZTPropertyLock& lock, const Node* node);
    // Drops the value (type NONE, not tied); the node's lock is held.
    static void clearValueLocked(Node* node, Leftovers& leftovers);
    static ZTPropertyType typeLocked(const Node* node);

    static void trace_read(ZTPropertyLock& lock, const Node* node);
    static void trace_write(ZTPropertyLock& lock, const Node* node);

    // Child lookup under the node's lock.
    static Node* findChild(const Node* node, std::string_view name, int index);
    static ZTPropertyNodeHold createChild(ZTPropertyLock& lock, Node* parent,
                                          std::string_view name, int index);

    // Path resolution. The result holds a counted reference to every node it
    // reached through a link, so that a concurrent removal cannot destroy it
    // under the caller.
    struct Resolved {
        Node* node = nullptr;
        ZTPropertyNodeHold hold;
    };
    static Resolved resolve(Node* start, std::string_view path, int index, bool create);
    static Node* findNode(Node* start, std::string_view path, int index, bool create);

    // A shared lock that walks down the tree.
    class WalkLock final : public ZTPropertyLock {
    public:
        explicit WalkLock(const Node* node) : ZTPropertyLock(node) { acquire(); }
        ~WalkLock() { release(); }
        void acquire() override { _held = acquire_internal(_node, true); }
        void release() override
        {
            if (_held) {
                mutexOf(_node).unlock_shared();
                _held = false;
            }
        }
        // Takes the child's lock, then gives back the current one.
        void moveTo(Node* child)
        {
            const bool took = acquire_internal(child, true);
            release();
            _node = child;
            _held = took;
        }
    };
    // The fast walk for reads: false when the path needs the general walk
    // (the lock is then given back). Otherwise `found` is the node, whose
    // shared lock `lock` holds, or null (nothing held) when a child is missing.
    static bool resolveForRead(Node* start, std::string_view path, WalkLock& lock, Node*& found);
    static bool removeChildNode(Node* parent, Node* child);
    static void setAttributesLocked(Node* node, int attributes);

    static bool equalsImpl(const Node* a, const Node* b);
    static PropertyList childrenSnapshot(const Node* node);

    // Typed access (values source).
    template <typename T>
    static T readAs(const Node* node, T defaultValue);
    template <typename T>
    static T getTyped(const Node* node, T defaultValue);
    template <typename T>
    static T getTypedLocked(ZTPropertyLock& lock, const Node* node, T defaultValue);
    template <typename T>
    static bool setTyped(Node* node, T value);
    template <typename S>
    static bool store(ZTPropertyLock& lock, Node* node, S value);
    template <typename T>
    static bool storeConverted(ZTPropertyLock& lock, Node* node, T value);
    template <typename V>
    static V getVector(const Node* node);
    template <typename V>
    static bool setVector(Node* node, const V& value);

    // The number formatters of the value text, independent of the locale.
    static std::string formatDouble(double value, int precision);
};

namespace zentor {
namespace props {
namespace detail {

// Locale-independent text to number conversions with the C library's rules.
int textToInt(const char* text);                     // atoi (saturating)
long textToLong(const char* text);                   // strtol base 0, 32-bit, saturating
double textToDouble(const char* text, bool* consumed); // strtod
bool textToBool(const char* text);                   // "true", else double != 0
bool textToBoolSet(const char* text);                // "true", else atoi != 0
// printf "%f" without a length limit.
std::string formatFixed(double value);

bool isPlainName(std::string_view name);

} // namespace detail
} // namespace props
} // namespace zentor
