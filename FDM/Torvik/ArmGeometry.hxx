// Geometry shared by the hinged deck arms (hook, launch bar, holdback).
#pragma once

#include <cmath>

#include "Math.hxx"
#include "State.hxx"

namespace torvik {
namespace arm {

// Height of a body point above a global plane.
inline float heightAbove(const State* s, const double* plane, const float* p)
{
    double x[3];
    s->posLocalToGlobal(p, x);
    return static_cast<float>(plane[0] * x[0] + plane[1] * x[1] + plane[2] * x[2] - plane[3]);
}

// How far the deck lets an arm from pivot reach: g receives the body
// components of the plane's downward normal; the result is the radius the
// resting formulas compare with the arm length (the length itself when the
// deck is parallel to the body z axis).
inline float deckReach(const State* s, const double* plane, const float* pivot, float length,
                       float* g)
{
    float n[3] = {static_cast<float>(-plane[0]), static_cast<float>(-plane[1]),
                  static_cast<float>(-plane[2])};
    Math::vmul33(s->orient, n, g);
    float h0 = static_cast<float>(plane[0] * s->pos[0] + plane[1] * s->pos[1] +
                                  plane[2] * s->pos[2] - plane[3]);
    if (g[2] == 0) return length;
    return std::sqrt(g[1] * g[1] + g[2] * g[2]) * -(h0 - Math::dot3(pivot, g)) / g[2];
}

// r / length within -1..1: a pivot under the deck gives the steepest angle
// rather than NaN.
inline float reachRatio(float r, float length) { return Math::clamp(r / length, -1.0f, 1.0f); }

inline float angleOf(float fraction, float down, float up) { return fraction * (down - up) + up; }

// An arm trailing backwards (hook, holdback) and one pointing forwards
// (launch bar).
inline void trailingTip(const float* pivot, float length, float angle, float* out)
{
    out[0] = pivot[0] + length * -std::cos(angle);
    out[1] = pivot[1];
    out[2] = pivot[2] + length * -std::sin(angle);
}
inline void leadingTip(const float* pivot, float length, float angle, float* out)
{
    out[0] = pivot[0] + length * std::cos(angle);
    out[1] = pivot[1];
    out[2] = pivot[2] + length * -std::sin(angle);
}

// The fraction a trailing arm reaches when its tip rests on the deck, or
// `fraction` unchanged when the deck is not in the way.
inline float restTrailing(const State* s, const double* plane, const float* pivot, float length,
                          float down, float up, float fraction)
{
    float tip[3];
    trailingTip(pivot, length, angleOf(fraction, down, up), tip);
    if (!(heightAbove(s, plane, tip) < 0)) return fraction;
    float g[3];
    float r = deckReach(s, plane, pivot, length, g);
    if (!(length > r) || down == up) return fraction;
    return (std::asin(reachRatio(r, length)) + std::atan2(g[2], g[0]) + 1.5707964f - up) /
           (down - up);
}

} // namespace arm
} // namespace torvik
