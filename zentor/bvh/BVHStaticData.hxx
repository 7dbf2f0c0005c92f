#pragma once

#include <vector>

#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>
#include <zentor/structure/reserve_more.hxx>

namespace zentor {

// The tables a static tree indexes: vertices in the geometry's frame and
// materials.
class BVHStaticData : public ZTReferenced {
public:
    virtual ~BVHStaticData() = default;

    unsigned addVertex(const ZTVec3<float>& v)
    {
        _vertices.push_back(v);
        return static_cast<unsigned>(_vertices.size() - 1);
    }
    unsigned addMaterial(const ZTSharedPtr<const BVHMaterial>& material)
    {
        _materials.push_back(material);
        return static_cast<unsigned>(_materials.size() - 1);
    }
    // Room for `more` vertices.
    void reserveVertices(std::size_t more) { ztReserveMore(_vertices, more); }
    // The index must be below getNumVertices().
    const ZTVec3<float>& getVertex(unsigned i) const { return _vertices[i]; }
    unsigned getNumVertices() const { return static_cast<unsigned>(_vertices.size()); }
    // Null beyond the table.
    const BVHMaterial* getMaterial(unsigned i) const
    {
        return i < _materials.size() ? _materials[i].get() : nullptr;
    }
    unsigned getNumMaterials() const { return static_cast<unsigned>(_materials.size()); }
    // Gives back the unused storage once building is finished.
    void trim()
    {
        _vertices.shrink_to_fit();
        _materials.shrink_to_fit();
    }

private:
    std::vector<ZTVec3<float>> _vertices;
    std::vector<ZTSharedPtr<const BVHMaterial>> _materials;
};

} // namespace zentor
