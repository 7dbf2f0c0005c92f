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
    // One accepted triangle's leaf with the box and centre the split works
    // on.
    struct LeafRef {
        ZTSharedPtr<const BVHStaticLeaf> leaf;
        ZTBoundingBox box;
        ZTVec3<float> center;
    };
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

    // The tree over every triangle added since the last build, null for
    // none. Later triangles that repeat one of these are still dropped.
    ZTSharedPtr<const BVHStaticNode> buildSubtree();

    bool isEmpty() const { return getNumLeafs() == 0; }
    unsigned getNumLeafs() const;
    // The leaves of the triangles accepted since the last build, in order
    // of acceptance, made now (a build otherwise makes them itself): the
    // next tree has these very leaves.
    const LeafRefList& getLeafRefList() const;
    BVHStaticData* getStaticData() const { return _staticData.get(); }

private:
    // The lookup tables and the triangle list of a build (defined with the
    // builder): a thread keeps a few between builds, so that a build takes
    // no fresh memory for them after the first. A builder takes a set at
    // its first triangle or vertex and gives it back when it goes; builders
    // that nest take sets of their own.
    struct Tables;
    struct TablePool;
    Tables& tables();
    void giveBackTables();

    ZTSharedPtr<BVHStaticData> _staticData;
    // The nodes of the trees built here: leaves and inner nodes.
    BVHStaticNodeArena* _arena;
    Tables* _tables = nullptr;
    // The triangles before this one went into trees already.
    std::size_t _built = 0;
    // The leaves listed so far of the triangles since the last build.
    mutable LeafRefList _leafRefList;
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
        // Corners looked up before go straight to the builder.
        const unsigned known1 = _index[i1], known2 = _index[i2], known3 = _index[i3];
        if (known1 < NOT_LOOKED_UP && known2 < NOT_LOOKED_UP && known3 < NOT_LOOKED_UP) {
            builder.addTriangleByIndex(known1, known2, known3);
            return;
        }
        // A corner that is not finite drops the triangle before any lookup.
        if (!finite(i1, place) || !finite(i2, place) || !finite(i3, place)) return;
        // In corner order: the order of first lookups numbers the vertices.
        const unsigned a = index(builder, i1), b = index(builder, i2), c = index(builder, i3);
        builder.addTriangleByIndex(a, b, c);
    }

    // The same for `triangles` triangles, three corners each.
    template <typename Place>
    void addTriangles(BVHStaticGeometryBuilder& builder, const unsigned* corners, std::size_t triangles, Place place)
    {
        for (const unsigned* end = corners + 3 * triangles; corners != end; corners += 3)
            addTriangle(builder, corners[0], corners[1], corners[2], place);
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
