// One blade segment of a rotor: its share of all blades' mass, aerodynamic
// force and flapping at one azimuth of the disc.
#pragma once

#include <iosfwd>

namespace torvik {

// A forward declaration is enough here because the class holds only a pointer to the rotor.
class Rotor;

// Geometry, neighbours and rotor are set first, then setCompiled() enables the forces. In a time
// step update() comes before calcForce(), which needs its step length, starting flap angle and
// balance factor. Neighbours and rotor are referred to but not owned, so they have to outlive
// their use here.
class Rotorpart {
public:
    Rotorpart();

    void setPosition(const float* p);
    void setPositionForceAttac(const float* p);
    void setNormal(const float* p);
    void setTorque(float maxForce, float noForce);
    void setSpeed(const float* p); // also the direction of movement
    void setDirectionofCentripetalforce(const float* p);
    void setDirectionofRotorPart(const float* p);
    // Holds only until calcForce() runs on a compiled segment, which recomputes the force from
    // mass, length and speed. It matters when calculateAlpha() is called directly.
    void setCentripetalForce(float f) { _centripetalforce = f; }
    void setCyclic(float c) { _cyclic = c; }
    void setCollective(float c) { _collective = c; }
    void setDelta3(float d) { _delta3 = d; }
    void setDynamic(float d) { _dynamic = d; }
    void setTranslift(float t) { _translift = t; }
    void setC2(float c) { _c2 = c; }
    // Stored as a mass: the code multiplies it by 9.81 itself to get the weight.
    void setWeight(float m) { _mass = m; }
    void setAlphamin(float a) { _alphamin = a; }
    void setAlphamax(float a) { _alphamax = a; }
    void setAlpha0(float a);
    void setAlpha0factor(float f) { _alpha0factor = f; }
    void setRelLenHinge(float r) { _rellenhinge = r; }
    void setRelamp(float r) { _relamp = r; }
    void setOmega(float w) { _omega = w; }
    void setOmegaN(float w) { _omegan = w; }
    void setDdtOmega(float a) { _ddt_omega = a; }
    void setPhi(float p) { _phi = p; }
    void setLen(float l) { _len = l; }
    void setDiameter(float d) { _diameter = d; }
    void setTorqueOfInertia(float t) { _torque_of_inertia = t; }
    void setSharedFlapHinge(bool s) { _shared_flap_hinge = s; }
    void setAzimuth(float a) { _azimuth = a; }
    void setRotor(Rotor* r) { _rotor = r; }
    void setCompiled() { _compiled = 1; }
    void setNeighbours(Rotorpart* last, Rotorpart* next, Rotorpart* opposite,
                       Rotorpart* last90, Rotorpart* next90);
    // type ≤ 0 names the first output, a positive type the second (1: half
    // difference to the opposite segment, 2: mean of four segments).
    void setAlphaoutput(const char* name, int type);
    void setParameter(const char* name, float value);

    void update(float dt, const float* rotation);
    void calcForce(const float* v, float rho, float* force, float* torque, float* torqueScalar);
    // The blade-element evaluation: the equilibrium flap angle for the air at
    // the segment and an incidence; torque (and lift when asked for) out.
    float calculateAlpha(const float* v, float rho, float incidence, float cyclic, float* torque,
                         float* lift = nullptr);
    void addAccelerationTorque(float relAccel, float* torque);

    // Points into the segment itself, so it is valid only as long as the segment lives.
    const float* getPos() const { return _pos; }
    void getPosition(float* out) const;
    void getPositionForceAttac(float* out) const;
    float getAlpha() const { return _alpha; }
    float getAlphaAlt() const { return _alphaalt; }
    float getIncidence() const { return _incidence; }
    float getPhi() const { return _phi; }
    float getOmega() const { return _omega; }
    float getDt() const { return _dt; }
    float getMass() const { return _mass; }
    float getRelamp() const { return _relamp; }
    float getCentripetalForce() const { return _centripetalforce; }
    float getAzimuth() const { return _azimuth; }
    float getTorqueOfInertia() const { return _torque_of_inertia; }
    float getBalanceFactor() const { return _balance_factor; }
    int numberOfSegments() const { return _number_of_segments; }
    float getTwist() const { return _twist; }
    float getRotorCorrectionFactor() const { return _rotor_correction_factor; }
    float getAlpha0() const { return _alpha0; }
    float getCollective() const { return _collective; }
    float getCyclic() const { return _cyclic; }
    float getDynamic() const { return _dynamic; }
    // Only the lowest bit counts: even indices give the first name, odd ones the second.
    const char* getAlphaoutputName(int i) const { return _alphaoutputbuf[i & 1]; }
    float getAlphaoutput(int i) const;
    Rotorpart* opposite() const { return _oppositerp; }
    Rotorpart* next90() const { return _next90rp; }
    Rotorpart* last90() const { return _last90rp; }
    Rotorpart* next() const { return _nextrp; }
    Rotorpart* last() const { return _lastrp; }

    friend std::ostream& operator<<(std::ostream& out, const Rotorpart& rp);

private:
    float degrees(int i) const; // flap angle of the even output

    // Step length of the latest update(), 0 before the first one. Rotorgear::calcForces() takes
    // its interval from here.
    float _dt = 0;
    float _last_torque[3] = {0, 0, 0};
    int _compiled = 0;
    // Neighbours around the disc. calculateAlpha() returns 0 unless last, next and both 90-degree
    // ones are set; a missing opposite one makes it treat the hinge as separate.
    Rotorpart* _lastrp = nullptr;
    Rotorpart* _nextrp = nullptr;
    Rotorpart* _oppositerp = nullptr;
    Rotorpart* _last90rp = nullptr;
    Rotorpart* _next90rp = nullptr;
    Rotor* _rotor = nullptr;
    float _pos[3] = {0, 0, 0};
    float _posforceattac[3] = {0, 0, 0};
    float _normal[3] = {0, 0, 0};
    float _torque_max_force = 0;
    float _torque_no_force = 0;
    float _speed[3] = {1, 0, 0};
    float _direction_of_movement[3] = {1, 0, 0};
    float _directionofcentripetalforce[3] = {1, 0, 0};
    float _directionofrotorpart[3] = {0, 1, 0};
    // After calcForce() this includes the balance factor, unlike the value the flap equation used
    // in that call.
    float _centripetalforce = 1;
    float _cyclic = 0;
    float _collective = -1;
    // Incidence taken off per radian of flapping: at 0.5, flapping up by 0.1 removes 0.05.
    float _delta3 = 0.5f;
    // Rate per second at which the flap angle follows its equilibrium; at 100 a step of 0.01 s or
    // more reaches it at once.
    float _dynamic = 100;
    float _translift = 0;
    float _c2 = 0;
    float _mass = 10;
    // _alpha is the latest flap angle, which neighbours read. _alphaalt is the angle at the start
    // of the step, set by update() and used by calcForce() as its base. Both are in radians.
    float _alpha = 0;
    float _alphaalt = 0;
    // Flap stops in radians, applied to the starting angle as well as to the equilibrium, so the
    // blend of the two stays within them.
    float _alphamin = -0.1f;
    float _alphamax = 0.1f;
    float _alpha0 = -0.05f;
    float _alpha0factor = 1;
    float _rellenhinge = 0;
    float _relamp = 1;
    // Current speed in rad/s; _omegan is the nominal one, by which relative accelerations are
    // scaled.
    float _omega = 0;
    float _omegan = 1;
    float _ddt_omega = 0;
    // Angle turned so far, wrapped to one turn. Together with _azimuth it tells where an
    // unbalanced blade stands.
    float _phi = 0;
    // Lever arm of the blade's mass, used for both the centripetal force and the weight moment.
    // The blade elements take their radius from _diameter instead.
    float _len = 1;
    float _incidence = 0;
    float _twist = 0;
    int _number_of_segments = 1;
    // Fraction of the bladed part, not of the whole radius, at which the twist adds nothing to the
    // incidence.
    float _rel_len_where_incidence_is_measured = 0.7f;
    float _rel_len_blade_start = 0;
    float _diameter = 10;
    float _torque_of_inertia = 0;
    float _torque = 0;
    // Zeroed at the start, so an output without a name reads as an empty string.
    char _alphaoutputbuf[2][256] = {{0}, {0}};
    int _alpha2type = 0;
    float _rotor_correction_factor = 0.6f;
    bool _shared_flap_hinge = false;
    float _azimuth = 0;
    // Written by update(); scales centripetal force and torque, 1 meaning a balanced blade.
    float _balance_factor = 1;
};

} // namespace torvik
