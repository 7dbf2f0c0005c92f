// Advances the body state by one time step with four trial force
// evaluations weighted 6, 3, 3, 6.
#pragma once

#include "State.hxx"

namespace torvik {

class RigidBody;

// Owns the state but not the environment or the body; either may be null, and step then leaves out
// the calls to it.
class Integrator {
public:
    Integrator(BodyEnvironment* env = nullptr, RigidBody* body = nullptr)
        : _env(env), _body(body) {}

    void setEnvironment(BodyEnvironment* env) { _env = env; }
    void setBody(RigidBody* body) { _body = body; }
    void setInterval(float dt) { _dt = dt; }
    float getInterval() const { return _dt; }
    void setState(const State& s) { _s = s; }
    // Points at the live state: it stays valid across setState and step, which overwrite the same
    // member, and writes through it take effect in the next step.
    State* getState() { return &_s; }

    void step();

    static void orthonormalize(float* m);
    static void rotMatrix(const float* w, float t, float* out);
    static void matMul(const float* a, const float* b, float* out);
    void extrapolatePosition(double* pos, const float* v, float t, const float* oldOrient,
                             const float* newOrient) const;

private:
    BodyEnvironment* _env;
    RigidBody* _body;
    float _dt = 1.0f / 30.0f;
    State _s;
};

} // namespace torvik
