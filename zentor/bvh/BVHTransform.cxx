/*
 * Places a group's children in world space, by a fixed pair of inverse matrices or by a pair that
 * holds at a reference time and is carried on by constant velocities. The setters replace both
 * matrices together and invalidate the bound. That bound is the group's own sphere mapped through
 * the to-world matrix.
 */
#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHMovingTransform.hxx>
#include <zentor/bvh/BVHVisitor.hxx>

namespace zentor {

namespace {

// The children's sphere seen through a to-world matrix.
ZTBoundingSphere sphereToWorld(const ZTBoundingSphere& local, const ZTMatrix4d& toWorld, double scale)
{
    // An empty sphere stays empty instead of gaining a centre; otherwise radius 2 with scale 3
    // gives 6.
    if (local.empty()) return local;
    return ZTBoundingSphere(toWorld.xformPt(local.getCenter()), local.getRadius() * scale);
}

} // namespace

BVHTransform::~BVHTransform() = default;

void BVHTransform::accept(BVHVisitor& visitor) { visitor.apply(*this); }

ZTBoundingSphere BVHTransform::computeBoundingSphere() const
{
    return sphereToWorld(BVHGroup::computeBoundingSphere(), _toWorld, _toWorldScale);
}

bool BVHTransform::setToWorldTransform(const ZTMatrix4d& toWorld)
{
    ZTMatrix4d toLocal;
    if (!toWorld.invert(toLocal)) return false;
    _toWorld = toWorld;
    _toLocal = toLocal;
    _toWorldScale = _toWorld.axisScale();
    _toLocalScale = _toLocal.axisScale();
    invalidateBound();
    return true;
}

bool BVHTransform::setToLocalTransform(const ZTMatrix4d& toLocal)
{
    ZTMatrix4d toWorld;
    if (!toLocal.invert(toWorld)) return false;
    // The setter inverts once more, so the stored _toLocal may differ from the argument by
    // rounding.
    return setToWorldTransform(toWorld);
}

void BVHTransform::setTransform(const BVHTransform& transform)
{
    // The source already holds a matching pair with its scales, so nothing is inverted and there
    // is no failure to report.
    _toWorld = transform._toWorld;
    _toLocal = transform._toLocal;
    _toWorldScale = transform._toWorldScale;
    _toLocalScale = transform._toLocalScale;
    invalidateBound();
}

BVHPageNode::~BVHPageNode() = default;

void BVHPageNode::accept(BVHVisitor& visitor) { visitor.apply(*this); }

BVHMovingTransform::~BVHMovingTransform() = default;

void BVHMovingTransform::accept(BVHVisitor& visitor) { visitor.apply(*this); }

ZTBoundingSphere BVHMovingTransform::computeBoundingSphere() const
{
    return sphereToWorld(BVHGroup::computeBoundingSphere(), _toWorld, _toWorld.axisScale());
}

bool BVHMovingTransform::setToWorldTransform(const ZTMatrix4d& toWorld)
{
    ZTMatrix4d toLocal;
    if (!toWorld.invert(toLocal)) return false;
    _toWorld = toWorld;
    _toLocal = toLocal;
    invalidateBound();
    return true;
}

ZTMatrix4d BVHMovingTransform::motion(double dt) const
{
    const ZTVec3<double> turn = _angularVelocity * dt;
    const double angle = norm(turn);
    ZTMatrix4d rotation;
    // Without a turn there is no axis to divide out, and the rotation stays the identity. An
    // angular velocity of (0, 0, 0.5) over dt 2 turns by 1 about (0, 0, 1).
    if (angle > 2.2250738585072014e-308) rotation = ZTMatrix4d::rotate(angle, turn / angle);
    return rotation * ZTMatrix4d::translate(_linearVelocity * dt);
}

ZTMatrix4d BVHMovingTransform::getToWorldTransform(double time) const
{
    if (time == _referenceTime) return _toWorld;
    return motion(time - _referenceTime) * _toWorld;
}

ZTMatrix4d BVHMovingTransform::getToLocalTransform(double time) const
{
    if (time == _referenceTime) return _toLocal;
    // The inverse motion: a rigid motion, so its inverse always exists.
    ZTMatrix4d back;
    motion(time - _referenceTime).invert(back);
    // Inverting a product swaps its factors: the inverse of motion * _toWorld is _toLocal * back.
    return _toLocal * back;
}

} // namespace zentor
