/*
 * Checks the gust field: its size and byte range, its repetition in space, its dependence on the
 * seed, its fading near the ground and its movement with time. Tests that only read share one
 * field, built on first use; those that change magnitude, time or offset build their own, so the
 * order of tests does not matter. Gusts are compared between related points, not with stored
 * values.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include <FDM/Torvik/Turbulence.hxx>
#include <zentor/structure/exception.hxx>

using torvik::Turbulence;

namespace {

// The field the loader builds: 10 generations, seed 0.
const Turbulence& field()
{
    // Filling 512 × 512 cells is done once for all tests, and the const reference keeps them from
    // altering the shared field.
    static const std::unique_ptr<Turbulence> f(new Turbulence(10, 0));
    return *f;
}

const float kUp[3] = {0, 0, 1};

void gust(const Turbulence& t, double x, double y, double z, float h, float* out)
{
    double p[3] = {x, y, z};
    t.getTurbulence(p, h, kUp, out);
}

} // namespace

TEST(Turbulence, FieldSizeAndByteRange)
{
    const Turbulence& t = field();
    EXPECT_EQ(t.size(), 512);
    for (int k = 0; k < 3; ++k) {
        // Starting from the opposite ends lets the first cell replace both limits. Each component
        // must then reach 0 and 255, so the whole byte range is used.
        int lo = 255, hi = 0;
        for (int r = 0; r < 512; ++r)
            for (int c = 0; c < 512; ++c) {
                lo = std::min<int>(lo, t.cell(r, c, k));
                hi = std::max<int>(hi, t.cell(r, c, k));
            }
        EXPECT_EQ(hi, 255) << "component " << k;
        EXPECT_EQ(lo, 0) << "component " << k;
        EXPECT_LE(t.least(k), 0.0f);
        EXPECT_GE(t.greatest(k), 0.0f);
    }
}

TEST(Turbulence, PeriodicWithItsSizeInBothCoordinates)
{
    const Turbulence& t = field();
    const double points[][3] = {{0.3, 0.7, 0}, {100.25, -37.5, 12}, {-600.9, 1234.1, -5.5}};
    for (const auto& p : points) {
        float a[3], b[3], c[3], d[3];
        gust(t, p[0], p[1], p[2], 500, a);
        // 512 is one period and the 1024 below is two, so the same gust must come back, from
        // negative coordinates too.
        gust(t, p[0] + 512, p[1], p[2], 500, b);
        gust(t, p[0], p[1] - 1024, p[2], 500, c);
        gust(t, p[0] + 1, p[1], p[2] - 1, 500, d); // the lookup uses x + z
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(a[k], b[k], 1e-4f);
            EXPECT_NEAR(a[k], c[k], 1e-4f);
            EXPECT_NEAR(a[k], d[k], 1e-4f);
        }
    }
    // ... and it does vary inside one period.
    float a[3], b[3];
    gust(t, 10, 10, 0, 500, a);
    gust(t, 200, 300, 0, 500, b);
    EXPECT_NE(a[0], b[0]);
}

TEST(Turbulence, ReproducibleFromItsSeed)
{
    Turbulence again(10, 0), other(10, 1);
    int differ = 0;
    for (int r = 0; r < 512; r += 7)
        for (int c = 0; c < 512; c += 5)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(again.cell(r, c, k), field().cell(r, c, k));
                differ += other.cell(r, c, k) != field().cell(r, c, k);
            }
    // The strides give 74 × 103 cells with three components, 22866 comparisons in all.
    EXPECT_GT(differ, 1000);
}

TEST(Turbulence, ScaledNearTheGround)
{
    const Turbulence& t = field();
    float high[3], at150[3], at0[3], at300[3];
    gust(t, 77, 33, 0, 1000, high);
    gust(t, 77, 33, 0, 150, at150);
    gust(t, 77, 33, 0, 0, at0);
    gust(t, 77, 33, 0, 300, at300);
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(at300[k], high[k]);
        // Halfway up, the vertical gust is also at 0.75, though it starts from 0 at the ground
        // rather than from 0.5, so it does not grow in a straight line.
        EXPECT_NEAR(at150[k], 0.75f * high[k], 1e-5f);
    }
    EXPECT_NEAR(at0[0], 0.5f * high[0], 1e-5f);
    EXPECT_NEAR(at0[1], 0.5f * high[1], 1e-5f);
    EXPECT_NEAR(at0[2], 0.0f, 1e-6f); // no vertical gust at the ground
}

TEST(Turbulence, MagnitudeTimeAndOffset)
{
    Turbulence t(8, 3);
    float a[3], b[3];
    gust(t, 5, 5, 0, 1000, a);
    t.setMagnitude(0.5); // squared
    gust(t, 5, 5, 0, 1000, b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], 0.25f * a[k], 1e-5f);

    t.setMagnitude(1);
    t.update(1.5, 2); // moves the field 6 m along y
    // Sampling at 5 - 6 = -1 finds the gust that was at y = 5 before the update.
    gust(t, 5, -1, 0, 1000, b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], a[k], 1e-4f);
    float shift[3] = {2, 6, 0};
    t.offset(shift);
    // The offset adds to the movement already made: x is 5 - 2 = 3 and y is 5 - 6 - 6 = -7.
    gust(t, 3, -7, 0, 1000, b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], a[k], 1e-4f);
}

TEST(Turbulence, RejectsGenerationsItCannotBuild)
{
    // 8 and 10 generations are built in the tests above, so these two values lie outside the range
    // on either side.
    EXPECT_THROW(Turbulence(7, 0), zt_range_exception);
    EXPECT_THROW(Turbulence(15, 0), zt_range_exception);
}
