/*
 * Moves vectors, points and planes between the global and body frames and turns orientations into
 * angles and back. The rows of orient are the body axes, so multiplying by it gives body
 * components and multiplying by its transpose leads back; this inverse holds only while the rows
 * stay perpendicular unit vectors. Points also need pos, added after the rotation outwards and
 * subtracted before it inwards.
 */
#include "State.hxx"

#include <cmath>

#include "Math.hxx"

namespace torvik {

State::State() : pos{0, 0, 0}, orient{1, 0, 0, 0, 1, 0, 0, 0, 1}, v{0, 0, 0}, rot{0, 0, 0},
                 acc{0, 0, 0}, racc{0, 0, 0}, dt(0)
{
}

// With identity orient, pos {0, 0, 130} and the plane {0, 0, 1, 100}, local becomes {0, 0, -1,
// 30}. A body point 2 m below the origin then gets 30 - 2 = 28 from heightAboveLocalPlane, which
// relies on this negated normal.
void State::planeGlobalToLocal(const double* global, float* local) const
{
    float n[3] = {static_cast<float>(-global[0]), static_cast<float>(-global[1]),
                  static_cast<float>(-global[2])};
    Math::vmul33(orient, n, local);
    local[3] = static_cast<float>(global[0] * pos[0] + global[1] * pos[1] + global[2] * pos[2] -
                                  global[3]);
}

void State::localToGlobal(const float* in, float* out) const { Math::tmul33(orient, in, out); }
void State::globalToLocal(const float* in, float* out) const { Math::vmul33(orient, in, out); }

void State::posLocalToGlobal(const float* in, double* out) const
{
    float g[3];
    Math::tmul33(orient, in, g);
    for (int i = 0; i < 3; ++i) out[i] = pos[i] + g[i];
}

void State::posGlobalToLocal(const double* in, float* out) const
{
    float d[3];
    // Subtract in double and narrow afterwards: near the Earth's surface a float coordinate has
    // steps of up to half a metre.
    for (int i = 0; i < 3; ++i) d[i] = static_cast<float>(in[i] - pos[i]);
    Math::vmul33(orient, d, out);
}

void geodUp(const double* pos, float* out)
{
    // Only the ratio of the factors matters, as unit3 removes the length.
    float v[3] = {static_cast<float>(pos[0] * 0.9966471893352525),
                  static_cast<float>(pos[1] * 0.9966471893352525),
                  static_cast<float>(pos[2] * 1.0033640898209764)};
    Math::unit3(v, out);
}

// Gives a point on the unit sphere, so the caller has to apply any radius; the angles are in
// radians.
void sphericalToCart(double lat, double lon, double* out)
{
    out[0] = std::cos(lat) * std::cos(lon);
    out[1] = std::cos(lat) * std::sin(lon);
    out[2] = std::sin(lat);
}

void xyz2nedMat(double lat, double lon, float* out)
{
    // The rows are north, east and down in global coordinates. At latitude and longitude 0 they
    // are {0, 0, 1}, {0, 1, 0} and {-1, 0, 0}.
    double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    double m[9] = {-sl * co, -sl * so, cl, -so, co, 0, -cl * co, -cl * so, -sl};
    for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(m[i]);
}

void euler2orient(float roll, float pitch, float hdg, float* out)
{
    // sp and cp belong to roll, st and ct to pitch, ss and cs to heading. The result is relative
    // to north, east and down: with zero angles the rows are {1, 0, 0}, {0, -1, 0} and {0, 0, -1},
    // since body y points left and z up.
    float sp = std::sin(roll), cp = std::cos(roll);
    float st = std::sin(pitch), ct = std::cos(pitch);
    float ss = std::sin(hdg), cs = std::cos(hdg);
    out[0] = cs * ct;
    out[1] = ss * ct;
    out[2] = -st;
    out[3] = ss * cp - cs * st * sp;
    out[4] = -(cs * cp + ss * st * sp);
    out[5] = -ct * sp;
    out[6] = -(cs * st * cp + ss * sp);
    out[7] = cs * sp - ss * st * cp;
    out[8] = -ct * cp;
}

void orient2euler(const float* m, float* roll, float* pitch, float* hdg)
{
    float h = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    *hdg = std::atan2(m[1], m[0]);
    *pitch = -std::atan2(m[2], h);
    if (h == 0) { // pointing straight up or down: roll folds into heading
        *roll = 0;
        return;
    }
    // Horizontal axis across the heading, and the vertical axis tilted with
    // the pitch; the second body row measured against both gives the roll.
    float k[3] = {-m[1] / h, m[0] / h, 0};
    // For a roll r the second row measures -cos r along k and -sin r along u, hence both minus
    // signs in the arctangent.
    float u[3] = {-m[0] * m[2] / h, -m[1] * m[2] / h, (m[0] * m[0] + m[1] * m[1]) / h};
    *roll = std::atan2(-Math::dot3(u, m + 3), -Math::dot3(k, m + 3));
}

void calcAlphaBeta(const State& s, const float* wind, float* alpha, float* beta)
{
    float rel[3], d[3];
    Math::sub3(s.v, wind, rel);
    // Body z is up, so sinking through the air gives a negative d[2] and a positive alpha: {100,
    // 0, -10} yields about 0.1 rad.
    Math::vmul33(s.orient, rel, d);
    *alpha = -std::atan2(d[2], d[0]);
    *beta = std::atan2(d[1], d[0]);
}

void calcEulerRates(const State& s, float* roll, float* pitch, float* hdg)
{
    float up[3], side[3];
    geodUp(s.pos, up);
    const float* x = s.orient;
    *roll = Math::dot3(x, s.rot);
    // Forward cross up points to the right, so a positive spin about it raises the nose. Heading
    // grows clockwise seen from above, against a right-handed spin about up, hence its minus sign.
    Math::cross3(x, up, side);
    Math::unit3(side, side);
    *pitch = Math::dot3(side, s.rot);
    *hdg = -Math::dot3(up, s.rot);
}

} // namespace torvik
