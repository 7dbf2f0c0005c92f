/*
 * Moves a rigid body forward by one interval, with position, velocity and rates kept in global
 * axes. A step runs four trials from the same start state, each extrapolated with the rates of the
 * trial before it and the first with the accelerations left by the previous step. The environment
 * adds its forces for a trial state, and the body's accelerations are read back and turned to
 * global axes. Weighted means then advance the stored state, and the environment hears of it last,
 * once it is complete.
 */
#include "Integrator.hxx"

#include <cmath>

#include "Math.hxx"
#include "RigidBody.hxx"

namespace torvik {

// Row 0 keeps its direction, row 2 loses its part along row 0, and row 1 is rebuilt as their cross
// product, so the order of the steps matters.
void Integrator::orthonormalize(float* m)
{
    Math::unit3(m, m);
    float d = Math::dot3(m, m + 6);
    for (int i = 0; i < 3; ++i) m[6 + i] -= d * m[i];
    Math::unit3(m + 6, m + 6);
    Math::cross3(m + 6, m, m + 3);
}

void Integrator::rotMatrix(const float* w, float t, float* out)
{
    float mag = Math::mag3(w);
    float angle = mag * t;
    // Also catches a zero rate, for which the axis below would divide by zero.
    if (static_cast<double>(angle) < 1e-6) {
        Math::identity33(out);
        return;
    }
    float x = w[0] / mag, y = w[1] / mag, z = w[2] / mag;
    float c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    // This is the transpose of the usual rotation matrix: orient takes global vectors to body
    // axes, so O times this result is the orientation after the body has turned.
    out[0] = k * x * x + c;     out[1] = k * x * y + z * s; out[2] = k * x * z - y * s;
    out[3] = k * x * y - z * s; out[4] = k * y * y + c;     out[5] = k * y * z + x * s;
    out[6] = k * x * z + y * s; out[7] = k * y * z - x * s; out[8] = k * z * z + c;
}

void Integrator::matMul(const float* a, const float* b, float* out) { Math::mmul33(a, b, out); }

// pos is the body origin, while v moves the centre of gravity, so a turn must shift the origin.
// With v zero, the centre at (1, 0, 0) and a quarter turn taking body x from global x to global y,
// pos moves by (1, -1, 0) and the centre stays put.
void Integrator::extrapolatePosition(double* pos, const float* v, float t, const float* oldOrient,
                                     const float* newOrient) const
{
    float cg[3] = {0, 0, 0};
    if (_body) _body->getCG(cg);
    float before[3], after[3];
    Math::tmul33(oldOrient, cg, before);
    Math::tmul33(newOrient, cg, after);
    for (int i = 0; i < 3; ++i) pos[i] += v[i] * t + before[i] - after[i];
}

void Integrator::step()
{
    static const float kFactor[4] = {1, 0.5f, 0.5f, 1};
    static const float kWeight[4] = {6, 3, 3, 6};

    orthonormalize(_s.orient);
    const float* O = _s.orient;

    float v[4][3], rot[4][3], acc[4][3], racc[4][3];
    const float* vPrev = _s.v;
    const float* rotPrev = _s.rot;
    const float* accPrev = _s.acc;
    const float* raccPrev = _s.racc;

    for (int i = 0; i < 4; ++i) {
        float tau = _dt * kFactor[i];
        State t;
        float R[9];
        rotMatrix(rotPrev, tau, R);
        matMul(O, R, t.orient);
        for (int k = 0; k < 3; ++k) t.pos[k] = _s.pos[k];
        extrapolatePosition(t.pos, vPrev, tau, O, t.orient);
        for (int k = 0; k < 3; ++k) {
            v[i][k] = _s.v[k] + tau * accPrev[k];
            rot[i][k] = _s.rot[k] + tau * raccPrev[k];
        }
        Math::set3(v[i], t.v);
        Math::set3(rot[i], t.rot);
        t.dt = tau - _dt;

        float a[3] = {0, 0, 0}, ra[3] = {0, 0, 0};
        if (_body) {
            _body->reset();
            if (_env) _env->calcForces(&t);
            _body->getAccel(a);
            _body->getAngularAccel(ra);
        } else if (_env) {
            _env->calcForces(&t);
        }
        Math::tmul33(O, a, acc[i]);
        Math::tmul33(O, ra, racc[i]);

        vPrev = v[i];
        rotPrev = rot[i];
        accPrev = acc[i];
        raccPrev = racc[i];
    }

    float vm[3], rotm[3], accm[3], raccm[3];
    const float sum = 18;
    for (int k = 0; k < 3; ++k) {
        vm[k] = (kWeight[0] * v[0][k] + kWeight[1] * v[1][k] + kWeight[2] * v[2][k] +
                 kWeight[3] * v[3][k]) / sum;
        rotm[k] = (kWeight[0] * rot[0][k] + kWeight[1] * rot[1][k] + kWeight[2] * rot[2][k] +
                   kWeight[3] * rot[3][k]) / sum;
        accm[k] = (kWeight[0] * acc[0][k] + kWeight[1] * acc[1][k] + kWeight[2] * acc[2][k] +
                   kWeight[3] * acc[3][k]) / sum;
        raccm[k] = (kWeight[0] * racc[0][k] + kWeight[1] * racc[1][k] + kWeight[2] * racc[2][k] +
                    kWeight[3] * racc[3][k]) / sum;
    }

    float R[9], next[9];
    rotMatrix(rotm, _dt, R);
    // Goes to a separate array because O points into _s.orient, and the position update below
    // still needs the old orientation.
    matMul(O, R, next);
    extrapolatePosition(_s.pos, vm, _dt, O, next);
    for (int i = 0; i < 9; ++i) _s.orient[i] = next[i];

    for (int k = 0; k < 3; ++k) {
        _s.v[k] += _dt * accm[k];
        _s.rot[k] += _dt * raccm[k];
        _s.acc[k] = accm[k];
        _s.racc[k] = raccm[k];
    }
    if (_env) _env->newState(&_s);
}

} // namespace torvik
