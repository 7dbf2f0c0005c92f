/*
 * Checks SampleStatistic and the studentTValue function behind its confidence interval. Samples go
 * in through +=, and count, moments, extremes and interval are read back and compared with values
 * worked out by hand or taken from tables. Exact comparison is used where the result has no
 * rounding, tolerances elsewhere.
 */
#include <zentor/structure/SampleStatistic.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

TEST(SampleStatistic, EmptyStatistic)
{
    SampleStatistic s;
    EXPECT_EQ(s.count(), 0);
    EXPECT_EQ(s.mean(), 0.0);
    EXPECT_EQ(s.var(), 0.0);
    EXPECT_EQ(s.stdDev(), 0.0);
    // The extremes start at the opposite infinities, so the first sample replaces both without a
    // special case.
    EXPECT_EQ(s.min(), kInf);
    EXPECT_EQ(s.max(), -kInf);
    EXPECT_EQ(s.confidence(95), kInf);
    // An int is read as a percentage and a double as a fraction, so 95 and 0.95 mean the same
    // level. Below two samples the interval is infinite.
    EXPECT_EQ(s.confidence(0.95), kInf);
    s += 4.0;
    EXPECT_EQ(s.mean(), 4.0);
    EXPECT_EQ(s.var(), 0.0) << "one sample has no variance";
    EXPECT_EQ(s.confidence(95), kInf);
}

TEST(SampleStatistic, MomentsAndExtremes)
{
    // The variance divides by n - 1. For -2 and 4 the mean is 1 and the squared deviations are 9 +
    // 9 = 18, divided by 1. In the last case they add up to 32, divided by 7.
    const struct {
        std::vector<double> samples;
        double mean, var, min, max;
    } cases[] = {
        {{1, 2, 3}, 2, 1, 1, 3},
        {{5, 5}, 5, 0, 5, 5},
        {{-2, 4}, 1, 18, -2, 4},
        {{2, 4, 4, 4, 5, 5, 7, 9}, 5, 32.0 / 7.0, 2, 9},
    };
    for (const auto& c : cases) {
        SampleStatistic s;
        for (double x : c.samples)
            s += x;
        EXPECT_EQ(s.count(), static_cast<int>(c.samples.size()));
        EXPECT_DOUBLE_EQ(s.mean(), c.mean);
        EXPECT_DOUBLE_EQ(s.var(), c.var);
        EXPECT_DOUBLE_EQ(s.stdDev(), std::sqrt(c.var));
        EXPECT_EQ(s.min(), c.min);
        EXPECT_EQ(s.max(), c.max);
    }
}

TEST(SampleStatistic, ConfidenceOfEqualSamplesIsZero)
{
    SampleStatistic s;
    s += 5;
    s += 5;
    // Two samples without spread give width zero, unlike the infinite width for fewer than two
    // samples.
    EXPECT_EQ(s.confidence(95), 0.0);
    EXPECT_EQ(s.confidence(0.5), 0.0);
}

TEST(SampleStatistic, ConfidenceUsesStudentsT)
{
    SampleStatistic s;
    for (double x : {1.0, 2.0, 3.0})
        s += x;
    // Two degrees of freedom, p = 0.975: the closed form for df = 2.
    const double t = std::sqrt(1.0 / (2.0 * 0.025 * 0.975) - 2.0);
    // A 95% interval leaves 2.5% on each side, hence p = 0.975. The standard deviation is 1 and n
    // is 3, so the half width is t / sqrt(3), about 4.303 / 1.732 = 2.484.
    EXPECT_NEAR(s.confidence(95), t / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(s.confidence(0.95), t / std::sqrt(3.0), 1e-12);
    EXPECT_EQ(s.confidence(100), kInf) << "p = 1 has no finite quantile";
}

TEST(SampleStatistic, ResetKeepsOnlyTheLifetimeTotal)
{
    SampleStatistic s;
    s += 2;
    s += 3;
    s.reset();
    EXPECT_EQ(s.count(), 0);
    EXPECT_EQ(s.sum(), 0.0);
    EXPECT_EQ(s.sumOfSquares(), 0.0);
    EXPECT_EQ(s.total(), 0.0);
    EXPECT_EQ(s.min(), kInf);
    EXPECT_EQ(s.max(), -kInf);
    // 2 + 3 = 5 survives the reset, and the sample after it makes 6, while total() starts again
    // from zero.
    EXPECT_EQ(s.lifetimeTotal(), 5.0);
    s += 1;
    EXPECT_EQ(s.total(), 1.0);
    EXPECT_EQ(s.lifetimeTotal(), 6.0);
}

TEST(SampleStatistic, StudentTValues)
{
    // Values for p below 0.5 mirror those above with the sign changed. The 1e-12 case needs the
    // same rounded constant 1.57079633 on both sides, as a full-precision pi would shift the
    // result by about 3e-8. With zero degrees of freedom the result is infinite, its sign given by
    // the side of 0.5.
    const struct {
        double p;
        int df;
        double expected, tolerance;
    } cases[] = {
        {0.5, 1, 0.0, 0.0},
        {0.5, 30, 0.0, 0.0},
        {0.975, 1, 1.0 / std::tan(0.025 * 1.57079633 * 2), 1e-12},
        {0.975, 1, 12.706, 0.001},
        {0.025, 1, -12.706, 0.001},
        {0.975, 2, 4.303, 0.001},
        // The approximation against tabulated quantiles.
        {0.975, 10, 2.228, 0.01},
        {0.95, 5, 2.015, 0.02},
        {0.995, 30, 2.750, 0.01},
        {0.025, 10, -2.228, 0.01},
        {1.0, 5, kInf, 0.0},
        {0.0, 5, -kInf, 0.0},
        {0.9, 0, kInf, 0.0},
        {0.1, 0, -kInf, 0.0},
    };
    for (const auto& c : cases) {
        const double t = studentTValue(c.p, c.df);
        // Infinities need their own comparison: EXPECT_NEAR would subtract them, and infinity
        // minus infinity is NaN, which fails the check.
        if (std::isinf(c.expected))
            EXPECT_EQ(t, c.expected) << c.p << ", " << c.df;
        else
            EXPECT_NEAR(t, c.expected, c.tolerance) << c.p << ", " << c.df;
    }
}

TEST(SampleStatistic, DerivedRecordsKeepTheirOwnReset)
{
    struct Timing : SampleStatistic {
        int resets = 0;
        void reset() override
        {
            ++resets;
            SampleStatistic::reset();
        }
    };
    Timing timing;
    SampleStatistic& base = timing;
    base += 1;
    // Called through the base reference, so the count rises only if reset is virtual; the override
    // still has to call the base version to clear the samples.
    base.reset();
    EXPECT_EQ(timing.resets, 1);
    EXPECT_EQ(timing.count(), 0);
}
