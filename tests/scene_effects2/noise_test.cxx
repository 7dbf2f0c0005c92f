/*
 * Pins down the periodic gradient noise in one, two and three dimensions and the octave sums built
 * on it. The functions take no table argument: setNoisePeriod fills state they all share, so a
 * test that samples noise first sets the period it needs, and the results do not depend on the
 * order of tests. The one exception is the state before the first call, which no later test could
 * get back; its samples are taken during static initialisation and checked afterwards. Most
 * comparisons are exact, because repeated or restored noise has to match to the last bit.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <zentor/scene/material/Noise.hxx>

using namespace zentor;

namespace {

double noise3(double x, double y, double z)
{
    const double p[3] = {x, y, z};
    return gradientNoise3(p);
}

// Taken during static initialisation, before anything in this process can
// have set a period.
const double beforeAnyPeriod[3] = {gradientNoise1(0.3), noise3(0.25, 1.5, 2.75),
                                   [] {
                                       const double p[2] = {0.7, 0.1};
                                       return gradientNoise2(p);
                                   }()};

} // namespace

TEST(GradientNoise, IsZeroUntilAPeriodIsSet)
{
    for (double v : beforeAnyPeriod) EXPECT_EQ(v, 0.0);
}

TEST(GradientNoise, RepeatsWithItsPeriod)
{
    setNoisePeriod(4);
    int nonZero = 0;
    // The steps are no multiples of the period, so the samples fall at varied places within the
    // lattice cells. They come to 14 * 9 * 8 = 1008 points.
    for (double x = 0.13; x < 100.; x += 7.31) {
        for (double y = 0.41; y < 100.; y += 11.7) {
            for (double z = 0.07; z < 100.; z += 13.9) {
                const double n = noise3(x, y, z);
                // With period 4, the shifts of 4, 8 and 12 are one, two and three whole periods,
                // one axis at a time.
                EXPECT_EQ(n, noise3(x + 4, y, z)) << x << ' ' << y << ' ' << z;
                EXPECT_EQ(n, noise3(x, y, z + 8)) << x << ' ' << y << ' ' << z;
                EXPECT_EQ(n, noise3(x, y + 12, z)) << x << ' ' << y << ' ' << z;
                nonZero += n != 0.;
            }
        }
        const double p[2] = {x, x * 0.5};
        const double q[2] = {x + 4, x * 0.5 + 4};
        EXPECT_EQ(gradientNoise2(p), gradientNoise2(q));
        EXPECT_EQ(gradientNoise1(x), gradientNoise1(x + 8));
    }
    // Noise that is zero everywhere would also repeat perfectly, so a good part of the 1008
    // samples must differ from zero.
    EXPECT_GT(nonZero, 100);
}

TEST(GradientNoise, IsZeroOnLatticePoints)
{
    // With period 4 the coordinates up to 8 and 16 also run past the tables and wrap; with 32 they
    // stay inside.
    for (int period : {4, 32}) {
        setNoisePeriod(period);
        for (int x = 0; x < 9; ++x)
            for (int y = 0; y < 9; ++y) {
                const double p[2] = {double(x), double(y)};
                EXPECT_EQ(gradientNoise2(p), 0.0);
                EXPECT_EQ(noise3(x, y, x + y), 0.0);
            }
        EXPECT_EQ(gradientNoise1(3.0), 0.0);
    }
}

TEST(GradientNoise, SamePeriodAgainGivesIdenticalNoise)
{
    setNoisePeriod(16);
    const double first = noise3(1.3, 2.7, 5.1);
    // Going to 8 and back forces new tables, which must come out as before; the second call with
    // 16 must leave them alone.
    setNoisePeriod(8);
    EXPECT_NE(noise3(1.3, 2.7, 5.1), first);
    setNoisePeriod(16);
    setNoisePeriod(16);
    EXPECT_EQ(noise3(1.3, 2.7, 5.1), first);
}

// Small periods draw gradient components from a handful of values, so
// some gradients come out as zero vectors; none may turn into NaN.
TEST(GradientNoise, StaysFiniteAndBoundedForEveryPeriod)
{
    for (int period = 2; period <= 256; period *= 2) {
        setNoisePeriod(period);
        // At most 16 steps an axis keeps the large periods to 4096 points. The fractions added
        // below keep the samples off the lattice, where zero would pass trivially.
        const int steps = period <= 16 ? period : 16;
        for (int i = 0; i < steps; ++i)
            for (int j = 0; j < steps; ++j)
                for (int k = 0; k < steps; ++k) {
                    const double n = noise3(i + 0.5, j + 0.25, k + 0.75);
                    ASSERT_TRUE(std::isfinite(n)) << period;
                    ASSERT_LE(std::fabs(n), 1.5) << period;
                    const double p[2] = {i + 0.5, j + 0.25};
                    ASSERT_TRUE(std::isfinite(gradientNoise2(p))) << period;
                }
    }
}

TEST(GradientNoise, RefusesPeriodsTheTablesCannotHold)
{
    setNoisePeriod(8);
    const double before = noise3(0.5, 1.5, 2.5);
    // A refused period leaves the tables of period 8 in use. 512 is a power of two but above the
    // largest period, 256; 0, 1 and -4 are too small, and 3, 12 and 1000 are no powers of two.
    for (int bad : {0, 1, 3, 12, 512, 1000, -4}) {
        setNoisePeriod(bad);
        EXPECT_EQ(noise3(0.5, 1.5, 2.5), before) << bad;
    }
}

TEST(FractalNoise, SumsOctaves)
{
    setNoisePeriod(32);
    EXPECT_EQ(fractalNoise3(0.3, 0.6, 0.9, 2., 2., 0), 0.0);
    EXPECT_EQ(fractalNoise3(0.3, 0.6, 0.9, 2., 2., 1), noise3(0.3, 0.6, 0.9));
    // The second octave samples at three times the coordinates, 0.3 * 3 = 0.9, and counts half.
    // The product may differ from the literal 0.9 in its last bits, hence the comparison with a
    // small tolerance.
    EXPECT_DOUBLE_EQ(fractalNoise3(0.3, 0.6, 0.9, 2., 3., 2), noise3(0.3, 0.6, 0.9) + noise3(0.9, 1.8, 2.7) / 2.);
    EXPECT_DOUBLE_EQ(fractalNoise1(0.3, 2., 3., 2), gradientNoise1(0.3) + gradientNoise1(0.9) / 2.);
    const double p[2] = {0.3, 0.6}, q[2] = {0.9, 1.8};
    EXPECT_DOUBLE_EQ(fractalNoise2(0.3, 0.6, 2., 3., 2), gradientNoise2(p) + gradientNoise2(q) / 2.);
}
