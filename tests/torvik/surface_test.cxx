#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Surface.hxx>
#include <FDM/Torvik/Version.hxx>

using namespace torvik;

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kRho = 1.225f;
const float kSpeed = 50;

// Air meeting the surface from ahead at angle of attack alpha.
void windAt(float alpha, float* w)
{
    w[0] = -kSpeed * std::cos(alpha);
    w[1] = 0;
    w[2] = kSpeed * std::sin(alpha);
}

// Lift and drag coefficients (per dynamic pressure and c0) in the wind axes.
struct Coeffs { float lift, drag; };
Coeffs coeffs(Surface& s, float alpha, float mach = 0)
{
    float w[3], f[3], t[3];
    windAt(alpha, w);
    s.calcForce(w, kRho, mach, f, t);
    float q = 0.5f * kRho * kSpeed * kSpeed * s.getTotalForceCoefficient();
    float ca = std::cos(alpha), sa = std::sin(alpha);
    return {(f[2] * ca + f[0] * sa) / q, (-f[0] * ca + f[2] * sa) / q};
}

// A wing strip as a compiled wing makes it: stall at 0.3 rad, width 0.05, peak 1.5.
void makeStrip(Surface& s)
{
    s.setDragCoefficient(0.02f);
    s.setStall(0, 0.3f);
    s.setStallWidth(0, 0.05f);
    s.setStallPeak(0, 1.5f);
    s.setStall(1, 0.3f);
    s.setStallWidth(1, 0.05f);
    s.setStall(2, 0.2267f);
    s.setStall(3, 0.2267f);
}

} // namespace

TEST(Surface, NoForceWithoutWindOrCoefficients)
{
    Surface s(nullptr, kOrigin, 2);
    float f[3], t[3], calm[3] = {0, 0, 0}, w[3];
    s.calcForce(calm, kRho, 0, f, t);
    EXPECT_EQ(f[0] + f[1] + f[2] + t[1], 0.0f);
    s.setDragCoefficient(0);
    s.setSideDrag(0);
    s.setLiftCoefficient(0);
    windAt(0.1f, w);
    s.calcForce(w, kRho, 0, f, t);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f[i], 0.0f);
        EXPECT_EQ(t[i], 0.0f);
    }
}

TEST(Surface, LiftAgainstAngleOfAttackAndStall)
{
    Surface s(nullptr, kOrigin, 1);
    makeStrip(s);
    // With full induced-drag correction the normal force is turned
    // perpendicular to the airflow: lift = (m·sin α − cdrag·sin α)·cos α, with
    // the pre-stall multiplier m = peak / 2 / stall angle and m = 1 beyond.
    const float scale = 1.5f * 0.5f / 0.3f;
    struct Case { float alpha; float m; };
    const Case cases[] = {{0, scale}, {0.05f, scale}, {0.15f, scale}, {-0.15f, scale},
                          {0.29f, scale}, {0.4f, 1}, {0.6f, 1}, {-0.6f, 1}};
    for (const Case& c : cases) {
        float sa = std::sin(c.alpha), ca = std::cos(c.alpha);
        Coeffs k = coeffs(s, c.alpha);
        EXPECT_NEAR(k.lift, (c.m * sa - 0.02f * sa) * ca, 1e-4f) << "alpha " << c.alpha;
        EXPECT_NEAR(k.drag, 0.02f * ca * ca, 1e-4f) << "alpha " << c.alpha;
    }
    // Lift falls away smoothly over the stall width.
    float before = coeffs(s, 0.3f).lift;
    float inside = coeffs(s, 0.33f).lift;
    float after = coeffs(s, 0.35f).lift;
    EXPECT_LT(inside, before);
    EXPECT_GT(inside, after);

    // With the loader's partial correction (0.7) lift costs drag.
    s.setInducedDrag(0.7f);
    EXPECT_GT(coeffs(s, 0.2f).drag, coeffs(s, 0.05f).drag);
    EXPECT_GT(coeffs(s, 0.05f).drag, coeffs(s, 0).drag);
}

TEST(Surface, FlapsSpoilersAndSlats)
{
    const float alpha = 0.1f;
    Surface clean(nullptr, kOrigin, 1);
    makeStrip(clean);
    Coeffs base = coeffs(clean, alpha);

    Surface flap(nullptr, kOrigin, 1);
    makeStrip(flap);
    flap.setFlapParams(1.5f, 2);
    flap.setFlapPos(1);
    Coeffs f = coeffs(flap, alpha);
    // clift × (flapLift − 1), less the tilt of the higher flap drag
    EXPECT_NEAR(f.lift - base.lift, 0.5f * std::cos(alpha), 0.03f);
    EXPECT_GT(f.drag, 2 * base.drag);
    flap.setFlapEffectiveness(2);
    EXPECT_NEAR(coeffs(flap, alpha).lift - base.lift, 2 * (f.lift - base.lift), 0.06f);
    // Past the stall the flap adds no normal force.
    float w[3], withFlap[3], without[3], t[3];
    windAt(0.6f, w);
    flap.calcForce(w, kRho, 0, withFlap, t);
    clean.calcForce(w, kRho, 0, without, t);
    EXPECT_NEAR(withFlap[2], without[2], 1e-3f);
    windAt(alpha, w);
    flap.calcForce(w, kRho, 0, withFlap, t);
    clean.calcForce(w, kRho, 0, without, t);
    EXPECT_GT(withFlap[2], without[2] + 100);

    Surface spoiler(nullptr, kOrigin, 1);
    makeStrip(spoiler);
    spoiler.setSpoilerParams(0, 3);
    spoiler.setSpoilerPos(1);
    float sw[3], sf[3], st[3];
    windAt(alpha, sw);
    spoiler.calcForce(sw, kRho, 0, sf, st);
    EXPECT_NEAR(sf[2], 0, 1e-4f); // spoilerLift 0 destroys the normal force
    EXPECT_NEAR(coeffs(spoiler, alpha).drag, 3 * 0.02f * std::cos(alpha), 1e-3f);

    // Slats raise the stall angle: by their full alpha in version 0, by
    // alpha × position from version 1 on.
    struct SlatCase { int version; float pos; bool stalled; };
    const SlatCase slats[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}, {3, 0.5f, true}};
    for (const SlatCase& c : slats) {
        Version v;
        v.setVersionNumber(c.version);
        Surface s(&v, kOrigin, 1);
        makeStrip(s);
        s.setSlatParams(0.1f, 1);
        s.setSlatPos(c.pos);
        bool stalled = coeffs(s, 0.37f).lift < coeffs(s, 0.29f).lift;
        EXPECT_EQ(stalled, c.stalled) << "version " << c.version << " pos " << c.pos;
    }
}

TEST(Surface, CompressibilityCorrection)
{
    Surface ref(nullptr, kOrigin, 1);
    makeStrip(ref);
    float lift0 = coeffs(ref, 0.05f).lift;
    struct Case { float mach; double g; };
    const Case cases[] = {
        {0.5f, 1 / std::sqrt(1 - 0.25)},
        {0.8f, -1.7671 + 0.4495 * 0.8 + 10.3423 * 0.64 - 6.9237 * 0.512},
        {1.0f, -1.7671 + 0.4495 + 10.3423 - 6.9237},
        {1.2f, 2 / ((1.44 - 1) * M_PI)},
        {2.0f, 2 / (3 * M_PI)},
    };
    for (const Case& c : cases) {
        Surface s(nullptr, kOrigin, 1);
        makeStrip(s);
        s.setMachCorrection(1);
        float w[3], f[3], t[3], fr[3];
        windAt(0.05f, w);
        s.calcForce(w, kRho, c.mach, f, t);
        ref.calcForce(w, kRho, c.mach, fr, t); // correction off: Mach has no effect
        EXPECT_NEAR(f[2] / fr[2], c.g, 2e-3 * c.g) << c.mach;
    }
    EXPECT_FLOAT_EQ(coeffs(ref, 0.05f, 0.9f).lift, lift0);
}

TEST(Surface, IncidenceTiltsTheLiftByVersion)
{
    // With incidence the surface lifts at zero angle of attack in both
    // versions; the two versions remove the tilt along different axes.
    Version v0, v1;
    v1.setVersionNumber(1);
    Surface a(&v0, kOrigin, 1), b(&v1, kOrigin, 1);
    makeStrip(a);
    makeStrip(b);
    a.setIncidence(0.05f);
    b.setIncidence(0.05f);
    Coeffs ca = coeffs(a, 0), cb = coeffs(b, 0);
    EXPECT_GT(ca.lift, 0.1f);
    EXPECT_NEAR(ca.lift, cb.lift, 0.01f);
    EXPECT_NE(ca.drag, cb.drag);
    EXPECT_FLOAT_EQ(a.getIncidence(), 0.05f);
}
