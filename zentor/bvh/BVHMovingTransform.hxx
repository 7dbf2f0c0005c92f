#pragma once

#include <cstdint>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/math/ZTMatrix4.hxx>
#include <zentor/math/ZTVec3.hxx>

namespace zentor {

// A transform that moves: its matrices hold at the reference time, and the
// children's frame moves on with a linear velocity and turns with an angular
// velocity (both in the children's coordinates, the turn about their origin).
// The identifier tells a ground query which moving object it hit.
class BVHMovingTransform : public BVHGroup {
public:
    BVHMovingTransform() = default;
    ~BVHMovingTransform() override;

    void accept(BVHVisitor& visitor) override;
    // The children's sphere at the reference time, in the outer coordinates.
    ZTBoundingSphere computeBoundingSphere() const override;
    // The children's sphere in their own frame, which holds at any time.
    ZTBoundingSphere computeLocalBoundingSphere() const { return BVHGroup::computeBoundingSphere(); }

    // False, with nothing changed, for a singular matrix.
    bool setToWorldTransform(const ZTMatrix4d& toWorld);
    const ZTMatrix4d& getToWorldTransform() const { return _toWorld; }
    const ZTMatrix4d& getToLocalTransform() const { return _toLocal; }
    // The matrices at a time: the stored ones moved by what happened since
    // the reference time.
    ZTMatrix4d getToWorldTransform(double time) const;
    ZTMatrix4d getToLocalTransform(double time) const;

    void setReferenceTime(double time) { _referenceTime = time; }
    double getReferenceTime() const { return _referenceTime; }
    void setLinearVelocity(const ZTVec3<double>& v) { _linearVelocity = v; }
    const ZTVec3<double>& getLinearVelocity() const { return _linearVelocity; }
    void setAngularVelocity(const ZTVec3<double>& w) { _angularVelocity = w; }
    const ZTVec3<double>& getAngularVelocity() const { return _angularVelocity; }
    void setId(std::uint32_t id) { _id = id; }
    std::uint32_t getId() const { return _id; }

private:
    // The motion of the children's frame during dt, within that frame.
    ZTMatrix4d motion(double dt) const;

    double _referenceTime = 0;
    ZTMatrix4d _toWorld, _toLocal;
    ZTVec3<double> _linearVelocity, _angularVelocity;
    std::uint32_t _id = 0;
};

} // namespace zentor
