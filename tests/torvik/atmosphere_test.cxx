/*
 * Checks a tabulated standard atmosphere and the airspeed formulas that work from it. Lookups by
 * height are compared with table rows, with values between and beyond the rows, and with the 1976
 * standard. The pressure, temperature and density they return then feed the conversions between
 * true, Mach, calibrated and equivalent airspeed, which are run forwards and back. The tests share
 * no state: they call static functions or build their own Atmosphere.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Atmosphere.hxx>

using torvik::Atmosphere;

TEST(Atmosphere, SeaLevelStandard)
{
    Atmosphere a;
    a.setStandard(0);
    // Exact equality is possible because height 0 is a table row, so no interpolation rounding
    // enters.
    EXPECT_EQ(a.getTemperature(), 288.11f);
    EXPECT_EQ(a.getPressure(), 101325.0f);
    EXPECT_EQ(a.getDensity(), 1.225f);
    EXPECT_NEAR(a.speedFromMach(1), 340.28, 0.01);
    // The gas law gives 1.2252 where the table holds 1.225; the tolerance of 1e-4 is tight enough
    // to tell the two apart.
    EXPECT_NEAR(Atmosphere::densityFromPressure(101325, 288.11f), 1.2252, 1e-4);
}

TEST(Atmosphere, TableRowsMeansAndExtrapolation)
{
    struct Case { float h; float t, p, rho; };
    // Height 450 lies midway between the rows at 0 and 900, hence the plain means. Beyond either
    // end the slope of the outermost pair of rows continues: -1800 is one more 900 m step below
    // the first row, so 293.91 K grows by another 5.80 K to 299.71 K.
    const Case cases[] = {
        {0, 288.11f, 101325, 1.225f},                              // a row
        {9000, 229.74f, 30800, 0.46706f},                          // a row
        {450, (288.11f + 282.31f) / 2, (101325.f + 90971) / 2, (1.225f + 1.1226f) / 2},
        {-1800, 293.91f + (293.91f - 288.11f), 111679 + (111679.f - 101325), 1.32353f + (1.32353f - 1.225f)},
        {40000, 227.32f + (40000 - 30785) / 915.f * 0.87f, 1044 + (40000 - 30785) / 915.f * (1044.f - 1196),
         0.01599f + (40000 - 30785) / 915.f * (0.01599f - 0.01839f)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Atmosphere::standardTemperature(c.h), c.t, 2e-3) << c.h;
        EXPECT_NEAR(Atmosphere::standardPressure(c.h), c.p, 0.05) << c.h;
        EXPECT_NEAR(Atmosphere::standardDensity(c.h), c.rho, 1e-6) << c.h;
    }
}

// The 1976 US Standard Atmosphere; the table is coarse (900 m rows and a
// rounded tropopause), so it agrees to about a kelvin and one per cent.
TEST(Atmosphere, AgreesWithUS1976)
{
    struct Case { float h; double t, p, rho; };
    const Case cases[] = {
        {0, 288.15, 101325, 1.2250},
        {5000, 255.65, 54048, 0.73643},
        {11000, 216.65, 22632, 0.36392},
        {20000, 216.65, 5474.9, 0.088910},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Atmosphere::standardTemperature(c.h), c.t, 1.2) << c.h;
        EXPECT_NEAR(Atmosphere::standardPressure(c.h) / c.p, 1, 0.01) << c.h;
        EXPECT_NEAR(Atmosphere::standardDensity(c.h) / c.rho, 1, 0.01) << c.h;
    }
}

TEST(Atmosphere, StagnationState)
{
    float pt, tt, rhot;
    Atmosphere a;
    // No setStandard call comes first, so this also pins the state of a new Atmosphere to sea
    // level.
    a.stagnationState(0, &pt, &tt, &rhot);
    EXPECT_FLOAT_EQ(tt, 288.11f);
    EXPECT_FLOAT_EQ(rhot, 1.225f);
    a.stagnationState(100, &pt, &tt, &rhot);
    EXPECT_FLOAT_EQ(tt, 288.11f + 100 * 100 * 0.00049765944f);
    // Isentropic: the total pressure of 100 m/s is about 6.1 kPa above static.
    EXPECT_NEAR(pt - 101325, 6200, 150);
}

TEST(Atmosphere, AirspeedConversionsRoundTrip)
{
    const float altitudes[] = {0, 3000, 9000, 15000};
    // At 9000 and 15000 m sound travels at roughly 304 and 295 m/s, so 320 m/s takes the round
    // trip through supersonic flow as well.
    const float speeds[] = {30, 80, 150, 250, 320};
    for (float h : altitudes) {
        float p = Atmosphere::standardPressure(h), t = Atmosphere::standardTemperature(h);
        float rho = Atmosphere::standardDensity(h);
        for (float v : speeds) {
            float m = Atmosphere::machFromSpeed(v, t);
            EXPECT_NEAR(Atmosphere::speedFromMach(m, t), v, 1e-3f * v);
            float cas = Atmosphere::calibratedAirspeed(v, p, t);
            EXPECT_LE(cas, v * 1.0001f) << "calibrated airspeed exceeds true at " << h;
            EXPECT_NEAR(Atmosphere::speedFromCalibrated(cas, p, t), v, 2e-3f * v) << h << " " << v;
            EXPECT_FLOAT_EQ(Atmosphere::equivalentAirspeed(v, p, t, rho),
                            v * std::sqrt(rho / 1.225f));
        }
    }
    // At sea level calibrated equals true airspeed.
    EXPECT_NEAR(Atmosphere::calibratedAirspeed(100, 101325, 288.11f), 100, 0.05);
}

TEST(Atmosphere, CalibratedAirspeedSwitchesToSupersonicPitotAtMachOne)
{
    float t = 288.11f, p = 101325;
    float a = Atmosphere::speedFromMach(1, t);
    // The two speeds differ by only 0.034 m/s, so a larger jump would come from the change of
    // formula.
    float below = Atmosphere::calibratedAirspeed(a * 0.9999f, p, t);
    float at = Atmosphere::calibratedAirspeed(a, p, t);
    // Both pitot formulas agree at M = 1 to within the constants' rounding.
    EXPECT_NEAR(at, below, 0.5f);
    EXPECT_GT(Atmosphere::calibratedAirspeed(a * 1.5f, p, t), at);
}
