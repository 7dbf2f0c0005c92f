/*
 * Reads the schemes file under the test data directory and checks which schemes survive, which
 * names are valid and how a scheme's fallback technique joins an effect. EffectSchemeSingleton is
 * shared by the whole process, so its reading is recorded once, in the static of firstReadLog().
 * Each test reaches that function first, directly or through realized(), so the recorder is
 * listening whichever test runs first or alone. realized() then turns inline XML into an effect
 * with the same options that the schemes were read with.
 */
#include <gtest/gtest.h>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectSchemeSingleton.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "support/log_recorder.hxx"

using namespace zentor;

namespace {

const ZTReaderWriterOptions* schemeOptions()
{
    // Built at the first call and kept until the process ends, so each reading and each effect
    // gets the same options object.
    static osg::ref_ptr<ZTReaderWriterOptions> options = [] {
        osg::ref_ptr<ZTReaderWriterOptions> o = new ZTReaderWriterOptions;
        o->getDatabasePathList().push_back(ZT_TEST_DATA_DIR "/effect-schemes");
        return o;
    }();
    // The pointer is borrowed; the static reference above keeps the object alive.
    return options.get();
}

// The log of the one reading of the schemes file in this process.
std::vector<zttest::LogRecorder::Entry>& firstReadLog()
{
    // The lambda runs at the first call only. It returns the entries by value, so they outlive the
    // recorder, which stops listening when the lambda ends.
    static std::vector<zttest::LogRecorder::Entry> entries = [] {
        zttest::LogRecorder log(ZT_INPUT);
        EffectSchemeSingleton::instance()->ensureRead(schemeOptions());
        return log.entries();
    }();
    return entries;
}

bool logged(const std::string& message)
{
    // Both the priority and the whole text must match; a message that only contains the wanted
    // text does not count.
    for (const auto& e : firstReadLog())
        if (e.priority == ZT_ALERT && e.message == message) return true;
    return false;
}

osg::ref_ptr<Effect> realized(const std::string& xml)
{
    // The recorded reading has to come before any effect is built, or a build that needs the
    // schemes could read them with no recorder listening.
    firstReadLog();
    ZTSharedPtr<ZTPropertyNode> tree(new ZTPropertyNode);
    readProperties(xml.data(), int(xml.size()), tree.get(), 0, true);
    return makeEffectFromProperties(tree.get(), true, schemeOptions());
}

} // namespace

TEST(EffectSchemes, NamelessSchemesAndMissingFallbacksAreSkipped)
{
    firstReadLog();
    const auto& schemes = EffectSchemeSingleton::instance()->getSchemes();
    // Only two entries remain: the nameless scheme and "lost" are dropped, so a position in this
    // list is not the scheme's index in the file.
    ASSERT_EQ(schemes.size(), 2u);
    EXPECT_EQ(schemes[0].name, "fallen");
    EXPECT_EQ(schemes[0].description, "has a fallback");
    EXPECT_TRUE(schemes[0].fallback.valid());
    EXPECT_EQ(schemes[1].name, "plain");
    EXPECT_FALSE(schemes[1].fallback.valid());
    EXPECT_TRUE(logged("Scheme with index 1 does not have a name. Skipping..."));
    EXPECT_TRUE(logged("Scheme fallback was provided (Effects/missing-fallback) for scheme \"lost\", but it could "
                       "not be built. Skipping..."));
}

TEST(EffectSchemes, DefinedSchemeNames)
{
    firstReadLog();
    // The empty name passes as valid, "lost" fails because it was dropped at reading, and "Plain"
    // fails because names are compared with their case.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {{"", true}, {"fallen", true}, {"plain", true}, {"lost", false}, {"sky", false}, {"Plain", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EffectSchemeSingleton::instance()->isValidTechniqueScheme(c.name, schemeOptions()), c.valid);
    }
}

TEST(EffectSchemes, FallbackTechniqueJoinsAnEffectWithoutTheScheme)
{
    osg::ref_ptr<Effect> effect = realized(
        "<PropertyList><technique n=\"0\"><pass/></technique><technique n=\"1\"><pass/></technique></PropertyList>");
    ASSERT_TRUE(effect.valid());
    // The fallback's technique sits at index 5, clear of the effect's own 0 and 1, so nothing
    // merges and 2 + 1 = 3 techniques result.
    const ZTPropertyNode* fallen = effect->root->getChild("technique", 5);
    ASSERT_NE(fallen, nullptr);
    EXPECT_EQ(fallen->getStringValue("scheme"), "fallen");
    ASSERT_EQ(effect->techniques.size(), 3u);
    int withScheme = 0;
    for (const auto& t : effect->techniques)
        if (t->getScheme() == "fallen") ++withScheme;
    EXPECT_EQ(withScheme, 1);
    EXPECT_EQ(effect->parametersProp->getStringValue("from-fallback"), "yes");
    // The XML sets no generator, so the 3 comes with the fallback; the effect of the next test,
    // which takes no fallback, reports -1.
    EXPECT_EQ(effect->getGeneratorAttribute(Effect::NORMAL), 3);
}

TEST(EffectSchemes, EffectWithATechniqueOfTheSchemeIsUnchanged)
{
    osg::ref_ptr<Effect> effect =
        realized("<PropertyList><technique><scheme>fallen</scheme><pass/></technique></PropertyList>");
    ASSERT_TRUE(effect.valid());
    EXPECT_EQ(effect->techniques.size(), 1u);
    EXPECT_EQ(effect->root->getChild("technique", 5), nullptr);
    EXPECT_EQ(effect->getGeneratorAttribute(Effect::NORMAL), -1);
}

TEST(EffectSchemes, OwnTechniqueAtTheFallbackIndexIsMergedAndWins)
{
    // Index 5 is also the fallback's index, so both technique nodes become one. The effect's own
    // name and two passes stay, and the scheme is filled in from the fallback.
    osg::ref_ptr<Effect> effect = realized(
        "<PropertyList><technique n=\"5\"><name>mine</name><pass/><pass/></technique></PropertyList>");
    ASSERT_TRUE(effect.valid());
    ASSERT_EQ(effect->techniques.size(), 1u);
    EXPECT_EQ(effect->techniques[0]->getScheme(), "fallen");
    EXPECT_EQ(effect->techniques[0]->passes.size(), 2u);
    EXPECT_EQ(effect->root->getStringValue("technique[5]/name"), "mine");
}

TEST(EffectSchemes, UndefinedSchemeIsLoggedAndKept)
{
    firstReadLog();
    zttest::LogRecorder log(ZT_INPUT);
    osg::ref_ptr<Effect> effect =
        realized("<PropertyList><technique><scheme>sky</scheme></technique><technique/></PropertyList>");
    ASSERT_TRUE(effect.valid());
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::buildTechnique", "technique scheme \"sky\" is undefined"));
    // A lower bound, because this effect has no "fallen" technique either and the fallback may
    // join its own two.
    ASSERT_GE(effect->techniques.size(), 2u);
    EXPECT_EQ(effect->techniques[0]->getScheme(), "sky");
}
