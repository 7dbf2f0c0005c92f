#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Hook.hxx>
#include <FDM/Torvik/RigidBody.hxx>
#include <FDM/Torvik/State.hxx>

#include "fake_ground.hxx"

using namespace torvik;
using torvik_test::FakeDeck;

namespace {

const float kDeg = 0.017453292f;

struct HookRig {
    FakeDeck deck;
    RigidBody body;
    State s;
    Hook hook;
    float v[3] = {0, 0, 0};
    float rot[3] = {0, 0, 0};

    // The body origin at height h over the deck, a 2 m hook pivoting 0.5 m
    // above the origin.
    explicit HookRig(double h)
    {
        float m[3] = {0, 0, 0};
        body.addMass(10000, m, true);
        body.recalc();
        s.pos[2] = h;
        float p[3] = {0, 0, 0.5f};
        hook.setPosition(p);
        hook.setLength(2);
        hook.setDownAngle(70 * kDeg);
        hook.setUpAngle(0);
        double plane[4] = {0, 0, 1, deck.height};
        hook.setGlobalGround(plane);
    }
    void update() { hook.update(&deck, &body, &s, v, rot); }
    // Runs the fully extended hook into the wire at 30 m/s.
    void catchWire()
    {
        deck.wireAvailable = true;
        v[0] = 30;
        hook.setExtension(1);
        update();
    }
    void force(float* f) const
    {
        float at[3];
        hook.getForce(f, at);
    }
};

TEST(Hook, RetractedGivesNoForceAndAsksNothing)
{
    HookRig rig(1.0);
    rig.deck.wireAvailable = true;
    rig.hook.setExtension(0);
    rig.update();
    float f[3];
    rig.force(f);
    EXPECT_EQ(0, f[0]);
    EXPECT_EQ(0, f[2]);
    EXPECT_EQ(0, rig.deck.wireQueries);
    EXPECT_FALSE(rig.hook.wireCaught());
}

TEST(Hook, TipRestsOnTheDeck)
{
    HookRig rig(1.0); // pivot 1.5 m up, the 2 m arm would reach 1.88 m down
    rig.hook.setExtension(1);
    rig.update();
    EXPECT_LT(rig.hook.getCompressFraction(), 1.0f);
    EXPECT_NEAR(std::asin(1.5f / 2) / (70 * kDeg), rig.hook.getCompressFraction(), 1e-5);
    double tip[3];
    rig.hook.getTipGlobalPosition(&rig.s, tip);
    EXPECT_NEAR(0, tip[2], 1e-5);
    EXPECT_LT(tip[0], 0); // trails backwards

    HookRig high(10.0); // the deck far below: the full extension
    high.hook.setExtension(1);
    high.update();
    EXPECT_FLOAT_EQ(1, high.hook.getCompressFraction());
    EXPECT_FLOAT_EQ(70 * kDeg, high.hook.getAngle());
}

TEST(Hook, CaughtWireDeceleratesWithoutSideForce)
{
    HookRig rig(1.0);
    rig.catchWire();
    ASSERT_TRUE(rig.hook.wireCaught());
    float f[3];
    rig.force(f);
    // Ends at unequal sideways distances still give no body-y force.
    EXPECT_EQ(0.0f, f[1]);
    EXPECT_LT(f[0], 0);

    // The pull grows with the pull-out rate and the wire's run-out.
    double tip[3];
    rig.hook.getTipGlobalPosition(&rig.s, tip);
    float pivot[3] = {0, 0, 1.5f};
    double d1[3], d2[3];
    for (int k = 0; k < 3; ++k) {
        d1[k] = pivot[k] - rig.deck.wireEnds[0][k];
        d2[k] = pivot[k] - rig.deck.wireEnds[1][k];
    }
    double l1 = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
    double l2 = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
    double rate = 0.5 * (d1[0] / l1 * 30 + d2[0] / l2 * 30);
    double mag = ((l1 + l2) / 70 + 1 + 0.2 * rate) * -10000;
    EXPECT_NEAR((d1[0] / l1 + d2[0] / l2) * mag, f[0], std::fabs(f[0]) * 1e-5);
    EXPECT_NEAR((d1[2] / l1 + d2[2] / l2) * mag, f[2], std::fabs(f[0]) * 1e-5);
}

TEST(Hook, StoppedAircraftReleasesTheWire)
{
    HookRig rig(1.0);
    rig.deck.wireAvailable = true;
    rig.v[0] = -1; // rolling back towards the wire
    rig.hook.setExtension(1);
    rig.update();
    float f[3];
    rig.force(f);
    EXPECT_EQ(0, f[0]);
    EXPECT_EQ(0, f[2]);
    EXPECT_FALSE(rig.hook.wireCaught());
    EXPECT_EQ(1, rig.deck.wireReleases);
}

TEST(Hook, LostWireLetsGo)
{
    HookRig rig(1.0);
    rig.catchWire();
    ASSERT_TRUE(rig.hook.wireCaught());
    rig.deck.wireAvailable = false; // the host's wire went away
    rig.update();
    float f[3];
    rig.force(f);
    EXPECT_EQ(0, f[0]);
    EXPECT_FALSE(rig.hook.wireCaught());
}

TEST(Hook, SweptAreaRunsFromTipToPreviousTip)
{
    HookRig rig(10.0);
    rig.hook.setExtension(1);
    rig.update();
    rig.s.pos[0] = 5;
    rig.update();
    // tip now, pivot now, pivot before, tip before
    EXPECT_DOUBLE_EQ(5, rig.deck.lastCorners[1][0]);
    EXPECT_DOUBLE_EQ(0, rig.deck.lastCorners[2][0]);
    EXPECT_NEAR(rig.deck.lastCorners[0][0] - 5, rig.deck.lastCorners[3][0], 1e-9);
    EXPECT_LT(rig.deck.lastCorners[0][2], rig.deck.lastCorners[1][2]);
}

} // namespace
