// The locked-track animation: one arm tracking a target, and a two-link arm
// with a slave.
#include <gtest/gtest.h>

#include <cmath>

#include <osg/MatrixTransform>
#include <osgUtil/UpdateVisitor>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/scene/model/ZTTrackToAnimation.hxx>
#include <zentor/scene/model/ZTTransformNodes.hxx>

using namespace zttest;

namespace {

constexpr double kPi = 3.141592653589793;

// root ├ arm └ mover (matrix) ─ target; the arm may hold a slave.
struct Arm {
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<osg::MatrixTransform> mover = new osg::MatrixTransform;
    osg::ref_ptr<osg::Group> slave = namedGroup("slave");
    // Declared after root because members are initialised in that order and the animator needs the
    // finished root.
    Animator animator{root.get()};
    ZTTrackToAnimation::UpdateCallback* callback = nullptr;
    ZTRotateTransform* transform = nullptr;

    Arm(const std::string& elements, const osg::Matrix& start)
    {
        osg::Group* arm = namedGroup("arm");
        arm->addChild(slave.get());
        root->addChild(arm);
        // The mover and its target must be in the graph before animate() runs, since the target is
        // looked up by name at that point. If it is not found, no transform is inserted and both
        // pointers above stay null.
        mover->setMatrix(start);
        mover->addChild(namedGroup("target"));
        root->addChild(mover.get());
        animator.animate("<type>locked-track</type><object-name>arm</object-name>"
                         "<target-name>target</target-name>" + elements);
        // The animation puts its rotate transform in the arm's place below root, so it is searched
        // for among root's children instead of being taken from a fixed index.
        for (unsigned i = 0; i < root->getNumChildren(); ++i)
            if (auto* t = dynamic_cast<ZTRotateTransform*>(root->getChild(i))) {
                transform = t;
                callback = dynamic_cast<ZTTrackToAnimation::UpdateCallback*>(t->getUpdateCallback());
            }
    }
    void update()
    {
        // The angles change only during an update traversal, so a test that moves the target must
        // call this before it reads them.
        osgUtil::UpdateVisitor visitor;
        root->accept(visitor);
    }
    const osg::MatrixTransform* slaveTransform() const
    {
        // The slave animation inserts its matrix transform directly above the slave. Without one
        // the parent is the plain arm group and the cast gives null.
        return dynamic_cast<const osg::MatrixTransform*>(slave->getParent(0));
    }
};

// Turning about z with x as the tracking direction: a target on +x means angle 0, one on +y means
// a quarter turn.
const std::string zLock = "<lock-axis><z>1</z></lock-axis><track-axis><x>1</x></track-axis>";
// With the centre at the origin, the first link runs to (1, 0, 0) and the second on to (1, 1, 0),
// so a = b = 1 and the target is √2 away. These lengths give the rest angles the tests expect.
const std::string twoLink = "<slave-name>slave</slave-name><lock-axis><z>1</z></lock-axis>"
                            "<slave-center><x-m>1</x-m></slave-center>"
                            "<target-center><x-m>1</x-m><y-m>1</y-m></target-center>";

} // namespace

TEST(LockedTrack, TargetMovedAQuarterTurnTurnsTheArmAQuarterTurn)
{
    Arm arm(zLock, osg::Matrix::translate(1, 0, 0));
    ASSERT_TRUE(arm.callback);
    arm.update();
    EXPECT_NEAR(arm.transform->getAngle(), 0, 1e-6);
    EXPECT_EQ(arm.transform->getAxis(), osg::Vec3d(0, 0, 1));
    arm.mover->setMatrix(osg::Matrix::translate(0, 1, 0));
    arm.update();
    EXPECT_NEAR(arm.transform->getAngle(), kPi / 2, 1e-6);
    // Along the lock axis nothing changes.
    arm.mover->setMatrix(osg::Matrix::translate(0, 1, 3));
    arm.update();
    EXPECT_NEAR(arm.transform->getAngle(), kPi / 2, 1e-6);
}

TEST(LockedTrack, TwoLinkArmAtRestAndOutOfReach)
{
    Arm arm(twoLink, osg::Matrix::identity());
    ASSERT_TRUE(arm.callback);
    ASSERT_TRUE(arm.slaveTransform());
    EXPECT_EQ(arm.slaveTransform()->getName(), "locked-track slave animation");
    // By the law of cosines, (1 + 2 - 1) / (2·√2) = 1/√2, so the angle at the root is 45°. The two
    // links meet at a right angle.
    EXPECT_NEAR(arm.callback->getRestRootAngle(), kPi / 4, 1e-6);
    EXPECT_NEAR(arm.callback->getRestSlaveAngle(), -kPi / 2, 1e-6);
    arm.update();
    // The current angles are counted from the rest pose, so an unmoved target gives 0 although the
    // rest angles themselves are not 0.
    EXPECT_NEAR(arm.callback->getAngle(), 0, 1e-6);
    EXPECT_NEAR(arm.callback->getSlaveAngle(), 0, 1e-6);
    // isIdentity() compares exactly, so the second half accepts a translation with a small
    // rounding error.
    EXPECT_TRUE(arm.slaveTransform()->getMatrix().isIdentity() ||
                (arm.slaveTransform()->getMatrix().getTrans()).length() < 1e-6);
    // Beyond a + b the arm points at the target and the slave is stretched.
    arm.mover->setMatrix(osg::Matrix::translate(5, 0, 0));
    arm.update();
    // The target centre is now (6, 1, 0), about 6.08 away and beyond the reach of 2. Against the
    // rest direction (1, 1) the dot product is 7 and the cross product -5, hence atan2(-5, 7),
    // about -35.5°; the rest root angle is then taken off.
    EXPECT_NEAR(arm.callback->getAngle(), std::atan2(-5.0, 7.0) - kPi / 4, 1e-6);
    EXPECT_NEAR(arm.callback->getSlaveAngle(), kPi / 2, 1e-6);
}

TEST(LockedTrack, DisabledRotationsWhileTheConditionIsFalse)
{
    // The property /on is not set here, so the condition is false. The target sits on +y, where
    // tracking would give 90°, so neither expected angle can come from tracking.
    Arm arm(zLock + "<condition><property>/on</property></condition>"
                    "<disabled-rotation-deg>30</disabled-rotation-deg>",
            osg::Matrix::translate(0, 1, 0));
    arm.update();
    EXPECT_NEAR(arm.transform->getAngle(), kPi / 6, 1e-12);
    Arm plain(zLock + "<condition><property>/on</property></condition>",
              osg::Matrix::translate(0, 1, 0));
    plain.update();
    // With no disabled rotation given, the angle falls back to 0.
    EXPECT_EQ(plain.transform->getAngle(), 0);
}

TEST(LockedTrack, InvalidAxesAreReplaced)
{
    LogRecorder log(ZT_IO);
    // Neither axis is given, so both are replaced, y for the lock axis and x for the track axis,
    // with one message for each.
    Arm arm("", osg::Matrix::identity());
    ASSERT_TRUE(arm.callback);
    EXPECT_EQ(arm.callback->getLockAxis(), osg::Vec3f(0, 1, 0));
    EXPECT_EQ(arm.callback->getTrackAxis(), osg::Vec3f(1, 0, 0));
    EXPECT_EQ(log.count("ZTTrackToAnimation(arm): invalid lock-axis"), 1);
    EXPECT_EQ(log.count("ZTTrackToAnimation(arm): invalid track-axis"), 1);
}

TEST(LockedTrack, MissingTargetAnimatesNothing)
{
    LogRecorder log(ZT_IO);
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("arm"));
    Animator animator(root.get());
    animator.animate("<type>locked-track</type><object-name>arm</object-name>"
                     "<target-name>nowhere</target-name>");
    // The arm is still a direct child of root: no transform was put above it.
    EXPECT_EQ(childNames(root.get()), "arm");
    EXPECT_EQ(log.count("ZTTrackToAnimation(arm): target not found: 'nowhere'"), 1);
}

TEST(LockedTrack, DegenerateLengthsGiveZeroAngles)
{
    const char* cases[] = {
        // The target centre on the slave centre (b = 0).
        "<slave-center><x-m>1</x-m></slave-center><target-center><x-m>1</x-m></target-center>",
        // The slave centre on the centre (a = 0).
        "<center><x-m>1</x-m></center><slave-center><x-m>1</x-m></slave-center>"
        "<target-center><x-m>2</x-m></target-center>",
    };
    for (const char* c : cases) {
        // Two degrees of freedom are requested so that the elevation is covered too. With a or b
        // at 0, the triangle formulas would divide by zero.
        Arm arm(std::string("<slave-name>slave</slave-name><slave-dof>2</slave-dof>"
                            "<lock-axis><z>1</z></lock-axis>") + c,
                osg::Matrix::identity());
        ASSERT_TRUE(arm.callback) << c;
        arm.update();
        // Exact comparison also catches a NaN, which is unequal to everything.
        EXPECT_EQ(arm.callback->getRestRootAngle(), 0) << c;
        EXPECT_EQ(arm.callback->getRestSlaveAngle(), 0) << c;
        EXPECT_EQ(arm.callback->getAngle(), 0) << c;
        EXPECT_EQ(arm.callback->getSlaveAngle(), 0) << c;
        EXPECT_EQ(arm.callback->getElevation(), 0) << c;
        EXPECT_TRUE(arm.slaveTransform()->getMatrix().valid()) << c;
    }
}

TEST(LockedTrack, RemovedTargetStopsTracking)
{
    Arm arm(zLock, osg::Matrix::translate(0, 1, 0));
    arm.update();
    EXPECT_NEAR(arm.transform->getAngle(), kPi / 2, 1e-6);
    arm.root->removeChild(arm.mover.get());
    // Root and this member both hold a reference, so taking the mover out of the graph is not
    // enough to destroy it.
    arm.mover = nullptr;  // the target group goes with it
    arm.update();
    // The angle goes back to 0 and does not stay at the last tracked 90°.
    EXPECT_NEAR(arm.transform->getAngle(), 0, 1e-6);
}

TEST(LockedTrack, SecondDegreeOfFreedomTiltsTheSlave)
{
    Arm arm(twoLink + "<slave-dof>2</slave-dof>", osg::Matrix::identity());
    arm.update();
    EXPECT_NEAR(arm.callback->getElevation(), 0, 1e-6);
    arm.mover->setMatrix(osg::Matrix::translate(0, 0, 0.5));
    arm.update();
    // The target rose by 0.5 and the second link is 1 long, so the tilt is asin(0.5 / 1) = 30°.
    EXPECT_NEAR(arm.callback->getElevation(), std::asin(0.5), 1e-6);
    // The move was along the lock axis, so the root angle keeps its rest value.
    EXPECT_NEAR(arm.callback->getAngle(), 0, 1e-6);
    // The slave's far end (the target centre at rest) is lifted by 0.5.
    const osg::Vec3d tip = osg::Vec3d(1, 1, 0) * arm.slaveTransform()->getMatrix();
    EXPECT_NEAR(tip.z(), 0.5, 1e-6);
}
