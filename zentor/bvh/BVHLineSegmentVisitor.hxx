#pragma once

#include <cstdint>

#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/bvh/BVHVisitor.hxx>
#include <zentor/math/ZTBoundingBox.hxx>
#include <zentor/math/ZTBoundingSphere.hxx>
#include <zentor/math/ZTMatrix4.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

// Casts a segment through a tree and keeps the nearest hit: every hit
// shortens the segment so that it ends there, and every later test is made
// against the shorter segment. Triangles and boxes are tested in single
// precision, so trees keep their vertices near their own origin. After the
// traversal the segment's end is the nearest hit, with the surface normal,
// the velocities of the surface, its material and the identifier of the
// innermost moving transform above it.
class BVHLineSegmentVisitor : public BVHVisitor {
public:
    BVHLineSegmentVisitor(const ZTVec3<double>& start, const ZTVec3<double>& end, double time = 0)
        : _start(start), _direction(end - start), _time(time)
    {
    }

    bool empty() const { return !_haveHit; }
    bool hasHit() const { return _haveHit; }
    const ZTVec3<double>& getStart() const { return _start; }
    const ZTVec3<double>& getDirection() const { return _direction; }
    // The end of the current segment: the nearest hit once there is one.
    ZTVec3<double> getPoint() const { return _start + _direction; }
    ZTVec3<double> getEnd() const { return getPoint(); }
    double getTime() const { return _time; }
    // Unit length for a triangle hit; zero for a degenerate triangle.
    const ZTVec3<double>& getNormal() const { return _normal; }
    const ZTVec3<double>& getLinearVelocity() const { return _linearVelocity; }
    const ZTVec3<double>& getAngularVelocity() const { return _angularVelocity; }
    const BVHMaterial* getMaterial() const { return _material.get(); }
    // The innermost moving transform above the hit; 0 for none.
    std::uint32_t getId() const { return _id; }

    void apply(const BVHStaticTriangle& triangle, const BVHStaticData& data) override;
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override;
    void apply(BVHTerrainTile& node) override;
    void apply(BVHStaticGeometry& node) override;
    void apply(BVHLineGeometry& node) override;
    void apply(BVHMovingTransform& node) override;
    void apply(BVHTransform& node) override;
    void apply(BVHPageNode& node) override;
    void apply(BVHGroup& node) override;

protected:
    // Whether the current segment reaches the sphere (an empty one counts
    // with the size of its radius) or the box.
    bool intersects(const ZTBoundingSphere& sphere) const;
    bool intersects(const ZTBoundingBox& box) const;

private:
    // Visits a group's children in a frame of their own (when the segment
    // reaches their sphere there, if one is given): false, with the visitor
    // as it was, when none was hit.
    bool visitInFrame(BVHGroup& node, const ZTMatrix4d& toLocal, const ZTBoundingSphere* localSphere = nullptr);
    // Brings the segment's end and the normal of a hit in a frame back out.
    void leaveFrame(const ZTVec3<double>& outerStart, const ZTMatrix4d& toWorld);

    ZTVec3<double> _start, _direction;
    double _time;
    ZTVec3<double> _normal;
    ZTVec3<double> _linearVelocity, _angularVelocity;
    // Held, not only referenced: a terrain tile may make the material it
    // answers for one query.
    ZTSharedPtr<const BVHMaterial> _material;
    std::uint32_t _id = 0;
    bool _haveHit = false;
};

} // namespace zentor
