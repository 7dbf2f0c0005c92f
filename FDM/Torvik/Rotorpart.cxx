/*
 * Computes flapping, force and torque of one rotor segment by blade-element theory. update()
 * advances the rotation angle, derives the flap angle at the start of the step from the neighbours
 * and sets the balance factor. calcForce() builds on these: it gets the equilibrium angle from
 * calculateAlpha(), moves the flap angle towards it and turns the result into force and torque.
 * Segments read each other's angles through their neighbour pointers, so the order in which they
 * are evaluated affects the numbers.
 */
#include "Rotorpart.hxx"

#include <cmath>
#include <cstring>
#include <ostream>

#include <zentor/debug/logstream.hxx>

#include "Math.hxx"
#include "Rotor.hxx"

namespace torvik {

Rotorpart::Rotorpart() {}

void Rotorpart::setPosition(const float* p) { Math::set3(p, _pos); }
void Rotorpart::getPosition(float* out) const { Math::set3(_pos, out); }
void Rotorpart::setPositionForceAttac(const float* p) { Math::set3(p, _posforceattac); }
void Rotorpart::getPositionForceAttac(float* out) const { Math::set3(_posforceattac, out); }
void Rotorpart::setNormal(const float* p) { Math::set3(p, _normal); }
void Rotorpart::setTorque(float maxForce, float noForce)
{
    _torque_max_force = maxForce;
    _torque_no_force = noForce;
}
void Rotorpart::setSpeed(const float* p)
{
    Math::set3(p, _speed);
    Math::unit3(p, _direction_of_movement);
}
void Rotorpart::setDirectionofCentripetalforce(const float* p)
{
    Math::set3(p, _directionofcentripetalforce);
}
void Rotorpart::setDirectionofRotorPart(const float* p) { Math::set3(p, _directionofrotorpart); }

// Keeps the angle at -0.01 or below, because calculateAlpha() divides by it: 0.02 becomes -0.01,
// while -0.05 is kept. NaN fails the comparison and also becomes -0.01.
void Rotorpart::setAlpha0(float a) { _alpha0 = static_cast<double>(a) <= -0.01 ? a : -0.01f; }

void Rotorpart::setNeighbours(Rotorpart* last, Rotorpart* next, Rotorpart* opposite,
                              Rotorpart* last90, Rotorpart* next90)
{
    _lastrp = last;
    _nextrp = next;
    _oppositerp = opposite;
    _last90rp = last90;
    _next90rp = next90;
}

void Rotorpart::setAlphaoutput(const char* name, int type)
{
    // Type 0 and negative types leave _alpha2type alone, so naming the first output does not
    // disturb the second. Names are cut at 254 characters.
    int slot = type > 0 ? 1 : 0;
    std::strncpy(_alphaoutputbuf[slot], name, 254);
    _alphaoutputbuf[slot][254] = 0;
    if (type > 0) _alpha2type = type;
}

void Rotorpart::setParameter(const char* name, float value)
{
    if (!std::strcmp(name, "twist")) _twist = value;
    else if (!std::strcmp(name, "number_of_segments")) _number_of_segments = static_cast<int>(value);
    else if (!std::strcmp(name, "rel_len_where_incidence_is_measured"))
        _rel_len_where_incidence_is_measured = value;
    else if (!std::strcmp(name, "rel_len_blade_start")) _rel_len_blade_start = value;
    else if (!std::strcmp(name, "rotor_correction_factor")) _rotor_correction_factor = value;
    else
        ZT_LOG(ZT_INPUT, ZT_ALERT, "internal error in parameter set up for rotorpart: '" << name << "'");
}

// A missing neighbour counts as a segment that does not flap.
static float alphaOf(const Rotorpart* rp) { return rp ? rp->getAlpha() : 0.0f; }

void Rotorpart::update(float dt, const float* rotation)
{
    _dt = dt;
    _phi += dt * _omega;
    if (!std::isfinite(_phi)) _phi = 0; // a runaway speed must not hang the loops below
    while (_phi > 6.28318f) _phi -= 6.28318f;
    while (_phi < 0) _phi += 6.28318f;

    // Segments are fixed to the airframe while the blades keep their plane in space. When the
    // airframe turns about the shaft by a, the flap angle found at this azimuth is a mix of the
    // own one and that of the segment 90 degrees away. With a = 0.1 that is 0.995 of the own angle
    // plus 0.0998 of next90's.
    float a = Math::dot3(_normal, rotation);
    float c = std::cos(a);
    float s;
    const Rotorpart* p;
    if (a > 0) {
        s = std::sin(a);
        p = _next90rp;
    } else {
        s = std::sin(-a);
        p = _last90rp;
    }
    float hinge[3];
    // The hinge axis is perpendicular to the blade and the shaft. Airframe rotation about it
    // changes the flap angle measured against the airframe by the same amount, hence the
    // subtraction.
    Math::cross3(_directionofcentripetalforce, _normal, hinge);
    _alphaalt = s * alphaOf(p) + c * _alpha - Math::dot3(hinge, rotation);
    _alphaalt = Math::clamp(_alphaalt, _alphamin, _alphamax);

    // A balance of 1, with a balance control of 1, gives a factor of 1 all round. A positive
    // balance weakens the blade over half the turn only: 0.8 falls to 0.8 at r = 1. At zero or
    // below, the other half suffers too: -0.25 gives 0.75 there and 0.375 at r = 0.5. Both
    // formulas meet at 1 - r when the balance is 0.
    float o = _rotor ? _rotor->balance() : 1.0f;
    if (o > 0 && _rotor) o *= _rotor->balanceControl();
    float r = std::sin(_phi + _azimuth);
    double f;
    if (r > 0) f = o > 0 ? 1 - (1 - static_cast<double>(o)) * r : (1 - static_cast<double>(r)) * (o + 1.0);
    else f = o > 0 ? 1.0 : o + 1.0;
    _balance_factor = static_cast<float>(f);
}

void Rotorpart::calcForce(const float* v, float rho, float* force, float* torque,
                          float* torqueScalar)
{
    // Until setCompiled() has been called the segment yields zero force and torque, and its flap
    // angle is left alone.
    if (_compiled != 1) {
        Math::zero3(force);
        Math::zero3(torque);
        *torqueScalar = 0;
        return;
    }
    // Must be set before calculateAlpha(), which uses it as the stiffness that holds the blade
    // out. The balance factor follows only afterwards, so it does not enter the flap equation.
    _centripetalforce = _len * _mass * (_omega * _omega);
    if (_shared_flap_hinge && _oppositerp) {
        // On a shared hinge only the tilt common to both blades feeds back to the incidence, not
        // their coning. Angles of 0.04 and -0.04 with a delta3 of 0.5 take off 0.02, just as a
        // separate hinge would.
        double coupling = static_cast<double>(_alphaalt - _oppositerp->_alphaalt) * _delta3 * 0.5;
        _incidence = static_cast<float>((_cyclic + _collective) - coupling);
    } else {
        _incidence = _cyclic + _collective - _alphaalt * _delta3;
    }
    float q;
    float eq = calculateAlpha(v, rho, _incidence, _cyclic, &q);
    eq = Math::clamp(eq, _alphamin, _alphamax);
    // First-order lag: with a rate of 100 a step of 0.005 s covers half the way to the
    // equilibrium. The cap at 1 prevents longer steps from overshooting it.
    float follow = _dynamic * _dt;
    if (follow > 1) follow = 1;
    _alpha = _alphaalt + follow * (eq - _alphaalt);

    int n = _rotor ? _rotor->numRotorparts() : 4;
    // Corrects the lift for uneven flapping around the disc. When all the angles are equal the
    // bracket vanishes and k is 1. A neighbour already evaluated in this step contributes its new
    // angle.
    float k = 1 - (std::cos(alphaOf(_lastrp)) -
                   (std::cos(alphaOf(_next90rp)) + std::cos(alphaOf(_last90rp)) +
                    std::cos(alphaOf(_oppositerp)) + std::cos(_alpha)) *
                       0.25f) *
                      n * 0.25f;

    _centripetalforce *= _balance_factor;
    float cf = _centripetalforce;

    *torqueScalar = q * _balance_factor;
    float sigma = (_rotor && _rotor->isCcw()) ? 1.0f : -1.0f;
    for (int i = 0; i < 3; ++i) torque[i] = sigma * _normal[i] * *torqueScalar;
    Math::set3(torque, _last_torque);

    float liftFactor = _rotor ? _rotor->getLiftFactor() : 1.0f;
    // The blade pulls on the hub along its own direction, so the lift is the part of the
    // centripetal force that the flap angle tilts along the normal. At 0.05 rad, 10000 N give
    // about 500 N of lift and 9988 N outwards.
    float lift = std::sin(_alpha) * k * cf;
    float pull = std::cos(_alpha) * cf;
    for (int i = 0; i < 3; ++i)
        force[i] = lift * _normal[i] * liftFactor + pull * _directionofcentripetalforce[i];
}

float Rotorpart::calculateAlpha(const float* v, float rho, float incidence, float cyclic,
                                float* torque, float* liftOut)
{
    const float* up = _rotor ? _rotor->up() : nullptr;
    // Share of gravity acting along the shaft; without an up vector it is taken in full.
    float wu = up ? Math::dot3(up, _normal) : 1.0f;
    // The rotor takes gravity as 9.81 m/s², the airplane model as 9.8.
    float moment = static_cast<float>(-static_cast<double>(_mass) * _len * 9.81 * wu);
    *torque = 0;
    if (liftOut) *liftOut = 0;
    // Without a rotor, the neighbours used here or at least one blade element there is nothing to
    // evaluate. This also guards the division by the number of segments.
    if (!_nextrp || !_lastrp || !_rotor || !_next90rp || !_last90rp || _number_of_segments < 1)
        return 0;

    // The two neighbours are half a turn apart, so their difference over pi is the slope per
    // radian, and omega makes it a rate. Angles of 0.02 and -0.02 at 30 rad/s give 0.38 rad/s.
    float flapRate = (_next90rp->_alpha - _last90rp->_alpha) * _omega / 3.14159f;
    const int segs = _number_of_segments;
    float elementLen = static_cast<float>((1 - static_cast<double>(_rel_len_blade_start)) *
                                          _diameter * 0.5 / segs);
    const float chord = _rotor->chord(), taper = _rotor->taper();
    const float i0 = _rotor->incidenceNoLift();
    const int blades = _rotor->numberOfBlades();
    const float c = _rotor_correction_factor;
    float q = 0, lift = 0;

    for (int j = 0; j < segs; ++j) {
        // x is the element's centre as a fraction of the bladed part, r its distance from the
        // shaft. With a diameter of 10, a blade start of 0.2 and four elements, the first has x =
        // 0.125 and r = 1.5.
        float x = static_cast<float>((j + 0.5) / segs);
        float r = static_cast<float>(((1 - static_cast<double>(_rel_len_blade_start)) * x +
                                      _rel_len_blade_start) *
                                     _diameter * 0.5);
        // The twist counts from the station where incidence is measured: at x equal to that
        // fraction the pitch is just the incidence.
        float pitch = _twist * x + incidence - _twist * _rel_len_where_incidence_is_measured;
        // The chord runs linearly from chord * taper at the blade start to chord at the tip.
        float area = (chord * taper * (1 - x) + chord * x) * elementLen;

        // Air velocity seen by the element: the wind less the motion from rotation and flapping.
        // The part along the blade is then removed, as it makes no lift.
        float u[3];
        for (int i = 0; i < 3; ++i)
            u[i] = v[i] - (r * _omega * _direction_of_movement[i] + _normal[i] * r * flapRate);
        float radial = Math::dot3(u, _directionofrotorpart);
        for (int i = 0; i < 3; ++i) u[i] = u[i] - radial * _directionofrotorpart[i];
        float speed = Math::mag3(u);
        float dir[3] = {u[0], u[1], u[2]};
        if (speed != 0) Math::mul3(1 / speed, u, dir);

        // Rounding can push the product slightly past 1, where asin would return NaN.
        float phi = std::asin(Math::clamp(Math::dot3(dir, _normal), -1, 1));
        float a = phi + pitch;

        // The constant lies just below pi/2, so the tangent stays finite for flow in the disc
        // plane.
        double t = std::tan(1.57079506 - std::fabs(static_cast<double>(phi)));
        double exponent = -static_cast<double>(blades) * 0.5 * (1 - static_cast<double>(x)) *
                          std::sqrt(1 + 1 / (t * t));
        // Tip-loss factor, falling to 0 at the blade tip. Four blades at x = 0.5 with phi = 0 give
        // an exponent of -1 and a factor of about 0.76.
        float tip = 0.636620283f * std::acos(std::exp(static_cast<float>(exponent)));

        // Scales the angle as counted from -i0, so a vanishing factor leads to -i0 and not to
        // zero. With i0 = 0.02, a = 0.08, tip = 0.76 and c = 0.6 the result is 0.0256.
        float eps = tip * (i0 + a) * c - i0;
        const float v2 = speed * speed;
        auto aero = [&](float coef) {
            return static_cast<float>(static_cast<double>(coef * v2 * area * rho) * 0.5);
        };
        // l1 is the lift without the cyclic input, which is scaled here just as it is within eps.
        // _relamp blends between the two: 0 ignores the cyclic's effect on lift, 1 takes all of
        // it.
        float l1 = aero(_rotor->getLiftCoef(eps - c * cyclic * tip, speed));
        float l2 = aero(_rotor->getLiftCoef(eps, speed));
        float l = (l2 - l1) * _relamp + l1;
        float d = aero(-_rotor->getDragCoef(eps, speed));

        float psi = eps - incidence;
        // Turns lift and drag into a part along the shaft, which flaps the blade, and a part in
        // the disc plane, which brakes it. moment already holds the blade's weight.
        float cp = std::cos(psi), sp = std::sin(psi);
        moment += (cp * l - sp * d) * r;
        q += (cp * d + sp * l) * r;
        lift += l;
    }
    *torque = q;
    if (liftOut) *liftOut = lift;

    const double gravityArm = static_cast<double>(_len) * _mass * 9.81;
    if (!_shared_flap_hinge || !_oppositerp) {
        // _alpha0 is negative, so its term adds stiffness. At rest without wind and with an
        // upright shaft, moment / k is exactly _alpha0, the droop of the blade.
        double k = static_cast<double>(_len) * _centripetalforce - gravityArm / _alpha0;
        return std::fabs(k) > 1e-6 ? static_cast<float>(moment / k) : _alphaalt;
    }

    const float opp = _oppositerp->_alphaalt;
    const float sum = _alphaalt + opp;
    double k = 0;
    // On a shared hinge the droop stiffness counts only as far as both blades flap the same way:
    // equal angles give the full term, opposite ones cancel it.
    if (std::fabs(_alphaalt) > 1e-6)
        k = static_cast<double>(_len) * _centripetalforce -
            gravityArm * wu / _alpha0 * sum / (2.0 * _alphaalt);
    float alpha;
    if (std::fabs(k) > 1e-6) {
        alpha = static_cast<float>(moment / k);
    } else if (std::fabs(sum) > 1e-6) {
        double k2 = (static_cast<double>(_len) * _centripetalforce - gravityArm * 0.5 * wu) * sum;
        alpha = std::fabs(k2) > 1e-6 ? static_cast<float>(moment / k2 * _alphaalt + opp) : _alphaalt;
    } else {
        alpha = _alphaalt;
    }
    double ratio = _omegan != 0 ? static_cast<double>(_omega) / _omegan : 0.0;
    // Below a fifth of nominal speed the centripetal force is too weak to steady the equation, so
    // the result is clamped and blended with the old angle. The weight h grows from 0.001 at
    // standstill to 1 at the threshold, which avoids a jump there.
    if (ratio < 0.2) {
        double h = ratio * 4.995 + 0.001;
        alpha = static_cast<float>((1 - h) * _alphaalt + h * Math::clamp(alpha, _alphamin, _alphamax));
    }
    return alpha;
}

void Rotorpart::addAccelerationTorque(float relAccel, float* torque)
{
    // The sign is opposite to the one in calcForce(), as this is the reaction to speeding the
    // blades up. The result is added to torque, so the caller has to clear that first.
    float sigma = (_rotor && _rotor->isCcw()) ? -1.0f : 1.0f;
    float amount = relAccel * _omegan * _torque_of_inertia;
    for (int i = 0; i < 3; ++i) {
        torque[i] += sigma * _normal[i] * relAccel * _omegan * _torque_of_inertia;
        if (_rotor) _rotor->addTorque(-amount);
    }
}

float Rotorpart::degrees(int) const { return _alpha * 180 / 3.14159f; }

float Rotorpart::getAlphaoutput(int i) const
{
    if (!(i & 1)) return degrees(i);
    // Missing neighbours count as 0 degrees, and the divisor stays the same. With 4 degrees here
    // and 2 opposite, type 1 reports a tilt of 1; other types report the mean of four.
    auto even = [](const Rotorpart* rp) { return rp ? rp->degrees(0) : 0.0f; };
    if (_alpha2type == 1) return (degrees(0) - even(_oppositerp)) * 0.5f;
    return (degrees(0) + even(_oppositerp) + even(_next90rp) + even(_last90rp)) * 0.25f;
}

static void dumpVec(std::ostream& out, const char* label, const float* v)
{
    out << label << ":" << v[0] << ";" << v[1] << ";" << v[2] << ";" << "\n";
}

std::ostream& operator<<(std::ostream& out, const Rotorpart& rp)
{
// Prints the field's own name as label, so renaming a field changes the dump. The neighbour and
// rotor pointers, hinge flag, azimuth and balance factor are not printed.
#define TORVIK_DUMP(x) out << #x ":" << rp.x << "\n"
    out << "Writing Info on Rotorpart " << "\n";
    TORVIK_DUMP(_dt);
    dumpVec(out, "_last_torque", rp._last_torque);
    TORVIK_DUMP(_compiled);
    dumpVec(out, "_pos", rp._pos);
    dumpVec(out, "_posforceattac", rp._posforceattac);
    dumpVec(out, "_normal", rp._normal);
    TORVIK_DUMP(_torque_max_force);
    TORVIK_DUMP(_torque_no_force);
    dumpVec(out, "_speed", rp._speed);
    dumpVec(out, "_direction_of_movement", rp._direction_of_movement);
    dumpVec(out, "_directionofcentripetalforce", rp._directionofcentripetalforce);
    dumpVec(out, "_directionofrotorpart", rp._directionofrotorpart);
    TORVIK_DUMP(_centripetalforce);
    TORVIK_DUMP(_cyclic);
    TORVIK_DUMP(_collective);
    TORVIK_DUMP(_delta3);
    TORVIK_DUMP(_dynamic);
    TORVIK_DUMP(_translift);
    TORVIK_DUMP(_c2);
    TORVIK_DUMP(_mass);
    TORVIK_DUMP(_alpha);
    TORVIK_DUMP(_alphaalt);
    TORVIK_DUMP(_alphamin);
    TORVIK_DUMP(_alphamax);
    TORVIK_DUMP(_alpha0);
    TORVIK_DUMP(_alpha0factor);
    TORVIK_DUMP(_rellenhinge);
    TORVIK_DUMP(_relamp);
    TORVIK_DUMP(_omega);
    TORVIK_DUMP(_omegan);
    TORVIK_DUMP(_ddt_omega);
    TORVIK_DUMP(_phi);
    TORVIK_DUMP(_len);
    TORVIK_DUMP(_incidence);
    TORVIK_DUMP(_twist);
    TORVIK_DUMP(_number_of_segments);
    TORVIK_DUMP(_rel_len_where_incidence_is_measured);
    TORVIK_DUMP(_rel_len_blade_start);
    TORVIK_DUMP(_diameter);
    TORVIK_DUMP(_torque_of_inertia);
    TORVIK_DUMP(_torque);
    out << "_alphaoutputbuf[0]:" << rp._alphaoutputbuf[0] << "\n";
    out << "_alphaoutputbuf[1]:" << rp._alphaoutputbuf[1] << "\n";
    TORVIK_DUMP(_alpha2type);
    TORVIK_DUMP(_rotor_correction_factor);
#undef TORVIK_DUMP
    out << "\n\n";
    return out;
}

} // namespace torvik
