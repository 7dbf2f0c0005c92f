#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <zentor/structure/reserve_more.hxx>

namespace zentor {

namespace {

using LeafRefList = BVHStaticGeometryBuilder::LeafRefList;

bool isFinite(const ZTVec3<float>& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// What the split needs of one leaf, copied out of the leaf list so that a
// pass over a run reads it in order: the box (min and max, padded to four),
// the centre and the leaf's place in the list.
struct SplitItem {
    float min[4];
    float max[4];
    float center[3];
    unsigned leaf;
};

// The item arrays of the builds on one thread, kept between builds so that
// a tile's build takes no fresh memory after the first one. A build never
// starts another, so one pair per thread serves them all.
struct SplitScratch {
    std::vector<SplitItem> items[2];
    // The leaves, moved out of the leaf list in its order: a leaf is taken
    // from a small array instead of the wide list.
    std::vector<ZTSharedPtr<const BVHStaticLeaf>> leaves;
    // Beyond this many items the arrays go back after the build.
    static constexpr std::size_t KEPT = std::size_t(1) << 20;
};
thread_local SplitScratch t_splitScratch;

// Builds the tree over a leaf list. The split works on runs of copies of
// what it needs of the leaves (SplitItem), and
// orders each run as pushing each leaf to the front of its list gives:
//   partition: below and above each in the reverse of the order met, the
//              below list first in the run;
//   gather:    the above list followed by the below list.
// A node's box is the union of its leaves' boxes taken in the order of its
// run; the partition that settles a split takes both children's boxes in
// the same pass (going backwards over the run meets each child's leaves in
// the order of its run).
//
// A run lives in one of two arrays, over the same positions in both, and is
// read forwards or backwards (`reversed`). A partition reads the run from
// one array and writes the below list forwards from the run's start and the
// above list backwards from its end into the other array: the below list is
// then a forward run there and the above list a reversed one, and nothing is
// copied back. A gather only ever follows a partition that left one list
// empty, where it changes nothing.
class SubtreeBuild {
public:
    // The leaves are taken out of the list; those the tree leaves out go
    // when the build ends.
    SubtreeBuild(LeafRefList& leaves, BVHStaticNodeArena& arena) : _list(leaves), _arena(arena) {}

    ZTSharedPtr<const BVHStaticNode> build()
    {
        const std::size_t n = _list.size();
        SplitScratch& scratch = t_splitScratch;
        scratch.items[0].resize(n);
        scratch.items[1].resize(n);
        scratch.leaves.resize(n);
        _leaves = scratch.leaves.data();
        SplitItem* const items = scratch.items[0].data();
        ZTBoundingBox box;
        for (std::size_t k = 0; k < n; ++k) {
            BVHStaticGeometryBuilder::LeafRef& ref = _list[k];
            _leaves[k] = std::move(ref.leaf);
            SplitItem& item = items[k];
            // An empty box counts for nothing in a union: the widest empty
            // box does the same to the minimum and maximum of finite boxes.
            const ZTBoundingBox& leafBox = ref.box.empty() ? ZTBoundingBox() : ref.box;
            for (int c = 0; c < 3; ++c) {
                item.min[c] = leafBox.getMin()[c];
                item.max[c] = leafBox.getMax()[c];
                item.center[c] = ref.center[c];
            }
            item.min[3] = item.max[3] = 0;
            item.leaf = static_cast<unsigned>(k);
            box.expandBy(ref.box);
        }
        ZTSharedPtr<const BVHStaticNode> root = build(Run{items, scratch.items[1].data(), 0, n, false}, box);
        scratch.leaves.clear();
        if (n > SplitScratch::KEPT) {
            scratch.items[0] = std::vector<SplitItem>();
            scratch.items[1] = std::vector<SplitItem>();
            scratch.leaves = std::vector<ZTSharedPtr<const BVHStaticLeaf>>();
        }
        return root;
    }

private:
    // Positions [begin, end) of `in`, read backwards when reversed; `out`
    // is the other array.
    struct Run {
        SplitItem* in;
        SplitItem* out;
        std::size_t begin, end;
        bool reversed;
    };

    static void unite(float (&min)[4], float (&max)[4], const SplitItem& item)
    {
        // As ::min and ::max take them: on a tie (0 and -0) the new value.
        for (int c = 0; c < 4; ++c) {
            min[c] = min[c] < item.min[c] ? min[c] : item.min[c];
            max[c] = max[c] > item.max[c] ? max[c] : item.max[c];
        }
    }
    static void unite(ZTBoundingBox& box, const SplitItem& item)
    {
        float min[4], max[4];
        for (int c = 0; c < 3; ++c) {
            min[c] = box.getMin()[c];
            max[c] = box.getMax()[c];
        }
        min[3] = max[3] = 0;
        unite(min, max, item);
        box = toBox(min, max);
    }
    static ZTBoundingBox toBox(const float (&min)[4], const float (&max)[4])
    {
        return ZTBoundingBox(ZTVec3<float>(min[0], min[1], min[2]), ZTVec3<float>(max[0], max[1], max[2]));
    }

    // Splits the run on the axis into the other array; gives the size of
    // the below list, which begins the run, and the boxes of both lists.
    // `run` becomes the whole partitioned run when one list is empty.
    static std::size_t partition(Run& run, unsigned axis, float split, ZTBoundingBox& belowBox,
                                 ZTBoundingBox& aboveBox)
    {
        // The boxes of the above list [0] and the below list [1].
        float min[2][4], max[2][4];
        for (int side = 0; side < 2; ++side)
            for (int c = 0; c < 4; ++c) {
                min[side][c] = c < 3 ? ZTBoundingBox::LARGEST : 0;
                max[side][c] = c < 3 ? -ZTBoundingBox::LARGEST : 0;
            }
        const std::size_t n = run.end - run.begin;
        // Backwards over the run.
        const SplitItem* item = run.reversed ? run.in + run.begin : run.in + run.end - 1;
        const std::ptrdiff_t step = run.reversed ? 1 : -1;
        SplitItem* const out = run.out;
        std::size_t low = run.begin, high = run.end - 1;
        for (std::size_t t = 0; t < n; ++t, item += step) {
            const bool below = item->center[axis] < split;
            out[below ? low : high] = *item;
            low += below;
            high -= !below;
            // As ::min and ::max take them: on a tie (0 and -0) the new
            // value.
            float* const sideMin = min[below];
            float* const sideMax = max[below];
            for (int c = 0; c < 4; ++c) {
                sideMin[c] = sideMin[c] < item->min[c] ? sideMin[c] : item->min[c];
                sideMax[c] = sideMax[c] > item->max[c] ? sideMax[c] : item->max[c];
            }
        }
        const std::size_t below = low - run.begin;
        belowBox = toBox(min[1], max[1]);
        aboveBox = toBox(min[0], max[0]);
        if (below == 0 || below == n) run = Run{run.out, run.in, run.begin, run.end, below == 0};
        return below;
    }

    // A child's tree; a single leaf needs no call.
    ZTSharedPtr<const BVHStaticNode> child(const Run& run, const ZTBoundingBox& box)
    {
        if (run.end - run.begin == 1) return std::move(_leaves[run.in[run.begin].leaf]);
        return build(run, box);
    }

    ZTSharedPtr<const BVHStaticNode> build(Run run, const ZTBoundingBox& box)
    {
        const std::size_t n = run.end - run.begin;
        if (n == 0) return nullptr;
        if (n == 1) return std::move(_leaves[run.in[run.begin].leaf]);
        if (box.empty()) return nullptr;

        const ZTVec3<float> size = box.getMax() - box.getMin();
        unsigned axis;
        if (size.x() >= size.y() && size.x() >= size.z())
            axis = 0;
        else if (size.y() >= size.z())
            axis = 1;
        else
            axis = 2;
        // The middle is a float: comparing float centres with it in float
        // is comparing them in double.
        auto splitValue = [&box](unsigned a) { return (box.getMin()[a] + box.getMax()[a]) * 0.5f; };

        ZTBoundingBox belowBox, aboveBox;
        std::size_t below = partition(run, axis, splitValue(axis), belowBox, aboveBox);
        Run first{run.out, run.in, run.begin, run.begin + below, false};
        Run second{run.out, run.in, run.begin + below, run.end, true};
        if (below == 0 || below == n) {
            bool split = false;
            for (unsigned other = 0; other < 3 && !split; ++other) {
                if (other == axis) continue;
                below = partition(run, other, splitValue(other), belowBox, aboveBox);
                if (below != 0 && below != n) {
                    axis = other;
                    split = true;
                    first = Run{run.out, run.in, run.begin, run.begin + below, false};
                    second = Run{run.out, run.in, run.begin + below, run.end, true};
                }
            }
            if (!split) {
                // Every centre on one split plane: halve the sorted list,
                // dealing its first leaf to the front of the below list and
                // its last to the front of the above list in turn.
                SplitItem* const sorted = run.out + run.begin;
                for (std::size_t j = 0; j < n; ++j)
                    sorted[j] = run.in[run.reversed ? run.end - 1 - j : run.begin + j];
                std::stable_sort(sorted, sorted + n, [axis](const SplitItem& a, const SplitItem& b) {
                    return a.center[axis] < b.center[axis];
                });
                below = (n + 1) / 2;
                std::reverse(sorted, sorted + below);
                belowBox = ZTBoundingBox();
                aboveBox = ZTBoundingBox();
                for (std::size_t j = 0; j < below; ++j) unite(belowBox, sorted[j]);
                for (std::size_t j = below; j < n; ++j) unite(aboveBox, sorted[j]);
                first = Run{run.out, run.in, run.begin, run.begin + below, false};
                second = Run{run.out, run.in, run.begin + below, run.end, false};
            }
        }

        // Both halves hold leaves, so every level makes the runs smaller.
        assert(below > 0 && below < n);
        ZTSharedPtr<const BVHStaticNode> firstNode = child(first, belowBox);
        ZTSharedPtr<const BVHStaticNode> secondNode = child(second, aboveBox);
        if (!firstNode) return secondNode;
        if (!secondNode) return firstNode;
        return ZTSharedPtr<const BVHStaticNode>(
            new (_arena) BVHStaticBinary(axis, std::move(firstNode), std::move(secondNode), box));
    }

    LeafRefList& _list;
    ZTSharedPtr<const BVHStaticLeaf>* _leaves = nullptr;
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

BVHStaticGeometryBuilder::~BVHStaticGeometryBuilder() { _arena->close(); }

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
    // Ascending.
    if (i2 < i1) std::swap(i1, i2);
    if (i3 < i2) std::swap(i2, i3);
    if (i2 < i1) std::swap(i1, i2);
    assert(i3 < _staticData->getNumVertices());
    const ZTVec3<unsigned> indices(i1, i2, i3);
    const unsigned fresh = static_cast<unsigned>(_triangles.size());
    const unsigned found = _triangleSet.findOrInsert(
        hashTriple(indices), [&](unsigned k) { return _triangles[k] == indices; }, fresh,
        [&](unsigned k) { return hashTriple(_triangles[k]); });
    if (found != fresh) return;
    _triangles.push_back(indices);

    auto* triangle = new (*_arena) BVHStaticTriangle(_currentMaterialIndex, indices);
    _leafRefList.push_back(LeafRef{ZTSharedPtr<const BVHStaticLeaf>(triangle),
                                   triangle->BVHStaticTriangle::computeBoundingBox(*_staticData),
                                   triangle->BVHStaticTriangle::computeCenter(*_staticData)});
}

ZTSharedPtr<const BVHStaticNode> BVHStaticGeometryBuilder::buildSubtree(LeafRefList& list) const
{
    ZTSharedPtr<const BVHStaticNode> root = SubtreeBuild(list, *_arena).build();
    list.clear();
    return root;
}

} // namespace zentor
