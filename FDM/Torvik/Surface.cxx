/*
 * Computes the force and torque of one surface by working on the unit airflow in surface axes and
 * scaling by dynamic pressure and size at the end. calcForce rotates and tilts the flow, asks
 * stallFunc and flapLift for the lift terms, adds the drag terms and rotates the result back to
 * body axes. The setters must have supplied coefficients and control positions beforehand, and
 * those stay in force from call to call. stallFunc also records the angles that the getters and
 * the debug output report.
 */
#include "Surface.hxx"

#include <atomic>
#include <cmath>

#include "Math.hxx"
#include "Units.hxx"
#include "Version.hxx"

namespace torvik {

namespace {

// Atomic, so surfaces built in different threads still get distinct numbers. Numbers are unique
// only between two resets.
std::atomic<int> surfaceCounter{0};
const float kRadToDeg = units::RAD2DEG;

// Smooth step h(u) = (3 − 2u) u².
float smooth(float u) { return (3 - 2 * u) * u * u; }

} // namespace

void Surface::resetIdCounter() { surfaceCounter = 0; }

Surface::Surface(const Version* version, const float* pos, float c0)
    : _id(surfaceCounter++), _version(version), _c0(c0)
{
    Math::set3(pos, _pos);
    OutputNode surfaces = OutputNode::global("/fdm/torvik/debug/surfaces");
    // _debug is assigned only here, so the other methods test it before they write.
    if (surfaces) {
        _debug = surfaces.child("surface", _id);
        _debug.setFloat("pos-x", pos[0]);
        _debug.setFloat("pos-y", pos[1]);
        _debug.setFloat("pos-z", pos[2]);
        _debug.setFloat("chord", 0);
        _debug.setFloat("axis-x", 0);
        _debug.setFloat("axis-y", 0);
        _debug.setFloat("axis-z", 0);
        _debug.setFloat("incidence-deg", 0);
        _debug.setFloat("twist-deg", 0);
        _debug.setFloat("pg-correction", 1);
        _debug.setFloat("wavedrag", 1);
    }
}

int Surface::version() const { return _version ? _version->getVersion() : 0; }

void Surface::setPosition(const float* p)
{
    Math::set3(p, _pos);
    if (_debug) {
        _debug.setFloat("pos-x", p[0]);
        _debug.setFloat("pos-y", p[1]);
        _debug.setFloat("pos-z", p[2]);
    }
}

void Surface::getPosition(float* out) const { Math::set3(_pos, out); }

void Surface::setChord(float chord)
{
    _chord = chord;
    if (_debug) _debug.setFloat("chord", chord);
}

void Surface::setOrientation(const float* o)
{
    for (int i = 0; i < 9; ++i) _orient[i] = o[i];
    if (_debug) {
        _debug.setFloat("axis-x", o[0]);
        _debug.setFloat("axis-y", o[1]);
        _debug.setFloat("axis-z", o[2]);
    }
}

void Surface::getOrientation(float* out) const
{
    for (int i = 0; i < 9; ++i) out[i] = _orient[i];
}

void Surface::setFlapPos(float pos)
{
    // An unchanged position skips the output write. As the positions start at 0, setting 0 first
    // writes nothing; the slat and spoiler setters work alike.
    if (_flapPos == pos) return;
    _flapPos = pos;
    if (_debug) _debug.setFloat("flap-pos", pos);
}

void Surface::setSlatPos(float pos)
{
    if (_slatPos == pos) return;
    _slatPos = pos;
    if (_debug) _debug.setFloat("slat-pos", pos);
}

void Surface::setSpoilerPos(float pos)
{
    if (_spoilerPos == pos) return;
    _spoilerPos = pos;
    if (_debug) _debug.setFloat("spoiler-pos", pos);
}

void Surface::setIncidence(float angle)
{
    // Negated so that calcForce can add it directly: with flow {-1, 0, 0} and an angle of 0.05 the
    // stored -0.05 gives the flow a z part of +0.05, which is more lift.
    _incidence = -angle;
    if (_debug) _debug.setFloat("incidence-deg", kRadToDeg * angle);
}

void Surface::setTwist(float angle)
{
    _twist = -angle;
    if (_debug) _debug.setFloat("twist-deg", kRadToDeg * angle);
}

// Lift multiplier of the stall: a constant below the stall angle, fading to 1
// (flat-plate lift) over the stall width.
float Surface::stallFunc(const float* v)
{
    // Flow without an x part has no slope to divide by. This return leaves _alpha and _stallAlpha
    // as the previous call set them.
    if (v[0] == 0) return 1;
    // This is the slope of the flow, the tangent of the angle, so the stall angles are compared
    // with a tangent.
    float alpha = std::fabs(v[2] / v[0]);
    _alpha = alpha;
    int i = (v[0] > 0 ? 2 : 0) + (v[2] < 0 ? 1 : 0);
    float stallAlpha = _stalls[i];
    _stallAlpha = stallAlpha;
    // A stall angle of 0 means that no stall is modelled for this flow case.
    if (stallAlpha == 0) return 1;
    if (i == 0) {
        // Slats delay only the positive-lift stall in flow from the front. From version 32 on the
        // delay follows the slat position; before that the full delay applies even with slats
        // retracted.
        if (version() >= Version::TORVIK_VERSION_32) stallAlpha += _slatAlpha * _slatPos;
        else stallAlpha += _slatAlpha;
    }
    if (alpha > stallAlpha + _widths[i]) return 1;
    // The scale refers to the positive-lift stall of the same flow direction;
    // without one there is nothing to scale.
    float ref = _stalls[i & 2];
    if (ref == 0) return 1;
    float scale = _peaks[v[0] > 0 ? 1 : 0] * 0.5f / ref;
    if (alpha <= stallAlpha) return scale;
    // The returns above leave only angles inside the fade, so the width is above 0 here. With peak
    // 1.5, stall 0.25 and width 0.1 the scale is 0.75 / 0.25 = 3; at 0.3 the step h is 0.5 and the
    // result 0.5 * 3 + 0.5 = 2.
    float h = smooth((alpha - stallAlpha) / _widths[i]);
    return (1 - h) * scale + h;
}

// Extra lift of the flap, faded out above the positive stall angle.
float Surface::flapLift(float alpha) const
{
    // The fade uses the stall of index 0 for every flow direction, without the slat shift; if that
    // stall is unset, the flap adds no lift.
    if (_stalls[0] == 0) return 0;
    float lift = _cz * _flapPos * (_flapLift - 1) * _flapEffectiveness;
    float a = std::fabs(alpha);
    if (a < _stalls[0]) return lift;
    if (a > _stalls[0] + _widths[0]) return 0;
    if (_widths[0] == 0) return lift; // exactly at a stall of no width
    return lift * (1 - smooth((a - _stalls[0]) / _widths[0]));
}

float Surface::pgCorrection(float mach) const
{
    if (mach < 0.8f) return 1 / std::sqrt(1 - mach * mach);
    // Both outer formulas divide by zero at Mach 1, so a cubic bridges the range between them. At
    // 0.8 it gives about 1.667, matching 1 / sqrt(1 - 0.64).
    if (mach < 1.2f) {
        return _machPoly[0] + _machPoly[1] * mach + _machPoly[2] * mach * mach +
               _machPoly[3] * mach * mach * mach;
    }
    return 2 / ((mach * mach - 1) * static_cast<float>(M_PI));
}

float Surface::waveDrag(float mach) const
{
    if (mach <= _criticalMach) return 0;
    // The growth stops at Mach 1: with a critical Mach number of 0.6, Mach 1 and Mach 2 both give
    // an excess of 0.4.
    float excess = (mach < 1 ? mach : 1.0f) - _criticalMach;
    // A negative base has no real power with the exponent 2.8.
    if (excess < 0) excess = 0; // a critical Mach number above 1
    return 9.5f * Math::pow(excess, 2.8) + 0.00193f;
}

void Surface::calcForce(const float* v, float rho, float mach, float* out, float* torque)
{
    Math::zero3(out);
    Math::zero3(torque);
    float s = Math::mag3(v);
    // Still air would divide by zero below. Both outputs are already zero, so the caller gets no
    // force and no torque.
    if (s == 0 || (_cx == 0 && _cy == 0 && _cz == 0)) return;

    float lwind[3];
    float unit[3] = {v[0] / s, v[1] / s, v[2] / s};
    Math::vmul33(_orient, unit, lwind);

    // Tilt the airflow by the incidence and twist (both stored negated).
    float incidence = _incidence + _twist;
    // Small-angle rotation: only the z part changes. It has to come before the stall and flap
    // terms, which read the tilted flow.
    lwind[2] += incidence * lwind[0];

    float stallMul = stallFunc(lwind);
    float flap = flapLift(lwind[2]);

    // Holds only the lift beyond the plain _cz * lwind[2], because the pitching moment needs that
    // part alone. With stallMul 3, _spoilerLift 0.5 and full spoilers the factor is 0.5 * 3 - 1 =
    // 0.5, so the total lift is 1.5 times the plain one.
    float spoiler = (((_spoilerLift - 1) * _spoilerPos + 1) * stallMul - 1) * _cz * lwind[2];
    out[2] = _cz * _cz0 + _cz * lwind[2] + spoiler + flap;

    float pg = 1, wave = 0;
    if (_machCorrection == 1) {
        pg = pgCorrection(mach);
        out[2] *= pg;
        wave = waveDrag(mach);
        lwind[0] += wave;
    }

    // Pitching moment about the quarter chord, in body axes.
    float ty[3] = {0, (flap - _cz * _cz0 - spoiler) * _chord * 0.1667f, 0};
    Math::tmul33(_orient, ty, torque);

    // Drag, raised by flaps (also a negative flap beyond its zero-lift
    // deflection), spoilers and slats.
    float p = _flapPos;
    if (p < 0) {
        // With _cz0 0.1 and _flapLift 1.5 the zero-lift deflection is 0.2: a flap at -0.5 counts
        // as 0.3, one at -0.1 as 0. The test avoids dividing by zero when the flap adds no lift.
        float zeroLift = (_flapLift - 1) != 0 ? _cz0 / (_flapLift - 1) : 0.0f;
        p = -_flapPos - zeroLift;
        if (p < 0) p = 0;
    }
    float d = _cx * lwind[0];
    // The flap term takes the sign of d, so it always enlarges the drag, whichever way the air
    // flows.
    float sign = d < 0 ? -1.0f : 1.0f;
    out[0] = (d + sign * std::fabs((_flapLift - 1 - _cz0) * _stalls[0] * out[2] * p)) *
             ((_flapDrag - 1) * p + 1) * ((_spoilerDrag - 1) * _spoilerPos + 1) *
             ((_slatDrag - 1) * _slatPos + 1);
    out[1] = _cy * lwind[1];

    // Induced drag along the airflow.
    float k = -_inducedDrag * out[2] * lwind[2];
    // With _inducedDrag 1 and lwind of unit length this removes exactly the part of the z force
    // that lies along the flow.
    for (int i = 0; i < 3; ++i) out[i] += k * lwind[i];

    // Back from the tilted airflow to the surface axes.
    if (version() >= Version::TORVIK_VERSION_32) out[0] += incidence * out[2];
    else out[2] -= incidence * out[0];

    // Input and output are the same array, so tmul33 must finish reading before it writes.
    Math::tmul33(_orient, out, out);
    // Everything so far was for unit speed. The torque takes the same factor because ty already
    // contains the chord.
    float q = 0.5f * rho * s * s * _c0;
    Math::mul3(q, out, out);
    Math::mul3(q, torque, torque);

    if (_debug) {
        _debug.setFloat("f-abs", Math::mag3(out));
        _debug.setFloat("f-x", out[0]);
        _debug.setFloat("f-y", out[1]);
        _debug.setFloat("f-z", out[2]);
        _debug.setFloat("alpha", _alpha);
        _debug.setFloat("stall-alpha", _stallAlpha);
        _debug.setFloat("pg-correction", pg);
        _debug.setFloat("wavedrag", wave);
    }
}

} // namespace torvik
