// The arrestor hook: an arm hinged on the airframe that swings between an up
// and a down angle, rests on the deck, and catches the arresting wires the
// ground callback knows.
#pragma once

namespace torvik {

class Ground;
class RigidBody;
struct State;

class Hook {
public:
    Hook();

    void setPosition(const float* p);
    void setLength(float l) { _length = l; }
    void setDownAngle(float a) { _downAng = a; }
    void setUpAngle(float a) { _upAng = a; }
    void setExtension(float e) { _extension = e; }
    void setGlobalGround(const double* plane);

    void getPosition(float* out) const;
    float getLength() const { return _length; }
    float getDownAngle() const { return _downAng; }
    float getUpAngle() const { return _upAng; }
    float getAngle() const { return _angle; }
    float getExtension() const { return _extension; }
    float getCompressFraction() const { return _frac; }
    bool wireCaught() const { return _caught; }

    // The tip's global position for the fraction reached; also sets the angle.
    void getTipGlobalPosition(const State* s, double* out);

    void update(Ground* ground, RigidBody* body, State* s, const float* v, const float* rot);
    void getForce(float* force, float* off) const;

private:
    void tipLocal(float* out) const;

    float _pos[3] = {0, 0, 0};
    float _length = 0;
    float _downAng = 0;
    float _upAng = 0;
    float _angle = 0;
    float _extension = 0;
    float _force[3] = {0, 0, 0};
    float _frac = 0;
    bool _caught = false;
    double _oldPos[3] = {0, 0, 0};
    double _oldTip[3] = {0, 0, 0};
    double _global[4] = {0, 0, 1, -100000};
};

} // namespace torvik
