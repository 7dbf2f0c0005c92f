// Preprocessing of wrapper descriptions: removed wrappers, auto-tooltips,
// preview filtering, effects from animations, node removal and the dumps.
#include <sstream>

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Group>

#include <zentor/props/props_io.hxx>
#include <zentor/scene/model/ModelWrapperPrep.hxx>

using namespace zentor;

namespace {

ZTSharedPtr<ZTPropertyNode> parse(const std::string& xml)
{
    // The added PropertyList element gives the fragment one root, so xml may hold several siblings
    // and each becomes a direct child of the returned node. Callers must hold the shared pointer
    // while they use raw pointers into the tree.
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    std::istringstream in("<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>");
    readProperties(in, root.get());
    return root;
}

// Puts a node created inline under a reference count at once. The temporary ref_ptr lives until
// the end of the caller's addChild statement, by which time the group holds its own reference.
osg::ref_ptr<osg::Node> named(osg::Node* node, const std::string& name)
{
    node->setName(name);
    return node;
}

} // namespace

TEST(MapRemovedWrapperModel, OnlyExactNamesOneLevelBelowModels)
{
    // The part before Models is kept, and exactly one directory must stand between Models and the
    // file. The base name ends at its first dot, so ndb.v2.xml gives ndb.ac. Case counts in the
    // directory, the name and the extension.
    struct Case {
        const char* path;
        const char* result; // nullptr: no replacement
    } cases[] = {
        {"Models/Airport/ndb.xml", "Models/Airport/ndb.ac"},
        {"/data/Models/Airport/marker.xml", "/data/Models/Airport/marker.ac"},
        {"Models/Airport/ndb.v2.xml", "Models/Airport/ndb.ac"},
        {"Models/ndb.xml", nullptr},
        {"Models/a/b/ndb.xml", nullptr},
        {"Models/Airport/NDB.xml", nullptr},
        {"Models/Airport/ndb.XML", nullptr},
        {"models/Airport/ndb.xml", nullptr},
        {"Models/Airport/vor.xml", nullptr},
        {"Models/Airport/ndb.ac", nullptr},
    };
    for (const Case& c : cases) {
        const auto mapped = mapRemovedWrapperModel(ZTPath(c.path));
        if (!c.result) {
            EXPECT_FALSE(mapped) << c.path;
        } else {
            // A missing result must end the test here, since the next line dereferences it.
            ASSERT_TRUE(mapped) << c.path;
            EXPECT_EQ(mapped->utf8Str(), c.result);
        }
    }
}

// The counter is process-wide and never reset: this is the only test of the
// program that makes tooltips, and it counts from the value it finds.
TEST(AddTooltipAnimations, NumbersLimitsAndMergesPerObject)
{
    const int32_t start = autoTooltipCount();
    // The ids expected below are absolute numbers starting at 1, so the test stops unless the
    // counter is still zero. A second run in the same process would stop here.
    ASSERT_EQ(start, 0);
    auto wrapper = parse(R"(
      <animation><type>rotate</type><object-name>A</object-name><property>/a</property></animation>
      <animation><type>knob</type><object-name>B</object-name><property>/b</property></animation>
      <animation><type>pick</type><object-name>P</object-name><property>/p</property></animation>
      <animation><type>slider</type><object-name>A</object-name><object-name>B</object-name>
        <property>/c</property><property>/d</property></animation>
      <animation><type>rotate</type><object-name>C</object-name></animation>
      <animation><type>rotate</type><object-name>D</object-name><property>/e</property></animation>
      <animation><type>rotate</type><object-name>E</object-name><property>/f</property></animation>
      <animation><type>rotate</type><object-name>F</object-name><property>/g</property></animation>)");
    // The limit of 2 is compared with the counter before an animation takes its number. E enters
    // at 2 and becomes 3, while F meets 3 and is left out, so an id can be one above the limit.
    addTooltipAnimations(ZTPath("w.xml"), wrapper.get(), 2);

    // A: 1; B (knob): 2; pick skipped; A+B: 3, then two decrements -> 1;
    // C has no property; D: 2; E: 3; F: counter 3 > 2, skipped.
    EXPECT_EQ(autoTooltipCount(), 3);
    const PropertyList all = wrapper->getChildren("animation");
    ASSERT_EQ(all.size(), 8u + 4u); // picks for A, B, D, E
    // B's label and property count take in its own /b and then the slider's /c and /d, while A
    // keeps one property. B and D share the id ending in 2, because the slider's decrements let
    // the counter pass that number again.
    struct Pick {
        const char* object;
        const char* id;
        const char* label;
        int properties;
    } picks[] = {
        {"A", "auto-tooltip-1", "A: /a=%s", 1},
        {"B", "auto-tooltip-2", "B: /b=%s /c=%s /d=%s", 3},
        {"D", "auto-tooltip-2", "D: /e=%s", 1},
        {"E", "auto-tooltip-3", "E: /f=%s", 1},
    };
    for (unsigned i = 0; i < 4; ++i) {
        // The eight parsed animations keep indexes 0 to 7 and the new picks follow in order, so i
        // = 2 reads all[10], the pick for D. The size assertion above keeps the index in range.
        const ZTPropertyNode* pick = all[8 + i].get();
        SCOPED_TRACE(picks[i].object);
        EXPECT_EQ(pick->getStringValue("type"), "pick");
        EXPECT_EQ(pick->getStringValue("object-name"), picks[i].object);
        const ZTPropertyNode* binding = pick->getNode("hovered/binding");
        ASSERT_NE(binding, nullptr);
        EXPECT_EQ(binding->getStringValue("command"), "set-tooltip");
        EXPECT_EQ(binding->getStringValue("condition/property"), "sim/animation-tooltips");
        EXPECT_EQ(binding->getStringValue("tooltip-id"), picks[i].id);
        EXPECT_EQ(binding->getStringValue("label"), picks[i].label);
        EXPECT_EQ(static_cast<int>(binding->getChildren("property").size()), picks[i].properties);
        // An alias stands for another node and follows its value, where a copied value would go
        // stale. Only the first property of each binding is checked.
        EXPECT_TRUE(binding->getChild("property")->isAlias());
    }
    // The animation on A and B extended only the pick of its last name, B.
}

TEST(RemovePreviewAnimations, DropsInteractiveTypesKeepingOrder)
{
    // Only the entries that must survive carry a name, numbered in their original order. An
    // animation without a type stays, and so does Pick with a capital, because types are compared
    // by case.
    auto wrapper = parse(R"(
      <animation><type>pick</type></animation><animation><type>rotate</type><name>1</name></animation>
      <animation><type>knob</type></animation><animation><type>slider</type></animation>
      <animation><name>2</name></animation><animation><type>touch</type></animation>
      <animation><type>Pick</type><name>3</name></animation>)");
    PropertyList animations = wrapper->getChildren("animation");
    removePreviewAnimations(animations);
    ASSERT_EQ(animations.size(), 3u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(animations[i]->getStringValue("name"), std::to_string(i + 1));
}

// Material animations are read but stay in the list, so an effect is made beside them, whereas
// chrome shader animations are taken out. Seven entries go in and five remain.
TEST(ExtractAnimationEffects, MaterialAndChromeShaderAnimations)
{
    auto wrapper = parse(R"(
      <animation><type>material</type><object-name>m1</object-name><diffuse/></animation>
      <animation><type>material</type><object-name>m2</object-name><object-name>m3</object-name></animation>
      <animation><type>shader</type><shader>chrome</shader><texture>Aircraft/chrome.png</texture>
        <object-name>c1</object-name></animation>
      <animation><type>shader</type><shader>chrome</shader><object-name>c2</object-name></animation>
      <animation><type>shader</type><shader>fresnel</shader></animation>
      <animation><type>shader</type></animation>
      <animation><object-name>x</object-name></animation>)");
    PropertyList animations = wrapper->getChildren("animation");
    PropertyList effects;
    extractAnimationEffects(animations, effects);

    // Both chrome shader animations leave the list; the one without texture
    // makes no effect.
    ASSERT_EQ(animations.size(), 5u);
    // With the two chrome entries gone from positions 2 and 3, the fresnel shader moves from index
    // 4 to index 2, right behind the two materials.
    EXPECT_EQ(animations[2]->getStringValue("shader"), "fresnel");
    ASSERT_EQ(effects.size(), 3u);
    // The diffuse element decides the parent effect: m1 has one and inherits from material-off,
    // while the animation for m2 and m3 has none and inherits from material-diffuse.
    EXPECT_EQ(effects[0]->getStringValue("inherits-from"), "Effects/material-off");
    EXPECT_EQ(effects[0]->getStringValue("object-name"), "m1");
    EXPECT_EQ(effects[1]->getStringValue("inherits-from"), "Effects/material-diffuse");
    // One animation makes one effect however many objects it names, so m2 and m3 share this one.
    EXPECT_EQ(effects[1]->getChildren("object-name").size(), 2u);
    EXPECT_EQ(effects[1]->getStringValue("object-name[1]"), "m3");
    EXPECT_EQ(effects[2]->getStringValue("inherits-from"), "Effects/chrome");
    EXPECT_EQ(effects[2]->getStringValue("parameters/chrome-texture"), "Aircraft/chrome.png");
    EXPECT_EQ(effects[2]->getStringValue("object-name"), "c1");
}

TEST(RemoveNamedNode, DirectChildFirstThenDepthFirst)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Group> sub = new osg::Group;
    sub->setName("sub");
    // This x comes before the root's own x in depth-first order, so a plain depth-first search
    // would remove the wrong one in the first call.
    sub->addChild(named(new osg::Geode, "x"));
    sub->addChild(named(new osg::Geode, "deep"));
    root->addChild(sub);
    root->addChild(named(new osg::Geode, "x"));

    EXPECT_TRUE(removeNamedNode(root.get(), "x"));
    ASSERT_EQ(root->getNumChildren(), 1u); // the direct child went, not sub's
    EXPECT_EQ(sub->getNumChildren(), 2u);
    // No direct child of the root matches any more, so the search now goes down into sub and takes
    // its x, leaving deep.
    EXPECT_TRUE(removeNamedNode(root.get(), "x"));
    EXPECT_EQ(sub->getNumChildren(), 1u);
    EXPECT_FALSE(removeNamedNode(root.get(), "x"));
    // The whole name must match: dee is only the beginning of deep.
    EXPECT_FALSE(removeNamedNode(root.get(), "dee"));
    osg::ref_ptr<osg::Group> empty = new osg::Group;
    EXPECT_FALSE(removeNamedNode(empty.get(), ""));
}

TEST(PrintTrees, NodeAndPropertyDumps)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->setName("top");
    // The mask is printed in hexadecimal, hence ff here and ffffffff for the child, which keeps
    // the default mask. The child has no name, so its class name stands in.
    root->setNodeMask(0xff);
    root->addChild(new osg::Group);
    std::ostringstream nodes;
    printNodeTree(nodes, root.get(), "");
    // A null node is accepted and adds nothing to the text. The radius of -1 in the expected lines
    // is that of an empty bounding sphere, as neither group holds geometry.
    printNodeTree(nodes, nullptr, "");
    EXPECT_EQ(nodes.str(), "top ff r=-1\n--Group ffffffff r=-1\n");

    auto props = parse("<a><b>2</b></a>");
    std::ostringstream text;
    // The given indent of two spaces starts the first line and each level adds four, so b stands
    // after six. A node without a value still gets its index and equals sign.
    printPropertyTree(text, props->getChild("a"), "  ");
    EXPECT_EQ(text.str(), "  a[0]=\n      b[0]=2\n");
}
