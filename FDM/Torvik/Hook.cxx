/*
 * Turns the arm's resting position and a caught wire into a force at the arm's pivot. Each update
 * clears the force, finds the arm's angle against the ground plane, and tests the area swept since
 * the previous update for a wire. Once one is caught, the pull follows from the wire's two ends,
 * taken into body axes. The catch and the last arm position persist between updates, so
 * setGlobalGround() belongs before update() and getForce() after it.
 */
#include "Hook.hxx"

#include <cmath>

#include "ArmGeometry.hxx"
#include "Ground.hxx"
#include "Math.hxx"
#include "RigidBody.hxx"
#include "State.hxx"

namespace torvik {

Hook::Hook() {}

void Hook::setPosition(const float* p) { Math::set3(p, _pos); }
void Hook::getPosition(float* out) const { Math::set3(_pos, out); }
void Hook::setGlobalGround(const double* plane)
{
    for (int i = 0; i < 4; ++i) _global[i] = plane[i];
}

void Hook::tipLocal(float* out) const { arm::trailingTip(_pos, _length, _angle, out); }

void Hook::getTipGlobalPosition(const State* s, double* out)
{
    // Uses the fraction left by the last update(), and stores the angle because tipLocal() reads
    // it.
    _angle = arm::angleOf(_frac, _downAng, _upAng);
    float tip[3];
    tipLocal(tip);
    s->posLocalToGlobal(tip, out);
}

void Hook::getForce(float* force, float* off) const
{
    Math::set3(_force, force);
    Math::set3(_pos, off);
}

// Turns a global point and a global velocity into body axes.
static void toBody(const State* s, const double* point, const float* vel, float* pointOut,
                   float* velOut)
{
    s->posGlobalToLocal(point, pointOut);
    // A velocity is only rotated; the shift of origin applied to the point must not enter it.
    Math::vmul33(s->orient, vel, velOut);
}

// Unit vector and length of d, the inverse taken in double precision; a zero
// vector gives the zero vector.
static float unitDouble(const float* d, float* out)
{
    float len = Math::mag3(d);
    if (len == 0) {
        Math::zero3(out);
        return 0;
    }
    float inv = static_cast<float>(1.0 / len);
    Math::mul3(inv, d, out);
    return len;
}

void Hook::update(Ground* ground, RigidBody* body, State* s, const float* v, const float* rot)
{
    // Cleared first, so that each early return below leaves zero force rather than the previous
    // step's pull.
    Math::zero3(_force);
    if (_extension <= 0) return;

    _frac = arm::restTrailing(s, _global, _pos, _length, _downAng, _upAng, _extension);
    _angle = arm::angleOf(_frac, _downAng, _upAng);

    float tip[3];
    tipLocal(tip);
    double pivotGlobal[3], tipGlobal[3];
    s->posLocalToGlobal(_pos, pivotGlobal);
    s->posLocalToGlobal(tip, tipGlobal);
    if (!_caught) {
        // The corners run round the swept area in order: tip and pivot now, then pivot and tip
        // before. Testing only the present arm would miss a wire crossed between steps: at 60 m/s
        // and 0.01 s the arm moves 0.6 m.
        const double corners[4][3] = {{tipGlobal[0], tipGlobal[1], tipGlobal[2]},
                                      {pivotGlobal[0], pivotGlobal[1], pivotGlobal[2]},
                                      {_oldPos[0], _oldPos[1], _oldPos[2]},
                                      {_oldTip[0], _oldTip[1], _oldTip[2]}};
        if (ground->caughtWire(corners)) _caught = true;
    }
    // Saved after the test, which needs the old values, and before the return, so that the next
    // sweep starts here even without a catch.
    for (int i = 0; i < 3; ++i) {
        _oldPos[i] = pivotGlobal[i];
        _oldTip[i] = tipGlobal[i];
    }
    if (!_caught) return;

    double ends[2][3];
    float endVel[2][3];
    if (!ground->getWire(ends, endVel)) {
        // The host lost the wire (it went away with its carrier): let go
        // rather than pull towards undefined ends.
        _caught = false;
        return;
    }
    float e1[3], e2[3], v1[3], v2[3];
    toBody(s, ends[0], endVel[0], e1, v1);
    toBody(s, ends[1], endVel[1], e2, v2);

    float u[3];
    body->pointVelocity(_pos, rot, u);
    Math::add3(u, v, u);
    float d1[3], d2[3];
    // The vectors run from the wire ends to the pivot, so a positive dot product with the relative
    // velocity means the wire is being drawn out.
    Math::sub3(_pos, e1, d1);
    Math::sub3(_pos, e2, d2);
    float u1[3], u2[3];
    float len1 = unitDouble(d1, u1);
    float len2 = unitDouble(d2, u2);

    float rel1[3], rel2[3];
    Math::sub3(u, v1, rel1);
    Math::sub3(u, v2, rel2);
    float pullOut = static_cast<float>(
        0.5 * (static_cast<double>(Math::dot3(u1, rel1)) + Math::dot3(u2, rel2)));
    // The mean speed away from the two ends is no longer positive, so the wire has stopped paying
    // out. Both sides must let go: the flag here and the wire held by the ground.
    if (pullOut <= 0) {
        _caught = false;
        ground->releaseWire();
        return;
    }
    // Negative, so the force points back to the wire ends. With lengths of 35 each and a pull-out
    // of 10, the factor is 1 + 1 + 2 = 4 and f is -4 times the mass. If both unit vectors have x =
    // 0.6, the x force is 1.2 * f, or -4.8 times the mass.
    float f = static_cast<float>(((len1 + len2) / 70.0 + 1 + 0.2 * pullOut) *
                                 -static_cast<double>(body->getTotalMass()));
    _force[0] = (u1[0] + u2[0]) * f;
    // The y part of the pull is dropped, so the wire acts only in the body's x-z plane.
    _force[1] = 0;
    _force[2] = (u1[2] + u2[2]) * f;
}

} // namespace torvik
