/*
 * Checks how XML technique and pass nodes become techniques and passes, and how an effect then
 * picks a technique, copies itself and reads colours. effectOf parses the XML without building;
 * buildAll hands each technique node to buildTechnique, which leads to the pass attribute
 * builders, found by element name. The test builders register under names of their own before the
 * tests run. Other tests skip building and fill the technique list by hand. The property root is
 * global, so the tests that depend on it set or clear it themselves.
 */
#include <gtest/gtest.h>

#include <osg/Depth>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/CopyOp.hxx>

#include "effect_test_support.hxx"
#include "support/log_recorder.hxx"

using namespace zentor;

namespace {

// Records the pass children it is given, in order, as the pass's name.
class RecordingBuilder : public PassAttributeBuilder {
public:
    void buildAttribute(Effect*, Pass* pass, const ZTPropertyNode* prop, const ZTReaderWriterOptions*) override
    {
        pass->setName(pass->getName() + prop->getName() + ";");
    }
};
class ThrowingBuilder : public PassAttributeBuilder {
public:
    void buildAttribute(Effect*, Pass*, const ZTPropertyNode*, const ZTReaderWriterOptions*) override
    {
        throw effect::BuilderException("bad pass");
    }
};
// One class is registered under two names, so the recorded text shows which element was dispatched
// and not merely which class handled it.
PassAttributeBuilder::Registrar<RecordingBuilder> recordA("test-record-a");
PassAttributeBuilder::Registrar<RecordingBuilder> recordB("test-record-b");
PassAttributeBuilder::Registrar<ThrowingBuilder> throwing("test-throw");

osg::ref_ptr<Effect> effectOf(const std::string& xml)
{
    osg::ref_ptr<Effect> effect = new Effect;
    effect->root = zttest::readTree(xml);
    effect->parametersProp = effect->root->getChild("parameters");
    return effect;
}

// An exception from buildTechnique ends the loop, so the technique nodes after it are not built.
void buildAll(Effect* effect)
{
    for (const auto& t : effect->root->getChildren("technique")) buildTechnique(effect, t.get(), nullptr);
}

} // namespace

TEST(BuildTechnique, PredicateParsing)
{
    ZTSharedPtr<ZTPropertyNode> globals(new ZTPropertyNode);
    // Technique 4 has a property predicate, which cannot be built without a property root; the
    // next test shows that failure.
    ZTModelLib::setPropertyRoot(globals.get());
    osg::ref_ptr<Effect> effect = effectOf(
        "<PropertyList>"
        "<technique n=\"0\"/>"
        "<technique n=\"1\"><predicate><foo/></predicate></technique>"
        "<technique n=\"2\"><predicate><float-property>/x</float-property></predicate></technique>"
        "<technique n=\"3\"><predicate/></technique>"
        "<technique n=\"4\"><predicate><property>/on</property><foo/></predicate></technique>"
        "<technique n=\"5\"><predicate><and><value type=\"int\">1</value></and></predicate></technique>"
        "</PropertyList>");
    zttest::LogRecorder log(ZT_INPUT);
    buildAll(effect.get());
    ASSERT_EQ(effect->techniques.size(), 6u);
    EXPECT_TRUE(effect->techniques[0]->getAlwaysValid());
    const char* const fn = "zentor::buildTechnique";
    EXPECT_TRUE(log.has(ZT_ALERT, fn, "parsing technique predicate unknown expression foo"));
    EXPECT_TRUE(log.has(ZT_ALERT, fn, "parsing technique predicate technique predicate is not a boolean expression"));
    // 1 is an unknown expression, 2 a float where a boolean is needed, 3 an empty predicate and 5
    // an "and" over an integer. A failed parse must not leave a technique looking like 0, which
    // has no predicate and is always valid. It is invalid instead, and that is settled at once
    // with nothing queued on the context.
    for (int i : {1, 2, 3, 5}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(effect->techniques[i]->getAlwaysValid());
        EXPECT_EQ(effect->techniques[i]->getPredicate(), nullptr);
        osg::ref_ptr<zttest::FakeContext> gc = new zttest::FakeContext(0);
        osg::RenderInfo info = gc->renderInfo();
        EXPECT_EQ(effect->techniques[i]->checkValid(info), Technique::StatusInvalid);
        EXPECT_EQ(gc->queued(), 0u);
    }
    // Only the first child of a predicate is read.
    EXPECT_NE(effect->techniques[4]->getPredicate(), nullptr);
    ZTModelLib::setPropertyRoot(nullptr);
}

TEST(BuildTechnique, PropertyPredicateWithoutPropertyRootIsAParseFailure)
{
    ZTModelLib::setPropertyRoot(nullptr);
    osg::ref_ptr<Effect> effect =
        effectOf("<PropertyList><technique><predicate><property>/on</property></predicate></technique></PropertyList>");
    zttest::LogRecorder log(ZT_INPUT);
    buildAll(effect.get());
    // A predicate that fails to parse costs the technique its validity, not its place in the list,
    // so list positions still match the XML.
    ASSERT_EQ(effect->techniques.size(), 1u);
    EXPECT_EQ(effect->techniques[0]->getPredicate(), nullptr);
    EXPECT_FALSE(effect->techniques[0]->getAlwaysValid());
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::buildTechnique",
                        "parsing technique predicate no property root for the property predicate /on"));
}

TEST(BuildPass, ChildrenInOrderAndUnknownOnesSkipped)
{
    osg::ref_ptr<Effect> effect = effectOf(
        "<PropertyList><technique><pass><test-record-a/><fog/><test-record-b/><test-record-a/></pass>"
        "<pass/></technique></PropertyList>");
    zttest::LogRecorder log(ZT_INPUT);
    buildAll(effect.get());
    ASSERT_EQ(effect->techniques.size(), 1u);
    ASSERT_EQ(effect->techniques[0]->passes.size(), 2u);
    EXPECT_EQ(effect->techniques[0]->passes[0]->getName(), "test-record-a;test-record-b;test-record-a;");
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::buildPass", "skipping unknown pass attribute fog"));
    // An empty pass element still makes a pass, which keeps the pass count equal to the element
    // count.
    EXPECT_TRUE(effect->techniques[0]->passes[1]->getAttributeList().empty());
}

TEST(BuildPass, BuilderExceptionsPassOnAndKeepWhatWasBuilt)
{
    osg::ref_ptr<Effect> effect = effectOf(
        "<PropertyList><technique><pass><test-record-a/><test-throw/><test-record-b/></pass></technique>"
        "</PropertyList>");
    EXPECT_THROW(buildAll(effect.get()), effect::BuilderException);
    // The technique and the pass are in the effect although building was cut short: test-record-a
    // ran, test-throw threw and test-record-b was never reached.
    ASSERT_EQ(effect->techniques.size(), 1u);
    ASSERT_EQ(effect->techniques[0]->passes.size(), 1u);
    EXPECT_EQ(effect->techniques[0]->passes[0]->getName(), "test-record-a;");
}

TEST(Effect, SelectTechniqueByScheme)
{
    osg::ref_ptr<Effect> effect = new Effect;
    osg::ref_ptr<Technique> schemed = new Technique(true), plain = new Technique(true);
    schemed->setScheme("shadow");
    effect->techniques = {schemed, plain};
    osg::ref_ptr<zttest::FakeContext> gc = new zttest::FakeContext(0);
    osg::RenderInfo info = gc->renderInfo();
    // Both techniques are always valid, so only the scheme decides. schemed stands first in the
    // list and is still passed over by this call, and a scheme that neither technique has gives
    // null instead of falling back to plain.
    EXPECT_EQ(effect->selectTechnique(info, ""), plain.get());
    EXPECT_EQ(effect->selectTechnique(info, "shadow"), schemed.get());
    EXPECT_EQ(effect->selectTechnique(info, "sky"), nullptr);
}

TEST(Effect, DefaultPass)
{
    osg::ref_ptr<Effect> effect = new Effect;
    EXPECT_EQ(effect->getDefaultPass(), nullptr);
    osg::ref_ptr<Technique> a = new Technique(true), b = new Technique(true), c = new Technique(true);
    b->setScheme("a");
    a->passes.push_back(new Pass);
    b->passes.push_back(new Pass);
    c->passes.push_back(new Pass);
    c->passes.push_back(new Pass);
    effect->techniques = {a, b, c};
    // The last technique without a scheme wins, and its first pass is taken: a and c qualify, b
    // does not, so the result is pass 0 of c. Once all three have a scheme there is no default.
    EXPECT_EQ(effect->getDefaultPass(), c->passes[0].get());
    a->setScheme("x");
    c->setScheme("y");
    EXPECT_EQ(effect->getDefaultPass(), nullptr);
}

TEST(Effect, GeneratorAttributes)
{
    osg::ref_ptr<Effect> effect = new Effect;
    effect->setGenerator(Effect::NORMAL, 6);
    EXPECT_EQ(effect->getGeneratorAttribute(Effect::NORMAL), 6);
    // -1 marks a kind without a generator, since 0 would be a usable attribute index.
    EXPECT_EQ(effect->getGeneratorAttribute(Effect::TANGENT), -1);
}

TEST(Effect, CopySharesTreesAndNamesTheClone)
{
    osg::ref_ptr<Effect> effect = effectOf("<PropertyList><parameters><x>1</x></parameters></PropertyList>");
    effect->setEffectName("terrain");
    effect->techniques.push_back(new Technique(true));
    // A dummy entry, so that the empty cache of the copy shows that entries are not carried over.
    effect->getCache()->emplace(Effect::Key(), osg::observer_ptr<Effect>());
    osg::ref_ptr<Effect> copy = static_cast<Effect*>(effect->clone(zentor::CopyOp(osg::CopyOp::DEEP_COPY_STATESETS)));
    EXPECT_EQ(copy->getEffectName(), "terrain clone");
    EXPECT_EQ(copy->root.get(), effect->root.get());
    EXPECT_EQ(copy->parametersProp.get(), effect->parametersProp.get());
    EXPECT_TRUE(copy->getCache()->empty());
    ASSERT_EQ(copy->techniques.size(), 1u);
    EXPECT_NE(copy->techniques[0], effect->techniques[0]);
    // A shallow copy operation shares the effect itself.
    zentor::CopyOp shallow;
    EXPECT_EQ(shallow(static_cast<const osg::Object*>(effect.get())), effect.get());
}

TEST(GetColor, ChildrenVectorsAndInvalidValues)
{
    ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree(
        "<PropertyList><c1><r>0.5</r><g>1</g></c1><c2 type=\"vec3d\">0.1 0.2 0.3</c2>"
        "<c3 type=\"vec4d\">1 0 0 0.5</c3><c4>1 0 0 1</c4></PropertyList>"));
    // Missing channels have defaults: blue is absent here and becomes 0, and alpha becomes 1. The
    // vec3d below also gets alpha 1.
    EXPECT_EQ(getColor(tree->getChild("c1")), osg::Vec4f(0.5f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(getColor(tree->getChild("c2")), osg::Vec4f(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(getColor(tree->getChild("c3")), osg::Vec4f(1.0f, 0.0f, 0.0f, 0.5f));
    zttest::LogRecorder log(ZT_INPUT);
    // c4 holds four numbers but has no vector type, so it is not read as a colour; the fallback is
    // opaque black.
    EXPECT_EQ(getColor(tree->getChild("c4")), osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::getColor", "invalid color property c4 1 0 0 1"));
}
