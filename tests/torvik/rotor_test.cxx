/*
 * Tests a rotor from its design data to its behaviour in flight, and the gear that drives it. Most
 * tests take a rotor with default attributes, change a few, and call compile(), which creates the
 * segments and calibrates lift and drag coefficients; segments and coefficients are read only
 * after that. Ground effect tests add a fake deck and a state that holds the height. The gear
 * tests run in a fixed order: update() with the time step, then a torque set by hand, then
 * calcForces(), which works out the acceleration and the new relative speed.
 */
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <FDM/Torvik/Rotor.hxx>
#include <FDM/Torvik/State.hxx>

#include "fake_ground.hxx"

using namespace torvik;
using torvik_test::FakeDeck;

namespace {

// EXPECT_FLOAT_EQ accepts only four units in the last place, so this must be the same rounded
// value of pi that the rotor converts with. A more exact pi would be off by more than that.
const float kDeg = 3.14159f / 180;

// A rotor as the description loader sets it up from an element without
// attributes (its defaults), hub at `base`.
std::unique_ptr<Rotor> defaultRotor(float z = 0, int parts = 4)
{
    // The rotor is returned uncompiled so that a test can still change the design; the caller must
    // run compile() before using segments.
    auto r = std::make_unique<Rotor>();
    float base[3] = {0, 0, z}, normal[3] = {0, 0, 1}, forward[3] = {1, 0, 0};
    r->setBase(base);
    r->setNormal(normal);
    r->setForward(forward);
    r->setDiameter(10.2f);
    r->setWeightPerBlade(44);
    r->setNumberOfBlades(4);
    r->setRelBladeCenter(0.7f);
    r->setMinCollective(-0.2f);
    r->setMaxCollective(15.8f);
    r->setForceAtPitchA(3000);
    r->setPitchA(10);
    r->setPowerAtPitch0(300);
    r->setPowerAtPitchB(3000);
    r->setPitchB(10);
    r->setRPM(424);
    r->setRelLenHinge(0.07f);
    r->setMaxCyclicail(7.6f);
    r->setMaxCyclicele(4.94f);
    r->setMinCyclicail(-7.6f);
    r->setMinCyclicele(-4.94f);
    r->setDelta(0);
    r->setDynamic(0.7f);
    r->setC2(1);
    // These three angles are passed in radians, unlike the pitch, collective and cyclic limits
    // above, which are given in degrees and converted by the rotor.
    r->setAlphamin(-15 * kDeg);
    r->setAlphamax(15 * kDeg);
    r->setAlpha0(-5 * kDeg);
    r->setParameter("number_of_parts", static_cast<float>(parts));
    return r;
}

// The lift and torque of segment 0 turning at nominal speed in still air.
void stillAirLift(Rotor& r, float incidence, float* lift, float* torque)
{
    // Needs a compiled rotor. The segment is set to nominal speed for this one evaluation and left
    // standing afterwards, so the lift comes from the blade's own motion and the given incidence
    // alone.
    Rotorpart* rp = r.getRotorpart(0);
    rp->setOmega(r.omegan());
    const float still[3] = {0, 0, 0};
    rp->calculateAlpha(still, 1.184f, incidence, 0, torque, lift);
    rp->setOmega(0);
}

TEST(Rotor, PartCountRoundsToAMultipleOfFourWithinLimits)
{
    struct Case {
        int asked, parts, tips;
    };
    // Counts are cut down to a multiple of four, not rounded to the nearest: 6 gives 4 and 13
    // gives 12. Requests below 4 give 4 and large ones stop at 256. Tips follow the part count up
    // to 16.
    const Case cases[] = {{3, 4, 4}, {4, 4, 4}, {6, 4, 4}, {13, 12, 12}, {20, 20, 16},
                          {1000, 256, 16}, {0, 4, 4}, {-7, 4, 4}};
    for (const Case& c : cases) {
        auto r = defaultRotor(0, c.asked);
        r->compile();
        EXPECT_EQ(c.parts, r->numRotorparts()) << c.asked;
        EXPECT_EQ(c.parts, r->numberOfParts()) << c.asked;
        EXPECT_EQ(c.tips, r->tipCount()) << c.asked;
    }
}

// With 8 segments a quarter turn is 2 places and a half turn 4. Indices wrap around, so from
// segment 0 the one before is 7 and the one a quarter turn back is 0 - 2 + 8 = 6.
TEST(Rotor, NeighboursAreQuarterAndHalfTurnsAway)
{
    auto r = defaultRotor(0, 8);
    r->compile();
    Rotorpart* p0 = r->getRotorpart(0);
    EXPECT_EQ(r->getRotorpart(7), p0->last());
    EXPECT_EQ(r->getRotorpart(1), p0->next());
    EXPECT_EQ(r->getRotorpart(4), p0->opposite());
    EXPECT_EQ(r->getRotorpart(6), p0->last90());
    EXPECT_EQ(r->getRotorpart(2), p0->next90());
}

TEST(Rotor, CalibratedLiftAtPitchAIsTheConfiguredForce)
{
    for (int parts : {4, 8, 16}) {
        auto r = defaultRotor(0, parts);
        r->compile();
        float lift, torque;
        stillAirLift(*r, r->pitchA(), &lift, &torque);
        // The configured 3000 scales to about 13332 for the whole rotor, so a segment has to give
        // a quarter of it with 4 parts but a sixteenth with 16. The total may not depend on how
        // finely the disc is divided.
        double wanted = 3000.0 * 0.453 * 9.81;
        EXPECT_NEAR(wanted, lift * r->numRotorparts(), wanted * 1e-4) << parts;
        EXPECT_GT(r->liftcoef(), 0);
    }
}

TEST(Rotor, NoTorqueCalibratesNoDrag)
{
    auto r = defaultRotor();
    r->setNotorque(1);
    r->compile();
    // Exact zeros are expected, because with torque switched off the drag terms are not calibrated
    // from the configured powers at all.
    EXPECT_EQ(0, r->dragcoef0());
    EXPECT_EQ(0, r->dragcoef1());
}

TEST(Rotor, CalibratedPowerAtZeroPitchMatchesTheDesignPoint)
{
    auto r = defaultRotor();
    r->setPitchB(12);
    r->compile();
    float lift, t0;
    stillAirLift(*r, 0, &lift, &t0);
    // Power = n × torque × ω (no lift, so no induced torque, at zero pitch);
    // the torque is a load (negative) and the drag positive in either sense.
    EXPECT_NEAR(-300000, r->numRotorparts() * t0 * r->omegan(), 300000 * 1e-3);
    EXPECT_GT(r->dragcoef0(), 0);
    auto ccw = defaultRotor();
    ccw->setPitchB(12);
    ccw->setCcw(1);
    ccw->compile();
    EXPECT_FLOAT_EQ(r->dragcoef0(), ccw->dragcoef0());
    EXPECT_FLOAT_EQ(r->dragcoef1(), ccw->dragcoef1());
}

TEST(Rotor, GivenCoefficientsAreSharedOutAmongParts)
{
    auto r = defaultRotor(0, 8);
    r->setParameter("airfoil_lift_coefficient", 6);
    r->setParameter("airfoil_drag_coefficient0", 0.01f);
    r->setParameter("airfoil_drag_coefficient1", 0.2f);
    r->setC2(2);
    r->compile();
    // Four blades shared among eight parts give a factor of 4 / 8, so 6 becomes 3. The C2 factor
    // of 2 enters the two drag coefficients but not the lift: 0.01 × 4 / 8 × 2 = 0.01.
    EXPECT_FLOAT_EQ(6.0f / 8 * 4, r->liftcoef());
    EXPECT_FLOAT_EQ(0.01f / 8 * 4 * 2, r->dragcoef0());
    EXPECT_FLOAT_EQ(0.2f / 8 * 4 * 2, r->dragcoef1());
}

// Zero pitch leaves no lift to calibrate against and zero speed no airflow, so plain divisions
// would give infinity or NaN. Such values would then spread through update() into the forces,
// which is why the test goes on to calcForce().
TEST(Rotor, DegenerateDesignCompilesToFiniteValues)
{
    auto r = defaultRotor();
    r->setPitchA(0);
    r->setPitchB(0);
    r->setRPM(0);
    r->compile();
    EXPECT_TRUE(std::isfinite(r->liftcoef()));
    EXPECT_TRUE(std::isfinite(r->dragcoef0()));
    EXPECT_TRUE(std::isfinite(r->dragcoef1()));
    EXPECT_TRUE(std::isfinite(r->delta()));
    EXPECT_TRUE(std::isfinite(r->getRotorpart(0)->getRelamp()));
    float rot[3] = {0, 0, 0};
    r->update(0.01f, 1, 0, rot);
    float v[3] = {0, 0, 0}, f[3], t[3], q;
    r->getRotorpart(0)->calcForce(v, 1.2f, f, t, &q);
    for (float x : f) EXPECT_TRUE(std::isfinite(x));
}

TEST(Rotor, ZeroAxisGivesNoForceRatherThanNaN)
{
    auto r = defaultRotor();
    float zero[3] = {0, 0, 0};
    // A zero vector cannot be normalized: dividing by its length gives 0 / 0. The axis enters both
    // the segment forces and the downwash, so both are checked, with a moving air stream to make
    // the terms nonzero.
    r->setNormal(zero);
    r->compile();
    float rot[3] = {0, 0, 0};
    r->update(0.01f, 1, 0, rot);
    float v[3] = {5, 0, -2}, f[3], t[3], q;
    for (int i = 0; i < r->numRotorparts(); ++i) {
        r->getRotorpart(i)->calcForce(v, 1.2f, f, t, &q);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(f[k]));
            EXPECT_TRUE(std::isfinite(t[k]));
        }
    }
    float p[3] = {0, 0, -3}, w[3];
    r->getDownWash(p, v, w);
    for (float x : w) EXPECT_TRUE(std::isfinite(x));
}

TEST(Rotor, CollectiveAndCyclicControls)
{
    auto r = defaultRotor();
    r->compile();
    // An input of 0 lies halfway between the limits: (-0.2 + 15.8) / 2 = 7.8 degrees, in radians.
    EXPECT_FLOAT_EQ((-0.2f * kDeg + 15.8f * kDeg) / 2, r->collective()); // mid after compile
    struct Case {
        float x, collective;
    };
    // Inputs from -1 to 1 span the range from minimum to maximum; 5 and -3 are clamped to the
    // ends.
    const Case cases[] = {{-1, -0.2f * kDeg}, {1, 15.8f * kDeg}, {5, 15.8f * kDeg}, {-3, -0.2f * kDeg}};
    for (const Case& c : cases) {
        r->setCollective(c.x);
        EXPECT_FLOAT_EQ(c.collective, r->collective()) << c.x;
        // The setting must also reach the segments, since they compute the forces.
        EXPECT_FLOAT_EQ(c.collective, r->getRotorpart(2)->getCollective()) << c.x;
    }
    r->setCyclicail(1);
    // In the default sense of rotation the lateral input is negated. After setCcw(1) the same
    // input gives the positive angle, but only once the control is set again.
    EXPECT_FLOAT_EQ(-7.6f * kDeg, r->cyclicail());
    r->setCcw(1);
    r->setCyclicail(1);
    EXPECT_FLOAT_EQ(7.6f * kDeg, r->cyclicail());
    r->setCyclicele(-1);
    EXPECT_FLOAT_EQ(-4.94f * kDeg, r->cyclicele());
}

// The loader hands these attributes over as written, in degrees: the rotor
// turns them into radians itself.
TEST(Rotor, DegreeAttributesAreTurnedIntoRadians)
{
    auto r = defaultRotor();
    EXPECT_FLOAT_EQ(10 * kDeg, r->pitchA());
    // Outputs are offered only by a rotor with a name; without this getPropertyOutput() would
    // return 0 and the loop below would stop at its first assertion.
    r->setName("main");
    r->compile();

    // Pointers to member functions let one loop run the same check on the three tilt axes.
    struct Case {
        void (Rotor::*setMin)(float);
        void (Rotor::*setMax)(float);
        void (Rotor::*control)(float);
        int output; // index of the tilt output, in degrees
    };
    const Case cases[] = {
        {&Rotor::setMinTiltPitch, &Rotor::setMaxTiltPitch, &Rotor::setTiltPitch, 4},
        {&Rotor::setMinTiltRoll, &Rotor::setMaxTiltRoll, &Rotor::setTiltRoll, 5},
        {&Rotor::setMinTiltYaw, &Rotor::setMaxTiltYaw, &Rotor::setTiltYaw, 6},
    };
    for (const Case& c : cases) {
        ((*r).*c.setMin)(-20);
        ((*r).*c.setMax)(30);
        char path[300];
        float value;
        for (float x : {-1.0f, 1.0f}) {
            ((*r).*c.control)(x);
            // On a return of 0 nothing is known to be in path and value, so the test must stop
            // here and not compare them.
            ASSERT_NE(0, r->getPropertyOutput(c.output, path, &value));
            EXPECT_NEAR(x < 0 ? -20 : 30, value, 1e-4) << path;
        }
    }

    r->setMinCollective(-5);
    r->setMaxCollective(5);
    r->setCollective(1);
    // Limits changed after compile() are used by the next control call, with no need to compile
    // again.
    EXPECT_FLOAT_EQ(5 * kDeg, r->collective());
}

TEST(Rotor, UnknownParameterChangesNothing)
{
    auto r = defaultRotor();
    std::ostringstream before, after;
    before << *r;
    r->setParameter("no_such_parameter", 42);
    after << *r;
    EXPECT_EQ(before.str(), after.str());
    // A known parameter must change the printed text; otherwise the equality above would prove
    // nothing, as the printout might simply leave parameters out.
    r->setParameter("twist", 10);
    std::ostringstream twisted;
    twisted << *r;
    EXPECT_NE(before.str(), twisted.str());
}

// Puts a rotor of 5 m radius at a chosen height over the fake deck. The hub sits `hub` metres
// above the body origin, so over ground at 0 its height is height + hub.
struct GroundRig {
    FakeDeck deck;
    State s;
    std::unique_ptr<Rotor> rotor;
    explicit GroundRig(double height, float hub = 3)
    {
        // The diameter is changed before compile(), because the calibration and the segment
        // geometry are derived from it.
        rotor = defaultRotor(hub);
        rotor->setDiameter(10);
        rotor->compile();
        s.pos[2] = height;
    }
};

TEST(RotorGroundEffect, FlatGroundGivesTheHubHeight)
{
    GroundRig rig(2);
    rig.rotor->findGroundEffect(&rig.deck, &rig.s);
    EXPECT_FLOAT_EQ(5, rig.rotor->groundEffectAltitude());
    EXPECT_EQ(5 + 4, rig.deck.planeQueries); // five heights, four tips, no refinement
}

TEST(RotorGroundEffect, FarGroundNeedsNoRefinement)
{
    GroundRig rig(1000);
    rig.rotor->findGroundEffect(&rig.deck, &rig.s);
    EXPECT_FLOAT_EQ(1000, rig.rotor->groundEffectAltitude()); // at most 100 diameters
    EXPECT_EQ(5 + 4, rig.deck.planeQueries);
    float v[3] = {0, 0, 0};
    rig.rotor->calcLiftFactor(v, 1.2f, &rig.s);
    // At 100 diameters the ground still adds a trace of lift, hence a tolerance of 0.002 and not
    // an exact 1.
    EXPECT_NEAR(1, rig.rotor->fGroundEffect(), 2e-3);
}

TEST(RotorGroundEffect, UnevenGroundRefinesAtMostThreeLevels)
{
    GroundRig rig(2);
    // A step under the disc: the ground rises by 4 m ahead of the hub.
    rig.deck.heightAt = [](const double* p) { return p[0] > 1 ? 4.0 : 0.0; };
    rig.rotor->findGroundEffect(&rig.deck, &rig.s);
    float h = rig.rotor->groundEffectAltitude();
    EXPECT_GT(rig.deck.planeQueries, 9);
    // The sum is the most that three levels of subdivision may cost: 5 + 4 + 20 + 80 + 64 + 4 =
    // 177 queries. It keeps rough terrain from making a frame arbitrarily expensive.
    EXPECT_LE(rig.deck.planeQueries, 5 + 4 + 4 * 5 + 16 * 5 + 64 + 4);
    // The hub is 5 m above the low ground and 1 m above the step, so an average over the disc has
    // to lie strictly between the two.
    EXPECT_GT(h, 1);
    EXPECT_LT(h, 5);
}

TEST(RotorGroundEffect, DiscOnTheGroundKeepsAFiniteLiftFactor)
{
    // With the hub 3 m up, these heights put it at 0, -2 and -17 m. Zero would be a division by
    // zero in a term that grows as the height shrinks, and a negative height could turn the gain
    // into a loss.
    for (double height : {-3.0, -5.0, -20.0}) {
        GroundRig rig(height);
        rig.rotor->findGroundEffect(&rig.deck, &rig.s);
        EXPECT_LE(rig.rotor->groundEffectAltitude(), 0);
        float v[3] = {0, 0, 0};
        rig.rotor->calcLiftFactor(v, 1.2f, &rig.s);
        EXPECT_TRUE(std::isfinite(rig.rotor->getLiftFactor())) << height;
        EXPECT_GE(rig.rotor->fGroundEffect(), 1) << height;
        // The gain is capped, so all three heights give the same factor of 3.
        EXPECT_FLOAT_EQ(1 + 0.1f * 20, rig.rotor->fGroundEffect()) << height;
    }
}

TEST(RotorGroundEffect, TipStrikeWearsTheBalanceDownToMinusOne)
{
    GroundRig rig(0, 0);
    // Only the tip straight ahead (x = +5) is 0.5 m under the ground.
    rig.deck.heightAt = [](const double* p) { return p[0] > 4.9 && p[0] < 5.1 ? 0.5 : -100.0; };
    rig.rotor->findGroundEffect(&rig.deck, &rig.s);
    // One strike costs 0.0125 of a balance that starts at 1. The loss is kept between calls: at
    // that rate 160 calls reach -1, so the 400 calls below run well past the floor.
    EXPECT_FLOAT_EQ(1 - 0.0125f, rig.rotor->balance());
    for (int i = 0; i < 400; ++i) rig.rotor->findGroundEffect(&rig.deck, &rig.s);
    EXPECT_FLOAT_EQ(-1, rig.rotor->balance());
}

TEST(RotorTranslationalLift, FromOneOverMaxFactorAtRestToOne)
{
    GroundRig rig(1000);
    float still[3] = {0, 0, 0}, fast[3] = {400, 0, 0}, climb[3] = {0, 0, 400};
    rig.rotor->calcLiftFactor(still, 1.2f, &rig.s);
    // Only flow across the disc counts. At rest the factor is 1 / 1.3, about 0.77, and it
    // approaches 1 as the cross flow grows; a climb along the axis leaves it at the value for
    // rest.
    EXPECT_FLOAT_EQ(1 / 1.3f, rig.rotor->fTranslift());
    rig.rotor->calcLiftFactor(fast, 1.2f, &rig.s);
    EXPECT_NEAR(1, rig.rotor->fTranslift(), 1e-6);
    rig.rotor->calcLiftFactor(climb, 1.2f, &rig.s); // along the axis: no cross flow
    EXPECT_FLOAT_EQ(1 / 1.3f, rig.rotor->fTranslift());
    EXPECT_FLOAT_EQ(rig.rotor->fTranslift() * rig.rotor->fGroundEffect(), rig.rotor->getLiftFactor());
}

TEST(RotorDownwash, BlowsDownstreamOnly)
{
    auto r = defaultRotor(0);
    r->compile();
    float rot[3] = {0, 0, 0}, v[3] = {0, 0, 0}, w[3];
    r->update(0.01f, 1, 0, rot);
    // The first two points are 3 m from the disc on its axis, one on each side. The third is 30 m
    // out, far beyond the 5.1 m radius, so it must stay outside the stream.
    float below[3] = {0, 0, -3}, above[3] = {0, 0, 3}, beside[3] = {30, 0, 1};

    r->setCollective(1); // positive pitch pushes the air down
    r->getDownWash(below, v, w);
    EXPECT_LT(w[2], -1);
    r->getDownWash(above, v, w);
    EXPECT_EQ(0, w[2]);
    r->getDownWash(beside, v, w);
    EXPECT_EQ(0, w[2]);

    // The default minimum is only -0.2 degrees; lowering it to -10 gives a clearly negative pitch,
    // which reverses the stream and makes the upper side the downstream one.
    r->setMinCollective(-10);
    r->setCollective(-1); // negative pitch: the sides swap
    r->getDownWash(above, v, w);
    EXPECT_NE(0, w[2]);
    r->getDownWash(below, v, w);
    EXPECT_EQ(0, w[2]);
}

TEST(RotorOutputs, NamedRotorListsItsValuesAndBlades)
{
    auto r = defaultRotor();
    r->compile();
    char path[300];
    float value;
    EXPECT_EQ(0, r->getPropertyOutput(0, path, &value)); // no name: nothing

    r->setName("main");
    int count = 0;
    std::string last;
    // The return value is the index to ask for next, and 0 marks the end, so the loop steps
    // through the assignment in its condition. Adding an increment would skip every second output.
    for (int i = 0; (i = r->getPropertyOutput(i, path, &value)) != 0;) {
        ++count;
        last = path;
    }
    // Ten values belong to the rotor and three to each of the four blades, 22 in all, with the
    // blades listed last.
    EXPECT_EQ(10 + 3 * 4, count);
    EXPECT_EQ("/rotors/main/blade[3]/incidence-deg", last);
    ASSERT_EQ(8, r->getPropertyOutput(7, path, &value));
    EXPECT_STREQ("/rotors/main/balance", path);
    EXPECT_FLOAT_EQ(1, value);
}

TEST(Rotorgear, EngineTorqueBalancesTheRotor)
{
    Rotorgear gear;
    // release() gives up the unique_ptr's ownership, so the test must not delete the rotor; it
    // only borrows it back through getRotor().
    gear.addRotor(defaultRotor().release());
    gear.compile();
    gear.setEngineOn(1);
    Rotor* r = gear.getRotor(0);
    r->setOmegarelneu(0.9f);
    float w[3] = {0, 0, 0}, torque[3];
    gear.update(w, 0.01f);
    EXPECT_FLOAT_EQ(0.9f * r->omegan(), r->omega());

    // Nominal speed squared times the moment of inertia turns a power surplus into an acceleration
    // of the relative speed: a surplus of 0.01 × inertia gives 0.01 per second.
    const float inertia = r->omegan() * r->omegan() * r->torqueOfInertia();
    const float power = 450000 - 1; // full engine less friction
    // Aerodynamic torque just under the engine's: accelerates by the small
    // difference, and the gear's torque balance equals the engine power.
    float aero = power - 0.01f * inertia;
    // A load has a negative sign, and torque is power divided by the nominal speed.
    r->setTorque(-aero / r->omegan());
    gear.calcForces(torque);
    EXPECT_NEAR(0.01f, gear.getDdtOmega(), 1e-4);
    EXPECT_NEAR(power, gear.getTotalTorque(), power * 1e-5);
    // calcForces() takes no time step and uses the one last given to update(): 0.9 + 0.01 × 0.01 =
    // 0.9001.
    EXPECT_NEAR(0.9f + 0.01f * 0.01f, r->omegarelneu(), 1e-6);
    // The reaction of the spin-up acts about the rotor axis.
    EXPECT_EQ(0, torque[0]);
    EXPECT_EQ(0, torque[1]);
    EXPECT_NEAR(gear.getDdtOmega() * r->omegan() * r->torqueOfInertia(), torque[2], std::fabs(torque[2]) * 1e-5);

    // Little load: the spin-up is held to the engine's acceleration limit.
    r->setOmegarelneu(0.9f);
    // The calcForces() call above has already advanced the speed, so it is set back and passed
    // through update() again before the second load.
    gear.update(w, 0.01f);
    r->setTorque(-1000);
    gear.calcForces(torque);
    EXPECT_FLOAT_EQ(0.05f, gear.getDdtOmega());
}

TEST(Rotorgear, RelativeSpeedAndAccelerationStayInRange)
{
    Rotorgear gear;
    gear.addRotor(defaultRotor().release());
    gear.compile();
    Rotor* r = gear.getRotor(0);
    float w[3] = {0, 0, 0}, torque[3];
    struct Case {
        float rel, aero;
    };
    // The first two cases start at the ends of the allowed range and push outwards. With a step of
    // 1 s even the limited acceleration of 5.5 would overshoot, 2.5 + 5.5 = 8, so the speed needs
    // its own clamp as well.
    const Case cases[] = {{2.5f, 1e9f}, {-0.5f, -1e9f}, {1, 1e12f}, {1, -1e12f}};
    for (const Case& c : cases) {
        r->setOmegarelneu(c.rel);
        gear.update(w, 1.0f);
        r->setTorque(c.aero);
        gear.calcForces(torque);
        EXPECT_LE(std::fabs(gear.getDdtOmega()), 5.5f);
        EXPECT_GE(r->omegarelneu(), -0.5f);
        EXPECT_LE(r->omegarelneu(), 2.5f);
    }
}

TEST(Rotorgear, WithoutEnginePowerTheSpeedIsHeldAtNominal)
{
    Rotorgear gear;
    // With no engine power nothing could balance the drag, so the relative speed goes from 0.7
    // straight to 1, and the acceleration is reported as 0 so that this jump causes no reaction
    // torque.
    gear.setParameter("max_power_engine", 0);
    gear.addRotor(defaultRotor().release());
    gear.compile();
    Rotor* r = gear.getRotor(0);
    r->setOmegarelneu(0.7f);
    float w[3] = {0, 0, 0}, torque[3];
    gear.update(w, 0.01f);
    r->setTorque(-100); // drag slows it: the balance step applies
    gear.calcForces(torque);
    EXPECT_EQ(0, gear.getDdtOmega());
    EXPECT_FLOAT_EQ(1, r->omegarelneu());
}

TEST(Rotorgear, Parameters)
{
    Rotorgear gear;
    gear.setParameter("max_power_engine", 300);
    gear.setParameter("engine_accel_limit", 5);
    gear.setParameter("rotorgear_friction", 2);
    // Power and friction are scaled by 1000 and the acceleration limit is given in percent, so
    // 300, 5 and 2 are stored as 300000, 0.05 and 2000.
    EXPECT_FLOAT_EQ(300000, gear.getMaxPowerEngine());
    EXPECT_FLOAT_EQ(0.05f, gear.getEngineAccelLimit());
    EXPECT_FLOAT_EQ(2000, gear.getRotorgearFriction());
    gear.setParameter("bogus", 1);
    EXPECT_FLOAT_EQ(300000, gear.getMaxPowerEngine());
    EXPECT_FALSE(gear.isInUse());
    char path[300];
    float v;
    // A gear without rotors still offers its total torque at index 0; the 0 returned for index 1
    // ends the list.
    EXPECT_EQ(1, gear.getPropertyOutput(0, path, &v));
    EXPECT_STREQ("/rotors/gear/total-torque", path);
    EXPECT_EQ(0, gear.getPropertyOutput(1, path, &v));
}

} // namespace
