// Gathers triangles with their materials and turns them into one immutable
// static tree over shared vertex and material tables.
#pragma once

#include <cmath>
#include <map>
#include <vector>

#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/bvh/BVHStaticData.hxx>
#include <zentor/bvh/BVHStaticNode.hxx>
#include <zentor/math/ZTBoundingBox.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

class BVHStaticGeometryBuilder : public ZTReferenced {
public:
    // One accepted triangle with the box and centre the split works on.
    struct LeafRef {
        ZTSharedPtr<const BVHStaticLeaf> leaf;
        ZTBoundingBox box;
        ZTVec3<float> center;
    };
    // In order of acceptance. The build copies each leaf's box and centre
    // once; its split lists are runs of those copies.
    using LeafRefList = std::vector<LeafRef>;

    BVHStaticGeometryBuilder();
    virtual ~BVHStaticGeometryBuilder();
    BVHStaticGeometryBuilder(const BVHStaticGeometryBuilder&) = delete;
    BVHStaticGeometryBuilder& operator=(const BVHStaticGeometryBuilder&) = delete;

    // The index of a material (null too) in the material table, added on
    // first use.
    unsigned materialIndex(const BVHMaterial* material);
    // Triangles added from now on carry this material.
    void setCurrentMaterial(const BVHMaterial* material);
    const BVHMaterial* getCurrentMaterial() const { return _currentMaterial; }
    unsigned getCurrentMaterialIndex() const { return _currentMaterialIndex; }

    // The index of an exactly equal vertex, the vertex being appended first
    // when the table has none.
    unsigned vertexIndex(const ZTVec3<float>& v);

    // Adds a triangle with the current material. A triangle whose three
    // vertices were already added (in any order) is dropped, and so is one
    // with a vertex that is not finite. The indices are stored ascending.
    void addTriangle(const ZTVec3<float>& v1, const ZTVec3<float>& v2, const ZTVec3<float>& v3);
    // The same for finite vertices already in the table, by their indices
    // (what vertexIndex gave for them, in the order of the corners).
    void addTriangleByIndex(unsigned i1, unsigned i2, unsigned i3);

    // Room for `triangles` more triangles over `vertices` more vertices, so
    // that a drawable whose sizes are known fills its tables without growing
    // them on the way.
    void reserve(std::size_t triangles, std::size_t vertices);

    // The tree over the given leaves, which the list gives up; null for none.
    ZTSharedPtr<const BVHStaticNode> buildSubtree(LeafRefList& leafRefList) const;
    // The tree over every triangle added so far (the leaf list is consumed).
    ZTSharedPtr<const BVHStaticNode> buildSubtree() { return buildSubtree(_leafRefList); }

    bool isEmpty() const { return _leafRefList.empty(); }
    unsigned getNumLeafs() const { return static_cast<unsigned>(_leafRefList.size()); }
    const LeafRefList& getLeafRefList() const { return _leafRefList; }
    BVHStaticData* getStaticData() const { return _staticData.get(); }

private:
    // An open-addressing table of indices into an outside array: slot
    // values are those indices, the array holds what they stand for.
    class IndexTable {
    public:
        // The stored index whose item equals the one `equal` looks for, or,
        // when there is none, `fresh` after storing it.
        template <typename Hash, typename Equal>
        unsigned findOrInsert(std::size_t hash, Equal equal, unsigned fresh, Hash rehash);
        // Room for `count` stored indices in all.
        template <typename Hash>
        void reserve(std::size_t count, Hash rehash);

    private:
        template <typename Hash>
        void grow(std::size_t size, Hash rehash);

        std::vector<unsigned> _slots;
        std::size_t _used = 0;
    };

    ZTSharedPtr<BVHStaticData> _staticData;
    // The nodes of the trees built here: leaves and inner nodes.
    BVHStaticNodeArena* _arena;
    LeafRefList _leafRefList;
    // The vertex lookup (exact float equality: -0 and 0 are one vertex) and
    // the set of accepted triangles (sorted index triples). Indices go by
    // first use, so no order of either is ever seen.
    IndexTable _vertexMap;
    IndexTable _triangleSet;
    std::vector<ZTVec3<unsigned>> _triangles;
    std::map<const BVHMaterial*, unsigned> _materialMap;
    const BVHMaterial* _currentMaterial = nullptr;
    unsigned _currentMaterialIndex = ~0u;
};

// Triangles given by positions in a vertex list that stays the same while
// they come (a drawable's vertex array): each list entry is placed and
// looked up in the builder once, at its first use, instead of at every
// corner. The builder sees the vertex lookups and triangles in the order
// addTriangle would give for the placed corners.
//
//   BVHVertexListIndex cache;
//   cache.reset(list.size());
//   cache.addTriangle(builder, i, j, k, [&](unsigned n) { return placed(list[n]); });
class BVHVertexListIndex {
public:
    void reset(std::size_t count)
    {
        _index.assign(count, UNPLACED);
        _placed.resize(count);
    }
    // For a list whose generation number changes whenever it does: resets
    // for a list of `count` entries unless the generation is the one the
    // entries were placed for.
    void track(unsigned generation, std::size_t count)
    {
        if (_tracking && generation == _generation) return;
        reset(count);
        _generation = generation;
        _tracking = true;
    }
    // The entries are stale whatever the generation (the builder changed).
    void forget() { _tracking = false; }

    template <typename Place>
    void addTriangle(BVHStaticGeometryBuilder& builder, unsigned i1, unsigned i2, unsigned i3, Place place)
    {
        // A corner that is not finite drops the triangle before any lookup.
        if (!finite(i1, place) || !finite(i2, place) || !finite(i3, place)) return;
        // In corner order: the order of first lookups numbers the vertices.
        const unsigned a = index(builder, i1), b = index(builder, i2), c = index(builder, i3);
        builder.addTriangleByIndex(a, b, c);
    }

private:
    static constexpr unsigned UNPLACED = ~0u, NOT_FINITE = ~0u - 1, NOT_LOOKED_UP = ~0u - 2;

    template <typename Place>
    bool finite(unsigned i, Place& place)
    {
        if (_index[i] == UNPLACED) {
            const ZTVec3<float> v = place(i);
            _placed[i] = v;
            _index[i] = std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()) ? NOT_LOOKED_UP
                                                                                               : NOT_FINITE;
        }
        return _index[i] != NOT_FINITE;
    }
    unsigned index(BVHStaticGeometryBuilder& builder, unsigned i)
    {
        if (_index[i] == NOT_LOOKED_UP) _index[i] = builder.vertexIndex(_placed[i]);
        return _index[i];
    }

    std::vector<unsigned> _index;
    std::vector<ZTVec3<float>> _placed;
    unsigned _generation = 0;
    bool _tracking = false;
};

} // namespace zentor
