/*
 * Checks how a wing turns its sections into strips and passes settings on to them. Sections, stall
 * and flap parameters are given first, compile then cuts the strips, and only after that are
 * surfaces read, controls moved or forces summed. The geometry figures are available without
 * compiling. The expected numbers follow from plain wing geometry, and each test builds its own
 * wings.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <FDM/Torvik/RigidBody.hxx>
#include <FDM/Torvik/Surface.hxx>
#include <FDM/Torvik/Version.hxx>
#include <FDM/Torvik/Wing.hxx>

using namespace torvik;

namespace {

// A straight wing of one section: chord 2 m, 10 m long (5 strips a side).
int addPlainSection(Wing& w, float taper = 1, float twist = 0, float sweep = 0)
{
    float base[3] = {0, 0, 0};
    // The numbers after the base are chord, length, taper and sweep; twist is the seventh
    // argument, camber the eighth and incidence the last. All are plain floats, so a swapped pair
    // would still compile.
    return w.addSection(base, 2, 10, taper, sweep, 0, twist, 0, 1, 0);
}

float sumForce(const Wing& w, float alpha, float* total, float* torque)
{
    // This is the velocity of the air relative to the wing: it flows backwards along x, and a
    // positive alpha gives it an upward part.
    float wind[3] = {-50 * std::cos(alpha), 0, 50 * std::sin(alpha)};
    total[0] = total[1] = total[2] = 0;
    // Only the rolling component is summed up below; the other two stay zero, and the strips' own
    // torques are left out.
    torque[0] = torque[1] = torque[2] = 0;
    for (int s = 0; s < w.numSections(); ++s) {
        for (int i = 0; i < w.numSectionSurfaces(s); ++i) {
            Surface* sf = w.getSurface(s, i);
            float f[3], t[3], p[3];
            sf->calcForce(wind, 1.225f, 0, f, t);
            sf->getPosition(p);
            for (int k = 0; k < 3; ++k) total[k] += f[k];
            // rolling moment of the force about the x axis
            torque[0] += p[1] * f[2] - p[2] * f[1];
        }
    }
    return total[2];
}

} // namespace

TEST(Wing, GeometryOfSections)
{
    struct Case { float taper; float macLength; float macY; };
    const Case cases[] = {
        {1, 2, 5},                        // rectangular: MAC = chord at mid span
        {0.5f, 2 * 2.f / 3 * 1.75f / 1.5f, 10 * 2.f / 4.5f},
    };
    for (const Case& c : cases) {
        Version v;
        Wing w(&v, true);
        addPlainSection(w, c.taper);
        float mac[3];
        w.getMAC(mac);
        EXPECT_NEAR(w.getMACLength(), c.macLength, 1e-5);
        EXPECT_NEAR(mac[1], c.macY, 1e-5);
        EXPECT_FLOAT_EQ(w.getSpan(), 20);
        EXPECT_FLOAT_EQ(w.getArea(), 2 * 10 * (1 + c.taper)); // both sides
        EXPECT_FLOAT_EQ(w.getTaper(), c.taper);
    }

    // A second section continues from the first tip, whatever it is given.
    Version v;
    Wing w(&v, false);
    float base[3] = {1, 0, 0}, elsewhere[3] = {7, 7, 7};
    w.addSection(base, 2, 4, 0.5f, 0, 0, 0.1f, 0, 1, 0.05f);
    w.addSection(elsewhere, 9, 4, 1, 0, 0, 0, 0, 1, 0);
    float tip[3];
    w.getTip(tip);
    EXPECT_FLOAT_EQ(tip[0], 1);
    // 4 m of the first section plus 4 m of the second; the 7 given as its base plays no part.
    EXPECT_FLOAT_EQ(tip[1], 8);
    EXPECT_FLOAT_EQ(w.getTaper(), 0.5f); // second section chord 1 (the first tip's)
    // The first section has a mean chord of 1.5 and the second a constant chord of 1, so the area
    // is 6 + 4 = 10. Without a mirror only one side is counted.
    EXPECT_FLOAT_EQ(w.getArea(), 4 * 1.5f + 4 * 1);

    // A swept section has a leading-edge sweep above its quarter-chord sweep.
    Wing swept(&v, true);
    addPlainSection(swept, 0.5f, 0, 0.3f);
    // The leading edge runs 0.5 m ahead of the quarter-chord line at the root but only 0.25 m at
    // the tip, which adds to the sweep.
    EXPECT_GT(swept.getSweepLeadingEdgeMax(), 0.3f);
}

TEST(Wing, StripsAndMirrors)
{
    Version v;
    struct Case { bool mirror; float twist; int strips; };
    // 10 m cut by a chord of 2 m gives 5 strips; the twist calls for a finer cut of 8, and a
    // mirror doubles either number.
    const Case cases[] = {{false, 0, 5}, {true, 0, 10}, {false, 0.05f, 8}, {true, 0.05f, 16}};
    for (const Case& c : cases) {
        Wing w(&v, c.mirror);
        addPlainSection(w, 1, c.twist);
        w.compile();
        EXPECT_EQ(w.numSurfaces(), c.strips) << c.mirror << " " << c.twist;
        if (c.mirror) {
            // each strip is followed by its mirror image
            float a[3], b[3];
            w.getSurface(0, 0)->getPosition(a);
            w.getSurface(0, 1)->getPosition(b);
            EXPECT_FLOAT_EQ(a[1], -b[1]);
            EXPECT_FLOAT_EQ(a[0], b[0]);
        }
    }
}

TEST(Wing, MirroredWingLiftsSymmetrically)
{
    Version v;
    Wing w(&v, true);
    float base[3] = {0, 0.5f, 0};
    int s = w.addSection(base, 2, 10, 0.6f, 0.2f, 0.1f, 0, 0.02f, 1, 0);
    w.setSectionStallParams(s, 0.3f, 0.05f, 1.5f);
    w.compile();
    float f[3], t[3];
    sumForce(w, 0.1f, f, t);
    EXPECT_GT(f[2], 0);
    // The limits scale with the lift, as the side forces and rolling moments of the two halves
    // cancel only to within float rounding.
    EXPECT_NEAR(f[1], 0, 1e-3f * f[2]);
    EXPECT_NEAR(t[0], 0, 1e-3f * f[2]);

    // Left flap down, right flap up: a rolling moment, no side force.
    Wing f0(&v, true);
    int fs = f0.addSection(base, 2, 10, 0.6f, 0, 0, 0, 0, 1, 0);
    f0.setSectionStallParams(fs, 0.3f, 0.05f, 1.5f);
    f0.setFlapParams(fs, Wing::FLAP0, 0.2f, 0.6f, 1.4f, 1.5f, 0);
    f0.compile();
    // The first position goes to the left side and the second to the mirrored right side.
    f0.setControlPos(Wing::FLAP0, 1, -1);
    sumForce(f0, 0.05f, f, t);
    EXPECT_GT(t[0], 0); // more lift on the left (+y) wing: left wing up
    f0.setControlPos(Wing::FLAP0, 0.5f, 0.5f);
    sumForce(f0, 0.05f, f, t);
    // Equal positions on both sides must take the rolling moment away again.
    EXPECT_NEAR(t[0], 0, 1e-3f * f[2]);
}

TEST(Wing, ControlRangesSplitTheStrips)
{
    Version v;
    Wing w(&v, false);
    int s = addPlainSection(w);
    w.setFlapParams(s, Wing::FLAP0, 0.2f, 0.6f, 1.5f, 1.2f, 0);
    w.setFlapParams(s, Wing::SLAT, 0, 0.3f, 0, 1.1f, 0.1f);
    w.compile();
    // The strips of [0.6, 1] are no flap strips: only [0.2, 0.3] and [0.3, 0.6] are.
    int flaps = w.numControlSurfaces(Wing::FLAP0);
    int slats = w.numControlSurfaces(Wing::SLAT);
    // The range limits cut the wing at 0.2, 0.3 and 0.6. The 1 m piece from 0.2 to 0.3 makes one
    // strip and the 3 m piece up to 0.6 makes two. The first of these is flap and slat at once, so
    // it is counted in both lists.
    EXPECT_EQ(flaps, 1 + 2);
    EXPECT_EQ(slats, 1 + 1);
    for (int i = 0; i < flaps; ++i) {
        float p[3];
        w.getControlSurface(Wing::FLAP0, i)->getPosition(p);
        // 0.2 and 0.6 of the 10 m length.
        EXPECT_GT(p[1], 2);
        EXPECT_LT(p[1], 6);
    }
    // Positions are clamped by kind.
    w.setControlPos(Wing::FLAP0, -3, 0);
    // A flap may move both ways, so -3 is held at -1, while a slat only extends and -0.5 becomes
    // 0.
    EXPECT_EQ(w.getControlSurface(Wing::FLAP0, 0)->getFlapPos(), -1);
    w.setControlPos(Wing::SLAT, -0.5f, 0);
    EXPECT_EQ(w.getControlSurface(Wing::SLAT, 0)->getSlatPos(), 0);
    w.setFlapEffectiveness(0, 0.2f);
    // Effectiveness is held between 1 and 10.
    EXPECT_EQ(w.getControlSurface(Wing::FLAP0, 0)->getFlapEffectiveness(), 1);
    w.setFlapEffectiveness(0, 30);
    EXPECT_EQ(w.getControlSurface(Wing::FLAP0, 0)->getFlapEffectiveness(), 10);
}

TEST(Wing, StallParametersByCamberAndVersion)
{
    struct Case { int version; float camber; float stall1; float width1; };
    const float aoa = 0.3f, width = 0.04f;
    // 0.3 - 0.04 / 4 = 0.29, the forward stall angle expected in every case whatever the version.
    const float a0 = aoa - width / 4;
    const Case cases[] = {
        {0, 0, width, 0.01f},      // the older rule puts the width into the angle
        {2, 0, a0, width},
        {3, 0.1f, 0.8f * a0, width / 2},
    };
    for (const Case& c : cases) {
        Version v;
        v.setVersionNumber(c.version);
        Wing w(&v, false);
        float base[3] = {0, 0, 0};
        int s = w.addSection(base, 2, 2, 1, 0, 0, 0, c.camber, 1, 0);
        // The stall values are given before compile, which builds the strips that are to carry
        // them.
        w.setSectionStallParams(s, aoa, width, 1.5f);
        w.compile();
        Surface* sf = w.getSurface(0, 0);
        EXPECT_FLOAT_EQ(sf->getStall(0), a0);
        EXPECT_FLOAT_EQ(sf->getStall(1), c.stall1) << c.version;
        EXPECT_FLOAT_EQ(sf->getStallWidth(1), c.width1) << c.version;
        EXPECT_FLOAT_EQ(sf->getStall(2), 0.2267f);
        // The peak times the camber: 1.5 × 0.1 = 0.15 in the last case, and zero for the
        // uncambered ones.
        EXPECT_FLOAT_EQ(sf->getZeroAlphaLift(), 1.5f * c.camber);
    }
}

TEST(Wing, IncidenceLimitsAndSolverFactors)
{
    Version v;
    Wing w(&v, true);
    float base[3] = {0, 0, 0};
    w.addSection(base, 2, 10, 1, 0, 0, 0, 0, 1, 0.02f);
    w.compile();
    EXPECT_FALSE(w.setIncidence(0.35f));
    EXPECT_FALSE(w.setIncidence(-0.35f));
    EXPECT_TRUE(w.setIncidence(0.1f));
    // The wing's 0.1 comes on top of the section's own 0.02.
    EXPECT_FLOAT_EQ(w.getSurface(0, 0)->getIncidence(), 0.12f);

    std::vector<Surface*> list;
    RigidBody body;
    float weight = w.addToModel(list, body);
    EXPECT_EQ(static_cast<int>(list.size()), 10);
    // Each strip, mirrored ones included, adds one mass to the body.
    EXPECT_EQ(body.numMasses(), 10);
    EXPECT_NEAR(weight, 10 * 4 * 2.0f, 1e-4); // strips of 4 m², mass 4^1.5 each

    w.multiplyDragCoefficient(2);
    w.multiplyDragCoefficient(1.5f);
    // Repeated factors multiply rather than replace each other: 2 × 1.5 = 3, times the strip area
    // of 4 m².
    EXPECT_FLOAT_EQ(list[3]->getTotalForceCoefficient(), 3 * 4);
    w.multiplyLiftRatio(0.5f);
    EXPECT_FLOAT_EQ(list[3]->getLiftCoefficient(), 0.5f);
}

TEST(Wing, DegenerateSectionsMakeNoStrips)
{
    Version v;
    Wing w(&v, true);
    float base[3] = {0, 0, 0};
    w.addSection(base, 0, 0, 1, 0, 0, 0, 0, 1, 0); // no chord, no length
    // The twist asks for more strips, but a section without length must still yield none.
    w.addSection(base, 0, 0, 1, 0, 0, 0.1f, 0, 1, 0);
    w.compile();
    EXPECT_EQ(w.numSurfaces(), 0);
    float mac[3];
    w.getMAC(mac);
    // With no area and no chord, the averages and the taper would be 0/0 if they were divided
    // without a check.
    EXPECT_TRUE(std::isfinite(mac[0]) && std::isfinite(w.getMACLength()));
    EXPECT_TRUE(std::isfinite(w.getTaper()));
}
