/*
 * Computes thrust and torque from lambda, the ratio v / omega divided by _j0, so pitch is changed
 * by changing _j0. PropEngine::integrate hands the controls to the engine, takes propeller load
 * and engine torque at the current shaft speed, advances that speed and then lets the governor
 * adjust _j0 for the next call. PropEngine::stabilize instead searches for the shaft speed or
 * pitch at which the two torques balance. Both read wind, air state and controls from inherited
 * members, which must be set beforehand.
 */
#include "Propeller.hxx"

#include <cmath>

#include <zentor/structure/exception.hxx>

#include "Atmosphere.hxx"
#include "Engine.hxx"
#include "Math.hxx"

namespace torvik {

Propeller::Propeller(float radius, float v, float omega, float rho, float power)
{
    if (!(radius > 0) || !(v > 0) || !(omega > 0) || !(rho > 0) || !(power > 0))
        throw zt_range_exception(
            "propeller design point needs a positive radius, speed, angular speed, density "
            "and power",
            ZT_ORIGIN);
    _r = radius;
    _lambdaPeak = static_cast<float>(std::pow(5.0, -1.0 / 4.0));
    // Scales lambda - lambda^5 to a peak of 1. Its slope 1 - 5 * lambda^4 is zero at 5^(-1/4),
    // about 0.669, where the difference is about 0.535, so _beta is about 1.87 and the efficiency
    // in calc peaks at _etaC.
    _beta = static_cast<float>(1.0 / (std::pow(5.0, -1.0 / 4.0) - std::pow(5.0, -5.0 / 4.0)));
    _etaC = 0.85f;
    _j0 = v / (omega * _lambdaPeak);
    _baseJ0 = _j0;
    float V2 = (radius * omega) * (radius * omega) + v * v;
    // 1.7 is twice the efficiency of 0.85: with the factor 0.5 in calc and tc = 1 at the design
    // point, thrust comes to 0.85 * power / v.
    _f0 = 1.7f * power / (V2 * v * rho);
}

void Propeller::setTakeoff(float omega0, float power0)
{
    float rho0 = Atmosphere::standardDensity(0);
    float tip = _r * omega0;
    _matchTakeoff = true;
    // Solves the torque formula of calc for tc at lambda 0, so that a standing propeller turning
    // at omega0 absorbs power0. Uncapped, tc would be about 3.02 there. The result depends on _j0
    // at the time of the call, and omega0 must not be zero.
    _tc0 = (power0 / omega0) * (_beta * _etaC / _j0) / (tip * tip * rho0 * 0.5f * _f0);
}

void Propeller::setStops(float fine, float coarse)
{
    _fineStop = fine;
    _coarseStop = coarse;
}

void Propeller::modPitch(float mod)
{
    _j0 *= mod;
    // The stops are multiples of the design value, so the defaults allow a quarter to four times
    // _baseJ0.
    if (_j0 < _baseJ0 * _fineStop) _j0 = _baseJ0 * _fineStop;
    if (_j0 > _baseJ0 * _coarseStop) _j0 = _baseJ0 * _coarseStop;
}

void Propeller::setPropPitch(float pitch) { _proppitch = Math::clamp(pitch, 0, 1); }

void Propeller::calc(float density, float v, float omega, float* thrustOut, float* torqueOut)
{
    // Manual pitch 0 gives 4 times _baseJ0, 0.5 gives _baseJ0 and 1 gives a quarter of it. This
    // overwrites whatever modPitch did, so the stops have no effect in this mode.
    if (_manual) _j0 = _baseJ0 * Math::pow(2, 2 - 4 * _proppitch);

    // Taken before v is limited, so air from behind still adds to the dynamic pressure although
    // lambda treats it as zero speed.
    float V2 = (omega * _r) * (omega * _r) + v * v;
    if (v < 0) v = 0;
    if (omega < 0.001f) omega = 0.001f;
    float lambda = v / omega / _j0;
    // At exactly 1 both thrust and 1 - l4 are zero, and the torque below would be 0 / 0.
    if (lambda == 1.0f) lambda = 0.9999f;

    float tc = (1 - lambda) / (1 - _lambdaPeak);
    if (_matchTakeoff && tc > _tc0) tc = _tc0;

    float force = density * 0.5f * V2 * _f0;
    float thrust = force * tc;

    float torque;
    if (lambda > 1) {
        // l is the limit of the other branch as lambda approaches 1, where (1 - lambda) / (1 - l4)
        // tends to 1/4, so torque has no jump. From there it falls linearly: half at 1.1, zero at
        // 1.2 and negative beyond, where the air drives the shaft.
        float l = _j0 * 0.25f / ((1 - _lambdaPeak) * (_beta * _etaC));
        torque = (l - (lambda - 1) * l / 0.200000048f) * force;
    } else {
        float l4 = lambda * lambda * lambda * lambda;
        torque = thrust / ((1 - l4) * (_beta * _etaC / _j0));
    }

    *thrustOut = _feathered != 0 ? 0.0f : thrust;
    *torqueOut = torque;
}

PropEngine::PropEngine(Propeller* prop, Engine* eng, float moment)
    : _moment(moment), _prop(prop), _eng(eng)
{
}

PropEngine::~PropEngine()
{
    delete _prop;
    delete _eng;
}

void PropEngine::setEngine(Engine* eng)
{
    // Attaching the current engine again must not delete it.
    if (eng == _eng) return;
    delete _eng;
    _eng = eng;
}

void PropEngine::setAdvance(float advance) { _advance = Math::clamp(advance, 0, 1); }
void PropEngine::setPropPitch(float pitch) { if (_prop) _prop->setPropPitch(pitch); }
void PropEngine::setPropFeather(int state) { if (_prop) _prop->setPropFeather(state); }

void PropEngine::setVariableProp(float min, float max)
{
    _variable = true;
    _minOmega = min;
    _maxOmega = max;
}

bool PropEngine::isRunning() { return _eng && _eng->isRunning(); }
bool PropEngine::isCranking() { return _eng && _eng->isCranking(); }
void PropEngine::getThrust(float* out) { Math::set3(_thrust, out); }
void PropEngine::getTorque(float* out) { Math::set3(_torque, out); }
void PropEngine::getGyro(float* out) { Math::set3(_gyro, out); }

void PropEngine::init()
{
    _omega = 0.01f;
    if (_eng) {
        _eng->setStarter(false);
        _eng->setMagnetos(0);
    }
}

void PropEngine::integrate(float dt)
{
    float speed = -Math::dot3(_wind, _dir);
    if (_eng) {
        _eng->setThrottle(_throttle);
        _eng->setStarter(_starter);
        _eng->setMagnetos(_magnetos);
        _eng->setMixture(_mixture);
        _eng->setFuelState(_fuel);
    }

    float propTorque = 0, thrust = 0;
    if (_prop) _prop->calc(_density, speed, _omega * _gearRatio, &thrust, &propTorque);
    if (_omega == 0.0f) _omega = 0.001f;
    // Refers the load to the engine shaft: with a ratio of 0.5 the propeller turns at half speed
    // and the shaft feels half its torque.
    propTorque *= _gearRatio;

    // Without an engine the shaft only windmills: no engine torque, no fuel.
    float engTorque = 0;
    _fuelFlow = 0;
    if (_eng) {
        _eng->calc(_pressure, _temperature, _omega);
        _eng->integrate(dt);
        engTorque = _eng->getTorque();
        _fuelFlow = _eng->getFuelFlow();
    }

    Math::mul3(thrust, _dir, _thrust);

    // A shaft without inertia (no moment or no gear ratio) keeps its speed.
    float momt = _gearRatio * _moment;
    if (momt != 0) {
        // Only the size of momt counts here; its sign carries the direction of rotation and is
        // used for the gyro vector below.
        _omega += (engTorque - propTorque) / std::fabs(momt) * dt;
        if (_omega < 0) _omega = -_omega;
        // A shaft too light for the step diverges; stop it rather than let
        // the overflow reach the thrust and the state.
        if (!std::isfinite(_omega)) _omega = 0;
    }

    Math::mul3(_contra ? 0.0f : _omega * momt, _dir, _gyro);
    float reaction = _contra ? 0.0f : (_moment < 0 ? engTorque : -engTorque);
    Math::mul3(reaction, _dir, _torque);

    if (_variable && _prop && _gearRatio != 0 && momt != 0) {
        float target = ((_maxOmega - _minOmega) * _advance + _minOmega) / _gearRatio;
        // Engine torque is scaled by the square of the speed error: 10% above target gives 1.21
        // times the torque, which favours a coarser pitch and so more load.
        float expected = target != 0 ? _omega * _omega / (target * target) * engTorque : 0.0f;
        float mod = expected > propTorque ? 1.04f : 0.961538494f;
        float diff = std::fabs((propTorque - expected) / momt);
        // Near balance the 4% step shrinks in proportion, so the pitch settles instead of hunting:
        // a diff of 5 turns 1.04 into 1.02.
        if (diff < 10) mod = diff * 0.1f * (mod - 1) + 1;
        _prop->modPitch(mod);
    }
}

void PropEngine::stabilize()
{
    float speed = -Math::dot3(_wind, _dir);
    if (!_eng || !_prop) {
        // Nothing to balance: no engine torque, and a propeller alone
        // gives thrust only while turning.
        float t = 0, q = 0;
        if (_prop) _prop->calc(_density, speed, _omega * _gearRatio, &t, &q);
        Math::mul3(t, _dir, _thrust);
        return;
    }

    _eng->setThrottle(_throttle);
    _eng->setMixture(_mixture);
    _eng->setStarter(false);
    _eng->setMagnetos(3);
    // The engine is forced to run for the search only; its real state is put back at the end.
    bool wasRunning = _eng->isRunning();
    _eng->setRunning(true);

    if (_variable) {
        _omega = (_maxOmega - _minOmega) * _advance + _minOmega;
        // The huge factor simply drives the pitch onto the coarse stop, where the search starts.
        _prop->modPitch(1000000);
    } else {
        _omega = 52;
    }

    float step = 10;
    bool goingUp = false;
    for (int n = 0; n < 100; ++n) {
        float thrust, propTorque;
        _prop->calc(_density, speed, _omega * _gearRatio, &thrust, &propTorque);
        _eng->calc(_pressure, _temperature, _omega);
        _eng->stabilize();
        // Calculated again so that the torque is read after the engine has been stabilized.
        _eng->calc(_pressure, _temperature, _omega);
        propTorque *= _gearRatio;
        float engTorque = _eng->getTorque();
        Math::mul3(thrust, _dir, _thrust);

        float momt = _moment * _gearRatio;
        float diff = engTorque - propTorque;
        // Balanced once the remaining angular acceleration is below 0.1. Without inertia there is
        // no such measure, so the first pass stands. If 100 passes do not converge, the last
        // values are kept.
        if (momt == 0 || std::fabs(diff / momt) < 0.1f) break;

        if (diff > 0) {
            // The step halves at each change of direction, closing in on the balance. The first
            // move up also counts as one, so it uses 5 rather than 10, or 2.5% of pitch.
            if (!goingUp) step *= 0.5f;
            goingUp = true;
            if (_variable) _prop->modPitch(1 + step * 0.005f);
            else _omega += step;
        } else {
            if (goingUp) step *= 0.5f;
            goingUp = false;
            if (_variable) {
                _prop->modPitch(1 - step * 0.005f);
            } else {
                // An engine that cannot run only ever asks for less speed:
                // the shaft stops rather than turn backwards (integrate
                // never lets it either).
                _omega -= step;
                if (_omega < 0) _omega = 0;
            }
        }
    }
    _eng->setRunning(wasRunning);
}

} // namespace torvik
