/*
 * Checks the transforms whose matrix depends on the viewer: scaling by distance, flashing by
 * viewing angle, and billboards. Most tests build the transform straight from an element and ask
 * for its scale or matrix, with a small visitor supplying the eye point in place of a real cull
 * traversal. The last test goes through Animator instead and checks how the transforms are put
 * into the graph.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include <osg/ShapeDrawable>
#include <osgDB/WriteFile>

#include <scene_animation/animation_support.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>

namespace {

// The transforms ask the visitor for the eye in their local coordinates; here it is a fixed point,
// so distances and angles can be worked out by hand.
struct EyeVisitor : osg::NodeVisitor {
    osg::Vec3 eye;
    explicit EyeVisitor(const osg::Vec3& e) : osg::NodeVisitor(CULL_VISITOR, TRAVERSE_ACTIVE_CHILDREN), eye(e) {}
    osg::Vec3 getEyePoint() const override { return eye; }
};

// The element's local handle ends with this call, so later results rest on what the constructor
// took from it.
template <typename T>
osg::ref_ptr<T> transformFrom(const std::string& body)
{
    ZTSharedPtr<ZTPropertyNode> config = zttest::element(body);
    return new T(config.get());
}

} // namespace

TEST(EyeAnimation, DistScaleTable)
{
    // The scale is factor times distance plus offset: 0.1 * 20 + 1 = 3, cut to 2 by the maximum.
    // Distance counts from the centre, so an eye on it gives the offset alone. A table replaces
    // factor and offset, and past its last entry, 50 against 10, the last value 5 holds. A result
    // of 0 is raised to FLT_EPSILON, which keeps the matrix invertible.
    struct Case {
        const char* element;
        osg::Vec3 eye;
        double scale;
    } const cases[] = {
        {"<factor>0.1</factor><offset>1</offset>", {0, 20, 0}, 3},
        {"<factor>0.1</factor><offset>1</offset>", {0, 0, 0}, 1},
        {"<factor>0.1</factor><offset>1</offset><max>2</max>", {0, 20, 0}, 2},
        {"<factor>0.1</factor><offset>1</offset><center><x-m>20</x-m></center>", {20, 0, 0}, 1},
        {"<factor>9</factor><interpolation><entry><ind>0</ind><dep>1</dep></entry>"
         "<entry><ind>10</ind><dep>5</dep></entry></interpolation>",
         {0, 50, 0}, 5},
        {"<factor>0</factor>", {0, 1, 0}, FLT_EPSILON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto t = transformFrom<ZTDistScaleAnimation::Transform>(c.element);
        EyeVisitor eye(c.eye);
        EXPECT_NEAR(t->computeScaleFactor(&eye), c.scale, 1e-6);
        // Without a visitor there is no eye to measure from, and the scale is 1.
        EXPECT_EQ(t->computeScaleFactor(nullptr), 1);
    }
    auto t = transformFrom<ZTDistScaleAnimation::Transform>(
        "<factor>0.1</factor><offset>1</offset><center><x-m>1</x-m></center>");
    EXPECT_EQ(t->getStateSet(), ZTAnimation::getNormalizeStateSet());
    EXPECT_EQ(t->getName(), "dist scale animation");
    EyeVisitor eye(osg::Vec3(1, 20, 0));
    osg::Matrixd m;
    ASSERT_TRUE(t->computeLocalToWorldMatrix(m, &eye));
    const osg::Vec3d p = osg::Vec3d(2, 0, 0) * m;  // 1 m from the centre, scaled by 3
    EXPECT_NEAR(p.x(), 4, 1e-6);
    osg::Matrixd back;
    ASSERT_TRUE(t->computeWorldToLocalMatrix(back, &eye));
    // The inverse must use the same centre and eye to bring the point from 4 back to 2.
    EXPECT_NEAR((p * back).x(), 2, 1e-6);
}

TEST(EyeAnimation, FlashTable)
{
    const double c60 = std::cos(M_PI / 3), s60 = std::sin(M_PI / 3);
    // The scale is the cosine between axis, z by default, and the direction to the eye, raised to
    // the power: 60 degrees gives 0.5, squared 0.25. Sideways, from behind or with a zero axis it
    // is FLT_EPSILON; two-sides lets the view from behind count in full.
    struct Case {
        const char* element;
        osg::Vec3 eye;
        double scale;
    } const cases[] = {
        {"", {0, 0, 10}, 1},
        {"", {float(10 * s60), 0, float(10 * c60)}, 0.5},
        {"<power>2</power>", {float(10 * s60), 0, float(10 * c60)}, 0.25},
        {"", {10, 0, 0}, FLT_EPSILON},
        {"", {0, 0, -10}, FLT_EPSILON},
        {"<two-sides type=\"bool\">true</two-sides>", {0, 0, -10}, 1},
        {"<axis><x>0</x><y>0</y><z>0</z></axis>", {0, 0, 10}, FLT_EPSILON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto t = transformFrom<ZTFlashAnimation::Transform>(c.element);
        EyeVisitor eye(c.eye);
        EXPECT_NEAR(t->computeScaleFactor(&eye), c.scale, 1e-6);
    }
    auto t = transformFrom<ZTFlashAnimation::Transform>("<max>3</max>");
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), 1)));
    t->addChild(geode);
    // The bound is taken without an eye, so it has to allow for the largest scale, or a flash at
    // full size could be culled.
    EXPECT_NEAR(t->getBound().radius(), 3 * geode->getBound().radius(), 1e-5);
}

TEST(EyeAnimation, Billboards)
{
    const osg::Matrixd view = osg::Matrixd::rotate(0.3, osg::Vec3d(1, 2, 3)) *
                              osg::Matrixd::translate(5, 6, 7);
    auto spherical = transformFrom<ZTBillboardAnimation::Transform>("");
    // The matrix passed in is read as the view so far and rewritten in place, so it has to be
    // filled before the call.
    osg::Matrixd m = view;
    ASSERT_TRUE(spherical->computeLocalToWorldMatrix(m, nullptr));
    EXPECT_EQ(m.getTrans(), view.getTrans());
    // In eye space the viewer looks along -z, so the object's y points away from the viewer and
    // its z up the screen.
    EXPECT_EQ(osg::Vec3d(0, 1, 0) * m - m.getTrans(), osg::Vec3d(0, 0, -1));
    EXPECT_EQ(osg::Vec3d(0, 0, 1) * m - m.getTrans(), osg::Vec3d(0, 1, 0));
    osg::Matrixd none;
    // The billboard offers no inverse, and callers have to heed the false.
    EXPECT_FALSE(spherical->computeWorldToLocalMatrix(none, nullptr));

    auto cylindrical =
        transformFrom<ZTBillboardAnimation::Transform>("<spherical type=\"bool\">false</spherical>");
    // Up is eye y, scaled by 2: kept as the up axis, the scale removed.
    m = osg::Matrixd::scale(2, 2, 2) * osg::Matrixd::rotate(-M_PI / 2, osg::Vec3d(1, 0, 0));
    ASSERT_TRUE(cylindrical->computeLocalToWorldMatrix(m, nullptr));
    // This matrix has no translation, so the transformed point is the axis itself.
    const osg::Vec3d up = osg::Vec3d(0, 0, 1) * m;
    EXPECT_NEAR((up - osg::Vec3d(0, 1, 0)).length(), 0, 1e-6);
    EXPECT_NEAR((osg::Vec3d(1, 0, 0) * m).length(), 1, 1e-6);

    zttest::TempDir dir;
    ASSERT_TRUE(osgDB::writeNodeFile(*cylindrical, dir / "b.osg"));
    // The flag must survive in the written text form, on a line of its own.
    EXPECT_NE(dir.read("b.osg").find("  false\n"), std::string::npos);
}

TEST(EyeAnimation, AnimationsWrapTheirObjects)
{
    for (const char* type : {"dist-scale", "flash", "billboard"}) {
        osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
        root->addChild(zttest::namedGroup("light"));
        zttest::Animator animator(root.get());
        ASSERT_TRUE(animator.animate(std::string("<type>") + type +
                                     "</type><name>n</name><object-name>light</object-name>"));
        // Null for a plain group, so this fails if the object is still directly under the root.
        osg::Transform* t = root->getChild(0)->asTransform();
        ASSERT_NE(t, nullptr) << type;
        EXPECT_EQ(t->getName(), "n");
        EXPECT_EQ(zttest::childNames(t), "light");
    }
}
