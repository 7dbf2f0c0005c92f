/*
 * Checks the rotate, translate, spin and scale animations from their XML form to the transform
 * they insert. The animation puts a transform between the root and the object, so tests reach it
 * as the object's parent. New values arrive by three routes: a rotation is worked out when its
 * matrix is asked for, translation and scale in an update pass, and a spin angle from the time in
 * an effect cull visitor's frame stamp. A test therefore sets the properties first, then triggers
 * the right route, then looks at the transform or at where a point ends up.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgUtil/CullVisitor>
#include <osgUtil/UpdateVisitor>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <scene_animation/animation_support.hxx>
#include <support/cull_setup.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>
#include <zentor/structure/exception.hxx>

using zttest::Animator;
using zttest::lineObject;
using zttest::namedGroup;

namespace {

// Where the node maps p to in the model frame.
osg::Vec3d mapped(osg::Node* node, const osg::Vec3d& p)
{
    // The objects here have a single path up to the root, so the first one is enough; at() throws
    // if there is none. Asking for the matrix is also what makes a rotate transform read its
    // property.
    const osg::NodePathList paths = node->getParentalNodePaths();
    return p * osg::computeLocalToWorld(paths.at(0));
}

void expectVec(const osg::Vec3d& a, const osg::Vec3d& b)
{
    // Compares by distance and prints the actual point, as a bare length would not show which way
    // a result is off.
    EXPECT_NEAR((a - b).length(), 0, 1e-9) << a.x() << " " << a.y() << " " << a.z();
}

void update(osg::Node* root)
{
    // No frame stamp is set, which suits the translate and scale callbacks because they depend on
    // properties and not on time.
    osgUtil::UpdateVisitor visitor;
    root->accept(visitor);
}

// A cull visitor of another kind that only shares the effect cull visitor's
// class name.
class Namesake : public osgUtil::CullVisitor {
public:
    // The macro defines className() from its second argument, so this class reports the same name
    // without being derived from the effect cull visitor.
    META_NodeVisitor(zentor, EffectCullVisitor)
};

// Culls the node's parent transform, a spin, at time t.
void cullAt(osg::Node* object, double t, osgUtil::CullVisitor* visitor)
{
    osg::Node* transform = object->getParent(0);
    // In a helper an ASSERT only leaves the helper; the calling test goes on with the failure
    // recorded.
    ASSERT_NE(dynamic_cast<SpinAnimCallback*>(transform->getCullCallback()), nullptr);
    // Each call gets its own stamp, while callers pass the same visitor again to play successive
    // frames. The spin's state lives on the transform side, so switching visitors does not reset
    // it.
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setSimulationTime(t);
    visitor->setFrameStamp(stamp.get());
    zttest::CullSetup().cull(visitor, transform);
}

struct Model {
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    // Owned by the graph. The pointer stays usable after an animation, which moves the object
    // under a transform but keeps it.
    osg::Group* object = nullptr;
    Animator animator{root.get()};
    explicit Model(bool withAxisLine = false)
    {
        object = namedGroup("door");
        root->addChild(object);
        // The line's name is the object's name plus "-axis", which is how the animation finds it
        // when the body has no axis element.
        if (withAxisLine) root->addChild(lineObject("door-axis", {1, 0, 0}, {3, 0, 0}));
    }
};

} // namespace

TEST(TransformAnimation, DoorTurnsAboutItsAxisLine)
{
    Model model(true);
    ASSERT_TRUE(model.animator.animate("<type>rotate</type><object-name>door</object-name>"
                                       "<property>/controls/door</property>"));
    auto* transform = dynamic_cast<ZTRotAnimTransform*>(model.object->getParent(0));
    ASSERT_NE(transform, nullptr);
    // The centre is the middle of the line from (1, 0, 0) to (3, 0, 0). The axis points from its
    // second end to its first and has unit length.
    expectVec(transform->getCenter(), osg::Vec3d(2, 0, 0));
    expectVec(transform->getAxis(), osg::Vec3d(-1, 0, 0));
    model.animator.props->setDoubleValue("controls/door", 90);
    // Relative to the centre the point is (0, 1, 0). A quarter turn about -x takes y to -z, giving
    // (2, 0, -1). The property is read while the matrix is computed, so no update pass is needed.
    expectVec(mapped(model.object, osg::Vec3d(2, 1, 0)), osg::Vec3d(2, 0, -1));
    // The door was taken out and put back under the new transform, which moved the line up to
    // child 0.
    EXPECT_EQ(model.root->getChild(0)->getName(), "door-axis");
    EXPECT_EQ(model.root->getChild(0)->getNodeMask(), 0u);  // the axis line is hidden
}

TEST(TransformAnimation, RotateConditionKeepsTheLastAngle)
{
    Model model;
    // The condition must be false when the animation is loaded, otherwise the change to 90 below
    // could be picked up straight away.
    model.animator.props->setBoolValue("on", false);
    model.animator.animate("<type>rotate</type><object-name>door</object-name>"
                           "<property>angle</property><starting-position-deg>30</starting-position-deg>"
                           "<axis><z>1</z></axis><condition><property>on</property></condition>");
    model.animator.props->setDoubleValue("angle", 90);
    // Not yet evaluated: the starting position (the property reads 0 at load).
    auto* transform = dynamic_cast<ZTRotAnimTransform*>(model.object->getParent(0));
    EXPECT_DOUBLE_EQ(transform->getLastAngle(), 0);
    model.animator.props->setBoolValue("on", true);
    // The property is used as it stands: the starting position of 30 is not added, or the point
    // would be turned by 120 degrees.
    expectVec(mapped(model.object, osg::Vec3d(1, 0, 0)), osg::Vec3d(0, 1, 0));
    model.animator.props->setBoolValue("on", false);
    model.animator.props->setDoubleValue("angle", 0);
    // With the condition false again the property's new value of 0 is not read and the turn of 90
    // degrees remains.
    expectVec(mapped(model.object, osg::Vec3d(1, 0, 0)), osg::Vec3d(0, 1, 0));
}

// There is no property, so the angle is fixed at load. The false condition stops later changes but
// does not take the initial angle away.
TEST(TransformAnimation, ConstantRotateShowsItsInitialAngleUnderAFalseCondition)
{
    Model model;
    model.animator.animate("<type>rotate</type><object-name>door</object-name>"
                           "<starting-position-deg>90</starting-position-deg><axis><z>1</z></axis>"
                           "<condition><property>off</property></condition>");
    expectVec(mapped(model.object, osg::Vec3d(1, 0, 0)), osg::Vec3d(0, 1, 0));
}

TEST(TransformAnimation, TranslateAxes)
{
    // The slider is 1 in every case, so the distance moved equals the length of the axis used. A
    // line object gives its full length of 2, two points 2 m apart are reduced to a unit vector,
    // and a zero direction moves nothing.
    struct Case {
        const char* what;
        bool axisLine;
        const char* element;
        double moved;
    } const cases[] = {
        {"object line of 2 m, unnormalised", true, "", 2},
        {"two points, normalised", false,
         "<axis><x1-m>0</x1-m><y1-m>0</y1-m><z1-m>0</z1-m><x2-m>2</x2-m><y2-m>0</y2-m><z2-m>0</z2-m></axis>",
         1},
        {"zero direction", false, "<axis><x>0</x><y>0</y><z>0</z></axis>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model(c.axisLine);
        model.animator.animate(std::string("<type>translate</type><object-name>door</object-name>"
                                           "<property>/controls/slider</property>") +
                               c.element);
        model.animator.props->setDoubleValue("controls/slider", 1);
        // The translation value is refreshed by an update callback, so without this pass the new
        // slider position would not show.
        update(model.root.get());
        const osg::Vec3d p = mapped(model.object, osg::Vec3d(0, 0, 0));
        // Only the distance is checked, since the sign of the direction depends on how the axis
        // was given.
        EXPECT_NEAR(p.length(), c.moved, 1e-9);
        auto* transform = dynamic_cast<ZTTranslateTransform*>(model.object->getParent(0));
        ASSERT_NE(transform, nullptr);
        // Holds for the zero direction too: whether there is an expression and a callback depends
        // on the input, not on the axis.
        EXPECT_NE(transform->getValueExpression(), nullptr);
        auto* callback = transform->getUpdateCallback();
        ASSERT_NE(callback, nullptr);
        EXPECT_EQ(callback->getName(), "ZTTranslateAnimation::UpdateCallback");
    }
}

TEST(TransformAnimation, ConstantTranslateHasNoCallback)
{
    Model model;
    model.animator.animate("<type>translate</type><object-name>door</object-name>"
                           "<starting-position-m>3</starting-position-m><axis><x>1</x></axis>");
    auto* transform = dynamic_cast<ZTTranslateTransform*>(model.object->getParent(0));
    ASSERT_NE(transform, nullptr);
    // A fixed starting position is written to the transform at load, so there is nothing left to
    // do per frame.
    EXPECT_EQ(transform->getUpdateCallback(), nullptr);
    EXPECT_EQ(transform->getValue(), 3);
}

TEST(TransformAnimation, UnreadableValuesThrow)
{
    // An empty expression element cannot be turned into a value, and all three types must report
    // this by throwing.
    for (const char* type : {"translate", "rotate", "spin"}) {
        Model model;
        EXPECT_THROW(model.animator.animate(std::string("<type>") + type +
                                            "</type><object-name>door</object-name>"
                                            "<expression></expression>"),
                     zt_format_exception)
            << type;
        // After the exception the graph is as it was: the object is still directly under the root,
        // with no half-built transform.
        EXPECT_EQ(zttest::childNames(model.root.get()), "door");
    }
}

TEST(TransformAnimation, SpinQuarterTurnAndSpeedChanges)
{
    Model model;
    model.animator.props->setDoubleValue("rpm", 60);
    ASSERT_TRUE(model.animator.animate("<type>spin</type><object-name>door</object-name>"
                                       "<property>rpm</property><axis><z>1</z></axis>"));
    auto* transform = dynamic_cast<ZTRotateTransform*>(model.object->getParent(0));
    ASSERT_NE(transform, nullptr);
    // A spin uses a transform of its own kind, whose angle depends on time as well as on a
    // property.
    EXPECT_EQ(dynamic_cast<ZTRotAnimTransform*>(transform), nullptr);
    osg::ref_ptr<osgUtil::CullVisitor> cull = new zentor::EffectCullVisitor;
    // The first cull fixes the starting time; from there 60 rpm is one turn per second, so 0.25 s
    // gives a quarter turn.
    cullAt(model.object, 0, cull.get());
    cullAt(model.object, 0.25, cull.get());
    EXPECT_NEAR(transform->getAngle(), M_PI / 2, 1e-12);
    cullAt(model.object, 1.0, cull.get());  // one whole turn
    // After a whole turn the angle is back at 0 and not at 2 pi.
    EXPECT_NEAR(transform->getAngle(), 0, 1e-12);
    // The new speed is noticed at the next cull, at 1.5. The half second since the last cull still
    // counts at 60 rpm, so the spin stops at pi.
    model.animator.props->setDoubleValue("rpm", 0);
    cullAt(model.object, 1.5, cull.get());
    const double stopped = transform->getAngle();
    cullAt(model.object, 7.0, cull.get());
    EXPECT_EQ(transform->getAngle(), stopped);
    model.animator.props->setDoubleValue("rpm", 60);
    // Restarting at the same moment must go on from the stopped angle. Multiplying the new speed
    // by the full 7 s would make the object jump.
    cullAt(model.object, 7.0, cull.get());
    EXPECT_NEAR(transform->getAngle(), stopped, 1e-12);  // no jump
    EXPECT_NEAR(stopped, M_PI, 1e-12);
    // A quarter second after the restart adds a quarter turn to pi.
    cullAt(model.object, 7.25, cull.get());
    EXPECT_NEAR(transform->getAngle(), 1.5 * M_PI, 1e-9);

    // The stock cull visitor leaves the angle alone.
    osg::ref_ptr<osgUtil::CullVisitor> plain = new osgUtil::CullVisitor;
    cullAt(model.object, 7.5, plain.get());
    EXPECT_NEAR(transform->getAngle(), 1.5 * M_PI, 1e-9);
    // So does one that only shares the effect cull visitor's name.
    osg::ref_ptr<osgUtil::CullVisitor> namesake = new Namesake;
    // Guards the next check: unless the names really match, it would prove nothing about how the
    // visitor is recognised.
    ASSERT_STREQ(namesake->className(), "EffectCullVisitor");
    // The visitor is judged by its type and not by its name, so the angle stays where it was.
    cullAt(model.object, 7.75, namesake.get());
    EXPECT_NEAR(transform->getAngle(), 1.5 * M_PI, 1e-9);
}

TEST(TransformAnimation, SpinStartsAtZeroAndItsMatrixHasTheAngleOfTheFrameCulled)
{
    Model model;
    model.animator.props->setDoubleValue("rpm", 90);  // a quarter turn in 1/6 s
    ASSERT_TRUE(model.animator.animate("<type>spin</type><object-name>door</object-name>"
                                       "<property>rpm</property><axis><z>1</z></axis>"));
    auto* transform = dynamic_cast<ZTRotateTransform*>(model.object->getParent(0));
    ASSERT_NE(transform, nullptr);
    // The property already reads 90 here; it is a speed and must not appear as a starting angle in
    // degrees.
    EXPECT_EQ(transform->getAngle(), 0);  // the speed is no angle

    // The matrix an effect cull visitor asks for at time t, before the
    // callback runs: x turned by the angle at t.
    osg::ref_ptr<zentor::EffectCullVisitor> cull = new zentor::EffectCullVisitor;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    cull->setFrameStamp(stamp.get());
    auto turnedX = [&](osg::NodeVisitor* visitor) {
        // Starts as the identity, because a transform with a relative frame multiplies onto the
        // matrix it is given.
        osg::Matrix matrix;
        transform->computeLocalToWorldMatrix(matrix, visitor);
        return osg::Vec3d(1, 0, 0) * matrix;
    };
    for (double t : {0.0, 1.0 / 6, 2.0 / 6}) {
        stamp->setSimulationTime(t);
        // 90 rpm is 1.5 turns per second, so the three times give 0, pi / 2 and pi.
        const double angle = t * 1.5 * 2 * M_PI;
        expectVec(turnedX(cull.get()), osg::Vec3d(std::cos(angle), std::sin(angle), 0));
        EXPECT_NEAR(transform->getAngle(), angle, 1e-12);
    }
    // Other visitors, and none, get the angle last worked out.
    stamp->setSimulationTime(0.5);
    osg::ref_ptr<osgUtil::CullVisitor> plain = new osgUtil::CullVisitor;
    plain->setFrameStamp(stamp.get());
    expectVec(turnedX(plain.get()), osg::Vec3d(-1, 0, 0));
    expectVec(turnedX(nullptr), osg::Vec3d(-1, 0, 0));
    expectVec(mapped(model.object, osg::Vec3d(1, 0, 0)), osg::Vec3d(-1, 0, 0));
}

TEST(TransformAnimation, SpinTransformKeepsItsFieldsInOsgText)
{
    zttest::TempDir dir;
    Model model;
    model.animator.props->setDoubleValue("rpm", 60);
    ASSERT_TRUE(model.animator.animate("<type>spin</type><object-name>door</object-name>"
                                       "<property>rpm</property><axis><z>1</z></axis>"
                                       "<center><x-m>2</x-m></center>"));
    osg::ref_ptr<osgUtil::CullVisitor> cull = new zentor::EffectCullVisitor;
    // Two culls are needed before writing: one to start the clock and one to give an angle other
    // than 0, so that a lost angle would be noticed.
    cullAt(model.object, 0, cull.get());
    cullAt(model.object, 0.25, cull.get());
    // The .osg extension selects the text format for both writing and reading.
    const std::string file = dir / "spin.osg";
    ASSERT_TRUE(osgDB::writeNodeFile(*model.root, file));
    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(file);
    // Readers drop nodes they do not know, so the child count is checked before the child is used,
    // and the file's text is printed if it is wrong.
    ASSERT_TRUE(node && node->asGroup() && node->asGroup()->getNumChildren() == 1u)
        << dir.read("spin.osg");
    auto* read = dynamic_cast<ZTRotateTransform*>(node->asGroup()->getChild(0));
    ASSERT_NE(read, nullptr) << dir.read("spin.osg");
    // The spin is written under its own class name, not that of the rotate transform it is
    // accessed through here.
    EXPECT_STREQ(read->className(), "ZTSpinAnimTransform");
    expectVec(read->getCenter(), osg::Vec3d(2, 0, 0));
    expectVec(read->getAxis(), osg::Vec3d(0, 0, 1));
    EXPECT_NEAR(read->getAngle(), M_PI / 2, 1e-5);  // written with six digits
    ASSERT_EQ(read->asGroup()->getNumChildren(), 1u);
    EXPECT_EQ(read->asGroup()->getChild(0)->getName(), "door");
}

TEST(TransformAnimation, SpinTypeIsExact)
{
    for (const char* type : {"Spin", "spin "}) {
        Model model;
        // Type names are compared exactly, with case and trailing blanks, and an unknown one makes
        // animate() return false.
        const bool known = model.animator.animate(std::string("<type>") + type +
                                                  "</type><object-name>door</object-name>");
        EXPECT_FALSE(known) << type;  // not in the table at all
    }
}

TEST(TransformAnimation, ScaleTable)
{
    struct Case {
        const char* what;
        const char* element;
        double input;
        // The x factor right after loading, and again after one update pass.
        double initialX, updatedX;
    } const cases[] = {
        {"no property", "<x-starting-scale>3</x-starting-scale>", 5, 3, 0},
        {"general factor starts x", "<property>p</property><factor>2</factor>", 5, 2, 5},
        {"personality takes the general factor",
         "<property>p</property><factor>2</factor><use-personality type=\"bool\">true</use-personality>",
         5, 2, 10},
        {"negative values are raised to x-min", "<property>p</property><x-factor>-1</x-factor>", 5,
         -1, 0},
        {"x-min may be negative",
         "<property>p</property><x-factor>-1</x-factor><x-min>-10</x-min>", 5, -1, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        model.animator.props->setDoubleValue("p", c.input);
        model.animator.animate(std::string("<type>scale</type><object-name>door</object-name>") +
                               c.element);
        auto* transform = dynamic_cast<ZTScaleTransform*>(model.object->getParent(0));
        ASSERT_NE(transform, nullptr);
        EXPECT_DOUBLE_EQ(transform->getScaleFactor().x(), c.initialX);
        // The callback is there even without a property, which is why the first case still changes
        // in the update.
        ASSERT_NE(transform->getUpdateCallback(), nullptr);
        update(model.root.get());
        EXPECT_DOUBLE_EQ(transform->getScaleFactor().x(), c.updatedX);
    }
}
