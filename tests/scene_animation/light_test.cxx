// Light sources of models and the light animation: the node tree, the
// configuration from the element, the copy under "/scenery/lights" and the
// debug volumes.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <osg/MatrixTransform>
#include <osg/ShapeDrawable>
#include <osg/Switch>
#include <osgUtil/UpdateVisitor>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>
#include <zentor/scene/material/ZTLight.hxx>
#include <zentor/scene/model/modellib.hxx>

#include "scene_animation/animation_support.hxx"
#include "support/log_recorder.hxx"

using zentor::ZTLight;

namespace {

// Gives each test its own pair of property trees and helpers that take a built light apart. The
// library root is shared by the whole program, so SetUp saves it and TearDown puts it back, even
// after a test has set it to null. A built light is a MatrixTransform whose child 0 is the ZTLight
// and whose child 1 is a Switch over the debug volume; the accessors rely on that order.
class LightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _saved = ZTModelLib::getPropertyRoot();
        ZTModelLib::setPropertyRoot(_libRoot.get());
    }
    void TearDown() override { ZTModelLib::setPropertyRoot(_saved); }

    // The result is empty if the node is not a MatrixTransform. animationForm chooses which child
    // names are read, for instance far-m instead of range-m.
    osg::ref_ptr<osg::MatrixTransform> build(const std::string& body, bool animationForm = false)
    {
        // Kept in a member so that the element outlives this call; the next build replaces it.
        _element = zttest::element(body);
        osg::ref_ptr<osg::Node> node =
            ZTLight::createLightNode(_element.get(), _modelRoot.get(), animationForm);
        return dynamic_cast<osg::MatrixTransform*>(node.get());
    }
    static ZTLight* lightOf(osg::MatrixTransform* t) { return dynamic_cast<ZTLight*>(t->getChild(0)); }
    static osg::Switch* switchOf(osg::MatrixTransform* t) { return t->getChild(1)->asSwitch(); }
    static osg::ShapeDrawable* shapeOf(osg::MatrixTransform* t)
    {
        return dynamic_cast<osg::ShapeDrawable*>(switchOf(t)->getChild(0)->asGeode()->getDrawable(0));
    }
    // Runs one update traversal, which is when property-driven values such as the intensity reach
    // the light.
    static void update(osg::Node* node)
    {
        osgUtil::UpdateVisitor uv;
        node->accept(uv);
    }
    // Where the light's -Z axis points.
    static osg::Vec3d axisOf(osg::MatrixTransform* t)
    {
        // transform3x3 applies only the rotation part, so the light's position does not enter into
        // the axis.
        return osg::Matrixd::transform3x3(osg::Vec3d(0, 0, -1), t->getMatrix());
    }

    // Serves as the library root: the copies under "/scenery/lights" and the debug switch property
    // live here, while properties named in an element are looked up under _modelRoot.
    ZTSharedPtr<ZTPropertyNode> _libRoot{new ZTPropertyNode};
    ZTSharedPtr<ZTPropertyNode> _modelRoot{new ZTPropertyNode};
    ZTSharedPtr<ZTPropertyNode> _element;
    ZTPropertyNode* _saved = nullptr;
};

void expectVec(const osg::Vec4& got, const osg::Vec4& want)
{
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "component " << i;
}

TEST_F(LightTest, ElementsGiveLightAndDebugVolume)
{
    struct Case {
        const char* body;
        ZTLight::Type type;
        bool cone;
        // The radius applies to both shapes; height and centreZ are compared for cones only, so
        // they are 0 in the sphere rows.
        double radius, height, centreZ;
        osg::Vec4 diffuse;
    };
    // The spot row expects a cone of height 10, the range, and radius 10, which is 10 times the
    // tangent of 45 degrees. The centre of an osg::Cone lies a quarter of the height above its
    // base, so a centre at -7.5 puts the tip at the light and the base at z = -10. In the last row
    // the dim factor scales alpha too: diffuse 1, 1, 1 with a default alpha of 1 becomes 0.5 in
    // all four components.
    const Case cases[] = {
        {"", ZTLight::POINT, false, 1, 0, 0, {0.8f, 0.8f, 0.8f, 1}},
        {"<type>spot</type><range-m>10</range-m><spot-cutoff>45</spot-cutoff>", ZTLight::SPOT, true,
         10, 10, -7.5, {0.8f, 0.8f, 0.8f, 1}},
        {"<dim-factor>0.5</dim-factor><diffuse><r>1</r><g>1</g><b>1</b></diffuse>", ZTLight::POINT,
         false, 1, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        osg::ref_ptr<osg::MatrixTransform> t = build(c.body);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->getNumChildren(), 2u);
        EXPECT_EQ(t->getName(), "light");
        ZTLight* light = lightOf(t.get());
        ASSERT_TRUE(light);
        update(t.get());
        EXPECT_EQ(light->getLightType(), c.type);
        EXPECT_EQ(light->getPriority(), ZTLight::LOW);
        expectVec(light->getDiffuse(), c.diffuse);
        osg::ShapeDrawable* drawable = shapeOf(t.get());
        ASSERT_TRUE(drawable);
        EXPECT_EQ(drawable->getColor(), osg::Vec4(1, 0, 0, 1));
        if (c.cone) {
            const osg::Cone* cone = dynamic_cast<const osg::Cone*>(drawable->getShape());
            ASSERT_TRUE(cone);
            EXPECT_NEAR(cone->getRadius(), c.radius, 1e-4);
            EXPECT_NEAR(cone->getHeight(), c.height, 1e-6);
            EXPECT_EQ(cone->getCenter(), osg::Vec3(0, 0, float(c.centreZ)));
        } else {
            const osg::Sphere* sphere = dynamic_cast<const osg::Sphere*>(drawable->getShape());
            ASSERT_TRUE(sphere);
            EXPECT_NEAR(sphere->getRadius(), c.radius, 1e-6);
            EXPECT_EQ(sphere->getCenter(), osg::Vec3());
        }
    }
}

TEST_F(LightTest, EmptyElementHasTheDefaults)
{
    osg::ref_ptr<osg::MatrixTransform> t = build("");
    ZTLight* light = lightOf(t.get());
    update(t.get());
    EXPECT_TRUE(t->getMatrix().isIdentity());
    EXPECT_FLOAT_EQ(light->getRange(), 1);
    expectVec(light->getAmbient(), {0.05f, 0.05f, 0.05f, 1});
    expectVec(light->getSpecular(), {0.05f, 0.05f, 0.05f, 1});
    EXPECT_FLOAT_EQ(light->getConstantAttenuation(), 1);
    EXPECT_FLOAT_EQ(light->getLinearAttenuation(), 0);
    EXPECT_FLOAT_EQ(light->getQuadraticAttenuation(), 0);
    EXPECT_FLOAT_EQ(light->getSpotExponent(), 0);
    EXPECT_FLOAT_EQ(light->getSpotCutoff(), 180);
    EXPECT_EQ(light->getColor(), osg::Vec3(1, 1, 1));
    EXPECT_FLOAT_EQ(light->getIntensity(), 1);
    EXPECT_FALSE(light->getCullingActive());
    // The property for debug volumes is unset in the fresh library root, so the switch starts off.
    EXPECT_FALSE(switchOf(t.get())->getValue(0));
}

TEST_F(LightTest, UnknownTypeAndPriorityAreLogged)
{
    struct Case {
        const char* body;
        const char* message;
    };
    // An empty type element is reported as an unknown type with an empty name. The fallbacks are
    // separate: a rejected type gives POINT while the valid priority beside it is still used.
    const Case cases[] = {
        {"<type>flood</type><priority>high</priority>", "ZTLight: Ignoring unknown light type 'flood'"},
        {"<type></type><priority>high</priority>", "ZTLight: Ignoring unknown light type ''"},
        {"<priority>urgent</priority>", "ZTLight: Unknown priority 'urgent'. Using LOW priority"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Must exist before the build, because the messages are logged while the light is created.
        zttest::LogRecorder log(ZT_GENERAL);
        osg::ref_ptr<osg::MatrixTransform> t = build(c.body);
        ZTLight* light = lightOf(t.get());
        EXPECT_EQ(light->getLightType(), ZTLight::POINT);
        EXPECT_EQ(log.matching(c.message).size(), 2u); // from the copy, then the element
        if (std::string(c.body).find("high") != std::string::npos)
            EXPECT_EQ(light->getPriority(), ZTLight::HIGH);
        else
            EXPECT_EQ(light->getPriority(), ZTLight::LOW);
    }
}

TEST_F(LightTest, DirectionAndPosition)
{
    struct Case {
        const char* body;
        bool animationForm;
        osg::Vec3d axis;
        osg::Vec3d position;
    };
    // x, y and z win over heading-deg when both are given, and the vector is normalised, so 0, 2,
    // 0 gives the axis 0, 1, 0. pointing_x works the other way round: 1 turns the axis to -1, 0,
    // 0. A look-at point is taken relative to the position: from 1, 0, 0 to 1, 0, 5 leaves 0, 0,
    // 5, so the axis is +Z, a half turn from the default. In the last three rows, plain z counts
    // as a position in the animation form alone.
    const Case cases[] = {
        {"<direction><pointing_x>1</pointing_x></direction>", false, {-1, 0, 0}, {}},
        {"<direction><heading-deg>90</heading-deg><x>1</x></direction>", false, {1, 0, 0}, {}},
        {"<direction><x>0</x><y>2</y><z>0</z></direction>", false, {0, 1, 0}, {}},
        {"<position><x-m>1</x-m></position>"
         "<direction><lookat-x-m>1</lookat-x-m><lookat-z-m>5</lookat-z-m></direction>",
         false, {0, 0, 1}, {1, 0, 0}},
        {"<direction><pitch-deg>90</pitch-deg></direction>", false, {-1, 0, 0}, {}},
        // A direction of zero length leaves the light pointing along -Z.
        {"<direction><x>0</x></direction>", false, {0, 0, -1}, {}},
        {"<position><z>2</z></position>", true, {0, 0, -1}, {0, 0, 2}},
        {"<position><z-m>2</z-m></position>", true, {0, 0, -1}, {0, 0, 2}},
        {"<position><z>2</z></position>", false, {0, 0, -1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        osg::ref_ptr<osg::MatrixTransform> t = build(c.body, c.animationForm);
        const osg::Vec3d axis = axisOf(t.get());
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(axis[i]));
            EXPECT_NEAR(axis[i], c.axis[i], 1e-6) << "axis " << i;
            EXPECT_NEAR(t->getMatrix().getTrans()[i], c.position[i], 1e-6) << "position " << i;
        }
    }
}

TEST_F(LightTest, AnimationFormReadsItsNames)
{
    // far-m sets the range in this form, and the range-m of 9 is ignored.
    osg::ref_ptr<osg::MatrixTransform> t =
        build("<light-type>spot</light-type><far-m>4</far-m><exponent>3</exponent>"
              "<cutoff>30</cutoff><range-m>9</range-m>",
              true);
    ZTLight* light = lightOf(t.get());
    update(t.get());
    EXPECT_TRUE(light->isAnimationForm());
    EXPECT_EQ(light->getLightType(), ZTLight::SPOT);
    EXPECT_FLOAT_EQ(light->getRange(), 4);
    EXPECT_FLOAT_EQ(light->getSpotExponent(), 3);
    EXPECT_FLOAT_EQ(light->getSpotCutoff(), 30);
}

TEST_F(LightTest, ValuesFollowProperties)
{
    osg::ref_ptr<osg::MatrixTransform> t =
        build("<intensity><property>/lights/landing</property><scale>2</scale></intensity>");
    ZTLight* light = lightOf(t.get());
    // The path in the element is resolved against the model root given to createLightNode. The
    // property is set after the light was built and is still picked up: 0.25 times the scale 2
    // gives 0.5.
    _modelRoot->setDoubleValue("lights/landing", 0.25);
    update(t.get());
    EXPECT_FLOAT_EQ(light->getIntensity(), 0.5f);
    _modelRoot->setDoubleValue("lights/landing", 1.0);
    EXPECT_FLOAT_EQ(light->getIntensity(), 0.5f); // until the next update traversal
    update(t.get());
    EXPECT_FLOAT_EQ(light->getIntensity(), 2.0f);
}

TEST_F(LightTest, CopyUnderSceneryLightsReconfigures)
{
    osg::ref_ptr<osg::MatrixTransform> first = build("<diffuse><r>1</r><g>1</g></diffuse>");
    osg::ref_ptr<osg::MatrixTransform> second = build("<name>beacon</name>");
    EXPECT_EQ(second->getName(), "beacon");
    ZTPropertyNode* lights = _libRoot->getNode("/scenery/lights");
    ASSERT_TRUE(lights);
    ASSERT_EQ(lights->getChildren("light").size(), 2u);
    EXPECT_EQ(lightOf(first.get())->getSceneryCopy(), lights->getChild("light", 0));
    EXPECT_EQ(lights->getStringValue("light[1]/name"), "beacon");

    update(first.get());
    EXPECT_FLOAT_EQ(lightOf(first.get())->getDiffuse().r(), 1);
    // A colour edited in the copy waits for the next update, and only the edited component
    // changes: g stays 1.
    lights->setDoubleValue("light[0]/diffuse/r", 0);
    EXPECT_FLOAT_EQ(lightOf(first.get())->getDiffuse().r(), 1);
    update(first.get());
    EXPECT_FLOAT_EQ(lightOf(first.get())->getDiffuse().r(), 0);
    EXPECT_FLOAT_EQ(lightOf(first.get())->getDiffuse().g(), 1);

    // A new type takes effect at once, without an update traversal, and touches only the light
    // that owns this copy.
    lights->setStringValue("light[0]/type", "spot");
    EXPECT_EQ(lightOf(first.get())->getLightType(), ZTLight::SPOT);
    EXPECT_EQ(lightOf(second.get())->getLightType(), ZTLight::POINT);
}

TEST_F(LightTest, DebugSwitchFollowsItsProperty)
{
    osg::ref_ptr<osg::MatrixTransform> a = build("");
    osg::ref_ptr<osg::MatrixTransform> b = build("<type>spot</type>");
    _libRoot->setBoolValue("/sim/debug/show-light-volumes", true);
    // The switches react when the property is set; no update traversal runs in between.
    EXPECT_TRUE(switchOf(a.get())->getValue(0));
    EXPECT_TRUE(switchOf(b.get())->getValue(0));
    _libRoot->setBoolValue("/sim/debug/show-light-volumes", false);
    EXPECT_FALSE(switchOf(a.get())->getValue(0));
    EXPECT_FALSE(switchOf(b.get())->getValue(0));

    _libRoot->setBoolValue("/sim/debug/show-light-volumes", true);
    osg::ref_ptr<osg::MatrixTransform> c = build("");
    EXPECT_TRUE(switchOf(c.get())->getValue(0)); // starts in the property's state
}

// A light takes its copy under "/scenery/lights" and its listeners with it,
// so reloading models does not grow the tree.
TEST_F(LightTest, DyingLightRemovesItsCopy)
{
    osg::ref_ptr<osg::MatrixTransform> kept = build("<name>kept</name>");
    for (int i = 0; i < 3; ++i) {
        // t dies at the end of each pass and takes its copy along, so the count is 2 each time:
        // kept and the current light. With copies left behind it would climb through 2, 3 and 4.
        osg::ref_ptr<osg::MatrixTransform> t = build("<name>paged</name>");
        EXPECT_EQ(_libRoot->getNode("/scenery/lights")->getChildren("light").size(), 2u);
    }
    ZTPropertyNode* lights = _libRoot->getNode("/scenery/lights");
    ASSERT_EQ(lights->getChildren("light").size(), 1u);
    EXPECT_EQ(lights->getStringValue("light/name"), "kept");
    // Changes after a light died reach nothing that is gone.
    _libRoot->setBoolValue("/sim/debug/show-light-volumes", true);
    EXPECT_TRUE(switchOf(kept.get())->getValue(0));
}

TEST_F(LightTest, CloneSharesSourcesWithoutTransform)
{
    osg::ref_ptr<osg::MatrixTransform> t =
        build("<type>spot</type><priority>medium</priority><intensity>3</intensity>");
    ZTLight* light = lightOf(t.get());
    update(t.get());
    osg::ref_ptr<ZTLight> copy = dynamic_cast<ZTLight*>(light->clone(osg::CopyOp::SHALLOW_COPY));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getLightType(), ZTLight::SPOT);
    EXPECT_EQ(copy->getPriority(), ZTLight::MEDIUM);
    EXPECT_FLOAT_EQ(copy->getIntensity(), 3);
    // The clone belongs to no node tree and has no entry in the property tree, so these three are
    // null although its values match the original.
    EXPECT_EQ(copy->getTransform(), nullptr);
    EXPECT_EQ(copy->getModelRoot(), nullptr);
    EXPECT_EQ(copy->getSceneryCopy(), nullptr);
    EXPECT_STREQ(copy->className(), "ZTLight");
    EXPECT_STREQ(copy->libraryName(), "zentor");
    EXPECT_TRUE(copy->isSameKindAs(light));
    copy = nullptr; // the original keeps its copy under "/scenery/lights"
    EXPECT_EQ(_libRoot->getNode("/scenery/lights")->getChildren("light").size(), 1u);
}

TEST_F(LightTest, WithoutLibraryRootTheLightComesFromTheElement)
{
    // No library tree is left to hold the copy or the debug property, so the element itself is
    // read and the switch stays off. TearDown still restores the saved root.
    ZTModelLib::setPropertyRoot(nullptr);
    osg::ref_ptr<osg::MatrixTransform> t = build("<type>spot</type>");
    ASSERT_TRUE(t);
    EXPECT_EQ(lightOf(t.get())->getLightType(), ZTLight::SPOT);
    EXPECT_FALSE(switchOf(t.get())->getValue(0));
}

// Light animations.

TEST_F(LightTest, LightAnimationHidesItsObjects)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::Node* lamp = zttest::lineObject("lamp", {0, 0, 0}, {1, 0, 0});
    osg::Node* bulb = zttest::lineObject("bulb", {0, 0, 0}, {1, 0, 0});
    root->addChild(lamp);
    root->addChild(bulb);
    ZTAnimationData data;
    data.node = root.get();
    data.modelRoot = _modelRoot.get();
    // One element turns enable-hot on and the other off, since both objects must end with mask 0
    // either way: hiding overrides the hot bit.
    const char* bodies[] = {
        "<type>light</type><object-name>lamp</object-name><enable-hot>true</enable-hot>"
        "<light-type>spot</light-type><far-m>3</far-m>",
        "<type>light</type><object-name>bulb</object-name><enable-hot>false</enable-hot>",
    };
    for (const char* body : bodies) {
        ZTSharedPtr<ZTPropertyNode> config = zttest::element(body);
        data.configNode = config.get();
        EXPECT_TRUE(ZTAnimation::animate(data));
    }
    EXPECT_EQ(lamp->getNodeMask(), 0u);
    EXPECT_EQ(bulb->getNodeMask(), 0u);
    ASSERT_EQ(root->getNumChildren(), 2u);
    int spots = 0;
    for (unsigned i = 0; i < root->getNumChildren(); ++i) {
        osg::Group* group = root->getChild(i)->asGroup();
        ASSERT_TRUE(group);
        // The framework names the group after its animation.
        EXPECT_EQ(group->getName(), "light:");
        int lights = 0;
        for (unsigned j = 0; j < group->getNumChildren(); ++j) {
            osg::MatrixTransform* t = dynamic_cast<osg::MatrixTransform*>(group->getChild(j));
            // The hidden object has moved into the same group as the light and is passed over
            // here.
            if (!t) continue;
            ++lights;
            ZTLight* light = lightOf(t);
            ASSERT_TRUE(light);
            EXPECT_TRUE(light->isAnimationForm());
            if (light->getLightType() == ZTLight::SPOT) ++spots;
        }
        EXPECT_EQ(lights, 1);
    }
    // Counted over both groups, so the test does not depend on which one comes first. Only the
    // element for lamp asks for a spot; the one for bulb falls back to POINT.
    EXPECT_EQ(spots, 1);
    EXPECT_EQ(_libRoot->getNode("/scenery/lights")->getChildren("light").size(), 2u);
}

TEST_F(LightTest, LightAnimationGroupHoldsTheLightNode)
{
    ZTSharedPtr<ZTPropertyNode> config = zttest::element("<type>light</type><far-m>2</far-m>");
    ZTAnimationData data;
    data.configNode = config.get();
    data.modelRoot = _modelRoot.get();
    osg::ref_ptr<osg::Group> parent = new osg::Group;
    {
        // Used directly, without ZTAnimation::animate, so the group still carries the name from
        // createAnimationGroup rather than "light:".
        ZTLightAnimation animation(data);
        osg::Group* group = animation.createAnimationGroup(*parent);
        ASSERT_TRUE(group);
        EXPECT_EQ(group->getName(), "light animation node");
        ASSERT_EQ(group->getNumChildren(), 1u);
        osg::MatrixTransform* t = dynamic_cast<osg::MatrixTransform*>(group->getChild(0));
        ASSERT_TRUE(t);
        update(t);
        EXPECT_FLOAT_EQ(lightOf(t)->getRange(), 2);
    }
    // createAnimationGroup has attached the group to parent, which keeps it alive after the
    // animation object is destroyed.
    EXPECT_EQ(parent->getNumChildren(), 1u);
}

} // namespace
