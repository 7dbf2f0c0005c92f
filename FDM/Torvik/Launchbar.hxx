// The catapult launch bar with its holdback: arms hinged on the airframe that
// swing between an up and a down angle, rest on the deck, engage a catapult
// the ground callback knows and pull the aircraft along it.
#pragma once

namespace torvik {

class Ground;
class RigidBody;
struct State;

class Launchbar {
public:
    enum LaunchState { ENGAGED = 0, LAUNCHING = 1, DISENGAGED = 2, COMPLETED = 3 };

    Launchbar();

    void setLaunchbarMount(const float* p);
    void setHoldbackMount(const float* p);
    void setLength(float l) { _length = l; }
    void setHoldbackLength(float l) { _holdbackLength = l; }
    void setDownAngle(float a) { _downAng = a; }
    void setUpAngle(float a) { _upAng = a; }
    void setExtension(float e) { _extension = e; }
    void setAcceleration(float a) { _acceleration = a; }
    void setLaunchCmd(bool cmd) { _launchCmd = cmd; }
    void setGlobalGround(const double* plane);

    void getLaunchbarMount(float* out) const;
    void getHoldbackMount(float* out) const;
    float getLength() const { return _length; }
    float getHoldbackLength() const { return _holdbackLength; }
    float getAngle() const { return _angle; }
    float getHoldbackAngle() const { return _hbAngle; }
    float getExtension() const { return _extension; }
    float getCompressFraction() const { return _frac; }
    float getHoldbackFraction() const { return _hbFrac; }
    float getHoldbackPosition() const { return _pos_on_cat; }
    bool getRelease() const { return _released; }
    int getState() const { return _state; }
    const char* getStateName() const;

    void getTipGlobalPosition(const State* s, double* out);

    // The velocity and rotation arguments are not used: the bar takes both
    // from the state.
    void update(Ground* ground, RigidBody* body, State* s, const float* v, const float* rot);
    void getForce(float* force, float* off, float* holdbackForce, float* holdbackOff) const;

private:
    void tipLocal(float* out) const;

    float _launchbarMount[3] = {0, 0, 0};
    float _holdbackMount[3] = {0, 0, 0};
    float _length = 0;
    float _holdbackLength = 2;
    float _downAng = 0;
    float _upAng = 0;
    float _angle = 0;
    float _hbAngle = 0;
    float _extension = 0;
    float _force[3] = {0, 0, 0};
    float _holdbackForce[3] = {0, 0, 0};
    float _frac = 0;
    float _hbFrac = 0;
    float _pos_on_cat = 0;
    bool _launchCmd = false;
    bool _released = false;
    double _global[4] = {0, 0, 1, -100000};
    int _state = DISENGAGED;
    float _acceleration = 0.25f;
};

} // namespace torvik
