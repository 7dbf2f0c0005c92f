/*
 * Swings a launch bar and a holdback arm down to the deck, hooks the bar to a catapult and
 * computes the forces both put on the airframe. The update call does this afresh each time and
 * drives the cycle from disengaged through engaged, launching and completed back to disengaged;
 * getForce hands out what it left. The ground plane is expected beforehand, taken under the tip
 * that getTipGlobalPosition reports. The model calls update in each trial of a time step, so the
 * state can change in the middle of a step.
 */
#include "Launchbar.hxx"

#include <cmath>

#include "ArmGeometry.hxx"
#include "Ground.hxx"
#include "Math.hxx"
#include "RigidBody.hxx"
#include "State.hxx"

namespace torvik {

Launchbar::Launchbar() {}

void Launchbar::setLaunchbarMount(const float* p) { Math::set3(p, _launchbarMount); }
void Launchbar::setHoldbackMount(const float* p) { Math::set3(p, _holdbackMount); }
void Launchbar::getLaunchbarMount(float* out) const { Math::set3(_launchbarMount, out); }
void Launchbar::getHoldbackMount(float* out) const { Math::set3(_holdbackMount, out); }
void Launchbar::setGlobalGround(const double* plane)
{
    for (int i = 0; i < 4; ++i) _global[i] = plane[i];
}

const char* Launchbar::getStateName() const
{
    switch (_state) {
    case ENGAGED: return "Engaged";
    case LAUNCHING: return "Launching";
    case COMPLETED: return "Completed";
    default: return "Disengaged";
    }
}

void Launchbar::tipLocal(float* out) const { arm::leadingTip(_launchbarMount, _length, _angle, out); }

// Not a pure query: it resets _angle from the fraction the last update left.
void Launchbar::getTipGlobalPosition(const State* s, double* out)
{
    _angle = arm::angleOf(_frac, _downAng, _upAng);
    float tip[3];
    tipLocal(tip);
    s->posLocalToGlobal(tip, out);
}

void Launchbar::getForce(float* force, float* off, float* holdbackForce, float* holdbackOff) const
{
    Math::set3(_force, force);
    Math::set3(_launchbarMount, off);
    Math::set3(_holdbackForce, holdbackForce);
    Math::set3(_holdbackMount, holdbackOff);
}

// Velocity of a body point in body axes, from the state's global motion.
static void bodyPointVelocity(const RigidBody* body, const State* s, const float* p, float* out)
{
    float rot[3], vel[3];
    Math::vmul33(s->orient, s->rot, rot);
    Math::vmul33(s->orient, s->v, vel);
    body->pointVelocity(p, rot, out);
    Math::add3(out, vel, out);
}

void Launchbar::update(Ground* ground, RigidBody* body, State* s, const float*, const float*)
{
    // Cleared ahead of the early returns, so a bar that finds no catapult exerts no force.
    Math::zero3(_force);
    Math::zero3(_holdbackForce);
    // A bar in use stays fully extended, whatever setExtension asked for.
    if (_state != DISENGAGED) _extension = 1;
    if (_extension <= 0) return;

    _frac = _hbFrac = _extension;
    float tip[3];
    arm::leadingTip(_launchbarMount, _length, arm::angleOf(_extension, _downAng, _upAng), tip);
    if (arm::heightAbove(s, _global, tip) < 0) {
        float g[3];
        float r = arm::deckReach(s, _global, _launchbarMount, _length, g);
        // Turns the angle at which the bar rests on the deck back into a fraction, 0 at the up
        // angle and 1 at the down angle: between -0.5 and 1, a resting angle of 0.25 gives 0.5. A
        // deck out of the bar's reach, or equal angles that would divide by zero, leave the
        // fraction at the extension.
        if (_length > r && _downAng != _upAng)
            _frac = (-(std::atan2(g[2], g[0]) - std::asin(arm::reachRatio(r, _length)) +
                       1.5707964f) -
                     _upAng) /
                    (_downAng - _upAng);
    }
    float hbTip[3];
    arm::trailingTip(_holdbackMount, _length, arm::angleOf(_extension, _downAng, _upAng), hbTip);
    if (arm::heightAbove(s, _global, hbTip) < 0) {
        float g[3];
        float r = arm::deckReach(s, _global, _holdbackMount, _holdbackLength, g);
        if (_holdbackLength > r && _downAng != _upAng)
            _hbFrac = (std::asin(arm::reachRatio(r, _holdbackLength)) + std::atan2(g[2], g[0]) +
                       1.5707964f - _upAng) /
                      (_downAng - _upAng);
    }
    _angle = arm::angleOf(_frac, _downAng, _upAng);
    _hbAngle = arm::angleOf(_hbFrac, _downAng, _upAng);

    tipLocal(tip);
    double tipGlobal[3];
    s->posLocalToGlobal(tip, tipGlobal);
    double ends[2][3];
    float endVel[2][3];
    float dist = ground->getCatapult(tipGlobal, ends, endVel);
    if (dist > 1000) return;

    float c0[3], c1[3], w0[3], w1[3];
    s->posGlobalToLocal(ends[0], c0);
    s->posGlobalToLocal(ends[1], c1);
    Math::vmul33(s->orient, endVel[0], w0);
    Math::vmul33(s->orient, endVel[1], w1);
    float d[3];
    Math::sub3(c1, c0, d);
    float dlen = Math::mag3(d);
    // A catapult of zero length holds the bar at its first end.
    auto along = [&](const float* p) {
        float rel[3];
        Math::sub3(p, c0, rel);
        return dlen > 0 ? Math::dot3(rel, d) / dlen : 0.0f;
    };
    // The fraction of the way from the first end to the second, clamped so that the bar is pulled
    // toward a point on the catapult itself and not on its extension.
    float x = Math::clamp(Math::safeDiv(along(tip), dlen), 0, 1);
    float q[3], a[3];
    for (int i = 0; i < 3; ++i) q[i] = c0[i] + x * d[i];
    Math::sub3(q, _launchbarMount, a);
    Math::unit3(a, a);

    if (_state == DISENGAGED && dist < 0.6f) {
        float tipVel[3], catVel[3], rel[3];
        bodyPointVelocity(body, s, tip, tipVel);
        for (int i = 0; i < 3; ++i) catVel[i] = x * w0[i] + (1 - x) * w1[i];
        Math::sub3(tipVel, catVel, rel);
        if (Math::mag3(rel) > 0.2f) return;

        double hbGlobal[3], scratchEnds[2][3];
        float scratchVel[2][3];
        s->posLocalToGlobal(_holdbackMount, hbGlobal);
        float b = ground->getCatapult(hbGlobal, scratchEnds, scratchVel);
        // The holdback mount lies b from the catapult, so the arm's far end meets it sqrt(length²
        // - b²) behind the mount; a negative value means the arm cannot reach. With length 2, b
        // 1.2, the mount 11.6 along and a catapult of 100, the anchor is (11.6 - 1.6) / 100 = 0.1,
        // which engages.
        float reach2 = _holdbackLength * _holdbackLength - b * b;
        if (reach2 < 0) return;
        _pos_on_cat = Math::safeDiv(along(_holdbackMount) - std::sqrt(reach2), dlen);
        if (_pos_on_cat >= 0 && _pos_on_cat <= 0.4f) _state = ENGAGED;
        return;
    }

    float t = Math::clamp(_pos_on_cat, 0, 1);
    float k[3];
    for (int i = 0; i < 3; ++i) k[i] = c0[i] + t * d[i] - _holdbackMount[i];
    float kLen = Math::mag3(k);

    if (_state == ENGAGED) {
        Math::mul3(2, a, _force);
        // The holdback pulls but never pushes: a slack arm gives no force. Stretched, it acts as a
        // damped spring, and at rest an excess length of 0.2 balances the bar's pull of 2 when the
        // two are in line.
        if (kLen > _holdbackLength) {
            float mountVel[3];
            bodyPointVelocity(body, s, _holdbackMount, mountVel);
            for (int i = 0; i < 3; ++i) {
                float anchorVel = t * w0[i] + (1 - t) * w1[i];
                _holdbackForce[i] = k[i] / kLen * (kLen - _holdbackLength) * 10 -
                                    2 * (mountVel[i] - anchorVel);
            }
        }
        // The blocks below are not alternatives to this one, so a launch command takes effect in
        // the same call and the launch force replaces the holding pull.
        if (_launchCmd) {
            _state = LAUNCHING;
            _released = false;
        }
    }
    if (_state == LAUNCHING) {
        Math::mul3(_acceleration * 100, a, _force);
        if (dist > 1) _state = COMPLETED;
    }
    // Extension is held at 1 until here, so a fraction above 0.8 means that the deck no longer
    // presses the bar up. Only then may it engage again.
    if (_state == COMPLETED && _frac > 0.8f) {
        _state = DISENGAGED;
        _released = true;
    }
    // Up to here the forces are per unit of mass, which makes the pull the same acceleration for a
    // light or a heavy aircraft.
    float m = body->getTotalMass();
    Math::mul3(m, _force, _force);
    Math::mul3(m, _holdbackForce, _holdbackForce);
}

} // namespace torvik
