// Shaft engines: given ambient pressure, temperature and shaft speed they
// deliver a torque and burn fuel. Each is owned by a propeller engine.
#pragma once

namespace torvik {

class PistonEngine;
class TurbineEngine;

// The setters store a control and compute nothing. The torque and fuel flow getters of the
// subclasses return stored results or a constant, so they are only as fresh as the engine's last
// update, not as the last setter call.
class Engine {
public:
    // These two calls replace a cast: the base answers null and the matching subclass returns
    // itself. A caller has to test the result, since an ElectricEngine answers null to both.
    virtual PistonEngine* getPistonEngine() { return nullptr; }
    virtual TurbineEngine* getTurbineEngine() { return nullptr; }
    virtual bool isCranking() { return false; }
    virtual void calc(float pressure, float temp, float speed) = 0;
    // The empty defaults of stabilize and integrate suit an engine without state that develops
    // over time. ElectricEngine relies on them, while the piston and turbine engines override
    // both.
    virtual void stabilize() {}
    virtual void integrate(float) {}
    virtual float getTorque() = 0;
    virtual float getFuelFlow() = 0;
    virtual ~Engine() {}

    void setThrottle(float throttle) { _throttle = throttle; }
    void setStarter(bool starter) { _starter = starter; }
    void setMagnetos(int magnetos) { _magnetos = magnetos; }
    void setMixture(float mixture) { _mixture = mixture; }
    void setBoost(float boost) { _boost = boost; }
    void setFuelState(bool hasFuel) { _fuel = hasFuel; }
    void setRunning(bool running) { _running = running; }
    bool isRunning() const { return _running; }

protected:
    // A new engine has fuel but is not running, and its throttle, mixture and magnetos are at
    // zero, so the controls must be set before it can be expected to deliver anything.
    float _throttle = 0;
    bool _starter = false;
    int _magnetos = 0;
    float _mixture = 0;
    float _boost = 1;
    bool _fuel = true;
    bool _running = false;
};

class PistonEngine : public Engine {
public:
    // Rated power (W) and angular speed (rad/s), both positive
    // (zt_range_exception otherwise).
    PistonEngine(float power, float speed);

    PistonEngine* getPistonEngine() override { return this; }
    // This reports the starter switch alone, so it stays true while the starter is held even if
    // the engine already runs.
    bool isCranking() override { return _starter; }
    void calc(float pressure, float temp, float speed) override;
    void stabilize() override;
    void integrate(float dt) override;
    float getTorque() override { return _torque; }
    float getFuelFlow() override { return _fuelFlow; }

    void setDisplacement(float d) { _displacement = d; }
    void setCompression(float c) { _compression = c; }
    void setMinThrottle(float m) { _minThrottle = m; }
    void setTurboParams(float mul, float maxMP);
    void setTurboLag(float lag) { _turboLag = lag; }
    void setSupercharger(bool hasSuper) { _supercharger = hasSuper; }
    void setWastegate(float wastegate) { _wastegate = wastegate; }

    float getMP() const { return _mp; }
    float getEGT() const { return _egt; }
    float getBoost() const { return _boostPressure; }
    float getOilTemp() const { return _oilTemp; }
    float getMaxPower() const { return _maxPower; }
    float getCharge() const { return _charge; }

private:
    // The members from here to _fuelFactor, like _displacement and the two oil temperatures, have
    // no initializer. The constructor must assign them before anything reads them.
    float _maxPower;
    float _omega0;
    float _rho0;
    float _f0;
    float _fuelFactor;
    float _turbo = 1;
    bool _supercharger = false;
    float _turboLag = 2;
    // The charge and its target start equal, so a new engine has no turbo change pending.
    float _charge = 1;
    float _chargeTarget = 1;
    float _maxMP = 1000000;
    float _wastegate = 1;
    float _displacement;
    float _compression = 8;
    float _minThrottle = 0.1f;
    float _mp = 0;
    float _torque = 0;
    float _fuelFlow = 0;
    float _egt = 0;
    float _boostPressure = 0;
    float _oilTemp;
    float _oilTempTarget;
    float _dOilTempdt = 0;
};

class TurbineEngine : public Engine {
public:
    // Power (W) and angular speed (rad/s) at the rating altitude (m), and the
    // flat-rated power limit (W); power and speed positive.
    TurbineEngine(float power, float omega, float alt, float flatRating);

    TurbineEngine* getTurbineEngine() override { return this; }
    void calc(float pressure, float temp, float speed) override;
    void stabilize() override;
    void integrate(float dt) override;
    float getTorque() override { return _torque; }
    float getFuelFlow() override { return _fuelFlow; }

    void setN2Range(float lowIdle, float highIdle, float max);
    void setBSFC(float bsfc) { _bsfc = bsfc; }
    void setCondLever(float lever) { _cond = lever; }
    float getN2() const { return _n2; }

private:
    void updateOutputs();

    float _cond = 1;
    float _maxTorque;
    float _flatRating;
    float _rho0;
    float _bsfc = 8.47e-8f;
    // N2 and its target both start at the low idle value of 50, so a new engine begins settled.
    float _n2LowIdle = 50, _n2HighIdle = 70, _n2Max = 100;
    float _n2Min = 50;
    float _n2Target = 50;
    float _n2 = 50;
    // This has no initializer, unlike its neighbours, and needs a value before its first use.
    float _rho;
    float _omega = 0;
    float _torque = 0;
    float _fuelFlow = 0;
};

// An engine that burns nothing: its fuel flow is constantly 0, and it takes no part in stabilize
// or integrate.
class ElectricEngine : public Engine {
public:
    // Voltage (V), Kv (rad/s per V) and winding resistance (Ω), all positive.
    ElectricEngine(float voltage, float kv, float rm);

    void calc(float pressure, float temp, float speed) override;
    float getTorque() override { return _torque; }
    float getFuelFlow() override { return 0; }
    ~ElectricEngine() override {}
    // This virtual begins here and is not part of Engine, so it cannot be called through an Engine
    // pointer.
    virtual ElectricEngine* getElectricEngine() { return this; }
    virtual float getOmega0() { return _omega0; }

private:
    float _omega0;
    float _minThrottle = 0.05f;
    float _kt;
    float _rm;
    float _torque = 0;
    float _stallTorque;
};

} // namespace torvik
