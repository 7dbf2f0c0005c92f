// One landing-gear leg, skid, float or contact point: a spring and damper
// along its compression direction with rolling, braking, side friction and
// optional static friction (stiction).
#pragma once

#include <cstdint>
#include <functional>

#include "Ground.hxx"

namespace torvik {

class RigidBody;
struct State;

// A direction with its unit vector and length (a zero vector has unit 0 and
// length 0).
struct GearVector {
    // The unit vector and length are derived from v, so all three should be changed together
    // through set.
    float v[3] = {0, 0, 0};
    float unit[3] = {0, 0, 0};
    float length = 0;
    void set(const float* vec);
};

// Where a wheel at pos touches a local ground plane: contact point,
// penetration and compression fraction; true when in contact.
bool gearCompression(const float* localGround, const GearVector& compression, const float* pos,
                     const GearVector& axle, float wheelRadius, float tyreRadius,
                     const std::function<float()>& bump, float* contact, float* compressionDist,
                     float* compressionFraction);

// The settings come first, then setGlobalGround for the surface, then calcForce, whose results the
// getters return. When stiction is on, updateStictionAnchor comes after calcForce.
class Gear {
public:
    Gear();

    void setPosition(const float* p);
    void getPosition(float* out) const;
    // The direction is the way the leg yields. The length is the full travel, which scales the
    // spring force and turns the compression into a fraction.
    void setCompression(const float* c) { _compression.set(c); }
    void getCompression(float* out) const;
    const GearVector& compression() const { return _compression; }
    void setWheelAxle(const float* a);
    void setWheelRadius(float r) { _wheelRadius = r; }
    void setTyreRadius(float r) { _tyreRadius = r; }
    float getWheelRadius() const { return _wheelRadius; }
    float getTyreRadius() const { return _tyreRadius; }
    void setSpring(float s) { _spring = s; }
    void setSpring2(float s) { _spring2 = s; }
    void setDamping(float d) { _damping = d; }
    float getSpring() const { return _spring; }
    float getDamping() const { return _damping; }
    void setStaticFriction(float s) { _sfric = s; }
    void setDynamicFriction(float s) { _dfric = s; }
    void setBrake(float b);
    float getBrake() const { return _brake; }
    void setRotation(float r) { _rot = r; }
    void setExtension(float e);
    float getExtension() const { return _extension; }
    // A castering wheel takes its angle from the motion and produces no friction.
    void setCastering(bool c) { _castering = c; }
    void setContactPoint(bool c) { _isContactPoint = c; }
    bool isContactPoint() const { return _isContactPoint; }
    // These two choose the surfaces the leg reacts to. With both false it never produces a force.
    void setOnWater(bool c) { _onWater = c; }
    void setOnSolid(bool c) { _onSolid = c; }
    void setSpringFactorNotPlaning(float f) { _springFactorNotPlaning = f; }
    void setSpeedPlaning(float s) { _speedPlaning = s; }
    void setReduceFrictionByExtension(float s) { _reduceFrictionByExtension = s; }
    void setInitialLoad(float l) { _initialLoad = l; }
    float getInitialLoad() const { return _initialLoad; }
    // This flag and the contact point flag are just kept for callers, and the force calculation
    // does not look at them.
    void setIgnoreWhileSolving(bool i) { _ignoredBySolver = i; }
    bool getIgnoreWhileSolving() const { return _ignoredBySolver; }
    void setStiction(bool s) { _stiction = s; }
    void setStictionABS(bool s) { _stictionAbs = s; }
    void setStictionDistance(float d) { _stictionDist = d; }
    // calcForce replaces this value whenever the leg is in contact.
    void setWheelSpeed(float s) { _wheelSpeed = s; }

    // The plane, the velocity and the material's values are all copied, so the arguments need not
    // outlive the call.
    void setGlobalGround(const double* plane, const float* vel, double groundX, double groundY,
                         const GroundMaterial* material, uint32_t body);
    void getGlobalGround(double* plane) const;

    // The velocity v and the rotation rate are in body axes, while the ground stored earlier is
    // global and is converted with the given state. Both ground and body may be null.
    void calcForce(Ground* ground, RigidBody* body, State* s, const float* v, const float* rot);
    void integrate(float dt);
    void updateStictionAnchor(State* s);

    void getForce(float* force, float* contact) const;
    // This is the load normal to the ground after damping, a force and not a flag.
    float getWoW() const { return _wow; }
    float getCompressFraction() const { return _frac; }
    float getCompressDist() const { return _compressDist; }
    float getWheelSpeed() const { return _wheelSpeed; }
    float getCasterAngle() const { return _casterAngle; }
    bool getGroundIsSolid() const { return _groundIsSolid; }
    double getGroundFrictionFactor() const { return _groundFrictionFactor; }
    double getGroundRollingFriction() const { return _groundRollingFriction; }
    double getGroundLoadResistance() const { return _groundLoadResistance; }
    double getGroundBumpiness() const { return _groundBumpiness; }
    bool isRolling() const { return _rolling; }
    bool isSliding() const { return _sliding; }
    void getStictionAnchor(double* out) const;

    // The bump height of the ground under the last query point.
    float bumpHeight() const;

private:
    void wheelAxes(const float* localGround, float* fwd, float* side) const;
    void plainFriction(const float* v, const float* fwd, const float* side, float load,
                       float* out) const;
    void waterFriction(const float* v, const float* fwd, const float* side, float load,
                       float* out) const;
    void stictionFriction(Ground* ground, State* s, const float* v, const float* fwd,
                          const float* side, float load, float* out);
    void anchorToBody(const State* s, float* out) const;

    // A value of zero or less makes every stiction contact slide at once.
    float _stictionDist = 0.005f;
    bool _castering = false;
    bool _rolling = false;
    bool _sliding = false;
    float _pos[3] = {0, 0, 0};
    // This is held in the coordinates of the ground body, in double because those can be as large
    // as global ones.
    double _anchor[3] = {0, 0, 0};
    GearVector _compression;
    float _spring = 1.0f;
    float _spring2 = 0;
    float _damping = 0;
    float _sfric = 0.8f;
    float _dfric = 0.7f;
    // ABS can lower this during calcForce, so getBrake may return less than was set.
    float _brake = 0;
    float _rot = 0;
    // Any value below 1 means the leg is not fully down, and it then gives no force.
    float _extension = 1.0f;
    float _force[3] = {0, 0, 0};
    float _contact[3] = {0, 0, 0};
    float _wow = 0;
    float _frac = 0;
    float _initialLoad = 0;
    float _compressDist = 0;
    // Global plane as a normal and an offset, a placeholder until setGlobalGround is called.
    double _global[4] = {0, 0, 1, -1000};
    float _globalVel[3] = {0, 0, 0};
    float _casterAngle = 0;
    float _wheelSpeed = 0;
    bool _isContactPoint = false;
    bool _onWater = false;
    bool _onSolid = true;
    // The factor scales the spring force at rest on the surface. It has no effect while
    // _speedPlaning is 0.
    float _springFactorNotPlaning = 1.0f;
    float _speedPlaning = 0;
    // At 0 the friction does not depend on the compression, and at 1 it is proportional to it.
    float _reduceFrictionByExtension = 0;
    bool _ignoredBySolver = false;
    bool _stiction = false;
    bool _stictionAbs = false;
    double _groundFrictionFactor = 1.0;
    double _groundRollingFriction = 0.02;
    double _groundLoadResistance = 1e30;
    double _groundLoadResistance2 = 1e30;
    double _groundBumpiness = 0;
    bool _groundIsSolid = true;
    double _groundX = 0, _groundY = 0;
    // Passed to Ground::getBody to find the motion of the surface under the wheel.
    uint32_t _groundBody = 0;
    // A row-major rotation followed by the origin, refreshed by each stiction calculation. The
    // anchor is converted both ways with it, so both conversions must see the same values.
    double _groundTrans[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    GearVector _axle;
    // With a wheel radius of 0 the position is taken as the contact centre itself, and the axle
    // plays no part.
    float _wheelRadius = 0;
    float _tyreRadius = 0;
};

} // namespace torvik
