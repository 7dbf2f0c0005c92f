/*
 * Couples several rotors to one engine so that they share a single relative speed. update() hands
 * the speed kept in the first rotor to all of them; calcForces() then balances engine power,
 * brake, friction and air loads, stores the next speed in that first rotor and sums the reaction
 * torque. The step length is read back from a rotor part, so it is the one given to the latest
 * update().
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <zentor/debug/logstream.hxx>

#include "Math.hxx"
#include "Rotor.hxx"

namespace torvik {

Rotorgear::Rotorgear() {}
Rotorgear::~Rotorgear() {}

// The raw pointer goes into a smart pointer in the list, so the caller must not delete it.
void Rotorgear::addRotor(Rotor* rotor)
{
    _rotors.emplace_back(rotor);
    _in_use = 1;
}

void Rotorgear::compile()
{
    for (auto& r : _rotors) r->compile();
}

void Rotorgear::setParameter(const char* name, float value)
{
    if (!std::strcmp(name, "max_power_engine")) _max_power_engine = value * 1000;
    else if (!std::strcmp(name, "engine_prop_factor")) _engine_prop_factor = value;
    else if (!std::strcmp(name, "torvikdragfactor")) _torvikdragfactor = value;
    else if (!std::strcmp(name, "torvikliftfactor")) _torvikliftfactor = value;
    else if (!std::strcmp(name, "max_power_rotor_brake")) _max_power_rotor_brake = value * 1000;
    else if (!std::strcmp(name, "rotorgear_friction")) _rotorgear_friction = value * 1000;
    else if (!std::strcmp(name, "engine_accel_limit"))
        _engine_accel_limit = static_cast<float>(value * 0.01);
    else
        ZT_LOG(ZT_INPUT, ZT_ALERT, "internal error in parameter set up for rotorgear: '" << name << "'");
}

void Rotorgear::setRotorBrake(float v) { _rotorBrake = Math::clamp(v, 0, 1); }

void Rotorgear::update(const float* rotation, float dt)
{
    if (_rotors.empty()) return;
    float rel = _rotors[0]->omegarelneu();
    for (auto& r : _rotors) r->update(dt, rel, 0, rotation);
}

void Rotorgear::calcForces(float* torque)
{
    Math::zero3(torque);
    if (_rotors.empty()) return;

    Rotor* first = _rotors[0].get();
    float rel = first->omegarel();
    float inertia = 0, aeroTorque = 0;
    for (auto& r : _rotors) {
        // Speeds here are fractions of nominal, so omegan squared makes inertia times relative
        // acceleration a power. aeroTorque is likewise a power at nominal speed, positive when the
        // air brakes the rotors.
        inertia += r->omegan() * r->omegan() * r->torqueOfInertia();
        aeroTorque -= r->omegan() * r->torque();
    }

    float power = 0;
    // Proportional governor: with a target of 1, a speed of 0.99 and a factor of 0.02 the engine
    // gives half its power. Above the target it gives none.
    if (_engineOn)
        power = Math::clamp(Math::safeDiv(_rel_target - rel, _engine_prop_factor), 0, 1) *
                _max_power_engine * _max_rel_torque;

    float interval = first->numRotorparts() ? first->getRotorpart(0)->getDt() : 0.1f;
    float losses = _rotorBrake * _max_power_rotor_brake + _rotorgear_friction;
    // The brake takes at most the power that would stop the rotors within this step, otherwise it
    // would drive them backwards. At negative speed the term changes sign and pushes towards zero.
    if (!(losses < 0)) {
        // Before the first step there is no interval yet: the full losses.
        float stopping = interval > 0 ? inertia / interval * rel : losses;
        power -= std::min(stopping, losses);
    }

    _ddt_omega = 0;
    // With surplus power at or above the target speed and no drive from the air, none of these
    // cases holds and the speed stays as it is.
    if (aeroTorque > power || (aeroTorque < power && rel < _rel_target) || aeroTorque < 0) {
        _ddt_omega = Math::safeDiv(power - aeroTorque, inertia);
        // The limit applies to the engine's share only: acceleration that the air alone would
        // cause is still let through.
        if (power > aeroTorque)
            _ddt_omega = std::min(_ddt_omega, std::max(_engine_accel_limit, Math::safeDiv(-aeroTorque, inertia)));
        _ddt_omega = Math::clamp(_ddt_omega, -5.5f, 5.5f);
        if (_max_power_engine < 0.001f) {
            _ddt_omega = 0;
            rel = 1;
        }
    }
    // Only the first rotor stores the new speed, because update() reads it from there. From 1, an
    // acceleration of -0.5 over 0.01 s gives 0.995.
    first->setOmegarelneu(Math::clamp(_ddt_omega * interval + rel, -0.5f, 2.5f));
    for (auto& r : _rotors)
        for (int i = 0; i < r->numRotorparts(); ++i) r->getRotorpart(i)->addAccelerationTorque(_ddt_omega, torque);
    _total_torque_on_engine = inertia * _ddt_omega + aeroTorque;
}

void Rotorgear::getDownWash(const float* pos, const float* velocity, float* out) const
{
    Math::zero3(out);
    for (const auto& r : _rotors) {
        // w starts without a value, so the rotor's getDownWash() has to fill all three components.
        float w[3];
        r->getDownWash(pos, velocity, w);
        Math::add3(out, w, out);
    }
}

// Returns 1 when an output exists at the index and 0 otherwise, leaving path and value untouched.
// path needs room for 300 characters.
int Rotorgear::getPropertyOutput(int index, char* path, float* value) const
{
    if (index != 0) return 0;
    std::snprintf(path, 300, "/rotors/gear/total-torque");
    *value = _total_torque_on_engine;
    return 1;
}

} // namespace torvik
