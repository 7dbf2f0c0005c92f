// The per-step force model: owns the rigid body and the integrator, keeps
// the force-producing components, the air, wind, turbulence and ground
// effect, and answers the integrator's questions for the forces of a trial
// state and the commit of a new one.
#pragma once

#include <memory>
#include <vector>

#include "Atmosphere.hxx"
#include "Integrator.hxx"
#include "OutputNode.hxx"
#include "RigidBody.hxx"
#include "Rotor.hxx"
#include "State.hxx"

namespace torvik {

class Gear;
class Ground;
class Hitch;
class Hook;
class Launchbar;
class Surface;
class Thruster;
class Turbulence;

class Model : public BodyEnvironment {
public:
    Model();
    ~Model() override;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    RigidBody* getBody() { return &_body; }
    Integrator* getIntegrator() { return &_integrator; }
    State* getState() { return _s; }
    void setState(State* s);

    // Components: thrusters, surfaces and gears stay the caller's; the hook,
    // the launch bar and the hitches become the model's.
    int addThruster(Thruster* t);
    int addSurface(Surface* s);
    int addGear(Gear* g);
    void addHook(Hook* hook);
    void addLaunchbar(Launchbar* launchbar);
    void addHitch(Hitch* hitch);
    int numThrusters() const { return static_cast<int>(_thrusters.size()); }
    Thruster* getThruster(int i) { return _thrusters[i]; }
    int numSurfaces() const { return static_cast<int>(_surfaces.size()); }
    Surface* getSurface(int i) { return _surfaces[i]; }
    int numGears() const { return static_cast<int>(_gears.size()); }
    Gear* getGear(int i) { return _gears[i]; }
    int numHitches() const { return static_cast<int>(_hitches.size()); }
    Hitch* getHitch(int i) { return _hitches[i].get(); }
    Hook* getHook() { return _hook.get(); }
    Launchbar* getLaunchbar() { return _launchbar.get(); }
    Rotorgear* getRotorgear() { return &_rotorgear; }

    void setTurbulence(Turbulence* t) { _turb = t; }
    void setWind(const float* wind);
    void getWind(float* out) const;
    void setAir(float pressure, float temperature, float density);
    const Atmosphere& getAtmosphere() const { return _atmo; }
    Atmosphere& atmosphere() { return _atmo; }

    // Takes ownership of the callback (the previous one is deleted).
    void setGroundCallback(Ground* ground);
    Ground* getGroundCallback() { return _ground_cb.get(); }
    void setGroundEffect(const float* pos, float span, float mul);
    void getGlobalGround(double* plane) const;

    void getThrust(float* out) const;

    void initIteration();
    void iterate();
    void updateRotorGear();
    // Refreshes every ground plane through the ground callback.
    void updateGround(State* s);

    void calcForces(State* s) override;
    void newState(State* s) override;

    // Air velocity relative to a body point, body axes.
    void localWind(const float* pos, State* s, float* out, float alt, bool isRotor = false);

    bool crashed = false;
    float agl = 0;

private:
    float groundHeight(const State* s) const;

    Integrator _integrator;
    RigidBody _body;
    Turbulence* _turb = nullptr;
    std::vector<Thruster*> _thrusters;
    std::vector<Surface*> _surfaces;
    Rotorgear _rotorgear;
    std::vector<Gear*> _gears;
    std::unique_ptr<Hook> _hook;
    std::unique_ptr<Launchbar> _launchbar;
    std::vector<std::unique_ptr<Hitch>> _hitches;
    float _groundEffectSpan = 0;
    float _groundEffect = 0;
    float _wingCenter[3] = {0, 0, 0};
    std::unique_ptr<Ground> _ground_cb;
    double _global_ground[4] = {0, 0, 1, -100000};
    Atmosphere _atmo;
    float _wind[3] = {0, 0, 0};
    float _gyro[3] = {0, 0, 0};
    float _torque[3] = {0, 0, 0};
    State* _s = nullptr;

    enum Output { DRAG, SIDE, LIFT, GX, GY, GZ, SX, SY, SZ, GEX, GEY, GEZ, WGD, OUTPUTS };
    OutputNode _out[OUTPUTS];
    bool _outputs = false;
};

} // namespace torvik
