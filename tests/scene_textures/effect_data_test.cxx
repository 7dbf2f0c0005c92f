// The effects of the data tree: each builds (the building and the
// VirtualPlanetBuilder terrain effects have their GLSL technique alone, for
// instancing and the landclass atlas need shaders), the placeholders draw as
// model-default, and a loaded model's state set becomes a model-default
// effect with its texture on unit 0.
#include <string>

#include <gtest/gtest.h>

#include <osg/TexEnvCombine>
#include <osg/Texture2D>

#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "texture_test_support.hxx"

using namespace zentor;

namespace {

// Builds effects from the data directory and looks at unit 0 of the passes that come out. One test
// goes through the effect names and compares the number of techniques, then checks what an
// untextured model falls back to. The other goes from a state set to a property tree and from
// there to an effect, and checks that the texture's file, filter and wrap survive. Both get their
// search path from dataOptions, where an extra directory is added after the data directory, and
// reach the built state through unit0.
osg::ref_ptr<ZTReaderWriterOptions> dataOptions(const std::string& extra = {})
{
    osg::ref_ptr<ZTReaderWriterOptions> options = zttest::optionsFor(ZT_DATA_DIR);
    if (!extra.empty()) options->getDatabasePathList().push_back(extra);
    return options;
}

// Looks only at the first pass. The at() calls throw when the technique or pass does not exist, so
// a short effect fails the test instead of being read out of bounds.
const osg::StateAttribute* unit0(const Effect* effect, std::size_t technique, osg::StateAttribute::Type type)
{
    return effect->techniques.at(technique)->passes.at(0)->getTextureAttribute(0, type);
}

TEST(EffectData, EveryEffectBuildsItsTechniques)
{
    struct Case {
        const char* name;
        std::size_t techniques;
    } cases[] = {{"Effects/model-default", 2},  {"Effects/terrain-default", 2},
                 {"Effects/tree", 2},           {"Effects/building", 1},
                 {"Effects/object-instancing", 2}, {"Effects/object-instancing-colored", 2},
                 {"Effects/scenery-lights", 2}, {"Effects/surface-lights", 2},
                 {"Effects/surface-lights-directional", 2}, {"Effects/vpb-terrain", 1},
                 {"Effects/vpb-terrain-lit", 1}};
    auto options = dataOptions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<Effect> effect = makeEffect(c.name, true, options.get());
        // A failed ASSERT leaves the whole test, so the rows after an effect that does not build
        // are not tried.
        ASSERT_TRUE(effect.valid());
        EXPECT_EQ(effect->techniques.size(), c.techniques);
    }
    // Without a texture of its own a model is drawn with the white one.
    osg::ref_ptr<Effect> model = makeEffect("Effects/model-default", true, options.get());
    // The pointers are compared: the effect must use the factory's own white texture, not another
    // one that looks the same.
    EXPECT_EQ(unit0(model.get(), 0, osg::StateAttribute::TEXTURE), StateAttributeFactory::instance()->whiteTexture2D());
    EXPECT_NE(dynamic_cast<const osg::TexEnvCombine*>(unit0(model.get(), 1, osg::StateAttribute::TEXENV)), nullptr);
}

TEST(EffectData, ModelStateSetsBecomeTexturedModelEffects)
{
    zttest::TempDir dir("zt-model-texture");
    // Keeps the path that writeImage returns, since the loaded image is expected to report this
    // and not the bare name.
    const std::string image = zttest::writeImage(
        dir.path(), "wood.png", zttest::makeImage(4, 4, GL_RGB, [](int x, int, int) { return (unsigned char)x; }).get());
    // This image has a file name but no pixels, so the pixels of the finished effect can only come
    // from loading the file again by that name.
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(new osg::Image);
    texture->getImage()->setFileName("wood.png");
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    ss->setTextureAttribute(0, texture.get());

    ZTSharedPtr<ZTPropertyNode> tree = new ZTPropertyNode;
    // The parameters built from the state set are added to this same tree, where they stand beside
    // the inherited effect's name.
    tree->setStringValue("inherits-from", "Effects/model-default");
    EXPECT_TRUE(buildParametersFromStateSet(tree.get(), ss.get()));
    EXPECT_EQ(tree->getStringValue("parameters/texture/image"), "wood.png");
    EXPECT_EQ(tree->getStringValue("parameters/texture/type"), "2d");

    // The tree holds only "wood.png", so the temporary directory has to be on the search path for
    // the name to be found.
    auto options = dataOptions(dir.path());
    osg::ref_ptr<Effect> effect = makeEffectFromProperties(tree.get(), true, options.get());
    ASSERT_TRUE(effect.valid());
    ASSERT_EQ(effect->techniques.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const auto* built = dynamic_cast<const osg::Texture2D*>(unit0(effect.get(), t, osg::StateAttribute::TEXTURE));
        ASSERT_NE(built, nullptr);
        ASSERT_NE(built->getImage(), nullptr);
        EXPECT_EQ(built->getImage()->getFileName(), image);
        // Neither nearest nor repeat is what a plain texture unit gets by default, so these two
        // values must have come through the parameters.
        EXPECT_EQ(built->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST);
        EXPECT_EQ(built->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    }
    // Both techniques share the one texture of the key.
    EXPECT_EQ(unit0(effect.get(), 0, osg::StateAttribute::TEXTURE), unit0(effect.get(), 1, osg::StateAttribute::TEXTURE));
}

} // namespace
