// A rotor (hub, axis, diameter and a ring of blade segments) and the rotor
// gear that balances engine power, brake and friction against the
// aerodynamic torque of all its rotors.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "Rotorpart.hxx"

namespace torvik {

class Ground;
struct State;

// After the setters comes one compile(); in each step findGroundEffect() belongs before
// calcLiftFactor(), which uses the height it stores. The rotor owns its parts and they keep a
// pointer to it, so it must stay at one address for as long as they live.
class Rotor {
public:
    // The rotor's own degree conversion.
    // With π as 3.14159, as every angle of the rotor (see Rotor.cxx).
    static float fromDegrees(float deg) { return deg * (3.14159f / 180); }

    Rotor();
    ~Rotor();
    // A copy's parts would still refer to the original rotor, and the unique_ptr list cannot be
    // copied.
    Rotor(const Rotor&) = delete;
    Rotor& operator=(const Rotor&) = delete;

    // Plain setters for the description's attributes. The tilt limits,
    // collective and cyclic limits and the calibration pitches come in
    // degrees and are stored in radians; every other angle comes converted.
    void setPhi0(float p) { _phi0 = p; }
    void setCcw(int ccw) { _ccw = ccw; }
    // Adding 0.5 before the cut rounds to the nearest count, so 2.6 gives 3 blades.
    void setNumberOfBlades(float n) { _number_of_blades = static_cast<int>(n + 0.5f); }
    // 1 is an undamaged rotor and -1 a dead one; update() and findGroundEffect() wear it down from
    // the value set here.
    void setBalance(float b) { _balance1 = b; }
    void setDownwashFactor(float f) { _downwashfactor = f; }
    void setBase(const float* p);
    void setNormal(const float* n); // normalised; also the tilted axis
    void setForward(const float* f); // normalised
    void setDiameter(float d) { _diameter = d; }
    void setWeightPerBlade(float w) { _weight_per_blade = w; }
    void setRelBladeCenter(float r) { _rel_blade_center = r; }
    // The point about which tilting swings the hub, in the same coordinates as the base.
    void setTiltCenterX(float v) { _tilt_center[0] = v; }
    void setTiltCenterY(float v) { _tilt_center[1] = v; }
    void setTiltCenterZ(float v) { _tilt_center[2] = v; }
    void setMinTiltYaw(float v) { _min_tilt_yaw = fromDegrees(v); }
    void setMinTiltPitch(float v) { _min_tilt_pitch = fromDegrees(v); }
    void setMinTiltRoll(float v) { _min_tilt_roll = fromDegrees(v); }
    void setMaxTiltYaw(float v) { _max_tilt_yaw = fromDegrees(v); }
    void setMaxTiltPitch(float v) { _max_tilt_pitch = fromDegrees(v); }
    void setMaxTiltRoll(float v) { _max_tilt_roll = fromDegrees(v); }
    void setMinCollective(float v) { _min_pitch = fromDegrees(v); }
    void setMaxCollective(float v) { _max_pitch = fromDegrees(v); }
    // Pounds for the whole rotor; compile() converts it to newtons per part with 0.453 * 9.81, so
    // 1000 lb on 4 parts become about 1111 N each.
    void setForceAtPitchA(float v) { _force_at_pitch_a = v; }
    // The pitch at which the lift calibration meets the force above, unless an airfoil lift
    // coefficient is given.
    void setPitchA(float v) { _pitch_a = fromDegrees(v); }
    // Kilowatts for the whole rotor. compile() divides by the nominal speed, and the calibration
    // uses the magnitude alone.
    void setPowerAtPitch0(float v) { _power_at_pitch_0 = v; }
    void setPowerAtPitchB(float v) { _power_at_pitch_b = v; }
    void setNotorque(int v) { _no_torque = v; }
    void setSimBlades(int v) { _sim_blades = v; }
    void setPitchB(float v) { _pitch_b = fromDegrees(v); }
    // Nominal speed; compile() derives _omegan from it, so it has to be set before.
    void setRPM(float v) { _rotor_rpm = v; }
    // Hinge distance as a fraction of the radius. It has to stay below 1, as relampFor() divides
    // by 1 minus this value.
    void setRelLenHinge(float v) { _rel_len_hinge = v; }
    void setMaxCyclicail(float v) { _maxcyclicail = fromDegrees(v); }
    void setMaxCyclicele(float v) { _maxcyclicele = fromDegrees(v); }
    void setMinCyclicail(float v) { _mincyclicail = fromDegrees(v); }
    void setMinCyclicele(float v) { _mincyclicele = fromDegrees(v); }
    // A tangent rather than an angle: compile() takes its arctangent to shift the phase.
    void setDelta3(float v) { _delta3 = v; }
    // A factor on the computed flap damping, not the damping itself; compile() replaces it with
    // the result.
    void setDelta(float v) { _delta = v; }
    // Divided by the lag time in compile(), so dynamic() returns another value afterwards than was
    // set.
    void setDynamic(float v) { _dynamic = v; }
    void setTranslift(float v) { _translift = v; }
    void setC2(float v) { _c2 = v; }
    void setStepspersecond(float v) { _stepspersecond = v; }
    // Names in slots 0..3 go to the first output of a quarter's parts, 4..7 to their second; a
    // name is cut at 254 characters.
    void setAlphaoutput(int slot, const char* name); // slots 0..7
    void setName(const char* name);
    void setAlphamin(float v) { _alphamin = v; }
    void setAlphamax(float v) { _alphamax = v; }
    void setAlpha0(float v) { _alpha0 = v; }
    void setAlpha0factor(float v) { _alpha0factor = v; }
    void setTeeterdamp(float v) { _teeterdamp = v; }
    void setMaxteeterdamp(float v) { _maxteeterdamp = v; }
    void setRelLenTeeterHinge(float v) { _rellenteeterhinge = v; }
    void setSharedFlapHinge(bool s) { _shared_flap_hinge = s; }
    void setParameter(const char* name, float value);

    // Controls; each clamps its input to -1..1 first.
    void setCollective(float x);
    void setCyclicail(float x);
    void setCyclicele(float x);
    void setTiltYaw(float x);
    void setTiltPitch(float x);
    void setTiltRoll(float x);
    void setRotorBalance(float x);

    void compile();
    // relSpeed and relAccel are relative to the nominal speed, so a relSpeed of 1 is normal rpm.
    // The stall sums start again here.
    void update(float dt, float relSpeed, float relAccel, const float* rotation);

    // Ground effect, blade-tip strikes, translational lift and downwash.
    void findGroundEffect(Ground* ground, const State* s);
    void calcLiftFactor(const float* v, float rho, const State* s);
    void getDownWash(const float* pos, const float* velocity, float* out) const;

    // setTorque() starts the sum that addTorque() builds up; the torque output shows it with the
    // opposite sign.
    void setTorque(float t) { _torque = t; }
    void addTorque(float t) { _torque += t; }
    void getPosition(float* out) const;
    int numRotorparts() const { return static_cast<int>(_rotorparts.size()); }
    // The rotor keeps ownership, and i is not checked; it must lie below numRotorparts().
    Rotorpart* getRotorpart(int i) { return _rotorparts[i].get(); }
    float getLiftFactor() const { return _lift_factor; }
    // Not const, because both coefficient lookups add to the stall sums through calcStall().
    float getLiftCoef(float incidence, float speed);
    float getDragCoef(float incidence, float speed);
    float calcStall(float incidence, float speed);
    // Returns the index of the next output, or 0 when there is none. Reading roll and yaw also
    // sets the lean that update() gives the downwash axis.
    int getPropertyOutput(int index, char* path, float* value);

    // Read by the segments and the rotor gear.
    int isCcw() const { return _ccw; }
    int numberOfBlades() const { return _number_of_blades; }
    int numberOfParts() const { return _number_of_parts; }
    float chord() const { return _chord; }
    float taper() const { return _taper; }
    float incidenceNoLift() const { return _airfoil_incidence_no_lift; }
    float balance() const { return _balance1; }
    float balanceControl() const { return _balance2; }
    const float* up() const { return _up; }
    float omega() const { return _omega; }
    float omegan() const { return _omegan; }
    float omegarel() const { return _omegarel; }
    float omegarelneu() const { return _omegarelneu; }
    void setOmegarelneu(float v) { _omegarelneu = v; }
    float torque() const { return _torque; }
    float torqueOfInertia() const { return _torque_of_inertia; }
    float groundEffectAltitude() const { return _ground_effect_altitude; }
    void setGroundEffectAltitude(float h) { _ground_effect_altitude = h; }
    float fGroundEffect() const { return _f_ge; }
    float fTranslift() const { return _f_tl; }
    float fVortexState() const { return _f_vs; }
    float liftcoef() const { return _liftcoef; }
    float dragcoef0() const { return _dragcoef0; }
    float dragcoef1() const { return _dragcoef1; }
    float delta() const { return _delta; }
    float dynamic() const { return _dynamic; }
    float phase() const { return _phase; }
    float collective() const { return _collective; }
    float cyclicail() const { return _cyclicail; }
    float cyclicele() const { return _cyclicele; }
    float diameter() const { return _diameter; }
    int tipCount() const { return _tip_count; }
    // j must be below tipCount(); the points are the ones computed when the geometry was last
    // rebuilt.
    const float* tipPoint(int j) const { return _tip_points[j]; }
    const float* groundEffectPos(int j) const { return _groundeffectpos[j]; }
    const float* normalWithYawRoll() const { return _normal_with_yaw_roll; }
    float stallSum() const { return _stall_sum; }
    float stallWeight() const { return _stall_v2sum; }
    float forceAtPitchA() const { return _force_at_pitch_a; }
    float pitchA() const { return _pitch_a; }

    friend std::ostream& operator<<(std::ostream& out, const Rotor& r);

private:
    // Rebuilds hub, tips, ground points and part positions when a tilt has changed, and returns
    // the tilt change as roll, pitch, yaw; otherwise it returns zeros.
    void updateDirectionsAndPositions(float* tiltChange);
    float groundHeight(Ground* ground, const State* s, const float* p) const;
    // p0 to p3 go round a square; a height of -1 means not yet measured. level counts the
    // subdivisions and ends the recursion at 3.
    float groundEffectAltitude(Ground* ground, const State* s, const float* p0, const float* p1,
                               const float* p2, const float* p3, int level, float h0, float h1,
                               float h2, float h3) const;
    float relampFor(float omega, float delta) const;
    void calibrate(float wantedLiftPerPart, float q0, float qb);

    float _torque = 0;
    float _omega = 0;
    float _omegan = 0;
    float _omegarel = 0;
    float _ddt_omega = 0;
    float _omegarelneu = 0;
    float _phi0 = 0;
    float _chord = 0.3f;
    float _taper = 1;
    float _airfoil_incidence_no_lift = 0;
    float _collective = 0;
    float _airfoil_lift_coefficient = 0;
    float _airfoil_drag_coefficient0 = 0;
    float _airfoil_drag_coefficient1 = 0;
    int _ccw = 0;
    int _number_of_blades = 4;
    int _number_of_segments = 1;
    int _number_of_parts = 4;
    float _balance1 = 1;
    float _balance2 = 1;
    // Current tilt in radians; the old values below let update() see how far it moved.
    float _tilt_yaw = 0, _tilt_roll = 0, _tilt_pitch = 0;
    float _old_tilt_roll = 0, _old_tilt_pitch = 0, _old_tilt_yaw = 0;
    float _downwashfactor = 1;
    // Filled once by compile(); the heap objects keep their addresses, which the neighbour links
    // depend on.
    std::vector<std::unique_ptr<Rotorpart>> _rotorparts;
    float _base[3] = {0, 0, 0};
    float _groundeffectpos[4][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // Room for 16 points; _tip_count is the lower of this and the number of parts.
    float _tip_points[16][3] = {};
    int _tip_count = 0;
    float _ground_effect_altitude = 1;
    float _normal[3] = {0, 0, 1};
    float _normal_with_yaw_roll[3] = {0, 0, 1};
    float _forward[3] = {1, 0, 0};
    float _diameter = 10;
    float _weight_per_blade = 42;
    float _rel_blade_center = 0.7f;
    float _tilt_center[3] = {0, 0, 0};
    float _min_tilt_yaw = 0, _min_tilt_pitch = 0, _min_tilt_roll = 0;
    float _max_tilt_yaw = 0, _max_tilt_pitch = 0, _max_tilt_roll = 0;
    // Written with the same 3.14159 factor as fromDegrees(), so a default equals the setter's
    // result for the same degrees.
    float _min_pitch = -0.5f * (3.14159f / 180);
    float _max_pitch = 13.0f * (3.14159f / 180);
    float _force_at_pitch_a = 0;
    float _pitch_a = 0;
    float _power_at_pitch_0 = 0;
    float _power_at_pitch_b = 0;
    int _no_torque = 0;
    int _sim_blades = 0;
    float _pitch_b = 0;
    float _rotor_rpm = 442;
    float _rel_len_hinge = 0.01f;
    float _maxcyclicail = 10.0f * (3.14159f / 180);
    float _maxcyclicele = 10.0f * (3.14159f / 180);
    float _mincyclicail = -10.0f * (3.14159f / 180);
    float _mincyclicele = -10.0f * (3.14159f / 180);
    float _delta3 = 0;
    float _delta = 1;
    float _dynamic = 1;
    float _translift = 0.05f;
    float _c2 = 1;
    float _stepspersecond = 120;
    char _alphaoutput[8][256] = {};
    // 255 characters and the terminator. An empty name turns off the property outputs.
    char _name[256] = {0};
    int _engineon = 0;
    float _alphamin = -0.1f;
    float _alphamax = 0.1f;
    float _alpha0 = -0.05f;
    float _alpha0factor = 1;
    float _teeterdamp = 0.00001f;
    float _maxteeterdamp = 0;
    float _rellenteeterhinge = 0.01f;
    float _translift_ve = 20;
    float _translift_maxfactor = 1.3f;
    float _ground_effect_constant = 0.1f;
    float _vortex_state_lift_factor = 0.4f;
    float _vortex_state_c1 = 0.1f, _vortex_state_c2 = 0, _vortex_state_c3 = 0;
    float _vortex_state_e1 = 1, _vortex_state_e2 = 1, _vortex_state_e3 = 1;
    float _lift_factor = 1;
    float _f_ge = 1, _f_vs = 1, _f_tl = 1;
    float _vortex_state = 0;
    // Per part, not per blade; calibrate() overwrites these defaults and the drag pair below.
    float _liftcoef = 0.1f;
    float _dragcoef0 = 0.1f, _dragcoef1 = 0.1f;
    float _twist = 0;
    float _rel_len_where_incidence_is_measured = 0.7f;
    float _torque_of_inertia = 1;
    float _rel_len_blade_start = 0;
    // The stall angle at standstill, 18 degrees; it moves to the next value as the speed rises to
    // 171.5 m/s.
    float _incidence_stall_zero_speed = 18.0f * (3.14159f / 180);
    float _incidence_stall_half_sonic_speed = 14.0f * (3.14159f / 180);
    float _lift_factor_stall = 0.28f;
    // Width of the band from attached to stalled flow; 0 turns it into a step.
    float _stall_change_over = 2.0f * (3.14159f / 180);
    float _drag_factor_stall = 8;
    float _stall_sum = 1, _stall_v2sum = 1;
    float _yaw = 0, _roll = 0;
    float _cyclicail = 0, _cyclicele = 0;
    float _cyclic_factor = 1;
    float _rotor_correction_factor = 0.65f;
    // Lag from force to flapping in radians; it also places the hinge points and shifts the
    // cyclic.
    float _phase = 0;
    bool _shared_flap_hinge = false;
    float _up[3] = {0, 0, 1};
    // Starts true and is cleared when the geometry has been rebuilt.
    bool _directions_and_positions_dirty = true;
};

// Destroying the gear destroys its rotors, so pointers from getRotor() must not outlive it.
class Rotorgear {
public:
    Rotorgear();
    ~Rotorgear();
    Rotorgear(const Rotorgear&) = delete;
    Rotorgear& operator=(const Rotorgear&) = delete;

    int isInUse() const { return _in_use; }
    void setInUse(int inUse) { _in_use = inUse; }
    // The pointer must come from new, since a unique_ptr with the default deleter releases it.
    void addRotor(Rotor* rotor); // takes ownership
    int getNumRotors() const { return static_cast<int>(_rotors.size()); }
    Rotor* getRotor(int i) { return _rotors[i].get(); }
    void compile();
    void setParameter(const char* name, float value);

    // The value is cut towards zero, so 0.9 still gives 0, engine off.
    void setEngineOn(float v) { _engineOn = static_cast<int>(v); }
    void setRotorBrake(float v);
    void setRotorEngineMaxRelTorque(float v) { _max_rel_torque = v; }
    void setRotorRelTarget(float v) { _rel_target = v; }

    void update(const float* rotation, float dt);
    void calcForces(float* torque);
    void getDownWash(const float* pos, const float* velocity, float* out) const;
    int getPropertyOutput(int index, char* path, float* value) const;

    float getTotalTorque() const { return _total_torque_on_engine; }
    float getDdtOmega() const { return _ddt_omega; }
    float getMaxPowerEngine() const { return _max_power_engine; }
    float getTorvikDragFactor() const { return _torvikdragfactor; }
    float getTorvikLiftFactor() const { return _torvikliftfactor; }
    float getEnginePropFactor() const { return _engine_prop_factor; }
    float getMaxPowerRotorBrake() const { return _max_power_rotor_brake; }
    float getRotorgearFriction() const { return _rotorgear_friction; }
    float getEngineAccelLimit() const { return _engine_accel_limit; }
    float getRotorBrake() const { return _rotorBrake; }

private:
    int _in_use = 0;
    int _engineOn = 0;
    float _max_power_engine = 450000;
    float _engine_prop_factor = 0.05f;
    float _torvikdragfactor = 1;
    float _torvikliftfactor = 1;
    float _rotorBrake = 0;
    float _max_power_rotor_brake = 1;
    float _rotorgear_friction = 1;
    float _ddt_omega = 0;
    float _engine_accel_limit = 0.05f;
    float _total_torque_on_engine = 0;
    std::vector<std::unique_ptr<Rotor>> _rotors;
    float _rel_target = 1.0f;
    float _max_rel_torque = 1.0f;
};

} // namespace torvik
