/*
 * Tests single rotor segments without a compiled rotor, setting by hand just what each calculation
 * reads. The cases cover the limits on stored values, the results when the rotor or neighbours are
 * absent, the wrapping of the blade angle, and the effect of blade damage around the turn. Where
 * zeros are expected from output arguments, these often start at 1, so that a function which
 * leaves them unwritten fails.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Rotor.hxx>
#include <FDM/Torvik/Rotorpart.hxx>

using namespace torvik;

namespace {

TEST(Rotorpart, Alpha0IsAtMostMinusOneHundredth)
{
    struct Case {
        float in, stored;
    };
    // The stored angle stays strictly negative: -0.2 is kept, while -0.005 and even the positive
    // 0.3 become -0.01.
    const Case cases[] = {{-0.005f, -0.01f}, {-0.2f, -0.2f}, {0.3f, -0.01f}, {-0.01f, -0.01f}};
    for (const Case& c : cases) {
        Rotorpart rp;
        rp.setAlpha0(c.in);
        EXPECT_FLOAT_EQ(c.stored, rp.getAlpha0()) << c.in;
    }
}

TEST(Rotorpart, NoForceBeforeTheRotorIsCompiled)
{
    Rotorpart rp;
    float v[3] = {10, 0, -5}, f[3] = {1, 1, 1}, t[3] = {1, 1, 1}, q = 1;
    rp.calcForce(v, 1.2f, f, t, &q);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, f[i]);
        EXPECT_EQ(0, t[i]);
    }
    EXPECT_EQ(0, q);
}

// The flap angle is worked out together with the neighbouring segments; with none linked the
// result must be zero for angle and torque, and no null pointer may be followed.
TEST(Rotorpart, WithoutNeighboursTheFlapAngleIsZero)
{
    Rotorpart rp;
    float v[3] = {0, 0, 0}, q = 1;
    EXPECT_EQ(0, rp.calculateAlpha(v, 1.2f, 0.1f, 0, &q));
    EXPECT_EQ(0, q);
}

TEST(Rotorpart, BalanceModulatesOnTheAdvancingHalfTurn)
{
    Rotor rotor;
    float rot[3] = {0, 0, 0};
    for (float balance : {1.0f, 0.5f, -0.5f}) {
        rotor.setBalance(balance);
        // The first three angles have a positive sine and the last two a negative one, so both
        // halves of the turn are covered.
        for (float phi : {0.5f, 1.5f, 3.0f, 4.0f, 5.5f}) {
            Rotorpart rp;
            rp.setRotor(&rotor);
            rp.setPhi(phi);
            // A time step of 0 refreshes the balance factor without moving the blade away from
            // phi.
            rp.update(0, rot);
            float r = std::sin(phi);
            float expected;
            // Example for phi = 1.5, with a sine of 0.997: balance 0.5 gives 1 - 0.5 × 0.997 =
            // 0.501, and balance -0.5 gives 0.003 × 0.5 = 0.001. The two branches meet at balance
            // 0, where both give 1 - r.
            if (balance > 0) expected = r > 0 ? 1 - (1 - balance) * r : 1;
            else expected = r > 0 ? (1 - r) * (balance + 1) : balance + 1;
            EXPECT_NEAR(expected, rp.getBalanceFactor(), 1e-6) << balance << " " << phi;
        }
    }
}

TEST(Rotorpart, BladeAngleStaysWithinOneTurn)
{
    Rotorpart rp;
    float rot[3] = {0, 0, 0};
    rp.setOmega(100);
    for (int i = 0; i < 50; ++i) {
        // One step turns the blade by 37 rad, nearly six turns, so subtracting a single turn would
        // not bring the angle back into range.
        rp.update(0.37f, rot);
        EXPECT_GE(rp.getPhi(), 0);
        EXPECT_LE(rp.getPhi(), 6.28318f);
    }
    rp.setOmega(INFINITY);
    // An infinite angle has no remainder and would become NaN, which would stay for good; the
    // angle restarts at 0 instead.
    rp.update(1, rot);
    EXPECT_EQ(0, rp.getPhi());
}

TEST(Rotorpart, ParametersAndUnknownNames)
{
    Rotorpart rp;
    rp.setParameter("twist", -0.1f);
    rp.setParameter("number_of_segments", 5.9f);
    rp.setParameter("rotor_correction_factor", 0.8f);
    EXPECT_FLOAT_EQ(-0.1f, rp.getTwist());
    // Parameters arrive as floats and the segment count is cut off, not rounded: 5.9 gives 5.
    EXPECT_EQ(5, rp.numberOfSegments());
    EXPECT_FLOAT_EQ(0.8f, rp.getRotorCorrectionFactor());
    rp.setParameter("chord", 3);
    EXPECT_FLOAT_EQ(-0.1f, rp.getTwist());
    EXPECT_EQ(5, rp.numberOfSegments());
}

TEST(Rotorpart, TeeteringSegmentsBlendBelowTwentyPercentSpeed)
{
    Rotor rotor;
    Rotorpart a, b;
    for (Rotorpart* p : {&a, &b}) {
        p->setRotor(&rotor);
        p->setSharedFlapHinge(true);
        p->setOmegaN(40);
        p->setOmega(4); // 10 % of nominal
        p->setAlphamin(-1);
        p->setAlphamax(1);
    }
    // Two segments form the smallest closed rotor: each is the other's neighbour in all five
    // roles.
    a.setNeighbours(&b, &b, &b, &b, &b);
    b.setNeighbours(&a, &a, &a, &a, &a);
    float v[3] = {0, 0, 0}, q;
    // At rest alpha_alt is 0 on both: the equilibrium degenerates and the
    // blend keeps the previous angle.
    EXPECT_EQ(0, a.calculateAlpha(v, 1.2f, 0.1f, 0, &q));
}

TEST(Rotorpart, AlphaOutputs)
{
    Rotor rotor;
    rotor.setName("r");
    Rotorpart rp;
    rp.setAlphaoutput("first", 0);
    rp.setAlphaoutput("second", 1);
    EXPECT_STREQ("first", rp.getAlphaoutputName(0));
    EXPECT_STREQ("second", rp.getAlphaoutputName(1));
    EXPECT_EQ(0, rp.getAlphaoutput(0));
}

} // namespace
