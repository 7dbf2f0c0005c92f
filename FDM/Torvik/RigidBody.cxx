/*
 * Keeps a list of point masses and derives from it the total mass, centre of gravity, inertia
 * tensor and inverse that the force and acceleration methods use. Static masses are summed once
 * and reused until one changes, with _staticMass = 0 marking that sum as stale, while the others
 * are added at each recalc. Changing a mass does not update the derived values, so recalc must run
 * before forces are applied at a position. For each evaluation, reset clears the accumulators, the
 * add methods fill them and the acceleration getters read them.
 */
#include "RigidBody.hxx"

#include <cmath>

#include "Math.hxx"

namespace torvik {

namespace {

// Adds the inertia of mass m at offset d to the upper triangle of I.
void addInertia(float m, const float* d, float* I)
{
    float x = d[0], y = d[1], z = d[2];
    // A mass of 3 at (1, 2, 0) adds 12, 3 and 15 to the diagonal and -6 to I[1]; products of
    // inertia enter with a minus sign.
    I[0] += m * (y * y + z * z);
    I[4] += m * (x * x + z * z);
    I[8] += m * (x * x + y * y);
    I[1] -= m * x * y;
    I[2] -= m * x * z;
    I[5] -= m * y * z;
}

void mirrorLower(float* I)
{
    // Run once after the last addInertia, which leaves the lower triangle untouched.
    I[3] = I[1];
    I[6] = I[2];
    I[7] = I[5];
}

} // namespace

RigidBody::RigidBody() : _massesNode(OutputNode::global("/fdm/torvik/model/masses"))
{
    _masses.reserve(16);
}

void RigidBody::writeMass(int handle) const
{
    if (!_massesNode) return;
    const Mass& m = _masses[handle];
    OutputNode n = _massesNode.child("mass", handle);
    n.setFloat("mass", m.m);
    n.setBool("isStatic", m.isStatic);
    n.setFloat("pos-x", m.p[0]);
    n.setFloat("pos-y", m.p[1]);
    n.setFloat("pos-z", m.p[2]);
}

int RigidBody::addMass(float mass, const float* pos, bool isStatic)
{
    // Grow by doubling, as the aggregate of static masses is reused.
    if (_masses.size() == _masses.capacity()) _masses.reserve(2 * _masses.capacity());
    Mass m;
    m.m = mass;
    Math::set3(pos, m.p);
    m.isStatic = isStatic;
    _masses.push_back(m);
    // The new mass is missing from the static sum, so the next recalc must rebuild it.
    if (isStatic) _staticMass = 0;
    // The handle is the index in the list. Masses are never removed, so it stays valid for the
    // life of the body.
    int handle = static_cast<int>(_masses.size()) - 1;
    writeMass(handle);
    return handle;
}

void RigidBody::setMass(int handle, float mass)
{
    Mass& m = _masses[handle];
    // An unchanged value keeps the static sum valid and avoids a write to the host tree.
    if (m.m == mass) return;
    m.m = mass;
    if (m.isStatic) _staticMass = 0;
    if (_massesNode) _massesNode.child("mass", handle).setFloat("mass", mass);
}

void RigidBody::setMassAt(int handle, float mass, const float* pos, bool isStatic)
{
    Mass& m = _masses[handle];
    // Both the old and the new flag count: a mass that stops being static must leave the sum, and
    // one that becomes static must enter it. This cannot be left to setMass, which returns early
    // when only the position or the flag changes.
    if (m.isStatic || isStatic) _staticMass = 0;
    Math::set3(pos, m.p);
    m.isStatic = isStatic;
    setMass(handle, mass);
    if (_massesNode) {
        OutputNode n = _massesNode.child("mass", handle);
        n.setBool("isStatic", isStatic);
        n.setFloat("pos-x", pos[0]);
        n.setFloat("pos-y", pos[1]);
        n.setFloat("pos-z", pos[2]);
    }
}

void RigidBody::getMassPosition(int handle, float* out) const { Math::set3(_masses[handle].p, out); }

void RigidBody::getInertiaMatrix(float* inertia) const
{
    for (int i = 0; i < 9; ++i) inertia[i] = _tI[i];
}

void RigidBody::getInverseInertiaMatrix(float* inverse) const
{
    for (int i = 0; i < 9; ++i) inverse[i] = _invI[i];
}

void RigidBody::recalcStatic()
{
    float mass = 0, moment[3] = {0, 0, 0};
    int count = 0;
    for (const Mass& m : _masses) {
        if (!m.isStatic) continue;
        ++count;
        mass += m.m;
        for (int k = 0; k < 3; ++k) moment[k] += m.m * m.p[k];
    }
    _staticMass = mass;
    // Offsets for the inertia are measured from this centre, so it must be final before the second
    // pass over the masses. With no static mass it stays at the origin.
    for (int k = 0; k < 3; ++k) _staticCG[k] = mass != 0 ? moment[k] / mass : 0.0f;

    if (_massesNode) {
        _massesNode.setFloat("aggregated-mass", _staticMass);
        _massesNode.setInt("aggregated-count", count);
        _massesNode.setFloat("aggregated-pos-x", _staticCG[0]);
        _massesNode.setFloat("aggregated-pos-y", _staticCG[1]);
        _massesNode.setFloat("aggregated-pos-z", _staticCG[2]);
    }

    for (float& v : _staticInertia) v = 0;
    for (const Mass& m : _masses) {
        if (!m.isStatic) continue;
        float d[3];
        Math::sub3(m.p, _staticCG, d);
        addInertia(m.m, d, _staticInertia);
    }
    mirrorLower(_staticInertia);
}

void RigidBody::recalc()
{
    // A body without static masses also has a sum of 0 and simply repeats this cheap pass each
    // time.
    if (_staticMass == 0) recalcStatic();

    float mass = _staticMass;
    float moment[3];
    // The static masses enter as one mass at their own centre: 100 at x = 0 with a moving 50 at x
    // = 3 puts the centre of gravity at x = 1.
    Math::mul3(_staticMass, _staticCG, moment);
    for (const Mass& m : _masses) {
        if (m.isStatic) continue;
        mass += m.m;
        for (int k = 0; k < 3; ++k) moment[k] += m.m * m.p[k];
    }
    _totalMass = mass;
    for (int k = 0; k < 3; ++k) _cg[k] = mass != 0 ? moment[k] / mass : 0.0f;

    for (int i = 0; i < 9; ++i) _tI[i] = _staticInertia[i];
    for (const Mass& m : _masses) {
        if (m.isStatic) continue;
        float d[3];
        Math::sub3(m.p, _cg, d);
        addInertia(m.m, d, _tI);
    }
    mirrorLower(_tI);

    float ixx = _tI[0], iyy = _tI[4], izz = _tI[8];
    float ixy = _tI[1], ixz = _tI[2], iyz = _tI[5];
    // Inverts the tensor as cofactors over determinant. Symmetry leaves six distinct cofactors,
    // and the determinant is expanded along the first row.
    float c00 = izz * iyy - iyz * iyz;
    float c01 = -(izz * ixy - iyz * ixz);
    float c02 = iyz * ixy - iyy * ixz;
    float det = c01 * ixy + c00 * ixx + c02 * ixz;
    // A singular tensor (no masses, or all on one line) gets no inverse: its
    // unresolved axes take no angular acceleration instead of NaN.
    float inv = (det != 0 && std::isfinite(det)) ? 1 / det : 0.0f;
    float c11 = izz * ixx - ixz * ixz;
    float c12 = -(iyz * ixx - ixz * ixy);
    float c22 = iyy * ixx - ixy * ixy;
    float m[9] = {c00, c01, c02, c01, c11, c12, c02, c12, c22};
    for (int i = 0; i < 9; ++i) _invI[i] = inv * m[i];
}

void RigidBody::reset()
{
    // Gyro and spin are not accumulated, so they keep their values until they are set again.
    Math::zero3(_force);
    Math::zero3(_torque);
}

void RigidBody::addForce(const float* pos, const float* force)
{
    Math::add3(_force, force, _force);
    float r[3], t[3];
    // The lever arm starts at the centre of gravity of the last recalc; running recalc between
    // forces would mix torques about different points. A force of 10 along z applied 2 ahead on x
    // gives a torque of -20 about y.
    Math::sub3(pos, _cg, r);
    Math::cross3(r, force, t);
    Math::add3(_torque, t, _torque);
}

void RigidBody::addForce(const float* force) { Math::add3(_force, force, _force); }
void RigidBody::addTorque(const float* torque) { Math::add3(_torque, torque, _torque); }
// Replaces the accumulated torque, including the part that came from forces applied at a position.
void RigidBody::setTorque(const float* torque) { Math::set3(torque, _torque); }
void RigidBody::setGyro(const float* gyro) { Math::set3(gyro, _gyro); }
void RigidBody::setSpin(const float* spin) { Math::set3(spin, _spin); }

void RigidBody::pointVelocity(const float* pos, const float* rot, float* out) const
{
    float r[3];
    Math::sub3(pos, _cg, r);
    // Gives only the velocity due to rotation about the centre of gravity; the motion of the
    // centre itself is not included.
    Math::cross3(rot, r, out);
}

void RigidBody::getAngularAccel(float* accel) const
{
    float h[3], t[3], g[3];
    Math::vmul33(_tI, _spin, h);
    Math::cross3(_spin, h, h);
    // _gyro acts as the angular momentum of spinning parts: turning the body turns that vector
    // too, and the torque this takes is subtracted from what is left for the body.
    Math::cross3(_spin, _gyro, g);
    Math::add3(_torque, h, t);
    Math::sub3(t, g, t);
    Math::vmul33(_invI, t, accel);
}

void RigidBody::getAccel(float* accel) const
{
    // A body without mass reports no acceleration instead of dividing by zero.
    for (int k = 0; k < 3; ++k) accel[k] = _totalMass != 0 ? _force[k] / _totalMass : 0.0f;
}

void RigidBody::getAccel(const float* pos, float* accel) const
{
    getAccel(accel);
    float w2 = Math::dot3(_spin, _spin);
    // Without rotation there is no axis to normalize, and the acceleration is the same at every
    // point.
    if (w2 == 0) return;
    float wn[3], r[3];
    Math::unit3(_spin, wn);
    Math::sub3(_cg, pos, r);
    float along = Math::dot3(r, wn);
    for (int i = 0; i < 3; ++i) accel[i] += w2 * (r[i] + along * wn[i]);
}

} // namespace torvik
