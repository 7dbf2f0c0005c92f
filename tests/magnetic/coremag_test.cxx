#include <zentor/magnetic/coremag.hxx>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double degToRad = 0.017453292519943295;

TEST(ztDateToDayNumber, KnownDates)
{
    EXPECT_EQ(ztDateToDayNumber(15, 1, 1), 2457024);
    EXPECT_EQ(ztDateToDayNumber(20, 1, 1), 2458850);
    EXPECT_EQ(ztDateToDayNumber(24, 2, 29), ztDateToDayNumber(124, 2, 29));
    EXPECT_EQ(ztDateToDayNumber(24, 3, 1) - ztDateToDayNumber(24, 2, 28), 2); // leap year
    EXPECT_EQ(ztDateToDayNumber(99, 12, 31) + 1, ztDateToDayNumber(100, 1, 1));
}

// Reference values from tests/tools/wmm_reference.py, which derives the field
// from the closed-form Legendre functions and a numerical gradient of the
// potential. The first case is NOAA's published WMM2020 test point.
struct FieldCase {
    double latDeg, lonDeg, heightKm;
    long day;
    double x, y, z, declinationDeg;
};

const FieldCase fieldCases[] = {
    {80, 0, 0, 2458850, 6570.39, -146.33, 54606.04, -1.2758},
    {0, 120, 0, 2458850, 39624.27, 109.88, -10932.45, 0.1589},
    {-80, 240, 0, 2458850, 5940.58, 15772.09, -52480.79, 69.3611},
    {45, -75, 10, 2459580, 18138.31, -4228.37, 49805.81, -13.1223},
    {-33.9, 18.4, 0.5, 2460310, 9532.41, -4606.64, -22771.98, -25.7926},
    {51.5, -0.1, 100, 2459945, 18763.78, 147.68, 42900.46, 0.4509},
};

TEST(ztComputeMagVar, AgreesWithIndependentReference)
{
    for (const FieldCase& c : fieldCases) {
        double field[6];
        double var = ztComputeMagVar(c.latDeg * degToRad, c.lonDeg * degToRad, c.heightKm, c.day,
                                     field);
        SCOPED_TRACE(testing::Message() << "lat " << c.latDeg << " lon " << c.lonDeg);
        EXPECT_NEAR(field[3], c.x, 1.0);
        EXPECT_NEAR(field[4], c.y, 1.0);
        EXPECT_NEAR(field[5], c.z, 1.0);
        EXPECT_NEAR(var / degToRad, c.declinationDeg, 0.01);
        // The horizontal component is the same in both frames.
        EXPECT_DOUBLE_EQ(field[2], field[4]);
    }
}

// On the equator the geocentric and geodetic frames differ only in the signs
// of their axes (north = -B_theta, down = -B_r); elsewhere the rotation keeps
// the field's strength.
TEST(ztComputeMagVar, FieldHoldsBothFramesInOrder)
{
    for (double lon : {0.0, 120.0, -75.0}) {
        double field[6];
        ztComputeMagVar(0, lon * degToRad, 0.3, 2459000, field);
        EXPECT_EQ(field[3], -field[1]) << lon;
        EXPECT_EQ(field[4], field[2]) << lon;
        EXPECT_EQ(field[5], -field[0]) << lon;
    }
    for (double lat : {60.0, -35.0}) {
        double f[6];
        ztComputeMagVar(lat * degToRad, 0.4, 2, 2459000, f);
        EXPECT_NEAR(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], f[3] * f[3] + f[4] * f[4] + f[5] * f[5],
                    1e-3)
            << lat;
        EXPECT_GT(std::fabs(f[0] - (-f[5])), 1.0) << lat; // the frames do differ here
    }
}

TEST(ztComputeMagVar, PolesGiveFiniteValues)
{
    for (double lat : {90.0, -90.0}) {
        double field[6];
        double var = ztComputeMagVar(lat * degToRad, 0, 0, 2458850, field);
        EXPECT_TRUE(std::isfinite(var));
        for (double component : field) EXPECT_TRUE(std::isfinite(component)) << lat;
    }
}

TEST(ztComputeMagVar, SecularVariationIsLinearInTime)
{
    // 1461 days is four years of 365.25 days: the field moves by four years
    // of secular variation, so the change over eight years is twice that.
    double f0[6], f4[6], f8[6];
    const long epoch = 2458850;
    ztComputeMagVar(0.7, -1.3, 0, epoch, f0);
    ztComputeMagVar(0.7, -1.3, 0, epoch + 1461, f4);
    ztComputeMagVar(0.7, -1.3, 0, epoch + 2 * 1461, f8);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(f8[i] - f0[i], 2 * (f4[i] - f0[i]), 1e-6);
    EXPECT_NE(f0[3], f4[3]);
}

} // namespace
