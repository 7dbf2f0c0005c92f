// The property node as an element of the tree: construction, copying and
// destruction, names, paths, children and attributes.
#include <zentor/props/props_impl.hxx>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <zentor/structure/exception.hxx>

using Impl = ZTPropertyNodeImpl;
using Node = ZTPropertyNode;

namespace {

const int kPropagate = Node::PROPAGATE_UP | Node::PROPAGATE_DOWN;

void checkPlainName(std::string_view name)
{
    if (!zentor::props::detail::isPlainName(name))
        throw std::invalid_argument("plain name expected instead of '" + std::string(name) + "'");
}

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
}

[[noreturn]] void throwPathError(const Node* node, const std::string& message)
{
    throw zt_format_exception(message, std::string(), node->getLocation().asString(), true);
}

} // namespace

std::mutex& ZTPropertyNodeImpl::familyMutex()
{
    static std::mutex mutex;
    return mutex;
}

ZTPropertyNodeHold ZTPropertyNodeImpl::holdParent(const Node* node)
{
    if (!node->_detached) return ZTPropertyNodeHold::take(node->_parent);
    std::lock_guard<std::mutex> family(familyMutex());
    return ZTPropertyNodeHold::take(node->_parent);
}

// Construction and destruction

ZTPropertyNode::ZTPropertyNode()
    : _index(0), _parent(nullptr), _type(zentor::props::NONE), _tied(false), _detached(false),
      _attr(READ | WRITE), _listeners(nullptr), _rawUsers(0), _retiredRaws(nullptr),
      _formerChildren(nullptr), _childIndex(nullptr), _pins(0)
{
    _holder.raw = nullptr;
    _local_val.string_val = nullptr;
}

ZTPropertyNode::ZTPropertyNode(const char* begin, const char* end, int index, Node* parent,
                               ChildTag)
    : ZTPropertyNode()
{
    checkPlainName(std::string_view(begin, std::size_t(end - begin)));
    _name.assign(begin, end);
    _index = index;
    _parent = parent;
}

ZTPropertyNode::ZTPropertyNode(const char* begin, const char* end, int index, Node* parent)
    : ZTPropertyNode(begin, end, index, parent, ChildTag())
{
    // The parent does not list this node: its link is kept like that of a
    // removed child, so that the parent's destruction clears it.
    if (parent) {
        _detached = true;
        std::lock_guard<std::mutex> family(Impl::familyMutex());
        if (!parent->_formerChildren) parent->_formerChildren = new FormerChildren;
        parent->_formerChildren->nodes.push_back(this);
    }
}

ZTPropertyNode::ZTPropertyNode(const std::string& name, int index, Node* parent)
    : ZTPropertyNode(name.data(), name.data() + name.size(), index, parent)
{
}

ZTPropertyNode::ZTPropertyNode(const Node& node) : ZTPropertyNode()
{
    ZTPropertyNode::AliasRecord* sourceAlias = nullptr;
    {
        ZTPropertyLockShared lock(&node);
        _name = node._name;
        _index = node._index;
        _type = node._type;
        _tied = node._tied;
        _attr = node._attr;
        if (_type == zentor::props::ALIAS) {
            sourceAlias = node._holder.alias;
            _holder.alias = new AliasRecord(sourceAlias->target.get());
            _tied = false;
        } else if (node._tied || _type == zentor::props::EXTENDED) {
            _holder.raw = node._holder.raw->clone();
        } else if (_type == zentor::props::STRING || _type == zentor::props::UNSPECIFIED) {
            _local_val.string_val = strdup(node._local_val.string_val);
        } else {
            _local_val = node._local_val;
        }
        if (sourceAlias && !sourceAlias->forwarder) sourceAlias = nullptr;
    }
    setLocation(node.getLocation());
    // The copy forwards too, with a listener of its own, registered once no
    // lock is held.
    if (sourceAlias) {
        auto* forwarder = new AliasChangeListener(this);
        forwarder->arm();
        _holder.alias->forwarder = forwarder;
        _holder.alias->target->addChangeListener(forwarder, false);
    }
}

ZTPropertyNode::~ZTPropertyNode()
{
    setLocation(ZTSourceLocation());

    // No link may lead here any more: children in the list, former children
    // and this node's own entry with a former parent.
    for (auto& child : _children) {
        ZTPropertyLockExclusive lock(child.get());
        std::lock_guard<std::mutex> family(Impl::familyMutex());
        child->_parent = nullptr;
    }
    {
        std::lock_guard<std::mutex> family(Impl::familyMutex());
        if (_formerChildren) {
            for (Node* former : _formerChildren->nodes) former->_parent = nullptr;
            delete _formerChildren;
            _formerChildren = nullptr;
        }
        if (_detached && _parent && _parent->_formerChildren) {
            auto& list = _parent->_formerChildren->nodes;
            auto it = std::find(list.begin(), list.end(), this);
            if (it != list.end()) list.erase(it);
        }
        _parent = nullptr;
    }

    {
        Impl::Leftovers leftovers;
        {
            ZTPropertyLockExclusive lock(this);
            Impl::clearValueLocked(this, leftovers);
        }
    }
    ZTPropertyNodeHold::waitForPins(this);

    {
        ZTPropertyLockExclusive lock(this);
        if (_listeners) {
            for (ZTPropertyChangeListener* listener : _listeners->listeners)
                if (listener) listener->unregisterProperty(this);
            delete _listeners;
            _listeners = nullptr;
        }
    }
    // A listener being destroyed may have held this node meanwhile.
    ZTPropertyNodeHold::waitForPins(this);

    delete _childIndex;
    if (_retiredRaws) {
        for (ZTRaw* raw : *_retiredRaws) delete raw;
        delete _retiredRaws;
    }
}

// Identity

std::string ZTPropertyNode::getDisplayName(bool simplify) const
{
    if (simplify && _index == 0) return _name;
    return _name + "[" + std::to_string(_index) + "]";
}

std::string ZTPropertyNode::getPath(bool simplify) const
{
    std::vector<const Node*> chain;
    std::vector<ZTPropertyNodeHold> holds;
    const Node* node = this;
    for (;;) {
        ZTPropertyNodeHold parent;
        {
            ZTPropertyLockShared lock(node);
            parent = Impl::holdParent(node);
        }
        if (!parent) break;
        chain.push_back(node);
        node = parent.get();
        holds.push_back(std::move(parent));
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '/';
        path += (*it)->getDisplayName(simplify);
    }
    return path;
}

ZTPropertyNode* ZTPropertyNode::getParent()
{
    ZTPropertyLockShared lock(this);
    if (!_detached) return _parent;
    std::lock_guard<std::mutex> family(Impl::familyMutex());
    return _parent;
}

const ZTPropertyNode* ZTPropertyNode::getParent() const
{
    return const_cast<Node*>(this)->getParent();
}

ZTPropertyNode* ZTPropertyNode::getRootNode()
{
    Node* node = this;
    ZTPropertyNodeHold held;
    for (;;) {
        ZTPropertyNodeHold parent;
        {
            ZTPropertyLockShared lock(node);
            parent = Impl::holdParent(node);
        }
        if (!parent) return node;
        node = parent.get();
        held = std::move(parent);
    }
}

const ZTPropertyNode* ZTPropertyNode::getRootNode() const
{
    return const_cast<Node*>(this)->getRootNode();
}

unsigned ZTPropertyNode::getPosition() const
{
    ZTPropertyNodeHold parent;
    {
        ZTPropertyLockShared lock(this);
        parent = Impl::holdParent(this);
    }
    if (!parent) return 0;
    ZTPropertyLockShared lock(parent.get());
    const PropertyList& siblings = parent.get()->_children;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i] == this) return unsigned(i);
    return unsigned(siblings.size());
}

// Children

ZTPropertyNode* ZTPropertyNodeImpl::findChild(const Node* node, std::string_view name, int index)
{
    if (node->_childIndex) return node->_childIndex->find(name, index);
    for (const auto& child : node->_children) {
        if (child->_index == index && child->_name == name) return child.get();
    }
    return nullptr;
}

// Called with the parent's exclusive lock held; returns with it held, after
// the listeners heard of the new child. The hold keeps the child alive even
// when a listener removes it again at once.
ZTPropertyNodeHold ZTPropertyNodeImpl::createChild(ZTPropertyLock& lock, Node* parent,
                                                   std::string_view name, int index)
{
    auto* child = new Node(name.data(), name.data() + name.size(), index, parent, Node::ChildTag());
    if (parent->_attr & Node::PROPAGATE_DOWN) child->_attr |= kPropagate;
    parent->_children.push_back(child);
    if (parent->_childIndex) {
        parent->_childIndex->add(child);
    } else if (parent->_children.size() >= Node::ChildIndex::kThreshold) {
        parent->_childIndex = new Node::ChildIndex;
        for (const auto& c : parent->_children) parent->_childIndex->add(c.get());
    }
    ZTPropertyNodeHold held = ZTPropertyNodeHold::take(child);
    fireChildEvent(lock, parent, child, true);
    return held;
}

int ZTPropertyNode::childCount() const
{
    ZTPropertyLockShared lock(this);
    return int(_children.size());
}

ZTPropertyNode* ZTPropertyNode::getChild(int position)
{
    ZTPropertyLockShared lock(this);
    if (position < 0 || position >= int(_children.size())) return nullptr;
    return _children[std::size_t(position)].get();
}

const ZTPropertyNode* ZTPropertyNode::getChild(int position) const
{
    return const_cast<Node*>(this)->getChild(position);
}

ZTPropertyNode* ZTPropertyNode::getChild(const char* name, int index, bool create)
{
    const std::string_view wanted(name);
    {
        ZTPropertyLockShared lock(this);
        if (Node* child = Impl::findChild(this, wanted, index)) return child;
    }
    if (!create) return nullptr;
    ZTPropertyLockExclusive lock(this);
    if (Node* child = Impl::findChild(this, wanted, index)) return child;
    return Impl::createChild(lock, this, wanted, index).get();
}

ZTPropertyNode* ZTPropertyNode::getChild(const std::string& name, int index, bool create)
{
    return getChild(name.c_str(), index, create);
}

const ZTPropertyNode* ZTPropertyNode::getChild(const char* name, int index) const
{
    ZTPropertyLockShared lock(this);
    return Impl::findChild(this, name, index);
}

const ZTPropertyNode* ZTPropertyNode::getChild(const std::string& name, int index) const
{
    return getChild(name.c_str(), index);
}

bool ZTPropertyNode::hasChild(const char* name, int index) const
{
    return getChild(name, index) != nullptr;
}

bool ZTPropertyNode::hasChild(const std::string& name, int index) const
{
    return getChild(name.c_str(), index) != nullptr;
}

namespace {

void sortByIndex(PropertyList& nodes)
{
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const ZTSharedPtr<Node>& a, const ZTSharedPtr<Node>& b) {
                         return a->getIndex() < b->getIndex();
                     });
}

PropertyList childrenNamed(const PropertyList& children, std::string_view name)
{
    PropertyList result;
    for (const auto& child : children)
        if (child->getName() == name) result.push_back(child);
    sortByIndex(result);
    return result;
}

// The indices of the children of that name, ascending.
std::vector<int> indicesOf(const PropertyList& children, std::string_view name)
{
    std::vector<int> indices;
    for (const auto& child : children)
        if (child->getName() == name) indices.push_back(child->getIndex());
    std::sort(indices.begin(), indices.end());
    return indices;
}

int nextAppendIndex(const std::vector<int>& taken, int minIndex)
{
    if (taken.empty()) return std::max(0, minIndex);
    const int highest = taken.back();
    return highest == INT_MAX ? INT_MAX : std::max(highest + 1, minIndex);
}

// The lowest index from minIndex upwards, below INT_MAX, not in taken; -1
// when there is none.
int first_unused_index(const std::vector<int>& taken, int minIndex)
{
    int candidate = minIndex;
    for (int index : taken) {
        if (index < candidate) continue;
        if (index > candidate) break;
        if (candidate == INT_MAX - 1) return -1;
        ++candidate;
    }
    return candidate < INT_MAX ? candidate : -1;
}

} // namespace

PropertyList ZTPropertyNode::getChildren(const char* name) const
{
    ZTPropertyLockShared lock(this);
    return childrenNamed(_children, name);
}

PropertyList ZTPropertyNode::getChildren(const std::string& name) const
{
    return getChildren(name.c_str());
}

ZTPropertyNode* ZTPropertyNode::addChild(const char* name, int min_index, bool append)
{
    const std::string_view wanted(name);
    checkPlainName(wanted);
    ZTPropertyLockExclusive lock(this);
    const std::vector<int> taken = indicesOf(_children, wanted);
    int index;
    if (append) {
        index = nextAppendIndex(taken, min_index);
    } else {
        index = first_unused_index(taken, min_index);
        if (index < 0) {
            lock.release();
            ZT_PROPS_LOG(ZT_GENERAL, ZT_ALERT, "first_unused_index", "Too many nodes: " << name);
            lock.acquire();
        }
    }
    return Impl::createChild(lock, this, wanted, index).get();
}

ZTPropertyNode* ZTPropertyNode::addChild(const std::string& name, int min_index, bool append)
{
    return addChild(name.c_str(), min_index, append);
}

PropertyList ZTPropertyNode::addChildren(const std::string& name, std::size_t count, int min_index,
                                         bool append)
{
    checkPlainName(name);
    PropertyList created;
    ZTPropertyLockExclusive lock(this);
    const std::vector<int> taken = indicesOf(_children, name);
    int next = append ? nextAppendIndex(taken, min_index) : min_index;
    std::size_t takenPos = 0;
    while (created.size() < count && next < INT_MAX) {
        if (!append) {
            // Skip the indices taken before the first child was made.
            while (takenPos < taken.size() && taken[takenPos] < next) ++takenPos;
            if (takenPos < taken.size() && taken[takenPos] == next) {
                ++next;
                continue;
            }
        }
        // Listeners ran with the lock released: another thread may have taken
        // the index meanwhile.
        if (Impl::findChild(this, name, next)) {
            ++next;
            continue;
        }
        ZTPropertyNodeHold child = Impl::createChild(lock, this, name, next);
        created.push_back(child.get());
        ++next;
    }
    return created;
}

bool ZTPropertyNode::removeChild(Node* node)
{
    return node && Impl::removeChildNode(this, node);
}

ZTSharedPtr<ZTPropertyNode> ZTPropertyNode::removeChild(int position)
{
    ZTSharedPtr<Node> child;
    {
        ZTPropertyLockShared lock(this);
        if (position < 0 || position >= int(_children.size())) return nullptr;
        child = _children[std::size_t(position)];
    }
    Impl::removeChildNode(this, child.get());
    return child;
}

ZTSharedPtr<ZTPropertyNode> ZTPropertyNode::removeChild(const char* name, int index)
{
    ZTSharedPtr<Node> child;
    {
        ZTPropertyLockShared lock(this);
        child = Impl::findChild(this, name, index);
    }
    if (child && Impl::removeChildNode(this, child.get())) return child;
    return nullptr;
}

ZTSharedPtr<ZTPropertyNode> ZTPropertyNode::removeChild(const std::string& name, int index)
{
    return removeChild(name.c_str(), index);
}

PropertyList ZTPropertyNode::removeChildren(const char* name)
{
    PropertyList children;
    {
        ZTPropertyLockShared lock(this);
        children = childrenNamed(_children, name);
    }
    PropertyList removed;
    for (const auto& child : children)
        if (Impl::removeChildNode(this, child.get())) removed.push_back(child);
    return removed;
}

PropertyList ZTPropertyNode::removeChildren(const std::string& name)
{
    return removeChildren(name.c_str());
}

void ZTPropertyNode::removeAllChildren()
{
    PropertyList children;
    {
        ZTPropertyLockShared lock(this);
        children = _children;
    }
    for (const auto& child : children) Impl::removeChildNode(this, child.get());
}

bool ZTPropertyNodeImpl::removeChildNode(Node* parent, Node* child)
{
    ZTSharedPtr<Node> keep; // dropped after every lock is given back
    Leftovers leftovers;
    {
        ZTPropertyLockExclusive lock(parent);
        {
            ZTPropertyLockExclusive childLock(child);
            if (child->_parent != parent || child->_detached) return false;
            auto it = std::find(parent->_children.begin(), parent->_children.end(), child);
            if (it == parent->_children.end()) return false;
            keep = *it;
            setAttributesLocked(child, child->_attr | Node::REMOVED);
            clearValueLocked(child, leftovers);
            std::lock_guard<std::mutex> family(familyMutex());
            child->_detached = true;
            if (!parent->_formerChildren) parent->_formerChildren = new Node::FormerChildren;
            parent->_formerChildren->nodes.push_back(child);
        }
        // The listeners see the child still in the list.
        fireChildEvent(lock, parent, child, false);
        auto it = std::find(parent->_children.begin(), parent->_children.end(), child);
        if (it != parent->_children.end()) {
            if (parent->_childIndex) parent->_childIndex->remove(child);
            parent->_children.erase(it);
        }
    }
    leftovers.finish();
    return true;
}

// Paths

namespace {

using Resolved = Impl::Resolved;

// One component of a path: the name and the index it asks for.
struct Component {
    std::string_view name;
    int index = 0;
    enum Kind { CHILD, SELF, PARENT, ERROR } kind = CHILD;
};

// Parses one non-empty component. With report set, errors throw; without, a
// component of kind ERROR comes back (the caller then reports it once it
// holds no lock, since the message needs the node's path).
Component parseComponent(const Node* at, std::string_view component, int callerIndex, bool last,
                         bool report = true)
{
    Component result;
    auto fail = [&](const std::string& message) {
        if (report) throwPathError(at, message);
        result.kind = Component::ERROR;
        return result;
    };
    auto context = [&]() { return at->getPath(false) + "/" + std::string(component); };
    const char first = component[0];
    if (first == '.') {
        if (component == ".") {
            result.kind = Component::SELF;
            return result;
        }
        if (component == "..") {
            result.kind = Component::PARENT;
            return result;
        }
        if (!report) return fail(std::string());
        const char c = component.size() > 1 && component[1] == '.' ? component[2] : component[1];
        return fail(std::string("Illegal character '") + c + "'" +
                    " after initial . or .. in leaf of property path: " + context());
    }
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')) {
        if (!report) return fail(std::string());
        return fail(std::string("Illegal character '") + first + "'" +
                    " at start of leaf of property path: " + context());
    }
    std::size_t end = 1;
    while (end < component.size() && isNameChar(component[end])) ++end;
    if (end < component.size() && component[end] != '[') {
        if (!report) return fail(std::string());
        return fail(std::string("Illegal character '") + component[end] + "'" +
                    " in leaf of property path" +
                    " (may contain only ._- and alphanumeric characters)" + ": " + context());
    }
    result.name = component.substr(0, end);
    if (callerIndex >= 0 && last) {
        result.index = callerIndex;
        return result;
    }
    if (end == component.size()) return result;
    long long index = 0;
    for (std::size_t i = end + 1;; ++i) {
        if (i >= component.size()) return fail("unterminated index (looking for ']')");
        const char c = component[i];
        if (c == ']') break;
        if (c < '0' || c > '9') return fail("unterminated index (looking for ']')");
        index = index * 10 + (c - '0');
        if (index > INT_MAX) {
            if (!report) return fail(std::string());
            return fail("index out of range in leaf of property path: " + context());
        }
    }
    result.index = int(index);
    return result;
}

} // namespace

bool ZTPropertyNodeImpl::resolveForRead(Node* start, std::string_view path, WalkLock& lock,
                                        Node*& found)
{
    // Hand over hand down the child lists: the child's shared lock is taken
    // before the parent's is given back, so that no removal can come between
    // (removal locks the parent first). Absolute paths, "." and ".." and any
    // error go the general way.
    found = nullptr;
    if (!path.empty() && path[0] == '/') return false;
    Node* current = start;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view component = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (component.empty()) continue;
        const Component step = parseComponent(current, component, -1, false, false);
        if (step.kind != Component::CHILD) {
            lock.release();
            return false;
        }
        Node* child = findChild(current, step.name, step.index);
        if (!child) {
            lock.release();
            return true;
        }
        lock.moveTo(child);
        current = child;
    }
    found = current;
    return true;
}

Impl::Resolved ZTPropertyNodeImpl::resolve(Node* start, std::string_view path, int index,
                                           bool create)
{
    Resolved current;
    current.node = start;
    if (!path.empty() && path[0] == '/') {
        for (;;) {
            ZTPropertyNodeHold parent;
            {
                ZTPropertyLockShared lock(current.node);
                parent = Impl::holdParent(current.node);
            }
            if (!parent) break;
            current.node = parent.get();
            current.hold = std::move(parent);
        }
    }
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view component = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (component.empty()) continue;
        const bool last = path.find_first_not_of('/', slash) == std::string_view::npos;
        const Component step = parseComponent(current.node, component, index, last);
        if (step.kind == Component::SELF) continue;
        if (step.kind == Component::PARENT) {
            ZTPropertyNodeHold parent;
            {
                ZTPropertyLockShared lock(current.node);
                parent = Impl::holdParent(current.node);
            }
            if (!parent) {
                ZT_PROPS_LOG(ZT_GENERAL, ZT_ALERT, "find_node_aux",
                             "attempt to move past root with '..' node "
                                 << current.node->getName());
                return Resolved();
            }
            current.node = parent.get();
            current.hold = std::move(parent);
            continue;
        }
        ZTPropertyNodeHold child;
        {
            ZTPropertyLockShared lock(current.node);
            child = ZTPropertyNodeHold::take(Impl::findChild(current.node, step.name, step.index));
        }
        if (!child && create) {
            ZTPropertyLockExclusive lock(current.node);
            child = ZTPropertyNodeHold::take(Impl::findChild(current.node, step.name, step.index));
            if (!child) child = Impl::createChild(lock, current.node, step.name, step.index);
        }
        if (!child) return Resolved();
        current.node = child.get();
        current.hold = std::move(child);
    }
    return current;
}

ZTPropertyNode* ZTPropertyNodeImpl::findNode(Node* start, std::string_view path, int index,
                                             bool create)
{
    if (!create && index < 0) {
        WalkLock lock(start);
        Node* found;
        if (resolveForRead(start, path, lock, found)) return found;
    }
    return resolve(start, path, index, create).node;
}

ZTPropertyNode* ZTPropertyNode::getNode(const char* relative_path, bool create)
{
    return Impl::findNode(this, relative_path, -1, create);
}

ZTPropertyNode* ZTPropertyNode::getNode(const std::string& relative_path, bool create)
{
    return Impl::findNode(this, relative_path, -1, create);
}

ZTPropertyNode* ZTPropertyNode::getNode(const char* relative_path, int index, bool create)
{
    return Impl::findNode(this, relative_path, index, create);
}

ZTPropertyNode* ZTPropertyNode::getNode(const std::string& relative_path, int index, bool create)
{
    return Impl::findNode(this, relative_path, index, create);
}

const ZTPropertyNode* ZTPropertyNode::getNode(const char* relative_path) const
{
    return Impl::findNode(const_cast<Node*>(this), relative_path, -1, false);
}

const ZTPropertyNode* ZTPropertyNode::getNode(const std::string& relative_path) const
{
    return Impl::findNode(const_cast<Node*>(this), relative_path, -1, false);
}

const ZTPropertyNode* ZTPropertyNode::getNode(const char* relative_path, int index) const
{
    return Impl::findNode(const_cast<Node*>(this), relative_path, index, false);
}

const ZTPropertyNode* ZTPropertyNode::getNode(const std::string& relative_path, int index) const
{
    return Impl::findNode(const_cast<Node*>(this), relative_path, index, false);
}

// Attributes

bool ZTPropertyNode::getAttribute(int mask) const
{
    ZTPropertyLockShared lock(this);
    return (_attr & mask) != 0;
}

int ZTPropertyNode::getAttributes() const
{
    ZTPropertyLockShared lock(this);
    return _attr;
}

void ZTPropertyNodeImpl::setAttributesLocked(Node* node, int attributes)
{
    if (!(node->_attr & Node::PROPAGATE_DOWN) && (attributes & Node::PROPAGATE_DOWN)) {
        for (const auto& child : node->_children) {
            ZTPropertyLockExclusive childLock(child.get());
            setAttributesLocked(child.get(), child->_attr | kPropagate);
        }
    }
    node->_attr = attributes | (node->_attr & kPropagate);
}

void ZTPropertyNode::setAttribute(int mask, bool state)
{
    ZTPropertyLockExclusive lock(this);
    Impl::setAttributesLocked(this, state ? (_attr | mask) : (_attr & ~mask));
}

void ZTPropertyNode::setAttributes(int attributes)
{
    ZTPropertyLockExclusive lock(this);
    Impl::setAttributesLocked(this, attributes);
}

// Whole subtrees

void copyPropertyStrings(const ZTPropertyNode* source, ZTPropertyNode* destination)
{
    if (!source || !destination) return;
    if (source->childCount() == 0) {
        destination->setStringValue(source->getStringValue());
        return;
    }
    for (const ZTSharedPtr<Node>& child : Impl::childrenSnapshot(source)) {
        Node* target = destination->getChild(child->getName(), 0, false);
        if (!target) target = destination->addChild(child->getName(), 0, true);
        if (child->childCount() > 0) copyPropertyStrings(child.get(), target);
        else target->setStringValue(child->getStringValue());
    }
}
