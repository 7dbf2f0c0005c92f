// The airplane: compile failures, the rotorcraft path, the solver's
// iteration limit and the convergence damping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/xml/XMLVisitor.hxx>

#include <FDM/Torvik/Airplane.hxx>
#include <FDM/Torvik/Gear.hxx>
#include <FDM/Torvik/OVFDM.hxx>

using torvik::Airplane;
using torvik::OVFDM;

namespace {

std::string aircraft(const char* name)
{
    return std::string(ZT_DATA_DIR) + "/Aircraft/" + name;
}

void loadFile(OVFDM& fdm, const std::string& path) { readXML(ZTPath(path), fdm); }

int contactGears(torvik::Model* m)
{
    int n = 0;
    for (int i = 0; i < m->numGears(); ++i) n += m->getGear(i)->isContactPoint() ? 1 : 0;
    return n;
}

} // namespace

TEST(Airplane, BundledAircraftSolve)
{
    const char* files[] = {"Kestrel/kestrel.xml", "Swift/swift.xml", "Heron/heron.xml",
                           "Petrel/petrel.xml", "Kite/kite.xml"};
    for (const char* f : files) {
        SCOPED_TRACE(f);
        OVFDM fdm;
        loadFile(fdm, aircraft(f));
        Airplane* a = fdm.getAirplane();
        a->compile();
        EXPECT_EQ(a->getFailureMsg(), nullptr) << a->getFailureMsg();
        EXPECT_TRUE(std::isfinite(a->getDragFactor()));
        EXPECT_TRUE(std::isfinite(a->getLiftRatio()));
        EXPECT_LT(std::fabs(a->getCruiseAoA()), 0.17453293f);
    }
}

TEST(Airplane, ZeroLengthFuselageStopsBeforeTheSolver)
{
    OVFDM fdm;
    loadFile(fdm, std::string(ZT_TEST_DATA_DIR) + "/torvik/zero_fuselage.xml");
    Airplane* a = fdm.getAirplane();
    a->compile();
    ASSERT_NE(a->getFailureMsg(), nullptr);
    EXPECT_STREQ(a->getFailureMsg(), "Zero length fuselage");
    EXPECT_EQ(a->getIterations(), 0);
    EXPECT_EQ(contactGears(a->getModel()), 0);
}

TEST(Airplane, NothingToWeighIsAFailureNotNaN)
{
    OVFDM fdm;
    loadFile(fdm, std::string(ZT_TEST_DATA_DIR) + "/torvik/empty.xml");
    Airplane* a = fdm.getAirplane();
    a->compile();
    ASSERT_NE(a->getFailureMsg(), nullptr);
    EXPECT_EQ(std::string(a->getFailureMsg()).rfind("No structural weight", 0), 0u);
    float cg[3];
    a->getModel()->getBody()->getCG(cg);
    for (float c : cg) EXPECT_TRUE(std::isfinite(c));
}

TEST(Airplane, IterationLimit)
{
    OVFDM fdm;
    loadFile(fdm, aircraft("Kestrel/kestrel.xml"));
    Airplane* a = fdm.getAirplane();
    a->setMaxIterations(5);
    a->compile();
    ASSERT_NE(a->getFailureMsg(), nullptr);
    EXPECT_STREQ(a->getFailureMsg(), "Solution failed to converge!");
    EXPECT_EQ(a->getIterations(), 7);
    // Contact points still become gears after a failed solve: three gears,
    // two wing tips, two fuselage ends, the tips of the tail and the fin.
    EXPECT_GT(contactGears(a->getModel()), 4);
}

TEST(Airplane, RotorcraftTakesItsFactorsFromTheRotorGear)
{
    OVFDM fdm;
    loadFile(fdm, aircraft("Kite/kite.xml"));
    Airplane* a = fdm.getAirplane();
    a->compile();
    EXPECT_EQ(a->getFailureMsg(), nullptr);
    EXPECT_EQ(a->getIterations(), 0);
    EXPECT_NEAR(a->getDragFactor(), 0.025f, 1e-5f);
    EXPECT_NEAR(a->getLiftRatio(), 110, 1e-3f);
}

TEST(Airplane, ConvergenceDampsASwingingStep)
{
    Airplane a;
    struct Case {
        float prev, current, expected;
    } cases[] = {
        {0.004f, 0.003f, 0.003f},            // same sign: unchanged
        {0.004f, -0.003f, -0.003f * 0.003f}, // swings back: damped
        {-0.5f, 0.3f, 0.3f},                 // swings, but too far apart
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(a.checkConvergence(c.prev, c.current), c.expected)
            << c.prev << " " << c.current;
}

TEST(Airplane, SolveWeightsAndFuel)
{
    OVFDM fdm;
    loadFile(fdm, aircraft("Kestrel/kestrel.xml"));
    Airplane* a = fdm.getAirplane();
    a->compile();
    // The cruise weight holds the empty mass and half of the fuel.
    const float fuel = 2 * 130 * 0.45359236f;
    EXPECT_FLOAT_EQ(a->getConfiguration(torvik::Configuration::CRUISE).weight,
                    a->getEmptyWeight() + 0.5f * fuel);
    a->setFuelFraction(1);
    EXPECT_FLOAT_EQ(a->getTankFill(0), 130 * 0.45359236f);
}

// A glide angle tilts the cruise flight path down, so that the weight's
// component along the path balances the drag of an airplane without thrust:
// the sailplane trims in a glide, needs more drag for a steeper one, and has
// nothing to balance its drag in level flight.
TEST(Airplane, SailplaneTrimsInAGlide)
{
    struct Case {
        float glideDeg;
        const char* failure; // null: solves
    };
    const Case cases[] = {{0, "dragFactor < 0 (drag > thrust)"}, {2, nullptr}, {3, nullptr}};
    float previousDrag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glideDeg);
        OVFDM fdm;
        loadFile(fdm, aircraft("Heron/heron.xml"));
        Airplane* a = fdm.getAirplane();
        const auto& cruise = a->getConfiguration(torvik::Configuration::CRUISE);
        a->setConfiguration(torvik::Configuration::CRUISE, cruise.speed, cruise.altitude,
                            cruise.fuel, c.glideDeg * 0.017453292f, 0);
        a->compile();
        if (c.failure) {
            ASSERT_NE(a->getFailureMsg(), nullptr);
            EXPECT_STREQ(a->getFailureMsg(), c.failure);
            continue;
        }
        ASSERT_EQ(a->getFailureMsg(), nullptr) << a->getFailureMsg();
        EXPECT_GT(a->getDragFactor(), previousDrag);
        EXPECT_LT(std::fabs(a->getCruiseAoA()), 0.17453293f);
        previousDrag = a->getDragFactor();
    }
}
