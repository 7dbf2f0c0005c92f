#pragma once

#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/bvh/BVHVisitor.hxx>
#include <zentor/math/ZTBoundingBox.hxx>
#include <zentor/math/ZTBoundingSphere.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

// Casts a segment through a tree and keeps the nearest hit: every hit
// shortens the segment so that it ends there.
class BVHLineSegmentVisitor : public BVHVisitor {
public:
    BVHLineSegmentVisitor(const ZTVec3<double>& start, const ZTVec3<double>& end)
        : _start(start), _direction(end - start)
    {
    }

    bool empty() const { return !_haveHit; }
    bool hasHit() const { return _haveHit; }
    const ZTVec3<double>& getStart() const { return _start; }
    const ZTVec3<double>& getDirection() const { return _direction; }
    // The end of the current segment: the nearest hit once there is one.
    ZTVec3<double> getPoint() const { return _start + _direction; }
    const ZTVec3<double>& getNormal() const { return _normal; }
    const BVHMaterial* getMaterial() const { return _material.get(); }

    void apply(const BVHStaticTriangle& triangle, const BVHStaticData& data) override;
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override;
    void apply(BVHTerrainTile& node) override;
    void apply(BVHStaticGeometry& node) override;
    void apply(BVHLineGeometry& node) override;
    void apply(BVHTransform& node) override;
    void apply(BVHPageNode& node) override;
    void apply(BVHGroup& node) override;

protected:
    bool intersects(const ZTBoundingSphere& sphere) const;
    bool intersects(const ZTBoundingBox& box) const;

private:
    ZTVec3<double> _start, _direction;
    bool _haveHit = false;
    ZTVec3<double> _normal;
    ZTSharedPtr<const BVHMaterial> _material;
};

} // namespace zentor
