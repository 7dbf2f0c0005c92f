/*
 * Computes shaft torque, fuel flow and temperatures for piston, turbine and electric engines. For
 * the piston and turbine engines calc works out the targets for the current air and shaft speed;
 * integrate then moves the slow states towards them over dt, while stabilize jumps straight there,
 * so calc has to run first. The piston engine's torque is ready after calc, but the turbine's
 * follows its lagging _n2 and is updated in integrate or stabilize. The electric engine has no
 * lagging state and finishes in calc.
 */
#include "Engine.hxx"

#include <algorithm>
#include <cmath>

#include <zentor/structure/exception.hxx>

#include "Atmosphere.hxx"
#include "Math.hxx"

namespace torvik {

PistonEngine::PistonEngine(float power, float speed)
{
    // Written as a negated comparison so that NaN is rejected too.
    if (!(power > 0) || !(speed > 0))
        throw zt_range_exception("piston engine needs a positive power and speed", ZT_ORIGIN);
    _maxPower = power;
    _omega0 = speed;
    _rho0 = Atmosphere::standardDensity(0);
    _f0 = power * 7.62e-8f;
    // At rated speed and full mixture the fuel flow is 1.375 * 1.1 = 1.5125 times _f0, richer than
    // the 1.375 at which calc lets all the air burn.
    _fuelFactor = _f0 * 1.375f * 1.1f / _omega0;
    _displacement = power * 4.39508234e-8f;
    _oilTemp = _oilTempTarget = Atmosphere::standardTemperature(0);
}

void PistonEngine::setTurboParams(float mul, float maxMP)
{
    _turbo = mul;
    _maxMP = maxMP;
    const float P0 = Atmosphere::standardPressure(0);
    const float T0 = Atmosphere::standardTemperature(0);
    float mpFull = std::min(maxMP, ((mul - 1) * _boost + 1) * P0);
    // Moves the reference density to the air in the manifold at full boost, including its heating
    // by compression, so that full airflow there still means rated power. It uses the _boost in
    // force at the time of the call.
    _rho0 = mpFull / (T0 * Math::pow(mpFull / P0, 0.2857142857) * 287.1f);
}

void PistonEngine::calc(float pressure, float temp, float speed)
{
    _running = _magnetos != 0 && _fuel && speed > 6.2831883f;

    float r = speed / _omega0;
    // Share of the boost available at this speed: 0 at rest and about 1 at rated speed.
    float curve = 1.7952065f * Math::pow(0.556201756, r) * Math::pow(r, 1.2467085);
    _chargeTarget = curve * ((_turbo - 1) * _boost) + 1;
    if (_supercharger) {
        _charge = _chargeTarget;
    } else if (!_running) {
        _chargeTarget = static_cast<float>((_chargeTarget - 1) * 0.25 + 1);
    }

    _mp = _charge * pressure;
    if (_running) {
        float m = static_cast<float>(_minThrottle - _turbo * 0.008);
        _mp = ((1 - m) * _throttle + m) * _mp;
    }
    // The wastegate cannot pull the pressure below its uncharged value. With a charge of 2 and
    // 200000 Pa, a wastegate limit of 150000 gives 150000, while a closed-down limit of 0 gives
    // 100000.
    float limit = std::max(_mp / _charge, _wastegate * _maxMP);
    if (_mp > limit) _mp = limit;
    _boostPressure = _mp - pressure;

    float rho = _mp / (temp * Math::pow(_mp * _mp / (pressure * pressure), 1.0 / 7) * 287.1f);

    _fuelFlow = _fuel ? speed * _mixture * _fuelFactor : 0.0f;
    float airFlow = rho / _rho0 * _f0 * r;

    float burned;
    if (airFlow == 0) {
        burned = 0;
    } else {
        float q = _fuelFlow / airFlow;
        // Lean mixtures burn all the fuel, rich ones all the air. The blend between joins both
        // ends without a jump: its factor is 0 at 0.625, 0.5 at 1 and 1 at 1.375.
        if (q < 0.625f) burned = _fuelFlow;
        else if (q > 1.375f) burned = airFlow;
        else burned = _fuelFlow + (airFlow - _fuelFlow) * (q - 0.625f) * 1.33333337f;
    }
    if (!_running) burned = 0;
    else if (_magnetos < 3) burned *= 0.9f;

    float power = _maxPower * burned / _f0;
    // A shaft at rest gives no combustion torque (the propeller never passes 0).
    _torque = speed > 0 ? power / speed : 0.0f;

    if (_starter && !_running) _torque += _maxPower * 0.15f / _omega0;
    // Drag of 8% of rated torque up to half the rated speed, fading to none at rated speed; at
    // three quarters it is 4%.
    if (speed > 0 && speed < _omega0)
        _torque -= std::min(1.0f, 2 - 2 * speed / _omega0) * (_maxPower / _omega0 * 0.08f);

    float flow = 0.5f * rho * _displacement * speed + _fuelFlow;
    _egt = flow != 0
        ? temp + (1 / (Math::pow(_compression, 0.4) - 1)) * (1.1f * power) / (1300 * flow)
        : temp;

    float target, tau;
    if (_running) {
        target = power / _maxPower * 30 + 363;
        tau = 600 - power / _maxPower * 300;
    } else {
        target = temp;
        tau = 1500;
    }
    _oilTempTarget = target;
    _dOilTempdt = (target - _oilTemp) / tau;
}

void PistonEngine::integrate(float dt)
{
    _oilTemp += dt * _dOilTempdt;
    if (!(_turboLag > 0)) {
        _charge = _chargeTarget;
        return;
    }
    // Implicit step: however large dt is, the charge approaches its target without overshooting.
    float a = 2.3f / _turboLag * dt;
    _charge = (a * _chargeTarget + _charge) / (a + 1);
}

void PistonEngine::stabilize()
{
    _oilTemp = _oilTempTarget;
    _charge = _chargeTarget;
}

TurbineEngine::TurbineEngine(float power, float omega, float alt, float flatRating)
{
    if (!(power > 0) || !(omega > 0))
        throw zt_range_exception("turbine engine needs a positive power and speed", ZT_ORIGIN);
    _running = true;
    _rho0 = Atmosphere::standardDensity(0);
    // Rated power is given at altitude alt, so the torque is scaled up to sea-level density; for
    // 5400 m the factor is 1.225 / 0.70513, about 1.74.
    _maxTorque = power / omega * _rho0 / Atmosphere::standardDensity(alt);
    _flatRating = flatRating;
    _rho = _rho0;
}

void TurbineEngine::setN2Range(float lowIdle, float highIdle, float max)
{
    _n2LowIdle = lowIdle;
    _n2HighIdle = highIdle;
    _n2Max = max;
}

void TurbineEngine::calc(float pressure, float temp, float omega)
{
    _running = _fuel && static_cast<double>(_cond) > 0.001;
    _omega = omega;
    _n2Min = (_n2HighIdle - _n2LowIdle) * _cond + _n2LowIdle;
    _rho = Atmosphere::densityFromPressure(pressure, temp);

    float torque = _maxTorque * _throttle * _rho / _rho0;
    if (torque * omega > _flatRating) torque = Math::safeDiv(_flatRating, omega);

    // The density factor cancels, so below the flat rating the target sits at the throttle's
    // fraction between _n2Min and _n2Max.
    _n2Target = _running
        ? Math::safeDiv(torque, _rho / _rho0 * _maxTorque) * (_n2Max - _n2Min) + _n2Min
        : 0.0f;
}

void TurbineEngine::updateOutputs()
{
    // Reverses the mapping in calc, so torque reaches the value computed there once _n2 arrives at
    // its target.
    _torque = Math::safeDiv(_n2 - _n2Min, _n2Max - _n2Min) * _maxTorque * (_rho / _rho0);
    _fuelFlow = _running ? _torque * _bsfc * _omega : 0.0f;
}

void TurbineEngine::integrate(float dt)
{
    float a = dt * 1.15f;
    _n2 = (a * _n2Target + _n2) / (a + 1);
    updateOutputs();
}

void TurbineEngine::stabilize()
{
    _n2 = _n2Target;
    _fuel = true;
    updateOutputs();
}

ElectricEngine::ElectricEngine(float voltage, float kv, float rm)
{
    if (!(voltage > 0) || !(kv > 0) || !(rm > 0))
        throw zt_range_exception("electric engine needs a positive voltage, Kv and resistance",
                                 ZT_ORIGIN);
    _omega0 = voltage * kv;
    _kt = 1 / kv;
    _rm = rm;
    // 10 V, a kv of 100 and 0.1 ohm give a no-load speed of 1000, a _kt of 0.01 and a stall torque
    // of 1.
    _stallTorque = _kt * _kt * _omega0 / rm;
}

void ElectricEngine::calc(float, float, float speed)
{
    _running = _throttle > _minThrottle;
    // Torque falls linearly with speed and turns negative, braking the shaft, above the throttle's
    // share of _omega0.
    _torque = _running
        ? ((_throttle - _minThrottle) / (1 - _minThrottle) - speed / _omega0) * _stallTorque
        : 0.0f;
}

} // namespace torvik
