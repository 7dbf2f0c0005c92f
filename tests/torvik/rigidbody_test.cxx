/*
 * Checks how point masses add up to mass, centre of gravity and inertia, and how the integrator
 * moves a body built from them. The integrator tests share one pattern: a symmetric body, an
 * environment that adds a fixed force and torque whenever calcForces() is called, and a result
 * compared with the closed-form motion. Masses are added first and recalc() follows, since totals,
 * cg and inertia are read from what it computed. Matrices are nine floats in row order, so an
 * index divisible by 4 is on the diagonal.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Integrator.hxx>
#include <FDM/Torvik/RigidBody.hxx>

using namespace torvik;

TEST(RigidBody, PointMassesAggregate)
{
    RigidBody b;
    float p1[3] = {1, 0, 0}, p2[3] = {-3, 0, 2}, p3[3] = {0, 2, 0};
    b.addMass(3, p1, true);
    b.addMass(1, p2, true);
    // The massless entry reserves a handle, so that the mass can be set later without adding a new
    // point. It is left non-static and has no part in the first totals: cg x = (3 × 1 - 1 × 3) / 4
    // = 0 and cg z = 1 × 2 / 4 = 0.5.
    int fuel = b.addMass(0, p3);
    b.recalc();
    EXPECT_FLOAT_EQ(b.getTotalMass(), 4);
    EXPECT_FLOAT_EQ(b.cg()[0], 0);
    EXPECT_FLOAT_EQ(b.cg()[2], 0.5f);

    float I[9];
    b.getInertiaMatrix(I);
    // About the cg (0, 0, 0.5): offsets (1, 0, -0.5) and (-3, 0, 1.5).
    EXPECT_FLOAT_EQ(I[0], 3 * 0.25f + 1 * 2.25f);
    EXPECT_FLOAT_EQ(I[4], 3 * (1 + 0.25f) + 1 * (9 + 2.25f));
    EXPECT_FLOAT_EQ(I[8], 3 * 1 + 1 * 9.0f);
    // Off-diagonal terms are the negated products of inertia: -(-1.5 - 4.5) = 6. Losing the minus
    // sign would leave the diagonal checks passing.
    EXPECT_FLOAT_EQ(I[2], -(3 * 1 * -0.5f + 1 * -3 * 1.5f));
    EXPECT_FLOAT_EQ(I[6], I[2]);

    // A non-static mass is summed at every recalculation.
    b.setMass(fuel, 4);
    b.recalc();
    EXPECT_FLOAT_EQ(b.getTotalMass(), 8);
    // The 4 kg at y = 2 make half of the 8 kg, so the cg moves to y = 4 × 2 / 8 = 1.
    EXPECT_FLOAT_EQ(b.cg()[1], 1);

    float inv[9], prod[9];
    b.getInertiaMatrix(I);
    b.getInverseInertiaMatrix(inv);
    Integrator::matMul(I, inv, prod);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod[i], (i % 4 == 0) ? 1 : 0, 1e-5) << i;
}

// Handles are consecutive indices from 0, and they must still lead to the same entries after the
// storage has grown to 17 masses.
TEST(RigidBody, ManyMassesKeepTheirEntries)
{
    RigidBody b;
    for (int i = 0; i < 17; ++i) {
        float p[3] = {float(i), 0, 0};
        EXPECT_EQ(b.addMass(1, p, true), i);
    }
    for (int i = 0; i < 17; ++i) {
        float p[3];
        b.getMassPosition(i, p);
        EXPECT_EQ(p[0], float(i));
    }
    b.recalc();
    EXPECT_FLOAT_EQ(b.getTotalMass(), 17);
    // Equal masses at 0 to 16 balance at their mean, 136 / 17 = 8.
    EXPECT_FLOAT_EQ(b.cg()[0], 8);
    // A changed static mass is re-aggregated.
    b.setMass(16, 18);
    b.recalc();
    EXPECT_FLOAT_EQ(b.getTotalMass(), 34);
}

// With no mass there is nothing to divide a force or torque by, so the accelerations and the cg
// must come out as zero, not as infinity or NaN, even with a force applied.
TEST(RigidBody, EmptyBodyStaysFinite)
{
    RigidBody b;
    b.recalc();
    float f[3] = {1, 2, 3}, p[3] = {1, 0, 0}, a[3], alpha[3];
    b.addForce(p, f);
    b.getAccel(a);
    b.getAngularAccel(alpha);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i], 0.0f);
        EXPECT_EQ(alpha[i], 0.0f);
        EXPECT_EQ(b.cg()[i], 0.0f);
    }
}

TEST(RigidBody, ForcesTorquesAndAngularAcceleration)
{
    RigidBody b;
    const float pts[][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& p : pts) b.addMass(1, p, true);
    // Each axis has four of the six unit masses at distance 1 from it.
    b.recalc(); // I = diag(4, 4, 4)
    b.reset();
    float at[3] = {2, 0, 0}, f[3] = {0, 10, 0};
    b.addForce(at, f);
    // The torque is r × F = (2, 0, 0) × (0, 10, 0), which is 20 about z; divided by the inertia of
    // 4 it gives the 5 rad/s² expected below.
    EXPECT_FLOAT_EQ(b.getTorque()[2], 20);
    float gyro[3] = {5, 7, 9};
    b.setGyro(gyro); // no effect while the spin vector is zero
    float alpha[3];
    b.getAngularAccel(alpha);
    EXPECT_FLOAT_EQ(alpha[0], 0);
    EXPECT_FLOAT_EQ(alpha[2], 5);
    float rot[3] = {0, 0, 2}, v[3];
    b.pointVelocity(at, rot, v);
    // rot × r = (0, 0, 2) × (2, 0, 0) = (0, 4, 0): a point ahead on x moves sideways along y.
    EXPECT_FLOAT_EQ(v[1], 4);
}

namespace {

// A body environment with a constant body-axis force and torque.
class ConstantEnvironment : public BodyEnvironment {
public:
    // Force and torque are copied, so the caller's arrays may change or go away. The body is only
    // pointed to and must outlive the environment.
    ConstantEnvironment(RigidBody* b, const float* force, const float* torque) : body(b)
    {
        for (int i = 0; i < 3; ++i) { f[i] = force[i]; t[i] = torque[i]; }
    }
    // Runs once for each trial state, several times per step, so it must add the same load every
    // time; the counter lets a test check how often.
    void calcForces(State* s) override
    {
        ++calls;
        float zero[3] = {0, 0, 0};
        body->addForce(zero, f); // at the cg (the origin)
        body->addTorque(t);
        lastDt = s->dt;
    }
    void newState(State*) override { ++commits; }

    RigidBody* body;
    float f[3], t[3];
    int calls = 0, commits = 0;
    // Starts at 1 so that a later check for a value near 0 cannot pass unless calcForces() has
    // stored one.
    double lastDt = 1;
};

// Spreads m over six points at distance 1, which puts the cg at the origin and makes the inertia 4
// × m / 6 about each axis: 400 for m = 600. A force applied at the origin therefore causes no
// rotation.
void makeSymmetricBody(RigidBody& b, float m)
{
    const float pts[][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& p : pts) b.addMass(m / 6, p, true);
    b.recalc();
}

} // namespace

TEST(Integrator, BodyAtRestStaysAtRest)
{
    RigidBody b;
    makeSymmetricBody(b, 600);
    float zero[3] = {0, 0, 0};
    ConstantEnvironment env(&b, zero, zero);
    Integrator in(&env, &b);
    State s0;
    s0.pos[0] = 6378137;
    in.setState(s0);
    for (int i = 0; i < 1000; ++i) in.step();
    const State& s = *in.getState();
    // One step evaluates the forces four times but commits a new state once.
    EXPECT_EQ(env.calls, 4000);
    EXPECT_EQ(env.commits, 1000);
    EXPECT_EQ(s.pos[0], 6378137.0);
    EXPECT_EQ(s.pos[1], 0.0);
    EXPECT_EQ(s.pos[2], 0.0);
    // Exact equality is intended: without load, repeated updates of the orientation may not add
    // even a rounding error.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.orient[i], s0.orient[i]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.v[i], 0.0f);
        EXPECT_EQ(s.rot[i], 0.0f);
    }
}

// Under a constant force the velocity is exact; the position carries the
// scheme's first-order error, which halves with the step.
TEST(Integrator, ConstantForceFollowsTheAnalyticMotion)
{
    const float accel = 3;
    double error[2];
    for (int run = 0; run < 2; ++run) {
        RigidBody b;
        makeSymmetricBody(b, 600);
        float f[3] = {600 * accel, 0, 0}, zero[3] = {0, 0, 0};
        ConstantEnvironment env(&b, f, zero);
        Integrator in(&env, &b);
        // Both runs cover 2 s, as 60 steps of 1/30 s or 120 steps of 1/60 s, so their errors
        // differ through the step size alone.
        float dt = run == 0 ? 1.0f / 30 : 1.0f / 60;
        in.setInterval(dt);
        int steps = run == 0 ? 60 : 120;
        for (int i = 0; i < steps; ++i) in.step();
        double t = steps * double(dt);
        const State& s = *in.getState();
        EXPECT_NEAR(s.v[0], accel * t, 1e-4);
        EXPECT_FLOAT_EQ(s.acc[0], accel);
        double exact = 0.5 * accel * t * t;
        error[run] = s.pos[0] - exact;
        // For the longer step the limit is 3 × (1/30) × 2 / 3, about 0.067 m on an exact distance
        // of 6 m; the added 1e-4 allows for rounding.
        EXPECT_LE(std::fabs(error[run]), accel * dt * t / 3 + 1e-4);
        EXPECT_NEAR(env.lastDt, 0, 1e-9); // the last trial state ends the step
    }
    EXPECT_NEAR(error[1] / error[0], 0.5, 0.02);
}

TEST(Integrator, ConstantTorqueAndSteadyRotation)
{
    RigidBody b;
    makeSymmetricBody(b, 6); // I = diag(4, 4, 4) kg m²
    float zero[3] = {0, 0, 0}, torque[3] = {0, 0, 8};
    ConstantEnvironment env(&b, zero, torque);
    Integrator in(&env, &b);
    for (int i = 0; i < 30; ++i) in.step();
    EXPECT_NEAR(in.getState()->rot[2], 2.0, 1e-5); // α = 2 rad/s² for 1 s

    // Spinning freely about z at 0.5 rad/s for 2 s turns the body x axis by 1 rad.
    ConstantEnvironment freeEnv(&b, zero, zero);
    Integrator spin(&freeEnv, &b);
    State s;
    s.rot[2] = 0.5f;
    spin.setState(s);
    for (int i = 0; i < 60; ++i) spin.step();
    // The first row of the orientation is the body x axis in outer coordinates, so a turn by 1 rad
    // about z gives (cos 1, sin 1, 0).
    const float* x = spin.getState()->orient;
    EXPECT_NEAR(x[0], std::cos(1.0), 1e-4);
    EXPECT_NEAR(x[1], std::sin(1.0), 1e-4);
}

// An angle of 5e-7 rad still has a nonzero sine as a float, so exact zeros off the diagonal show
// that such a turn is treated as none. The zero vector has no direction, and normalizing it would
// divide by zero.
TEST(Integrator, RotationMatrixOfTinyAngleIsIdentity)
{
    float w[3] = {1e-6f, 0, 0}, m[9];
    Integrator::rotMatrix(w, 0.5f, m);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], (i % 4 == 0) ? 1.0f : 0.0f);
    float zero[3] = {0, 0, 0};
    Integrator::rotMatrix(zero, 1, m);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], (i % 4 == 0) ? 1.0f : 0.0f);
}

// A matrix with perpendicular unit rows times its own transpose gives the identity, which tests
// lengths and angles together without fixing which row is kept as the reference.
TEST(Integrator, OrthonormalizeRepairsDrift)
{
    float m[9] = {1.01f, 0.02f, 0, 0, 0.97f, 0.01f, 0.03f, 0, 1.02f};
    Integrator::orthonormalize(m);
    float p[9], t[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[3 * c + r] = m[3 * r + c];
    Integrator::matMul(m, t, p);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], (i % 4 == 0) ? 1 : 0, 1e-6);
}
