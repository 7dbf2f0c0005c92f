// Deep comparison and order-independent hash of property subtrees.
//
// Both look at one node's lock at a time: each node's children and value are
// taken as a snapshot under its own shared lock. Holding two nodes' shared
// locks together, as a pairwise comparison might, can deadlock against the
// mirrored comparison when a writer waits on one of them.
#include <zentor/props/props_impl.hxx>

#include <algorithm>
#include <cstring>

using Impl = ZTPropertyNodeImpl;
using Node = ZTPropertyNode;
using namespace zentor::props;

namespace {

// Detached copy of one childless node's value. The type tells which field counts and the others
// stay at their defaults, so comparing and hashing need no lock.
struct Leaf {
    Type type = NONE;
    long integer = 0;
    float single = 0.0f;
    double real = 0.0;
    std::string text;
    double vector[4] = {0.0, 0.0, 0.0, 0.0};
};

// Reads through the typed getter that matches the node's own type. A type without a case keeps
// only its tag.
Leaf readLeaf(const Node* node)
{
    Leaf leaf;
    leaf.type = node->getType();
    switch (leaf.type) {
    case BOOL: leaf.integer = node->getBoolValue() ? 1 : 0; break;
    case INT: leaf.integer = node->getIntValue(); break;
    case LONG: leaf.integer = node->getLongValue(); break;
    case FLOAT: leaf.single = node->getFloatValue(); break;
    case DOUBLE: leaf.real = node->getDoubleValue(); break;
    case STRING:
    case UNSPECIFIED: leaf.text = node->getStringValue(); break;
    case VEC3D: {
        const ZTVec3<double> v = node->getValue<ZTVec3<double>>();
        for (int i = 0; i < 3; ++i) leaf.vector[i] = v[i];
        break;
    }
    case VEC4D: {
        const ZTVec4<double> v = node->getValue<ZTVec4<double>>();
        for (int i = 0; i < 4; ++i) leaf.vector[i] = v[i];
        break;
    }
    default: break;
    }
    return leaf;
}

// The types must match first: an INT 1 and a LONG 1 differ although both sit in the integer field.
// Floating values compare with ==, so +0 equals -0 and a NaN equals nothing.
bool leavesEqual(const Leaf& a, const Leaf& b)
{
    if (a.type != b.type) return false;
    switch (a.type) {
    case NONE: return true;
    case BOOL:
    case INT:
    case LONG: return a.integer == b.integer;
    case FLOAT: return a.single == b.single;
    case DOUBLE: return a.real == b.real;
    case STRING:
    case UNSPECIFIED: return a.text == b.text;
    case VEC3D:
    case VEC4D:
        // A VEC3D leaves the fourth element at 0 on both sides, so one loop over four serves both
        // vector types.
        for (int i = 0; i < 4; ++i)
            if (!(a.vector[i] == b.vector[i])) return false;
        return true;
    default: return false;
    }
}

} // namespace

// The copied list holds counted references, so the children outlive the lock even if they are
// removed from the node meanwhile.
PropertyList ZTPropertyNodeImpl::childrenSnapshot(const Node* node)
{
    ZTPropertyLockShared lock(node);
    return node->_children;
}

bool ZTPropertyNodeImpl::equalsImpl(const Node* a, const Node* b)
{
    // A node equals itself without its values being read, even if it holds a NaN.
    if (a == b) return true;
    const PropertyList ca = childrenSnapshot(a);
    const PropertyList cb = childrenSnapshot(b);
    if (ca.size() != cb.size()) return false;
    // Values count only for childless nodes; one set on a node with children is ignored, here and
    // in the hash.
    if (ca.empty()) return leavesEqual(readLeaf(a), readLeaf(b));
    for (std::size_t i = 0; i < ca.size(); ++i) {
        const Node* child = ca[i].get();
        const Node* partner = nullptr;
        // Tries the same position first, which spares the search when both lists have the same
        // order. For x[0], y[0] against y[0], x[0], position 0 fails and the scan finds x[0] at
        // position 1.
        if (cb[i]->getIndex() == child->getIndex() && cb[i]->getName() == child->getName()) {
            partner = cb[i].get();
        } else {
            for (const auto& candidate : cb) {
                if (candidate->getIndex() == child->getIndex() &&
                    candidate->getName() == child->getName()) {
                    partner = candidate.get();
                    break;
                }
            }
        }
        if (!partner || !equalsImpl(child, partner)) return false;
    }
    return true;
}

bool ZTPropertyNode::equals(const ZTPropertyNode& other) const
{
    return Impl::equalsImpl(this, &other);
}

namespace {

const std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;

// Depends on the order of its calls. The added constant makes a zero item count too:
// hashCombine(0, 0) gives 0xe6546b64, not 0.
std::uint64_t hashCombine(std::uint64_t h, std::uint64_t k)
{
    k *= kMultiplier;
    k ^= k >> 47;
    k *= kMultiplier;
    h ^= k;
    h *= kMultiplier;
    h += 0xe6546b64;
    return h;
}

std::uint64_t hashText(const std::string& text)
{
    std::uint64_t h = 0;
    // The cast to signed char gives bytes above 127 the same hash whether plain char is signed or
    // not: 0xE9 always enters as -23.
    for (char c : text) h = hashCombine(h, std::uint64_t(std::int64_t(static_cast<signed char>(c))));
    return h;
}

std::uint64_t doubleBits(double value)
{
    // Needed because leavesEqual treats both zeros as equal, and equal leaves must hash alike.
    if (value == 0.0) return 0; // +0 and -0 alike
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The type is not mixed in, so BOOL true, INT 1 and LONG 1 all hash to 1 although they compare
// unequal. Equal hashes therefore don't prove equal trees.
std::uint64_t hashLeaf(const Leaf& leaf)
{
    switch (leaf.type) {
    case BOOL:
    case INT:
    case LONG: return std::uint64_t(std::int64_t(leaf.integer));
    case FLOAT: {
        if (leaf.single == 0.0f) return 0;
        std::uint32_t bits;
        std::memcpy(&bits, &leaf.single, sizeof bits);
        return bits;
    }
    case DOUBLE: return doubleBits(leaf.real);
    case STRING:
    case UNSPECIFIED: return hashText(leaf.text);
    case VEC3D:
    case VEC4D: {
        std::uint64_t h = 0;
        for (int i = 0; i < (leaf.type == VEC3D ? 3 : 4); ++i) h = hashCombine(h, doubleBits(leaf.vector[i]));
        return h;
    }
    default: return 0;
    }
}

} // namespace

// The node's own name and index don't enter the hash, only those of its descendants. A null node
// gives 0, as does an INT 0 leaf.
std::uint64_t hashPropertyTree(const ZTPropertyNode* node)
{
    if (!node) return 0;
    PropertyList children = Impl::childrenSnapshot(node);
    if (children.empty()) return hashLeaf(readLeaf(node));
    // Sorting the snapshot by name, then index, cancels the insertion order, which hashCombine
    // would otherwise let through; the node's own list stays as it is.
    std::sort(children.begin(), children.end(),
              [](const ZTSharedPtr<Node>& a, const ZTSharedPtr<Node>& b) {
                  const int order = a->getName().compare(b->getName());
                  return order != 0 ? order < 0 : a->getIndex() < b->getIndex();
              });
    std::uint64_t h = 0;
    for (const auto& child : children) {
        h = hashCombine(h, hashText(child->getName()));
        h = hashCombine(h, std::uint64_t(std::int64_t(child->getIndex())));
        h = hashCombine(h, hashPropertyTree(child.get()));
    }
    return h;
}
