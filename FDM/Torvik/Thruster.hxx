// Every source of thrust: told each step what air it sits in and what the
// controls say, it advances its state and reports thrust, reaction torque,
// angular momentum and fuel flow (body axes, SI).
#pragma once

namespace torvik {

class Jet;
class PropEngine;
class Propeller;
class Engine;

class Thruster {
public:
    Thruster();
    virtual ~Thruster();

    virtual Jet* getJet() { return nullptr; }
    virtual PropEngine* getPropEngine() { return nullptr; }
    virtual Propeller* getPropeller() { return nullptr; }
    virtual Engine* getEngine() { return nullptr; }

    virtual bool isRunning() = 0;
    virtual bool isCranking() = 0;
    virtual void getThrust(float* out) = 0;
    virtual void getTorque(float* out) = 0;
    virtual void getGyro(float* out) = 0;
    virtual float getFuelFlow() = 0;

    virtual void init() {}
    virtual void integrate(float dt) = 0;
    virtual void stabilize() = 0;

    void getPosition(float* out) const;
    void setPosition(const float* pos);
    void getDirection(float* out) const;
    void setDirection(const float* dir);
    void setThrottle(float throttle) { _throttle = throttle; }
    float getThrottle() const { return _throttle; }
    void setMixture(float mixture) { _mixture = mixture; }
    void setStarter(bool starter) { _starter = starter; }
    void setFuelState(bool hasFuel) { _fuel = hasFuel; }
    void setWind(const float* wind);
    void setAir(float temperature, float pressure, float density);

protected:
    float _pos[3];
    float _dir[3];
    float _throttle;
    float _mixture;
    bool _starter;
    bool _fuel;
    float _wind[3];
    float _temperature;
    float _pressure;
    float _density;
};

} // namespace torvik
