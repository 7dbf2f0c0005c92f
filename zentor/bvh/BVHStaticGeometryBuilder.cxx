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
    explicit SubtreeBuild(BVHStaticNodeArena& arena) : _arena(arena) {}

    // The tree over n leaves: leaf(k, item) gives leaf k and sets the box
    // (min and max, the fourth of each 0) and the centre in its item. The
    // leaves the tree leaves out go when the build ends.
    template <typename Leaf>
    ZTSharedPtr<const BVHStaticNode> build(std::size_t n, Leaf leaf)
    {
        SplitScratch& scratch = t_splitScratch;
        scratch.items[0].resize(n);
        scratch.items[1].resize(n);
        scratch.leaves.resize(n);
        _leaves = scratch.leaves.data();
        SplitItem* const items = scratch.items[0].data();
        // The root's box: the union of the leaves' boxes in their order.
        float min[4] = {ZTBoundingBox::LARGEST, ZTBoundingBox::LARGEST, ZTBoundingBox::LARGEST, 0};
        float max[4] = {-ZTBoundingBox::LARGEST, -ZTBoundingBox::LARGEST, -ZTBoundingBox::LARGEST, 0};
        for (std::size_t k = 0; k < n; ++k) {
            SplitItem& item = items[k];
            _leaves[k] = leaf(k, item);
            item.leaf = static_cast<unsigned>(k);
            unite(min, max, item);
        }
        ZTSharedPtr<const BVHStaticNode> root =
            build(Run{items, scratch.items[1].data(), 0, n, false}, toBox(min, max));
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

    ZTSharedPtr<const BVHStaticLeaf>* _leaves = nullptr;
    BVHStaticNodeArena& _arena;
};

// A corner in four lanes, the fourth 0: what the split's boxes hold.
typedef float Lanes __attribute__((vector_size(16)));
Lanes lanes(const ZTVec3<float>& v) { return Lanes{v.x(), v.y(), v.z(), 0.0f}; }

std::uint32_t bits(float f)
{
    f += 0.0f;  // -0 becomes 0: both are one vertex
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// A multiply per word, summed: the table takes the top bits, which every
// bit of every word reaches (the low bits of whole-number coordinates are
// all zero).
constexpr std::uint64_t K1 = 0x9e3779b97f4a7c15ULL, K2 = 0xc2b2ae3d27d4eb4fULL, K3 = 0x165667b19e3779f9ULL;

std::uint64_t hashVertex(const ZTVec3<float>& v)
{
    return bits(v.x()) * K1 + bits(v.y()) * K2 + bits(v.z()) * K3;
}

std::uint64_t hashTriple(const ZTVec3<unsigned>& t)
{
    return std::uint64_t(t[0]) * K1 + std::uint64_t(t[1]) * K2 + std::uint64_t(t[2]) * K3;
}

// An open-addressing table of indices into an outside array: slot values
// are those indices, the array holds what they stand for. A hash's top
// bits pick the first slot.
class IndexTable {
public:
    // The stored index whose item equals the one `equal` looks for, or,
    // when there is none, `fresh` after storing it.
    template <typename Hash, typename Equal>
    unsigned findOrInsert(std::uint64_t hash, Equal equal, unsigned fresh, Hash rehash)
    {
        assert(fresh != EMPTY);
        if (2 * (_used + 1) > _slots.size()) grow(std::max<std::size_t>(16, 2 * _slots.size()), rehash);
        // A power of two at most half full: the mask works and the probe
        // ends.
        unsigned* const slots = _slots.data();
        for (std::size_t i = hash >> _shift;; i = (i + 1) & _mask) {
            const unsigned stored = slots[i];
            if (stored == EMPTY) {
                slots[i] = fresh;
                ++_used;
                return fresh;
            }
            if (equal(stored)) return stored;
        }
    }

    // Room for `count` stored indices in all.
    template <typename Hash>
    void reserve(std::size_t count, Hash rehash)
    {
        // An equal item is found whatever the table's size: only the slots
        // the items take depend on it.
        std::size_t size = std::max<std::size_t>(16, _slots.size());
        while (2 * (count + 1) > size) size *= 2;
        if (size > _slots.size()) grow(size, rehash);
    }

    std::size_t slots() const { return _slots.size(); }

    // Empty for the next build. Slots far beyond what this build took go,
    // so that small builds after a large one clear small tables.
    void clear()
    {
        if (_slots.size() > 64 * std::max<std::size_t>(16, 2 * _used))
            *this = IndexTable();
        else
            std::fill(_slots.begin(), _slots.end(), EMPTY);
        _used = 0;
    }

private:
    static constexpr unsigned EMPTY = ~0u;

    // Out of the look-up's way: it runs a few times a build.
    template <typename Hash>
    __attribute__((noinline)) void grow(std::size_t size, Hash rehash)
    {
        std::vector<unsigned> old(size, EMPTY);
        old.swap(_slots);
        _mask = size - 1;
        _shift = 64;
        for (std::size_t s = size; s > 1; s /= 2) --_shift;
        for (unsigned index : old) {
            if (index == EMPTY) continue;
            std::size_t i = rehash(index) >> _shift;
            while (_slots[i] != EMPTY) i = (i + 1) & _mask;
            _slots[i] = index;
        }
    }

    std::vector<unsigned> _slots;
    std::size_t _used = 0, _mask = 0;
    unsigned _shift = 64;
};

// Set when the thread's table pool has gone (the thread is ending).
thread_local bool t_tablePoolGone = false;

} // namespace

struct BVHStaticGeometryBuilder::Tables {
    struct Triangle {
        // Made in place, a word at a time (a whole record put together
        // first and copied stalls the copy).
        Triangle(unsigned i1, unsigned i2, unsigned i3, unsigned material_) : indices(i1, i2, i3), material(material_) {}
        ZTVec3<unsigned> indices;
        unsigned material;
    };
    // The vertex lookup (exact float equality: -0 and 0 are one vertex)
    // and the set of accepted triangles (sorted index triples). Indices go
    // by first use, so no order of either is ever seen.
    IndexTable vertexMap;
    IndexTable triangleSet;
    std::vector<Triangle> triangles;

    // Whether the tables hold room for at most `triangles` triangles
    // (and as many vertices).
    bool within(std::size_t triangles) const
    {
        return this->triangles.capacity() <= triangles && vertexMap.slots() <= 4 * triangles &&
               triangleSet.slots() <= 4 * triangles;
    }

    void clear()
    {
        vertexMap.clear();
        triangleSet.clear();
        triangles.clear();
    }
};

struct BVHStaticGeometryBuilder::TablePool {
    std::vector<Tables*> free;
    // At most this many sets wait on a thread, each with room for at most
    // KEPT triangles (larger ones go back to the heap at once).
    static constexpr std::size_t SETS = 4;
    static constexpr std::size_t KEPT = std::size_t(1) << 18;

    ~TablePool()
    {
        for (Tables* tables : free) delete tables;
        t_tablePoolGone = true;
    }
    static TablePool* local()
    {
        if (t_tablePoolGone) return nullptr;
        thread_local TablePool pool;
        return &pool;
    }
};

BVHStaticGeometryBuilder::Tables& BVHStaticGeometryBuilder::tables()
{
    if (_tables) return *_tables;
    TablePool* pool = TablePool::local();
    if (pool && !pool->free.empty()) {
        _tables = pool->free.back();
        pool->free.pop_back();
        // Cleared now rather than when given back: the slots are then at
        // hand in the cache when the look-ups begin.
        _tables->clear();
    } else {
        _tables = new Tables;
    }
    return *_tables;
}

void BVHStaticGeometryBuilder::giveBackTables()
{
    Tables* const tables = _tables;
    if (!tables) return;
    _tables = nullptr;
    TablePool* pool = TablePool::local();
    if (pool && pool->free.size() < TablePool::SETS && tables->within(TablePool::KEPT)) {
        pool->free.push_back(tables);
    } else {
        delete tables;
    }
}

BVHStaticGeometryBuilder::BVHStaticGeometryBuilder()
    : _staticData(new BVHStaticData), _arena(BVHStaticNodeArena::create())
{
}

void BVHStaticGeometryBuilder::reserve(std::size_t triangles, std::size_t vertices)
{
    BVHStaticData& data = *_staticData;
    Tables& t = tables();
    data.reserveVertices(vertices);
    t.vertexMap.reserve(data.getNumVertices() + vertices, [&](unsigned i) { return hashVertex(data.getVertex(i)); });
    ztReserveMore(t.triangles, triangles);
    // A leaf per triangle and fewer inner nodes than leaves.
    _arena->expect(triangles * (BVHStaticNode::arenaBytes(sizeof(BVHStaticTriangle)) +
                                BVHStaticNode::arenaBytes(sizeof(BVHStaticBinary))));
    t.triangleSet.reserve(t.triangles.size() + triangles,
                          [&](unsigned k) { return hashTriple(t.triangles[k].indices); });
}

BVHStaticGeometryBuilder::~BVHStaticGeometryBuilder()
{
    giveBackTables();
    _arena->close();
}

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
    IndexTable& map = tables().vertexMap;
    BVHStaticData& data = *_staticData;
    const unsigned fresh = data.getNumVertices();
    const unsigned index = map.findOrInsert(
        hashVertex(v), [&](unsigned i) { return data.getVertex(i) == v; }, fresh,
        [&](unsigned i) { return hashVertex(data.getVertex(i)); });
    if (index == fresh) data.addVertex(v);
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
    Tables& t = tables();
    const ZTVec3<unsigned> indices(i1, i2, i3);
    const unsigned fresh = static_cast<unsigned>(t.triangles.size());
    const unsigned found = t.triangleSet.findOrInsert(
        hashTriple(indices), [&](unsigned k) { return t.triangles[k].indices == indices; }, fresh,
        [&](unsigned k) { return hashTriple(t.triangles[k].indices); });
    if (found == fresh) t.triangles.emplace_back(i1, i2, i3, _currentMaterialIndex);
}

unsigned BVHStaticGeometryBuilder::getNumLeafs() const
{
    return _tables ? static_cast<unsigned>(_tables->triangles.size() - _built) : 0;
}

const BVHStaticGeometryBuilder::LeafRefList& BVHStaticGeometryBuilder::getLeafRefList() const
{
    const BVHStaticData& data = *_staticData;
    for (std::size_t k = _leafRefList.size(); k < getNumLeafs(); ++k) {
        const Tables::Triangle& triangle = _tables->triangles[_built + k];
        auto* leaf = new (*_arena) BVHStaticTriangle(triangle.material, triangle.indices);
        _leafRefList.push_back(LeafRef{ZTSharedPtr<const BVHStaticLeaf>(leaf),
                                       leaf->BVHStaticTriangle::computeBoundingBox(data),
                                       leaf->BVHStaticTriangle::computeCenter(data)});
    }
    return _leafRefList;
}

ZTSharedPtr<const BVHStaticNode> BVHStaticGeometryBuilder::buildSubtree()
{
    const std::size_t n = getNumLeafs();
    if (n == 0) return nullptr;
    const Tables::Triangle* const triangles = _tables->triangles.data() + _built;
    const BVHStaticData& data = *_staticData;
    const std::size_t listed = _leafRefList.size();
    ZTSharedPtr<const BVHStaticNode> root =
        SubtreeBuild(*_arena).build(n, [&](std::size_t k, SplitItem& item) -> ZTSharedPtr<const BVHStaticLeaf> {
            const Tables::Triangle& triangle = triangles[k];
            const ZTVec3<float>& va = data.getVertex(triangle.indices[0]);
            const ZTVec3<float>& vb = data.getVertex(triangle.indices[1]);
            const ZTVec3<float>& vc = data.getVertex(triangle.indices[2]);
            // The box and centre as the triangle computes them: the box
            // grown by the corners in turn (from the first corner, as the
            // corners are finite) and the centre from the first corner.
            const Lanes a = lanes(va), b = lanes(vb), c = lanes(vc);
            const Lanes low = a < b ? a : b, high = a > b ? a : b;
            const Lanes min = low < c ? low : c, max = high > c ? high : c;
            const Lanes center = a + ((b - a) + (c - a)) * 0.33333334f;
            std::memcpy(item.min, &min, sizeof item.min);
            std::memcpy(item.max, &max, sizeof item.max);
            std::memcpy(item.center, &center, sizeof item.center);
            if (k < listed) return std::move(_leafRefList[k].leaf);
            return ZTSharedPtr<const BVHStaticLeaf>(new (*_arena) BVHStaticTriangle(triangle.material, triangle.indices));
        });
    _leafRefList.clear();
    _built += n;
    return root;
}

} // namespace zentor
