// Property-list reading and writing: readProperties, writeProperties,
// copyProperties.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <tests/support/temp_dir.hxx>
#include "test_support.hxx"

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/exception.hxx>

namespace {

using props_test::StderrCapture;

// Wraps the body in a PropertyList document and reads it into a fresh root with default mode 0. A
// read error passes through as an exception, and the partly filled tree goes with it; tests that
// inspect what a failed read leaves behind call readProperties() directly.
ZTSharedPtr<ZTPropertyNode> readText(const std::string& body, bool extended = false)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    const std::string text = "<?xml version=\"1.0\"?>\n<PropertyList>" + body + "</PropertyList>\n";
    readProperties(text.data(), static_cast<int>(text.size()), root.get(), 0, extended);
    return root;
}

// With writeAll false, only nodes marked ARCHIVE, and what leads to or hangs below them, are
// written.
std::string writeText(const ZTPropertyNode* root, bool writeAll = true)
{
    std::ostringstream out;
    writeProperties(out, root, writeAll);
    return out.str();
}

// Turns a failed read into its message. A read that succeeds gives "no error", which matches no
// expected message, so a missing exception shows up as a plain mismatch.
std::string readError(const std::string& body, bool extended = false)
{
    try {
        readText(body, extended);
    } catch (const zt_io_exception& e) {
        return e.getMessage();
    }
    return "no error";
}

// An element without n gets one more than the highest index its name has had under that parent. In
// the third case n="3" is followed by 4, then n="1" is taken as given, and the next one is 5, not
// 2. Only the leading number of n counts, so " 2x" means 2. Each parent counts for itself.
TEST(PropsIO, IndexesCountPerNameAndFollowN)
{
    struct Case {
        const char* body;
        const char* expected; // indexes of the "a" children in child order
    } cases[] = {
        {"<a/><a/><a/>", "0 1 2"},
        {"<a/><a n=\"5\"/><a/>", "0 5 6"},
        {"<a n=\"3\"/><a/><b/><a n=\"1\"/><a/>", "3 4 1 5"},
        {"<a n=\" 2x\"/><a/>", "2 3"},
        {"<g><a/><a/></g><a/>", "0"},
    };
    for (const Case& c : cases) {
        const auto root = readText(c.body);
        std::string got;
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->getChild(i)->getName() != "a") continue;
            if (!got.empty()) got += ' ';
            got += std::to_string(root->getChild(i)->getIndex());
        }
        EXPECT_EQ(got, c.expected) << c.body;
    }
}

// Shows how forgiving each type is. A bool is true only for the exact texts "true" and "1", so a
// leading space or capitals give false. Numbers skip leading space and stop at the first character
// that does not fit; an int that is too large is held at 2147483647. A long follows C prefixes:
// 010 is 8 and 0x10 is 16. Strings and untyped values keep their spaces.
TEST(PropsIO, TypedValues)
{
    struct Case {
        const char* element;
        ZTPropertyType type;
        const char* text; // the string value read back
    } cases[] = {
        {"<x type=\"bool\"> true</x>", ZTPropertyType::BOOL, "false"},
        {"<x type=\"bool\">true</x>", ZTPropertyType::BOOL, "true"},
        {"<x type=\"bool\">1</x>", ZTPropertyType::BOOL, "true"},
        {"<x type=\"bool\">TRUE</x>", ZTPropertyType::BOOL, "false"},
        {"<x type=\"int\"> 12abc</x>", ZTPropertyType::INT, "12"},
        {"<x type=\"int\">99999999999</x>", ZTPropertyType::INT, "2147483647"},
        {"<x type=\"long\">010</x>", ZTPropertyType::LONG, "8"},
        {"<x type=\"long\">0x10</x>", ZTPropertyType::LONG, "16"},
        {"<x type=\"long\">-12</x>", ZTPropertyType::LONG, "-12"},
        {"<x type=\"double\">2.5e-3</x>", ZTPropertyType::DOUBLE, "0.0025"},
        {"<x type=\"string\">  spaced  </x>", ZTPropertyType::STRING, "  spaced  "},
        {"<x>  kept  </x>", ZTPropertyType::UNSPECIFIED, "  kept  "},
        {"<x/>", ZTPropertyType::UNSPECIFIED, ""},
        {"<x type=\"unspecified\">u</x>", ZTPropertyType::UNSPECIFIED, "u"},
    };
    for (const Case& c : cases) {
        const auto root = readText(c.element);
        const ZTPropertyNode* x = root->getNode("x");
        ASSERT_NE(x, nullptr) << c.element;
        EXPECT_EQ(x->getType(), c.type) << c.element;
        EXPECT_EQ(x->getStringValue(), c.text) << c.element;
    }
    // Single precision is kept exactly.
    EXPECT_EQ(readText("<f type=\"float\">0.1</f>")->getFloatValue("f"), 0.1f);
}

TEST(PropsIO, VectorsNeedExtendedTypes)
{
    const auto root = readText("<v type=\"vec3d\">1 2.5</v><w type=\"vec4d\">1 2 3 4</w>", true);
    const ZTVec3<double> v = root->getNode("v")->getValue<ZTVec3<double>>();
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 2.5);
    // Components missing from the text are 0, so "1 2.5" gives 1, 2.5, 0.
    EXPECT_EQ(v[2], 0.0);
    EXPECT_EQ(root->getNode("w")->getType(), ZTPropertyType::VEC4D);
    // Without the extended argument the same type name is unknown, and the read fails instead of
    // falling back to a string.
    EXPECT_EQ(readError("<v type=\"vec3d\">1 2 3</v>"), "Unrecognized data type 'vec3d'");
}

TEST(PropsIO, ErrorsCarryTheirText)
{
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"<x archive=\"yes\"/>", "Unrecognized flag value 'yes'"},
        {"<x omit-node=\"Y\"/>", "Unrecognized flag value 'Y'"},
        {"<x type=\"number\">1</x>", "Unrecognized data type 'number'"},
        {"<x n=\"-1\"/>", "Invalid index n=\"-1\""},
        {"<a:b/>", "Invalid property name 'a:b'"},
    };
    // Flags take the short lower-case form only, so "yes" and "Y" are both errors.
    for (const Case& c : cases) EXPECT_EQ(readError(c.body), c.message) << c.body;

    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    // Written out in full because readText() would put this inside a PropertyList element.
    const std::string text = "<Props><a/></Props>";
    try {
        readProperties(text.data(), static_cast<int>(text.size()), root.get());
        FAIL() << "no exception";
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Root element name is Props; expected PropertyList");
    }
}

TEST(PropsIO, ParseErrorNamesFileLineAndColumn)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    const ZTPath broken(std::string(ZT_TEST_DATA_DIR) + "/props/broken.xml");
    try {
        readProperties(broken, root.get());
        FAIL() << "no exception";
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "mismatched tag");
        // Errors from a file carry its path, line and column apart from the message, so the
        // message itself stays short.
        EXPECT_EQ(e.getLocation().getPath(), broken.utf8Str());
        EXPECT_EQ(e.getLocation().getLine(), 4);
        EXPECT_EQ(e.getLocation().getColumn(), 8);
    }
    // What was read before the error stays.
    EXPECT_EQ(root->getStringValue("a"), "1");
}

TEST(PropsIO, WriteProtectedElementGoesToScratch)
{
    StderrCapture log;
    // n="0" makes the second element name the node that the first one made and protected. Its
    // content is read into a scratch node and dropped, so x keeps 1, and reading goes on with y.
    const auto root = readText("<x write=\"n\">1</x><x n=\"0\">2</x><y>3</y>");
    const std::string text = log.text();
    EXPECT_EQ(root->getStringValue("x"), "1");
    EXPECT_FALSE(root->getNode("x")->getAttribute(ZTPropertyNode::WRITE));
    EXPECT_NE(text.find("Not overwriting write-protected property /x"), std::string::npos) << text;
    EXPECT_EQ(root->getStringValue("y"), "3");
}

// A node that a listener write-protects as it is added is as protected as
// one the file made so: the element goes to scratch, once logged.
TEST(PropsIO, NodeProtectedByAListenerAsItIsAddedGoesToScratch)
{
    // Protects the node from inside childAdded, which runs after the reader has created the node
    // but before the element's text and children arrive.
    struct Locker : ZTPropertyChangeListener {
        void childAdded(ZTPropertyNode*, ZTPropertyNode* child) override
        {
            if (child->getName() == "locked") child->setAttribute(ZTPropertyNode::WRITE, false);
        }
    };
    Locker locker;
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->addChangeListener(&locker);
    StderrCapture log;
    const std::string text = "<PropertyList><locked>1<c>2</c></locked><free>3</free></PropertyList>";
    readProperties(text.data(), static_cast<int>(text.size()), root.get());
    root->removeChangeListener(&locker);
    const std::string logged = log.text();
    // The whole element is diverted at once, so neither its text nor its child c logs a second
    // message.
    EXPECT_EQ(props_test::countOf(logged, "Not overwriting write-protected property /locked"), 1) << logged;
    const ZTPropertyNode* locked = root->getNode("locked");
    ASSERT_NE(locked, nullptr);
    EXPECT_FALSE(locked->getAttribute(ZTPropertyNode::WRITE));
    // Protection came before the text was stored, so the node has no value, unlike x in the test
    // above, which got its 1 first.
    EXPECT_EQ(locked->getStringValue(), "");
    EXPECT_FALSE(locked->hasChild("c"));
    EXPECT_EQ(root->getStringValue("free"), "3");
}

TEST(PropsIO, AliasToItselfOrAnAncestorIsRefused)
{
    StderrCapture log;
    const auto root = readText("<a><b alias=\"/\"/><c alias=\"..\"/><d alias=\"../b\"/></a>"
                               "<e alias=\".\"/><f alias=\"f\"/>");
    const std::string text = log.text();
    // Alias paths start at the element itself: "." is e, and ".." from c is a. The refused ones
    // are "/", ".." and ".", each the node itself or one that holds it. "../b" from d is a sibling
    // and is accepted.
    EXPECT_EQ(props_test::countOf(text, "Failed to set alias to "), 3) << text;
    EXPECT_FALSE(root->getNode("a/b")->isAlias());
    EXPECT_FALSE(root->getNode("a/c")->isAlias());
    EXPECT_TRUE(root->getNode("a/d")->isAlias());
    EXPECT_FALSE(root->getNode("e")->isAlias());
    EXPECT_TRUE(root->getNode("f")->isAlias()); // of its own child f: no cycle

    // Through another alias: z would hold x, which holds y, which holds z.
    StderrCapture chainLog;
    // Following x into y leads back to z, so the check has to look through aliases already set and
    // not just at the parents of the new one.
    const auto chain = readText("<x alias=\"/y\"/><y><z alias=\"/x\"/></y>");
    EXPECT_NE(chainLog.text().find("Failed to set alias to /x"), std::string::npos);
    EXPECT_FALSE(chain->getNode("y/z")->isAlias());

    // A malformed path creates nothing, nor does a second alias of a node.
    StderrCapture badLog;
    const auto bad = readText("<a alias=\"b/[2]\"/><c alias=\"/x\"/><c n=\"0\" alias=\"/y\"/>"
                              "<c n=\"0\" alias=\"/x\"/>");
    // The two failures are the malformed path "b/[2]" and the second target /y for c. Naming /x
    // for c once more is no failure, because it already points there.
    EXPECT_EQ(props_test::countOf(badLog.text(), "Failed to set alias to "), 2);
    EXPECT_EQ(bad->getNode("a")->childCount(), 0);
    // The refused alias to /y must not leave behind an empty y that was made only to be pointed
    // at.
    EXPECT_FALSE(bad->hasChild("y"));
    EXPECT_EQ(bad->getNode("c")->getAliasTarget(), bad->getNode("x"));
}

TEST(PropsIO, OmitNodeMovesChildrenIntoParent)
{
    // The children of g join the numbering of the parent where g stands: 0 comes before it, its
    // own become 1 and 2, and the element after it gets 3.
    const auto root = readText("<a>0</a><g omit-node=\"y\"><a>1</a><a>2</a></g><a>3</a>");
    EXPECT_FALSE(root->hasChild("g"));
    EXPECT_EQ(root->getStringValue("a[0]"), "0");
    EXPECT_EQ(root->getStringValue("a[1]"), "1");
    EXPECT_EQ(root->getStringValue("a[2]"), "2");
    EXPECT_EQ(root->getStringValue("a[3]"), "3");

    // A protected node is not removed by an omitted element diverted from it.
    StderrCapture log;
    // The second element is diverted to scratch because g is protected. Omitting it may remove
    // only the scratch node, so the real g stays and b never appears.
    const auto locked = readText("<g write=\"n\"><a>1</a></g><g n=\"0\" omit-node=\"y\"><b/></g>");
    log.text();
    EXPECT_TRUE(locked->hasChild("g"));
    EXPECT_FALSE(locked->hasChild("b"));

    // Aliases survive the move.
    const auto aliased = readText("<x>1</x><g omit-node=\"y\"><speed alias=\"/x\"/><h><v alias=\"/x\"/></h></g>");
    ASSERT_TRUE(aliased->getNode("speed")->isAlias());
    EXPECT_EQ(aliased->getNode("speed")->getAliasTarget(), aliased->getNode("x"));
    EXPECT_TRUE(aliased->getNode("h/v")->isAlias());
}

// Moving children out of an omitted element changes their paths, so aliases that pointed into it
// must end up at the moved nodes. In the fourth case /g/a becomes a[1], because the parent already
// has a[0]. An alias read after an inner element has been dissolved no longer finds the old node;
// its path is created afresh, giving h/a.
TEST(PropsIO, AliasesIntoAnOmittedElementFollowItsChildren)
{
    struct Case {
        const char* body;
        const char* alias;  // the alias node after the read
        const char* target; // the node it must point to
    } cases[] = {
        // from inside the omitted element
        {"<g omit-node=\"y\"><a>1</a><b alias=\"/g/a\"/></g>", "b", "a"},
        // from before it, absolute and relative
        {"<x alias=\"/g/a\"/><g omit-node=\"y\"><a>1</a></g>", "x", "a"},
        {"<p><x alias=\"../g/h/a\"/><g omit-node=\"y\"><h><a>2</a></h></g></p>", "p/x", "p/h/a"},
        // the moved child takes the next free index of its name
        {"<a>0</a><g omit-node=\"y\"><a>1</a><b alias=\"/g/a\"/></g>", "b", "a[1]"},
        // nested omitted elements
        {"<g omit-node=\"y\"><b alias=\"/g/h/a\"/><h omit-node=\"y\"><a>1</a></h></g>", "b", "a"},
        // an alias read after the element names a node made anew
        {"<g omit-node=\"y\"><h omit-node=\"y\"><a>1</a></h><b alias=\"/g/h/a\"/></g>", "b", "h/a"},
        // a target created by the alias itself
        {"<b alias=\"/g/a\"/><g omit-node=\"y\"/>", "b", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto first = readText(c.body);
        EXPECT_FALSE(first->hasChild("g"));
        const ZTPropertyNode* alias = first->getNode(c.alias);
        ASSERT_NE(alias, nullptr);
        ASSERT_TRUE(alias->isAlias());
        EXPECT_EQ(alias->getAliasTarget(), first->getNode(c.target));

        // What is written reads back as the same tree.
        const std::string written = writeText(first.get());
        // The second read starts from the written text alone, so it passes only if the writer
        // names each alias target by its place after the move.
        ZTSharedPtr<ZTPropertyNode> second(new ZTPropertyNode);
        readProperties(written.data(), static_cast<int>(written.size()), second.get(), 0, false);
        EXPECT_TRUE(second->equals(*first)) << written;
        EXPECT_EQ(hashPropertyTree(second.get()), hashPropertyTree(first.get()));
        EXPECT_EQ(writeText(second.get()), written);
    }

    // A move that would make an alias point at its own ancestor leaves what a
    // refused alias leaves: an empty leaf, which writes and reads back the same.
    StderrCapture log;
    const auto refused = readText("<p><h omit-node=\"y\"><a><c alias=\"/p/a\"/></a></h></p>");
    const std::string refusedLog = log.text();
    EXPECT_NE(refusedLog.find("Failed to set alias to /p/a"), std::string::npos);
    EXPECT_FALSE(refused->getNode("p/a/c")->isAlias());
    // The leaf must be an empty UNSPECIFIED value and not NONE. A node without value or children
    // is not written, so with NONE the reread tree would lack c and differ.
    EXPECT_EQ(refused->getNode("p/a/c")->getType(), ZTPropertyType::UNSPECIFIED);
    const std::string written = writeText(refused.get());
    ZTSharedPtr<ZTPropertyNode> back(new ZTPropertyNode);
    readProperties(written.data(), static_cast<int>(written.size()), back.get(), 0, false);
    EXPECT_TRUE(back->equals(*refused)) << written;

    // An omitted element is no alias: it leaves no empty target behind.
    StderrCapture ignored;
    // Both attributes on one element conflict, since g disappears after the read. The alias is
    // dropped with a log message, and the children are still moved up.
    const auto omittedAlias = readText("<g alias=\"/x\" omit-node=\"y\"><a>1</a></g>");
    EXPECT_NE(ignored.text().find("Ignoring alias to /x of an omitted element"), std::string::npos);
    EXPECT_FALSE(omittedAlias->hasChild("x"));
    EXPECT_EQ(omittedAlias->getIntValue("a"), 1);

    // The omitted element itself has no counterpart once it is gone.
    EXPECT_EQ(readError("<b alias=\"/g\"/><g omit-node=\"y\"><a>1</a></g>"),
              "Alias target /g is removed by omit-node");
    // The target is g itself, not something inside it. Its children move to the parent but g has
    // no new place, so the whole read fails rather than leaving an alias to a removed node.
    EXPECT_EQ(readError("<p><b alias=\"/p/g\"/><g omit-node=\"y\"><a/></g></p>"),
              "Alias target /p/g is removed by omit-node");
}

TEST(PropsIO, KeptAttributesAndFlags)
{
    const auto root = readText("<x foo=\"1\" archive=\"y\">v</x>");
    const ZTPropertyNode* x = root->getNode("x");
    // An attribute the reader does not know is kept as an untyped child below _attr_. It does not
    // make x a branch: x still has its own value "v".
    EXPECT_EQ(x->getNode("_attr_/foo")->getType(), ZTPropertyType::UNSPECIFIED);
    EXPECT_EQ(x->getStringValue("_attr_/foo"), "1");
    EXPECT_TRUE(x->getAttribute(ZTPropertyNode::ARCHIVE));
    EXPECT_EQ(x->getStringValue(), "v");
    const std::string text = writeText(root.get());
    // The writer turns the children of _attr_ back into attributes. The archive flag is not among
    // them, so it does not survive a write.
    EXPECT_NE(text.find("<x n=\"0\" foo=\"1\">v</x>"), std::string::npos) << text;
    EXPECT_EQ(text.find("archive"), std::string::npos);

    // The root's attributes replace the start node's bits; the root's own
    // attributes other than include are ignored.
    ZTSharedPtr<ZTPropertyNode> start(new ZTPropertyNode);
    start->setAttributes(ZTPropertyNode::READ | ZTPropertyNode::ARCHIVE);
    const std::string empty = "<PropertyList foo=\"1\"/>";
    readProperties(empty.data(), static_cast<int>(empty.size()), start.get());
    // ARCHIVE was set before the read and is gone, and WRITE was missing and is there: the
    // element's mode replaces the old bits instead of adding to them.
    EXPECT_EQ(start->getAttributes(), ZTPropertyNode::READ | ZTPropertyNode::WRITE);
    EXPECT_EQ(start->childCount(), 0);
}

TEST(PropsIO, BranchesRecordLocationsLeavesDoNot)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    const ZTPath main(std::string(ZT_TEST_DATA_DIR) + "/props/main.xml");
    readProperties(main, root.get(), 0, true);
    const ZTSourceLocation engine = root->getNode("engine[2]")->getLocation();
    EXPECT_EQ(std::string(engine.getPath()), main.utf8Str());
    EXPECT_EQ(engine.getLine(), 19);
    // Only path and line are recorded for a node; the column reads -1.
    EXPECT_EQ(engine.getColumn(), -1);
    EXPECT_FALSE(root->getNode("engine[2]/rpm")->getLocation().isValid());
    EXPECT_TRUE(root->getNode("speed")->getLocation().isValid());
}

TEST(PropsIO, ValueAndChildrenWriteAsTwoElements)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->setUnspecifiedValue("x", "value");
    // The node now has both a value and a child, which one element cannot express, because text
    // beside children is not taken as a value on reading.
    root->setIntValue("x/child", 4);
    const std::string text = writeText(root.get());
    // Both elements carry n="0". Without it the second would be read as x[1], and the child would
    // end up under a different node.
    EXPECT_NE(text.find("  <x n=\"0\">value</x>\n  <x n=\"0\">\n    <child type=\"int\">4</child>\n"
                        "  </x>\n"),
              std::string::npos)
        << text;
    ZTSharedPtr<ZTPropertyNode> back(new ZTPropertyNode);
    readProperties(text.data(), static_cast<int>(text.size()), back.get());
    EXPECT_EQ(back->getStringValue("x"), "value");
    EXPECT_EQ(back->getIntValue("x/child"), 4);
}

TEST(PropsIO, EscapedTextReadsBackEqual)
{
    // Holds the markup characters together with CR, LF and tab. An XML parser turns CR LF into LF,
    // and in attributes it turns all three into spaces, so they survive only if written as
    // character references.
    const std::string nasty = "a & b < c > d \"e\" 'f'\r\ng\th";
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->setStringValue("s", nasty);
    root->setUnspecifiedValue("t", "x");
    root->getNode("t")->getChild("_attr_", 0, true)->setUnspecifiedValue("note", nasty);
    // The sum is not the double nearest to 0.3, so it reads back equal only if the writer gives
    // enough digits. The same goes for a third as a float.
    root->setDoubleValue("d", 0.1 + 0.2);
    root->setFloatValue("f", 1.0f / 3.0f);
    root->setDoubleValue("nan", std::nan(""));
    const std::string text = writeText(root.get());
    EXPECT_NE(text.find("a &amp; b &lt; c &gt; d &quot;e&quot;"), std::string::npos) << text;

    ZTSharedPtr<ZTPropertyNode> back(new ZTPropertyNode);
    readProperties(text.data(), static_cast<int>(text.size()), back.get());
    EXPECT_EQ(back->getStringValue("s"), nasty);
    EXPECT_EQ(back->getStringValue("t/_attr_/note"), nasty);
    EXPECT_EQ(back->getDoubleValue("d"), 0.1 + 0.2);
    EXPECT_EQ(back->getFloatValue("f"), 1.0f / 3.0f);
    // NaN is not equal to itself, so equals() would fail on this tree. The comparison uses the
    // hash and the written text instead.
    EXPECT_TRUE(std::isnan(back->getDoubleValue("nan")));
    EXPECT_EQ(hashPropertyTree(back.get()), hashPropertyTree(root.get()));
    EXPECT_EQ(writeText(back.get()), text);
}

TEST(PropsIO, KeptAttributesThatCannotBeAttributesAreWrittenAsElements)
{
    // The first body gives _attr_ an empty value of its own, the second a value and a child. An
    // attribute list has no room for either, so the writer has to fall back to a plain _attr_
    // element.
    for (const char* body : {"<x>1<_attr_/></x>", "<x>1<_attr_>v<b/></_attr_></x>"}) {
        const auto root = readText(body);
        const std::string text = writeText(root.get());
        ZTSharedPtr<ZTPropertyNode> back(new ZTPropertyNode);
        readProperties(text.data(), static_cast<int>(text.size()), back.get());
        EXPECT_TRUE(back->equals(*root)) << body << "\n" << text;
    }
    // The kept attribute has type int here. Written as an XML attribute it would come back
    // untyped, and equals() would see the difference.
    const auto root = readText("<x>1<_attr_><n type=\"int\">5</n></_attr_></x>");
    EXPECT_EQ(root->getIntValue("x/_attr_/n"), 5);
    const std::string text = writeText(root.get());
    ZTSharedPtr<ZTPropertyNode> back(new ZTPropertyNode);
    readProperties(text.data(), static_cast<int>(text.size()), back.get());
    EXPECT_TRUE(back->equals(*root)) << text;
    EXPECT_EQ(writeText(back.get()), text);
}

TEST(PropsIO, IndexZeroAfterAHigherIndexKeepsItsN)
{
    // Child order is 2, 0, 3. The writer can usually leave out n for index 0, but after a[2] an
    // element without n would be read as a[3], so here it must be kept.
    const auto root = readText("<a n=\"2\">x</a><a n=\"0\">y</a><a>z</a>");
    const std::string text = writeText(root.get());
    EXPECT_NE(text.find("<a n=\"0\">y</a>"), std::string::npos) << text;
    ZTSharedPtr<ZTPropertyNode> back(new ZTPropertyNode);
    readProperties(text.data(), static_cast<int>(text.size()), back.get());
    EXPECT_TRUE(back->equals(*root)) << text;
    EXPECT_EQ(back->getStringValue("a[3]"), "z");
}

TEST(PropsIO, NoEmptyBranchElements)
{
    // An empty branch element would read back as an empty value.
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    // Neither y nor x has anything to write, so both are left out. The same holds for v/empty,
    // while v keeps its value element.
    root->getNode("x/y", true);
    root->setUnspecifiedValue("v", "1");
    root->getNode("v/empty", true);
    EXPECT_EQ(writeText(root.get()),
              "<?xml version=\"1.0\"?>\n\n<PropertyList>\n  <v n=\"0\">1</v>\n</PropertyList>\n");
}

TEST(PropsIO, ArchiveFilterWritesMarkedSubtreesOnly)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->setIntValue("a/kept", 1);
    // Only the leaf is marked. Its parent a is written as well, because the leaf needs its path,
    // but the unmarked sibling and b are not.
    root->getNode("a/kept")->setAttribute(ZTPropertyNode::ARCHIVE, true);
    root->setIntValue("a/dropped", 2);
    root->setIntValue("b", 3);
    const std::string text = writeText(root.get(), false);
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n\n<PropertyList>\n  <a>\n    <kept type=\"int\">1</kept>\n"
                    "  </a>\n</PropertyList>\n");
}

TEST(PropsIO, AliasesFromIncludesFollowAnOmittedElementToo)
{
    zttest::TempDir dir;
    // The absolute path starts at the root of the whole read, not at x, where this file is
    // included. It is read before g, so the target must be followed when g is dissolved later.
    dir.write("speeds.xml", "<PropertyList><speed alias=\"/g/a\"/></PropertyList>");
    dir.write("main.xml", "<PropertyList><x include=\"speeds.xml\"/>"
                          "<g omit-node=\"y\"><a>1</a></g></PropertyList>");
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    readProperties(ZTPath(dir / "main.xml"), root.get());
    ASSERT_TRUE(root->getNode("x/speed")->isAlias());
    EXPECT_EQ(root->getNode("x/speed")->getAliasTarget(), root->getNode("a"));
    EXPECT_EQ(root->getIntValue("x/speed"), 1);
}

TEST(PropsIO, FailedIncludesAreDeferredLastOneWins)
{
    zttest::TempDir dir;
    // A missing include does not stop the read. The elements after it are still taken in, and the
    // error is thrown at the end; with two failures the later one is reported.
    dir.write("main.xml", "<PropertyList><a include=\"missing1.xml\"/><b>2</b>"
                          "<c include=\"missing2.xml\"/><d>4</d></PropertyList>");
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    try {
        readProperties(ZTPath(dir / "main.xml"), root.get());
        FAIL() << "no exception";
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Cannot open file missing2.xml");
    }
    EXPECT_EQ(root->getStringValue("b"), "2");
    EXPECT_EQ(root->getStringValue("d"), "4");
}

TEST(PropsIO, IncludedContentIsOverriddenByTheIncludingElement)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    readProperties(ZTPath(std::string(ZT_TEST_DATA_DIR) + "/props/main.xml"), root.get(), 0, true);
    EXPECT_EQ(root->getIntValue("sim/rate-hz"), 120);
    EXPECT_EQ(root->getStringValue("sim/model/name"), "trainer");
    EXPECT_TRUE(root->getBoolValue("from-root-include"));
    EXPECT_EQ(root->getIntValue("speed"), 120);
}

TEST(PropsIO, RecursiveIncludesEndWithAnError)
{
    const std::string data = std::string(ZT_TEST_DATA_DIR) + "/props/";
    for (const char* file : {"self-include.xml", "cycle-a.xml"}) {
        ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
        try {
            readProperties(ZTPath(data + file), root.get());
            FAIL() << file;
        } catch (const zt_io_exception& e) {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // beginning of the message and leaves the file name open.
            EXPECT_EQ(std::string(e.getMessage()).rfind("Recursive include of ", 0), 0u)
                << e.getMessage();
        }
    }
}

TEST(PropsIO, DeepNestingEndsWithAnError)
{
    // A chain of distinct files, each including the next.
    zttest::TempDir dir;
    // Goes a few files past the limit. The last file of the chain is written too, so no missing
    // file can be the cause of the error.
    const int files = ZT_MAX_INCLUDE_DEPTH + 8;
    for (int i = 0; i < files; ++i)
        dir.write("f" + std::to_string(i) + ".xml",
                  "<PropertyList><n include=\"f" + std::to_string(i + 1) + ".xml\"/></PropertyList>");
    dir.write("f" + std::to_string(files) + ".xml", "<PropertyList/>");
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    try {
        readProperties(ZTPath(dir / "f0.xml"), root.get());
        FAIL() << "no exception";
    } catch (const zt_io_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()).rfind("Includes nested deeper than", 0), 0u)
            << e.getMessage();
    }

    std::string deep;
    // The tags are never closed. The depth error has to come while they are being opened, before
    // the parser can complain about the missing ends.
    for (int i = 0; i < ZT_MAX_ELEMENT_DEPTH + 5; ++i) deep += "<a>";
    EXPECT_EQ(readError(deep), "Elements nested deeper than " +
                                   std::to_string(ZT_MAX_ELEMENT_DEPTH) + " levels");
}

// Seven small files that each include the next ten times would make over a
// million reads: the read takes in a bounded number of files and elements,
// keeps what it read, and fails with the reason.
TEST(PropsIO, IncludesAreBoundedPerRead)
{
    zttest::TempDir dir;
    // Ten elements with indexes 0 to 9, each including a placeholder that the loop below replaces
    // with the name of the next file.
    const std::string tenOf = [] {
        std::string s;
        for (int i = 0; i < 10; ++i) s += "<n n=\"" + std::to_string(i) + "\" include=\"NEXT\"/>";
        return s;
    }();
    for (int i = 0; i < 7; ++i) {
        std::string body = tenOf;
        // Runs until no placeholder is left. It ends because the inserted names, such as g1.xml,
        // do not contain the text searched for.
        for (std::size_t at; (at = body.find("NEXT")) != std::string::npos;)
            body.replace(at, 4, "g" + std::to_string(i + 1) + ".xml");
        dir.write("g" + std::to_string(i) + ".xml", "<PropertyList>" + body + "</PropertyList>");
    }
    dir.write("g7.xml", "<PropertyList><leaf>1</leaf></PropertyList>");

    // A big file included several times: few files, many elements.
    std::string big = "<PropertyList>";
    // One copy takes a quarter of the element limit, so four copies fit and the fifth goes over
    // it, while the number of files stays small.
    for (long i = 0; i < ZT_MAX_INCLUDED_ELEMENTS / 4; ++i) big += "<a/>";
    dir.write("big.xml", big + "</PropertyList>");
    std::string fiveBig = "<PropertyList>";
    for (int i = 0; i < 5; ++i) fiveBig += "<b n=\"" + std::to_string(i) + "\" include=\"big.xml\"/>";
    dir.write("five-big.xml", fiveBig + "<after>1</after></PropertyList>");

    struct Case {
        const char* file;
        std::string message;
    } cases[] = {
        {"g0.xml", "Includes more than " + std::to_string(ZT_MAX_INCLUDED_FILES) + " files in one read"},
        {"five-big.xml",
         "Includes more than " + std::to_string(ZT_MAX_INCLUDED_ELEMENTS) + " elements in one read"},
    };
    for (const Case& c : cases) {
        ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
        try {
            readProperties(ZTPath(dir / c.file), root.get());
            ADD_FAILURE() << c.file << ": no exception";
        } catch (const zt_io_exception& e) {
            EXPECT_EQ(e.getMessage(), c.message) << c.file;
        }
        if (std::string(c.file) == "g0.xml") {
            // Includes are followed depth first, so the first path through all seven files reaches
            // its leaf long before the file limit is met.
            EXPECT_EQ(root->getIntValue("n/n/n/n/n/n/n/leaf"), 1);
        } else {
            // The element after the includes is still read: going over the limit stops further
            // includes, not the main file.
            EXPECT_EQ(root->getIntValue("after"), 1);
            // The fourth copy is complete, since four quarters are still within the limit.
            EXPECT_EQ(root->getNode("b[3]")->childCount(), ZT_MAX_INCLUDED_ELEMENTS / 4);
        }
    }

    // Within the bounds, and in the next read, includes are read in full.
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    readProperties(ZTPath(dir / "g4.xml"), root.get());
    // Three levels of ten make 10 + 100 + 1000 = 1110 included files, and this is the last leaf of
    // them. The counts start anew for each read, so the failed reads before do not matter.
    EXPECT_EQ(root->getIntValue("n[9]/n[9]/n[9]/leaf"), 1);
}

TEST(PropsIO, AliasTargetDeeperThanElementsMayNestIsRefused)
{
    // One level more than elements may nest. Each level is the two characters "/p", so cutting the
    // path to twice the limit below leaves exactly the deepest path allowed.
    std::string path;
    for (int i = 0; i < ZT_MAX_ELEMENT_DEPTH + 1; ++i) path += "/p";
    EXPECT_EQ(readError("<x alias=\"" + path + "\"/>"),
              "Alias target nested deeper than " + std::to_string(ZT_MAX_ELEMENT_DEPTH) + " levels");
    // As deep as elements may nest is still an alias.
    const auto root = readText("<x alias=\"" + path.substr(0, 2 * ZT_MAX_ELEMENT_DEPTH) + "\"/>");
    EXPECT_TRUE(root->getNode("x")->isAlias());
}

TEST(PropsIO, WriteFileReplacesAtomically)
{
    zttest::TempDir dir;
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->setIntValue("a", 1);
    // Nothing in the test makes the directory sub first; the write has to create it.
    const std::string target = dir / "sub/out.xml";
    writeProperties(ZTPath(target), root.get(), true);
    root->setIntValue("a", 2);
    // Writes over the first file. The complete text compared below shows that nothing of the
    // earlier content remains.
    writeProperties(target, root.get());
    EXPECT_EQ(zttest::readFile(target),
              "<?xml version=\"1.0\"?>\n\n<PropertyList>\n  <a type=\"int\">2</a>\n</PropertyList>\n");

    // A target that cannot be replaced stays as it was, and no temporary is left.
    const std::string blocked = dir.mkdir("blocked.xml");
    // A directory that is not empty sits where the file should go, so the final replacement must
    // fail. The file inside shows that the old content is left alone.
    dir.write("blocked.xml/keep", "old");
    EXPECT_THROW(writeProperties(ZTPath(blocked), root.get(), true), zt_io_exception);
    EXPECT_EQ(zttest::readFile(blocked + "/keep"), "old");
    int entries = 0;
    for (const char* name : {"blocked.xml", "sub"}) entries += zttest::TempDir::exists(dir / name);
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(zttest::readFile(dir / "sub/out.xml").find("<a type=\"int\">2</a>") != std::string::npos,
              true);

    try {
        // The parent in this path is a plain file, so no directory can be made there and the
        // output cannot be opened.
        writeProperties(ZTPath(dir.write("file") + "/x.xml"), root.get(), true);
        FAIL() << "no exception";
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Cannot open file");
    }
}

TEST(PropsIO, CopyFunctions)
{
    const auto source = readText("<a type=\"int\">1</a><b archive=\"y\"><c>x</c></b>"
                                 "<d><e archive=\"y\" type=\"double\">2</e><f>y</f></d><g>z</g>");
    ZTSharedPtr<ZTPropertyNode> all(new ZTPropertyNode);
    EXPECT_TRUE(copyProperties(source.get(), all.get()));
    EXPECT_TRUE(all->equals(*source));

    ZTSharedPtr<ZTPropertyNode> archived(new ZTPropertyNode);
    // d is not marked, but it is copied because e below it is. Its other child f is neither marked
    // nor below a marked node and stays out.
    EXPECT_TRUE(copyProperties(source.get(), archived.get(), ZTPropertyNode::ARCHIVE));
    EXPECT_TRUE(archived->hasChild("b"));
    EXPECT_EQ(archived->getStringValue("b/c"), "x"); // below an archived node: everything
    EXPECT_EQ(archived->getDoubleValue("d/e"), 2.0);
    EXPECT_FALSE(archived->hasChild("a"));
    EXPECT_FALSE(archived->hasChild("g"));
    EXPECT_FALSE(archived->getNode("d")->hasChild("f"));

    ZTSharedPtr<ZTPropertyNode> picked(new ZTPropertyNode);
    // The predicate is asked about nodes by name; refusing d keeps its whole subtree out, while
    // nodes below an accepted b are still copied.
    EXPECT_TRUE(copyPropertiesIf(source.get(), picked.get(), [](const ZTPropertyNode* node) {
        return node->getName() != "d";
    }));
    EXPECT_FALSE(picked->hasChild("d"));
    EXPECT_EQ(picked->getIntValue("a"), 1);
    EXPECT_EQ(picked->getStringValue("b/c"), "x");
}

} // namespace

// Text gathered so far is dropped when a child element starts, so "x" never counts. In the first
// case b is omitted and empty, a has no children at its end, and the text after b, "y", becomes
// the value. Once a real child stays, as c does in the second and third cases, any text around it
// is ignored and a is a branch.
TEST(PropsIO, TextCountsOnlyWhileTheElementHasNoChildren)
{
    struct Case {
        const char* body;
        const char* child; // a child of a that must exist, or null
        const char* value; // the value of a, or null for a branch
    } cases[] = {
        // an empty omitted element leaves a without children: the text after it is a's value
        {"<a>x<b omit-node=\"y\"/>y</a>", nullptr, "y"},
        {"<a><c/> <b omit-node=\"y\"/>y</a>", "c", nullptr},
        {"<a> <b omit-node=\"y\"><c>1</c></b> z</a>", "c", nullptr},
        {"<a> <c>1</c> z <d>2</d> w</a>", "d", nullptr},
        {"<a>\n  plain \n</a>", nullptr, "\n  plain \n"},
    };
    for (const Case& c : cases) {
        const auto root = readText(c.body);
        const ZTPropertyNode* a = root->getNode("a");
        ASSERT_NE(a, nullptr) << c.body;
        EXPECT_FALSE(a->hasChild("b")) << c.body;
        if (c.child) {
            EXPECT_TRUE(a->hasChild(c.child)) << c.body;
        }
        // A value read without a type attribute is UNSPECIFIED, whereas a branch has type NONE;
        // the type is what tells "no value" from an empty one.
        if (c.value) {
            EXPECT_EQ(a->getType(), ZTPropertyType::UNSPECIFIED) << c.body;
            EXPECT_EQ(a->getStringValue(), c.value) << c.body;
        } else {
            EXPECT_EQ(a->getType(), ZTPropertyType::NONE) << c.body;
        }
    }
}

// Text is the value of an element only while its node has no content
// children and is no alias, whoever gave it children or made it an alias
// while the element was open: a listener hearing of the new node, or an
// include of the element itself.
TEST(PropsIO, TextOfAnElementThatGainsChildrenOrAnAliasIsNoValue)
{
    // Changes the new node while its element is still open, so the reader must look at the node
    // again when the element ends and cannot rely on having seen no child elements.
    struct Meddler : ZTPropertyChangeListener {
        void childAdded(ZTPropertyNode*, ZTPropertyNode* child) override
        {
            if (child->getName() == "grown") child->getChild("made", 0, true);
            if (child->getName() == "aliased") child->alias(child->getRootNode()->getNode("target", true));
        }
    };
    Meddler meddler;
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->addChangeListener(&meddler);
    const std::string text = "<PropertyList><target>1</target><grown>text</grown><aliased>2</aliased>"
                             "<plain>3</plain></PropertyList>";
    readProperties(text.data(), static_cast<int>(text.size()), root.get());
    root->removeChangeListener(&meddler);
    EXPECT_EQ(root->getNode("grown")->getType(), ZTPropertyType::NONE);
    EXPECT_TRUE(root->getNode("grown")->hasChild("made"));
    EXPECT_TRUE(root->getNode("aliased")->isAlias());
    // Storing the text "2" through the alias would have overwritten the target, so the text has to
    // be dropped once the node is an alias.
    EXPECT_EQ(root->getStringValue("target"), "1");
    EXPECT_EQ(root->getStringValue("plain"), "3");

    zttest::TempDir dir;
    dir.write("inc.xml", "<PropertyList><c>1</c></PropertyList>");
    dir.write("main.xml", "<PropertyList><a include=\"inc.xml\">text</a><b>4</b></PropertyList>");
    ZTSharedPtr<ZTPropertyNode> included(new ZTPropertyNode);
    readProperties(ZTPath(dir / "main.xml"), included.get());
    // The include attribute fills a before its text is read. With c present, the text is no value,
    // just as if c had been written inside the element.
    EXPECT_EQ(included->getNode("a")->getType(), ZTPropertyType::NONE);
    EXPECT_EQ(included->getStringValue("a/c"), "1");
    EXPECT_EQ(included->getStringValue("b"), "4");
}

// The attributes of a node read from an element are the element's mode
// (the reader's default mode, read and write, its flags), whatever the
// node had on the way, the bits that propagate excepted.
TEST(PropsIO, NodesTakeTheModeOfTheirElement)
{
    // Sets a bit during the read that the element did not ask for. The expected attributes for
    // this case are plain read and write, so the reader sets the mode after the listeners have
    // run.
    struct Marker : ZTPropertyChangeListener {
        void childAdded(ZTPropertyNode*, ZTPropertyNode* child) override
        {
            if (child->getName() == "marked") child->setAttribute(ZTPropertyNode::ARCHIVE, true);
        }
    };
    const int rw = ZTPropertyNode::READ | ZTPropertyNode::WRITE;
    // A root that propagates down passes these bits to nodes created below it. They are the
    // exception: setting the element's mode must not clear them.
    const int both = ZTPropertyNode::PROPAGATE_UP | ZTPropertyNode::PROPAGATE_DOWN;
    // The expected attributes are exact, not a minimum. In the second case the default mode adds
    // ARCHIVE to read and write; in the third, write="n" takes WRITE away while the value 1 is
    // still stored.
    struct Case {
        const char* body;
        int defaultMode;
        bool propagate; // the root propagates down before the read
        bool listener;
        const char* path;
        int attributes;
        const char* value;
    } cases[] = {
        {"<a>1</a>", 0, false, false, "a", rw, "1"},
        {"<a>1</a>", ZTPropertyNode::ARCHIVE, false, false, "a", rw | ZTPropertyNode::ARCHIVE, "1"},
        {"<a archive=\"y\" write=\"n\">1</a>", 0, false, false, "a", ZTPropertyNode::READ | ZTPropertyNode::ARCHIVE,
         "1"},
        {"<g><a>1</a></g>", 0, true, false, "g/a", rw | both, "1"},
        {"<marked>1</marked>", 0, false, true, "marked", rw, "1"},
        {"<b/>", 0, false, false, "b", rw, ""},
    };
    for (const Case& c : cases) {
        Marker marker;
        ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
        // Must be set before the read, because the nodes take the bits over when they are created
        // under the root.
        if (c.propagate) root->setAttribute(ZTPropertyNode::PROPAGATE_DOWN, true);
        if (c.listener) root->addChangeListener(&marker);
        const std::string text = std::string("<PropertyList>") + c.body + "</PropertyList>";
        readProperties(text.data(), static_cast<int>(text.size()), root.get(), c.defaultMode);
        if (c.listener) root->removeChangeListener(&marker);
        const ZTPropertyNode* node = root->getNode(c.path);
        ASSERT_NE(node, nullptr) << c.body;
        EXPECT_EQ(node->getAttributes(), c.attributes) << c.body;
        EXPECT_EQ(node->getStringValue(), c.value) << c.body;
    }
}
