// Internals of the property node shared by its source files. Not installed.
#pragma once

#include <atomic>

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
    ListenerRecord() { live().fetch_add(1, std::memory_order_acq_rel); }
    ~ListenerRecord() { live().fetch_sub(1, std::memory_order_acq_rel); }
    ListenerRecord(const ListenerRecord&) = delete;
    ListenerRecord& operator=(const ListenerRecord&) = delete;

    // How many records exist in the whole program: while there is none, no
    // node has a listener and no event needs to walk up a tree.
    static std::atomic<long>& live()
    {
        static std::atomic<long> count{0};
        return count;
    }
    static bool anyListening() { return live().load(std::memory_order_acquire) != 0; }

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

    // The digest of a child's index and (plain, so non-empty) name: index,
    // length and three of its characters.
    static std::uint64_t childKey(std::string_view name, int index)
    {
        const std::size_t n = name.size();
        const auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(name[i])); };
        const std::uint32_t digest =
            std::uint32_t(n) << 24 | byte(0) << 16 | byte(n - 1) << 8 | byte(n / 2);
        return std::uint64_t(std::uint32_t(index)) << 32 | digest;
    }
    // Child lookup under the node's lock.
    static Node* findChild(const Node* node, std::string_view name, int index);
    // A name not yet known to be plain is checked (std::invalid_argument).
    static ZTPropertyNodeHold createChild(ZTPropertyLock& lock, Node* parent,
                                          std::string_view name, int index,
                                          bool nameIsPlain = false);
    // getChild(name, index, true) for a plain name, under one exclusive lock
    // of the parent, for the property list reader, which has checked the
    // name and makes most of the children it asks for; created tells
    // whether the child is new.
    static Node* findOrCreateChild(Node* parent, std::string_view plainName, int index,
                                   bool& created);

    // One component of a path, read in place from the path text.
    struct PathStep {
        enum Kind { END, CHILD, SELF, PARENT, BAD } kind = END;
        enum Error { AT_START, AFTER_DOT, IN_LEAF, UNTERMINATED, RANGE } error = AT_START;
        std::string_view name;      // CHILD: the leaf name
        std::string_view component; // the whole component, index included
        int index = 0;              // CHILD: the index asked for
        char bad = 0;               // BAD: the offending character
    };
    // The zt_format_exception of a BAD step met at the node (no lock held).
    [[noreturn]] static void throwStepError(const Node* at, const PathStep& step);

    // Path resolution. The result holds a counted reference to every node it
    // reached through a link, so that a concurrent removal cannot destroy it
    // under the caller.
    struct Resolved {
        Node* node = nullptr;
        ZTPropertyNodeHold hold;
    };
    static Resolved resolve(Node* start, std::string_view path, int index, bool create);
    static Node* findNode(Node* start, std::string_view path, int index, bool create);

    // The lock of a walk down the tree: it moves from a node to its child,
    // taking the child's lock before giving back the parent's (parent before
    // child, as a removal locks them), so that the child cannot be removed
    // and destroyed in between and no reference needs counting.
    class WalkLock final : public ZTPropertyLock {
    public:
        WalkLock() : ZTPropertyLock(nullptr) {}
        ~WalkLock() { release(); }
        void acquire() override { _held = acquire_internal(_node, _shared); }
        void release() override
        {
            if (_held) {
                if (_shared) mutexOf(_node).unlock_shared();
                else mutexOf(_node).unlock();
                _held = false;
            }
        }
        void take(Node* node, bool shared)
        {
            _node = node;
            _shared = shared;
            acquire();
        }
        // Takes the child's lock, then gives back the current one.
        void moveTo(Node* child, bool shared)
        {
            const bool took = acquire_internal(child, shared);
            release();
            _node = child;
            _shared = shared;
            _held = took;
        }

    private:
        bool _shared = true;
    };
    // The walk without counting: FOUND leaves `found` locked by `lock`
    // (exclusively when `exclusive` is set, else shared); MISSING and GENERAL
    // leave nothing locked. GENERAL: the path needs the general resolution
    // (absolute, "." or "..", or malformed).
    enum class Walk { FOUND, MISSING, GENERAL };
    static Walk walkDown(Node* start, std::string_view path, int index, bool exclusive,
                         WalkLock& lock, Node*& found);
    // Whether a read of the node may give its lock back (tracing, aliases):
    // the node must then be held.
    static bool readMayRelease(const Node* node)
    {
        return (node->_attr & Node::TRACE_READ) || node->_type == zentor::props::ALIAS;
    }
    // Runs read(lock, node) on the node at the path under its shared lock;
    // `missing` when there is no node.
    template <typename R, typename F>
    static R readAt(const Node* start, std::string_view path, R missing, F read);
    // Runs write(lock, node, leftovers) on the node at the path, created when
    // missing, under its exclusive lock; false when there is no node.
    template <typename F>
    static bool writeAt(Node* start, std::string_view path, F write);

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
    static T getTypedSlow(ZTPropertyLock& lock, const Node* node, T defaultValue);
    template <typename T>
    static bool setTyped(Node* node, T value);
    template <typename T>
    static bool setTypedLocked(ZTPropertyLock& lock, Node* node, T value, Leftovers& leftovers);
    static bool setUnspecifiedLocked(ZTPropertyLock& lock, Node* node, const char* value,
                                     Leftovers& leftovers);
    template <typename S>
    static bool store(ZTPropertyLock& lock, Node* node, S value);
    template <typename S>
    static void storeLocal(Node* node, S value);
    // The store of a plain node of the setter's type without listeners, which
    // gives no lock back; false (nothing done) for any other node.
    template <typename T>
    static bool storeQuietly(Node* node, T value);
    template <typename T>
    static bool storeConverted(ZTPropertyLock& lock, Node* node, T value);
    template <typename V>
    static V getVector(const Node* node);
    template <typename V>
    static bool setVector(Node* node, const V& value);

    // The number formatters of the value text, independent of the locale.
    static std::string formatDouble(double value, int precision);
};

template <typename R, typename F>
R ZTPropertyNodeImpl::readAt(const Node* start, std::string_view path, R missing, F read)
{
    Node* const from = const_cast<Node*>(start);
    {
        ZTPropertyNodeHold hold; // outlives the lock
        WalkLock lock;
        Node* node;
        switch (walkDown(from, path, -1, false, lock, node)) {
        case Walk::FOUND:
            if (readMayRelease(node)) hold = ZTPropertyNodeHold::take(node);
            return read(static_cast<ZTPropertyLock&>(lock), node);
        case Walk::MISSING: return missing;
        case Walk::GENERAL: break;
        }
    }
    const Resolved found = resolve(from, path, -1, false);
    if (!found.node) return missing;
    ZTPropertyLockShared lock(found.node);
    return read(static_cast<ZTPropertyLock&>(lock), found.node);
}

template <typename F>
bool ZTPropertyNodeImpl::writeAt(Node* start, std::string_view path, F write)
{
    {
        Leftovers leftovers; // destroyed once no lock is held
        ZTPropertyNodeHold hold;
        WalkLock lock;
        Node* node;
        if (walkDown(start, path, -1, true, lock, node) == Walk::FOUND) {
            hold = ZTPropertyNodeHold::take(node);
            return write(static_cast<ZTPropertyLock&>(lock), node, leftovers);
        }
    }
    const Resolved found = resolve(start, path, -1, true);
    if (!found.node) return false;
    Leftovers leftovers;
    ZTPropertyLockExclusive lock(found.node);
    return write(static_cast<ZTPropertyLock&>(lock), found.node, leftovers);
}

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
