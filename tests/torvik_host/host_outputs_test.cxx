/*
 * Drives a rigid body, a surface and a wing directly, without the loader, and checks what they
 * publish in the host's property tree. Each test builds its object, makes the calls that compute
 * its results and then looks the nodes up from testHostRoot(). Fixed expected values differ from
 * the defaults passed with them, so an absent property fails its check.
 */
#include <gtest/gtest.h>

#include <zentor/props/props.hxx>

#include <FDM/Torvik/RigidBody.hxx>
#include <FDM/Torvik/Surface.hxx>
#include <FDM/Torvik/Version.hxx>
#include <FDM/Torvik/Wing.hxx>

#include "host_tree.hxx"

using namespace torvik;

TEST(HostOutputs, MassesReachTheHostTree)
{
    RigidBody b;
    float p1[3] = {1, 2, 3}, p2[3] = {-1, 0, 0};
    b.addMass(5, p1, true);
    int fuel = b.addMass(0, p2);
    // This mass starts at 0 and is set through the index addMass returned. The aggregate is still
    // expected to be 5 with a count of 1, so only the static mass enters it.
    b.setMass(fuel, 7);
    b.recalc();
    ZTPropertyNode* masses = testHostRoot()->getNode("/fdm/torvik/model/masses");
    ASSERT_NE(masses, nullptr);
    EXPECT_FLOAT_EQ(masses->getFloatValue("mass[0]/mass", -1), 5);
    EXPECT_FLOAT_EQ(masses->getFloatValue("mass[0]/pos-z", -1), 3);
    EXPECT_TRUE(masses->getBoolValue("mass[0]/isStatic", false));
    EXPECT_FLOAT_EQ(masses->getFloatValue("mass[1]/mass", -1), 7);
    EXPECT_FALSE(masses->getBoolValue("mass[1]/isStatic", true));
    EXPECT_FLOAT_EQ(masses->getFloatValue("aggregated-mass", -1), 5);
    EXPECT_EQ(masses->getIntValue("aggregated-count", -1), 1);
}

TEST(HostOutputs, SurfaceDebugOutputs)
{
    float pos[3] = {0.5f, 1.5f, 0};
    Surface s(nullptr, pos, 2);
    s.setStall(0, 0.3f);
    s.setStallWidth(0, 0.05f);
    s.setIncidence(0.1f);
    float wind[3] = {-50, 0, 5}, f[3], t[3];
    s.calcForce(wind, 1.225f, 0, f, t);
    ZTPropertyNode* n = testHostRoot()->getNode("/fdm/torvik/debug/surfaces/surface", s.getID());
    ASSERT_NE(n, nullptr);
    EXPECT_FLOAT_EQ(n->getFloatValue("pos-y", -1), 1.5f);
    // 0.1 rad * 180 / pi is 5.7296 degrees.
    EXPECT_NEAR(n->getFloatValue("incidence-deg", -1), 5.7296f, 1e-3);
    EXPECT_FLOAT_EQ(n->getFloatValue("f-z", -1), f[2]);
    EXPECT_FLOAT_EQ(n->getFloatValue("stall-alpha", -1), 0.3f);
    EXPECT_FLOAT_EQ(n->getFloatValue("pg-correction", -1), 1);
    EXPECT_FLOAT_EQ(n->getFloatValue("wavedrag", -1), 0);
}

TEST(HostOutputs, WingProperties)
{
    Version v;
    Wing w(&v, true);
    w.setOutputNode(OutputNode::global("/fdm/torvik/model/wings/wing"));
    float base[3] = {0, 0, 0};
    w.addSection(base, 2, 10, 0.5f, 0, 0, 0, 0, 1, 0);
    w.compile();
    ZTPropertyNode* n = testHostRoot()->getNode("/fdm/torvik/model/wings/wing");
    ASSERT_NE(n, nullptr);
    EXPECT_FLOAT_EQ(n->getFloatValue("wing-span", -1), 20);
    // 15 is 10 * (2 + 2 * 0.5) / 2, the trapezoid of one side, while the span of 20 counts the
    // length 10 twice.
    EXPECT_FLOAT_EQ(n->getFloatValue("wing-area", -1), 15);
    EXPECT_FLOAT_EQ(n->getFloatValue("taper", -1), 0.5f);
    EXPECT_EQ(n->getIntValue("section[0]/surface-count", -1), w.numSurfaces());
}
