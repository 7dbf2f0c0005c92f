/*
 * Models a rotor as a ring of Rotorpart objects that point back to it for shared coefficients. The
 * setters collect the description; compile() builds the parts once, places them and calibrates
 * lift and drag. In each step update() passes speed, rotation and cyclic to the parts, and
 * calcLiftFactor() uses the height that findGroundEffect() stored, so the ground search comes
 * first. A new tilt takes effect when the next update() rebuilds the geometry. getLiftCoef() and
 * getDragCoef() add to the stall sums that update() clears and getPropertyOutput() reports.
 */
#include "Rotor.hxx"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

#include <zentor/debug/logstream.hxx>

#include "Ground.hxx"
#include "Math.hxx"
#include "State.hxx"

namespace torvik {

namespace {

// The rotor's formulas write π as 3.14159 in single precision: its degree
// factor is that float divided by 180 (about 8e-7 below π/180, relative).
// The angles it reads and writes, and the tuning of the rotor descriptions,
// are built on it.
constexpr double kDegToRad = 0.017453278435601127;
static_assert(kDegToRad == double(3.14159f) / 180, "the rotor's degree factor");

float toRad(float deg) { return static_cast<float>(deg * kDegToRad); }
float toDeg(float rad) { return rad * 180 / 3.14159f; }

// dst needs limit + 1 bytes: strncpy() writes no terminator when src has limit characters or more,
// so the last byte is set by hand. A null src gives an empty name.
void copyName(char* dst, const char* src, size_t limit)
{
    std::strncpy(dst, src ? src : "", limit);
    dst[limit] = 0;
}

// The unit vector along in; a zero vector is kept as it is.
void normalizeKeep(const float* in, float* out)
{
    float len = Math::mag3(in);
    if (len > 0) Math::mul3(1 / len, in, out);
    else Math::set3(in, out);
}

} // namespace

Rotor::Rotor() {}
Rotor::~Rotor() {}

void Rotor::setBase(const float* p) { Math::set3(p, _base); }
void Rotor::getPosition(float* out) const { Math::set3(_base, out); }
void Rotor::setNormal(const float* n)
{
    normalizeKeep(n, _normal);
    Math::set3(_normal, _normal_with_yaw_roll);
}
void Rotor::setForward(const float* f) { normalizeKeep(f, _forward); }
void Rotor::setAlphaoutput(int slot, const char* name)
{
    if (slot < 0 || slot > 7) return;
    copyName(_alphaoutput[slot], name, 254);
}
void Rotor::setName(const char* name) { copyName(_name, name, 255); }

// name must not be null, as it goes to strcmp(). Rows marked true arrive in degrees and are stored
// in radians; an unknown name is logged and changes nothing.
void Rotor::setParameter(const char* name, float value)
{
    struct Key {
        const char* name;
        float* field;
        bool degrees;
    };
    const Key keys[] = {
        {"translift_ve", &_translift_ve, false},
        {"translift_maxfactor", &_translift_maxfactor, false},
        {"ground_effect_constant", &_ground_effect_constant, false},
        {"vortex_state_lift_factor", &_vortex_state_lift_factor, false},
        {"vortex_state_c1", &_vortex_state_c1, false},
        {"vortex_state_c2", &_vortex_state_c2, false},
        {"vortex_state_c3", &_vortex_state_c3, false},
        {"vortex_state_e1", &_vortex_state_e1, false},
        {"vortex_state_e2", &_vortex_state_e2, false},
        {"vortex_state_e3", &_vortex_state_e3, false},
        {"twist", &_twist, true},
        {"rel_len_where_incidence_is_measured", &_rel_len_where_incidence_is_measured, false},
        {"chord", &_chord, false},
        {"taper", &_taper, false},
        {"airfoil_incidence_no_lift", &_airfoil_incidence_no_lift, true},
        {"rel_len_blade_start", &_rel_len_blade_start, false},
        {"incidence_stall_zero_speed", &_incidence_stall_zero_speed, true},
        {"incidence_stall_half_sonic_speed", &_incidence_stall_half_sonic_speed, true},
        {"lift_factor_stall", &_lift_factor_stall, false},
        {"stall_change_over", &_stall_change_over, true},
        {"drag_factor_stall", &_drag_factor_stall, false},
        {"airfoil_lift_coefficient", &_airfoil_lift_coefficient, false},
        {"airfoil_drag_coefficient0", &_airfoil_drag_coefficient0, false},
        {"airfoil_drag_coefficient1", &_airfoil_drag_coefficient1, false},
        {"cyclic_factor", &_cyclic_factor, false},
        {"rotor_correction_factor", &_rotor_correction_factor, false},
    };
    if (!std::strcmp(name, "number_of_segments")) {
        _number_of_segments = static_cast<int>(value);
        return;
    }
    if (!std::strcmp(name, "number_of_parts")) {
        _number_of_parts = static_cast<int>(value);
        return;
    }
    for (const Key& k : keys) {
        if (!std::strcmp(name, k.name)) {
            *k.field = k.degrees ? toRad(value) : value;
            return;
        }
    }
    ZT_LOG(ZT_INPUT, ZT_ALERT, "internal error in parameter set up for rotor: '" << name << "'");
}

// --- controls ---------------------------------------------------------------

static float between(float lo, float hi, float x)
{
    // Input -1 gives lo, 0 the midpoint and 1 gives hi: with the default collective limits of -0.5
    // and 13 degrees, 0 gives 6.25 degrees.
    x = Math::clamp(x, -1, 1);
    return lo + (hi - lo) * (x + 1) / 2;
}

// The parts get a new collective at once, while cyclic waits for update(). A value set before
// compile() is replaced there by the midpoint.
void Rotor::setCollective(float x)
{
    _collective = between(_min_pitch, _max_pitch, x);
    for (auto& rp : _rotorparts) rp->setCollective(_collective);
}
void Rotor::setCyclicail(float x)
{
    // Reversing x before the mapping makes a counterclockwise rotor use the opposite end of the
    // range. For limits of -10 and 10 degrees, x = 1 gives -10 degrees, or 10 when _ccw is set.
    x = Math::clamp(x, -1, 1);
    if (_ccw) x = -x;
    _cyclicail = -between(_mincyclicail, _maxcyclicail, x);
}
void Rotor::setCyclicele(float x) { _cyclicele = between(_mincyclicele, _maxcyclicele, x); }
void Rotor::setTiltYaw(float x)
{
    _tilt_yaw = between(_min_tilt_yaw, _max_tilt_yaw, x);
    _directions_and_positions_dirty = true;
}
void Rotor::setTiltPitch(float x)
{
    _tilt_pitch = between(_min_tilt_pitch, _max_tilt_pitch, x);
    _directions_and_positions_dirty = true;
}
void Rotor::setTiltRoll(float x)
{
    _tilt_roll = between(_min_tilt_roll, _max_tilt_roll, x);
    _directions_and_positions_dirty = true;
}
void Rotor::setRotorBalance(float x) { _balance2 = Math::clamp(x, -1, 1); }

// --- compile ----------------------------------------------------------------

float Rotor::relampFor(float omega, float delta) const
{
    // A resonance formula: y * omega is the natural flapping frequency and omega the driving one.
    // It needs _rel_len_hinge below 1. With a central hinge y is 1 and a is 0, so positive omega
    // and delta give omega / (4 * delta²) times _cyclic_factor.
    float y = std::sqrt(1 / (1 - _rel_len_hinge));
    float a = (y * omega) * (y * omega) - omega * omega;
    a = a * a;
    float denom = std::sqrt(4 * delta * delta * omega * omega + a) * 2 * delta;
    // No flap damping or no speed leaves the cyclic at full weight.
    if (!(denom != 0) || !std::isfinite(denom)) return _cyclic_factor;
    return omega * omega / denom * _cyclic_factor;
}

// Runs once. The guard matters because _dynamic and _delta are overwritten with values derived
// from themselves and a second pass would scale them again. Setters whose values are copied into
// the parts have to be called before it.
void Rotor::compile()
{
    if (!_rotorparts.empty()) return;

    // Held to 4..256 and rounded down to a multiple of four, so 3 becomes 4 and 10 becomes 8.
    // setNeighbours() and getPropertyOutput() rely on parts exactly a quarter turn apart.
    int n = std::max(4, std::min(256, _number_of_parts));
    n &= ~3;
    _number_of_parts = n;

    const float period = _rotor_rpm != 0 ? 60 / _rotor_rpm : 0;
    const int blades = _number_of_blades;
    // Half the time between two blades plus a quarter turn, in seconds: four blades at 442 rpm
    // take 0.136 s per turn and give 0.051 s.
    const float lag = period / (2 * blades) + period / 4;
    _dynamic = Math::safeDiv(_dynamic, lag);

    normalizeKeep(_forward, _forward);
    normalizeKeep(_normal, _normal);
    _tip_count = std::min(n, 16);

    const float mass = static_cast<float>(static_cast<double>(blades) * _weight_per_blade / n * 0.453);
    const double d = _diameter, c = _rel_blade_center;
    _torque_of_inertia = static_cast<float>(n * static_cast<double>(mass) * (1.0 / 12) * d * d * c * c * 4);
    const float len = _diameter * _rel_blade_center * 0.5f;

    // The rotor's formulas take a pound as 0.453 kg and gravity as 9.81 m/s²
    // (the airplane's solver uses 9.8); the descriptions are tuned to both.
    const float wanted = static_cast<float>(static_cast<double>(_force_at_pitch_a) / n * 0.453 * 9.81);
    _omegan = _rotor_rpm / 60 * 2 * 3.14159f;
    const float omega = _omegan;

    // _delta comes in as a factor and becomes the damping that fits the lift wanted at _pitch_a;
    // calibrate() rescales it by the lift reached.
    _delta = Math::safeDiv(wanted, omega * _pitch_a * len * 2 * mass) * _delta;
    const float relamp = relampFor(omega, _delta);
    // How far the flapping response trails the force, in radians: 90 degrees for a central hinge
    // without _delta3.
    _phase = std::acos(_rel_len_hinge) - std::atan(_delta3);

    float q0 = 0, qb = 0, qa = 0;
    if (!_no_torque) {
        // Kilowatts for the whole rotor become newton metres for one part. qa extends qb in
        // proportion to pitch: from 10 degrees to a _max_pitch of 13 it is 1.3 times qb.
        q0 = Math::safeDiv(_power_at_pitch_0 / n * 1000, omega);
        qb = Math::safeDiv(_power_at_pitch_b / n * 1000, omega);
        qa = Math::safeDiv(qb, _pitch_b) * _max_pitch;
        if (_ccw) {
            q0 = -q0;
            qb = -qb;
            qa = -qa;
        }
    }

    for (int i = 0; i < n; ++i) {
        auto rp = std::make_unique<Rotorpart>();
        rp->setDelta3(_delta3);
        rp->setDynamic(_dynamic);
        rp->setTranslift(_translift);
        rp->setC2(_c2);
        rp->setWeight(mass);
        rp->setRelLenHinge(_rel_len_hinge);
        rp->setSharedFlapHinge(_shared_flap_hinge);
        rp->setOmegaN(_omegan);
        rp->setPhi(_phi0);
        rp->setAlpha0(_alpha0);
        rp->setAlphamin(_alphamin);
        rp->setAlphamax(_alphamax);
        rp->setAlpha0factor(_alpha0factor);
        rp->setLen(len);
        rp->setDiameter(_diameter);
        rp->setRotor(this);
        rp->setParameter("twist", _twist);
        rp->setParameter("number_of_segments", static_cast<float>(_number_of_segments));
        rp->setParameter("rel_len_where_incidence_is_measured", _rel_len_where_incidence_is_measured);
        rp->setParameter("rel_len_blade_start", _rel_len_blade_start);
        rp->setParameter("rotor_correction_factor", _rotor_correction_factor);
        // With eight parts, 4 and 5 lie in quarter 2. They take the names in slots 2 and 6, or 0
        // and 4 on a counterclockwise rotor, where the even quarters trade places.
        int quarter = (4 * i) / n;
        int slot = (quarter & 1) ? quarter : (_ccw ? quarter ^ 2 : quarter);
        rp->setAlphaoutput(_alphaoutput[slot], 0);
        rp->setAlphaoutput(_alphaoutput[slot + 4], quarter < 2 ? 1 : 2);
        rp->setTorque(qa, q0);
        rp->setRelamp(relamp);
        rp->setTorqueOfInertia(_torque_of_inertia / n);
        rp->setAzimuth(i * 6.28318f / n);
        _rotorparts.push_back(std::move(rp));
    }
    // A second pass, because the neighbours must exist first. Adding n before the second remainder
    // wraps negative indices, so at(-1) is part n - 1.
    for (int i = 0; i < n; ++i) {
        auto at = [&](int k) { return _rotorparts[((k % n) + n) % n].get(); };
        _rotorparts[i]->setNeighbours(at(i - 1), at(i + 1), at(i + n / 2), at(i - n / 4),
                                      at(i + n / 4));
    }

    // Forces the first placement. The tilt change is dropped, so a tilt set before compile() does
    // not reach the parts as a sudden rotation.
    _directions_and_positions_dirty = true;
    float tiltChange[3];
    updateDirectionsAndPositions(tiltChange);
    for (auto& rp : _rotorparts) rp->setCompiled();

    // The drag is calibrated against the design powers as loads, whatever the
    // sense of rotation: a clockwise rotor's positive targets would give it
    // negative drag, so that the air would drive it to overspeed.
    calibrate(wanted, -std::fabs(q0), -std::fabs(qb));

    // The values the setters give for an input of 0.
    _collective = (_min_pitch + _max_pitch) / 2;
    for (auto& rp : _rotorparts) rp->setCollective(_collective);
    _cyclicail = -(_mincyclicail + _maxcyclicail) / 2;
    _cyclicele = (_mincyclicele + _maxcyclicele) / 2;
}

// Tries out part 0 alone in still air at nominal speed; the other parts share the result because
// the coefficients are kept in the rotor. wanted, q0 and qb are the lift and torques of one part,
// the torques zero or negative.
void Rotor::calibrate(float wanted, float q0, float qb)
{
    const int n = _number_of_parts;
    const float blades = static_cast<float>(_number_of_blades);
    Rotorpart* rp = _rotorparts[0].get();
    rp->setOmega(_omegan);
    const float still[3] = {0, 0, 0};
    const float rho = 1.184f;
    float torque, lift;
    auto eval = [&](float incidence) { rp->calculateAlpha(still, rho, incidence, 0, &torque, &lift); };

    // Given coefficients are shared out by blades / n, so 4 blades on 8 parts give each part half;
    // the design powers are then not used.
    if (_airfoil_lift_coefficient != 0) {
        _liftcoef = _airfoil_lift_coefficient / n * blades;
        _dragcoef1 = _airfoil_drag_coefficient1 / n * blades * _c2;
        _dragcoef0 = _airfoil_drag_coefficient0 / n * blades * _c2;
    } else {
        _liftcoef = _dragcoef0 = _dragcoef1 = 1;
        eval(_pitch_a);
        // A rotor that cannot lift at its calibration pitch keeps a unit slope.
        if (lift != 0) _liftcoef = wanted / lift;
        auto torqueWith = [&](float c0, float c1, float incidence) {
            _dragcoef0 = c0;
            _dragcoef1 = c1;
            eval(incidence);
            return torque;
        };
        // Torque is taken as c0 * t(1,0) + c1 * t(0,1) at pitch 0 and at _pitch_b, two equations
        // for c0 and c1. With t00 = -2, t01 = -1, tb0 = -2, tb1 = -3, q0 = -10 and qb = -14, c1 is
        // (5 - 7) / (0.5 - 1.5) = 2 and c0 is (-14 + 6) / -2 = 4.
        float t00 = torqueWith(1, 0, 0);
        float t01 = torqueWith(0, 1, 0);
        float tb0 = torqueWith(1, 0, _pitch_b);
        float tb1 = torqueWith(0, 1, _pitch_b);
        float c1;
        if (t00 != 0)
            c1 = Math::safeDiv(Math::safeDiv(q0, t00) - Math::safeDiv(qb, tb0),
                               Math::safeDiv(t01, t00) - Math::safeDiv(tb1, tb0));
        else
            c1 = Math::safeDiv(q0, t01);
        float c0 = Math::safeDiv(qb - c1 * tb1, tb0);
        _dragcoef1 = c1;
        _dragcoef0 = c0;
    }
    eval(_pitch_a);
    float ta = torque, la = lift;
    eval(_pitch_b);
    float tb = torque, lb = lift;
    eval(0);
    float t0 = torque, l0 = lift;

    auto report = [&]() {
        double s = std::sin(0.17453278435601127);
        std::ostringstream msg;
        msg << std::setprecision(6);
        msg << "Rotor: coefficients for airfoil:\n";
        msg << " drag0: " << n * _dragcoef0 / blades / _c2 << " drag1: " << n * _dragcoef1 / blades / _c2
            << " lift: " << n * _liftcoef / blades << "\n";
        msg << "at 10 deg:\n";
        msg << "drag: " << (_dragcoef1 * s + _dragcoef0) * n / blades / _c2
            << " lift: " << _liftcoef * s * n / blades << "\n";
        msg << "Some results (Pitch [degree], Power [kW], Lift [N])\n";
        auto line = [&](float pitch, float t, float l) {
            msg << toDeg(pitch) << "deg " << std::fabs(n * t * _omegan / 1000) << "kW " << n * l << "\n";
        };
        line(0, t0, l0);
        line(_pitch_a, ta, la);
        line(_pitch_b, tb, lb);
        msg << "\n";
        return msg.str();
    };
    ZT_LOG(ZT_FLIGHT, ZT_INFO, report());

    // Twice the wanted lift at _pitch_a doubles the damping. relampFor() depends on _delta, so the
    // weight set in compile() is replaced here.
    _delta = Math::safeDiv(la, wanted) * _delta;
    float relamp = relampFor(_omegan, _delta);
    for (auto& p : _rotorparts) p->setRelamp(relamp);
    rp->setOmega(0);
}

// --- geometry ---------------------------------------------------------------

void Rotor::updateDirectionsAndPositions(float* tiltChange)
{
    if (!_directions_and_positions_dirty) {
        Math::zero3(tiltChange);
        return;
    }
    tiltChange[0] = _old_tilt_roll - _tilt_roll;
    tiltChange[1] = _old_tilt_pitch - _tilt_pitch;
    tiltChange[2] = _old_tilt_yaw - _tilt_yaw;
    _old_tilt_roll = _tilt_roll;
    _old_tilt_pitch = _tilt_pitch;
    _old_tilt_yaw = _tilt_yaw;

    float m[9];
    euler2orient(_tilt_roll, _tilt_pitch, _tilt_yaw, m);
    // Hub, axis and forward direction go through the same matrix and so stay consistent. The
    // results are locals; _base, _normal and _forward keep their untilted values, so tilts do not
    // pile up.
    for (int i = 3; i < 9; ++i) m[i] = -m[i];
    float rel[3], hub[3], normal[3], forward[3];
    Math::sub3(_base, _tilt_center, rel);
    Math::vmul33(m, rel, hub);
    Math::add3(hub, _tilt_center, hub);
    Math::vmul33(m, _normal, normal);
    Math::vmul33(m, _forward, forward);

    // A quarter turn in the disc plane, in the sense of rotation: with normal (0,0,1) and forward
    // (1,0,0) a clockwise rotor gets u1 = (0,-1,0) and u2 = (-1,0,0). u4 is forward without its
    // share along the axis.
    auto turn = [&](const float* a, float* out) {
        if (_ccw) Math::cross3(normal, a, out);
        else Math::cross3(a, normal, out);
    };
    float u1[3], u2[3], u3[3], u4[3];
    turn(forward, u1);
    turn(u1, u2);
    turn(u2, u3);
    turn(u3, u4);

    const float d = _diameter;
    const int n = static_cast<int>(_rotorparts.size());
    const int k = _tip_count;
    for (int j = 0; j < k; ++j) {
        float t = j * 6.28318f / k;
        float ct = std::cos(t), st = std::sin(t);
        for (int i = 0; i < 3; ++i) _tip_points[j][i] = hub[i] + (d / 2) * (ct * u4[i] + st * u1[i]);
    }
    // Listed in order round the hub, since groundEffectAltitude() takes entries 0 and 2 as
    // opposite corners. The square's sides are about 0.99 diameters.
    const float* ge[4] = {u4, u1, u2, u3};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i) _groundeffectpos[j][i] = hub[i] + 0.7f * d * ge[j][i];

    // Speed at the part's centre for nominal rpm, not for the current _omega: the default 442 rpm,
    // 10 m and 0.7 give 162 m/s.
    const float speed = _rotor_rpm / 60 * d * _rel_blade_center * 3.14159f;
    for (int p = 0; p < n; ++p) {
        Rotorpart* rp = _rotorparts[p].get();
        float t = p * 6.28318f / n;
        // t2 turns hinge to the angle t + _phase, measured like radial, so the force attachment
        // sits where the delayed response appears.
        float t2 = t - 1.570795f + _phase;
        float st = std::sin(t), ct = std::cos(t), st2 = std::sin(t2), ct2 = std::cos(t2);
        float radial[3], pos[3], hinge[3], attach[3], vel[3];
        for (int i = 0; i < 3; ++i) {
            radial[i] = st * u1[i] + ct * u4[i];
            pos[i] = hub[i] + radial[i] * (_rel_blade_center * d * 0.5f);
            hinge[i] = st2 * u2[i] + ct2 * u1[i];
            attach[i] = hub[i] + hinge[i] * (d * _rel_len_hinge * 0.5f);
            vel[i] = (st * u2[i] + ct * u1[i]) * speed;
        }
        float partMass = static_cast<float>(_number_of_blades) * _weight_per_blade / n * 0.453f;
        float centripetal = partMass * (speed * speed) / (_rel_blade_center * d * 0.5f);
        rp->setPosition(pos);
        rp->setPositionForceAttac(attach);
        rp->setSpeed(vel);
        rp->setCentripetalForce(centripetal);
        rp->setNormal(normal);
        rp->setDirectionofCentripetalforce(hinge);
        rp->setDirectionofRotorPart(radial);
    }
    _directions_and_positions_dirty = false;
}

// --- per step ---------------------------------------------------------------

void Rotor::update(float dt, float relSpeed, float relAccel, const float* rotation)
{
    // Cleared first so that the sums cover a single step's coefficient lookups.
    _stall_sum = 0;
    _stall_v2sum = 0;
    _omega = _omegan * relSpeed;
    _omegarel = relSpeed;
    _ddt_omega = _omegan * relAccel;

    float rot[3];
    updateDirectionsAndPositions(rot);
    Math::add3(rot, rotation, rot);

    const int n = static_cast<int>(_rotorparts.size());
    const float sense = _ccw ? 1.0f : -1.0f;
    for (int i = 0; i < n; ++i) {
        Rotorpart* rp = _rotorparts[i].get();
        rp->setOmega(_omega);
        rp->setDdtOmega(_ddt_omega);
        rp->update(dt, rot);
        // At a _phase of 90 degrees part 0 gets _cyclicail, the part a quarter turn on gets
        // _cyclicele and the one opposite part 0 gets -_cyclicail.
        float beta = sense * (_phase - 1.570795f) + i * 6.28318f / n;
        rp->setCyclic(std::sin(beta) * _cyclicele + std::cos(beta) * _cyclicail);
    }

    float side[3];
    Math::cross3(_normal, _forward, side);
    // _yaw and _roll are written by getPropertyOutput() in cases 1 and 2, so the axis follows the
    // lean as last read there.
    float cy = std::cos(_yaw) * std::cos(_roll), sy = std::sin(_yaw), sr = std::sin(_roll);
    for (int i = 0; i < 3; ++i)
        _normal_with_yaw_roll[i] = cy * _normal[i] + sy * _forward[i] + sr * side[i];

    // With _balance1 at 1 and _balance2 at 0.47, one call takes off 0.5² * 0.005 = 0.00125. At -1
    // the wear ends, and getPropertyOutput() treats the rotor as dead.
    float b = _balance1 * _balance2;
    if (b < 0.97f && _balance1 > -1) {
        double worn = _balance1 - (0.97 - b) * (0.97 - b) * 0.005;
        _balance1 = static_cast<float>(std::max(-1.0, worn));
    }
}

// --- stall and coefficients -------------------------------------------------

float Rotor::calcStall(float incidence, float speed)
{
    // Past 90 degrees the angle is counted from the trailing edge, so 170 degrees stalls like 10.
    float a = std::fabs(incidence);
    if (a > 1.570795f) a = 3.14159f - a;
    // The stall angle shifts linearly with speed and reaches the second setting at 171.5 m/s. With
    // the defaults it is 16 degrees at 85.75 m/s, where an incidence of 17 degrees gives s = 0.5.
    double threshold = static_cast<double>(_incidence_stall_half_sonic_speed - _incidence_stall_zero_speed) *
                           speed / 171.5 +
                       _incidence_stall_zero_speed;
    float s;
    if (_stall_change_over > 0)
        s = static_cast<float>((a - threshold) / _stall_change_over);
    else
        s = a > threshold ? 1.0f : 0.0f; // no transition band: a step
    s = Math::clamp(s, 0, 1);
    _stall_sum += s * speed * speed;
    _stall_v2sum += speed * speed;
    return s;
}

float Rotor::getLiftCoef(float incidence, float speed)
{
    float s = calcStall(incidence, speed);
    // With the flow from behind, 170 degrees becomes -10 for the linear law. The sine below takes
    // the raw incidence, as sin(2x) repeats every 180 degrees.
    float a = incidence;
    if (incidence > 1.570795f) a = incidence - 3.14159f;
    else if (incidence < -1.570795f) a = incidence + 3.14159f;
    const float i0 = _airfoil_incidence_no_lift;
    float c = (a - i0) * _liftcoef;
    if (s > 0) return std::sin(2 * (incidence - i0)) * _liftcoef * _lift_factor_stall * s + (1 - s) * c;
    return c;
}

float Rotor::getDragCoef(float incidence, float speed)
{
    float s = calcStall(incidence, speed);
    float c = std::fabs(std::sin(incidence - _airfoil_incidence_no_lift)) * _dragcoef1 + _dragcoef0;
    return c * _drag_factor_stall * s + (1 - s) * c;
}

// --- ground effect, translational lift, downwash ----------------------------

float Rotor::groundHeight(Ground* ground, const State* s, const float* p) const
{
    double x[3], plane[4];
    float vel[3];
    uint32_t body = 0;
    s->posLocalToGlobal(p, x);
    ground->getGroundPlane(x, plane, vel, &body);
    return static_cast<float>(plane[0] * x[0] + plane[1] * x[1] + plane[2] * x[2] - plane[3]);
}

float Rotor::groundEffectAltitude(Ground* ground, const State* s, const float* p0, const float* p1,
                                  const float* p2, const float* p3, int level, float h0, float h1,
                                  float h2, float h3) const
{
    float c[3];
    for (int i = 0; i < 3; ++i) c[i] = (p0[i] + p2[i]) / 2;
    const float* pts[5] = {p0, p1, p2, p3, c};
    float h[5] = {h0, h1, h2, h3, -1};
    // -1 marks a height not yet looked up, so the recursion reuses what its caller measured.
    for (int i = 0; i < 5; ++i)
        if (h[i] == -1) h[i] = groundHeight(ground, s, pts[i]);
    float lowest = 100 * _diameter, sum = 0;
    for (float v : h) {
        lowest = std::min(lowest, v);
        sum += v;
    }
    if (lowest >= 10 * _diameter) return lowest;
    float mean = static_cast<float>(sum * 0.2);
    // Splits the square when centre and mean differ by 3, 6 or 12 percent of the sum at levels 0,
    // 1 and 2; level 3 stops. Corners at 10 m and a centre at 5 m give a mean of 9 and a sum of
    // 45, and the gap of 4 exceeds 1.35.
    if (level <= 2 && std::fabs(mean - h[4]) >= std::ldexp(1.0f, level) * 0.03f * sum) {
        float m[4][3];
        for (int i = 0; i < 3; ++i) {
            m[0][i] = (p0[i] + p1[i]) / 2;
            m[1][i] = (p1[i] + p2[i]) / 2;
            m[2][i] = (p2[i] + p3[i]) / 2;
            m[3][i] = (p3[i] + p0[i]) / 2;
        }
        float hm[4];
        for (int j = 0; j < 4; ++j) hm[j] = groundHeight(ground, s, m[j]);
        // Corner, midpoint of its following edge, centre, midpoint of its
        // preceding edge.
        double r = 0;
        for (int j = 0; j < 4; ++j) {
            int prev = (j + 3) % 4;
            r += groundEffectAltitude(ground, s, pts[j], m[j], c, m[prev], level + 1, h[j], hm[j], h[4],
                                      hm[prev]);
        }
        return static_cast<float>(r / 4);
    }
    return mean;
}

void Rotor::findGroundEffect(Ground* ground, const State* s)
{
    _ground_effect_altitude =
        groundEffectAltitude(ground, s, _groundeffectpos[0], _groundeffectpos[1], _groundeffectpos[2],
                             _groundeffectpos[3], 0, -1, -1, -1, -1);
    for (int j = 0; j < _tip_count; ++j) {
        float h = groundHeight(ground, s, _tip_points[j]);
        // With 16 tips on a 10 m disc, a tip 0.8 m under ground costs 0.005 of balance per call.
        if (h < 0) _balance1 = std::max(-1.0f, _balance1 - (-h) / _diameter / _tip_count);
    }
}

void Rotor::calcLiftFactor(const float* v, float, const State* s)
{
    _f_tl = 1;
    _f_vs = 1;
    // A disc at or under the ground (or within a twentieth of its diameter
    // of it) takes the ground effect of that least height, so the factor
    // stays finite and positive.
    float altitude = std::max(_ground_effect_altitude, 0.05f * _diameter);
    _f_ge = altitude > 0 ? _diameter / altitude * _ground_effect_constant + 1 : 1;

    // The cross product leaves the speed across the disc. At rest e is 1 and _f_tl is 1 /
    // _translift_maxfactor, 0.77 by default; with speed it climbs towards 1.
    float across[3];
    Math::cross3(_normal, v, across);
    float speed = Math::mag3(across);
    float e = _translift_ve > 0 ? Math::pow(2.7183, -speed / _translift_ve) : 0.0f;
    _f_tl = _translift_maxfactor != 0
                ? ((1 - e) * (_translift_maxfactor - 1) + 1) / _translift_maxfactor
                : 1.0f;
    _lift_factor = _f_tl * _f_ge;

    float up[3];
    geodUp(s->pos, up);
    Math::vmul33(s->orient, up, _up);
}

void Rotor::getDownWash(const float* pos, const float* velocity, float* out) const
{
    Math::zero3(out);
    const float D = _diameter;
    if (!(D > 0)) return;
    const float* n = _normal_with_yaw_roll;
    float r[3];
    // r points from pos to the hub, so dist is positive on the side opposite the axis direction.
    // Negative pitch swaps the sides, and on the side without wash out stays zero.
    Math::sub3(_base, pos, r);
    float dist = Math::dot3(n, r);
    float pitch = static_cast<float>(static_cast<double>(_twist * 0.7f) + _collective -
                                     static_cast<double>(_twist * _rel_len_where_incidence_is_measured));
    if (pitch < 0) dist = -dist;
    if (dist < 0) return;

    // Wake speed from the blade pitch at 0.7 of the radius. The floor of 1 keeps the division by
    // vi below finite.
    float vi = std::max(1.0f, static_cast<float>(static_cast<double>(std::sin(pitch)) * _omega * 0.35 * D * 0.8));
    // dist / vi is how long the air took to arrive; the hub is moved back by the distance flown
    // meanwhile, so dist has to be measured again.
    for (int i = 0; i < 3; ++i) r[i] = r[i] - (dist / vi) * velocity[i];
    dist = Math::dot3(n, r);
    if (pitch < 0) dist = -dist;
    if (dist < 0) return;

    float across[3];
    Math::cross3(r, n, across);
    float rho = Math::mag3(across);
    float a = 0;
    if (2 * rho / D < 1)
        a = static_cast<float>(static_cast<double>(std::sin(rho * _twist / D * 2 + _collective -
                                                            _twist * _rel_len_where_incidence_is_measured) *
                                                   _omega * rho) *
                               0.8);
    // e1 is 1 at the disc and fades with distance, handing over from the blade wash a to a
    // bell-shaped stream. Its width w grows from 0.5 D at the disc to 0.75 D one diameter away.
    float e1 = Math::pow(2.7183, -2 * dist / D);
    float w = static_cast<float>(static_cast<double>(dist) * dist / D * 0.25 + D * 0.5);
    float e2 = Math::pow(2.7183, -0.5 * rho * rho / (static_cast<double>(w) * w));
    float u = -(e2 * (D * vi / (std::sqrt(6.28318f) * w)) * D * 0.5f / w * (1 - e1) + e1 * a) *
              _downwashfactor;
    Math::mul3(u, n, out);
}

// --- outputs ----------------------------------------------------------------

int Rotor::getPropertyOutput(int index, char* path, float* value)
{
    const int n = static_cast<int>(_rotorparts.size());
    // Outputs are walked from index 0 by passing the returned index back in; 0 ends the list, at
    // once if there is no name or compile() has not run. path needs 300 bytes.
    if (!_name[0] || n < 4 || index < 0) return 0;
    const int q = n / 4;
    const bool dead = _balance1 <= -1;
    auto alpha = [&](int k) { return _rotorparts[k]->getAlpha(); };
    auto put = [&](const char* leaf, float v) {
        std::snprintf(path, 300, "/rotors/%s/%s", _name, leaf);
        *value = v;
        return index + 1;
    };
    switch (index) {
    case 0: return put("cone-deg", dead ? 0 : toDeg((alpha(0) + alpha(q) + alpha(2 * q) + alpha(3 * q)) / 4));
    case 1:
        // Stored as well as reported, because update() leans the downwash axis with it. Flapping
        // of 4 degrees at part 0 and 2 degrees opposite gives 1 degree, or -1 when _ccw is set.
        _roll = (alpha(0) - alpha(2 * q)) * 0.5f;
        if (_ccw) _roll = -_roll;
        return put("roll-deg", dead ? 0 : toDeg(_roll));
    case 2:
        _yaw = (alpha(q) - alpha(3 * q)) * 0.5f;
        return put("yaw-deg", dead ? 0 : toDeg(_yaw));
    case 3: return put("rpm", dead ? 0 : _omega * 0.5f / 3.14159f * 60);
    case 4: return put("tilt/pitch-deg", toDeg(_tilt_pitch));
    case 5: return put("tilt/roll-deg", toDeg(_tilt_roll));
    case 6: return put("tilt/yaw-deg", toDeg(_tilt_yaw));
    case 7: return put("balance", _balance1);
    case 8: return put("stall", _stall_v2sum != 0 ? _stall_sum / _stall_v2sum : 0);
    case 9: return put("torque", -_torque);
    default: break;
    }
    // Three outputs per blade follow the ten fixed ones, so index 17 is blade 2, j = 1.
    const int k = (index - 10) / 3, j = (index - 10) % 3;
    if (k >= _number_of_blades) return 0;
    float p = static_cast<float>(k * 360 / _number_of_blades);
    if (!_ccw) p = -p;
    p += toDeg(_rotorparts[0]->getPhi());
    if (p > 360) p -= 360;
    else if (p < 0) p += 360;
    if (dead) p = 0;
    // Blends two neighbouring quarters. At p = 120, g is 1 and w is 0.67, so the flap angle is two
    // thirds of part 2q and one third of part 3q; incidence is read a quarter turn further on.
    float f = p / 90;
    int g = static_cast<int>(f);
    float w = Math::clamp(g + 1 - f, 0, 1);
    auto inc = [&](int s) { return _rotorparts[s]->getIncidence(); };
    float v;
    if (j == 0) v = p;
    else if (j == 1) v = toDeg(w * alpha(q * ((g + 1) % 4)) + (1 - w) * alpha(q * ((g + 2) % 4)));
    else v = toDeg(w * inc(q * ((g + 2) % 4)) + (1 - w) * inc(q * ((g + 3) % 4)));
    static const char* const leaves[3] = {"position-deg", "flap-deg", "incidence-deg"};
    std::snprintf(path, 300, "/rotors/%s/blade[%i]/%s", _name, k, leaves[j]);
    *value = v;
    return index + 1;
}

std::ostream& operator<<(std::ostream& out, const Rotor& r)
{
// Prints the member's own name before the value, so renaming a field changes the dump.
#define TORVIK_DUMP(x) out << #x ":" << r.x << "\n"
#define TORVIK_DUMPV(x) out << #x ":" << r.x[0] << ";" << r.x[1] << ";" << r.x[2] << ";" << "\n"
    out << "Writing Info on Rotor " << "\n";
    TORVIK_DUMP(_name);
    TORVIK_DUMP(_torque);
    TORVIK_DUMP(_omega);
    TORVIK_DUMP(_omegan);
    TORVIK_DUMP(_omegarel);
    TORVIK_DUMP(_ddt_omega);
    TORVIK_DUMP(_omegarelneu);
    TORVIK_DUMP(_chord);
    TORVIK_DUMP(_taper);
    TORVIK_DUMP(_airfoil_incidence_no_lift);
    TORVIK_DUMP(_collective);
    TORVIK_DUMP(_airfoil_lift_coefficient);
    TORVIK_DUMP(_airfoil_drag_coefficient0);
    TORVIK_DUMP(_airfoil_drag_coefficient1);
    TORVIK_DUMP(_ccw);
    TORVIK_DUMP(_number_of_segments);
    TORVIK_DUMP(_number_of_parts);
    TORVIK_DUMPV(_base);
    TORVIK_DUMPV(_groundeffectpos[0]);
    TORVIK_DUMPV(_groundeffectpos[1]);
    TORVIK_DUMPV(_groundeffectpos[2]);
    TORVIK_DUMPV(_groundeffectpos[3]);
    TORVIK_DUMP(_ground_effect_altitude);
    TORVIK_DUMPV(_normal);
    TORVIK_DUMPV(_normal_with_yaw_roll);
    TORVIK_DUMPV(_forward);
    TORVIK_DUMP(_diameter);
    TORVIK_DUMP(_number_of_blades);
    TORVIK_DUMP(_weight_per_blade);
    TORVIK_DUMP(_rel_blade_center);
    TORVIK_DUMP(_min_pitch);
    TORVIK_DUMP(_max_pitch);
    TORVIK_DUMP(_force_at_pitch_a);
    TORVIK_DUMP(_pitch_a);
    TORVIK_DUMP(_power_at_pitch_0);
    TORVIK_DUMP(_power_at_pitch_b);
    TORVIK_DUMP(_no_torque);
    TORVIK_DUMP(_sim_blades);
    TORVIK_DUMP(_pitch_b);
    TORVIK_DUMP(_rotor_rpm);
    TORVIK_DUMP(_rel_len_hinge);
    TORVIK_DUMP(_maxcyclicail);
    TORVIK_DUMP(_maxcyclicele);
    TORVIK_DUMP(_mincyclicail);
    TORVIK_DUMP(_mincyclicele);
    TORVIK_DUMP(_delta3);
    TORVIK_DUMP(_delta);
    TORVIK_DUMP(_dynamic);
    TORVIK_DUMP(_translift);
    TORVIK_DUMP(_c2);
    TORVIK_DUMP(_stepspersecond);
    TORVIK_DUMP(_engineon);
    TORVIK_DUMP(_alphamin);
    TORVIK_DUMP(_alphamax);
    TORVIK_DUMP(_alpha0);
    TORVIK_DUMP(_alpha0factor);
    TORVIK_DUMP(_teeterdamp);
    TORVIK_DUMP(_maxteeterdamp);
    TORVIK_DUMP(_rellenteeterhinge);
    TORVIK_DUMP(_translift_ve);
    TORVIK_DUMP(_translift_maxfactor);
    TORVIK_DUMP(_ground_effect_constant);
    TORVIK_DUMP(_vortex_state_lift_factor);
    TORVIK_DUMP(_vortex_state_c1);
    TORVIK_DUMP(_vortex_state_c2);
    TORVIK_DUMP(_vortex_state_c3);
    TORVIK_DUMP(_vortex_state_e1);
    TORVIK_DUMP(_vortex_state_e2);
    TORVIK_DUMP(_vortex_state_e3);
    TORVIK_DUMP(_lift_factor);
    TORVIK_DUMP(_f_ge);
    TORVIK_DUMP(_f_vs);
    TORVIK_DUMP(_f_tl);
    TORVIK_DUMP(_vortex_state);
    TORVIK_DUMP(_liftcoef);
    TORVIK_DUMP(_dragcoef0);
    TORVIK_DUMP(_dragcoef1);
    TORVIK_DUMP(_twist);
    TORVIK_DUMP(_rel_len_where_incidence_is_measured);
    TORVIK_DUMP(_torque_of_inertia);
    TORVIK_DUMP(_rel_len_blade_start);
    TORVIK_DUMP(_incidence_stall_zero_speed);
    TORVIK_DUMP(_incidence_stall_half_sonic_speed);
    TORVIK_DUMP(_lift_factor_stall);
    TORVIK_DUMP(_stall_change_over);
    TORVIK_DUMP(_drag_factor_stall);
    TORVIK_DUMP(_stall_sum);
    TORVIK_DUMP(_stall_v2sum);
    TORVIK_DUMP(_yaw);
    TORVIK_DUMP(_roll);
    TORVIK_DUMP(_cyclicail);
    TORVIK_DUMP(_cyclicele);
    TORVIK_DUMP(_cyclic_factor);
#undef TORVIK_DUMP
#undef TORVIK_DUMPV
    for (const auto& rp : r._rotorparts) out << *rp;
    out << "\n\n";
    return out;
}

} // namespace torvik
