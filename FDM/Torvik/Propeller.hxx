// A propeller set up from one design point (speed, angular speed, density
// and power) with an efficiency of 0.85 there, and the thruster that couples
// it to a shaft engine through a geared shaft with a governor.
#pragma once

#include "Thruster.hxx"

namespace torvik {

class Propeller {
public:
    // Radius (m), design speed (m/s), angular speed (rad/s), air density
    // (kg/m³) and power (W); all positive (zt_range_exception otherwise).
    Propeller(float radius, float v, float omega, float rho, float power);

    void setTakeoff(float omega0, float power0);
    void setStops(float fine, float coarse);
    void modPitch(float mod);
    void setManualPitch() { _manual = true; }
    void setPropPitch(float pitch);
    void setPropFeather(int state) { _feathered = state != 0 ? 1.0f : 0.0f; }

    void calc(float density, float v, float omega, float* thrustOut, float* torqueOut);

    float getJ0() const { return _j0; }
    float getBaseJ0() const { return _baseJ0; }

private:
    float _r;
    float _j0;
    float _baseJ0;
    float _f0;
    float _etaC;
    float _lambdaPeak;
    float _beta;
    float _tc0 = 0;
    float _fineStop = 0.25f;
    float _coarseStop = 4;
    bool _matchTakeoff = false;
    bool _manual = false;
    float _proppitch = 0;
    float _feathered = 0;
};

class PropEngine : public Thruster {
public:
    // Takes ownership of the propeller and the engine (which may be null
    // until one is attached).
    PropEngine(Propeller* prop, Engine* eng, float moment);
    ~PropEngine() override;
    PropEngine(const PropEngine&) = delete;
    PropEngine& operator=(const PropEngine&) = delete;

    void setEngine(Engine* eng);
    void setMagnetos(int magnetos) { _magnetos = magnetos; }
    void setAdvance(float advance);
    void setPropPitch(float pitch);
    void setPropFeather(int state);
    void setVariableProp(float min, float max);
    void setGearRatio(float ratio) { _gearRatio = ratio; }
    void setContraPair(bool contra) { _contra = contra; }
    void setOmega(float omega) { _omega = omega; }
    float getOmega() const { return _omega; }

    PropEngine* getPropEngine() override { return this; }
    Propeller* getPropeller() override { return _prop; }
    Engine* getEngine() override { return _eng; }
    bool isRunning() override;
    bool isCranking() override;
    void getThrust(float* out) override;
    void getTorque(float* out) override;
    void getGyro(float* out) override;
    float getFuelFlow() override { return _fuelFlow; }
    void init() override;
    void integrate(float dt) override;
    void stabilize() override;

private:
    float _moment;
    Propeller* _prop;
    Engine* _eng;
    bool _variable = false;
    bool _contra = false;
    int _magnetos = 0;
    float _gearRatio = 1.0f;
    float _advance = 0;
    float _maxOmega = 0;
    float _minOmega = 0;
    float _omega = 52.3f;
    float _thrust[3] = {0, 0, 0};
    float _torque[3] = {0, 0, 0};
    float _gyro[3] = {0, 0, 0};
    float _fuelFlow = 0;
};

} // namespace torvik
