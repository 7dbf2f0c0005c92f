/*
 * Drives a Model through single force passes and through whole iterations, and checks the forces,
 * air, height above ground and crash flag that come out. The single-pass tests do by hand what an
 * iteration does: fill a State, refresh the ground plane where the case needs one, reset the body,
 * call calcForces and read the body's force. The reset matters because the body sums the forces
 * given to it. Small rigs and fakes supply a flat deck, a chosen ground material or a thruster of
 * known output, so the expected values can be worked out on paper.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Gear.hxx>
#include <FDM/Torvik/Hitch.hxx>
#include <FDM/Torvik/Math.hxx>
#include <FDM/Torvik/Model.hxx>
#include <FDM/Torvik/Rotor.hxx>
#include <FDM/Torvik/State.hxx>
#include <FDM/Torvik/Surface.hxx>

#include "fake_ground.hxx"

using namespace torvik;
using torvik_test::FakeDeck;

namespace {

// Gravity in body axes as the formula gives it: orient · (−up × m × 9.8).
void expectedGravity(const State& s, float mass, double* out)
{
    // Row r of orient is body axis r in global coordinates, so multiplying the rows by the global
    // weight vector turns it into body axes. Summing in double keeps the helper's own rounding
    // well below the tolerance of the comparison.
    float up[3];
    geodUp(s.pos, up);
    for (int r = 0; r < 3; ++r) {
        out[r] = 0;
        for (int c = 0; c < 3; ++c) out[r] += s.orient[3 * r + c] * (-static_cast<double>(up[c]) * mass * 9.8);
    }
}

TEST(Model, GravityAloneOnAModelWithoutComponents)
{
    // The positions put the local vertical along global x, along global z and in between, so a
    // mix-up of axes cannot hide. The first case has all angles zero and keeps the attitude a new
    // State starts with.
    struct Case {
        double pos[3];
        float roll, pitch, hdg;
    };
    const Case cases[] = {
        {{6378137, 0, 0}, 0, 0, 0},
        {{4517590, 0, 4487348}, 0.1f, -0.4f, 2.0f},
        {{0, 0, 6356752}, 0.5f, 0.3f, -1.0f},
        {{-3000000, 2000000, -5000000}, 0, 1.2f, 0.7f},
    };
    for (const Case& c : cases) {
        Model model;
        float at[3] = {1, 2, 0.5f}; // off the origin: gravity still gives no torque
        model.getBody()->addMass(1234.5f, at);
        model.getBody()->recalc();
        State s;
        for (int i = 0; i < 3; ++i) s.pos[i] = c.pos[i];
        if (c.roll != 0 || c.pitch != 0 || c.hdg != 0) {
            euler2orient(c.roll, c.pitch, c.hdg, s.orient);
            // Rows 1 and 2 change sign together, which is a half turn about body x. Two sign
            // changes leave the determinant as it was; flipping a single row would turn the
            // rotation into a mirror image.
            for (int i = 3; i < 9; ++i) s.orient[i] = -s.orient[i]; // a proper rotation
        }
        model.getBody()->reset();
        model.calcForces(&s);
        double g[3];
        expectedGravity(s, 1234.5f, g);
        const float* f = model.getBody()->getForce();
        const float* t = model.getBody()->getTorque();
        double mag = 0;
        for (int i = 0; i < 3; ++i) {
            // The weight is about 12098 N, where neighbouring floats lie about 0.001 apart, so the
            // tolerance allows roughly one rounding step.
            EXPECT_NEAR(g[i], f[i], 1e-3) << i;
            EXPECT_EQ(0, t[i]) << i;
            mag += f[i] * static_cast<double>(f[i]);
        }
        // expectedGravity takes its vertical from geodUp and would follow an up vector of the
        // wrong length, so the magnitude is checked separately against 1234.5 * 9.8 = 12098.1 N.
        EXPECT_NEAR(1234.5 * 9.8, std::sqrt(mag), 1e-2);
    }
}

TEST(Model, AFreeFallStep)
{
    Model model;
    float at[3] = {0, 0, 0};
    model.getBody()->addMass(1000, at);
    State s;
    s.pos[0] = 6378137 + 1000;
    model.setState(&s);
    model.iterate();
    const State* now = model.getState();
    float dt = model.getIntegrator()->getInterval();
    // On the global x axis the local vertical is x itself, so one step from rest gives -9.8 times
    // the step length in v[0] and nothing sideways. The length is read from the integrator, so the
    // check holds for whatever interval it uses.
    EXPECT_NEAR(-9.8f * dt, now->v[0], 1e-4);
    EXPECT_NEAR(0, now->v[1], 1e-6);
    EXPECT_LT(now->pos[0], 6378137 + 1000);
    EXPECT_FALSE(model.crashed);
}

// A deck whose gear queries name a material of our choosing.
class MaterialDeck : public FakeDeck {
public:
    using FakeDeck::getGroundPlane;
    // Overriding this overload hides the base's other getGroundPlane overloads by name, which is
    // why the using declaration is needed for the shorter call in the body to compile.
    void getGroundPlane(const double* pos, double* plane, float* vel, const GroundMaterial** mat,
                        uint32_t* body) override
    {
        getGroundPlane(pos, plane, vel, body);
        // With no material set, *mat is left as the caller had it.
        if (material) *mat = material;
    }
    // Not owned: the object pointed to must outlive the queries made through this deck.
    const GroundMaterial* material = nullptr;
};

// One retracted gear over a deck at z = 0. Since the gear's point is the body origin, the height
// above ground equals s.pos[2] and a case can name it directly.
struct CrashRig {
    Model model;
    MaterialDeck* deck = new MaterialDeck;
    Gear gear; // retracted: its last contact point is the body origin
    State s;
    CrashRig()
    {
        model.setGroundCallback(deck);
        gear.setExtension(0);
        model.addGear(&gear);
    }
    // Performs the ground query, force pass and commit without integrating, so the state stays at
    // exactly the given height. The plane has to be fetched first, because the later steps measure
    // against it.
    void commitAt(double height)
    {
        s.pos[2] = height;
        model.updateGround(&s);
        model.getBody()->reset();
        model.calcForces(&s);
        model.newState(&s);
    }
};

TEST(Model, CrashLatchTripsMoreThanOneMetreUnderGround)
{
    struct Case {
        double height;
        bool crashed;
    };
    // The limit is strict: exactly -1 does not trip the latch, while -1.0001 does.
    const Case cases[] = {{3, false}, {0, false}, {-1, false}, {-1.0001, true}, {-5, true}};
    for (const Case& c : cases) {
        // The crash flag stays set once tripped, so every case needs a rig of its own.
        CrashRig rig;
        rig.commitAt(c.height);
        EXPECT_NEAR(c.height, rig.model.agl, 1e-6) << c.height;
        EXPECT_EQ(c.crashed, rig.model.crashed) << c.height;
    }
    // One rig commits twice here: agl follows the move from -2 to 10, while crashed keeps the
    // result of the first commit.
    CrashRig rig;
    rig.commitAt(-2);
    rig.commitAt(10);
    EXPECT_TRUE(rig.model.crashed); // latched
    EXPECT_FLOAT_EQ(10, rig.model.agl);
}

TEST(Model, SoftGroundCountsOnlyForContactPoints)
{
    // Declared ahead of both rigs because their decks hold a pointer to it.
    GroundMaterial water;
    water.solid = false;
    {
        CrashRig rig;
        rig.deck->material = &water;
        rig.commitAt(-3);
        // 1e8 is what agl reads when no point counts. The gear is 3 m under the surface, but over
        // ground that is not solid an ordinary gear is passed over, so there is no crash either.
        EXPECT_FLOAT_EQ(1e8f, rig.model.agl);
        EXPECT_FALSE(rig.model.crashed);
    }
    {
        CrashRig rig;
        rig.deck->material = &water;
        rig.gear.setContactPoint(true);
        rig.commitAt(-3);
        EXPECT_FLOAT_EQ(-3, rig.model.agl);
        EXPECT_TRUE(rig.model.crashed);
    }
}

// A lifting surface in a 60 m/s head wind over a deck at z = 0, with a
// massless body so the force is the aerodynamic force alone.
struct LiftRig {
    Model model;
    Surface surface{nullptr, kOrigin, 10};
    State s;
    static constexpr float kOrigin[3] = {0, 0, 0};
    explicit LiftRig(double height)
    {
        // The incidence of 0.1 stays below the stall angle of 0.3 set for entries 0 to 3, so the
        // surface lifts without stalling in the head wind.
        surface.setIncidence(0.1f);
        for (int i = 0; i < 4; ++i) {
            surface.setStall(i, 0.3f);
            surface.setStallWidth(i, 0.05f);
        }
        model.addSurface(&surface);
        model.setGroundCallback(new FakeDeck);
        s.pos[2] = height;
        s.v[0] = 60;
        model.updateGround(&s);
    }
    // Clearing the body first keeps a second call from adding to the first. The result is copied
    // out because getForce points at storage the next pass overwrites.
    void force(float* out)
    {
        model.getBody()->reset();
        model.calcForces(&s);
        Math::set3(model.getBody()->getForce(), out);
    }
};
// The surface takes kOrigin by address, so language standards without inline variables need this
// definition to link.
constexpr float LiftRig::kOrigin[3];

TEST(Model, GroundEffectScalesTheLiftNearTheGround)
{
    struct Case {
        double height;
        float span, factor, fraction;
    };
    const float centre[3] = {0, 0, 0};
    // The fraction is 1 - height / span, and 0 at or above one span, below the ground or with no
    // span. Height 5 with span 10 gives 0.5, so a factor of 0.3 scales the lift by 1 + 0.5 * 0.3 =
    // 1.15; height 2.5 with factor 1 gives 1.75.
    const Case cases[] = {{5, 10, 0.3f, 0.5f}, {2.5, 10, 1, 0.75f}, {10, 10, 0.3f, 0},
                          {12, 10, 0.3f, 0}, {-1, 10, 0.3f, 0}, {5, 0, 0.3f, 0}, {5, 10, 0, 0}};
    for (const Case& c : cases) {
        LiftRig rig(c.height);
        float plain[3], ge[3];
        rig.force(plain);
        // Without real lift the scaled comparison below would pass as zero against zero.
        ASSERT_GT(std::fabs(plain[2]), 1) << c.height; // the surface lifts
        rig.model.setGroundEffect(centre, c.span, c.factor);
        rig.force(ge);
        // The ground normal is the body -z axis here.
        EXPECT_NEAR(plain[2] * (1 + c.fraction * c.factor), ge[2], std::fabs(plain[2]) * 1e-5) << c.height;
        EXPECT_FLOAT_EQ(plain[0], ge[0]) << c.height;
    }
}

TEST(Model, RotorAirOmitsTheRotorsOwnDownwash)
{
    Model model;
    Rotor* rotor = new Rotor;
    float base[3] = {0, 0, 2};
    rotor->setBase(base);
    rotor->setForceAtPitchA(3000);
    rotor->setPitchA(10);
    model.getRotorgear()->addRotor(rotor);
    model.getRotorgear()->compile();
    rotor->setCollective(1);
    float rot[3] = {0, 0, 0};
    rotor->update(0.01f, 1, 0, rot);

    State s;
    s.pos[0] = 6378137;
    float below[3] = {0, 0, -1}, withWash[3], without[3];
    // Both calls ask for the same point, 3 m below the rotor on its axis, and differ only in the
    // last argument. The aircraft is at rest in still air, so whatever remains in the first result
    // is downwash.
    model.localWind(below, &s, withWash, 10, false);
    model.localWind(below, &s, without, 10, true);
    EXPECT_EQ(0, without[2]);
    EXPECT_LT(withWash[2], -1);
}

TEST(Model, ReleasedHitchAddsNothing)
{
    Model model;
    Hitch* hitch = new Hitch("aerotow");
    double far[3] = {6378137 + 500, 0, 0};
    hitch->setGlobalPosition(far);
    model.addHitch(hitch);
    State s;
    s.pos[0] = 6378137;
    model.getBody()->reset();
    model.calcForces(&s);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, model.getBody()->getForce()[i]); // no mass, open hitch

    hitch->setOpen(false);
    model.getBody()->reset();
    model.calcForces(&s);
    EXPECT_EQ(0, model.getBody()->getForce()[0]); // 500 m of 60 m rope: broken at once
    // The zero force alone proves little, since the open hitch gave it too; the broken flag shows
    // that the rope was in play.
    EXPECT_TRUE(hitch->isBroken());
}

} // namespace

namespace {

// A rotor of either sense held at nominal speed by its engine for 2 s.
void hover(int ccw)
{
    SCOPED_TRACE(ccw ? "counter-clockwise" : "clockwise");
    Model model;
    float at[3] = {0, 0, 0};
    model.getBody()->addMass(2000, at);
    Rotor* rotor = new Rotor;
    float base[3] = {0, 0, 2};
    rotor->setBase(base);
    rotor->setDiameter(10.2f);
    rotor->setWeightPerBlade(44);
    rotor->setForceAtPitchA(3000);
    rotor->setPitchA(10);
    rotor->setPitchB(10);
    rotor->setPowerAtPitch0(300);
    rotor->setPowerAtPitchB(3000);
    rotor->setRPM(424);
    rotor->setC2(1);
    rotor->setCcw(ccw);
    Rotorgear* gear = model.getRotorgear();
    gear->addRotor(rotor);
    gear->setParameter("max_power_engine", 3000);
    gear->compile();
    gear->setEngineOn(1);
    rotor->setOmegarelneu(1);
    rotor->setCollective(-0.5f);

    State s;
    s.pos[0] = 6378137 + 500;
    // The other entries keep their identity values, so the rows become (0,0,-1), (0,1,0) and
    // (1,0,0), a rotation with determinant 1.
    s.orient[0] = 0; // body z up = global x (the local vertical)
    s.orient[2] = -1;
    s.orient[6] = 1;
    s.orient[8] = 0;
    model.setState(&s);
    model.setGroundCallback(new FakeDeck); // a ground plane far away
    for (int i = 0; i < 60; ++i) model.iterate();
    const State* now = model.getState();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(now->v[i])) << i;
        EXPECT_TRUE(std::isfinite(now->rot[i])) << i;
    }
    EXPECT_TRUE(std::isfinite(now->pos[0]));
    EXPECT_GT(rotor->omegarel(), 0.5f);
    EXPECT_NEAR(1, rotor->omegarel(), 0.2f);
}

TEST(Model, RotorcraftHoldsItsRotorSpeedWithoutNaN)
{
    hover(0);
    hover(1);
}

} // namespace

#include <FDM/Torvik/Hook.hxx>
#include <FDM/Torvik/Thruster.hxx>

namespace {

// A thruster that records the air it is given.
class RecordingThruster : public Thruster {
public:
    bool isRunning() override { return true; }
    bool isCranking() override { return false; }
    void getThrust(float* out) override { Math::set3(thrust, out); }
    void getTorque(float* out) override { Math::zero3(out); }
    void getGyro(float* out) override { Math::zero3(out); }
    float getFuelFlow() override { return 0; }
    // The step length is ignored. The wind and density are base class fields that must be filled
    // before this call, so the copies show what the model had supplied by then.
    void integrate(float) override
    {
        Math::set3(_wind, wind);
        density = _density;
    }
    void stabilize() override {}
    float thrust[3] = {100, 0, 0};
    float wind[3] = {0, 0, 0};
    float density = 0;
};

TEST(Model, ThrustersFeelTheDownwashAndPush)
{
    Model model;
    RecordingThruster thruster;
    float below[3] = {0, 0, -1};
    thruster.setPosition(below);
    model.addThruster(&thruster);
    Rotor* rotor = new Rotor;
    float base[3] = {0, 0, 2};
    rotor->setBase(base);
    rotor->setForceAtPitchA(3000);
    rotor->setPitchA(10);
    model.getRotorgear()->addRotor(rotor);
    model.getRotorgear()->compile();
    rotor->setCollective(1);
    rotor->setOmegarelneu(1);

    State s;
    s.pos[0] = 6378137;
    model.setState(&s);
    model.setAir(90000, 280, 1.1f);
    // Has to run before initIteration, which passes the air to the thruster: the downwash comes
    // from the updated rotor.
    model.updateRotorGear(); // the rotor turns
    model.initIteration();
    EXPECT_LT(thruster.wind[2], -1); // the rotor blows down on it
    EXPECT_FLOAT_EQ(1.1f, thruster.density);
    float thrust[3];
    model.getThrust(thrust);
    EXPECT_FLOAT_EQ(100, thrust[0]);
}

TEST(Model, GroundRefreshReachesTheHook)
{
    Model model;
    model.setGroundCallback(new FakeDeck);
    Hook* hook = new Hook;
    float pivot[3] = {0, 0, 0};
    hook->setPosition(pivot);
    hook->setLength(2);
    hook->setDownAngle(1.2f);
    hook->setExtension(1);
    model.addHook(hook);
    State s;
    s.pos[2] = 1; // the deck 1 m under the pivot
    model.updateGround(&s);
    model.getBody()->reset();
    model.calcForces(&s);
    EXPECT_LT(hook->getCompressFraction(), 1);
    // Hanging at 1.2 rad the tip would reach 2 * sin(1.2) = 1.86 m down, but the deck is 1 m below
    // the pivot. The hook is pushed up until 2 * sin(angle) = 1, which is asin(0.5), about 0.52
    // rad.
    EXPECT_NEAR(std::asin(0.5f), hook->getAngle(), 1e-5);
}

} // namespace
