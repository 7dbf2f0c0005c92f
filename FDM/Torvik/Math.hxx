// Small vector and matrix helpers of the flight model.
//
// Vectors are float[3] (positions double[3]); matrices are row-major float[9].
// Every operation works in single precision unless its name says otherwise, and
// an output may alias an input.
#pragma once

#include <cmath>

namespace torvik {

struct Math {
    static void zero3(float* v) { v[0] = v[1] = v[2] = 0; }
    static void set3(const float* in, float* out) { out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; }
    static void add3(const float* a, const float* b, float* out)
    {
        out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2];
    }
    static void sub3(const float* a, const float* b, float* out)
    {
        out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2];
    }
    static void mul3(float s, const float* v, float* out)
    {
        out[0] = s * v[0]; out[1] = s * v[1]; out[2] = s * v[2];
    }
    static float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    static float mag3(const float* v) { return std::sqrt(dot3(v, v)); }
    static void cross3(const float* a, const float* b, float* out)
    {
        float x = a[1] * b[2] - a[2] * b[1];
        float y = a[2] * b[0] - a[0] * b[2];
        float z = a[0] * b[1] - a[1] * b[0];
        out[0] = x; out[1] = y; out[2] = z;
    }
    // The unit vector along v; a zero (or non-finite) vector gives the zero
    // vector instead of NaN. Returns the length.
    static float unit3(const float* v, float* out)
    {
        float m = mag3(v);
        if (!(m > 0) || !std::isfinite(m)) {
            zero3(out);
            return 0;
        }
        float inv = 1 / m;
        mul3(inv, v, out);
        return m;
    }

    // out = m · v
    static void vmul33(const float* m, const float* v, float* out)
    {
        float x = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
        float y = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
        float z = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
        out[0] = x; out[1] = y; out[2] = z;
    }
    // out = mᵀ · v
    static void tmul33(const float* m, const float* v, float* out)
    {
        float x = m[0] * v[0] + m[3] * v[1] + m[6] * v[2];
        float y = m[1] * v[0] + m[4] * v[1] + m[7] * v[2];
        float z = m[2] * v[0] + m[5] * v[1] + m[8] * v[2];
        out[0] = x; out[1] = y; out[2] = z;
    }
    // out = a · b
    static void mmul33(const float* a, const float* b, float* out)
    {
        float t[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                t[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        for (int i = 0; i < 9; ++i) out[i] = t[i];
    }
    static void identity33(float* m)
    {
        for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    }

    static double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

    // a / b, or 0 when b is 0: for ratios whose denominator only vanishes in a
    // degenerate configuration.
    static float safeDiv(float a, float b) { return b != 0 ? a / b : 0.0f; }

    static float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    // x^y with the power taken in double precision.
    static float pow(double x, double y) { return static_cast<float>(std::pow(x, y)); }
};

} // namespace torvik
