/*
 * Models a jet engine as two spools that lag behind the throttle, plus a plain source whose thrust
 * follows the throttle directly. For the engine, integrate does the work: from the wind, air and
 * controls set beforehand it moves the spools and stores thrust, fuel flow, pressure ratio and
 * exhaust temperature. The getters merely correct or rotate these results, so they lag behind any
 * setter until integrate runs again.
 */
#include "Jet.hxx"

#include <cmath>

#include "Atmosphere.hxx"
#include "Math.hxx"

namespace torvik {

namespace {

struct SeaLevel {
    float p0, t0, rho0;
};

const SeaLevel& seaLevel()
{
    static const SeaLevel s = {Atmosphere::standardPressure(0), Atmosphere::standardTemperature(0),
                               Atmosphere::standardDensity(0)};
    return s;
}

// kg/s per N of thrust and unit of specific consumption: 1 / (9.8 × 3600).
const float kTSFC = 2.8344672e-5f;

} // namespace

Jet::Jet() {}

// afterburner is the total thrust at full reheat, not the extra: 50000 and 80000 give a factor of
// 1.6 and a delta of 30000.
void Jet::setMaxThrust(float thrust, float afterburner)
{
    _maxThrust = thrust;
    if (afterburner == 0) {
        _abFactor = 1;
    } else {
        _abThrustDelta = afterburner - thrust;
        _abFactor = Math::safeDiv(afterburner, thrust);
    }
}

void Jet::setRPMs(float idleN1, float maxN1, float idleN2, float maxN2)
{
    _n1Min = idleN1;
    _n1Max = maxN1;
    _n2Min = idleN2;
    _n2Max = maxN2;
}

// A time of 4 gives the default rate of about 0.8625. Zero gives a rate of 0, which freezes the
// spools where they are.
void Jet::setSpooling(float time) { _spoolRate = Math::safeDiv(3.4499998f, time); }
void Jet::setReheat(float reheat) { _reheat = Math::clamp(reheat, 0, 1); }
void Jet::setRotation(float rot) { _rotControl = Math::clamp(rot, 0, 1); }

float Jet::getEGT() const
{
    if (_egt == 0) return _temperature;
    return _egt * _tempCorrect * _tempCorrect;
}

void Jet::integrate(float dt)
{
    const SeaLevel& sl = seaLevel();
    const float P0 = sl.p0, T0 = sl.t0, D0 = sl.rho0;

    float speed = -Math::dot3(_wind, _dir);
    float statP, statT, statD;
    Atmosphere::stagnationState(_temperature, _density, speed, &statP, &statT, &statD);
    _pressureCorrect = statP / P0;
    _tempCorrect = std::sqrt(statT / T0);

    if (!_fuel) _throttle = 0;

    float speedFactor;
    if (speed < 0) speedFactor = 1;
    else if (speed < _vMax) speedFactor = 1 - speed / _vMax;
    else speedFactor = 0;

    // Degenerate engines (no thrust, a pressure ratio of 1, equal idle and
    // maximum spool speeds) run at idle instead of dividing by zero.
    float e = _epr - 1;
    float k = dt * _spoolRate;
    float correction = e * (P0 / _pressure) * (_temperature / statT);

    // At rest in sea-level air, with _epr 3, the default spool speeds and half throttle,
    // betaTarget is 1. N2 then heads for 73 + 0.5 × 30 = 88, N1 in turn for 55 + 0.5 × 47 = 78.5,
    // and dry settles at half of _maxThrust.
    float target = _maxThrust * speedFactor * (statD / D0) * _throttle;
    float betaTarget =
        Math::safeDiv(target, _maxThrust) * e * (P0 / _pressure) * (_temperature / statT);

    float n2Target = _n2Min + Math::safeDiv(betaTarget, e) * (_n2Max - _n2Min);
    // This implicit lag approaches its target without overshoot however long dt is, which
    // stabilize relies on. N1 follows the N2 just reached rather than the throttle, so it must be
    // updated second.
    _n2 = (n2Target * k + _n2) / (k + 1);
    float beta2 = Math::safeDiv((_n2 - _n2Min) * e, _n2Max - _n2Min);

    float n1Target = _n1Min + Math::safeDiv(beta2, e) * (_n1Max - _n1Min);
    _n1 = (n1Target * k + _n1) / (k + 1);
    float beta1 = Math::safeDiv((_n1 - _n1Min) * e, _n1Max - _n1Min);

    float dry = Math::safeDiv(beta1 * _maxThrust, correction);
    _thrust = dry * ((_abFactor - 1) * _reheat + 1);

    float beta = 0.2f * beta1 + 0.8f * beta2;
    _eprOut = beta + 1;

    float baseFlow = Math::safeDiv(_maxThrust * _tsfc * kTSFC * beta, e);
    // Without an afterburner thrust the afterburner fuel factor keeps its value.
    if (_atsfc > 0 && _abThrustDelta != 0)
        _abFuelFactor = (_abFactor * _maxThrust * _atsfc - _maxThrust * _tsfc) / _abThrustDelta;
    // With _atsfc set, the delta cancels out of the factor, and full reheat at beta equal to e
    // burns _atsfc on the whole afterburner thrust.
    if (_atsfc == 0)
        _fuelFlow = (_abFuelFactor * _reheat * _abFactor + 1) * baseFlow;
    else
        _fuelFlow = Math::safeDiv(_abFuelFactor * _abThrustDelta * kTSFC * beta, e) * _reheat +
                    baseFlow;

    _egt = T0 + Math::safeDiv((_egt0 - T0) * beta, e);

    // Comes last because it replaces the thrust. It starts from dry, so reheat adds nothing to
    // reverse thrust.
    if (_reverse) _thrust = -_reverseThrust * dry;
}

void Jet::getThrust(float* out)
{
    Math::mul3(_thrust, _dir, out);
    float a = _rotControl * _maxRot;
    float c = std::cos(a), s = std::sin(a);
    // Turns the thrust about the y axis. With _dir along x, a positive angle swings it toward
    // negative z.
    float x = c * out[0] + s * out[2];
    float z = c * out[2] - s * out[0];
    out[0] = x;
    out[2] = z;
}

void Jet::getTorque(float* out) { Math::zero3(out); }
void Jet::getGyro(float* out) { Math::zero3(out); }

void SimpleJet::getThrust(float* out) { Math::mul3(_thrust * _throttle, _dir, out); }
void SimpleJet::getTorque(float* out) { Math::zero3(out); }
void SimpleJet::getGyro(float* out) { Math::zero3(out); }

} // namespace torvik
