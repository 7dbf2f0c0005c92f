// Chrome shader animations with their shared state sets and lighting
// callback, and PBR animations' uniforms and textures.
#include <string>

#include <gtest/gtest.h>

#include <osg/TexEnvCombine>
#include <osg/TexGen>
#include <osg/Texture2D>
#include <osgDB/WriteFile>
#include <osgUtil/UpdateVisitor>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/model/ConditionNode.hxx>
#include <zentor/scene/model/ZTPBRAnimation.hxx>
#include <zentor/scene/model/ZTShaderAnimation.hxx>
#include <zentor/scene/util/ZTUpdateVisitor.hxx>

namespace {

// A model with the objects a and b; the animation's groups replace them.
struct Model {
    // Declared above animator because members are initialised in this order and animator is built
    // from root.get(). The constructor body adds a and b only afterwards, so the animator first
    // sees an empty root.
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    zttest::Animator animator{root.get()};
    Model()
    {
        root->addChild(zttest::namedGroup("a"));
        root->addChild(zttest::namedGroup("b"));
    }
    osg::Group* group(unsigned i) const { return root->getChild(i)->asGroup(); }
};

// The ASSERT_TRUE makes a void return type necessary, and on failure it leaves only this helper:
// the calling test goes on and fails later, where the texture is missing.
void writePng(const std::string& file, unsigned char red)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    image->data()[0] = red;
    image->data()[1] = image->data()[2] = 0;
    image->data()[3] = 255;
    ASSERT_TRUE(osgDB::writeImageFile(*image, file));
}

TEST(ZTShaderAnimation, OneChromeStateSetPerTextureObject)
{
    osg::ref_ptr<osg::Texture2D> t1 = new osg::Texture2D, t2 = new osg::Texture2D;
    // All three results are held in ref_ptrs so that the sets stay alive between the calls. The
    // next test shows that a set goes away with its last user, and then a second request could not
    // return the same object.
    osg::ref_ptr<osg::StateSet> a = ZTShaderAnimation::getChromeStateSet(t1.get());
    osg::ref_ptr<osg::StateSet> b = ZTShaderAnimation::getChromeStateSet(t1.get());
    osg::ref_ptr<osg::StateSet> c = ZTShaderAnimation::getChromeStateSet(t2.get());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a->getTextureAttribute(1, osg::StateAttribute::TEXTURE), t1.get());

    // Unit 0: the white texel with alpha 0 and the lit combiner; unit 1:
    // the reflection through sphere mapping and the blend.
    auto* base = dynamic_cast<osg::Texture2D*>(a->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(base && base->getImage());
    // GL_LUMINANCE_ALPHA has two bytes per texel, so data()[0] is the luminance and data()[1] the
    // alpha.
    EXPECT_EQ(base->getImage()->getPixelFormat(), GLenum(GL_LUMINANCE_ALPHA));
    EXPECT_EQ(base->getImage()->data()[0], 255);
    EXPECT_EQ(base->getImage()->data()[1], 0);
    auto* lit = dynamic_cast<osg::TexEnvCombine*>(a->getTextureAttribute(0, osg::StateAttribute::TEXENV));
    ASSERT_NE(lit, nullptr);
    // MODULATE multiplies the two sources: the constant colour times the texel of unit 1, read
    // from unit 0. The constant is the lighting colour that the update callback writes, hence the
    // check that a callback is attached.
    EXPECT_EQ(lit->getCombine_RGB(), GLint(osg::TexEnvCombine::MODULATE));
    EXPECT_EQ(lit->getSource0_RGB(), GLint(osg::TexEnvCombine::CONSTANT));
    EXPECT_EQ(lit->getSource1_RGB(), GLint(osg::TexEnvCombine::TEXTURE1));
    EXPECT_NE(lit->getUpdateCallback(), nullptr);
    auto* blend = dynamic_cast<osg::TexEnvCombine*>(a->getTextureAttribute(1, osg::StateAttribute::TEXENV));
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->getCombine_RGB(), GLint(osg::TexEnvCombine::INTERPOLATE));
    // The alpha is not blended: REPLACE passes its single source on, here the alpha of the
    // reflection texture.
    EXPECT_EQ(blend->getCombine_Alpha(), GLint(osg::TexEnvCombine::REPLACE));
    EXPECT_EQ(blend->getSource0_Alpha(), GLint(osg::TexEnvCombine::TEXTURE1));
    auto* texGen = dynamic_cast<osg::TexGen*>(a->getTextureAttribute(1, osg::StateAttribute::TEXGEN));
    ASSERT_NE(texGen, nullptr);
    EXPECT_EQ(texGen->getMode(), osg::TexGen::SPHERE_MAP);

    // A null texture is a key of its own. It gets a set with nothing bound on unit 1, and that set
    // is shared like the others for as long as somebody holds it.
    osg::ref_ptr<osg::StateSet> none = ZTShaderAnimation::getChromeStateSet(nullptr);
    EXPECT_NE(none, a);
    EXPECT_EQ(none, ZTShaderAnimation::getChromeStateSet(nullptr));
    EXPECT_EQ(none->getTextureAttribute(1, osg::StateAttribute::TEXTURE), nullptr);
}

TEST(ZTShaderAnimation, TheCacheKeepsNoStateSetAlive)
{
    osg::ref_ptr<osg::Texture2D> kept = new osg::Texture2D;
    osg::ref_ptr<osg::StateSet> held = ZTShaderAnimation::getChromeStateSet(kept.get());
    // Measured instead of assumed to be 1, since the cache is static and may hold entries from
    // users outside this test. The later checks compare with this count.
    const std::size_t inUse = ZTShaderAnimation::chromeCacheSize();

    osg::ref_ptr<osg::Texture2D> gone = new osg::Texture2D;
    osg::observer_ptr<osg::Texture2D> goneWatch = gone.get();
    // The returned ref_ptr is a temporary that dies at the end of this statement, and the
    // observer_ptr adds no reference. A strong reference in the cache would keep the set valid on
    // the next line.
    osg::observer_ptr<osg::StateSet> dropped = ZTShaderAnimation::getChromeStateSet(gone.get()).get();
    EXPECT_FALSE(dropped.valid());  // nobody used it
    // This drops the test's own reference to the texture, so the observer stays valid only if a
    // leftover cache entry still owns the texture.
    gone = nullptr;
    EXPECT_FALSE(goneWatch.valid());  // nor its texture
    EXPECT_EQ(ZTShaderAnimation::chromeCacheSize(), inUse);

    EXPECT_EQ(ZTShaderAnimation::getChromeStateSet(kept.get()), held);
    // The texture kept is still alive here, so the count falls because the state set lost its last
    // user. The life of an entry depends on the set, not on the texture.
    held = nullptr;
    EXPECT_EQ(ZTShaderAnimation::chromeCacheSize(), inUse - 1);
    // Asked again, it is built anew.
    EXPECT_NE(ZTShaderAnimation::getChromeStateSet(kept.get()), nullptr);
}

TEST(ZTShaderAnimation, OnlyChromeChangesState)
{
    Model model;
    ASSERT_TRUE(model.animator.animate("<type>shader</type><shader>chrome</shader><object-name>a</object-name>"));
    ASSERT_TRUE(model.animator.animate("<type>shader</type><shader>Chrome</shader><object-name>b</object-name>"));
    // Each animation takes its object out and appends a new group: from [a, b] to [b, chrome
    // group] to [chrome group, plain group]. That is why the first animation is at index 0 only
    // after the second has run.
    osg::Group* chrome = model.group(0);  // the groups take the objects' places in turn
    osg::Group* plain = model.group(1);
    // Without a texture element the group uses the set for the null texture. The group itself
    // keeps that set alive, so asking again gives the same pointer.
    EXPECT_EQ(chrome->getStateSet(), ZTShaderAnimation::getChromeStateSet(nullptr).get());
    // The shader name is compared with its case: "Chrome" is accepted and still gets a group, but
    // no state set.
    EXPECT_EQ(plain->getStateSet(), nullptr);
    EXPECT_EQ(zttest::childNames(chrome), "a");
    EXPECT_EQ(zttest::childNames(plain), "b");
}

TEST(ZTShaderAnimation, TwoLoadsOfOneFileAreTwoTextures)
{
    zttest::TempDir dir;
    writePng(dir.path() + "/env.png", 200);
    Model model;
    const std::string body = "<type>shader</type><shader>chrome</shader><texture>" + dir.path() +
                             "/env.png</texture><object-name>";
    ASSERT_TRUE(model.animator.animate(body + "a</object-name>"));
    ASSERT_TRUE(model.animator.animate(body + "b</object-name>"));
    osg::StateSet* a = model.group(0)->getStateSet();
    osg::StateSet* b = model.group(1)->getStateSet();
    ASSERT_TRUE(a && b);
    // The cache goes by texture object, not by file name. Each animation loads env.png into a
    // texture of its own, so the sets differ although the path is the same.
    EXPECT_NE(a, b);
    ASSERT_NE(a->getTextureAttribute(1, osg::StateAttribute::TEXTURE), nullptr);
}

TEST(ZTShaderAnimation, TheLightingColourFollowsTheUpdateVisitor)
{
    Model model;
    ASSERT_TRUE(model.animator.animate("<type>shader</type><shader>chrome</shader><object-name>a</object-name>"));
    osg::StateSet* chrome = model.group(1)->getStateSet();  // the group follows "b"
    ASSERT_NE(chrome, nullptr);
    auto* lit = dynamic_cast<osg::TexEnvCombine*>(chrome->getTextureAttribute(0, osg::StateAttribute::TEXENV));
    ASSERT_NE(lit, nullptr);
    // A known start value. The callback writes an alpha of 1, so even a single write would show
    // against these zeros.
    lit->setConstantColor(osg::Vec4(0, 0, 0, 0));

    // A plain osgUtil visitor carries no light, so the callback must leave the colour as it is.
    // This pass has to come before the one with a light, which overwrites the zeros.
    osgUtil::UpdateVisitor plain;
    model.root->accept(plain);
    EXPECT_EQ(lit->getConstantColor(), osg::Vec4(0, 0, 0, 0));

    zentor::ZTUpdateVisitor update;
    update.setLight(osg::Vec4f(1.0f, 0.5f, 0.25f, 0.7f), osg::Vec3f(0.1f, 0.2f, 0.3f));
    model.root->accept(update);
    const osg::Vec4 c = lit->getConstantColor();
    // The first colour is scaled by 0.4 and the second added: red 0.4 * 1 + 0.1 = 0.5, green 0.2 +
    // 0.2 = 0.4, blue 0.1 + 0.3 = 0.4. The light's alpha of 0.7 is ignored and the result is
    // opaque.
    EXPECT_FLOAT_EQ(c.r(), 0.4f * 1.0f + 0.1f);
    EXPECT_FLOAT_EQ(c.g(), 0.4f * 0.5f + 0.2f);
    EXPECT_FLOAT_EQ(c.b(), 0.4f * 0.25f + 0.3f);
    EXPECT_FLOAT_EQ(c.a(), 1.0f);
}

struct PBR : Model {
    bool animate(const std::string& body)
    {
        return animator.animate("<type>pbr</type><object-name>a</object-name>" + body);
    }
    // Hides Model::group(unsigned). Only a is animated, so the children are b and then the new
    // group. With a condition, child 1 is the condition node instead.
    osg::Group* group() const { return root->getChild(1)->asGroup(); }  // after "b"
    // Calls the callback directly with a null visitor instead of traversing the scene, so each
    // call is exactly one update. The ASSERT_NE needs the void return type.
    void update() const
    {
        auto* callback = dynamic_cast<osg::NodeCallback*>(group()->getUpdateCallback());
        ASSERT_NE(callback, nullptr);
        (*callback)(group(), nullptr);
    }
};

TEST(ZTPBRAnimation, OnlyTheFactorsGivenBecomeUniforms)
{
    PBR model;
    ASSERT_TRUE(model.animate("<metallic-factor>0.5</metallic-factor>"));
    model.update();
    const osg::StateSet::UniformList& uniforms = model.group()->getStateSet()->getUniformList();
    // A size of 1 shows that factors left out of the element get no uniform, not even one with a
    // default value.
    ASSERT_EQ(uniforms.size(), 1u);
    const auto& entry = uniforms.begin()->second;
    EXPECT_EQ(entry.first->getName(), "metallic_factor");
    // The second part of the entry holds the flags. The mask picks out OVERRIDE alone, whatever
    // other bits are set; with it the uniform wins over the same one set further down in the
    // model.
    EXPECT_EQ(entry.second & osg::StateAttribute::OVERRIDE, unsigned(osg::StateAttribute::OVERRIDE));
    float metallic = 0;
    entry.first->get(metallic);
    EXPECT_FLOAT_EQ(metallic, 0.5f);
}

TEST(ZTPBRAnimation, ColourChannels)
{
    // Missing colour channels become 0 and a missing alpha 1. Where both names of a channel are
    // given the short one wins, so r 0.2 with red 0.8 gives 0.2. A channel may also name a
    // property, here /g with 0.75.
    const struct {
        const char* body;
        osg::Vec4 expected;
    } cases[] = {
        {"<base-color-factor><red>1</red></base-color-factor>", {1, 0, 0, 1}},
        {"<base-color-factor><r>0.2</r><red>0.8</red></base-color-factor>", {0.2f, 0, 0, 1}},
        {"<base-color-factor><green><property>/g</property></green><alpha>0.5</alpha></base-color-factor>",
         {0, 0.75f, 0, 0.5f}},
    };
    for (const auto& c : cases) {
        PBR model;
        model.animator.props->setDoubleValue("g", 0.75);
        ASSERT_TRUE(model.animate(c.body));
        model.update();
        osg::Uniform* u = model.group()->getStateSet()->getUniform("base_color_factor");
        ASSERT_NE(u, nullptr) << c.body;
        osg::Vec4 v;
        u->get(v);
        EXPECT_EQ(v, c.expected) << c.body;
    }
    PBR emissive;
    ASSERT_TRUE(emissive.animate("<emissive-factor><b>0.5</b></emissive-factor>"));
    emissive.update();
    // The emissive factor has no alpha and is read as a Vec3. Uniform::get leaves e at zero if the
    // types differ, and then the blue of 0.5 would not match.
    osg::Vec3 e;
    emissive.group()->getStateSet()->getUniform("emissive_factor")->get(e);
    EXPECT_EQ(e, osg::Vec3(0, 0, 0.5f));
}

TEST(ZTPBRAnimation, TexturesFixedAndByProperty)
{
    zttest::TempDir dir;
    writePng(dir.path() + "/base.png", 10);
    writePng(dir.path() + "/other.png", 20);
    PBR model;
    // Relative texture names are looked up from the directory of the model file; the message
    // checked at the end lists that directory as the searched path.
    model.animator.data.path = dir.path() + "/model.xml";
    ASSERT_TRUE(model.animate("<base-color-texture>base.png</base-color-texture>"
                              "<base-color-texture-prop>/tex</base-color-texture-prop>"
                              "<orm-texture>missing.png</orm-texture>"));
    osg::StateSet* ss = model.group()->getStateSet();
    // Read before any update: the fixed texture is bound when the animation is built. The missing
    // file for unit 2 does not make the animation fail, it only leaves the unit empty.
    osg::StateAttribute* fixed = ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(ss->getTextureAttribute(2, osg::StateAttribute::TEXTURE), nullptr);

    model.animator.props->setStringValue("tex", "other.png");
    model.update();
    osg::StateAttribute* other = ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, fixed);
    // With the name unchanged, a further update must leave the same texture object in place.
    model.update();
    EXPECT_EQ(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE), other);

    // Created only now, so it records just the last update. A name that is not found clears unit
    // 0, and neither other.png nor the fixed base.png stays or comes back.
    zttest::LogRecorder log;
    model.animator.props->setStringValue("tex", "");
    model.update();
    EXPECT_EQ(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
    EXPECT_EQ(log.count("PBR animation: requested texture '' not found. Searched paths:\n - " + dir.path()), 1);
}

TEST(ZTPBRAnimation, AConditionSplitsTheGroups)
{
    PBR model;
    ASSERT_TRUE(model.animate("<condition><property>/on</property></condition>"));
    auto* condition = dynamic_cast<zentor::ConditionNode*>(model.root->getChild(1));
    ASSERT_NE(condition, nullptr);
    ASSERT_EQ(condition->getNumChildren(), 2u);
    // Child 0 is the PBR group and child 1 the plain group holding a, which is also the PBR
    // group's own child. Both branches therefore lead to the same a, once with the PBR state and
    // once without.
    osg::Group* pbr = condition->getChild(0)->asGroup();
    EXPECT_EQ(pbr->getName(), "PBR animation group");
    EXPECT_EQ(pbr->getChild(0), condition->getChild(1));
    EXPECT_EQ(zttest::childNames(condition->getChild(1)->asGroup()), "a");
}

} // namespace
