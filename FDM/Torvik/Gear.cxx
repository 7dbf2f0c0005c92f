/*
 * Turns a ground plane and the motion of the aircraft into the force on one gear leg. After
 * setGlobalGround has stored the surface, calcForce brings the plane into body axes, finds the
 * contact with gearCompression, derives the load from spring and damper, and adds friction for
 * solid ground, water or stiction. The results stay in members until the next call. With stiction,
 * updateStictionAnchor has to follow calcForce, because it uses the contact point, the rolling and
 * sliding flags and the ground transform left there.
 */
#include "Gear.hxx"

#include <algorithm>
#include <cmath>

#include <zentor/debug/logstream.hxx>

#include "Math.hxx"
#include "RigidBody.hxx"
#include "State.hxx"
#include "Units.hxx"

namespace torvik {

namespace {

float sign(float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }

// The component of magnitude m along a direction, opposing the quantity q.
float oppose(float m, float q) { return q > 0 ? -m : m; }

// This reports and changes nothing, so the caller goes on with the contact point it has.
void logContactMismatch(const char* what, const float* contact, const float* ground,
                        float tyreRadius, float bump, float s)
{
    ZT_LOG(ZT_GENERAL, ZT_ALERT,
           what << " o_contact=" << contact[0] << "," << contact[1] << "," << contact[2]
                << " ground=" << ground[0] << "," << ground[1] << "," << ground[2] << ","
                << ground[3] << " tyre_radius=" << tyreRadius << " bump_altitude=" << bump
                << " s=" << s);
}

} // namespace

void GearVector::set(const float* vec)
{
    Math::set3(vec, v);
    length = Math::unit3(vec, unit);
}

// The local plane is n·x = D with n pointing into the ground, so a larger n·x lies deeper. With D
// = 1, a tyre radius of 0.2 and n·p = 0.9, the depth is 0.9 - 0.8 = 0.1. A compression vector
// straight up then moves the point 0.1 up to 0.8, and the tyre radius brings the contact to 1.0,
// on the plane.
bool gearCompression(const float* ground, const GearVector& compression, const float* position,
                     const GearVector& axle, float wheelRadius, float tyreRadius,
                     const std::function<float()>& bump, float* contact, float* compressionDist,
                     float* compressionFraction)
{
    const float* n = ground;
    const float D = ground[3];
    float p[3];
    Math::set3(position, p);
    if (wheelRadius != 0) {
        // The lowest point of the rim: towards the ground, across the axle.
        float t[3], low[3];
        // The double cross product leaves n without its part along the axle. If the axle is
        // parallel to n the result is zero, and the point stays at the hub.
        Math::cross3(axle.unit, n, t);
        Math::cross3(t, axle.unit, t);
        Math::unit3(t, low);
        for (int i = 0; i < 3; ++i) p[i] += wheelRadius * low[i];
    }

    float depth = Math::dot3(p, n) - (D - tyreRadius);
    float bumpAltitude = 0;
    // bumpHeight stays within 0.4 times the bumpiness, so for a bumpiness up to 1 a wheel more
    // than 0.4 clear of the ground cannot touch, and the sines are skipped.
    if (depth > -0.4f) {
        bumpAltitude = bump ? bump() : 0.0f;
        depth -= bumpAltitude;
    }
    *compressionDist = depth > 0 ? depth : 0.0f;
    *compressionFraction = 0;

    const float* c = compression.unit;
    // k is negative when the leg compresses away from the ground, which makes w the positive
    // travel along the leg. A leg parallel to the ground has k = 0 and gets no travel, which
    // avoids the division and leads to the log entry below if it has penetrated.
    float k = Math::dot3(n, c);
    float w = k != 0 ? -*compressionDist / k : 0.0f;
    if (compression.length != 0) *compressionFraction = std::min(w / compression.length, 1.0f);
    for (int i = 0; i < 3; ++i) contact[i] = p[i] + w * c[i];

    // A depth of exactly 0 counts as contact, with zero compression.
    bool inContact = depth >= 0;
    if (inContact) {
        float s = Math::dot3(contact, n) - (D - tyreRadius + bumpAltitude);
        if (std::fabs(s) > 0.001f)
            logContactMismatch("<o_contact> is not tyre_radius above ground.", contact, ground,
                               tyreRadius, bumpAltitude, s);
    }
    // So far the point lies one tyre radius above the surface. This step takes it down to the
    // surface, where the forces act.
    if (tyreRadius != 0)
        for (int i = 0; i < 3; ++i) contact[i] += tyreRadius * n[i];
    if (inContact) {
        float s = Math::dot3(contact, n) - (bumpAltitude + D);
        if (std::fabs(s) > 0.001f)
            logContactMismatch("<o_contact> is not on ground.", contact, ground, tyreRadius,
                               bumpAltitude, s);
    }
    return inContact;
}

// A default GearVector is zero, so the axle is set to the body's y axis here to give the rim
// calculation a direction.
Gear::Gear()
{
    float axle[3] = {0, 1, 0};
    _axle.set(axle);
}

void Gear::setPosition(const float* p) { Math::set3(p, _pos); }
void Gear::getPosition(float* out) const { Math::set3(_pos, out); }
void Gear::getCompression(float* out) const { Math::set3(_compression.v, out); }

// A zero axle falls back to the y axis in unit alone. Its length remains 0, which does no harm
// because the contact calculation reads just the unit vector.
void Gear::setWheelAxle(const float* a)
{
    _axle.set(a);
    if (_axle.length == 0) {
        _axle.unit[0] = 0;
        _axle.unit[1] = 1;
        _axle.unit[2] = 0;
    }
}

void Gear::setBrake(float b) { _brake = Math::clamp(b, 0, 1); }
void Gear::setExtension(float e) { _extension = Math::clamp(e, 0, 1); }

void Gear::setGlobalGround(const double* plane, const float* vel, double groundX, double groundY,
                           const GroundMaterial* material, uint32_t body)
{
    for (int i = 0; i < 4; ++i) _global[i] = plane[i];
    Math::set3(vel, _globalVel);
    _groundX = groundX;
    _groundY = groundY;
    _groundBody = body;

    // Without a material the surface is firm, smooth ground with practically unlimited load
    // resistance. With useSolidProperty, a true switch replaces friction and bumpiness by
    // constants for solid ground, while a false one makes the surface non-solid with the
    // material's own values. The load resistance comes from the material in both cases.
    if (!material) {
        _groundFrictionFactor = 1.0;
        _groundRollingFriction = 0.02;
        _groundBumpiness = 0;
        _groundLoadResistance = _groundLoadResistance2 = 1.7976931348623157e308;
        _groundIsSolid = true;
    } else if (material->useSolidProperty) {
        _groundLoadResistance = _groundLoadResistance2 = material->loadResistance;
        if (material->solidProperty) {
            _groundIsSolid = true;
            _groundFrictionFactor = 0.3;
            _groundRollingFriction = 0.05;
            _groundBumpiness = 0.1;
        } else {
            _groundIsSolid = false;
            _groundFrictionFactor = material->frictionFactor;
            _groundRollingFriction = material->rollingFriction;
            _groundBumpiness = material->bumpiness;
        }
    } else {
        _groundIsSolid = material->solid;
        _groundFrictionFactor = material->frictionFactor;
        _groundRollingFriction = material->rollingFriction;
        _groundBumpiness = material->bumpiness;
        _groundLoadResistance = _groundLoadResistance2 = material->loadResistance;
    }
}

void Gear::getGlobalGround(double* plane) const
{
    for (int i = 0; i < 4; ++i) plane[i] = _global[i];
}

void Gear::getForce(float* force, float* contact) const
{
    Math::set3(_force, force);
    Math::set3(_contact, contact);
}

void Gear::getStictionAnchor(double* out) const
{
    for (int i = 0; i < 3; ++i) out[i] = _anchor[i];
}

float Gear::bumpHeight() const
{
    const double b = _groundBumpiness;
    if (b < 0.001) return 0;
    const float twoPi = 6.2831855f;
    // The pattern repeats every 10 units in x and y: a _groundX of 25 gives x = 2.5, of which the
    // fraction 0.5 becomes an angle of pi.
    double x = _groundX * 0.1, y = _groundY * 0.1;
    double X = (x - std::floor(x)) * twoPi;
    double Y = (y - std::floor(y)) * twoPi;
    float xs = static_cast<float>(std::sin(7 * X) + std::sin(X) + std::sin(8 * X) + std::sin(13 * X));
    // Eight sines times 0.125 stay within ±1, so the height is at most 0.4 times the bumpiness.
    double h = (std::sin(2 * Y) + std::sin(5 * Y) + std::sin(9 * Y * X) + std::sin(17 * Y) + xs) *
               0.125 * b * 0.4;
    return static_cast<float>(h);
}

void Gear::wheelAxes(const float* localGround, float* fwd, float* side) const
{
    // The local normal points down, so up is its negative. For level ground side becomes (0, 1, 0)
    // and fwd (1, 0, 0), and both lie in the ground plane.
    float up[3] = {-localGround[0], -localGround[1], -localGround[2]};
    float x[3] = {1, 0, 0}, t[3];
    Math::cross3(up, x, t);
    Math::unit3(t, side);
    Math::cross3(side, up, fwd);
    if (_rot != 0) {
        // The steering angle turns both axes about the body's z axis and leaves their z parts
        // alone. An angle of 0.1 turns a level fwd to about (0.995, -0.100, 0).
        float c = std::cos(_rot), s = std::sin(_rot);
        float f0 = fwd[0] * c + fwd[1] * s, f1 = fwd[1] * c - fwd[0] * s;
        fwd[0] = f0;
        fwd[1] = f1;
        float s0 = side[0] * c + side[1] * s, s1 = side[1] * c - side[0] * s;
        side[0] = s0;
        side[1] = s1;
    }
}

void Gear::calcForce(Ground* ground, RigidBody* body, State* s, const float* v, const float* rot)
{
    Math::zero3(_force);
    Math::zero3(_contact);

    if (_extension < 1) {
        _wow = 0;
        _frac = 0;
        return;
    }
    // Water contact needs a non-solid surface and ground contact a solid one. A leg not meant for
    // the present surface drops all its contact state, wheel speed included.
    if (!((_onWater && !_groundIsSolid) || (_onSolid && _groundIsSolid))) {
        _wow = 0;
        _frac = 0;
        _compressDist = 0;
        _casterAngle = 0;
        _wheelSpeed = 0;
        return;
    }

    float ground4[4];
    s->planeGlobalToLocal(_global, ground4);
    auto bump = [this]() { return bumpHeight(); };
    if (!gearCompression(ground4, _compression, _pos, _axle, _wheelRadius, _tyreRadius, bump,
                         _contact, &_compressDist, &_frac)) {
        // The wheel speed is kept here, so that after lift-off integrate can let the wheel run
        // down.
        _wow = 0;
        _frac = 0;
        _compressDist = 0;
        _casterAngle = 0;
        return;
    }
    const float* n = ground4;

    // Velocity of the contact point over the ground, body axes.
    float cv[3], r[3], gv[3];
    // Without a body the lever arm is measured from the origin of the body axes.
    float cg[3] = {0, 0, 0};
    if (body) body->getCG(cg);
    Math::sub3(_contact, cg, r);
    Math::cross3(rot, r, cv);
    Math::add3(cv, v, cv);
    Math::vmul33(s->orient, _globalVel, gv);
    Math::sub3(cv, gv, cv);

    float f = std::min(_frac, 1.0f);
    _frac = f;
    float sf;
    // The preload shifts the spring curve by a constant. For small f another curve is used that
    // starts at 0 for f = 0, as the preload would otherwise act in full at first touch.
    if (f > 0.2f || _initialLoad == 0) sf = f + _initialLoad;
    else sf = 75 * (_initialLoad + f) * f * f - 250 * f * f * f;

    // The spring force is linear in sf plus a quadratic part weighted by _spring2. With sf = 0.5
    // and _spring2 = 1 the first bracket gives 0.75, which is then scaled by the spring constant
    // and the length of the compression vector.
    float F = static_cast<float>((static_cast<double>(sf) * sf * _spring2 + sf) *
                                 (static_cast<double>(_spring) * _compression.length));

    float speed = Math::mag3(cv);
    // Below planing speed the force is blended: at rest it is scaled by the factor, at planing
    // speed it is whole. A factor of 0.1 at half that speed gives 0.05 F + 0.5 F = 0.55 F.
    if (_speedPlaning > 0 && speed < _speedPlaning) {
        float frac = speed / _speedPlaning;
        F = F * _springFactorNotPlaning * (1 - frac) + frac * F;
    }

    // For an upright leg nc is -1, so sinking makes damp negative and raises the load. With F =
    // 1000, a sink speed of 2 and a damping of 100, damp is -200 and _wow 1200. The clamp to ±F
    // keeps a fast rebound from pulling the aircraft down.
    float nc = Math::dot3(n, _compression.unit);
    float damp = Math::dot3(n, cv) * nc * _damping;
    damp = Math::clamp(damp, -F, F);
    _wow = (F - damp) * -nc;
    Math::mul3(-_wow, n, _force);

    float fwd[3], side[3];
    wheelAxes(n, fwd, side);
    float a = Math::dot3(fwd, cv), b = Math::dot3(side, cv);

    // A castering wheel follows the motion and returns before the friction part, so it contributes
    // the normal force alone. Below 0.05 the direction is too uncertain, and the last angle is
    // kept.
    if (_castering) {
        _wheelSpeed = std::sqrt(a * a + b * b);
        if (_wheelSpeed > 0.05f) _casterAngle = std::atan2(b, a);
        return;
    }

    _wheelSpeed = a;
    _casterAngle = _rot;
    float up[3] = {-n[0], -n[1], -n[2]};
    float load = Math::dot3(up, _force);

    // With _reduceFrictionByExtension = 0 the factor is 1 at any compression, and with 1 it equals
    // the compression fraction. A value of 0.5 at a fraction of 0.4 gives 0.5 * 0.6 + 0.4 = 0.7.
    float e = Math::clamp((1 - _reduceFrictionByExtension) * (1 - _frac) + _frac, 0, 1);
    float fric[3];
    if (!_stiction) {
        if (_groundIsSolid) plainFriction(cv, fwd, side, load, fric);
        else waterFriction(cv, fwd, side, load, fric);
        Math::mul3(e, fric, fric);
    } else if (!_groundIsSolid) {
        waterFriction(cv, fwd, side, load, fric);
    } else {
        stictionFriction(ground, s, cv, fwd, side, load, fric);
        Math::mul3(e, fric, fric);
    }
    Math::add3(_force, fric, _force);
}

void Gear::plainFriction(const float* v, const float* fwd, const float* side, float load,
                         float* out) const
{
    const double ff = _groundFrictionFactor, rr = _groundRollingFriction;
    float a = Math::dot3(fwd, v), b = Math::dot3(side, v);
    // Below a speed of 0.1 the friction grows linearly from zero, so its sign can change without a
    // jump when the wheel stops. A speed of 0.05, a load of 1000 and _sfric = 0.8 give 400. The
    // brake then blends the forward part from rolling friction to full friction.
    float la = std::fabs(a) < 0.1f ? std::fabs(a) * 10 * load * _sfric : load * _dfric;
    float lb = std::fabs(b) < 0.1f ? std::fabs(b) * 10 * load * _sfric : load * _dfric;
    float m = static_cast<float>(((1 - _brake) * rr + _brake * ff) * la);
    float q = static_cast<float>(ff * lb);
    m = oppose(m, a);
    q = oppose(q, b);
    for (int i = 0; i < 3; ++i) out[i] = m * fwd[i] + q * side[i];
}

void Gear::waterFriction(const float* v, const float* fwd, const float* side, float load,
                         float* out) const
{
    const double ff = _groundFrictionFactor;
    float a = Math::dot3(fwd, v), b = Math::dot3(side, v);
    // Above 0.01 the drag grows with the square of the speed: a load of 1000, _dfric = 0.7 and a
    // speed of 10 give 700. Sideways it is ten times as strong, and the brake has no effect.
    float la = std::fabs(a) < 0.01f ? std::fabs(a) * 100 * load * _sfric
                                    : load * _dfric * a * a * 0.01f;
    float lb = std::fabs(b) < 0.01f ? std::fabs(b) * 100 * load * _sfric
                                    : load * _dfric * b * b * 0.01f;
    float m = oppose(static_cast<float>(ff * la), a);
    float q = oppose(static_cast<float>(ff * 10 * lb), b);
    for (int i = 0; i < 3; ++i) out[i] = m * fwd[i] + q * side[i];
}

void Gear::anchorToBody(const State* s, float* out) const
{
    // The rows of R are the axes of the ground body, so multiplying by its transpose and adding
    // the origin gives global coordinates. This is the inverse of the last step in
    // updateStictionAnchor.
    const double* R = _groundTrans;
    double g[3];
    for (int i = 0; i < 3; ++i)
        g[i] = R[i] * _anchor[0] + R[3 + i] * _anchor[1] + R[6 + i] * _anchor[2] + R[9 + i];
    s->posGlobalToLocal(g, out);
}

// The tyre acts like a spring from the anchor to the contact point, holding up to a deflection of
// _stictionDist. J and K are the deflections forward and sideways. Beyond its limits the wheel
// rolls or slides, and the flags tell updateStictionAnchor how to move the anchor.
void Gear::stictionFriction(Ground* ground, State* s, const float* v, const float* fwd,
                            const float* side, float load, float* out)
{
    // The identity stays in place when there is no ground callback, or when getBody declines
    // without writing.
    double trans[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float lin[3] = {0, 0, 0}, ang[3] = {0, 0, 0};
    if (ground) ground->getBody(s->dt, &_groundBody, trans, lin, ang);
    for (int i = 0; i < 12; ++i) _groundTrans[i] = trans[i];

    const double ff = _groundFrictionFactor, rr = _groundRollingFriction;
    float anchor[3], d[3];
    anchorToBody(s, anchor);
    Math::sub3(_contact, anchor, d);
    const float g = _stictionDist;
    float J = Math::dot3(fwd, d), K = Math::dot3(side, d);
    float a = Math::dot3(fwd, v), b = Math::dot3(side, v);
    // Degenerate coefficients (no static friction, no stiction distance)
    // slide at once rather than divide by zero.
    bool slide = !(g > 0) || !(_sfric > 0);
    float bs = _sfric > 0 ? _brake / _sfric : 1.0f;
    float r = std::min(bs, 1.0f);

    _rolling = _sliding = false;
    if (!slide) {
        // The forward deflection is weighted by the brake, so a free wheel can roll on without
        // counting as slipping.
        float dist = std::sqrt(bs * J * J + K * K);
        if (dist > g) {
            // With ABS the brake is eased instead of letting the wheel slide, as long as the
            // sideways deflection is within the limit. At half the limit and _sfric = 0.8 the
            // brake is cut to 0.4 at most, and it stays there until setBrake is called again.
            if (_stictionAbs && std::fabs(K) < g) {
                _brake = std::min(_brake, _sfric * (1 - std::fabs(K) / g));
                bs = _brake / _sfric;
                r = std::min(bs, 1.0f);
            } else {
                slide = true;
            }
        }
    }
    if (!slide) {
        const float grip = load * _sfric;
        float lon;
        if (std::fabs(J) > g || std::fabs(J / g * grip) > r * grip) {
            _rolling = true;
            float O = static_cast<float>(load * rr * _sfric + _brake * load * _sfric * ff);
            lon = oppose(O, a);
        } else {
            // The spring part is joined by a damping part that adds when the contact moves away
            // from the anchor and subtracts when it returns. With a grip of 800, half the
            // deflection limit gives 400, and moving away at 0.1 adds 80.
            float O = static_cast<float>((std::fabs(a * grip) * sign(a * J) + std::fabs(J / g * grip)) *
                                         ((1 - r) * rr + r * ff));
            lon = oppose(O, J);
        }
        float Q = static_cast<float>((std::fabs(b * grip) * sign(b * K) + std::fabs(K / g * grip)) * ff);
        float lat = oppose(Q, K);
        for (int i = 0; i < 3; ++i) out[i] = lon * fwd[i] + lat * side[i];
        // Both directions may hold separately and still exceed the total grip together, so the
        // combined force is tested too.
        if (Math::mag3(out) > static_cast<float>(grip * ff)) {
            slide = true;
            _rolling = false;
        }
    }
    if (slide) {
        _sliding = true;
        float dn[3];
        Math::unit3(d, dn);
        float rd = _dfric > 0 ? std::min(_brake / _dfric, 1.0f) : 1.0f;
        float lon = static_cast<float>(std::fabs(Math::dot3(dn, fwd)) * _dfric * load *
                                       ((1 - rd) * rr + rd * ff));
        float lat = static_cast<float>((1 - rd + std::fabs(Math::dot3(dn, side)) * rd) * load *
                                       _dfric * ff);
        lon = oppose(lon, a);
        lat = oppose(lat, b);
        for (int i = 0; i < 3; ++i) out[i] = lon * fwd[i] + lat * side[i];
    }
}

void Gear::updateStictionAnchor(State* s)
{
    if (!_rolling && !_sliding) return;
    float ground4[4], fwd[3], side[3];
    s->planeGlobalToLocal(_global, ground4);
    wheelAxes(ground4, fwd, side);

    float anchor[3];
    // Rolling carries the anchor along with the wheel but keeps the sideways deflection, so the
    // side force persists. That deflection fades with the distance rolled: at the full 0.005,
    // rolling 0.01 takes off 0.01 * tan 5° = 0.000875. Sliding puts the anchor at the contact and
    // drops all deflection.
    if (_rolling) {
        float p[3], d[3];
        anchorToBody(s, p);
        Math::sub3(_contact, p, d);
        float l = Math::dot3(d, side);
        float g = _stictionDist > 0 ? _stictionDist : 1.0f;
        l -= std::fabs(Math::dot3(d, fwd)) * std::tan(l / g * 5 * units::DEG2RAD);
        for (int i = 0; i < 3; ++i) anchor[i] = _contact[i] - l * side[i];
    } else {
        Math::set3(_contact, anchor);
    }

    double g[3];
    s->posLocalToGlobal(anchor, g);
    const double* R = _groundTrans;
    // The anchor is stored in the axes of the ground body, so that it travels with a moving
    // surface until the next step.
    double rel[3] = {g[0] - R[9], g[1] - R[10], g[2] - R[11]};
    for (int i = 0; i < 3; ++i)
        _anchor[i] = R[3 * i] * rel[0] + R[3 * i + 1] * rel[1] + R[3 * i + 2] * rel[2];
}

void Gear::integrate(float dt)
{
    if (_wheelSpeed <= 0) return;
    // The wheel slows by 13 per second, and by 1313 with full brake, and stops at 0 without
    // reversing. From 26 an unbraked wheel needs two seconds.
    _wheelSpeed -= static_cast<float>((_brake * 1300 + 13.0) * dt);
    if (_wheelSpeed < 0) _wheelSpeed = 0;
}

} // namespace torvik
