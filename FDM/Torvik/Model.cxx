/*
 * Ties the parts of an aircraft together and steps them through time. In iterate, engines,
 * turbulence, gears, hitches and rotors advance once; the integrator then calls back into
 * calcForces for each of its four trial states and into newState once with the result. Forces
 * gather in the shared body, while wind, air and ground planes are set from outside and stay fixed
 * during the step. Parts work in body axes, and the state's orientation matrix converts from the
 * global ones.
 */
#include "Model.hxx"

#include <algorithm>
#include <cmath>

#include "Gear.hxx"
#include "Ground.hxx"
#include "Hitch.hxx"
#include "Hook.hxx"
#include "Launchbar.hxx"
#include "Math.hxx"
#include "Surface.hxx"
#include "Thruster.hxx"
#include "Turbulence.hxx"

namespace torvik {

// The integrator keeps pointers to this model and its body, so both must stay at their address.
Model::Model() : _integrator(this, &_body), _ground_cb(new Ground())
{
    _integrator.setInterval(1.0f / 30.0f);

    OutputNode forces = OutputNode::global("/fdm/torvik/forces");
    // Without the forces node _outputs keeps its initial value, and calcForces tests that flag
    // before writing to a node.
    if (!forces) return;
    static const char* const names[] = {"f-x-drag", "f-y-side", "f-z-lift", "gravity-x", "gravity-y",
                                        "gravity-z", "f-sum-x", "f-sum-y", "f-sum-z"};
    // The names must follow the order of the output indexes, since calcForces writes them as DRAG
    // + i, GX + i and SX + i.
    for (int i = 0; i <= SZ; ++i) _out[i] = forces.child(names[i]);
    _out[GEX] = OutputNode::global("/fdm/torvik/debug/ground-effect/ge-f-x");
    _out[GEY] = OutputNode::global("/fdm/torvik/debug/ground-effect/ge-f-y");
    _out[GEZ] = OutputNode::global("/fdm/torvik/debug/ground-effect/ge-f-z");
    _out[WGD] = OutputNode::global("/fdm/torvik/debug/ground-effect/wing-gnd-dist");
    _outputs = true;
}

Model::~Model() {}

// Copies the state into the integrator and then points _s at that copy, so later changes to the
// caller's object have no effect.
void Model::setState(State* s)
{
    _integrator.setState(*s);
    _s = _integrator.getState();
}

int Model::addThruster(Thruster* t)
{
    _thrusters.push_back(t);
    return numThrusters() - 1;
}
int Model::addSurface(Surface* s)
{
    _surfaces.push_back(s);
    return numSurfaces() - 1;
}
int Model::addGear(Gear* g)
{
    _gears.push_back(g);
    return numGears() - 1;
}
// Hook and launch bar are single and replace an earlier one, while hitches accumulate. The model
// takes over the pointers it is given.
void Model::addHook(Hook* hook) { _hook.reset(hook); }
void Model::addLaunchbar(Launchbar* launchbar) { _launchbar.reset(launchbar); }
void Model::addHitch(Hitch* hitch) { _hitches.emplace_back(hitch); }

void Model::setWind(const float* wind) { Math::set3(wind, _wind); }
void Model::getWind(float* out) const { Math::set3(_wind, out); }
void Model::setAir(float pressure, float temperature, float density)
{
    // The atmosphere takes temperature first, unlike this method; all three are floats, so a swap
    // would compile unnoticed.
    _atmo.setState(temperature, pressure, density);
}

void Model::setGroundCallback(Ground* ground) { _ground_cb.reset(ground); }
void Model::setGroundEffect(const float* pos, float span, float mul)
{
    Math::set3(pos, _wingCenter);
    _groundEffectSpan = span;
    _groundEffect = mul;
}
void Model::getGlobalGround(double* plane) const
{
    for (int i = 0; i < 4; ++i) plane[i] = _global_ground[i];
}

void Model::getThrust(float* out) const
{
    Math::zero3(out);
    for (Thruster* t : _thrusters) {
        float thrust[3];
        t->getThrust(thrust);
        Math::add3(out, thrust, out);
    }
}

float Model::groundHeight(const State* s) const
{
    float ground[4];
    s->planeGlobalToLocal(_global_ground, ground);
    // The absolute value makes this a distance: it does not tell whether the origin is above or
    // below the plane.
    return std::fabs(ground[3]);
}

// --- time step --------------------------------------------------------------

void Model::initIteration()
{
    // Runs once per step, before the integrator. The engine torque and gyro sums gathered here are
    // held constant over the four trials, and calcForces hands them to the body in each. Each
    // thruster needs its wind and air before integrate, which derives its thrust from them.
    State* s = _s ? _s : _integrator.getState();
    Math::zero3(_gyro);
    Math::zero3(_torque);
    const float alt = groundHeight(s);
    const float dt = _integrator.getInterval();

    for (Thruster* t : _thrusters) {
        float pos[3], wind[3];
        t->getPosition(pos);
        localWind(pos, s, wind, alt);
        t->setWind(wind);
        t->setAir(_atmo.getTemperature(), _atmo.getPressure(), _atmo.getDensity());
        t->integrate(dt);
        float v[3];
        t->getTorque(v);
        Math::add3(v, _torque, _torque);
        t->getGyro(v);
        Math::add3(v, _gyro, _gyro);
    }

    if (_turb) {
        float toff[3];
        // Shifts the turbulence by the distance the wind covers in this step, so that gusts drift
        // with the air.
        Math::mul3(dt, _wind, toff);
        _turb->offset(toff);
    }

    for (Gear* g : _gears) g->integrate(dt);
    for (auto& h : _hitches) h->update(dt);
}

void Model::updateRotorGear()
{
    if (!_rotorgear.isInUse()) return;
    State* s = _s ? _s : _integrator.getState();
    const float dt = _integrator.getInterval();
    float rot[3];
    Math::vmul33(s->orient, s->rot, rot);
    // From here rot is the angle turned during this step, in body axes, not a rate.
    Math::mul3(dt, rot, rot);
    _rotorgear.update(rot, dt);
}

// The engines must be advanced before step, since the trials read their thrust without integrating
// them again. Ground planes are not refreshed here; the step uses those from the last
// updateGround.
void Model::iterate()
{
    initIteration();
    updateRotorGear();
    _body.recalc();
    _integrator.step();
}

// --- forces -----------------------------------------------------------------

void Model::calcForces(State* s)
{
    // Called for each trial state, on a body the integrator has just reset, so every contribution
    // has to be added again. The surfaces come before the ground effect, which works from their
    // summed force.
    _body.setGyro(_gyro);
    _body.setTorque(_torque);

    for (Thruster* t : _thrusters) {
        float thrust[3], pos[3];
        t->getThrust(thrust);
        t->getPosition(pos);
        _body.addForce(pos, thrust);
    }

    float ground[4];
    s->planeGlobalToLocal(_global_ground, ground);
    const float alt = std::fabs(ground[3]);

    float up[3], grav[3], gravBody[3];
    geodUp(s->pos, up);
    // Gravity is 9.8 m/s² throughout the model; the trim solver's glide term
    // alone uses 9.81 (see Airplane.cxx).
    Math::mul3(_body.getTotalMass() * -9.8f, up, grav);
    Math::vmul33(s->orient, grav, gravBody);
    _body.addForce(gravBody);

    const float rho = _atmo.getDensity();
    float aero[3] = {0, 0, 0};
    if (!_surfaces.empty()) {
        const float origin[3] = {0, 0, 0};
        float w[3];
        localWind(origin, s, w, alt);
        // One Mach number, from the wind at the body origin, serves all surfaces, although each
        // gets its own local wind.
        const float mach = _atmo.machFromSpeed(Math::mag3(w));
        for (Surface* sf : _surfaces) {
            float pos[3], force[3], torque[3];
            sf->getPosition(pos);
            localWind(pos, s, w, alt);
            sf->calcForce(w, rho, mach, force, torque);
            _body.addForce(pos, force);
            Math::add3(aero, force, aero);
            _body.addTorque(torque);
        }
    }

    for (int i = 0; i < _rotorgear.getNumRotors(); ++i) {
        Rotor* r = _rotorgear.getRotor(i);
        float pos[3], w[3];
        r->getPosition(pos);
        localWind(pos, s, w, alt);
        r->calcLiftFactor(w, rho, s);
        float rotorTorque = 0;
        for (int j = 0; j < r->numRotorparts(); ++j) {
            Rotorpart* rp = r->getRotorpart(j);
            float force[3], torque[3], at[3], q;
            // The last argument leaves out the rotors' downwash, which other parts do feel.
            localWind(rp->getPos(), s, w, alt, true);
            rp->calcForce(w, rho, force, torque, &q);
            rp->getPositionForceAttac(at);
            _body.addForce(at, force);
            _body.addTorque(torque);
            rotorTorque += q;
        }
        r->setTorque(rotorTorque);
    }
    if (_rotorgear.isInUse()) {
        float torque[3];
        _rotorgear.calcForces(torque);
        _body.addTorque(torque);
    }

    if (_groundEffectSpan != 0 && _groundEffect != 0) {
        const float* n = ground;
        // Within one span of the ground, the surfaces' force along the plane normal is boosted,
        // most strongly near the ground. With a span of 10, a height of 2.5 and a factor of 1, the
        // extra is 0.75 of that component. The normal enters twice, so its sign does not affect
        // the direction of the extra force.
        const float h = ground[3] - Math::dot3(n, _wingCenter);
        float ge[3] = {0, 0, 0};
        if (h > 0 && h < _groundEffectSpan) {
            const float na = Math::dot3(n, aero);
            const float frac = (_groundEffectSpan - h) / _groundEffectSpan;
            for (int i = 0; i < 3; ++i) ge[i] = n[i] * na * frac * _groundEffect;
            _body.addForce(ge);
        }
        if (_outputs) {
            _out[GEX].setFloat("", ge[0]);
            _out[GEY].setFloat("", ge[1]);
            _out[GEZ].setFloat("", ge[2]);
            _out[WGD].setFloat("", h);
        }
    }

    // Each trial overwrites these, so after a step they show the last one. The sum covers gravity
    // and surfaces, without thrust, rotors, ground effect or gear.
    if (_outputs) {
        for (int i = 0; i < 3; ++i) {
            _out[DRAG + i].setFloat("", aero[i]);
            _out[GX + i].setFloat("", gravBody[i]);
            _out[SX + i].setFloat("", gravBody[i] + aero[i]);
        }
    }

    float v[3], rot[3];
    Math::vmul33(s->orient, s->v, v);
    Math::vmul33(s->orient, s->rot, rot);
    Ground* gcb = _ground_cb.get();
    // Gears, hook, launch bar and hitches each compute first and are then asked for the force with
    // its point of attack. They are handed the body with the forces added so far, so moving these
    // blocks changes what they can read from it.
    for (Gear* g : _gears) {
        float force[3], contact[3];
        g->calcForce(gcb, &_body, s, v, rot);
        g->getForce(force, contact);
        _body.addForce(contact, force);
    }

    if (_hook) {
        float force[3], at[3];
        _hook->update(gcb, &_body, s, v, rot);
        _hook->getForce(force, at);
        _body.addForce(at, force);
    }

    if (_launchbar) {
        float force[3], at[3], hbForce[3], hbAt[3];
        _launchbar->update(gcb, &_body, s, v, rot);
        _launchbar->getForce(force, at, hbForce, hbAt);
        _body.addForce(at, force);
        _body.addForce(hbAt, hbForce);
    }

    for (auto& h : _hitches) {
        float force[3], at[3];
        h->calcForce(gcb, &_body, s);
        h->getForce(force, at);
        _body.addForce(at, force);
    }
}

// Called at the end of a step with the finished state. It takes the height of each solid or
// contact-point gear over its own ground plane and keeps the lowest. With the origin 1.5 above
// level ground, a contact 1.5 below it gives 0, and one 3 below it gives -1.5, which counts as a
// crash.
void Model::newState(State* s)
{
    _s = s;

    float lowest = 1e8f;
    for (Gear* g : _gears) {
        if (g->getGroundIsSolid() || g->isContactPoint()) {
            double plane[4];
            g->getGlobalGround(plane);
            float force[3], contact[3];
            g->getForce(force, contact);
            const float down[3] = {static_cast<float>(-plane[0]), static_cast<float>(-plane[1]),
                                   static_cast<float>(-plane[2])};
            float localDown[3];
            Math::vmul33(s->orient, down, localDown);
            // Worked out in double and narrowed afterwards: global coordinates can be millions of
            // metres, where neighbouring floats lie up to half a metre apart.
            const double originHeight = plane[0] * s->pos[0] + plane[1] * s->pos[1] + plane[2] * s->pos[2] - plane[3];
            const float height = static_cast<float>(originHeight) - Math::dot3(localDown, contact);
            lowest = std::min(lowest, height);
        }
        // Done for gears left out of the height test too, and with the final state rather than a
        // trial one.
        g->updateStictionAnchor(s);
    }
    // Without a gear that qualifies this is 1e8. The crash flag is set here but not cleared, so it
    // outlasts the step.
    agl = lowest;
    if (lowest < -1) crashed = true;
}

// --- ground -----------------------------------------------------------------

void Model::updateGround(State* s)
{
    // Looks up the ground under the origin and under each contacting part and stores it there, for
    // the force calculation to use until the next call. The points come from the parts' latest
    // geometry, such as the bar angle its last update left.
    Ground* gcb = _ground_cb.get();
    float vel[3];
    uint32_t body = 0;
    gcb->getGroundPlane(s->pos, _global_ground, vel, &body);

    for (Gear* g : _gears) {
        float force[3], contact[3];
        g->getForce(force, contact);
        double pos[3], plane[4];
        s->posLocalToGlobal(contact, pos);
        // Material and body are reset for each gear, so that a value from the previous one cannot
        // carry over if the callback leaves them unset.
        const GroundMaterial* material = nullptr;
        body = 0;
        gcb->getGroundPlane(pos, plane, vel, &material, &body);
        g->setGlobalGround(plane, vel, pos[0], pos[1], material, body);
    }

    for (auto& h : _hitches) {
        float local[3];
        double pos[3], plane[4];
        h->getPosition(local);
        s->posLocalToGlobal(local, pos);
        gcb->getGroundPlane(pos, plane, vel, &body);
        h->setGlobalGround(plane, vel);
    }

    for (int i = 0; i < _rotorgear.getNumRotors(); ++i) _rotorgear.getRotor(i)->findGroundEffect(gcb, s);

    double pos[3], plane[4];
    if (_hook) {
        _hook->getTipGlobalPosition(s, pos);
        gcb->getGroundPlane(pos, plane, vel, &body);
        _hook->setGlobalGround(plane);
    }
    if (_launchbar) {
        _launchbar->getTipGlobalPosition(s, pos);
        gcb->getGroundPlane(pos, plane, vel, &body);
        _launchbar->setGlobalGround(plane);
    }
}

// --- air --------------------------------------------------------------------

void Model::localWind(const float* pos, State* s, float* out, float alt, bool isRotor)
{
    // Gives the air's motion relative to a body point, in body axes: wind and gusts minus the
    // point's own velocity from flight and rotation. In still air, flying at 50 along x without
    // turning gives -50 along x, from which a jet pointing along x reads a speed of +50.
    float wind[3];
    if (_turb) {
        double gpos[3];
        float up[3], turb[3];
        // Gusts depend on the place, so each part asks at its own global position and parts of one
        // aircraft can feel different air.
        s->posLocalToGlobal(pos, gpos);
        geodUp(gpos, up);
        _turb->getTurbulence(gpos, alt, up, turb);
        Math::add3(_wind, turb, wind);
    } else {
        Math::set3(_wind, wind);
    }

    float windBody[3], rot[3], v[3], pv[3];
    Math::vmul33(s->orient, wind, windBody);
    Math::vmul33(s->orient, s->rot, rot);
    Math::vmul33(s->orient, s->v, v);
    _body.pointVelocity(pos, rot, pv);
    for (int i = 0; i < 3; ++i) out[i] = windBody[i] - pv[i] - v[i];

    // Added last, from the point and the aircraft's body velocity. Rotor parts skip it, so the
    // rotors' own wash is not counted in their inflow.
    if (_rotorgear.isInUse() && !isRotor) {
        float down[3];
        _rotorgear.getDownWash(pos, v, down);
        Math::add3(out, down, out);
    }
}

} // namespace torvik
