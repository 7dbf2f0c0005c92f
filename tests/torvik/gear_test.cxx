#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Gear.hxx>
#include <FDM/Torvik/RigidBody.hxx>
#include <FDM/Torvik/State.hxx>

using namespace torvik;

namespace {

// A flat ground z = 0 (normal up) with a material of our choosing, standing in
// for a host's terrain.
class FlatGround : public Ground {
public:
    void getGroundPlane(const double*, double* plane, float* vel, const GroundMaterial** mat,
                        uint32_t* body) override
    {
        plane[0] = plane[1] = 0;
        plane[2] = 1;
        plane[3] = 0;
        vel[0] = vel[1] = vel[2] = 0;
        if (material) *mat = material;
        *body = 0;
        ++queries;
    }
    const GroundMaterial* material = nullptr;
    int queries = 0;
};

struct Rig {
    FlatGround ground;
    RigidBody body;
    State s;
    Gear gear;

    // The body origin at height h above the ground; the gear at the origin
    // with 1 m of travel and a spring of 1000 N per unit compression.
    explicit Rig(float h, const GroundMaterial* mat = nullptr)
    {
        float m[3] = {0, 0, 0};
        body.addMass(1000, m, true);
        body.recalc();
        s.pos[2] = h;
        float c[3] = {0, 0, 1};
        gear.setCompression(c);
        gear.setSpring(1000);
        ground.material = mat;
        refreshGround();
    }
    void refreshGround()
    {
        double plane[4];
        float vel[3];
        const GroundMaterial* mat = nullptr;
        uint32_t id = 0;
        double p[3] = {s.pos[0], s.pos[1], s.pos[2]};
        ground.getGroundPlane(p, plane, vel, &mat, &id);
        gear.setGlobalGround(plane, vel, p[0], p[1], mat, id);
    }
    void calc(float vx = 0, float vy = 0, float vz = 0, float* out = nullptr)
    {
        float v[3] = {vx, vy, vz}, rot[3] = {0, 0, 0}, f[3], c[3];
        gear.calcForce(&ground, &body, &s, v, rot);
        gear.getForce(f, c);
        if (out) for (int i = 0; i < 3; ++i) out[i] = f[i];
    }
};

} // namespace

TEST(Gear, CompressionAndSpring)
{
    struct Case { float h; float frac; float wow; };
    const Case cases[] = {{0.1f, 0, 0}, {0, 0, 0}, {-0.3f, 0.3f, 300}, {-0.8f, 0.8f, 800},
                          {-1.5f, 1, 1000}};
    for (const Case& c : cases) {
        Rig r(c.h);
        float f[3];
        r.calc(0, 0, 0, f);
        EXPECT_NEAR(r.gear.getCompressFraction(), c.frac, 1e-5) << c.h;
        EXPECT_NEAR(r.gear.getWoW(), c.wow, 1e-2) << c.h;
        EXPECT_NEAR(f[2], c.wow, 1e-2) << c.h;
        float force[3], contact[3];
        r.gear.getForce(force, contact);
        if (c.h < 0) {
            EXPECT_NEAR(contact[2], -c.h, 1e-5); // on the ground surface
        }
    }

    // Quadratic spring and initial load below 20 % compression.
    Rig q(-0.5f);
    q.gear.setSpring2(2);
    q.calc();
    EXPECT_NEAR(q.gear.getWoW(), (0.25f * 2 + 0.5f) * 1000, 0.01);
    Rig l(-0.1f);
    l.gear.setInitialLoad(0.5f);
    l.calc();
    EXPECT_NEAR(l.gear.getWoW(), (75 * 0.6f * 0.01f - 250 * 0.001f) * 1000, 0.05);
}

TEST(Gear, DampingOpposesCompressionRate)
{
    Rig r(-0.5f);
    r.gear.setDamping(100);
    r.calc(0, 0, -2); // compressing
    EXPECT_NEAR(r.gear.getWoW(), 500 + 200, 0.01);
    r.calc(0, 0, 2); // extending
    EXPECT_NEAR(r.gear.getWoW(), 500 - 200, 0.01);
    r.calc(0, 0, 50); // damping never pulls the aircraft down
    EXPECT_NEAR(r.gear.getWoW(), 0, 0.01);
}

TEST(Gear, NoForceWhenNotDownOrOnTheWrongGround)
{
    GroundMaterial water;
    water.solid = false;
    struct Case { float extension; bool onWater, onSolid; const GroundMaterial* mat; bool force; };
    const Case cases[] = {
        {0.99f, false, true, nullptr, false}, // not fully extended
        {1, false, true, nullptr, true},
        {1, true, false, nullptr, false},     // a float over solid ground
        {1, false, true, &water, false},      // a wheel over water
        {1, true, false, &water, true},
    };
    for (const Case& c : cases) {
        Rig r(-0.2f, c.mat);
        r.gear.setExtension(c.extension);
        r.gear.setOnWater(c.onWater);
        r.gear.setOnSolid(c.onSolid);
        float f[3];
        r.calc(0, 0, 0, f);
        EXPECT_EQ(r.gear.getWoW() > 0, c.force) << c.extension << c.onWater << c.onSolid;
        if (!c.force) {
            EXPECT_EQ(f[2], 0.0f);
        }
    }
    // Until the ground is refreshed a gear sits over the constructor plane,
    // far below.
    Gear g;
    float comp[3] = {0, 0, 1};
    g.setCompression(comp);
    RigidBody b;
    State s;
    float zero[3] = {0, 0, 0};
    g.calcForce(nullptr, &b, &s, zero, zero);
    EXPECT_EQ(g.getWoW(), 0.0f);
}

TEST(Gear, RollingBrakingAndSideFriction)
{
    struct Case { float vx, vy, brake; float fx, fy; };
    // load 300 N; dynamic 0.7, static 0.8; rolling friction 0.02
    const Case cases[] = {
        {5, 0, 0, -0.02f * 300 * 0.7f, 0},
        {5, 0, 1, -300 * 0.7f, 0},
        {-5, 0, 0.5f, 0.51f * 300 * 0.7f, 0},
        {0.05f, 0, 1, -0.5f * 300 * 0.8f, 0},  // creeping: static friction scaled by speed
        {0, 3, 0, 0, -300 * 0.7f},
        {0, -0.02f, 0, 0, 0.2f * 300 * 0.8f},
    };
    for (const Case& c : cases) {
        Rig r(-0.3f);
        r.gear.setBrake(c.brake);
        float f[3];
        r.calc(c.vx, c.vy, 0, f);
        EXPECT_NEAR(f[0], c.fx, 1e-3) << c.vx << " " << c.vy << " " << c.brake;
        EXPECT_NEAR(f[1], c.fy, 1e-3) << c.vx << " " << c.vy << " " << c.brake;
    }
    // Ground friction factor from the material.
    GroundMaterial grass;
    grass.frictionFactor = 0.5;
    grass.rollingFriction = 0.1;
    Rig g(-0.3f, &grass);
    float f[3];
    g.calc(5, 3, 0, f);
    EXPECT_NEAR(f[0], -0.1f * 300 * 0.7f, 1e-3);
    EXPECT_NEAR(f[1], -0.5f * 300 * 0.7f, 1e-3);
}

TEST(Gear, SteeringAndCastering)
{
    Rig r(-0.3f);
    r.gear.setRotation(0.3f);
    r.calc(10, 0, 0);
    EXPECT_FLOAT_EQ(r.gear.getCasterAngle(), 0.3f);

    Rig c(-0.3f);
    c.gear.setCastering(true);
    float f[3];
    c.calc(0.03f, 0.03f, 0, f);
    EXPECT_EQ(c.gear.getCasterAngle(), 0.0f); // creeping: keeps its angle
    EXPECT_EQ(f[0], 0.0f);                    // and a castering wheel has no friction
    c.calc(2, 2, 0, f);
    EXPECT_NEAR(c.gear.getCasterAngle(), M_PI / 4, 1e-5);
}

TEST(Gear, StictionHoldsAndLetsGo)
{
    Rig r(-0.3f);
    r.s.pos[1] = 40; // well away from the (unset) anchor
    r.gear.setStiction(true);
    r.gear.setBrake(1);
    r.calc();
    EXPECT_TRUE(r.gear.isSliding()); // no anchor yet
    r.gear.updateStictionAnchor(&r.s);

    // Pushed 2 mm forward from the anchor, the braked wheel pulls back in
    // proportion to the displacement.
    float f[3];
    r.s.pos[0] = 0.002;
    r.calc(0, 0, 0, f);
    EXPECT_FALSE(r.gear.isSliding());
    EXPECT_NEAR(f[0], -0.4f * 300 * 0.8f, 0.05f);
    r.s.pos[0] = -0.004;
    r.calc(0, 0, 0, f);
    EXPECT_NEAR(f[0], 0.8f * 300 * 0.8f, 0.05f);
    // Beyond the stiction distance it slides with dynamic friction.
    r.s.pos[0] = 0.02;
    r.calc(0, 0, 0, f);
    EXPECT_TRUE(r.gear.isSliding());
    EXPECT_NEAR(std::fabs(f[0]), 300 * 0.7f, 0.05f);
}

TEST(Gear, BumpsWheelsAndTyres)
{
    Rig r(0);
    GroundMaterial smooth;
    smooth.bumpiness = 0.0009;
    r.gear.setGlobalGround((const double[4]){0, 0, 1, 0}, (const float[3]){0, 0, 0}, 3.3, 7.7,
                           &smooth, 0);
    EXPECT_EQ(r.gear.bumpHeight(), 0.0f);
    GroundMaterial rough;
    rough.bumpiness = 0.5;
    r.gear.setGlobalGround((const double[4]){0, 0, 1, 0}, (const float[3]){0, 0, 0}, 3.3, 7.7,
                           &rough, 0);
    EXPECT_NE(r.gear.bumpHeight(), 0.0f);
    EXPECT_LE(std::fabs(r.gear.bumpHeight()), 8 * 0.125f * 0.5f * 0.4f);

    // Wheel radius 0.4 and tyre radius 0.1 at 0.3 m above the ground:
    // the rim dips 0.2 m into the ground.
    float ground[4] = {0, 0, -1, 0.3f};
    GearVector comp, axle;
    float c[3] = {0, 0, 1}, a[3] = {0, 1, 0}, pos[3] = {0, 0, 0}, contact[3], dist, frac;
    comp.set(c);
    axle.set(a);
    EXPECT_TRUE(gearCompression(ground, comp, pos, axle, 0.4f, 0.1f, nullptr, contact, &dist,
                                &frac));
    EXPECT_NEAR(dist, 0.2f, 1e-6);
    EXPECT_NEAR(frac, 0.2f, 1e-6);
    EXPECT_NEAR(contact[2], -0.3f, 1e-6); // on the ground

    // No travel: in contact but the fraction stays 0.
    GearVector none;
    float zero[3] = {0, 0, 0};
    none.set(zero);
    EXPECT_TRUE(gearCompression(ground, none, pos, axle, 0.4f, 0.1f, nullptr, contact, &dist,
                                &frac));
    EXPECT_EQ(frac, 0.0f);
}

TEST(Gear, WheelSpinsDown)
{
    Gear g;
    g.setWheelSpeed(3000);
    g.setBrake(1);
    for (int i = 0; i < 30; ++i) g.integrate(1.0f / 30);
    EXPECT_NEAR(g.getWheelSpeed(), 3000 - 1313, 0.05);
    for (int i = 0; i < 60; ++i) g.integrate(1.0f / 30);
    EXPECT_EQ(g.getWheelSpeed(), 0.0f);
}

TEST(Ground, DefaultCallbackIsAPlaneAtRestWithoutWiresOrCatapults)
{
    Ground g;
    double p[3] = {6378137 * 0.6, 6378137 * 0.8, 1000}, plane[4];
    float vel[3] = {9, 9, 9};
    uint32_t body = 7;
    GroundMaterial earlier;
    const GroundMaterial* mat = &earlier; // left untouched
    g.getGroundPlane(p, plane, vel, &mat, &body);
    float up[3];
    geodUp(p, up);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(plane[i], up[i]);
        EXPECT_EQ(vel[i], 0.0f);
    }
    EXPECT_DOUBLE_EQ(plane[3], plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2]);
    EXPECT_EQ(body, 0u);
    EXPECT_EQ(mat, &earlier);

    double trans[12] = {5}, ends[2][3];
    float lin[3], ang[3], wv[2][3];
    EXPECT_FALSE(g.getBody(0, &body, trans, lin, ang));
    EXPECT_EQ(trans[0], 5.0); // nothing written
    double corners[4][3] = {};
    EXPECT_FALSE(g.caughtWire(corners));
    EXPECT_FALSE(g.getWire(ends, wv));
    EXPECT_EQ(g.getCatapult(p, ends, wv), 1e10f);
}
