/*
 * Computes the bounding spheres of static and line geometry, and the boxes the first of these
 * rests on. A static tree sends a box visitor to its root and wraps a sphere round the result; the
 * visitor does not descend, since a binary node already stores its box. Dynamic nodes contribute
 * their cached sphere instead.
 */
#include <zentor/bvh/BVHStaticGeometry.hxx>

#include <zentor/bvh/BVHBoundingBoxVisitor.hxx>
#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/bvh/BVHMovingTransform.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>

namespace zentor {

void BVHStaticGeometry::accept(BVHVisitor& visitor) { visitor.apply(*this); }

ZTBoundingSphere BVHStaticGeometry::computeBoundingSphere() const
{
    ZTBoundingSphere sphere;
    // The builder gives a null root when it has no triangles; the sphere then stays as
    // constructed.
    if (!_root || !_data) return sphere;
    BVHBoundingBoxVisitor visitor;
    _root->accept(visitor, *_data);
    sphere.expandBy(visitor.getBox());
    return sphere;
}

void BVHLineGeometry::accept(BVHVisitor& visitor) { visitor.apply(*this); }

ZTBoundingSphere BVHLineGeometry::computeBoundingSphere() const
{
    ZTBoundingSphere sphere;
    // A sphere is convex, so one that holds both ends holds the whole segment.
    sphere.expandBy(ZTVec3<double>(_segment.getStart()));
    sphere.expandBy(ZTVec3<double>(_segment.getEnd()));
    return sphere;
}

void BVHBoundingBoxVisitor::apply(const BVHStaticTriangle& triangle, const BVHStaticData& data)
{
    _box.expandBy(triangle.computeBoundingBox(data));
}
void BVHBoundingBoxVisitor::apply(const BVHStaticBinary& node, const BVHStaticData&)
{
    _box.expandBy(node.getBoundingBox());
}
// A dirty sphere is recomputed by this call, so visiting a dynamic node can change its cache.
void BVHBoundingBoxVisitor::apply(BVHTerrainTile& node) { _box.expandBy(node.getBoundingSphere()); }
void BVHBoundingBoxVisitor::apply(BVHStaticGeometry& node) { _box.expandBy(node.getBoundingSphere()); }
void BVHBoundingBoxVisitor::apply(BVHLineGeometry& node) { _box.expandBy(node.getBoundingSphere()); }
void BVHBoundingBoxVisitor::apply(BVHMovingTransform& node) { _box.expandBy(node.getBoundingSphere()); }
void BVHBoundingBoxVisitor::apply(BVHTransform& node) { _box.expandBy(node.getBoundingSphere()); }
void BVHBoundingBoxVisitor::apply(BVHPageNode& node) { _box.expandBy(node.getBoundingSphere()); }
void BVHBoundingBoxVisitor::apply(BVHGroup& node) { _box.expandBy(node.getBoundingSphere()); }

} // namespace zentor
