/*
 * Drives a PropertyInterpolationMgr by hand: a test starts an interpolation on a property, passes
 * time with update and reads the property back. Between the ends the value is start +
 * easing(elapsed / duration) * (target - start), where the start is what the property holds when
 * the step begins. size() tells what is still running; an interpolation that runs out leaves the
 * list once time has gone past its end, not on reaching it. The later tests change the list from
 * inside update, through a listener armed for one call.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include <zentor/props/PropertyInterpolationMgr.hxx>
#include <zentor/props/props.hxx>

#include "test_support.hxx"

using zentor::PropertyInterpolationMgr;

namespace {

// Targets are handed over as nodes. In calls with *valueNode(...) the temporary pointer is gone at
// the end of the statement, so the manager cannot count on the caller to keep the target for later
// updates.
ZTSharedPtr<ZTPropertyNode> valueNode(double value)
{
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
    node->setDoubleValue(value);
    return node;
}

// Every test gets its own manager and tree. prop is a plain pointer into the tree and stays valid
// through root, which has to be declared before it because its initializer uses root. The new node
// has no value until a test sets one.
class Interpolation : public ::testing::Test {
protected:
    ZTSharedPtr<PropertyInterpolationMgr> mgr{new PropertyInterpolationMgr};
    ZTSharedPtr<ZTPropertyNode> root{new ZTPropertyNode};
    ZTPropertyNode* prop = root->getNode("flaps", true);
};

TEST_F(Interpolation, ChainOfOneAndTwoSecondsSteppedByOneAndAHalf)
{
    prop->setDoubleValue(0.0);
    const PropertyList targets{valueNode(10.0), valueNode(30.0)};
    ASSERT_TRUE(mgr->interpolate(prop, "numeric", targets, {1.0, 2.0}, "linear"));
    mgr->update(1.5);
    // The first step ends at 10; the second runs the surplus 0.5 of its 2 s.
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 15.0);
    // 0.5 s of the second step are used up, and 0.5 + 1.6 = 2.1 passes its 2 s, so the value stops
    // at 30 and the chain leaves the list.
    mgr->update(1.6);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 30.0);
    EXPECT_EQ(mgr->size(), 0u);
}

TEST_F(Interpolation, IntegerPropertiesAreRounded)
{
    prop->setIntValue(0);
    mgr->interpolate(prop, "numeric", *valueNode(3.0), 1.0, "linear");
    // Halfway from 0 to 3 is 1.5, which is written as 2; cutting off the fraction would give 1.
    mgr->update(0.5);
    EXPECT_EQ(prop->getIntValue(), 2);
    EXPECT_EQ(prop->getType(), zentor::props::INT);
    mgr->update(0.5);
    EXPECT_EQ(prop->getIntValue(), 3);
}

TEST_F(Interpolation, LandingExactlyOnTheEndHoldsTheTargetForOneMoreDuration)
{
    prop->setDoubleValue(0.0);
    mgr->interpolate(prop, "numeric", *valueNode(8.0), 1.0, "linear");
    mgr->update(0.5);
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 8.0);
    EXPECT_EQ(mgr->size(), 1u);
    // Two halves add up to exactly 1 s, which is not past the end, so the entry stayed. It now
    // runs from 8 to 8 over another second, and 0.5 + 0.75 = 1.25 finally ends it.
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 8.0) << "restarted from the reached value";
    mgr->update(0.75);
    EXPECT_EQ(mgr->size(), 0u);
}

TEST_F(Interpolation, FirstUpdateWithZeroStepWritesTheStartValue)
{
    prop->setDoubleValue(2.0);
    mgr->interpolate(prop, "numeric", *valueNode(4.0), 1.0, "easeInQuad");
    mgr->update(0.0);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 2.0);
    EXPECT_EQ(mgr->size(), 1u);
    // The easing squares the elapsed share: 2 + 0.5 * 0.5 * (4 - 2) = 2.5. The update with a zero
    // step used up none of the time.
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 2.5);
}

TEST_F(Interpolation, PropertyWithoutValueJumpsToTheTarget)
{
    mgr->interpolate(prop, "numeric", *valueNode(6.0), 1.0, "linear");
    // Without a value there is no start to blend from, so a quarter of the duration already gives
    // the full target.
    mgr->update(0.25);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 6.0);
}

TEST_F(Interpolation, NewInterpolationReplacesTheRunningChainFromTheReachedValue)
{
    prop->setDoubleValue(0.0);
    mgr->interpolate(prop, "numeric", PropertyList{valueNode(10.0), valueNode(100.0)}, {1.0, 1.0},
                     "linear");
    mgr->update(0.5);
    ASSERT_DOUBLE_EQ(prop->getDoubleValue(), 5.0);
    mgr->interpolate(prop, "numeric", *valueNode(-5.0), 1.0, "linear");
    EXPECT_EQ(mgr->size(), 1u);
    // The new run starts from the 5 reached so far, so half of the way to -5 is 0. Starting from
    // the old chain's 0 would give -2.5.
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 0.0);
    mgr->update(0.6);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), -5.0);
    EXPECT_EQ(mgr->size(), 0u) << "the old successor was cut off";
}

TEST_F(Interpolation, ZeroDurationAtZeroStepWritesTheTargetAndTheChainGoesOn)
{
    prop->setDoubleValue(1.0);
    mgr->interpolate(prop, "numeric", PropertyList{valueNode(5.0), valueNode(15.0)}, {0.0, 1.0},
                     "linear");
    // Elapsed time over duration would be 0 / 0 here, and the resulting NaN would end up in the
    // property. The target has to be written instead, and the next step then starts from that 5.
    mgr->update(0.0);
    EXPECT_FALSE(std::isnan(prop->getDoubleValue()));
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 5.0);
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 10.0);
}

TEST_F(Interpolation, ZeroDurationHandsTheWholeStepToItsSuccessor)
{
    prop->setDoubleValue(1.0);
    mgr->interpolate(prop, "numeric", PropertyList{valueNode(5.0), valueNode(15.0)}, {0.0, 1.0},
                     "linear");
    // The first step takes no time, so the second gets the full 0.25 s: 5 + 0.25 * (15 - 5) = 7.5.
    mgr->update(0.25);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 7.5) << "the following step is not skipped";
}

TEST_F(Interpolation, ZeroDurationAloneReachesTheTargetAndEnds)
{
    prop->setDoubleValue(1.0);
    mgr->interpolate(prop, "numeric", *valueNode(9.0), 0.0, "linear");
    mgr->update(0.1);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 9.0);
    EXPECT_EQ(mgr->size(), 0u);
}

TEST_F(Interpolation, UnknownTypeOrEasingStopsTheRunningInterpolation)
{
    props_test::StderrCapture capture(ZT_WARN);
    prop->setDoubleValue(0.0);
    mgr->interpolate(prop, "numeric", *valueNode(10.0), 1.0, "linear");
    // The result is true although nothing new was started: an unknown name drops what was running
    // and is reported in the log only. A caller cannot detect it from the return value.
    EXPECT_TRUE(mgr->interpolate(prop, "colour", *valueNode(1.0), 1.0, "linear"));
    EXPECT_EQ(mgr->size(), 0u);
    mgr->interpolate(prop, "numeric", *valueNode(10.0), 1.0, "linear");
    EXPECT_TRUE(mgr->interpolate(prop, "numeric", *valueNode(1.0), 1.0, "wobble"));
    EXPECT_EQ(mgr->size(), 0u);
    const std::string text = capture.text();
    EXPECT_NE(text.find("PropertyInterpolationMgr: no factory found for type 'colour'"), std::string::npos);
    EXPECT_NE(text.find("PropertyInterpolationMgr: no such easing 'wobble'"), std::string::npos);
}

TEST_F(Interpolation, ListsOfDifferentLengthUseTheShorter)
{
    props_test::StderrCapture capture(ZT_WARN);
    prop->setDoubleValue(0.0);
    mgr->interpolate(prop, "numeric", PropertyList{valueNode(2.0), valueNode(4.0)}, {1.0},
                     "linear");
    mgr->update(0.5);
    // 0.5 + 0.75 = 1.25 passes the single duration given. A second step towards 4 would have moved
    // the value on from 2.
    mgr->update(0.75);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 2.0);
    EXPECT_EQ(mgr->size(), 0u) << "no second step";
    EXPECT_NE(capture.text().find("interpolate: sizes do not match"), std::string::npos);
}

TEST_F(Interpolation, NullPropertyIsRefused)
{
    EXPECT_FALSE(mgr->interpolate(nullptr, "numeric", *valueNode(1.0), 1.0, "linear"));
}

TEST_F(Interpolation, TimeStepPropertyReplacesTheStep)
{
    ZTPropertyNode* step = root->getNode("sim/step", true);
    step->setDoubleValue(0.25);
    mgr->setTimeStepProperty(step);
    prop->setDoubleValue(0.0);
    mgr->interpolate(prop, "numeric", *valueNode(4.0), 1.0, "linear");
    // The argument is ignored once a step property is set: 0.25 of the 1 s gives 4 * 0.25 = 1,
    // where 10 would have finished the run.
    mgr->update(10.0);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 1.0);
}

TEST_F(Interpolation, PropertyNodesReachTheRegisteredManager)
{
    ZTPropertyNode::setInterpolationMgr(mgr.get());
    prop->setDoubleValue(0.0);
    EXPECT_TRUE(prop->interpolate("numeric", *valueNode(2.0), 1.0, "linear"));
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 1.0);
    mgr.reset(); // a destroyed manager unregisters itself
    EXPECT_EQ(ZTPropertyNode::getInterpolationMgr(), nullptr);
    props_test::StderrCapture capture(ZT_WARN);
    // With no manager registered the call returns false, yet the target is written at once, so the
    // property still ends up with the requested value.
    EXPECT_FALSE(prop->interpolate("numeric", *valueNode(7.0), 1.0, "linear"));
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 7.0);
}

TEST_F(Interpolation, NodesAreKeptAliveButUncountedNodesAreNeverDeleted)
{
    ZTSharedPtr<ZTPropertyNode> detached(new ZTPropertyNode);
    detached->setDoubleValue(0.0);
    mgr->interpolate(detached.get(), "numeric", *valueNode(1.0), 1.0, "linear");
    // One reference is the test's and one the manager's. After the reset below only the manager
    // keeps the node alive.
    EXPECT_EQ(detached.getNumRefs(), 2u);
    ZTPropertyNode* raw = detached.get();
    detached.reset();
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(raw->getDoubleValue(), 0.5) << "still alive";
    // This passes the end and lets go of the node, so raw must not be read from here on.
    mgr->update(0.6);
    EXPECT_EQ(mgr->size(), 0u);

    // No shared pointer owns this node. If the manager counted it like the others, dropping the
    // last reference at the end of the run would delete an object on the stack.
    ZTPropertyNode onStack;
    onStack.setDoubleValue(0.0);
    mgr->interpolate(&onStack, "numeric", *valueNode(2.0), 1.0, "linear");
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(onStack.getDoubleValue(), 1.0);
    mgr->update(0.6);
    EXPECT_EQ(mgr->size(), 0u);
    EXPECT_DOUBLE_EQ(onStack.getDoubleValue(), 2.0);
}

// A listener that changes the interpolations while the manager writes.
class Meddler : public ZTPropertyChangeListener {
public:
    Meddler(PropertyInterpolationMgr* mgr, std::function<void(ZTPropertyNode*)> action)
        : _mgr(mgr), _action(std::move(action))
    {
    }
    void valueChanged(ZTPropertyNode* node) override
    {
        if (_armed) {
            // Disarmed before the action runs, so that a write made by the action cannot call it
            // again.
            _armed = false;
            _action(node);
        }
    }
    void arm() { _armed = true; }

private:
    PropertyInterpolationMgr* _mgr;
    std::function<void(ZTPropertyNode*)> _action;
    bool _armed = false;
};

TEST_F(Interpolation, ListenersMayStopOrReplaceInterpolationsDuringAnUpdate)
{
    ZTPropertyNode* other = root->getNode("other", true);
    prop->setDoubleValue(0.0);
    other->setDoubleValue(0.0);
    mgr->interpolate(prop, "numeric", PropertyList{valueNode(1.0), valueNode(2.0)}, {1.0, 1.0},
                     "linear");
    mgr->interpolate(other, "numeric", *valueNode(10.0), 1.0, "linear");

    // Stops its own interpolation and replaces the other's from inside a write.
    Meddler stopper(mgr.get(), [this, other](ZTPropertyNode* node) {
        // A null interpolation stops whatever runs on the node, here the one whose write is being
        // reported.
        mgr->interpolate(node, nullptr);
        mgr->interpolate(other, "numeric", *valueNode(-10.0), 1.0, "linear");
    });
    prop->addChangeListener(&stopper);
    stopper.arm();
    // prop is written first and its listener swaps the entry for other before that one has its
    // turn. The new entry still takes part in this pass: 0 + 0.5 * -10 = -5.
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 0.5);
    EXPECT_EQ(mgr->size(), 1u);
    EXPECT_DOUBLE_EQ(other->getDoubleValue(), -5.0) << "the replacement runs from 0 at once";
    mgr->update(0.5);
    EXPECT_DOUBLE_EQ(prop->getDoubleValue(), 0.5) << "stopped";
    EXPECT_DOUBLE_EQ(other->getDoubleValue(), -10.0);

    // Replaces its own chain while its first step is finishing.
    Meddler replacer(mgr.get(), [this](ZTPropertyNode* node) {
        mgr->interpolate(node, "numeric", *valueNode(100.0), 1.0, "linear");
    });
    prop->removeChangeListener(&stopper);
    prop->addChangeListener(&replacer);
    mgr->interpolate(prop, "numeric", PropertyList{valueNode(1.5), valueNode(2.0)}, {1.0, 1.0},
                     "linear");
    replacer.arm();
    // The first step ends at 1.5 and that write triggers the replacement. The second left over
    // from this update is not spent on the new run, which therefore starts at 1.5 in the next one.
    mgr->update(2.0);
    mgr->update(0.25);
    EXPECT_NEAR(prop->getDoubleValue(), 1.5 + 0.25 * 98.5, 1e-9);
    prop->removeChangeListener(&replacer);
}

// Whatever a listener does to the list, every other running interpolation
// advances exactly once per update.
TEST_F(Interpolation, ListenerChangesNeverSkipOrRepeatOtherInterpolations)
{
    ZTPropertyNode* before = root->getNode("before", true);
    ZTPropertyNode* after = root->getNode("after", true);
    ZTPropertyNode* last = root->getNode("last", true);
    for (ZTPropertyNode* p : {before, prop, after, last}) p->setDoubleValue(0.0);
    // The order of these calls matters: when the listener on prop fires, before has had its turn
    // in this pass, while after and last are still waiting.
    mgr->interpolate(before, "numeric", *valueNode(10.0), 1.0, "linear");
    mgr->interpolate(prop, "numeric", *valueNode(10.0), 1.0, "linear");
    mgr->interpolate(after, "numeric", *valueNode(10.0), 1.0, "linear");
    mgr->interpolate(last, "numeric", *valueNode(10.0), 1.0, "linear");

    // Restarts its own interpolation (stop, then start anew at the end of the
    // list) and stops the one before it.
    Meddler restarter(mgr.get(), [this, before](ZTPropertyNode* node) {
        mgr->interpolate(node, nullptr);
        mgr->interpolate(before, nullptr);
        mgr->interpolate(node, "numeric", *valueNode(20.0), 2.0, "linear");
    });
    prop->addChangeListener(&restarter);
    restarter.arm();
    // Removing the current entry and one ahead of it shifts the list under the running loop.
    // Walking on by a plain position would then pass over after or last.
    mgr->update(0.25);
    prop->removeChangeListener(&restarter);

    EXPECT_DOUBLE_EQ(before->getDoubleValue(), 2.5);
    EXPECT_DOUBLE_EQ(after->getDoubleValue(), 2.5) << "not skipped";
    EXPECT_DOUBLE_EQ(last->getDoubleValue(), 2.5) << "not skipped";
    EXPECT_EQ(mgr->size(), 3u);
    mgr->update(0.25);
    EXPECT_DOUBLE_EQ(before->getDoubleValue(), 2.5) << "stopped";
    EXPECT_DOUBLE_EQ(after->getDoubleValue(), 5.0) << "advanced once per update";
    EXPECT_DOUBLE_EQ(last->getDoubleValue(), 5.0);
}

TEST_F(Interpolation, ReplacingAFactoryOrEasingWarns)
{
    props_test::StderrCapture capture(ZT_WARN);
    // Both names are in use without any registration by the tests, so adding them again replaces
    // an entry. The searched texts must match the manager's messages to the letter.
    mgr->addInterpolatorFactory<zentor::NumericInterpolator>("numeric");
    mgr->addEasingFunction("linear", &zentor::easing::swing);
    const std::string text = capture.text();
    EXPECT_NE(text.find("PropertyInterpolationMgr: replace existing factor for type numeric"),
              std::string::npos);
    EXPECT_NE(text.find("PropertyInterpolationMgr: replace existing easing function linear"),
              std::string::npos);
}

} // namespace
