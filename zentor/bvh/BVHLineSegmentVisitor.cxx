#include <zentor/bvh/BVHLineSegmentVisitor.hxx>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/bvh/BVHMovingTransform.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticNode.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>

namespace zentor {

namespace {

// The smallest normal float: below it a determinant or a length is noise.
constexpr float FLOAT_MIN = 1.1754944e-38f;
// How far outside its edges a triangle still counts as hit, relative to its
// size, so that a segment through a shared edge hits one of the two.
constexpr float EPSILON = 1e-4f;

// Whether a triangle (first vertex, edges, and the edges' cross product in
// double precision) is flat within the rounding of its float coordinates:
// two vertices that rounded to one point, or three that lie in a line. Its
// smallest height (twice the area over the longest edge) is then no more
// than a vertex may have moved when it was stored as floats, so it has no
// plane of its own and the determinant of the hit test is noise.
bool isDegenerate(const ZTVec3<float>& v0, const ZTVec3<float>& e1, const ZTVec3<float>& e2,
                  const ZTVec3<double>& normal)
{
    const ZTVec3<double> a(v0), b = a + ZTVec3<double>(e1), c = a + ZTVec3<double>(e2);
    double extent = 0;
    for (const ZTVec3<double>* p : {&a, &b, &c})
        for (int i = 0; i < 3; ++i) extent = std::max(extent, std::fabs((*p)[i]));
    const double rounding = extent * std::numeric_limits<float>::epsilon();
    const ZTVec3<double> e1d(e1), e2d(e2);
    const double longest = std::sqrt(std::max({dot(e1d, e1d), dot(e2d, e2d), dot(e2d - e1d, e2d - e1d)}));
    return norm(normal) <= 2 * rounding * longest;
}

} // namespace

bool BVHLineSegmentVisitor::intersects(const ZTBoundingSphere& sphere) const
{
    const double r2 = sphere.getRadius2();
    const double length = norm(_direction);
    const ZTVec3<double> w = sphere.getCenter() - _start;
    const double p = dot(w, _direction) / length;
    const double e = dot(w, w);
    // Behind the start, which lies outside.
    if (p < 0 && e > r2) return false;
    // The line passes too far from the centre.
    const double off2 = e - p * p;
    if (off2 > r2) return false;
    // The sphere begins beyond the end.
    return !(p - std::sqrt(r2 - off2) > length);
}

bool BVHLineSegmentVisitor::intersects(const ZTBoundingBox& box) const
{
    // Separating axes in single precision: the three box axes and their
    // cross products with the segment; touching is intersecting. Each bound
    // is widened by the triangles' own tolerance: a segment that runs along a
    // large box's face within a float's rounding of it would otherwise miss a
    // triangle that the triangle test accepts (a query through a grid vertex).
    const ZTVec3<float> h = ZTVec3<float>(_direction) * 0.5f;
    const ZTVec3<float> m = ZTVec3<float>(_start) + h;
    const ZTVec3<float> b = (box.getMin() + box.getMax()) * 0.5f;
    const ZTVec3<float> e = (box.getMax() - box.getMin()) * 0.5f;
    const ZTVec3<float> t = m - b;
    const ZTVec3<float> a(std::fabs(h.x()), std::fabs(h.y()), std::fabs(h.z()));
    constexpr float widen = 1 + EPSILON;
    if (std::fabs(t.x()) > (e.x() + a.x()) * widen) return false;
    if (std::fabs(t.y()) > (e.y() + a.y()) * widen) return false;
    if (std::fabs(t.z()) > (e.z() + a.z()) * widen) return false;
    if (std::fabs(t.y() * h.z() - t.z() * h.y()) > (e.y() * a.z() + e.z() * a.y()) * widen) return false;
    if (std::fabs(t.x() * h.z() - t.z() * h.x()) > (e.x() * a.z() + e.z() * a.x()) * widen) return false;
    if (std::fabs(t.x() * h.y() - t.y() * h.x()) > (e.x() * a.y() + e.y() * a.x()) * widen) return false;
    return true;
}

void BVHLineSegmentVisitor::apply(const BVHStaticTriangle& triangle, const BVHStaticData& data)
{
    const ZTVec3<float>& v0 = data.getVertex(triangle.getIndex(0));
    const ZTVec3<float> e1 = data.getVertex(triangle.getIndex(1)) - v0;
    const ZTVec3<float> e2 = data.getVertex(triangle.getIndex(2)) - v0;
    const ZTVec3<float> s(_start), d(_direction);

    // Möller-Trumbore without division: t, u and v scaled by |det|.
    const ZTVec3<float> q = cross(d, e2);
    const float det = dot(e1, q);
    const float k = std::signbit(det) ? -1.0f : 1.0f;
    const float a = std::fabs(det);
    const ZTVec3<float> w = s - v0;
    const ZTVec3<float> r = cross(w, e1);
    const float t = dot(r, e2) * k;
    const float u = dot(w, q) * k;
    const float v = dot(r, d) * k;
    if (t < 0 || t > a) return;
    if (u < -(a * EPSILON) || v < -(a * EPSILON) || u + v > a * EPSILON + a) return;
    if (a <= FLOAT_MIN) return;

    const ZTVec3<double> v0d(v0), e1d(e1), e2d(e2);
    const ZTVec3<double> nd = cross(e1d, e2d);
    if (isDegenerate(v0, e1, e2, nd)) return;

    // The test above decides in single precision whether the triangle is
    // hit; where is worked out again in double precision on the same float
    // vertices: over a segment of kilometres the float ratio is millimetres
    // off, and a neighbour sharing the hit vertex would move the hit by that
    // much. A plane that the exact test puts beyond the current end (by more
    // than that rounding) is no nearer hit.
    const double denominator = dot(_direction, nd);
    double fraction = static_cast<double>(t) / static_cast<double>(a);
    if (denominator != 0) {
        constexpr double rounding = 1e-7;
        const double exact = dot(v0d - _start, nd) / denominator;
        if (exact > 1 + rounding || exact < -rounding) return;
        fraction = std::min(1.0, std::max(0.0, exact));
    }
    _direction = _direction * fraction;
    const ZTVec3<float> n = cross(e1, e2);
    const float length = norm(n);
    _normal = length > FLOAT_MIN ? ZTVec3<double>(n / length) : ZTVec3<double>();
    _linearVelocity = ZTVec3<double>();
    _angularVelocity = ZTVec3<double>();
    _material = data.getMaterial(triangle.getMaterialIndex());
    _id = 0;
    _haveHit = true;
}

void BVHLineSegmentVisitor::apply(const BVHStaticBinary& node, const BVHStaticData& data)
{
    const ZTBoundingBox& box = node.getBoundingBox();
    if (!intersects(box)) return;
    // The near child first: its hits shorten the segment for the far one.
    const unsigned axis = node.getSplitAxis();
    const BVHStaticNode* first = node.getLeftChild();
    const BVHStaticNode* second = node.getRightChild();
    if (!(_start[axis] < (box.getMin()[axis] + box.getMax()[axis]) * 0.5f)) std::swap(first, second);
    if (first) first->accept(*this, data);
    if (second) second->accept(*this, data);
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

bool BVHLineSegmentVisitor::visitInFrame(BVHGroup& node, const ZTMatrix4d& toLocal,
                                         const ZTBoundingSphere* localSphere)
{
    const ZTVec3<double> start = _start, direction = _direction;
    const bool hadHit = _haveHit;
    _haveHit = false;
    _start = toLocal.xformPt(start);
    _direction = toLocal.xformVec(direction);
    if (!localSphere || intersects(*localSphere)) node.traverse(*this);
    if (_haveHit) return true;
    _start = start;
    _direction = direction;
    _haveHit = hadHit;
    return false;
}

void BVHLineSegmentVisitor::leaveFrame(const ZTVec3<double>& outerStart, const ZTMatrix4d& toWorld)
{
    const ZTVec3<double> end = toWorld.xformPt(_start + _direction);
    _start = outerStart;
    _direction = end - outerStart;
    _normal = toWorld.xformVec(_normal);
}

void BVHLineSegmentVisitor::apply(BVHMovingTransform& node)
{
    // The node's own sphere holds at its reference time only; the children's
    // sphere in their frame holds at any time.
    const ZTVec3<double> outerStart = _start;
    const ZTBoundingSphere localSphere = node.computeLocalBoundingSphere();
    if (!visitInFrame(node, node.getToLocalTransform(_time), &localSphere)) return;
    const ZTMatrix4d toWorld = node.getToWorldTransform(_time);
    // The surface turns about the frame's origin: its velocity at the hit.
    const ZTVec3<double>& omega = node.getAngularVelocity();
    _linearVelocity += node.getLinearVelocity() + cross(omega, _start + _direction);
    _angularVelocity += omega;
    _linearVelocity = toWorld.xformVec(_linearVelocity);
    _angularVelocity = toWorld.xformVec(_angularVelocity);
    leaveFrame(outerStart, toWorld);
    if (_id == 0) _id = node.getId();
}

void BVHLineSegmentVisitor::apply(BVHTransform& node)
{
    if (!intersects(node.getBoundingSphere())) return;
    const ZTVec3<double> outerStart = _start;
    if (!visitInFrame(node, node.getToLocalTransform())) return;
    _linearVelocity = node.vecToWorld(_linearVelocity);
    _angularVelocity = node.vecToWorld(_angularVelocity);
    leaveFrame(outerStart, node.getToWorldTransform());
}

void BVHLineSegmentVisitor::apply(BVHPageNode& node)
{
    if (!intersects(node.getBoundingSphere())) return;
    node.traverse(*this);
}

void BVHLineSegmentVisitor::apply(BVHGroup& node)
{
    if (!intersects(node.getBoundingSphere())) return;
    node.traverse(*this);
}

} // namespace zentor
