#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Atmosphere.hxx>
#include <FDM/Torvik/Jet.hxx>

using namespace torvik;

namespace {

float thrustX(Thruster& t)
{
    float f[3];
    t.getThrust(f);
    return f[0];
}

void runFor(Thruster& t, float seconds, float dt = 1.0f / 30)
{
    int n = static_cast<int>(std::lround(seconds / dt));
    for (int i = 0; i < n; ++i) t.integrate(dt);
}

Jet makeJet()
{
    Jet j;
    j.setMaxThrust(50000, 80000);
    j.setReverseThrust(0.2f);
    return j;
}

} // namespace

TEST(SimpleJet, ThrustIsThrottleTimesMaximum)
{
    SimpleJet s;
    s.setThrust(10000);
    s.setThrottle(0.5f);
    float wind[3] = {-300, 20, 5};
    s.setWind(wind);
    s.setAir(220, 20000, 0.3f);
    s.integrate(1);
    float f[3], t[3];
    s.getThrust(f);
    EXPECT_EQ(f[0], 5000.0f);
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_EQ(f[2], 0.0f);
    s.getTorque(t);
    EXPECT_EQ(t[0] + t[1] + t[2], 0.0f);
    EXPECT_EQ(s.getFuelFlow(), 0.0f);
    EXPECT_TRUE(s.isRunning());
}

TEST(Jet, StaticThrustEprEgtAndFuelAtSeaLevel)
{
    Jet j = makeJet();
    EXPECT_FLOAT_EQ(j.getEGT(), 273); // the constructor's value, not the ambient
    j.setThrottle(1);
    j.stabilize();
    EXPECT_NEAR(thrustX(j), 50000, 50);
    EXPECT_NEAR(j.getEPR(), 3.0f, 1e-3);
    EXPECT_NEAR(j.getN1(), 102, 0.05);
    EXPECT_NEAR(j.getN2(), 103, 0.05);
    EXPECT_NEAR(j.getEGT(), 1050, 1);
    EXPECT_NEAR(j.getFuelFlow(), 50000 * 0.8 / (9.8 * 3600), 1e-3);

    // Afterburner: thrust to the afterburner value; with atsfc 0 the fuel
    // flow rises by 1 + 3.5 × reheat × abFactor.
    j.setReheat(1);
    j.stabilize();
    EXPECT_NEAR(thrustX(j), 80000, 80);
    EXPECT_NEAR(j.getFuelFlow(), (1 + 3.5 * 1.6) * 50000 * 0.8 / (9.8 * 3600), 5e-3);
    j.setReheat(2); // clamped
    j.stabilize();
    EXPECT_NEAR(thrustX(j), 80000, 80);

    // The reverser gives a fraction of dry thrust backwards, whatever the reheat.
    j.setReverse(true);
    j.stabilize();
    EXPECT_NEAR(thrustX(j), -0.2f * 50000, 10);

    // Idle: zero thrust at idle spool speeds.
    Jet idle = makeJet();
    idle.stabilize();
    EXPECT_NEAR(thrustX(idle), 0, 1);
    EXPECT_NEAR(idle.getN2(), 73, 1e-3);
    EXPECT_FLOAT_EQ(idle.getEGT(), 288.11f);
}

TEST(Jet, SpoolsUpWithItsSpoolTime)
{
    for (float spool : {4.0f, 2.0f}) {
        Jet j = makeJet();
        j.setSpooling(spool);
        j.stabilize(); // at idle
        j.setThrottle(1);
        float last = thrustX(j);
        float at[3];
        for (int s = 0; s < 3; ++s) {
            runFor(j, s == 0 ? 0.5f * spool : (s == 1 ? 0.5f * spool : 3 * spool));
            at[s] = thrustX(j);
            EXPECT_GT(at[s], last);
            last = at[s];
        }
        EXPECT_LT(at[0], 0.75f * 50000) << spool;
        EXPECT_GT(at[2], 0.98f * 50000) << spool;
    }
}

TEST(Jet, SpeedFuelAndVectoring)
{
    // At or above the exhaust speed the target is zero: the spools run down.
    Jet fast = makeJet();
    fast.setThrottle(1);
    float wind[3] = {-800, 0, 0};
    fast.setWind(wind);
    fast.stabilize();
    EXPECT_NEAR(fast.getN2() / std::sqrt(1 + 800 * 800 * 0.00049765944f / 288.11f), 73, 1e-2);
    // Air from behind gives the full speed factor.
    Jet back = makeJet();
    back.setThrottle(1);
    float tail[3] = {10, 0, 0};
    back.setWind(tail);
    back.stabilize();
    EXPECT_GT(thrustX(back), 49000);

    // Without fuel the throttle is forced to 0, yet the jet reports running.
    Jet dry = makeJet();
    dry.setThrottle(1);
    dry.stabilize();
    dry.setFuelState(false);
    runFor(dry, 30);
    EXPECT_EQ(dry.getThrottle(), 0.0f);
    EXPECT_NEAR(thrustX(dry), 0, 1);
    EXPECT_TRUE(dry.isRunning());

    Jet vec = makeJet();
    vec.setMaxRotation(0.2f);
    vec.setRotation(0.5f);
    vec.setThrottle(1);
    vec.stabilize();
    float f[3];
    vec.getThrust(f);
    EXPECT_NEAR(std::atan2(-f[2], f[0]), 0.1f, 1e-5);
}

TEST(Jet, DegenerateJetStaysFinite)
{
    Jet j; // no thrust at all
    j.setThrottle(1);
    j.setEPR(1);
    j.setATSFC(1.5f); // with no afterburner thrust
    j.stabilize();
    float f[3];
    j.getThrust(f);
    EXPECT_TRUE(std::isfinite(f[0]));
    EXPECT_TRUE(std::isfinite(j.getFuelFlow()));
    EXPECT_TRUE(std::isfinite(j.getN1()) && std::isfinite(j.getEGT()));
}
