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

// The two flags travel together: a child below a node with PROPAGATE_DOWN receives both, in
// createChild and in setAttributesLocked.
const int kPropagate = Node::PROPAGATE_UP | Node::PROPAGATE_DOWN;

// Throws std::invalid_argument, unlike the path walk, whose syntax errors come as
// zt_format_exception through throwPathError.
void checkPlainName(std::string_view name)
{
    if (!zentor::props::detail::isPlainName(name))
        throw std::invalid_argument("plain name expected instead of '" + std::string(name) + "'");
}

// Names are short: a byte loop beats a call of memcmp.
inline bool sameName(const std::string& a, std::string_view b)
{
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

[[noreturn]] void throwPathError(const Node* node, const std::string& message)
{
    throw zt_format_exception(message, std::string(), node->getLocation().asString(), true);
}

} // namespace

// One mutex for all trees. It guards the _parent link of detached nodes and the _formerChildren
// lists. Where a node lock is needed as well, the node lock is taken first; keep that order, or
// two threads can block each other.
std::mutex& ZTPropertyNodeImpl::familyMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The caller holds the node's lock. That is enough for a listed child, because a dying parent
// takes the child's lock before it clears the link. For a detached node the parent clears the link
// under the family mutex alone, so that mutex is needed here. The hold is taken before either lock
// is given back, and the parent's destructor waits for it.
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
    // The delegated constructor has already finished here, so a throw for a bad name runs the
    // destructor on a node that still has no name and no parent.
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
        // Marks the link as one guarded by the family mutex, which makes holdParent and getParent
        // take it. removeChildNode also refuses a detached node, since it is in no child list.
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

// Copies name, index, attributes and value, but neither children, listeners nor parent: the copy
// stands alone as a root. The kind of value decides how deep the copy goes, because both nodes
// must be able to give up their value independently.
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
            // The copy gets a record of its own that points to the same target; sharing the
            // source's record would tie the copy to the source's lifetime.
            _holder.alias = new AliasRecord(sourceAlias->target.get());
            _tied = false;
        } else if (node._tied || _type == zentor::props::EXTENDED) {
            _holder.raw = node._holder.raw->clone();
        } else if (_type == zentor::props::STRING || _type == zentor::props::UNSPECIFIED) {
            // Text lives in a heap buffer, so copying the pointer as the last branch does would
            // leave two nodes owning one buffer.
            _local_val.string_val = strdup(node._local_val.string_val);
        } else {
            _local_val = node._local_val;
        }
        // The forwarder is looked at while the source is still locked. After that sourceAlias
        // serves only as a flag and is not dereferenced, since the source may have changed its
        // alias by then.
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

// The order matters: first cut the links through which other threads could still find this node,
// then drop the value, then wait for those who found it earlier, and only then free what they
// might be using.
ZTPropertyNode::~ZTPropertyNode()
{
    setLocation(ZTSourceLocation());

    // No link may lead here any more: children in the list, former children
    // and this node's own entry with a former parent.
    for (auto& child : _children) {
        // A child can outlive this node when someone else shares it, and then becomes a root. Its
        // own lock is needed because readers of a listed child's _parent rely on that lock alone.
        ZTPropertyLockExclusive lock(child.get());
        std::lock_guard<std::mutex> family(Impl::familyMutex());
        child->_parent = nullptr;
    }
    {
        std::lock_guard<std::mutex> family(Impl::familyMutex());
        if (_formerChildren) {
            // Former children are reached under the family mutex only; their readers take it
            // because _detached is set.
            for (Node* former : _formerChildren->nodes) former->_parent = nullptr;
            delete _formerChildren;
            _formerChildren = nullptr;
        }
        // Without this the former parent would keep a pointer to freed memory and write through it
        // in its own destructor.
        if (_detached && _parent && _parent->_formerChildren) {
            auto& list = _parent->_formerChildren->nodes;
            auto it = std::find(list.begin(), list.end(), this);
            if (it != list.end()) list.erase(it);
        }
        _parent = nullptr;
    }

    {
        // Declared outside the lock's scope, so that what clearing sets aside outlives the lock
        // and is dealt with after its release.
        Impl::Leftovers leftovers;
        {
            ZTPropertyLockExclusive lock(this);
            Impl::clearValueLocked(this, leftovers);
        }
    }
    // A thread may have taken a hold through holdParent just before the links were cut. No lock
    // may be held while waiting: such a thread, for example one in getRootNode, still has to lock
    // this node before it lets go.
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

    // Freed last, after both waits, when no holder can be searching the index or using a raw value
    // that was set aside.
    delete _childIndex;
    if (_retiredRaws) {
        for (ZTRaw* raw : *_retiredRaws) delete raw;
        delete _retiredRaws;
    }
}

// Identity

std::string ZTPropertyNode::getDisplayName(bool simplify) const
{
    // Only index 0 is dropped: "gear[0]" becomes "gear", while "gear[2]" keeps its bracket.
    if (simplify && _index == 0) return _name;
    return _name + "[" + std::to_string(_index) + "]";
}

// Climbs to the root and then joins the names in reverse. The root itself is left out, so its path
// is the empty string, and a node gear below controls gives "/controls/gear" simplified or
// "/controls[0]/gear[0]" in full. One node is locked at a time; the holds keep the ancestors alive
// until their names have been read.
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

// A removed child still answers with its former parent until that parent is destroyed. The pointer
// comes without a hold, so the caller must know that the parent lives on.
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

// A node without parent is its own root. The hold on the root ends on return, so the caller has to
// keep the tree alive.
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
        // Replaces the hold on the previous ancestor only now that the next one is pinned, so the
        // climb at no time stands on an unpinned ancestor.
        held = std::move(parent);
    }
}

const ZTPropertyNode* ZTPropertyNode::getRootNode() const
{
    return const_cast<Node*>(this)->getRootNode();
}

unsigned ZTPropertyNode::getPosition() const
{
    // The node's own lock is released before the parent's is taken. Elsewhere locks are nested
    // from parent to child, and holding the child's while asking for the parent's could deadlock.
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
    // Reached by a node that has a parent but is not in its list, such as a removed child. With
    // two children left the result is 2, one past the last position.
    return unsigned(siblings.size());
}

// Children

// Inlined into the path walk, which calls it once per component.
inline __attribute__((always_inline)) ZTPropertyNode*
ZTPropertyNodeImpl::findChild(const Node* node, std::string_view name, int index)
{
    // The caller holds the node's lock. Once the index exists it answers alone; before that a
    // short scan over the keys does.
    if (node->_childIndex) return node->_childIndex->find(name, index);
    const std::uint64_t key = childKey(name, index);
    const std::uint64_t* const keys = node->_childKeys.data();
    const std::size_t n = node->_childKeys.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The key is a quick filter that keeps the scan inside one array of integers. Different
        // names may share a key, so index and name are compared before a match counts. This needs
        // _childKeys and _children to match position by position.
        if (keys[i] != key) continue;
        Node* child = node->_children[i].get();
        if (child->_index == index && sameName(child->_name, name)) return child;
    }
    return nullptr;
}

// Called with the parent's exclusive lock held; returns with it held, after
// the listeners heard of the new child. The hold keeps the child alive even
// when a listener removes it again at once.
ZTPropertyNodeHold ZTPropertyNodeImpl::createChild(ZTPropertyLock& lock, Node* parent,
                                                   std::string_view name, int index,
                                                   bool nameIsPlain)
{
    Node* child;
    if (nameIsPlain) {
        // The child constructor without its check of the name.
        child = new Node();
        // Used when the caller has already checked the name; the other branch checks it and throws
        // before the parent's lists have been touched.
        child->_name.assign(name.data(), name.size());
        child->_index = index;
        child->_parent = parent;
    } else {
        child = new Node(name.data(), name.data() + name.size(), index, parent, Node::ChildTag());
    }
    // A branch that propagates downwards passes this on to children made later, as
    // setAttributesLocked did for those present when the flag was set.
    if (parent->_attr & Node::PROPAGATE_DOWN) child->_attr |= kPropagate;
    // A branch rarely has one child only: skip the first two regrowths.
    if (parent->_children.empty()) {
        parent->_children.reserve(4);
        parent->_childKeys.reserve(4);
    }
    // From here the list owns the child. Its key must be added in the same step, because findChild
    // pairs the two arrays by position.
    parent->_children.push_back(child);
    parent->_childKeys.push_back(childKey(child->_name, index));
    if (parent->_childIndex) {
        parent->_childIndex->add(child);
    } else if (parent->_children.size() >= Node::ChildIndex::kThreshold) {
        // Built once, when the list reaches the threshold. The new child is already in the list,
        // so the loop covers it; later children are added singly in the branch above.
        parent->_childIndex = new Node::ChildIndex;
        for (const auto& c : parent->_children) parent->_childIndex->add(c.get());
    }
    ZTPropertyNodeHold held = ZTPropertyNodeHold::take(child);
    fireChildEvent(lock, parent, child, true);
    return held;
}

// The name must be plain already, since it is not checked again. Looking and creating happen under
// one exclusive lock, so two threads asking for the same child get one node and only one of them
// sees created set.
ZTPropertyNode* ZTPropertyNodeImpl::findOrCreateChild(Node* parent, std::string_view plainName,
                                                      int index, bool& created)
{
    ZTPropertyLockExclusive lock(parent);
    created = false;
    if (Node* child = findChild(parent, plainName, index)) return child;
    created = true;
    return createChild(lock, parent, plainName, index, true).get();
}

int ZTPropertyNode::childCount() const
{
    ZTPropertyLockShared lock(this);
    return int(_children.size());
}

// Counts places in the list, which follows creation order, not indices: after gear[3] and then
// gear[0] were made, position 0 is gear[3]. Null outside the list.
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

// The name must not be null. Looking up a name that is not plain just finds nothing, but creating
// it throws.
ZTPropertyNode* ZTPropertyNode::getChild(const char* name, int index, bool create)
{
    const std::string_view wanted(name);
    {
        ZTPropertyLockShared lock(this);
        if (Node* child = Impl::findChild(this, wanted, index)) return child;
    }
    if (!create) return nullptr;
    ZTPropertyLockExclusive lock(this);
    // Looks again, because another thread may have made the child between the two locks; without
    // this there could be two children of the same name and index.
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
    // Stable, so children with equal indices stay in list order.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const ZTSharedPtr<Node>& a, const ZTSharedPtr<Node>& b) {
                         return a->getIndex() < b->getIndex();
                     });
}

// The caller holds the lock of the node that owns the list. The result shares ownership, so it
// stays usable after the lock is gone, even if children are removed.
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
    // taken is ascending, so its last entry is the highest. With {0, 4} a minimum of 2 gives 5 and
    // a minimum of 9 gives 9; without entries a negative minimum becomes 0. INT_MAX is kept as it
    // is, since adding one would overflow.
    if (taken.empty()) return std::max(0, minIndex);
    const int highest = taken.back();
    return highest == INT_MAX ? INT_MAX : std::max(highest + 1, minIndex);
}

// The lowest index from minIndex upwards, below INT_MAX, not in taken; -1
// when there is none.
int first_unused_index(const std::vector<int>& taken, int minIndex)
{
    // With {0, 1, 3} and a minimum of 0 the candidate moves to 1 and 2; then 3 is larger, so 2 is
    // free. Entries below the candidate are passed over, which also covers duplicates. The list
    // must be ascending for the early stop to be right.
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

// With append the child goes behind the highest index of that name, otherwise into the first gap
// from min_index. The lock stays held from reading the indices to making the child, so a chosen
// index cannot be taken in between.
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
            // Given back around the log call, so that logging does not run while this node is
            // locked.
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

// With one child at index 1, three more from 0 get 0, 2 and 3, or 2, 3 and 4 with append. The
// result can be shorter than count, because the loop stops when the indices reach INT_MAX.
PropertyList ZTPropertyNode::addChildren(const std::string& name, std::size_t count, int min_index,
                                         bool append)
{
    checkPlainName(name);
    PropertyList created;
    ZTPropertyLockExclusive lock(this);
    // Read once and walked with takenPos alongside next, which only grows, so the list is not
    // searched afresh for each new child.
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
        // The list's reference takes over from the hold, which ends with this pass.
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
        // The shared reference keeps the child alive between this lock and the exclusive one in
        // removeChildNode, which checks the relationship again.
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
    // Null also when another thread removed the child after the lookup: of two racing calls only
    // one gets it.
    if (child && Impl::removeChildNode(this, child.get())) return child;
    return nullptr;
}

ZTSharedPtr<ZTPropertyNode> ZTPropertyNode::removeChild(const std::string& name, int index)
{
    return removeChild(name.c_str(), index);
}

PropertyList ZTPropertyNode::removeChildren(const char* name)
{
    // Works on a copy, because a removal changes the list and lets listeners run with the lock
    // released. The result holds just the children this call took out, in ascending index order.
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
    // The copy fixes what is removed: a child that a listener adds during the loop stays.
    PropertyList children;
    {
        ZTPropertyLockShared lock(this);
        children = _children;
    }
    for (const auto& child : children) Impl::removeChildNode(this, child.get());
}

// Removes in two stages. Under the locks of parent and child the child is marked and detached;
// then the listeners run, and afterwards the entry leaves the list. False, with nothing changed,
// when the node is not a listed child of this parent.
bool ZTPropertyNodeImpl::removeChildNode(Node* parent, Node* child)
{
    ZTSharedPtr<Node> keep; // dropped after every lock is given back
    Leftovers leftovers;
    {
        ZTPropertyLockExclusive lock(parent);
        {
            ZTPropertyLockExclusive childLock(child);
            // Tested with both locks held. As _detached is set before the listeners run, a second
            // removal started by one of them ends here.
            if (child->_parent != parent || child->_detached) return false;
            auto it = std::find(parent->_children.begin(), parent->_children.end(), child);
            if (it == parent->_children.end()) return false;
            keep = *it;
            setAttributesLocked(child, child->_attr | Node::REMOVED);
            // The value goes at removal, not at destruction. What must not be released under the
            // locks is collected in leftovers and finished at the end.
            clearValueLocked(child, leftovers);
            std::lock_guard<std::mutex> family(familyMutex());
            // _parent is kept, but from now on the family mutex guards it. The entry in
            // _formerChildren lets the parent's destructor find and clear the link.
            child->_detached = true;
            if (!parent->_formerChildren) parent->_formerChildren = new Node::FormerChildren;
            parent->_formerChildren->nodes.push_back(child);
        }
        // The listeners see the child still in the list.
        fireChildEvent(lock, parent, child, false);
        // Searched anew, because the list may have changed while the listeners ran and the earlier
        // iterator cannot be used.
        auto it = std::find(parent->_children.begin(), parent->_children.end(), child);
        if (it != parent->_children.end()) {
            if (parent->_childIndex) parent->_childIndex->remove(child);
            // The key goes first: its position is computed from the iterator, which erasing the
            // child invalidates.
            parent->_childKeys.erase(parent->_childKeys.begin() +
                                     (it - parent->_children.begin()));
            parent->_children.erase(it);
        }
    }
    leftovers.finish();
    return true;
}

// Paths

namespace {

using Resolved = Impl::Resolved;
using Step = Impl::PathStep;

// The characters of a plain name after its first.
struct NameChars {
    // Indexed by an unsigned byte, so the callers cast first; a plain char may be negative. Bytes
    // beyond ASCII stay false.
    bool table[256] = {};
    constexpr NameChars()
    {
        for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
        for (int c = '0'; c <= '9'; ++c) table[c] = true;
        table[int('_')] = table[int('-')] = table[int('.')] = true;
    }
};
constexpr NameChars kNameChars;

inline bool isNameStart(unsigned char c)
{
    // Setting bit 0x20 folds capitals onto small letters, 'A' 0x41 to 0x61. The underscore would
    // turn into 0x7f, so it is compared unfolded. Digits, '-' and '.' may follow but not start a
    // name.
    const unsigned char lower = c | 0x20;
    return (lower >= 'a' && lower <= 'z') || c == '_';
}

// Reads the next non-empty component at or after pos into step and moves pos
// past it; END when none is left. With callerIndex >= 0 the last component
// takes that index and its bracket is not looked at. The step is filled in
// place, field by field, and inlined into the walks.
inline __attribute__((always_inline)) void nextStep(std::string_view path, std::size_t& pos,
                                                    int callerIndex, Step& step)
{
    // Repeated and trailing slashes count as nothing: "a//b[2]/" yields a with index 0, b with
    // index 2 and then END.
    const char* const p = path.data();
    const std::size_t n = path.size();
    std::size_t i = pos;
    while (i < n && p[i] == '/') ++i;
    if (i == n) {
        pos = n;
        step.kind = Step::END;
        return;
    }
    const std::size_t start = i;
    // Ends the component at the next '/'.
    auto finish = [&](std::size_t j) {
        while (j < n && p[j] != '/') ++j;
        // The whole component is kept, also after an error, so that the message can quote it.
        step.component = path.substr(start, j - start);
        pos = j;
    };
    auto fail = [&](Step::Error error, std::size_t at) {
        step.kind = Step::BAD;
        step.error = error;
        // '\0' stands for a path that ended where another character was needed.
        step.bad = at < n ? p[at] : '\0';
        finish(at);
    };
    const unsigned char first = static_cast<unsigned char>(p[i]);
    if (first == '.') {
        // One dot is SELF and two are PARENT, if the component ends there. "..." and ".x" fail,
        // with the character after the accepted dots reported.
        std::size_t j = i + 1;
        if (j < n && p[j] == '.') ++j;
        if (j == n || p[j] == '/') {
            step.kind = j - i == 1 ? Step::SELF : Step::PARENT;
            return finish(j);
        }
        return fail(Step::AFTER_DOT, j);
    }
    if (!isNameStart(first)) return fail(Step::AT_START, i);
    std::size_t j = i + 1;
    while (j < n && kNameChars.table[static_cast<unsigned char>(p[j])]) ++j;
    if (j < n && p[j] != '/' && p[j] != '[') return fail(Step::IN_LEAF, j);
    step.kind = Step::CHILD;
    step.name = path.substr(i, j - i);
    step.index = 0;
    // Whether this is the last component shows only after skipping the slashes behind it. With
    // callerIndex 2, "a[1]/b[7]" gives a index 1 and b index 2. For an earlier component the code
    // falls through and reads its bracket, setting pos again.
    if (callerIndex >= 0) {
        finish(j);
        std::size_t rest = pos;
        while (rest < n && p[rest] == '/') ++rest;
        if (rest == n) {
            step.index = callerIndex;
            return;
        }
    }
    if (j == n || p[j] == '/') {
        step.component = path.substr(start, j - start);
        pos = j;
        return;
    }
    // A bracketed index; whatever follows its ']' is ignored.
    long long index = 0;
    for (std::size_t k = j + 1;; ++k) {
        if (k == n || p[k] == '/') return fail(Step::UNTERMINATED, k);
        const char c = p[k];
        if (c == ']') {
            step.index = int(index);
            return finish(k + 1);
        }
        if (c < '0' || c > '9') return fail(Step::UNTERMINATED, k);
        index = index * 10 + (c - '0');
        // Tested after every digit, so the long long cannot overflow: 2147483647 passes and
        // 2147483648 fails. Empty brackets give 0, and a minus sign is already refused above.
        if (index > INT_MAX) return fail(Step::RANGE, k);
    }
}

} // namespace

void ZTPropertyNodeImpl::throwStepError(const Node* at, const PathStep& step)
{
    // The path of the node reached so far plus the component that failed. getPath takes locks
    // itself, so call this with none held.
    const std::string context = at->getPath(false) + "/" + std::string(step.component);
    const std::string c(1, step.bad);
    switch (step.error) {
    case Step::AFTER_DOT:
        throwPathError(at, "Illegal character '" + c + "'" +
                               " after initial . or .. in leaf of property path: " + context);
    case Step::AT_START:
        throwPathError(at, "Illegal character '" + c + "'" +
                               " at start of leaf of property path: " + context);
    case Step::IN_LEAF:
        throwPathError(at, "Illegal character '" + c + "'" + " in leaf of property path" +
                               " (may contain only ._- and alphanumeric characters)" + ": " +
                               context);
    case Step::UNTERMINATED: throwPathError(at, "unterminated index (looking for ']')");
    case Step::RANGE:
    default: throwPathError(at, "index out of range in leaf of property path: " + context);
    }
}

// The quick walk for plain downward paths. It creates nothing and throws nothing: a leading slash,
// dots or a malformed component give GENERAL, and the caller starts over with resolve. On FOUND
// the lock stays on the found node, exclusive if asked for; otherwise it is free.
Impl::Walk ZTPropertyNodeImpl::walkDown(Node* start, std::string_view path, int index,
                                        bool exclusive, WalkLock& lock, Node*& found)
{
    found = nullptr;
    if (!path.empty() && path[0] == '/') return Walk::GENERAL;
    std::size_t pos = 0;
    Step step;
    nextStep(path, pos, index, step);
    if (step.kind == Step::END) {
        // An empty path means the start itself, so this is the one case where the start gets the
        // requested kind of lock.
        lock.take(start, !exclusive);
        found = start;
        return Walk::FOUND;
    }
    lock.take(start, true);
    Node* current = start;
    for (;;) {
        if (step.kind != Step::CHILD) {
            lock.release();
            return Walk::GENERAL;
        }
        Node* child = findChild(current, step.name, step.index);
        if (!child) {
            lock.release();
            return Walk::MISSING;
        }
        // Reads ahead before moving the lock, because only the last node is locked exclusively;
        // the ones on the way are locked shared.
        nextStep(path, pos, index, step);
        const bool last = step.kind == Step::END;
        lock.moveTo(child, !(last && exclusive));
        if (last) {
            found = child;
            return Walk::FOUND;
        }
        current = child;
    }
}

// The complete walk, with dots, absolute paths, creation and errors. Between steps it keeps a hold
// on the current node, not a lock, so creating a child can take the exclusive lock and run
// listeners. Components are read one by one: with create set, nodes made before a malformed
// component remain when it throws.
Impl::Resolved ZTPropertyNodeImpl::resolve(Node* start, std::string_view path, int index,
                                           bool create)
{
    Resolved current;
    current.node = start;
    // An absolute path first climbs from the start to its root; the slash itself is skipped by
    // nextStep.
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
    Step step;
    for (;;) {
        nextStep(path, pos, index, step);
        if (step.kind == Step::END) break;
        if (step.kind == Step::BAD) throwStepError(current.node, step);
        if (step.kind == Step::SELF) continue;
        if (step.kind == Step::PARENT) {
            ZTPropertyNodeHold parent;
            {
                ZTPropertyLockShared lock(current.node);
                parent = Impl::holdParent(current.node);
            }
            if (!parent) {
                ZT_PROPS_LOG(ZT_GENERAL, ZT_ALERT, "find_node_aux",
                             "attempt to move past root with '..' node "
                                 << current.node->getName());
                // An empty result even with create set, as there is no node above the root to
                // make.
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
            // Repeats the lookup under the exclusive lock, for another thread may have made the
            // child since the shared one was released.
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
    {
        // Confined to this block, so that no lock from the quick walk is left when resolve takes
        // its own.
        WalkLock lock;
        Node* found;
        switch (walkDown(start, path, index, false, lock, found)) {
        case Walk::FOUND: return found;
        case Walk::MISSING:
            // Without create a missing child ends the search at once, and what follows it in the
            // path is not checked: "a/b!" gives null if a is missing, but throws if a exists.
            if (!create) return nullptr;
            break;
        case Walk::GENERAL: break;
        }
    }
    return resolve(start, path, index, create).node;
}

ZTPropertyNode* ZTPropertyNode::getNode(const char* relative_path, bool create)
{
    // -1 leaves the indices to the brackets in the path.
    return Impl::findNode(this, relative_path, -1, create);
}

ZTPropertyNode* ZTPropertyNode::getNode(const std::string& relative_path, bool create)
{
    return Impl::findNode(this, relative_path, -1, create);
}

ZTPropertyNode* ZTPropertyNode::getNode(const char* relative_path, int index, bool create)
{
    // The index belongs to the last component and overrides its bracket, so "engine" with 2 finds
    // engine[2]. A negative index leaves the path's own brackets in force.
    return Impl::findNode(this, relative_path, index, create);
}

ZTPropertyNode* ZTPropertyNode::getNode(const std::string& relative_path, int index, bool create)
{
    return Impl::findNode(this, relative_path, index, create);
}

const ZTPropertyNode* ZTPropertyNode::getNode(const char* relative_path) const
{
    // The cast is harmless to the tree, because without create the walk only looks.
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
    // True when at least one bit of the mask is set, not necessarily all of them.
    return (_attr & mask) != 0;
}

int ZTPropertyNode::getAttributes() const
{
    ZTPropertyLockShared lock(this);
    return _attr;
}

// The caller holds the node's exclusive lock, which stays held while the children are locked, from
// parent to child. The subtree is visited only when PROPAGATE_DOWN is newly set; a child that
// already has it ends the descent there.
void ZTPropertyNodeImpl::setAttributesLocked(Node* node, int attributes)
{
    if (!(node->_attr & Node::PROPAGATE_DOWN) && (attributes & Node::PROPAGATE_DOWN)) {
        for (const auto& child : node->_children) {
            ZTPropertyLockExclusive childLock(child.get());
            setAttributesLocked(child.get(), child->_attr | kPropagate);
        }
    }
    // The propagation flags stick: once set, they are merged back in whatever the caller passes,
    // so neither setter can clear them.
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
    // Replaces the other bits as a whole: passing READ alone drops WRITE. Use setAttribute to
    // change single bits.
    Impl::setAttributesLocked(this, attributes);
}

// Whole subtrees

void copyPropertyStrings(const ZTPropertyNode* source, ZTPropertyNode* destination)
{
    // A null on either side makes this a no-op. Only leaf values are copied, as text; a source
    // with children passes on none of its own value. Children that exist only in the destination
    // are left alone.
    if (!source || !destination) return;
    if (source->childCount() == 0) {
        destination->setStringValue(source->getStringValue());
        return;
    }
    // Iterates over a snapshot, so the source is not locked while the destination is written and
    // its listeners may run.
    for (const ZTSharedPtr<Node>& child : Impl::childrenSnapshot(source)) {
        Node* target = destination->getChild(child->getName(), 0, false);
        if (!target) target = destination->addChild(child->getName(), 0, true);
        if (child->childCount() > 0) copyPropertyStrings(child.get(), target);
        else target->setStringValue(child->getStringValue());
    }
}
