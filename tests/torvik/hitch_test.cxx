/*
 * Tests a tow hitch first as a bare rope between two points, then as a winch tow, then as an
 * aerotow behind another model in a property tree. Forces come from calcForce, which also breaks
 * an overloaded rope, while update does the time-dependent work: locking, reeling, following the
 * partner and posting messages. A test that needs both must therefore call both. The winch and
 * partner commands act on a press, so a call with false has to come before the call with true. The
 * rope tests need no tree, the middle tests read results from a fake one, and the last test
 * repeats the main path on the real property tree.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <FDM/Torvik/Hitch.hxx>
#include <FDM/Torvik/State.hxx>

#include "fake_tree.hxx"

using namespace torvik;
using torvik_test::FakeTree;

namespace {

// A hitch at the body origin, the aircraft at rest at the global origin,
// the ground 100 km below (the default plane), the tow end at x metres.
struct RopeRig {
    Hitch hitch{"winch"};
    State s;
    // With these settings the pull is 1000 * (distance - length) / length newtons, so a rope
    // breaks once it is stretched by half its length. Weight is zero to keep the force purely
    // along x; tests that need sag set it again.
    explicit RopeRig(float length, double x = 0)
    {
        hitch.setTowLength(length);
        hitch.setWeightPerMeter(0);
        hitch.setElastic(1000);
        hitch.setBreakForce(500);
        double end[3] = {x, 0, 0};
        hitch.setGlobalPosition(end);
        hitch.setOpen(false);
    }
    void force(float* f) const
    {
        float at[3];
        hitch.getForce(f, at);
    }
};

// The limit is inclusive: at 14.9 m the pull is 1000 * 4.9 / 10 = 490 N and the rope holds, at 15
// m it is exactly 500 N and breaks. A break also opens the hitch and leaves no force in the same
// calcForce call. At 9 m the rope is slack and must not push.
TEST(Hitch, ShortRopeBreaksAtItsBreakForce)
{
    struct Case {
        double dist;
        bool broken;
    };
    // 10 m of rope, 1000 N at 100 % stretch, breaking at 500 N.
    const Case cases[] = {{9, false}, {14.9, false}, {15, true}, {40, true}};
    for (const Case& c : cases) {
        RopeRig rig(10, c.dist);
        rig.hitch.calcForce(nullptr, nullptr, &rig.s);
        float f[3];
        rig.force(f);
        EXPECT_EQ(c.broken, rig.hitch.isBroken()) << c.dist;
        EXPECT_EQ(c.broken, rig.hitch.isOpen()) << c.dist;
        float expected = c.broken || c.dist <= 10 ? 0 : static_cast<float>(1000 * (c.dist - 10) / 10);
        EXPECT_NEAR(expected, f[0], 1e-3) << c.dist;
        EXPECT_EQ(0, f[1]);
    }
}

// Stretch is relative to the rope length, so a length of zero would divide by zero. With no
// distance either, the quotient is 0 / 0, and a NaN here would spread into the forces on the
// aircraft.
TEST(Hitch, RopeWithoutLengthIsDefined)
{
    RopeRig tense(0, 5); // under tension: twice the break force, broken at once
    tense.hitch.calcForce(nullptr, nullptr, &tense.s);
    EXPECT_TRUE(tense.hitch.isBroken());

    RopeRig slack(0, 0); // hitch and tow end in one point
    slack.hitch.setWeightPerMeter(1);
    slack.hitch.calcForce(nullptr, nullptr, &slack.s);
    float f[3];
    slack.force(f);
    for (float x : f) EXPECT_TRUE(std::isfinite(x));
    EXPECT_FALSE(slack.hitch.isBroken());
    float end[3];
    // The far end has its own force result, so it needs its own check for finite values.
    slack.hitch.getTowEndForce(end);
    for (float x : end) EXPECT_TRUE(std::isfinite(x));
}

TEST(Hitch, ReleasedHitchAppliesNoForce)
{
    // At 14 m the closed hitch would pull with 400 N, below the 500 N limit, so the zero force can
    // only come from the release and not from a break.
    RopeRig rig(10, 14);
    rig.hitch.setOpen(true);
    rig.hitch.calcForce(nullptr, nullptr, &rig.s);
    float f[3];
    rig.force(f);
    EXPECT_EQ(0, f[0]);
    EXPECT_EQ(0, f[1]);
    EXPECT_EQ(0, f[2]);
}

// setOpen compares with the previous command, not with the present state. A host that sends
// "closed" every frame would otherwise reconnect a rope that has just broken.
TEST(Hitch, OpenCommandActsOnChangeOnly)
{
    RopeRig rig(10, 40);
    rig.hitch.calcForce(nullptr, nullptr, &rig.s); // breaks: open
    ASSERT_TRUE(rig.hitch.isOpen());
    rig.hitch.setOpen(false); // still the last command: stays open
    EXPECT_TRUE(rig.hitch.isOpen());
    // Going through true makes the following false a new command, which closes the hitch even
    // after a break.
    rig.hitch.setOpen(true);
    rig.hitch.setOpen(false);
    EXPECT_FALSE(rig.hitch.isOpen());
}

TEST(Hitch, HighAboveTheGroundTheRopeHangsFree)
{
    RopeRig rig(10, 12);
    rig.hitch.setWeightPerMeter(1);
    // The limit is raised far above the load so that the rope cannot break and the force stays
    // readable.
    rig.hitch.setBreakForce(1e6f);
    rig.hitch.calcForce(nullptr, nullptr, &rig.s);
    // -1 marks that no part of the rope touches the ground; a real position lies between 0 and 1,
    // as the sagging rope below shows.
    EXPECT_EQ(-1, rig.hitch.getLowestPointPosition());
    EXPECT_EQ(-1, rig.hitch.getLowestPointDepth());
    float f[3];
    rig.force(f);
    // Level rope: hitch and tow end share the weight equally.
    EXPECT_NEAR(-0.5f * 10 * 9.81f, f[2], 1e-3);
    // The 2 m of stretch on 10 m give 1000 * 2 / 10 = 200 N along x, unchanged by the weight.
    EXPECT_NEAR(200, f[0], 1e-3);
}

TEST(Hitch, SaggingRopeTouchesTheGround)
{
    // Twice as much rope as distance, so there is no tension and the slack can reach the ground 2
    // m down.
    RopeRig rig(100, 50);
    rig.hitch.setWeightPerMeter(1);
    rig.hitch.setBreakForce(1e6f);
    double ground[4] = {0, 0, 1, -2}; // 2 m below the hitch
    float vel[3] = {0, 0, 0};
    rig.hitch.setGlobalGround(ground, vel);
    rig.hitch.calcForce(nullptr, nullptr, &rig.s);
    EXPECT_GE(rig.hitch.getLowestPointPosition(), 0);
    EXPECT_LE(rig.hitch.getLowestPointPosition(), 1);
    EXPECT_FLOAT_EQ(2, rig.hitch.getHitchHeight());
    float f[3];
    rig.force(f);
    // The ground carries most of the slack rope.
    EXPECT_GT(f[2], -0.5f * 100 * 9.81f);
    EXPECT_LT(f[2], 0);
}

// A winch tow that is already locked. The order of the steps matters: the false call arms the
// placement, and the initial length, the ground and the state must be known before the true call
// places the winch. Members are destroyed in reverse order, so the hitch goes while the tree still
// exists.
struct WinchRig {
    FakeTree tree;
    Hitch hitch{"winch"};
    State s;
    WinchRig()
    {
        hitch.setWinchPositionAuto(false);
        hitch.setWinchInitialTowLength(500);
        double ground[4] = {0, 0, 1, -1};
        float vel[3] = {0, 0, 0};
        hitch.setGlobalGround(ground, vel);
        hitch.calcForce(nullptr, nullptr, &s); // the hitch learns its state
        hitch.setWinchPositionAuto(true);
        hitch.update(0.1f); // locks
    }
};

TEST(Hitch, WinchIsPlacedAheadAndLocks)
{
    WinchRig rig;
    EXPECT_EQ("Locked hitch winch 0!", rig.tree.lastMessage("/sim/messages/pilot"));
    EXPECT_FALSE(rig.hitch.isOpen());
    double end[3];
    rig.hitch.getTowEndPosition(end);
    // The winch stands 499 m ahead and 1 m down on the ground plane, about 499.001 m from the
    // hitch, so the 500 m rope is long enough to lock.
    EXPECT_NEAR(499, end[0], 1e-3);
    EXPECT_NEAR(-1, end[2], 1e-6);
    EXPECT_FLOAT_EQ(500, rig.hitch.getTowLength());
    // Held: a second placement waits for the control to return to zero.
    rig.hitch.setTowLength(300);
    rig.hitch.setWinchPositionAuto(true);
    EXPECT_FLOAT_EQ(300, rig.hitch.getTowLength());
}

TEST(Hitch, WinchReelsInWithinItsLimits)
{
    WinchRig rig;
    rig.hitch.setWinchRelSpeed(1);
    rig.hitch.update(0.1f);
    // Full relative speed reels in 40 m/s here, so one step of 0.1 s takes 4 m off the rope.
    EXPECT_FLOAT_EQ(500 - 0.1f * 40, rig.hitch.getTowLength());

    rig.hitch.setWinchMinTowLength(490);
    // Ten steps would take up to 40 m, well past the minimum, so the length has to be clamped at
    // 490 and not merely stop near it.
    for (int i = 0; i < 10; ++i) rig.hitch.update(0.1f);
    EXPECT_FLOAT_EQ(490, rig.hitch.getTowLength());
    EXPECT_FLOAT_EQ(1, rig.hitch.getWinchRelSpeed()); // keeps reeling

    rig.hitch.setWinchMaxTowLength(495);
    rig.hitch.setWinchRelSpeed(-1);
    // The two ends differ: reaching the minimum keeps the commanded speed, reaching the maximum
    // resets it to 0.
    for (int i = 0; i < 10; ++i) rig.hitch.update(0.1f);
    EXPECT_FLOAT_EQ(495, rig.hitch.getTowLength());
    EXPECT_EQ(0, rig.hitch.getWinchRelSpeed()); // paying out stops at the end
}

TEST(Hitch, LockingNeedsEnoughRope)
{
    struct Case {
        float dist;
        bool locks;
    };
    // The hitch starts with a 60 m rope. The lock check allows a small relative excess for
    // rounding: 60.0003 m still locks, 60.006 m does not and the hitch opens again.
    const Case cases[] = {{60, true}, {60 * 1.000005f, true}, {60 * 1.0001f, false}};
    for (const Case& c : cases) {
        FakeTree tree;
        Hitch hitch("aerotow");
        hitch.setDist(c.dist);
        hitch.setOpen(false);
        hitch.update(0.1f);
        EXPECT_EQ(c.locks, !hitch.isOpen()) << c.dist;
        EXPECT_EQ(c.locks ? "Locked hitch aerotow 0!"
                          : "Could not lock hitch (tow length is insufficient) on hitch aerotow 0!",
                  tree.lastMessage("/sim/messages/pilot"));
    }
}

TEST(Hitch, OpeningReportsTheBreak)
{
    FakeTree tree;
    RopeRig rig(10, 5);
    // The lock check in update uses this distance, so it is set to match the 5 m of the rig before
    // the hitch locks.
    rig.hitch.setDist(5);
    rig.hitch.update(0.1f);
    // Now 45 m apart on a 10 m rope, the pull would be 3500 N. calcForce breaks the rope, and the
    // message follows in the next update.
    rig.s.pos[0] = -40; // the rope snaps
    rig.hitch.calcForce(nullptr, nullptr, &rig.s);
    rig.hitch.update(0.1f);
    EXPECT_EQ("Oh no, the tow is broken", tree.lastMessage("/sim/messages/pilot"));
}

// An aerotow with one tug 30 m away, within the default 60 m of rope. The hitch is built in the
// constructor body because /sim/hitches has to be there when it publishes its node, and a pointer
// lets a test destroy it before the tree.
struct TowRig {
    FakeTree tree;
    std::unique_ptr<Hitch> hitch;
    State s;
    TowRig()
    {
        tree.node("/sim/hitches");
        addTug("aircraft", 0, "TUG", 30);
        hitch = std::make_unique<Hitch>("aerotow");
        // Arms the search: a call with true is ignored until the control has been seen released.
        hitch->findBestAIObject(false);
    }
    void addTug(const char* kind, int index, const char* callsign, double x)
    {
        std::string base = std::string("/ai/models/") + kind + "[" + std::to_string(index) + "]/";
        tree.node(base + "callsign").setString("", callsign);
        // The id depends on the slot, so a tug that returns in slot 3 has id 10 instead of 7 and
        // can be recognised only by its callsign.
        tree.node(base + "id").setDouble("", 7 + index);
        tree.node(base + "position/global-x").setDouble("", x);
        tree.node(base + "position/global-y").setDouble("", 0);
        tree.node(base + "position/global-z").setDouble("", 0);
    }
};

TEST(Hitch, PublishesItsStateUnderSimHitches)
{
    TowRig rig;
    auto& node = rig.tree.node("/sim/hitches/aerotow");
    EXPECT_TRUE(node.isTied("tow/length"));
    EXPECT_DOUBLE_EQ(60, node.getDouble("tow/length", 0));
    rig.hitch->setTowLength(30);
    EXPECT_DOUBLE_EQ(30, node.getDouble("tow/length", 0));
    // The default of true makes a missing node fail the test as well.
    EXPECT_FALSE(node.getBool("broken", true));
    rig.hitch.reset();
    EXPECT_FALSE(node.isTied("tow/length"));
    EXPECT_DOUBLE_EQ(30, node.getDouble("tow/length", 0)); // the last value stays
}

TEST(Hitch, FindsTheNearestTugOncePerPress)
{
    TowRig rig;
    // Both aircraft are within the 60 m rope, so the choice rests on distance alone, while the
    // ship at 1 m must lose by its kind.
    rig.addTug("aircraft", 1, "FAR", 55);
    rig.addTug("ship", 0, "BOAT", 1); // not an aircraft
    rig.hitch->findBestAIObject(true);
    EXPECT_EQ("aircraft[0]", rig.hitch->getConnectedPropertyNode());
    EXPECT_EQ(7, rig.hitch->getPartnerId());
    EXPECT_FALSE(rig.hitch->isOpen());
    EXPECT_EQ("TUG, I am on your hook, distance 30 meter.", rig.tree.lastMessage("/sim/messages/pilot"));
    EXPECT_FLOAT_EQ(30, rig.hitch->getDist());

    // A second hitch on the same held control does nothing.
    Hitch other("second");
    other.findBestAIObject(true);
    EXPECT_EQ("", other.getConnectedPropertyNode());
    other.findBestAIObject(false);
    other.findBestAIObject(true);
    EXPECT_EQ("aircraft[0]", other.getConnectedPropertyNode());
}

TEST(Hitch, NoTugInReach)
{
    TowRig rig;
    // The tug at 30 m is now beyond the rope length, which also limits the search.
    rig.hitch->setTowLength(20);
    rig.hitch->findBestAIObject(true);
    EXPECT_EQ("Sorry, no aircraft for aerotow!", rig.tree.lastMessage("/sim/messages/atc"));
    EXPECT_TRUE(rig.hitch->isOpen());
}

TEST(Hitch, VanishedPartnerIsDroppedAndFoundAgainByCallsign)
{
    TowRig rig;
    rig.hitch->findBestAIObject(true);
    ASSERT_EQ("aircraft[0]", rig.hitch->getConnectedPropertyNode());
    rig.hitch->update(0.1f);
    double end[3];
    rig.hitch->getTowEndPosition(end);
    EXPECT_DOUBLE_EQ(30, end[0]);

    rig.tree.node("/ai/models").remove("aircraft", 0);
    rig.hitch->update(0.1f);
    EXPECT_EQ("", rig.hitch->getConnectedPropertyNode());
    rig.hitch->getTowEndPosition(end);
    // Without a partner the tow end stays at its last known position.
    EXPECT_DOUBLE_EQ(30, end[0]);

    // Another model takes the old slot: not our partner.
    rig.addTug("aircraft", 0, "OTHER", 5);
    rig.hitch->update(0.1f);
    EXPECT_EQ("", rig.hitch->getConnectedPropertyNode());

    // The tug comes back under another slot; the search finds it within
    // its ten-second period.
    rig.addTug("aircraft", 3, "TUG", 40);
    // 110 steps of 0.1 s cover 11 s, a little more than one search period, and the loop stops at
    // the first match. The tow end is already at the new position after that same update.
    for (int i = 0; i < 110 && rig.hitch->getConnectedPropertyNode().empty(); ++i) rig.hitch->update(0.1f);
    EXPECT_EQ("aircraft[3]", rig.hitch->getConnectedPropertyNode());
    rig.hitch->getTowEndPosition(end);
    EXPECT_DOUBLE_EQ(40, end[0]);
}

TEST(Hitch, PartnerReleaseOpensOurHitch)
{
    TowRig rig;
    rig.hitch->findBestAIObject(true);
    rig.tree.node("/ai/models/aircraft[0]/sim/hitches/aerotow/open").setBool("", false);
    rig.hitch->update(0.1f);
    // A closed partner hitch leaves ours closed, so the opening below is caused by the flag
    // turning true.
    EXPECT_FALSE(rig.hitch->isOpen());
    rig.tree.node("/ai/models/aircraft[0]/sim/hitches/aerotow/open").setBool("", true);
    rig.hitch->update(0.1f);
    EXPECT_TRUE(rig.hitch->isOpen());
    EXPECT_EQ("TUG: I have released the tow!", rig.tree.lastMessage("/sim/messages/ai-plane"));
}

} // namespace

#include <zentor/props/props.hxx>

namespace {

// The hitch on the core property tree.
struct PropertyRig {
    ZTSharedPtr<ZTPropertyNode> root{new ZTPropertyNode};
    std::unique_ptr<HostTree> tree = makePropertyTree(root.get());
    PropertyRig()
    {
        setHostTree(tree.get());
        root->getNode("sim/hitches", true);
        ZTPropertyNode* tug = root->getNode("ai/models/aircraft[2]", true);
        tug->setStringValue("callsign", "TUG");
        tug->setIntValue("id", 12);
        tug->setDoubleValue("position/global-x", 25);
        tug->setDoubleValue("position/global-y", 0);
        tug->setDoubleValue("position/global-z", 0);
    }
    ~PropertyRig() { setHostTree(nullptr); }
};

TEST(HitchOnPropertyTree, TiesAndPartnerLifetime)
{
    PropertyRig rig;
    {
        Hitch hitch("aerotow");
        ZTPropertyNode* node = rig.root->getNode("sim/hitches/aerotow");
        ASSERT_NE(nullptr, node);
        EXPECT_FLOAT_EQ(60, node->getFloatValue("tow/length"));
        hitch.setTowLength(45);
        EXPECT_FLOAT_EQ(45, node->getFloatValue("tow/length"));
        node->setFloatValue("tow/break-force", 1234); // the host writes through the tie
        // An empty string instead of the fallback shows that the node exists before any partner is
        // found.
        EXPECT_EQ("", node->getStringValue("tow/node", "missing"));

        hitch.findBestAIObject(false);
        hitch.findBestAIObject(true);
        EXPECT_EQ("aircraft[2]", hitch.getConnectedPropertyNode());
        EXPECT_EQ("aircraft[2]", node->getStringValue("tow/node"));
        EXPECT_EQ("TUG", node->getStringValue("tow/connected-to-ai-or-mp-callsign"));
        EXPECT_EQ("TUG, I am on your hook, distance 25 meter.",
                  rig.root->getStringValue("sim/messages/pilot"));

        // The partner leaves the tree while the hitch still refers to it.
        rig.root->getNode("ai/models")->removeChild("aircraft", 2);
        hitch.update(0.1f);
        EXPECT_EQ("", hitch.getConnectedPropertyNode());
    }
    // Untied on destruction: the node keeps the last value.
    EXPECT_FLOAT_EQ(45, rig.root->getFloatValue("sim/hitches/aerotow/tow/length"));
    // Were the tie still in place, this write would go to the destroyed hitch.
    rig.root->setFloatValue("sim/hitches/aerotow/tow/length", 10);
    EXPECT_FLOAT_EQ(10, rig.root->getFloatValue("sim/hitches/aerotow/tow/length"));
}

} // namespace
