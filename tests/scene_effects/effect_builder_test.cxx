/*
 * Checks the lookups that building an effect rests on. Names lead to pass attribute builders
 * through a registry, and to enum values through attribute tables that also work in reverse.
 * Elements of an effect tree may refer to a parameter with a "use" child, and the resolution tests
 * follow such references to a node, an on or off switch, or a global property path. Lookups that
 * throw are run through one helper that turns the exception into its message, so that failures can
 * be compared as text.
 */
#include <gtest/gtest.h>

#include <osg/ref_ptr>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "effect_test_support.hxx"

using namespace zentor;

namespace {

// A builder that builds nothing; its id tells which of two registrations under one name is found
// later.
class CountingBuilder : public PassAttributeBuilder {
public:
    explicit CountingBuilder(int id) : id(id) {}
    void buildAttribute(Effect*, Pass*, const ZTPropertyNode*, const ZTReaderWriterOptions*) override {}
    int id;
};

// Runs f and returns the message of its builder exception. If f does not throw, the fixed text
// matches none of the expected messages, so the comparison fails and says why. Other exceptions
// pass through and fail the test.
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const effect::BuilderException& e) {
        return e.getMessage();
    }
    return "(no exception)";
}

} // namespace

// The registry is shared by the whole process, so the name used here must not be registered
// anywhere else in the test program.
TEST(PassAttributeBuilderRegistry, FirstRegistrationOfANameWins)
{
    EXPECT_TRUE(registerPassAttributeBuilder("test-first-wins", new CountingBuilder(1)));
    EXPECT_FALSE(registerPassAttributeBuilder("test-first-wins", new CountingBuilder(2)));
    auto* found = dynamic_cast<CountingBuilder*>(PassAttributeBuilder::find("test-first-wins"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 1);
    // An unknown name gives null, not an exception.
    EXPECT_EQ(PassAttributeBuilder::find("fog"), nullptr);
}

// One lookup: the table, the name to look for and the expected value.
struct FindAttrCase {
    const AttrNameTable<GLenum>* table;
    const char* name;
    GLenum value; // 0xFFFFFFFF: not found
};

TEST(AttrNameTable, FindAttrComparesNamesExactly)
{
    // Zero cannot mark a missing name, because "zero" among the blend factors really has the value
    // 0.
    const GLenum missing = 0xFFFFFFFFu;
    // Each table has its own spelling: 0x0203 is "lequal" for depth and alpha but "less-or-equal"
    // for stencil, and neither is accepted in the other's place. Case is not folded and spaces are
    // not trimmed.
    const FindAttrCase cases[] = {
        {&depthFuncNames, "lequal", 0x0203},
        {&alphaFuncNames, "lequal", 0x0203},
        {&stencilFuncNames, "lequal", missing},
        {&stencilFuncNames, "less-or-equal", 0x0203},
        {&depthFuncNames, "less-or-equal", missing},
        {&depthFuncNames, "LEQUAL", missing},
        {&depthFuncNames, " lequal", missing},
        {&depthFuncNames, "lequal ", missing},
        {&blendFactorNames, "one-minus-src-alpha", 0x0303},
        {&blendFactorNames, "zero", 0},
        {&stencilOpNames, "decrease-wrap", 0x8508},
        {&materialColorModeNames, "off", 0x1603},
        {&uniformTypeNames, "float-vec4", 0x8B52},
        {&geometryInputTypeNames, "triangles-adjacency", 0x000C},
        {&geometryOutputTypeNames, "triangle-strip", 5},
        {&wrapModeNames, "mirror", 0x8370},
        {&combineSourceNames, "texture7", 0x84C7},
    };
    for (const FindAttrCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no row expects, so a failed lookup can be seen to leave the output as it
        // was.
        GLenum result = 12345;
        if (c.value == missing) {
            EXPECT_EQ(messageOf([&] { findAttr(*c.table, c.name, result); }),
                      std::string("findAttr: could not find attribute ") + c.name);
            EXPECT_EQ(result, 12345u);
        } else {
            findAttr(*c.table, c.name, result);
            EXPECT_EQ(result, c.value);
        }
    }
}

TEST(AttrNameTable, EmptyNamesAndNodes)
{
    int hint = -1;
    EXPECT_EQ(messageOf([&] { findAttr(renderingHintNames, "", hint); }), "findAttr: could not find attribute ");
    // The cast picks the property node overload. A null node has a message of its own, while an
    // empty name is reported as a name that was not found.
    EXPECT_EQ(messageOf([&] { findAttr(renderingHintNames, static_cast<const ZTPropertyNode*>(nullptr), hint); }),
              "findAttr: empty property");
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
    // Given a node, the lookup goes by its string value, not by its element name.
    node->setStringValue("transparent");
    findAttr(renderingHintNames, node.get(), hint);
    EXPECT_EQ(hint, 2);
}

// A row is kept only if neither its name nor its value has appeared before, which keeps the lookup
// unique in both directions.
TEST(AttrNameTable, ReverseLookupAndFirstRowWins)
{
    EXPECT_EQ(findAttrName(depthFuncNames, GLenum(0x0203)), "lequal");
    EXPECT_EQ(findAttrName(depthFuncNames, GLenum(0x9999)), "");
    // Of the four rows two remain. The second "a" repeats a name and "b" repeats the value 1, so
    // both are dropped, and 1 leads back to "a".
    const AttrNameTable<int> table = {{"a", 1}, {"a", 2}, {"b", 1}, {"c", 3}};
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(findAttrName(table, 1), "a");
    EXPECT_EQ(table.find("b"), nullptr);
}

namespace {

// Fills in by hand just the two members the resolution functions need, without building an effect.
// Where the tree has no "parameters" element, parametersProp is null.
osg::ref_ptr<Effect> effectWithParameters(const char* xml)
{
    osg::ref_ptr<Effect> effect = new Effect;
    effect->root = zttest::readTree(xml);
    effect->parametersProp = effect->root->getChild("parameters");
    return effect;
}

} // namespace

// A reference is a path below "parameters" with optional indices: texture[1]/image leads to b.png,
// not a.png. One that leads nowhere gives null, just like an absent child, so callers cannot tell
// the two apart. An element without "use" is its own answer, whether it is a leaf or has children.
TEST(EffectBuilderResolution, UseRefersIntoTheParameters)
{
    osg::ref_ptr<Effect> effect = effectWithParameters(
        "<PropertyList><parameters>"
        "<texture n=\"0\"><image>a.png</image></texture><texture n=\"1\"><image>b.png</image></texture>"
        "<flag type=\"bool\">false</flag>"
        "</parameters>"
        "<elem><image><use>texture[1]/image</use></image><missing><use>nothing/here</use></missing>"
        "<plain>7</plain><structured><x>1</x></structured></elem>"
        "</PropertyList>");
    const ZTPropertyNode* elem = effect->root->getChild("elem");
    const ZTPropertyNode* image = resolveEffectChild(effect.get(), elem, "image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getStringValue(), "b.png");
    EXPECT_EQ(resolveEffectChild(effect.get(), elem, "missing"), nullptr);
    EXPECT_EQ(resolveEffectChild(effect.get(), elem, "absent"), nullptr);
    EXPECT_EQ(resolveEffectChild(effect.get(), elem, "plain"), elem->getChild("plain"));
    EXPECT_EQ(resolveEffectChild(effect.get(), elem, "structured"), elem->getChild("structured"));
    EXPECT_EQ(resolveEffectNode(effect.get(), nullptr), nullptr);

    // Without parameters a reference is its own node.
    osg::ref_ptr<Effect> bare = effectWithParameters("<PropertyList><elem><v><use>x</use></v></elem></PropertyList>");
    const ZTPropertyNode* v = bare->root->getNode("elem/v");
    EXPECT_EQ(resolveEffectNode(bare.get(), v), v);
}

TEST(EffectBuilderResolution, ActiveSwitch)
{
    osg::ref_ptr<Effect> effect = effectWithParameters(
        "<PropertyList><parameters><on type=\"bool\">true</on><off type=\"bool\">false</off></parameters>"
        "<a/><b><active type=\"bool\">false</active></b><c><active><use>off</use></active></c>"
        "<d><active><use>gone</use></active></d><e><active><use>on</use></active></e>"
        "<f><active type=\"bool\">true</active></f></PropertyList>");
    // Only a switch that comes out as false turns an element off. "a" has no switch and the
    // reference in "d" leads nowhere, and both count as active.
    const struct {
        const char* element;
        bool active;
    } cases[] = {{"a", true}, {"b", false}, {"c", false}, {"d", true}, {"e", true}, {"f", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(isActiveAttribute(effect.get(), effect->root->getChild(c.element)), c.active);
    }
}

TEST(EffectBuilderResolution, GlobalPropertyPaths)
{
    ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree(
        "<PropertyList><abs><use>/sim/x</use></abs><rel><use>x</use></rel><none>1</none></PropertyList>"));
    ZTSharedPtr<ZTPropertyNode> globals(new ZTPropertyNode);
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    // Relative names are taken below this node, so "x" becomes "/local/x". An absolute name
    // ignores it and works without options.
    options->setPropertyRoot(globals->getNode("local", true));

    EXPECT_EQ(resolveGlobalPropertyPath(tree->getChild("abs"), nullptr), "/sim/x");
    EXPECT_EQ(resolveGlobalPropertyPath(tree->getChild("abs"), options.get()), "/sim/x");
    EXPECT_EQ(resolveGlobalPropertyPath(tree->getChild("rel"), options.get()), "/local/x");
    EXPECT_EQ(resolveGlobalPropertyPath(tree->getChild("none"), options.get()), "");
    EXPECT_EQ(resolveGlobalPropertyPath(nullptr, options.get()), "");
    // A relative name without a root throws instead of returning an empty path, which already
    // stands for "no reference here".
    EXPECT_EQ(messageOf([&] { resolveGlobalPropertyPath(tree->getChild("rel"), nullptr); }),
              "No property root to use with relative name x");
    // Options that carry no property root are treated like no options at all.
    osg::ref_ptr<ZTReaderWriterOptions> rootless = new ZTReaderWriterOptions;
    EXPECT_EQ(messageOf([&] { resolveGlobalPropertyPath(tree->getChild("rel"), rootless.get()); }),
              "No property root to use with relative name x");
}
