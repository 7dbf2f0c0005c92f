#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <FDM/Torvik/Launchbar.hxx>
#include <FDM/Torvik/RigidBody.hxx>
#include <FDM/Torvik/State.hxx>

#include "fake_ground.hxx"

using namespace torvik;
using torvik_test::FakeDeck;

namespace {

const float kDeg = 0.017453292f;
const float kMass = 20000;

// An aircraft on a deck with a catapult along the global x axis from 0 to
// 100 m: the launch bar hangs from 2 m ahead of the origin, the holdback
// from 1 m ahead, both 0.5 m below it.
struct BarRig {
    FakeDeck deck;
    RigidBody body;
    State s;
    Launchbar bar;

    BarRig()
    {
        float m[3] = {0, 0, 0};
        body.addMass(kMass, m, true);
        body.recalc();
        float mount[3] = {2, 0, -0.5f}, holdback[3] = {1, 0, -0.5f};
        bar.setLaunchbarMount(mount);
        bar.setHoldbackMount(holdback);
        bar.setLength(1);
        bar.setHoldbackLength(2);
        bar.setDownAngle(45 * kDeg);
        bar.setUpAngle(-45 * kDeg);
        double plane[4] = {0, 0, 1, 0};
        bar.setGlobalGround(plane);
        deck.catapult = true;
        place(5, 1);
    }
    void place(double x, double z)
    {
        s.pos[0] = x;
        s.pos[2] = z;
    }
    void update() { bar.update(&deck, &body, &s, s.v, s.rot); }
    void forces(float* f, float* hb) const
    {
        float at[3], hbAt[3];
        bar.getForce(f, at, hb, hbAt);
    }
};

TEST(Launchbar, StateNames)
{
    Launchbar bar;
    EXPECT_STREQ("Disengaged", bar.getStateName());
    EXPECT_EQ(Launchbar::DISENGAGED, bar.getState());
}

TEST(Launchbar, RetractedDoesNotAskForCatapults)
{
    BarRig rig;
    rig.bar.setExtension(0);
    rig.update();
    EXPECT_EQ(0, rig.deck.catapultQueries);
    EXPECT_STREQ("Disengaged", rig.bar.getStateName());
}

TEST(Launchbar, FastRollOverTheCatapultDoesNotEngage)
{
    BarRig rig;
    rig.s.v[0] = 1; // 1 m/s relative to the catapult
    rig.bar.setExtension(1);
    rig.update();
    EXPECT_STREQ("Disengaged", rig.bar.getStateName());
}

TEST(Launchbar, PassesThroughItsStates)
{
    BarRig rig;
    rig.bar.setExtension(1);

    // The bar rests on the deck over the catapult and engages, still
    // without force.
    rig.update();
    EXPECT_NEAR((30 + 45) / 90.0, rig.bar.getCompressFraction(), 1e-5);
    ASSERT_STREQ("Engaged", rig.bar.getStateName());
    double reach = std::sqrt(4 - 0.25);
    EXPECT_NEAR((6 - reach) / 100, rig.bar.getHoldbackPosition(), 1e-5);
    float f[3], hb[3];
    rig.forces(f, hb);
    EXPECT_EQ(0, f[0]);

    // Engaged: pulled with twice its mass towards the catapult point; the
    // holdback spring holds once the aircraft creeps beyond its reach.
    rig.place(5.5, 1);
    rig.bar.setExtension(0); // forced back to 1 while not disengaged
    rig.update();
    rig.forces(f, hb);
    EXPECT_EQ(1, rig.bar.getExtension());
    float along = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    EXPECT_NEAR(2 * kMass, along, 2 * kMass * 1e-5);
    EXPECT_GT(f[0], 0);
    EXPECT_LT(hb[0], 0);

    // Launching: acceleration × 100 × mass along the same direction.
    rig.bar.setLaunchCmd(true);
    rig.update();
    ASSERT_STREQ("Launching", rig.bar.getStateName());
    rig.forces(f, hb);
    along = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    EXPECT_NEAR(0.25f * 100 * kMass, along, kMass * 1e-3);
    EXPECT_FALSE(rig.bar.getRelease());

    // Low on the deck the bar cannot swing past 80 %: the launch ends in
    // "Completed" once the bar is off the catapult.
    rig.place(50, 0.9);
    rig.s.pos[1] = 5;
    rig.update();
    ASSERT_STREQ("Completed", rig.bar.getStateName());
    EXPECT_LE(rig.bar.getCompressFraction(), 0.8f);

    // Airborne, the bar swings down and disengages.
    rig.place(150, 20);
    rig.update();
    EXPECT_STREQ("Disengaged", rig.bar.getStateName());
    EXPECT_TRUE(rig.bar.getRelease());
}

TEST(Launchbar, HoldbackBeyondTheFirstFortyPercentDoesNotEngage)
{
    BarRig rig;
    rig.place(60, 1);
    rig.bar.setExtension(1);
    rig.update();
    EXPECT_STREQ("Disengaged", rig.bar.getStateName());
}

} // namespace
