#include <gtest/gtest.h>

#include <FDM/Torvik/HostProperties.hxx>
#include <FDM/Torvik/OutputNode.hxx>
#include <FDM/Torvik/RigidBody.hxx>

using torvik::OutputNode;

TEST(StandaloneHost, HoldsNoTree)
{
    for (float def : {0.0f, 1.0f, -42.5f}) EXPECT_EQ(globalGetValue("/sim/any", def), 0.0f);
    EXPECT_EQ(globalGetNode("/fdm/torvik", true), nullptr);
    EXPECT_EQ(globalGetIndexedNode("/fdm/torvik/x", 3, true), nullptr);
    EXPECT_FALSE(globalSetBool("/a", true));
    EXPECT_FALSE(globalSetDouble("/a", 1));
    EXPECT_FALSE(globalSetFloat("/a", 1));
    EXPECT_FALSE(globalSetString("/a", "b"));
    EXPECT_EQ(globalGetValue("/a", 5), 0.0f); // nothing was stored

    // Output handles stay empty and writing through them is harmless.
    OutputNode n = OutputNode::global("/fdm/torvik/model/masses");
    EXPECT_FALSE(n);
    EXPECT_FALSE(n.child("mass", 2));
    n.setFloat("mass", 3);
    // A model part with outputs works the same without them.
    torvik::RigidBody b;
    float p[3] = {1, 0, 0};
    b.addMass(2, p, true);
    b.recalc();
    EXPECT_EQ(b.getTotalMass(), 2.0f);
}
