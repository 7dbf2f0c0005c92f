#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Atmosphere.hxx>
#include <FDM/Torvik/Engine.hxx>
#include <FDM/Torvik/Propeller.hxx>
#include <zentor/structure/exception.hxx>

using namespace torvik;

namespace {

// A light aircraft's design point: 1 m radius, 60 m/s at 2400 rpm, 110 kW at 2000 m.
const float kR = 1, kV = 60, kOmega = 2400 * 0.10471976f, kPower = 110000;
const float kRho = Atmosphere::standardDensity(2000);

} // namespace

TEST(Propeller, DesignPointEfficiency)
{
    Propeller p(kR, kV, kOmega, kRho, kPower);
    float thrust, torque;
    p.calc(kRho, kV, kOmega, &thrust, &torque);
    EXPECT_NEAR(thrust, 0.85f * kPower / kV, 1e-3f * thrust);
    EXPECT_NEAR(torque, kPower / kOmega, 1e-3f * torque);
    EXPECT_NEAR(thrust * kV / (torque * kOmega), 0.85f, 1e-5f);

    // Off the design point the efficiency is lower.
    for (float v : {30.0f, 45.0f, 70.0f}) {
        p.calc(kRho, v, kOmega, &thrust, &torque);
        EXPECT_LT(thrust * v / (torque * kOmega), 0.85f) << v;
    }
}

TEST(Propeller, StaticThrustAndTakeoffLimit)
{
    Propeller p(kR, kV, kOmega, kRho, kPower);
    const double f0 = 1.7 * kPower / ((double(kR) * kOmega * kR * kOmega + kV * kV) * kV * kRho);
    const double tc = 1 / (1 - std::pow(5.0, -0.25));
    float thrust, torque;
    p.calc(1.225f, 0, kOmega, &thrust, &torque);
    EXPECT_NEAR(thrust, 0.5 * 1.225 * kOmega * kOmega * f0 * tc, 1e-3 * thrust);

    // The takeoff point makes the static torque at ω0 equal P0 / ω0.
    const float w0 = 2700 * 0.10471976f, p0 = 130000;
    p.setTakeoff(w0, p0);
    p.calc(1.225f, 0, w0, &thrust, &torque);
    EXPECT_NEAR(torque, p0 / w0, 1e-3f * torque);
}

TEST(Propeller, WindmillingFeatherAndPitch)
{
    Propeller p(kR, kV, kOmega, kRho, kPower);
    float thrust, torque;
    const float j0 = p.getJ0();
    // λ = v / ω / j0: exactly 1 is moved off the pole, 1.2 absorbs nothing,
    // beyond it the air drives the propeller.
    p.calc(kRho, j0 * kOmega, kOmega, &thrust, &torque);
    EXPECT_TRUE(std::isfinite(torque));
    EXPECT_NEAR(thrust, 0, 1e-3f * kPower / kV);
    p.calc(kRho, 1.2f * j0 * kOmega, kOmega, &thrust, &torque);
    EXPECT_NEAR(torque, 0, 1e-3f * kPower / kOmega);
    p.calc(kRho, 1.5f * j0 * kOmega, kOmega, &thrust, &torque);
    EXPECT_LT(torque, 0);
    EXPECT_LT(thrust, 0);

    p.setPropFeather(1);
    p.calc(kRho, kV, kOmega, &thrust, &torque);
    EXPECT_EQ(thrust, 0.0f);
    EXPECT_GT(torque, 0);
    p.setPropFeather(0);

    p.modPitch(1e6f);
    EXPECT_FLOAT_EQ(p.getJ0(), p.getBaseJ0() * 4);
    p.modPitch(1e-9f);
    EXPECT_FLOAT_EQ(p.getJ0(), p.getBaseJ0() * 0.25f);

    p.setManualPitch();
    struct Case { float pitch, factor; };
    for (Case c : {Case{0, 4}, Case{0.5f, 1}, Case{1, 0.25f}, Case{3, 0.25f}}) {
        p.setPropPitch(c.pitch);
        p.calc(kRho, kV, kOmega, &thrust, &torque);
        EXPECT_FLOAT_EQ(p.getJ0(), p.getBaseJ0() * c.factor) << c.pitch;
    }
    EXPECT_THROW(Propeller(kR, 0, kOmega, kRho, kPower), zt_range_exception);
}

namespace {

PropEngine* makePropEngine(float moment = 1.5f)
{
    Propeller* prop = new Propeller(kR, kV, kOmega, kRho, kPower);
    PistonEngine* eng = new PistonEngine(kPower * 1.1f, kOmega);
    PropEngine* pe = new PropEngine(prop, eng, moment);
    pe->setThrottle(1);
    pe->setMixture(1);
    pe->setMagnetos(3);
    float dir[3] = {1, 0, 0};
    pe->setDirection(dir);
    float wind[3] = {-kV, 0, 0};
    pe->setWind(wind);
    pe->setAir(Atmosphere::standardTemperature(2000), Atmosphere::standardPressure(2000), kRho);
    return pe;
}

} // namespace

TEST(PropEngine, StabilizeBalancesTheShaft)
{
    PropEngine* pe = makePropEngine();
    pe->stabilize();
    float thrust[3];
    pe->getThrust(thrust);
    EXPECT_GT(thrust[0], 0);
    // The balance holds: integrating from there barely changes the speed.
    float omega = pe->getOmega();
    EXPECT_GT(omega, 0.8f * kOmega);
    EXPECT_LT(omega, 1.3f * kOmega);
    for (int i = 0; i < 30; ++i) pe->integrate(1.0f / 30);
    EXPECT_NEAR(pe->getOmega(), omega, 0.02f * omega);
    delete pe;
}

// An engine with no throttle and no mixture gives no torque: standing, the
// search lowers the shaft speed until it stops, and never turns it backwards
// (a reversed shaft gives the thrust of a fast-turning propeller); in the
// air stream the propeller windmills and gives drag.
TEST(PropEngine, StabilizeStopsAShaftTheEngineCannotTurn)
{
    for (float speed : {0.0f, kV}) {
        PropEngine* pe = makePropEngine();
        pe->setThrottle(0);
        pe->setMixture(0);
        float wind[3] = {-speed, 0, 0};
        pe->setWind(wind);
        pe->stabilize();
        if (speed == 0) {
            EXPECT_EQ(pe->getOmega(), 0.0f);
        }
        EXPECT_GE(pe->getOmega(), 0.0f) << speed;
        float thrust[3];
        pe->getThrust(thrust);
        EXPECT_LE(thrust[0], 0.0f) << speed;
        delete pe;
    }
}

TEST(PropEngine, GovernorHoldsItsSpeed)
{
    for (float advance : {1.0f, 0.5f}) {
        PropEngine* pe = makePropEngine();
        const float lo = 1800 * 0.10471976f, hi = 2600 * 0.10471976f;
        pe->setVariableProp(lo, hi);
        pe->setAdvance(advance);
        for (int i = 0; i < 30 * 60; ++i) pe->integrate(1.0f / 30);
        float target = (hi - lo) * advance + lo;
        EXPECT_NEAR(pe->getOmega(), target, 0.02f * target) << advance;
        delete pe;
    }
}

TEST(PropEngine, TorqueSenseContraAndMissingEngine)
{
    for (float moment : {1.5f, -1.5f}) {
        PropEngine* pe = makePropEngine(moment);
        pe->integrate(1.0f / 30);
        float torque[3], gyro[3];
        pe->getTorque(torque);
        pe->getGyro(gyro);
        float q = pe->getEngine()->getTorque();
        EXPECT_FLOAT_EQ(torque[0], moment < 0 ? q : -q);
        EXPECT_EQ(gyro[0] > 0, moment > 0);
        pe->setContraPair(true);
        pe->integrate(1.0f / 30);
        pe->getTorque(torque);
        pe->getGyro(gyro);
        EXPECT_EQ(torque[0], 0.0f);
        EXPECT_EQ(gyro[0], 0.0f);
        delete pe;
    }

    // Without an engine the shaft just windmills; nothing turns NaN.
    PropEngine bare(new Propeller(kR, kV, kOmega, kRho, kPower), nullptr, 1);
    float wind[3] = {0, 0, 0};
    bare.setWind(wind);
    bare.setOmega(0.5f);
    for (int i = 0; i < 100; ++i) bare.integrate(1.0f / 30);
    bare.stabilize();
    EXPECT_FALSE(bare.isRunning());
    EXPECT_TRUE(std::isfinite(bare.getOmega()));
    EXPECT_GE(bare.getOmega(), 0);
    EXPECT_EQ(bare.getFuelFlow(), 0.0f);

    // A shaft braked past zero is reflected, never negative; even a stiff
    // shaft of tiny inertia stays finite.
    for (float moment : {1.5f, 0.01f}) {
        PropEngine* pe = makePropEngine(moment);
        pe->setMagnetos(0);
        float calm[3] = {0, 0, 0};
        pe->setWind(calm);
        pe->setOmega(1);
        for (int i = 0; i < 30; ++i) {
            pe->integrate(1.0f / 30);
            EXPECT_GE(pe->getOmega(), 0) << moment;
            EXPECT_TRUE(std::isfinite(pe->getOmega())) << moment;
        }
        delete pe;
    }
}
