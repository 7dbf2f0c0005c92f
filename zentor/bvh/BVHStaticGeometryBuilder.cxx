#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <zentor/structure/reserve_more.hxx>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zentor {

namespace {

bool isFinite(const ZTVec3<float>& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// What the split needs of one leaf, copied out of the leaf list once: the
// box (min and max, padded to four), the centre and the leaf's place in the
// list. The items stay where they are, in the order of the list; the split
// moves the items' byte offsets in their array.
struct alignas(16) SplitItem {
    float min[4];
    float max[4];
    float center[3];
    unsigned leaf;
};

// The arrays of the builds on one thread, kept between builds so that a
// tile's build takes no fresh memory after the first one. A build never
// starts another, so one set per thread serves them all.
struct SplitScratch {
    std::vector<SplitItem> items;
    // The items' offsets in the order of the runs.
    std::vector<std::size_t> order[2];
    // The leaves, moved out of the leaf list in its order: a leaf is taken
    // from a small array instead of the wide list.
    std::vector<ZTSharedPtr<const BVHStaticLeaf>> leaves;
    // Beyond this many items the arrays go back after the build (what a
    // thread keeps stays under 20 MB).
    static constexpr std::size_t KEPT = std::size_t(1) << 18;
};
thread_local SplitScratch t_splitScratch;

// Builds the tree over a leaf list. The split works on runs of the leaves'
// items (their offsets), and orders each run as pushing each leaf to the
// front of its list gives:
//   partition: below and above each in the reverse of the order met, the
//              below list first in the run;
//   gather:    the above list followed by the below list.
// A node's box is the union of its leaves' boxes taken in the order of its
// run (the order a partition met them in), by a pass over the run once it
// is settled.
//
// A run lives in one of two arrays, over the same positions in both, and is
// read forwards or backwards (`reversed`). A partition reads the run from
// one array and writes the below list forwards from the run's start and the
// above list backwards from its end into the other array: the below list is
// then a forward run there and the above list a reversed one, and nothing is
// copied back. A gather only ever follows a partition that left one list
// empty, where it changes nothing.
//
// The nodes are carved from the builder's arena and linked there without
// references; the build takes each leaf's reference out of the leaf list
// and gives those it linked back to the arena at the end.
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
        scratch.items.resize(n);
        scratch.leaves.resize(n);
        _leaves = scratch.leaves.data();
        SplitItem* const items = scratch.items.data();
        // The root's box: the union of the leaves' boxes in their order.
        Bounds box = emptyBounds();
        for (std::size_t k = 0; k < n; ++k) {
            SplitItem& item = items[k];
            _leaves[k] = leaf(k, item);
            item.leaf = static_cast<unsigned>(k);
            unite(box.min, box.max, item);
        }
        _items = reinterpret_cast<const char*>(items);
        ZTSharedPtr<const BVHStaticNode> root;
        if (n == 1) root = take(0);  // the first item's offset
        if (n > 1) {
            scratch.order[0].resize(n);
            scratch.order[1].resize(n);
            std::size_t* const order = scratch.order[0].data();
            for (std::size_t k = 0; k < n; ++k) order[k] = k * sizeof(SplitItem);
            root = build(Run{order, scratch.order[1].data(), 0, n, false}, box);
        }
        // The references of the leaves now linked in the tree go back to
        // the arena, which holds them.
        _arena.giveBack(_taken);
        scratch.leaves.clear();
        if (n > SplitScratch::KEPT) {
            scratch.items = std::vector<SplitItem>();
            scratch.order[0] = std::vector<std::size_t>();
            scratch.order[1] = std::vector<std::size_t>();
            scratch.leaves = std::vector<ZTSharedPtr<const BVHStaticLeaf>>();
        }
        return root;
    }

private:
    // Positions [begin, end) of `in`, read backwards when reversed; `out`
    // is the other array.
    struct Run {
        std::size_t* in;
        std::size_t* out;
        std::size_t begin, end;
        bool reversed;
    };
    // A box as the split takes it: the corners padded to four.
    struct alignas(16) Bounds {
        float min[4];
        float max[4];
    };
    static Bounds emptyBounds()
    {
        return Bounds{{ZTBoundingBox::LARGEST, ZTBoundingBox::LARGEST, ZTBoundingBox::LARGEST, 0},
                      {-ZTBoundingBox::LARGEST, -ZTBoundingBox::LARGEST, -ZTBoundingBox::LARGEST, 0}};
    }
    static void unite(float (&min)[4], float (&max)[4], const SplitItem& item)
    {
        // As ::min and ::max take them: on a tie (0 and -0) the new value.
        for (int c = 0; c < 4; ++c) {
            min[c] = min[c] < item.min[c] ? min[c] : item.min[c];
            max[c] = max[c] > item.max[c] ? max[c] : item.max[c];
        }
    }
    static ZTBoundingBox toBox(const Bounds& b)
    {
        return ZTBoundingBox(ZTVec3<float>(b.min[0], b.min[1], b.min[2]), ZTVec3<float>(b.max[0], b.max[1], b.max[2]));
    }
    static bool empty(const Bounds& b) { return b.min[0] > b.max[0] || b.min[1] > b.max[1] || b.min[2] > b.max[2]; }
    // The middle is a float: comparing float centres with it in float is
    // comparing them in double.
    static float splitValue(const Bounds& b, unsigned axis) { return (b.min[axis] + b.max[axis]) * 0.5f; }

    // Calls visit(offset) for the offsets at [first, last) in ascending
    // order of position, or at [last, first) in descending order, two to a
    // step of the loop.
    template <bool ASCENDING, typename Visit>
    static void each(const std::size_t* first, const std::size_t* last, Visit visit)
    {
        constexpr std::ptrdiff_t step = ASCENDING ? 1 : -1;
        const std::ptrdiff_t count = ASCENDING ? last - first : first - last;
        const std::size_t* at = first;
        for (const std::size_t* const pairsEnd = first + step * (count & ~std::ptrdiff_t(1)); at != pairsEnd;
             at += 2 * step) {
            visit(ASCENDING ? at[0] : at[-1]);
            visit(ASCENDING ? at[1] : at[-2]);
        }
        if (at != last) visit(ASCENDING ? at[0] : at[-1]);
    }

    // The union of the boxes of the leaves at [first, last) in ascending
    // order of position, or at [last, first) in descending order.
    template <bool ASCENDING>
    Bounds unionOf(const std::size_t* first, const std::size_t* last) const
    {
        const char* const items = _items;
#if defined(__SSE2__)
        // As ::min and ::max take them: on a tie (0 and -0) the new value,
        // which is what the SSE minimum and maximum give.
        __m128 min = _mm_setr_ps(ZTBoundingBox::LARGEST, ZTBoundingBox::LARGEST, ZTBoundingBox::LARGEST, 0);
        __m128 max = _mm_setr_ps(-ZTBoundingBox::LARGEST, -ZTBoundingBox::LARGEST, -ZTBoundingBox::LARGEST, 0);
        each<ASCENDING>(first, last, [&](std::size_t place) {
            const SplitItem& item = *reinterpret_cast<const SplitItem*>(items + place);
            min = _mm_min_ps(min, _mm_load_ps(item.min));
            max = _mm_max_ps(max, _mm_load_ps(item.max));
        });
        Bounds box;
        _mm_store_ps(box.min, min);
        _mm_store_ps(box.max, max);
#else
        Bounds box = emptyBounds();
        each<ASCENDING>(first, last, [&](std::size_t place) {
            const SplitItem& item = *reinterpret_cast<const SplitItem*>(items + place);
            for (int c = 0; c < 4; ++c) {
                box.min[c] = box.min[c] < item.min[c] ? box.min[c] : item.min[c];
                box.max[c] = box.max[c] > item.max[c] ? box.max[c] : item.max[c];
            }
        });
#endif
        return box;
    }

    // The box of a run: the union of its leaves' boxes in the order of the
    // run.
    Bounds boxOf(const Run& run) const
    {
        if (run.reversed) return unionOf<false>(run.in + run.end, run.in + run.begin);
        return unionOf<true>(run.in + run.begin, run.in + run.end);
    }

    // One pass of a partition over the leaves at [first, last) in ascending
    // order of position, or at [last, first) in descending order.
    // `centers` is the items' array offset to the centre's coordinate on
    // the axis.
    template <bool ASCENDING>
    static void sweep(const std::size_t* first, const std::size_t* last, const char* centers, float split,
                      std::size_t*& low, std::size_t*& highEnd)
    {
        std::size_t* next = low;
        std::size_t* nextEnd = highEnd;
        each<ASCENDING>(first, last, [&](std::size_t place) {
            const std::ptrdiff_t below = *reinterpret_cast<const float*>(centers + place) < split;
            // Into both places: the one that is not the item's is taken by a
            // later item or is the same place (the places left are as many
            // as the items to come).
            *next = place;
            nextEnd[-1] = place;
            next += below;
            nextEnd += below - 1;
        });
        low = next;
        highEnd = nextEnd;
    }

    // Splits the run on the axis into the other array; gives the size of
    // the below list, which begins the run. `run` becomes the whole
    // partitioned run when one list is empty.
    __attribute__((always_inline)) std::size_t partition(Run& run, unsigned axis, float split) const
    {
        const std::size_t n = run.end - run.begin;
        // The next place of the below list, and the one after the next place
        // of the above list.
        std::size_t* low = run.out + run.begin;
        std::size_t* highEnd = run.out + run.end;
        const char* const centers = _items + offsetof(SplitItem, center) + axis * sizeof(float);
        // Backwards over the run.
        if (run.reversed)
            sweep<true>(run.in + run.begin, run.in + run.end, centers, split, low, highEnd);
        else
            sweep<false>(run.in + run.end, run.in + run.begin, centers, split, low, highEnd);
        const std::size_t below = static_cast<std::size_t>(low - (run.out + run.begin));
        if (below == 0 || below == n) run = Run{run.out, run.in, run.begin, run.end, below == 0};
        return below;
    }

    // The item at an offset.
    const SplitItem& item(std::size_t place) const { return *reinterpret_cast<const SplitItem*>(_items + place); }

    // The leaf's node of the item at an offset, its reference taken out of
    // the leaf list.
    const BVHStaticNode* take(std::size_t place)
    {
        ++_taken;
        return _leaves[item(place).leaf].release();
    }

    // A child's tree; a single leaf needs neither box nor call, two leaves
    // need no call.
    const BVHStaticNode* child(const Run& run)
    {
        const std::size_t n = run.end - run.begin;
        if (n == 1) return take(run.in[run.begin]);
        const Bounds box = boxOf(run);
        if (n == 2) return empty(box) ? nullptr : pair(run, box, broadestAxis(box));
        return build(run, box);
    }

    // The axis a node over the box splits first: x when its extent is at
    // least that of y and of z, else y when at least that of z, else z.
    static unsigned broadestAxis(const Bounds& box)
    {
        const float size[3] = {box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]};
        if (size[0] >= size[1] && size[0] >= size[2]) return 0;
        if (size[1] >= size[2]) return 1;
        return 2;
    }

    // Two leaves: the split as the partitions give it, without them. A
    // partition that leaves one list empty turns the run's order round; the
    // one that divides puts the leaf below first whatever the order.
    const BVHStaticNode* pair(const Run& run, const Bounds& box, unsigned axis)
    {
        const std::size_t l0 = run.in[run.reversed ? run.begin + 1 : run.begin];
        const std::size_t l1 = run.in[run.reversed ? run.begin : run.begin + 1];
        const SplitItem &i0 = item(l0), &i1 = item(l1);
        std::size_t first = l0, second = l1;
        unsigned splitAxis = axis;
        auto divides = [&](unsigned a) {
            const float split = splitValue(box, a);
            const bool below0 = i0.center[a] < split, below1 = i1.center[a] < split;
            if (below0 == below1) return false;
            first = below0 ? l0 : l1;
            second = below0 ? l1 : l0;
            splitAxis = a;
            return true;
        };
        if (!divides(axis)) {
            bool split = false;
            for (unsigned other = 0; other < 3 && !split; ++other)
                if (other != axis) split = divides(other);
            if (!split) {
                // Three partitions turned the order round: the sort keeps
                // the second leaf first unless the first lies strictly
                // lower.
                const bool lower0 = i0.center[axis] < i1.center[axis];
                first = lower0 ? l0 : l1;
                second = lower0 ? l1 : l0;
            }
        }
        const BVHStaticNode* const firstNode = take(first);
        const BVHStaticNode* const secondNode = take(second);
        return _arena.binary(splitAxis, firstNode, secondNode, toBox(box));
    }

    // The tree over a run of two leaves or more, with the run's box.
    const BVHStaticNode* build(Run run, const Bounds& box)
    {
        const std::size_t n = run.end - run.begin;
        if (empty(box)) return nullptr;
        unsigned axis = broadestAxis(box);
        if (n == 2) return pair(run, box, axis);

        // The below list is a forward run, the above list a reversed one.
        std::size_t below = partition(run, axis, splitValue(box, axis));
        bool aboveReversed = true;
        if (below == 0 || below == n) {
            bool split = false;
            for (unsigned other = 0; other < 3 && !split; ++other) {
                if (other == axis) continue;
                below = partition(run, other, splitValue(box, other));
                if (below != 0 && below != n) {
                    axis = other;
                    split = true;
                }
            }
            if (!split) {
                // Every centre on one split plane: halve the sorted list,
                // dealing its first leaf to the front of the below list and
                // its last to the front of the above list in turn.
                std::size_t* const sorted = run.out + run.begin;
                for (std::size_t j = 0; j < n; ++j) sorted[j] = run.in[run.reversed ? run.end - 1 - j : run.begin + j];
                std::stable_sort(sorted, sorted + n, [this, axis](std::size_t a, std::size_t b) {
                    return item(a).center[axis] < item(b).center[axis];
                });
                below = (n + 1) / 2;
                std::reverse(sorted, sorted + below);
                aboveReversed = false;
            }
        }

        // Both halves hold leaves, so every level makes the runs smaller.
        assert(below > 0 && below < n);
        const BVHStaticNode* const firstNode = child(Run{run.out, run.in, run.begin, run.begin + below, false});
        const BVHStaticNode* const secondNode =
            child(Run{run.out, run.in, run.begin + below, run.end, aboveReversed});
        if (!firstNode) return secondNode;
        if (!secondNode) return firstNode;
        return _arena.binary(axis, firstNode, secondNode, toBox(box));
    }

    ZTSharedPtr<const BVHStaticLeaf>* _leaves = nullptr;
    // The items, as bytes for their offsets.
    const char* _items = nullptr;
    BVHStaticNodeArena& _arena;
    // The leaves taken out of the leaf list.
    std::size_t _taken = 0;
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
