/*
 * Checks the position and attitude state and the free functions around it against values worked
 * out by hand. Each test fills in a fresh State, or a bare array, calls one conversion and
 * compares the result. The tests share nothing and rely on the constructor for identity
 * orientation and zero motion.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/State.hxx>

using namespace torvik;

TEST(State, NewStateIsAtRestWithIdentityOrientation)
{
    State s;
    // Indices 0, 4 and 8 are the diagonal of the 3×3 matrix.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.orient[i], (i % 4 == 0) ? 1.0f : 0.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.pos[i], 0.0);
        EXPECT_EQ(s.v[i], 0.0f);
        EXPECT_EQ(s.rot[i], 0.0f);
        EXPECT_EQ(s.acc[i], 0.0f);
        EXPECT_EQ(s.racc[i], 0.0f);
    }
    EXPECT_EQ(s.dt, 0.0);
    float in[3] = {1, 2, 3}, out[3];
    s.localToGlobal(in, out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 3.0f);
}

TEST(State, GeodUpOnEquatorPolesAndCentre)
{
    struct Case { double p[3]; float up[3]; };
    const Case cases[] = {
        {{6378137, 0, 0}, {1, 0, 0}},
        {{0, -6378137, 0}, {0, -1, 0}},
        {{0, 0, 6356752}, {0, 0, 1}},
        {{0, 0, -6356752}, {0, 0, -1}},
        {{0, 0, 0}, {0, 0, 0}}, // no direction at the centre, and no NaN
    };
    for (const Case& c : cases) {
        float up[3];
        geodUp(c.p, up);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(up[i], c.up[i]);
    }
    // At 45° latitude the ellipsoid normal is steeper than the radial direction.
    double p[3] = {4517590.9, 0, 4487348.4};
    float up[3];
    geodUp(p, up);
    // The radial direction here is about 0.0034 rad below 45°, so the tolerance of 1e-4 tells the
    // two normals apart.
    EXPECT_NEAR(std::atan2(up[2], up[0]), M_PI / 4, 1e-4);
}

TEST(State, LocalGroundPlaneGivesHeightAndDownNormal)
{
    State s;
    s.pos[2] = 12;
    double ground[4] = {0, 0, 1, 2}; // the plane z = 2, normal up
    float local[4];
    s.planeGlobalToLocal(ground, local);
    EXPECT_FLOAT_EQ(local[2], -1);
    EXPECT_FLOAT_EQ(local[3], 10);
    float p[3] = {0, 0, -3};
    // The local normal points down, so the point's -3 gives a dot product of 3, and 10 - 3 leaves
    // 7.
    EXPECT_FLOAT_EQ(heightAboveLocalPlane(local, p), 7);
}

TEST(State, EulerAnglesRoundTrip)
{
    // Pitch stays inside ±π/2, where the matrix gives back the same three angles.
    const float cases[][3] = {{0, 0, 0}, {0.3f, 0, 0}, {0, 0.4f, 0}, {0, 0, 1.2f},
                              {-0.5f, 0.2f, 2.5f}, {1.0f, -0.7f, -2.0f}};
    for (const auto& c : cases) {
        float m[9], roll, pitch, hdg;
        euler2orient(c[0], c[1], c[2], m);
        orient2euler(m, &roll, &pitch, &hdg);
        EXPECT_NEAR(roll, c[0], 1e-5) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_NEAR(pitch, c[1], 1e-5);
        EXPECT_NEAR(hdg, c[2], 1e-5);
    }
}

TEST(State, AlphaAndBetaFromBodyAirflow)
{
    State s;
    float wind[3] = {0, 0, 0};
    s.v[0] = 50; s.v[2] = -5; // flying forward and sinking: positive angle of attack
    s.v[1] = 3;
    float alpha, beta;
    calcAlphaBeta(s, wind, &alpha, &beta);
    EXPECT_FLOAT_EQ(alpha, std::atan2(5.0f, 50.0f));
    // Sideslip is measured against the forward component 50 alone, not the total speed.
    EXPECT_FLOAT_EQ(beta, std::atan2(3.0f, 50.0f));
}
