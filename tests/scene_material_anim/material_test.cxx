// Material animations: colours, shininess, transparency, colour modes,
// textures, thresholds, conditions and the effect tree.
#include <string>

#include <gtest/gtest.h>

#include <osg/AlphaFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/Texture2D>
#include <osgDB/WriteFile>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/model/ConditionNode.hxx>
#include <zentor/scene/model/ZTMaterialAnimation.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

using zttest::element;

// A model with one object "panel": a geode holding a triangle, with a
// material of the colour mode given (none for OFF... see below) when asked.
struct Model {
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    osg::ref_ptr<osg::Group> panel = zttest::namedGroup("panel");
    osg::ref_ptr<osg::Geode> geode;
    // Built from the pointer in root, so it must stay declared below it: members are initialised
    // in the order of their declaration.
    zttest::Animator animator{root.get()};

    // With a null material the geode gets none, and the animation has to make its own if it needs
    // one. A test that compares with the original afterwards keeps its own reference to it.
    explicit Model(osg::Material* material = nullptr)
    {
        geode = zttest::lineObject("panel-geode", osg::Vec3(0, 0, 0), osg::Vec3(1, 0, 0), GL_TRIANGLES);
        if (material) geode->getOrCreateStateSet()->setAttribute(material);
        panel->addChild(geode.get());
        root->addChild(panel.get());
    }
    // Adds the type and the object name to the body and runs the animation on the graph. The
    // accessors below are meant for use after this call; before it, the first child of root is
    // still the panel itself.
    bool animate(const std::string& body)
    {
        return animator.animate("<type>material</type><object-name>panel</object-name>" + body);
    }
    // The group the animation put in the panel's place.
    osg::Group* group() const { return root->getChild(0)->asGroup(); }
    osg::StateSet* stateSet() const { return group()->getStateSet(); }
    // Needs a state set on the group, as it is used without a check. A state set that has no
    // material gives null.
    osg::Material* material() const
    {
        return dynamic_cast<osg::Material*>(stateSet()->getAttribute(osg::StateAttribute::MATERIAL));
    }
    // Stands in for one frame by calling the group's update callback directly, with no visitor. An
    // animation made of constants alone has no callback, so this would fail for it. The failed
    // assertion leaves only this method, and the test that called it goes on.
    void update() const
    {
        auto* callback = dynamic_cast<osg::NodeCallback*>(group()->getUpdateCallback());
        ASSERT_NE(callback, nullptr);
        (*callback)(group(), nullptr);
    }
};

const auto kFace = osg::Material::FRONT_AND_BACK;

TEST(ZTMaterialAnimation, ColourGroups)
{
    // A component is its value times the factor plus the offset, held to at most 1: 1 * 0.5 + 0.2
    // gives 0.7, 0.2 * 2 gives 0.4, and 1 * 2 is cut to 1. Components left out are 0, and alpha is
    // 1 when there is no transparency.
    const struct {
        const char* body;
        osg::Vec4 diffuse;
    } cases[] = {
        {"<diffuse><red>0.5</red></diffuse>", {0.5f, 0, 0, 1}},
        {"<diffuse><red>1</red><green>1</green><blue>1</blue><factor>0.5</factor><offset>0.2</offset></diffuse>",
         {0.7f, 0.7f, 0.7f, 1}},
        {"<diffuse><red>1</red><green>0.2</green><blue>0</blue><factor>2</factor></diffuse>", {1, 0.4f, 0, 1}},
        {"<diffuse><red><expression><product><value>0.25</value><value>2</value></product></expression></red>"
         "</diffuse>",
         {0.5f, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        Model model;
        ASSERT_TRUE(model.animate(c.body));
        ASSERT_NE(model.material(), nullptr) << c.body;
        const osg::Vec4 d = model.material()->getDiffuse(kFace);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(d[i], c.diffuse[i], 1e-6) << c.body << " " << i;
        // Constants only: no callback, static state.
        EXPECT_EQ(model.group()->getUpdateCallback(), nullptr) << c.body;
        EXPECT_EQ(model.stateSet()->getDataVariance(), osg::Object::STATIC);
        // The animated material sits on a group above the geode. Without OVERRIDE the geode's own
        // material, being nearer to the drawable, would win.
        EXPECT_EQ(model.stateSet()->getAttributePair(osg::StateAttribute::MATERIAL)->second,
                  osg::StateAttribute::OVERRIDE);
    }
}

TEST(ZTMaterialAnimation, PropertiesAreAppliedEveryFrame)
{
    Model model;
    ASSERT_TRUE(model.animate("<emission><red-prop>/lamp/r</red-prop><green>0.5</green></emission>"));
    ZTPropertyNode* red = model.animator.props->getNode("lamp/r");
    ASSERT_NE(red, nullptr);
    // The state changes between frames, and DYNAMIC makes OSG finish drawing with it before the
    // next update may touch it.
    EXPECT_EQ(model.stateSet()->getDataVariance(), osg::Object::DYNAMIC);
    red->setDoubleValue(0.25);
    model.update();
    EXPECT_NEAR(model.material()->getEmission(kFace).r(), 0.25f, 1e-6);
    EXPECT_NEAR(model.material()->getEmission(kFace).g(), 0.5f, 1e-6);
    // A second value shows that the property is read at each update and not just at the first.
    red->setDoubleValue(0.75);
    model.update();
    EXPECT_NEAR(model.material()->getEmission(kFace).r(), 0.75f, 1e-6);
}

TEST(ZTMaterialAnimation, PropertyBaseAndExpressions)
{
    Model model;
    // The name g has no leading slash, so it is looked up below the property base, which makes it
    // /panel/g.
    ASSERT_TRUE(model.animate("<property-base>/panel</property-base>"
                              "<diffuse><green-prop>g</green-prop></diffuse>"));
    model.animator.props->setDoubleValue("panel/g", 0.5);
    model.update();
    EXPECT_NEAR(model.material()->getDiffuse(kFace).g(), 0.5f, 1e-6);
}

TEST(ZTMaterialAnimation, Shininess)
{
    // The result is value * factor + offset, held between min and max: 10 * 2 + 5 gives 25, and a
    // min of 40 lifts 10 to 40. The upper limit never goes past 128, the highest exponent OpenGL
    // accepts, so a max of 500 still gives 128. A negative shininess means no change, and the 7 of
    // the original stays.
    const struct {
        const char* body;
        float expected;
    } cases[] = {
        {"<shininess>200</shininess>", 128},
        {"<shininess>200</shininess><max>500</max>", 128},
        {"<shininess>10</shininess><factor>2</factor><offset>5</offset>", 25},
        {"<shininess>10</shininess><min>40</min>", 40},
        {"<shininess>-1</shininess>", 7},  // left alone
    };
    for (const auto& c : cases) {
        osg::ref_ptr<osg::Material> original = new osg::Material;
        original->setShininess(kFace, 7);
        Model model(original.get());
        ASSERT_TRUE(model.animate(c.body));
        EXPECT_FLOAT_EQ(model.material()->getShininess(osg::Material::FRONT), c.expected) << c.body;
        // The model's material may be shared with objects that are not animated, and writing into
        // it would change those as well.
        EXPECT_NE(model.material(), original.get());  // a copy
    }
}

TEST(ZTMaterialAnimation, TransparencyPicksTheBin)
{
    Model model;
    ASSERT_TRUE(model.animate("<transparency><alpha-prop>/alpha</alpha-prop></transparency>"));
    model.animator.props->setDoubleValue("alpha", 0.5);
    model.update();
    EXPECT_FLOAT_EQ(model.material()->getDiffuse(kFace).a(), 0.5f);
    // Translucent objects go to the bin that is drawn after the opaque ones and sorted from back
    // to front.
    EXPECT_EQ(model.stateSet()->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN));
    EXPECT_EQ(model.stateSet()->getMode(GL_BLEND), osg::StateAttribute::ON);
    // At full alpha the object returns to the default bin and is no longer sorted by depth.
    // Blending stays on, so only the bin changes between the two states.
    model.animator.props->setDoubleValue("alpha", 1);
    model.update();
    EXPECT_EQ(model.stateSet()->getRenderingHint(), int(osg::StateSet::DEFAULT_BIN));
    EXPECT_EQ(model.stateSet()->getMode(GL_BLEND), osg::StateAttribute::ON);

    Model fixed;
    ASSERT_TRUE(fixed.animate("<transparency><alpha>0.5</alpha></transparency>"));
    // A constant alpha is applied while the animation is set up, so the bin is right without any
    // update.
    EXPECT_EQ(fixed.stateSet()->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN));
    // Alpha is part of the diffuse colour. If that followed the vertex colour, the animated alpha
    // would have no effect, so tracking is turned off.
    EXPECT_EQ(fixed.material()->getColorMode(), osg::Material::OFF);
}

TEST(ZTMaterialAnimation, ColourModes)
{
    // A colour that the animation sets must not follow the vertex colour, or the set value would
    // be ignored. Starting from AMBIENT_AND_DIFFUSE, setting diffuse leaves AMBIENT, setting
    // ambient leaves DIFFUSE and setting both leaves OFF. Transparency added to diffuse turns
    // tracking off completely, while emission touches neither colour and keeps the mode.
    const struct {
        const char* body;
        osg::Material::ColorMode mode;
    } cases[] = {
        {"<diffuse><red>1</red></diffuse>", osg::Material::AMBIENT},
        {"<ambient><red>1</red></ambient>", osg::Material::DIFFUSE},
        {"<ambient><red>1</red></ambient><diffuse><red>1</red></diffuse>", osg::Material::OFF},
        {"<diffuse><red>1</red></diffuse><transparency><alpha>1</alpha></transparency>", osg::Material::OFF},
        {"<emission><red>1</red></emission>", osg::Material::AMBIENT_AND_DIFFUSE},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<osg::Material> original = new osg::Material;
        original->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
        Model model(original.get());
        ASSERT_TRUE(model.animate(c.body));
        EXPECT_EQ(model.material()->getColorMode(), c.mode) << c.body;
    }
    // Without any material a new one tracking ambient and diffuse is made.
    Model bare;
    ASSERT_TRUE(bare.animate("<specular><blue>1</blue></specular>"));
    ASSERT_NE(bare.material(), nullptr);
    EXPECT_EQ(bare.material()->getColorMode(), osg::Material::AMBIENT_AND_DIFFUSE);
}

TEST(ZTMaterialAnimation, TheOverallVertexColourBecomesTheTrackedColours)
{
    osg::ref_ptr<osg::Material> original = new osg::Material;
    original->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
    Model model(original.get());
    osg::Geometry* geometry = model.geode->getDrawable(0)->asGeometry();
    osg::Vec3Array* colours = new osg::Vec3Array;
    colours->push_back(osg::Vec3(0.1f, 0.2f, 0.3f));
    // One colour for the whole geometry, which can be moved into a material; colours per vertex
    // could not be held by a single one.
    geometry->setColorArray(colours, osg::Array::BIND_OVERALL);
    // The emission animation leaves ambient and diffuse tracked, so both are expected to take the
    // geometry's colour.
    ASSERT_TRUE(model.animate("<emission><red>1</red></emission>"));
    // The array has three components per colour, so the alpha of 1 has to be filled in.
    EXPECT_EQ(model.material()->getAmbient(kFace), osg::Vec4(0.1f, 0.2f, 0.3f, 1));
    EXPECT_EQ(model.material()->getDiffuse(kFace), osg::Vec4(0.1f, 0.2f, 0.3f, 1));
}

TEST(ZTMaterialAnimation, ATextureAndAThreshold)
{
    zttest::TempDir dir;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    // Two by two pixels of four bytes make 16, and each fourth byte is the alpha.
    for (int i = 0; i < 16; ++i) image->data()[i] = (i % 4 == 3) ? 128 : 255;  // translucent
    ASSERT_TRUE(osgDB::writeImageFile(*image, dir.path() + "/glass.png"));
    ASSERT_TRUE(osgDB::writeImageFile(*image, dir.path() + "/other.png"));

    Model model;
    // Textures are looked up in the directory of the model file, so only the directory matters
    // here and model.xml is not written.
    model.animator.data.path = dir.path() + "/model.xml";
    ASSERT_TRUE(model.animate("<texture>glass.png</texture><threshold>0.25</threshold>"
                              "<texture-prop>/tex</texture-prop><threshold-prop>/thr</threshold-prop>"));
    osg::StateSet* ss = model.stateSet();
    auto* texture = dynamic_cast<osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(ss->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN));
    auto* alpha = dynamic_cast<osg::AlphaFunc*>(ss->getAttribute(osg::StateAttribute::ALPHAFUNC));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getFunction(), osg::AlphaFunc::GREATER);
    // Until the first update the constants apply. GREATER with 0.25 drops fragments whose alpha is
    // 0.25 or less.
    EXPECT_FLOAT_EQ(alpha->getReferenceValue(), 0.25f);
    EXPECT_EQ(model.material(), nullptr);  // no colour: no material

    model.animator.props->setStringValue("tex", "other.png");
    model.animator.props->setDoubleValue("thr", 0.5);
    model.update();
    auto* other = ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, texture);
    // The pointer was taken before the update, so this also shows that the alpha function is
    // changed in place, whereas the texture is exchanged for another object.
    EXPECT_FLOAT_EQ(alpha->getReferenceValue(), 0.5f);
    model.update();  // the same name: the same texture
    EXPECT_EQ(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE), other);

    // Created only now, so that the count covers just the update with the missing name.
    zttest::LogRecorder log;
    model.animator.props->setStringValue("tex", "missing.png");
    model.update();
    // A name that is not found removes the texture; the last good one is not kept.
    EXPECT_EQ(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
    EXPECT_EQ(log.count("texture animation: requested texture : missing.png not found. Searched paths:\n - " +
                        dir.path()),
              1);
}

TEST(ZTMaterialAnimation, AConditionDrawsTheObjectsWithOrWithoutTheMaterial)
{
    Model model;
    ASSERT_TRUE(model.animate("<diffuse><red>1</red></diffuse>"
                              "<condition><property>/on</property></condition>"));
    auto* condition = dynamic_cast<zentor::ConditionNode*>(model.root->getChild(0));
    ASSERT_NE(condition, nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(condition->getName().rfind("material-condition:", 0), 0u);
    // The two children are two ways to the same objects: the first goes through the group with the
    // material, the second leads to them directly. The model is therefore not copied for the
    // condition.
    ASSERT_EQ(condition->getNumChildren(), 2u);
    osg::Group* materialGroup = condition->getChild(0)->asGroup();
    osg::Group* objects = condition->getChild(1)->asGroup();
    ASSERT_TRUE(materialGroup && objects);
    ASSERT_EQ(materialGroup->getNumChildren(), 1u);
    EXPECT_EQ(materialGroup->getChild(0), objects);
    EXPECT_EQ(zttest::childNames(objects), "panel");
    EXPECT_NE(materialGroup->getUpdateCallback(), nullptr);  // a condition always updates
    ASSERT_NE(materialGroup->getStateSet(), nullptr);
    // The material must sit on its own group and not on the shared one, or it would show on both
    // ways.
    EXPECT_EQ(objects->getStateSet(), nullptr);
}

TEST(ZTMaterialAnimation, GlobalIsLogged)
{
    zttest::LogRecorder log;
    Model model;
    // The result of the call is left unchecked on purpose of the test's scope: only the message is
    // asked for.
    model.animate("<global/><diffuse><red>1</red></diffuse>");
    EXPECT_EQ(log.count("model.xml: Use of <global> in material animation is no longer supported."), 1);
}

TEST(ZTMaterialAnimation, EffectProperties)
{
    // Diffuse and transparency both set the diffuse colour, so they need the effect that tracks
    // nothing. Emission, or no colour at all, leaves diffuse to the vertex colour. The tree is
    // made from the configuration alone, without a model.
    const struct {
        const char* body;
        const char* inherits;
    } cases[] = {
        {"<transparency><alpha>0.5</alpha></transparency>", "Effects/material-off"},
        {"<diffuse><red>1</red></diffuse>", "Effects/material-off"},
        {"<emission><red>1</red></emission>", "Effects/material-diffuse"},
        {"", "Effects/material-diffuse"},
    };
    for (const auto& c : cases) {
        ZTSharedPtr<ZTPropertyNode> effect = ZTMaterialAnimation::createEffectProperties(element(c.body).get());
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->getStringValue("inherits-from"), c.inherits) << c.body;
        // The name of the parent effect is the whole content; parameters would add more children.
        EXPECT_EQ(effect->nChildren(), 1);
    }
}

TEST(ZTMaterialAnimation, TheMaterialEffectsTrackTheirColours)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    // The parent effects are files of the data tree and are found through this path.
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    // Goes one step further than the names checked above: the parent is loaded, and the material
    // of its default pass must have the colour mode that the choice relies on.
    const struct {
        const char* body;
        osg::Material::ColorMode mode;
    } cases[] = {
        {"<diffuse><red>1</red></diffuse>", osg::Material::OFF},
        {"<emission><red>1</red></emission>", osg::Material::DIFFUSE},
    };
    for (const auto& c : cases) {
        ZTSharedPtr<ZTPropertyNode> tree = ZTMaterialAnimation::createEffectProperties(element(c.body).get());
        osg::ref_ptr<zentor::Effect> effect = zentor::makeEffectFromProperties(tree.get(), true, options.get());
        ASSERT_NE(effect, nullptr) << c.body;
        zentor::Pass* pass = effect->getDefaultPass();
        ASSERT_NE(pass, nullptr);
        auto* material = dynamic_cast<osg::Material*>(pass->getAttribute(osg::StateAttribute::MATERIAL));
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->getColorMode(), c.mode) << c.body;
        // Material colours count only in lit drawing, so the pass has to turn lighting on.
        EXPECT_EQ(pass->getMode(GL_LIGHTING), osg::StateAttribute::ON);
    }
}

} // namespace
