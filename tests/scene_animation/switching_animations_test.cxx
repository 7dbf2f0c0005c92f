/*
 * Drives the select, range, timed and noshadow animations on a tiny scene graph and checks the
 * nodes they put in place of the animated objects. Most tests build a model, pass it an XML
 * animation body, then look up the new node as a child of the root. After that they change
 * properties in the animator's property tree or run an update traversal at a chosen time, and read
 * the resulting switch value, range or node mask. Order matters: ranges, turns and conditional
 * masks move on when an update pass runs, while a select condition is read by the traversal
 * itself.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include <osg/FrameStamp>
#include <osg/LOD>
#include <osg/Switch>
#include <osgUtil/UpdateVisitor>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>
#include <zentor/scene/model/ConditionNode.hxx>

using zttest::Animator;
using zttest::namedGroup;

namespace {

struct Model {
    // Must stay above animator, which is built from root.get() in declaration order.
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    Animator animator{root.get()};
    // Plain pointers; the scene graph owns the groups, so an entry dangles once an animation has
    // removed its object.
    std::vector<osg::Group*> objects;
    explicit Model(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            objects.push_back(namedGroup("o" + std::to_string(i)));
            root->addChild(objects.back());
        }
    }
    void updateAt(double t)
    {
        // A fresh visitor and stamp per call let a test jump straight to any simulation time
        // without playing the frames between.
        osgUtil::UpdateVisitor visitor;
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setSimulationTime(t);
        visitor.setFrameStamp(stamp.get());
        root->accept(visitor);
    }
};

// Counts the visits of the named objects by an active-children traversal.
struct ActiveVisitor : osg::NodeVisitor {
    // Switches, LODs and condition nodes pass such a visitor on to their chosen children, so a
    // hidden object is not reached.
    ActiveVisitor() : osg::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}
    std::set<std::string> seen;
    void apply(osg::Node& node) override
    {
        seen.insert(node.getName());
        traverse(node);
    }
};

// An object counts as drawn when at least one path of active children leads to it.
bool drawn(osg::Node* root, const std::string& name)
{
    ActiveVisitor v;
    root->accept(v);
    return v.seen.count(name) > 0;
}

} // namespace

TEST(SwitchingAnimation, SelectHidesWhileFalseAndRemovesWithoutCondition)
{
    Model model;
    model.animator.animate("<type>select</type><name>lamp</name><object-name>o0</object-name>"
                           "<condition><property>/controls/lamp</property></condition>");
    // The condition node has taken the object's place under the root, so it is child 0.
    auto* node = dynamic_cast<zentor::ConditionNode*>(model.root->getChild(0));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getName(), "condition:lamp");
    EXPECT_EQ(node->getChild(0)->getName(), "lamp");
    // The property has not been set yet, and an unset property makes the condition false.
    EXPECT_FALSE(drawn(model.root.get(), "o0"));
    model.animator.props->setBoolValue("controls/lamp", true);
    EXPECT_TRUE(drawn(model.root.get(), "o0"));

    Model gone;
    // An observer pointer holds no reference, so it turns invalid as soon as the last owner lets
    // the object go. A ref_ptr here would keep it alive and spoil the check.
    osg::observer_ptr<osg::Group> object = gone.objects[0];
    gone.animator.animate("<type>select</type><object-name>o0</object-name>");
    EXPECT_EQ(gone.root->getNumChildren(), 0u);
    EXPECT_FALSE(object.valid());  // released
}

TEST(SwitchingAnimation, RangeTable)
{
    Model fixed;
    fixed.animator.animate("<type>range</type><name>r</name><object-name>o0</object-name>"
                           "<min-m>100</min-m><max-m>5000</max-m>");
    auto* lod = dynamic_cast<osg::LOD*>(fixed.root->getChild(0));
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->getName(), "lod:r");
    // With constant limits there is nothing to refresh per frame, so no callback is attached.
    EXPECT_EQ(lod->getUpdateCallback(), nullptr);
    EXPECT_EQ(lod->getMinRange(0), 100);
    EXPECT_EQ(lod->getMaxRange(0), 5000);
    EXPECT_EQ(lod->getRangeMode(), osg::LOD::DISTANCE_FROM_EYE_POINT);

    Model driven;
    driven.animator.props->setDoubleValue("range", 2000);
    driven.animator.animate("<type>range</type><object-name>o0</object-name>"
                            "<max-property>range</max-property><max-factor>1.5</max-factor>"
                            "<max-offset>100</max-offset><max-m>1000</max-m>"
                            "<condition><not><property>off</property></not></condition>");
    lod = dynamic_cast<osg::LOD*>(driven.root->getChild(0));
    // Before the first update the range comes from max-m times the factor, 1000 * 1.5 = 1500,
    // without the offset. The property takes over in the update pass: 2000 * 1.5 + 100 = 3100.
    EXPECT_EQ(lod->getMaxRange(0), 1500);
    driven.updateAt(0);
    EXPECT_EQ(lod->getMaxRange(0), 3100);
    // Setting off makes the condition false. The next update then opens the range from 0 to
    // FLT_MAX, so the object shows at any distance.
    driven.animator.props->setBoolValue("off", true);
    driven.updateAt(0);
    EXPECT_EQ(lod->getMinRange(0), 0);
    EXPECT_EQ(lod->getMaxRange(0), FLT_MAX);
}

TEST(SwitchingAnimation, TimedTakesTurns)
{
    Model model(3);
    model.animator.animate("<type>timed</type><object-name>o0</object-name>"
                           "<object-name>o1</object-name><object-name>o2</object-name>"
                           "<duration-sec>2</duration-sec>");
    auto* sw = dynamic_cast<osg::Switch*>(model.root->getChild(0));
    ASSERT_NE(sw, nullptr);
    ASSERT_EQ(sw->getNumChildren(), 3u);
    const std::string first = sw->getChild(0)->getName();
    std::vector<std::string> shown;
    // With 2 s per child the turns are 0 to 2, 2 to 4 and 4 to 6, then the cycle restarts, so 6.5
    // falls on the first child again.
    for (double t : {0.0, 1.0, 2.5, 3.5, 4.5, 6.5}) {
        model.updateAt(t);
        // Collects whichever children are on. Six entries for six times thus also prove that
        // exactly one child shows at a time.
        for (unsigned i = 0; i < 3; ++i)
            if (sw->getValue(i)) shown.push_back(sw->getChild(i)->getName());
    }
    // Names are taken from the switch, so the test does not depend on the order in which the
    // objects were moved under it.
    const std::string c0 = sw->getChild(0)->getName(), c1 = sw->getChild(1)->getName(),
                      c2 = sw->getChild(2)->getName();
    EXPECT_EQ(shown, (std::vector<std::string>{c0, c0, c1, c1, c2, c0}));
}

TEST(SwitchingAnimation, TimedDurationsAndBounds)
{
    // Children 0 and 1 have no entry and get 1 s. The negative duration of child 3 is raised to
    // 0.01 s.
    ZTSharedPtr<ZTPropertyNode> config = zttest::element(
        "<branch-duration-sec n=\"2\">5</branch-duration-sec>"
        "<branch-duration-sec n=\"3\">-4</branch-duration-sec>");
    osg::ref_ptr<ZTTimedAnimation::UpdateCallback> callback =
        new ZTTimedAnimation::UpdateCallback(config.get());
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    for (int i = 0; i < 4; ++i) sw->addChild(new osg::Group);
    sw->setUpdateCallback(callback.get());
    // The same callback serves all calls and remembers its current child, so the times have to be
    // passed in rising order.
    auto at = [&](double t) {
        osgUtil::UpdateVisitor visitor;
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setSimulationTime(t);
        visitor.setFrameStamp(stamp.get());
        sw->accept(visitor);
        return callback->getCurrentIndex();
    };
    EXPECT_EQ(at(0), 0u);
    EXPECT_EQ(at(1.5), 1u);   // durations 1, 1, 5, 0.01
    EXPECT_EQ(at(2.5), 2u);
    // Child 2 starts at 2 and lasts 5 s; at exactly 7.0 it is still the current one.
    EXPECT_EQ(at(7.0), 2u);
    EXPECT_EQ(at(7.6), 0u);   // 5 s on child 2, 0.01 s on child 3

    // A huge time jump moves on a bounded number of children and drops the rest.
    EXPECT_LT(at(1e12), 4u);

    // No children: nothing to divide by.
    osg::ref_ptr<osg::Switch> empty = new osg::Switch;
    empty->setUpdateCallback(new ZTTimedAnimation::UpdateCallback(config.get()));
    // This visitor carries no frame stamp either, so the callback has to get through an update
    // with neither children nor a time.
    osgUtil::UpdateVisitor visitor;
    empty->accept(visitor);

    // A branch index beyond the limit is ignored with a warning.
    zttest::LogRecorder log;
    ZTSharedPtr<ZTPropertyNode> huge =
        zttest::element("<branch-duration-sec n=\"2000000000\">5</branch-duration-sec>");
    // The limit is applied while the configuration is read in the constructor, so the log recorder
    // must exist before this line and no update pass is needed.
    osg::ref_ptr<ZTTimedAnimation::UpdateCallback> capped =
        new ZTTimedAnimation::UpdateCallback(huge.get());
    EXPECT_EQ(log.matching("ignoring branch-duration-sec[2000000000]").size(), 1u);
}

TEST(SwitchingAnimation, NoShadow)
{
    Model fixed;
    fixed.animator.animate("<type>noshadow</type><object-name>o0</object-name>");
    osg::Node* group = fixed.root->getChild(0);
    // Without a condition the 0x4 bit is cleared once at load and the other bits stay set.
    EXPECT_EQ(group->getNodeMask(), ~0x4u);
    EXPECT_EQ(group->getUpdateCallback(), nullptr);

    Model conditional;
    conditional.animator.animate("<type>noshadow</type><object-name>o0</object-name>"
                                 "<condition><property>shadow</property></condition>");
    group = conditional.root->getChild(0);
    // A mask with gaps shows that the callback touches the 0x4 bit alone: 0x13 stays 0x13 while
    // the condition is false and becomes 0x13 + 0x4 = 0x17 once it is true.
    group->setNodeMask(0x13);
    conditional.updateAt(0);
    EXPECT_EQ(group->getNodeMask(), 0x13u);
    conditional.animator.props->setBoolValue("shadow", true);
    conditional.updateAt(0);
    EXPECT_EQ(group->getNodeMask(), 0x17u);
}
