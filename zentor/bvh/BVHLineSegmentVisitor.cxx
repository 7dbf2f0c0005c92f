#include <zentor/bvh/BVHLineSegmentVisitor.hxx>

#include <algorithm>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticNode.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>

namespace zentor {

bool BVHLineSegmentVisitor::intersects(const ZTBoundingSphere& sphere) const
{
    if (sphere.empty()) return false;
    const ZTVec3<double> toCenter = sphere.getCenter() - _start;
    const double len2 = dot(_direction, _direction);
    double t = len2 > 0 ? dot(toCenter, _direction) / len2 : 0.0;
    t = std::min(1.0, std::max(0.0, t));
    return distSqr(_start + t * _direction, sphere.getCenter()) <= sphere.getRadius2();
}

bool BVHLineSegmentVisitor::intersects(const ZTBoundingBox& box) const
{
    if (box.empty()) return false;
    double t0 = 0.0, t1 = 1.0;
    for (int i = 0; i < 3; ++i) {
        const double lo = box.getMin()[i], hi = box.getMax()[i];
        const double s = _start[i], d = _direction[i];
        if (d == 0.0) {
            if (s < lo || s > hi) return false;
            continue;
        }
        double a = (lo - s) / d, b = (hi - s) / d;
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return false;
    }
    return true;
}

void BVHLineSegmentVisitor::apply(const BVHStaticTriangle& triangle, const BVHStaticData& data)
{
    // Möller-Trumbore in double precision.
    const ZTVec3<double> a(data.getVertex(triangle.getIndex(0)));
    const ZTVec3<double> b(data.getVertex(triangle.getIndex(1)));
    const ZTVec3<double> c(data.getVertex(triangle.getIndex(2)));
    const ZTVec3<double> e1 = b - a, e2 = c - a;
    const ZTVec3<double> p = cross(_direction, e2);
    const double det = dot(e1, p);
    if (det == 0.0) return;
    const double inv = 1.0 / det;
    const ZTVec3<double> s = _start - a;
    const double u = dot(s, p) * inv;
    if (u < 0.0 || u > 1.0) return;
    const ZTVec3<double> q = cross(s, e1);
    const double v = dot(_direction, q) * inv;
    if (v < 0.0 || u + v > 1.0) return;
    const double t = dot(e2, q) * inv;
    if (t < 0.0 || t > 1.0 || (_haveHit && t >= 1.0)) return;

    _direction *= t;
    _haveHit = true;
    _normal = normalize(cross(e1, e2));
    _material = data.getMaterial(triangle.getMaterialIndex());
}

void BVHLineSegmentVisitor::apply(const BVHStaticBinary& node, const BVHStaticData& data)
{
    if (!intersects(node.getBoundingBox())) return;
    node.traverse(*this, data, ZTVec3<float>(_start));
}

void BVHLineSegmentVisitor::apply(BVHTerrainTile& node)
{
    if (!intersects(node.getBoundingSphere())) return;
    node.traverse(*this);
    if (_haveHit && !_material) _material = node.getMaterial(*this);
}

void BVHLineSegmentVisitor::apply(BVHStaticGeometry& node)
{
    if (!intersects(node.getBoundingSphere())) return;
    if (node.getStaticNode() && node.getStaticData())
        node.getStaticNode()->accept(*this, *node.getStaticData());
}

void BVHLineSegmentVisitor::apply(BVHLineGeometry&) {}

void BVHLineSegmentVisitor::apply(BVHTransform& node) { apply(static_cast<BVHGroup&>(node)); }
void BVHLineSegmentVisitor::apply(BVHPageNode& node) { apply(static_cast<BVHGroup&>(node)); }

void BVHLineSegmentVisitor::apply(BVHGroup& node)
{
    if (!intersects(node.getBoundingSphere())) return;
    node.traverse(*this);
}

} // namespace zentor
