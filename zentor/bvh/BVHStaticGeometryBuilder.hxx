// Gathers triangles with their materials and turns them into one immutable
// static tree over shared vertex and material tables.
#pragma once

#include <list>
#include <map>
#include <set>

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
    using LeafRefList = std::list<LeafRef>;

    BVHStaticGeometryBuilder();
    virtual ~BVHStaticGeometryBuilder();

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

    // The tree over the given leaves, which the list gives up; null for none.
    ZTSharedPtr<const BVHStaticNode> buildSubtree(LeafRefList& leafRefList) const;
    // The tree over every triangle added so far (the leaf list is consumed).
    ZTSharedPtr<const BVHStaticNode> buildSubtree() { return buildSubtree(_leafRefList); }

    bool isEmpty() const { return _leafRefList.empty(); }
    unsigned getNumLeafs() const { return static_cast<unsigned>(_leafRefList.size()); }
    const LeafRefList& getLeafRefList() const { return _leafRefList; }
    BVHStaticData* getStaticData() const { return _staticData.get(); }

private:
    struct VertexLess {
        bool operator()(const ZTVec3<float>& a, const ZTVec3<float>& b) const
        {
            if (a.x() != b.x()) return a.x() < b.x();
            if (a.y() != b.y()) return a.y() < b.y();
            return a.z() < b.z();
        }
    };
    struct TripleLess {
        bool operator()(const ZTVec3<unsigned>& a, const ZTVec3<unsigned>& b) const
        {
            if (a[0] != b[0]) return a[0] < b[0];
            if (a[1] != b[1]) return a[1] < b[1];
            return a[2] < b[2];
        }
    };

    ZTSharedPtr<BVHStaticData> _staticData;
    LeafRefList _leafRefList;
    std::map<ZTVec3<float>, unsigned, VertexLess> _vertexMap;
    std::set<ZTVec3<unsigned>, TripleLess> _triangleSet;
    std::map<const BVHMaterial*, unsigned> _materialMap;
    const BVHMaterial* _currentMaterial = nullptr;
    unsigned _currentMaterialIndex = ~0u;
};

} // namespace zentor
