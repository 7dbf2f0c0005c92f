// The whole aircraft: the parts the description loader gives it, compiled
// into the surfaces, point masses, thrusters and gears of the force model,
// and the trim solver that finds the global drag factor and lift ratio, the
// cruise angle of attack, the tail incidence and the approach elevator.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ControlMap.hxx"
#include "Model.hxx"
#include "OutputNode.hxx"
#include "State.hxx"
#include "Version.hxx"

namespace torvik {

class Gear;
class Surface;
class Thruster;
class Wing;

struct ControlSetting {
    int handle = -1; // control-map property handle
    float value = 0;
};

struct Configuration {
    // The values index Airplane::_config. NONE marks a setting that belongs to no configuration:
    // newSetting then adds it to no control list.
    enum { NONE = 0, APPROACH = 1, CRUISE = 2 };
    int id = 0;
    float speed = 0;
    // Fraction of each tank's capacity, from 0 for empty to 1 for full.
    float fuel = 0;
    // In radians, positive when descending.
    float glideAngle = 0;
    // In radians. The solver rewrites the cruise value, while the approach value stays as given.
    float aoa = 0;
    float altitude = 0;
    // Set by compile as empty weight plus fuel; solve weights are not counted.
    float weight = 0;
    State state;
    std::vector<ControlSetting*> controls; // owned by the airplane
};

class Airplane : public Version {
public:
    Airplane();
    ~Airplane() override;
    // The destructor deletes raw pointers, so a copy would delete them twice.
    Airplane(const Airplane&) = delete;
    Airplane& operator=(const Airplane&) = delete;

    // --- building ---
    Wing* getWing();
    Wing* getTail();
    // Use this to test for a wing: getWing() creates one when there is none, which would change
    // what compile builds.
    bool hasWing() const { return _wing != nullptr; }
    bool hasTail() const { return _tail != nullptr; }
    void addVStab(Wing* wing); // takes ownership
    int numVStabs() const { return static_cast<int>(_vstabs.size()); }
    void addFuselage(const float* front, const float* back, float width, float taper, float mid,
                     float cx, float cy, float cz, float idrag);
    void addGear(Gear* gear); // takes ownership
    void addTank(const float* pos, float capacity, float density);
    void addThruster(Thruster* thruster, float mass, const float* cg); // does not own
    int addWeight(const float* pos, float size);
    void addBallast(const float* pos, float mass);
    void addSolveWeight(int config, int index, float mass);
    void addContactPoint(const float* pos);
    void setConfiguration(int config, float speed, float altitude, float fuel, float glideAngle,
                          float aoa);
    void addControl(const std::string& prop, int type, const ControlMap::ObjectId& id,
                    int options, float src0, float src1, float dst0, float dst1);
    void addControlSetting(int config, const std::string& prop, float value);
    void setElevatorControl(const std::string& prop);
    void setTailIncidenceControl(const std::string& prop);

    // Includes ballast and engines; compile gives the structure what remains.
    void setEmptyWeight(float kg) { _emptyWeight = kg; }
    void setMTOW(float kg) { _mtow = kg; }
    void setPilotPos(const float* p);
    void getPilotPos(float* out) const;
    void setCgMax(float f) { _cgMax = f; }
    void setCgMin(float f) { _cgMin = f; }
    // A mode above 0 passes the tail step through checkConvergence; otherwise the step is used as
    // computed.
    void setSolverMode(int mode) { _solverMode = mode; }
    // Exponent for the drag and lift factors, and the share taken of each angle step. It must not
    // be 0, because setupRotorcraft divides by it.
    void setSolverTweak(float t) { _solverTweak = t; }
    void setMaxIterations(int n) { _maxIterations = n; }

    // --- running ---
    // Builds the force model and trims it; a failure is left in getFailureMsg.
    void compile(bool verbose = false);
    void setupState(int config);
    void applyControlSettings(const std::vector<ControlSetting*>& controls);
    void setWeight(int handle, float mass);
    void setFuelFraction(float fraction);
    void loadFuelMasses();
    void updateGearDrag();
    // A one-step convergence check of the tail step (damped when it swings).
    float checkConvergence(float prev, float current);

    // --- results ---
    Model* getModel() { return &_model; }
    ControlMap* getControlMap() { return &_controlMap; }
    int getIterations() const { return _iterations; }
    float getDragFactor() const { return _dragFactor; }
    float getLiftRatio() const { return _liftRatio; }
    // The pointer refers to _failureMsg and is good until that string changes; null means no
    // failure is recorded.
    const char* getFailureMsg() const { return _failureMsg.empty() ? nullptr : _failureMsg.c_str(); }
    float getCruiseAoA() const { return _config[Configuration::CRUISE].aoa; }
    const Configuration& getConfiguration(int config) const { return _config[config]; }
    float getTailIncidence() const { return _tailIncidence ? _tailIncidence->value : 0; }
    float getApproachElevator() const { return _approachElevator ? _approachElevator->value : 0; }
    float getEmptyWeight() const { return _emptyWeight; }
    float getMTOW() const { return _mtow; }
    float getCGHardLimitFront() const { return _cgHardLimitFront; }
    float getCGHardLimitAft() const { return _cgHardLimitAft; }
    float getCGSoftLimitFront() const { return _cgSoftLimitFront; }
    float getCGSoftLimitAft() const { return _cgSoftLimitAft; }
    float getCGMAC();
    float getLeverArm(Wing* wing);
    float getMaxThrust();
    float getWingSpan() const;
    float getWingArea() const;
    float getWingLoad(float mass) const;
    void getPilotAccel(float* out);

    int numThrusters() const { return static_cast<int>(_thrusters.size()); }
    Thruster* getThruster(int i) { return _thrusters[i]->thruster; }
    int numTanks() const { return static_cast<int>(_tanks.size()); }
    float getTankFill(int i) const { return _tanks[i]->fill; }
    // Changes the record alone; call loadFuelMasses() to pass the fills to the body.
    void setTankFill(int i, float kg) { _tanks[i]->fill = kg; }
    float getTankCapacity(int i) const { return _tanks[i]->cap; }
    float getTankDensity(int i) const { return _tanks[i]->density; }
    int numGears() const { return static_cast<int>(_gears.size()); }
    Gear* getGear(int i) { return _gears[i]->gear; }

private:
    struct Fuselage {
        float front[3], back[3];
        float width, taper, mid, cx, cy, cz, idrag;
        // Also listed in _surfs, which is used to delete them; kept here so that applyDragFactor
        // can treat fuselage surfaces by version.
        std::vector<Surface*> surfs;
    };
    struct Tank {
        float pos[3];
        float cap, fill, density;
        // Stays -1 until compile adds the tank's mass, so fuel changes before that touch just the
        // fill.
        int handle = -1;
    };
    struct ThrustRec {
        Thruster* thruster;
        int handle = -1;
        float cg[3];
        float mass;
    };
    struct GearRec {
        Gear* gear;
        Surface* surf = nullptr;
        // Share of the landing energy worked out by solveGear, not a mass.
        float wgt = 0;
    };
    struct ContactRec {
        float p[3];
        Gear* gear = nullptr;
    };
    struct WeightRec {
        // The body's mass handle, not the index that addWeight returns.
        int handle;
        Surface* surf;
    };
    struct SolveWeight {
        int config;
        int idx;
        float wgt;
    };

    float compileWing(Wing* w);
    float compileFuselage(Fuselage& f);
    void compileGear(GearRec& g);
    void compileContactPoints();
    void solveGear();
    void solve(bool verbose);
    void setupRotorcraft();
    void applyDragFactor(float factor);
    void applyLiftRatio(float factor);
    void applySolveWeights(int config);
    void setOrientationFromAoA(Configuration& c);
    // drag, lift and pitch of a configuration after setupState
    void readForces(const Configuration& c, float* drag, float* lift);
    float pitchAccel(const Configuration& c);
    ControlSetting* newSetting(int config, const std::string& prop, float value);

    OutputNode _wingNode;
    Configuration _config[4];
    int _solverMode = 1;
    float _solverTweak = 0.3226f;
    // Scales the convergence limits together. At 1, the drag and lift factors must be within about
    // 0.01 % of 1 and the angle steps below 0.000017 rad.
    float _solverThreshold = 1.0f;
    int _maxIterations = 10000;
    Model _model;
    ControlMap _controlMap;
    float _emptyWeight = 0;
    float _mtow = 0;
    float _pilotPos[3] = {0, 0, 0};
    Wing* _wing = nullptr;
    Wing* _tail = nullptr;
    std::vector<std::unique_ptr<Fuselage>> _fuselages;
    std::vector<Wing*> _vstabs;
    std::vector<std::unique_ptr<Tank>> _tanks;
    std::vector<std::unique_ptr<ThrustRec>> _thrusters;
    float _ballast = 0;
    std::vector<std::unique_ptr<GearRec>> _gears;
    std::vector<std::unique_ptr<ContactRec>> _contacts;
    // Owns the contact gears; ContactRec and the model get plain pointers. Declared after _model,
    // so it is destroyed first.
    std::vector<std::unique_ptr<Gear>> _contactGears;
    std::vector<std::unique_ptr<WeightRec>> _weights;
    // Fuselage, weight and gear surfaces, deleted by the destructor. Wing surfaces go to the model
    // without being listed here.
    std::vector<Surface*> _surfs;
    // Indices are checked when the entries are applied, so an entry may be added before its
    // weight.
    std::vector<SolveWeight> _solveWeights;
    std::vector<std::unique_ptr<ControlSetting>> _settings; // every setting made
    int _iterations = 0;
    // Product of the damped corrections made so far, not the last one.
    float _dragFactor = 1;
    float _liftRatio = 1;
    ControlSetting* _tailIncidence = nullptr;
    // Same property as _tailIncidence, but in the cruise control list when a tail control exists.
    ControlSetting* _tailIncidenceCopy = nullptr;
    ControlSetting* _approachElevator = nullptr;
    std::string _failureMsg;
    // Positions along x, which grows forwards: front comes from the foremost gear and aft from the
    // rearmost.
    float _cgHardLimitFront = 0, _cgHardLimitAft = 0;
    float _cgMax = 0.3f, _cgMin = 0.25f;
    float _cgSoftLimitFront = 0, _cgSoftLimitAft = 0;
    // Tail step of the previous pass, which checkConvergence compares to detect a swing. The
    // initial 0 cannot look like one, since the product is then 0.
    float _prevDTail = 0;
};

} // namespace torvik
