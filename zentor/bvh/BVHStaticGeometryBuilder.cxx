#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <zentor/structure/reserve_more.hxx>

namespace zentor {

namespace {

using LeafRefList = BVHStaticGeometryBuilder::LeafRefList;

bool isFinite(const ZTVec3<float>& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// Builds the tree over a leaf list. The leaves stay where they are; the
// lists of the split are runs of one index array, kept in the order that
// pushing each leaf to the front of its list gives:
//   partition: below and above each in the reverse of the order met, the
//              below list first in the run;
//   gather:    the above list followed by the below list.
// A node's box is the union of its leaves' boxes taken in the order of its
// run; the partition that settles a split takes both children's boxes in
// the same pass (going backwards over the run meets each child's leaves in
// the order of its run).
class SubtreeBuild {
public:
    // The leaves are taken out of the list as the tree takes them; those
    // the tree leaves out stay in it.
    SubtreeBuild(LeafRefList& leaves, BVHStaticNodeArena& arena)
        : _leaves(leaves), _order(leaves.size()), _below(leaves.size()), _above(leaves.size()), _arena(arena)
    {
        for (std::size_t i = 0; i < _order.size(); ++i) _order[i] = static_cast<unsigned>(i);
    }

    ZTSharedPtr<const BVHStaticNode> build()
    {
        return build(0, _order.size(), boxOf(0, _order.size()));
    }

private:
    const ZTVec3<float>& center(unsigned i) const { return _leaves[i].center; }

    ZTBoundingBox boxOf(std::size_t begin, std::size_t end) const
    {
        ZTBoundingBox box;
        for (std::size_t k = begin; k < end; ++k) box.expandBy(_leaves[_order[k]].box);
        return box;
    }

    // Returns the size of the below list, which now begins the run; the
    // boxes of both lists come with it.
    std::size_t partition(std::size_t begin, std::size_t end, unsigned axis, double split, ZTBoundingBox& belowBox,
                          ZTBoundingBox& aboveBox)
    {
        ZTBoundingBox lower, upper;
        unsigned* const belowOut = _below.data();
        unsigned* const aboveOut = _above.data();
        const unsigned* const order = _order.data();
        const BVHStaticGeometryBuilder::LeafRef* const leaves = _leaves.data();
        std::size_t below = 0, above = 0;
        for (std::size_t k = end; k-- > begin;) {
            const unsigned i = order[k];
            if (leaves[i].center[axis] < split) {
                belowOut[below++] = i;
                lower.expandBy(leaves[i].box);
            } else {
                aboveOut[above++] = i;
                upper.expandBy(leaves[i].box);
            }
        }
        std::copy(belowOut, belowOut + below, _order.begin() + begin);
        std::copy(aboveOut, aboveOut + above, _order.begin() + begin + below);
        belowBox = lower;
        aboveBox = upper;
        return below;
    }

    void gather(std::size_t begin, std::size_t end, std::size_t below)
    {
        std::rotate(_order.begin() + begin, _order.begin() + begin + below, _order.begin() + end);
    }

    ZTSharedPtr<const BVHStaticNode> build(std::size_t begin, std::size_t end, const ZTBoundingBox& box)
    {
        const std::size_t n = end - begin;
        if (n == 0) return nullptr;
        if (n == 1) return std::move(_leaves[_order[begin]].leaf);
        if (box.empty()) return nullptr;

        const ZTVec3<float> size = box.getMax() - box.getMin();
        unsigned axis;
        if (size.x() >= size.y() && size.x() >= size.z())
            axis = 0;
        else if (size.y() >= size.z())
            axis = 1;
        else
            axis = 2;
        auto splitValue = [&box](unsigned a) {
            return static_cast<double>((box.getMin()[a] + box.getMax()[a]) * 0.5f);
        };

        ZTBoundingBox belowBox, aboveBox;
        std::size_t below = partition(begin, end, axis, splitValue(axis), belowBox, aboveBox);
        if (below == 0 || below == n) {
            bool split = false;
            for (unsigned other = 0; other < 3 && !split; ++other) {
                if (other == axis) continue;
                gather(begin, end, below);
                below = partition(begin, end, other, splitValue(other), belowBox, aboveBox);
                if (below != 0 && below != n) {
                    axis = other;
                    split = true;
                }
            }
            if (!split) {
                // Every centre on one split plane: halve the sorted list,
                // dealing its first leaf to the front of the below list and
                // its last to the front of the above list in turn.
                gather(begin, end, below);
                std::stable_sort(_order.begin() + begin, _order.begin() + end,
                                 [this, axis](unsigned a, unsigned b) { return center(a)[axis] < center(b)[axis]; });
                below = (n + 1) / 2;
                std::reverse(_order.begin() + begin, _order.begin() + begin + below);
                belowBox = boxOf(begin, begin + below);
                aboveBox = boxOf(begin + below, end);
            }
        }

        // Both halves hold leaves, so every level makes the runs smaller.
        assert(below > 0 && below < n);
        ZTSharedPtr<const BVHStaticNode> first = build(begin, begin + below, belowBox);
        ZTSharedPtr<const BVHStaticNode> second = build(begin + below, end, aboveBox);
        if (!first) return second;
        if (!second) return first;
        return ZTSharedPtr<const BVHStaticNode>(
            new (_arena) BVHStaticBinary(axis, std::move(first), std::move(second), box));
    }

    LeafRefList& _leaves;
    std::vector<unsigned> _order, _below, _above;
    BVHStaticNodeArena& _arena;
};

std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::uint32_t bits(float f)
{
    f += 0.0f;  // -0 becomes 0: both are one vertex
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

std::size_t hashVertex(const ZTVec3<float>& v)
{
    return mix((std::uint64_t(bits(v.x())) << 32 | bits(v.y())) ^ mix(bits(v.z())));
}

std::size_t hashTriple(const ZTVec3<unsigned>& t) { return mix((std::uint64_t(t[0]) << 32 | t[1]) ^ mix(t[2])); }

} // namespace

template <typename Hash, typename Equal>
unsigned BVHStaticGeometryBuilder::IndexTable::findOrInsert(std::size_t hash, Equal equal, unsigned fresh,
                                                            Hash rehash)
{
    constexpr unsigned empty = ~0u;
    assert(fresh != empty);
    if (2 * (_used + 1) > _slots.size()) grow(std::max<std::size_t>(16, 2 * _slots.size()), rehash);
    // A power of two at most half full: the mask works and the probe ends.
    assert((_slots.size() & (_slots.size() - 1)) == 0 && 2 * (_used + 1) <= _slots.size());
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        if (_slots[i] == empty) {
            _slots[i] = fresh;
            ++_used;
            return fresh;
        }
        if (equal(_slots[i])) return _slots[i];
    }
}

template <typename Hash>
void BVHStaticGeometryBuilder::IndexTable::grow(std::size_t size, Hash rehash)
{
    constexpr unsigned empty = ~0u;
    std::vector<unsigned> old(size, empty);
    old.swap(_slots);
    const std::size_t mask = _slots.size() - 1;
    for (unsigned index : old) {
        if (index == empty) continue;
        std::size_t i = rehash(index) & mask;
        while (_slots[i] != empty) i = (i + 1) & mask;
        _slots[i] = index;
    }
}

template <typename Hash>
void BVHStaticGeometryBuilder::IndexTable::reserve(std::size_t count, Hash rehash)
{
    // An equal item is found whatever the table's size: only the slots
    // the items take depend on it.
    std::size_t size = std::max<std::size_t>(16, _slots.size());
    while (2 * (count + 1) > size) size *= 2;
    if (size > _slots.size()) grow(size, rehash);
}

BVHStaticGeometryBuilder::BVHStaticGeometryBuilder()
    : _staticData(new BVHStaticData), _arena(BVHStaticNodeArena::create())
{
}

void BVHStaticGeometryBuilder::reserve(std::size_t triangles, std::size_t vertices)
{
    BVHStaticData& data = *_staticData;
    data.reserveVertices(vertices);
    _vertexMap.reserve(data.getNumVertices() + vertices, [&](unsigned i) { return hashVertex(data.getVertex(i)); });
    ztReserveMore(_triangles, triangles);
    ztReserveMore(_leafRefList, triangles);
    // A leaf per triangle and fewer inner nodes than leaves.
    _arena->expect(triangles * (BVHStaticNode::arenaBytes(sizeof(BVHStaticTriangle)) +
                                BVHStaticNode::arenaBytes(sizeof(BVHStaticBinary))));
    _triangleSet.reserve(_triangles.size() + triangles, [&](unsigned k) { return hashTriple(_triangles[k]); });
}

BVHStaticGeometryBuilder::~BVHStaticGeometryBuilder() { _arena->release(); }

unsigned BVHStaticGeometryBuilder::materialIndex(const BVHMaterial* material)
{
    auto found = _materialMap.find(material);
    if (found != _materialMap.end()) return found->second;
    const unsigned index = _staticData->addMaterial(ZTSharedPtr<const BVHMaterial>(material));
    _materialMap.emplace(material, index);
    return index;
}

void BVHStaticGeometryBuilder::setCurrentMaterial(const BVHMaterial* material)
{
    _currentMaterial = material;
    _currentMaterialIndex = materialIndex(material);
}

unsigned BVHStaticGeometryBuilder::vertexIndex(const ZTVec3<float>& v)
{
    const BVHStaticData& data = *_staticData;
    const unsigned fresh = data.getNumVertices();
    const unsigned index = _vertexMap.findOrInsert(
        hashVertex(v), [&](unsigned i) { return data.getVertex(i) == v; }, fresh,
        [&](unsigned i) { return hashVertex(data.getVertex(i)); });
    if (index == fresh) _staticData->addVertex(v);
    return index;
}

void BVHStaticGeometryBuilder::addTriangle(const ZTVec3<float>& v1, const ZTVec3<float>& v2,
                                           const ZTVec3<float>& v3)
{
    // A NaN would break the vertex lookup, and an infinite vertex gives a box
    // no split can divide.
    if (!isFinite(v1) || !isFinite(v2) || !isFinite(v3)) return;

    // In corner order (the order of first lookups numbers the vertices).
    const unsigned i1 = vertexIndex(v1), i2 = vertexIndex(v2), i3 = vertexIndex(v3);
    addTriangleByIndex(i1, i2, i3);
}

void BVHStaticGeometryBuilder::addTriangleByIndex(unsigned i1, unsigned i2, unsigned i3)
{
    unsigned i[3] = {i1, i2, i3};
    std::sort(i, i + 3);
    assert(i[2] < _staticData->getNumVertices());
    const ZTVec3<unsigned> indices(i[0], i[1], i[2]);
    const unsigned fresh = static_cast<unsigned>(_triangles.size());
    const unsigned found = _triangleSet.findOrInsert(
        hashTriple(indices), [&](unsigned k) { return _triangles[k] == indices; }, fresh,
        [&](unsigned k) { return hashTriple(_triangles[k]); });
    if (found != fresh) return;
    _triangles.push_back(indices);

    auto* triangle = new (*_arena) BVHStaticTriangle(_currentMaterialIndex, indices);
    LeafRef ref;
    ref.leaf = triangle;
    ref.box = triangle->BVHStaticTriangle::computeBoundingBox(*_staticData);
    ref.center = triangle->BVHStaticTriangle::computeCenter(*_staticData);
    _leafRefList.push_back(std::move(ref));
}

ZTSharedPtr<const BVHStaticNode> BVHStaticGeometryBuilder::buildSubtree(LeafRefList& list) const
{
    ZTSharedPtr<const BVHStaticNode> root = SubtreeBuild(list, *_arena).build();
    list.clear();
    return root;
}

} // namespace zentor
