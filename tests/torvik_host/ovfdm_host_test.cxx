// The loader's property exchange with a host tree: static outputs, control
// outputs scaled into their property ranges, engine and tank nodes.
#include <gtest/gtest.h>

#include <string>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/xml/XMLVisitor.hxx>

#include <FDM/Torvik/OVFDM.hxx>

#include "host_tree.hxx"

using torvik::OVFDM;

namespace {

// Wraps the body in an airplane element, so a test spells out just the parts it is about. The
// whole document is parsed from memory into the given fdm.
void loadText(OVFDM& fdm, const std::string& body)
{
    const std::string doc = "<airplane mass=\"2000\" version=\"2018.1\">" + body + "</airplane>";
    readXML(doc.data(), static_cast<int>(doc.size()), fdm);
}

// The odd default stands for a missing property: it equals none of the fixed values expected here
// and also fails the greater-than check on the weight.
float value(const char* path) { return testHostRoot()->getFloatValue(path, -12345); }

} // namespace

TEST(OVFDMHost, StaticOutputsOfTheTrainer)
{
    OVFDM fdm;
    readXML(ZTPath(std::string(ZT_DATA_DIR) + "/Aircraft/Kestrel/kestrel.xml"), fdm);
    fdm.getAirplane()->compile();
    fdm.initProperties();
    EXPECT_EQ(testHostRoot()->getIntValue("/fdm/torvik/config-version", -1), 3);
    EXPECT_NEAR(value("/consumables/fuel/tank[0]/level-lbs"), 130, 1e-3);
    EXPECT_NEAR(value("/consumables/fuel/tank[1]/density-ppg"), 6, 1e-4);
    // 130 lb at 6 lb per gallon gives 21.67 gallons.
    EXPECT_NEAR(value("/consumables/fuel/tank[1]/capacity-gal_us"), 130.0 / 6, 1e-3);
    EXPECT_TRUE(testHostRoot()->getBoolValue("/controls/gear/gear-down", false));
    EXPECT_FLOAT_EQ(value("/fdm/torvik/model/cg-x-max"), 0.9f); // the nose gear
    EXPECT_NE(testHostRoot()->getNode("/engines/engine[0]/rpm"), nullptr);
    EXPECT_NE(testHostRoot()->getNode("/engines/engine[0]/mp-inhg"), nullptr);
    EXPECT_EQ(testHostRoot()->getNode("/engines/engine[0]/n1"), nullptr);

    // The host writes the rpm after initProperties and before the first step; the step must leave
    // it within 0.5 of 2000.
    testHostRoot()->setFloatValue("/engines/engine[0]/rpm", 2000);
    fdm.step(1.0f / 30);
    EXPECT_NEAR(value("/engines/engine[0]/rpm"), 2000, 0.5);
    EXPECT_GT(value("/fdm/torvik/gross-weight-lbs"), 2000);
    // Two absent properties would compare equal through their common default, so this line relies
    // on the check above it, which proves that one of them holds a real weight.
    EXPECT_FLOAT_EQ(value("/torvik/gross-weight-lbs"), value("/fdm/torvik/gross-weight-lbs"));
}

// Input 0.5 in the range 0 to 100 becomes 0 + 0.5 * 100 = 50. The flap outputs give no range and
// pass 0.3 on unchanged. With split set, the right side gets the negated value, and an output that
// names no side reads as the left one does.
TEST(OVFDMHost, ControlOutputsAreScaledIntoTheirRange)
{
    OVFDM fdm;
    loadText(fdm, "<jet x=\"0\" y=\"0\" z=\"0\" mass=\"100\" thrust=\"1000\">"
                  "<control-input axis=\"/host/throttle\" control=\"THROTTLE\"/>"
                  "<control-output control=\"THROTTLE\" prop=\"/host/throttle-pct\" min=\"0\" max=\"100\"/>"
                  "</jet>"
                  "<wing x=\"0\" y=\"0.5\" z=\"0\" chord=\"1\" length=\"4\">"
                  "<flap1 start=\"0.5\" end=\"1\" lift=\"1.2\" drag=\"1.1\"/>"
                  "<control-input axis=\"/host/aileron\" control=\"FLAP1\" split=\"1\"/>"
                  "<control-output control=\"FLAP1\" prop=\"/host/left\"/>"
                  "<control-output control=\"FLAP1\" side=\"left\" prop=\"/host/left2\"/>"
                  "<control-output control=\"FLAP1\" side=\"right\" prop=\"/host/right\"/>"
                  "</wing>");
    fdm.initProperties();
    // Both inputs must be in the tree before the step, since the single step below has to carry
    // them through to the outputs.
    testHostRoot()->setFloatValue("/host/throttle", 0.5f);
    testHostRoot()->setFloatValue("/host/aileron", 0.3f);
    fdm.step(1.0f / 30);
    EXPECT_FLOAT_EQ(value("/host/throttle-pct"), 50);
    EXPECT_FLOAT_EQ(value("/host/left"), 0.3f);
    EXPECT_FLOAT_EQ(value("/host/left2"), 0.3f);
    EXPECT_FLOAT_EQ(value("/host/right"), -0.3f);
    EXPECT_NE(testHostRoot()->getNode("/engines/engine[0]/n1"), nullptr);
    EXPECT_NE(testHostRoot()->getNode("/engines/engine[0]/oilt-norm"), nullptr);
}

// The structural masses are scaled to the empty weight at compile; the wings'
// "weight" outputs must tell the scaled masses, not the raw area^1.5 sums.
TEST(OVFDMHost, WingWeightOutputsAreTheScaledMasses)
{
    OVFDM fdm;
    readXML(ZTPath(std::string(ZT_DATA_DIR) + "/Aircraft/Kestrel/kestrel.xml"), fdm);
    // The nodes read below must exist after compile alone; initProperties and step are not called
    // in this test.
    fdm.getAirplane()->compile();
    ZTPropertyNode* wings = testHostRoot()->getNode("/fdm/torvik/model/wings");
    ZTPropertyNode* masses = testHostRoot()->getNode("/fdm/torvik/model/masses");
    ASSERT_NE(wings, nullptr);
    ASSERT_NE(masses, nullptr);
    for (const char* name : {"wing", "tail", "stab"}) {
        SCOPED_TRACE(name);
        ZTPropertyNode* wing = wings->getChild(name);
        ASSERT_NE(wing, nullptr);
        ZTPropertyNode* surfaces = wing->getChild("surfaces");
        ASSERT_NE(surfaces, nullptr);
        double sum = 0;
        for (int i = 0; i < surfaces->nChildren(); ++i) {
            const int id = surfaces->getChild(i)->getIntValue("mass-id", -1);
            // A surface without a mass-id reads as -1 and ends the test here, before the id is
            // used to look up a mass.
            ASSERT_GE(id, 0);
            sum += masses->getChild("mass", id)->getFloatValue("mass", -1);
        }
        double sections = 0;
        // Stops at the first missing index, so the sections have to be numbered from 0 without
        // gaps.
        for (int i = 0; wing->getChild("section", i); ++i)
            sections += wing->getChild("section", i)->getFloatValue("weight", -1);
        const double weight = wing->getFloatValue("weight", -1);
        // Rules out a pass on nothing: a missing weight reads as -1, and a sum of 0 could not
        // match a positive weight.
        EXPECT_GT(weight, 0);
        // The tolerance is relative, 0.1% of the sum, so it fits light and heavy wings alike.
        EXPECT_NEAR(weight, sum, 1e-3 * sum);
        EXPECT_NEAR(sections, sum, 1e-3 * sum);
    }
}
