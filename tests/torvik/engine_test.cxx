/*
 * Checks the shaft torque, fuel flow and slow internal states of piston, turbine and electric
 * engines. A test sets the levers, then calls calc with pressure, temperature and shaft speed;
 * integrate moves the lagging states on in time, while stabilize settles them at once. Expected
 * powers are mostly ratios to a rated power, so they follow from the engine formulas and not from
 * one particular design. Air data for other heights comes from Atmosphere.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Atmosphere.hxx>
#include <FDM/Torvik/Engine.hxx>
#include <zentor/structure/exception.hxx>

using namespace torvik;

namespace {

const float kPower = 150 * 745.7f;       // 150 hp
const float kOmega0 = 2700 * 0.10471976f; // 2700 rpm

// One operating point at rated speed. Magnetos 3 means both are on and 1 a single one, which costs
// a tenth of the power.
struct PistonCase {
    const char* what;
    float throttle, mixture;
    int magnetos;
    float altitude;
    float powerRatio; // shaft power over rated power
    float tol;
};

// The first calc sets the targets, stabilize moves the lagging charge onto them, and the second
// calc works out torque from the settled charge. Without the last two calls a turbocharged engine
// would still be measured with a charge of 1.
float shaftPower(PistonEngine& e, float alt, float omega)
{
    float p = Atmosphere::standardPressure(alt), t = Atmosphere::standardTemperature(alt);
    e.calc(p, t, omega);
    e.stabilize();
    e.calc(p, t, omega);
    return e.getTorque() * omega;
}

} // namespace

TEST(PistonEngine, PowerAgainstThrottleMixtureAndAltitude)
{
    // Rich mixtures are air-limited: power follows the manifold density
    // (throttle 0.5: manifold pressure 0.546 P, density ratio 0.546^(5/7)).
    const PistonCase cases[] = {
        {"rated", 1, 1, 3, 0, 1.0f, 0.002f},
        {"half throttle", 0.5f, 1, 3, 0, 0.649f, 0.005f},
        {"one magneto", 1, 1, 1, 0, 0.9f, 0.002f},
        {"lean: burns all its fuel", 1, 0.3f, 3, 0, 0.3f * 1.375f * 1.1f, 0.002f},
        {"3000 m", 1, 1, 3, 3000, 0.743f, 0.005f},
        {"6000 m", 1, 1, 3, 6000, 0.5395f, 0.003f},
    };
    for (const PistonCase& c : cases) {
        PistonEngine e(kPower, kOmega0);
        e.setThrottle(c.throttle);
        e.setMixture(c.mixture);
        e.setMagnetos(c.magnetos);
        EXPECT_NEAR(shaftPower(e, c.altitude, kOmega0) / kPower, c.powerRatio, c.tol) << c.what;
        EXPECT_TRUE(e.isRunning()) << c.what;
        EXPECT_GT(e.getFuelFlow(), 0) << c.what;
        EXPECT_GT(e.getEGT(), Atmosphere::standardTemperature(c.altitude) + 30) << c.what;
    }
}

TEST(PistonEngine, NotRunningGivesOnlyStarterAndFriction)
{
    const float omega = 100;
    // Friction is 8 per cent of the rated torque up to half the rated speed, then fades to zero at
    // rated speed. Here 2 - 2 * 100 / 282.7 is 1.29, cut to 1, so it is about 31.6 Nm.
    const float friction = std::min(1.0f, 2 - 2 * omega / kOmega0) * (kPower / kOmega0 * 0.08f);
    struct Case { int magnetos; bool fuel; float omega; bool starter; float torque; };
    // The starter adds 15 per cent of rated torque, 59.3 Nm, leaving about 27.7 Nm after friction.
    // In the last row ignition and fuel are both on, but 60 rpm is too slow for the engine to run.
    const Case cases[] = {
        {0, true, omega, false, -friction},
        {3, false, omega, false, -friction},
        {3, false, omega, true, kPower * 0.15f / kOmega0 - friction},
        {3, true, 6.2831853f, false, -(kPower / kOmega0 * 0.08f)}, // 60 rpm
    };
    for (const Case& c : cases) {
        PistonEngine e(kPower, kOmega0);
        e.setThrottle(1);
        e.setMixture(1);
        e.setMagnetos(c.magnetos);
        e.setFuelState(c.fuel);
        e.setStarter(c.starter);
        e.calc(101325, 288.11f, c.omega);
        EXPECT_FALSE(e.isRunning());
        EXPECT_NEAR(e.getTorque(), c.torque, 1e-3f * std::fabs(c.torque)) << c.magnetos << c.fuel;
        EXPECT_EQ(e.isCranking(), c.starter);
    }
}

TEST(PistonEngine, TurboBoostLagAndWastegate)
{
    // A turbo with its wastegate at sea-level pressure holds nearly rated
    // power at 2000 m, where the plain engine has lost a sixth of it.
    PistonEngine plain(kPower, kOmega0), turbo(kPower, kOmega0), open(kPower, kOmega0);
    turbo.setTurboParams(1.5f, 101325);
    open.setTurboParams(1.5f, 1000000); // rated at full boost
    for (PistonEngine* e : {&plain, &turbo, &open}) {
        e->setThrottle(1);
        e->setMixture(1);
        e->setMagnetos(3);
    }
    EXPECT_NEAR(shaftPower(turbo, 0, kOmega0) / kPower, 1, 0.005f);
    EXPECT_NEAR(shaftPower(plain, 2000, kOmega0) / kPower, 0.822f, 0.005f);
    // Manifold pressure is back at 101325, yet power stays below rated because compression heats
    // the air: about 275 K becomes 295 K, and 288.11 / 295 is 0.977.
    EXPECT_NEAR(shaftPower(turbo, 2000, kOmega0) / kPower, 0.977f, 0.005f);
    // Both getters report the latest calc, the one at 2000 m, so they must follow that measurement
    // directly.
    EXPECT_NEAR(turbo.getMP(), 101325, 0.5f);
    EXPECT_NEAR(turbo.getBoost(), 101325 - Atmosphere::standardPressure(2000), 0.5f);
    EXPECT_NEAR(shaftPower(open, 0, kOmega0) / kPower, 1, 0.005f);
    EXPECT_NEAR(open.getMP(), 1.49925f * 101325, 20);

    // The charge lags its target; a supercharger follows at once.
    PistonEngine lag(kPower, kOmega0), super(kPower, kOmega0);
    for (PistonEngine* e : {&lag, &super}) {
        e->setTurboParams(1.5f, 1000000);
        e->setMagnetos(3);
        e->setMixture(1);
        e->setThrottle(1);
    }
    super.setSupercharger(true);
    float p = Atmosphere::standardPressure(4000), t = Atmosphere::standardTemperature(4000);
    // A single calc without integrate shows the difference: the turbo's charge has only a new
    // target, while the supercharger's has already moved. The loop then gives the turbo 6 s to
    // catch up.
    lag.calc(p, t, kOmega0);
    super.calc(p, t, kOmega0);
    EXPECT_FLOAT_EQ(lag.getCharge(), 1);
    EXPECT_GT(super.getCharge(), 1.4f);
    for (int i = 0; i < 60; ++i) {
        lag.calc(p, t, kOmega0);
        lag.integrate(0.1f);
    }
    EXPECT_NEAR(lag.getCharge(), super.getCharge(), 0.01f);
}

TEST(PistonEngine, OilWarmsTowardsItsTarget)
{
    PistonEngine e(kPower, kOmega0);
    e.setThrottle(1);
    e.setMixture(1);
    e.setMagnetos(3);
    float start = e.getOilTemp();
    // Ten minutes in steps of one second: long enough to come near the target, and the upper bound
    // catches a step that overshoots.
    for (int i = 0; i < 600; ++i) {
        e.calc(101325, 288.11f, kOmega0);
        e.integrate(1);
    }
    EXPECT_GT(e.getOilTemp(), start + 50);
    EXPECT_LT(e.getOilTemp(), 393.5f);
}

TEST(TurbineEngine, FlatRatingConditionLeverAndSpool)
{
    const float power = 600 * 745.7f, omega = 2000 * 0.10471976f;
    TurbineEngine e(power, omega, 0, power * 0.9f);
    e.setThrottle(1);
    e.calc(101325, 288.11f, omega);
    // Unlike the piston helper, no second calc follows, so torque, fuel flow and N2 must already
    // be right after stabilize.
    e.stabilize();
    EXPECT_NEAR(e.getTorque() * omega, power * 0.9f, power * 1e-4f); // flat rated
    EXPECT_NEAR(e.getFuelFlow(), e.getTorque() * 8.47e-8f * omega, 1e-6f);
    EXPECT_NEAR(e.getN2(), 70 + 0.9f * 30, 0.01f); // high idle 70 with the lever at 1

    // Condition lever cut: not running, N2 falls away and the torque turns to drag.
    e.setCondLever(0);
    // Ten seconds of simulated time. calc has to run in each step, since it sets the target that
    // integrate approaches.
    for (int i = 0; i < 300; ++i) {
        e.calc(101325, 288.11f, omega);
        e.integrate(1.0f / 30);
    }
    EXPECT_FALSE(e.isRunning());
    EXPECT_LT(e.getN2(), 5);
    EXPECT_LT(e.getTorque(), 0);
    EXPECT_EQ(e.getFuelFlow(), 0.0f);
}

TEST(ElectricEngine, TorqueFallsWithSpeed)
{
    const float kv = 100 * 0.10471976f, volts = 40, rm = 0.1f;
    ElectricEngine e(volts, kv, rm);
    const float omega0 = volts * kv, stall = omega0 / (kv * kv) / rm;
    struct Case { float throttle, omega, torque; };
    // Throttle 0.05 is the zero point, so 0.525 is half of the remaining 0.95 and halves the
    // no-load speed. Torque is then zero at omega0 / 2, and at omega0 the motor brakes with half
    // the stall torque.
    const Case cases[] = {
        {0.05f, 0, 0},
        {1, 0, stall},
        {1, omega0 / 2, stall / 2},
        {0.525f, omega0 / 2, 0},
        {0.525f, omega0, -stall / 2},
    };
    for (const Case& c : cases) {
        e.setThrottle(c.throttle);
        e.calc(101325, 288.11f, c.omega);
        EXPECT_NEAR(e.getTorque(), c.torque, 1e-3f * stall) << c.throttle << " " << c.omega;
    }
    EXPECT_EQ(e.getFuelFlow(), 0.0f);
    EXPECT_FLOAT_EQ(e.getOmega0(), omega0);
}

// Each constructor gets a zero, such as the kv and rm that the stall torque divides by. Throwing
// there means no engine with an infinite torque can be built.
TEST(Engines, RejectDesignsTheirFormulasCannotUse)
{
    EXPECT_THROW(PistonEngine(0, 100), zt_range_exception);
    EXPECT_THROW(PistonEngine(1000, 0), zt_range_exception);
    EXPECT_THROW(TurbineEngine(1000, 0, 0, 1000), zt_range_exception);
    EXPECT_THROW(ElectricEngine(12, 0, 0.1f), zt_range_exception);
    EXPECT_THROW(ElectricEngine(12, 10, 0), zt_range_exception);
}
