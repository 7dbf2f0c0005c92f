/*
 * Exercises property trees on one thread: path lookup and its error messages, the choice of child
 * indices, what removed nodes keep, the spread of attributes, and copying. Each test builds its
 * own tree, so no state passes between tests. The two path tables each feed two tests, one using
 * getNode alone and one that also goes through the typed getters and setters, so the different
 * ways of walking a path must agree. Nodes are mostly identified by getPath, whose true form
 * leaves out an index of zero, or by a distinct value stored in each.
 */
#include <climits>
#include <stdexcept>

#include <gtest/gtest.h>

#include <zentor/props/props.hxx>
#include <zentor/structure/exception.hxx>

#include "test_support.hxx"

namespace {

using Node = ZTPropertyNode;
using NodePtr = ZTSharedPtr<ZTPropertyNode>;

// The word "root" stands for the root node, which needs a mark of its own because its path is the
// empty string.
struct PathCase {
    const char* path;
    const char* expected; // getPath(true) of the result, "null" for none, "." for the start node
};

class PathGrammar : public testing::TestWithParam<PathCase> {};

// The tree holds /a/b/c, /a/b[2] and /x but no /a/b[1], so a lookup for that gap must give null
// instead of the nearest sibling.
TEST_P(PathGrammar, ResolvesFromNodeA)
{
    NodePtr root(new Node);
    Node* a = root->getNode("a", true);
    root->getNode("a/b/c", true);
    root->getNode("a/b[2]", true);
    root->getNode("x", true);
    const PathCase& c = GetParam();
    // Looked up without creation, so a path that leads nowhere gives null and leaves the tree as
    // it was.
    Node* found = a->getNode(c.path);
    if (std::string(c.expected) == "null") {
        EXPECT_EQ(found, nullptr);
    } else if (std::string(c.expected) == "root") {
        EXPECT_EQ(found, root.get());
    } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->getPath(true), c.expected);
    }
}

// Every operation that takes a path finds the same node as getNode: the
// typed getters and setters walk the path by a faster way of their own.
TEST_P(PathGrammar, EveryPathFormFindsTheSameNode)
{
    NodePtr root(new Node);
    Node* a = root->getNode("a", true);
    const char* const paths[] = {"a", "a/b", "a/b/c", "a/b[2]", "x"};
    double value = 1.0;
    // Each node gets its own number: a is 1, a/b is 2, a/b/c is 3, a/b[2] is 4, x is 5, and the
    // root 0.5. A getter that lands on the wrong node therefore returns a wrong value.
    for (const char* path : paths) root->getNode(path, true)->setDoubleValue(value++);
    root->setDoubleValue(0.5);
    const PathCase& c = GetParam();
    const Node* found = a->getNode(c.path);
    const std::string text = found ? found->getStringValue() : "none";
    // No node holds -1, so getting it back proves that the getter found nothing and used the
    // default.
    EXPECT_EQ(a->getDoubleValue(c.path, -1.0), found ? found->getDoubleValue() : -1.0);
    EXPECT_EQ(a->getStringValue(c.path, "none"), text);
    EXPECT_EQ(a->hasValue(c.path), found != nullptr);
    EXPECT_EQ(a->getType(c.path), found ? zentor::props::DOUBLE : zentor::props::UNSPECIFIED);
    // Writes are tried only for nodes that exist, since a setter given a new path would create it.
    if (found) {
        EXPECT_TRUE(a->setDoubleValue(c.path, 42.0));
        EXPECT_EQ(found->getDoubleValue(), 42.0);
        // An index of -1 leaves the path's own index in force: "b[2]x" still leads to b[2] in the
        // const overload.
        EXPECT_EQ(static_cast<const Node*>(a)->getNode(c.path, -1), found);
    }
}

// Empty components are skipped, so "b//c/" is b/c, and the empty path is the start node. Empty
// brackets mean index 0, and text after a closing bracket is ignored, so "b[2]x" is b[2]. From /a,
// ".." reaches the root and a second ".." gives null.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathGrammar,
    testing::Values(PathCase{"", "/a"}, PathCase{"/", "root"}, PathCase{"b//c/", "/a/b/c"},
                    PathCase{"./b", "/a/b"}, PathCase{"b/..", "/a"}, PathCase{"..", "root"},
                    PathCase{"../x", "/x"}, PathCase{"/a/b/c", "/a/b/c"},
                    PathCase{"b[2]x", "/a/b[2]"}, PathCase{"b[]", "/a/b"},
                    PathCase{"b[0]/c[0]", "/a/b/c"}, PathCase{"b[1]", "null"},
                    PathCase{"q/r", "null"}, PathCase{"../..", "null"}));

// Where the message names a path, it starts with "/a[0]/", the start node written with its index.
struct BadPath {
    const char* component;
    const char* message;
};

class PathErrors : public testing::TestWithParam<BadPath> {};

TEST_P(PathErrors, ThrowFormatExceptionWithTheMessage)
{
    NodePtr root(new Node);
    Node* a = root->getNode("a", true);
    const BadPath& c = GetParam();
    try {
        // Creation is on, so the child count below also shows that a bad component leaves no node
        // behind.
        a->getNode(c.component, true);
        FAIL() << "no exception for " << c.component;
    } catch (const zt_format_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()), c.message);
    }
    EXPECT_EQ(a->childCount(), 0);
}

// The same error, with the same message, from every operation taking a path,
// also where the bad component follows existing nodes.
TEST_P(PathErrors, EveryPathFormThrowsTheSameMessage)
{
    NodePtr root(new Node);
    Node* a = root->getNode("a", true);
    // Makes "b" exist, so that the nested path walks through a good node before it meets the bad
    // component.
    a->setDoubleValue("b/v", 1.0);
    const BadPath& c = GetParam();
    const std::string message = std::string(c.message);
    const std::string nested = "b/" + std::string(c.component);
    std::string nestedMessage = message;
    const std::size_t at = nestedMessage.find("/a[0]/");
    // The six characters of "/a[0]/" become "/a[0]/b[0]/", so the message for "1a" then ends in
    // "/a[0]/b[0]/1a". Messages that carry no path stay as they are and must be the same for both
    // forms.
    if (at != std::string::npos) nestedMessage.replace(at, 6, "/a[0]/b[0]/");
    auto expectMessage = [](const std::string& expected, auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected " << expected;
        } catch (const zt_format_exception& e) {
            EXPECT_EQ(std::string(e.getMessage()), expected);
        }
    };
    // Each bad component is tried alone and below "b". The setters would create nodes on success,
    // so the counts after the loop check that the failed calls added nothing.
    for (const std::string& path : {std::string(c.component), nested}) {
        const std::string& expected = path == nested ? nestedMessage : message;
        expectMessage(expected, [&] { a->getDoubleValue(path, 0.0); });
        expectMessage(expected, [&] { a->getStringValue(path); });
        expectMessage(expected, [&] { a->getType(path); });
        expectMessage(expected, [&] { a->setDoubleValue(path, 1.0); });
        expectMessage(expected, [&] { a->setStringValue(path, "x"); });
        expectMessage(expected, [&] { a->getNode(path); });
    }
    EXPECT_EQ(a->childCount(), 1);
    EXPECT_EQ(a->getNode("b")->childCount(), 1);
}

// An index that is not a number is reported as unterminated, just like a missing bracket.
// 99999999999 is well formed but does not fit an int, so it has a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathErrors,
    testing::Values(
        BadPath{"b[2", "unterminated index (looking for ']')"},
        BadPath{"b[x]", "unterminated index (looking for ']')"},
        BadPath{".x", "Illegal character 'x' after initial . or .. in leaf of property path: /a[0]/.x"},
        BadPath{"..x", "Illegal character 'x' after initial . or .. in leaf of property path: /a[0]/..x"},
        BadPath{".[0]", "Illegal character '[' after initial . or .. in leaf of property path: /a[0]/.[0]"},
        BadPath{"1a", "Illegal character '1' at start of leaf of property path: /a[0]/1a"},
        BadPath{"-a", "Illegal character '-' at start of leaf of property path: /a[0]/-a"},
        BadPath{"a b", "Illegal character ' ' in leaf of property path (may contain only ._- "
                       "and alphanumeric characters): /a[0]/a b"},
        BadPath{"b[99999999999]",
                "index out of range in leaf of property path: /a[0]/b[99999999999]"}));

// The root's path is empty, so only the slash stands before the bad component in the message.
TEST(PropertyPaths, ErrorAtRootHasEmptyPathPrefix)
{
    Node root;
    try {
        root.getNode("9");
        FAIL();
    } catch (const zt_format_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Illegal character '9' at start of leaf of property path: /9");
    }
}

// Creation goes component by component and is not undone: p and q are made before "1bad" is
// rejected. A caller that catches the exception may find part of its path in the tree.
TEST(PropertyPaths, EarlierComponentsStayCreatedWhenALaterOneIsBad)
{
    Node root;
    EXPECT_THROW(root.getNode("p/q/1bad", true), zt_format_exception);
    EXPECT_NE(root.getNode("p/q"), nullptr);
}

// Going above the root is not an exception, unlike a malformed component. A caller that asks for
// creation must still be ready for null here.
TEST(PropertyPaths, DotDotAboveRootLogsAndYieldsNullAlsoWhenCreating)
{
    Node root;
    props_test::StderrCapture capture;
    EXPECT_EQ(root.getNode("../a", true), nullptr);
    const std::string text = capture.text();
    EXPECT_NE(text.find("attempt to move past root with '..' node "), std::string::npos) << text;
    EXPECT_EQ(root.childCount(), 0);
}

TEST(PropertyPaths, CallerIndexReplacesTheLastComponentsIndex)
{
    Node root;
    // The 5 takes the place of the 3 written in the path, so b[5] is created and b[3] is not.
    Node* n = root.getNode("a/b[3]", 5, true);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->getPath(false), "/a[0]/b[5]");
    EXPECT_EQ(root.getNode("a/b[3]"), nullptr);
    // Only the last non-empty component takes it.
    EXPECT_EQ(root.getNode("a/b/", 5), n);
    // The rest of that component is not looked at; earlier ones are.
    EXPECT_EQ(root.getNode("a/b[x", 5), n);
    // The trailing slashes add only empty components, so b is still the last one, and its 7 gives
    // way to 5.
    EXPECT_EQ(root.getNode("a[0]/b[7]//", 5, false), n);
    EXPECT_THROW(root.getNode("a[x/b", 5), zt_format_exception);
}

// A plain name starts with a letter or an underscore and contains no slash, space or colon. A bad
// one raises std::invalid_argument, whereas a bad path raises zt_format_exception.
TEST(PropertyNames, ConstructorsAndCreationCheckPlainNames)
{
    for (const char* good : {"a", "_x", "A.b-c_9"}) EXPECT_NO_THROW(Node{std::string(good)}) << good;
    for (const char* bad : {"", "1a", "a b", "a/b", "-x", ".a"}) {
        EXPECT_THROW(Node{std::string(bad)}, std::invalid_argument) << bad;
    }
    Node root;
    try {
        root.addChild("a:b");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "plain name expected instead of 'a:b'");
    }
    EXPECT_EQ(root.childCount(), 0);
}

TEST(PropertyChildren, GetChildWithCreationMakesOnlyThatIndex)
{
    Node root;
    // Indices may have gaps: asking for 7 does not create 0 to 6. Asking again returns the same
    // node.
    Node* a7 = root.getChild("a", 7, true);
    EXPECT_EQ(a7->getIndex(), 7);
    EXPECT_EQ(root.childCount(), 1);
    EXPECT_EQ(root.getChild("a", 7, true), a7);
    EXPECT_EQ(a7->getParent(), &root);
    EXPECT_EQ(a7->getRootNode(), &root);
}

struct IndexCase {
    int minIndex;
    bool append;
    int expected;
};

class AddChildIndex : public testing::TestWithParam<IndexCase> {};

TEST_P(AddChildIndex, WithChildrenA0AndA5)
{
    Node root;
    root.getChild("a", 0, true);
    root.getChild("a", 5, true);
    const IndexCase& c = GetParam();
    EXPECT_EQ(root.addChild("a", c.minIndex, c.append)->getIndex(), c.expected);
}

// With a[0] and a[5] present, appending takes one past the highest index, 6, unless the minimum is
// larger, as with 10. Otherwise the first free index from the minimum up is used: 0 is taken and
// gives 1, 3 is free, and 5 is taken and gives 6.
INSTANTIATE_TEST_SUITE_P(Children, AddChildIndex,
                         testing::Values(IndexCase{0, true, 6}, IndexCase{0, false, 1},
                                         IndexCase{10, true, 10}, IndexCase{3, false, 3},
                                         IndexCase{5, false, 6}));

TEST(PropertyChildren, AddChildToEmptyNameStartsAtMinimum)
{
    Node root;
    EXPECT_EQ(root.addChild("n", 0, true)->getIndex(), 0);
    EXPECT_EQ(root.addChild("m", 4, true)->getIndex(), 4);
    // A negative minimum is raised to 0.
    EXPECT_EQ(root.addChild("k", -3, true)->getIndex(), 0);
}

TEST(PropertyChildren, AddChildrenFillsFreeIndicesInOrder)
{
    Node root;
    root.getChild("a", 1, true);
    // Index 1 is taken, so three new children get 0, 2 and 3. Appending two more then continues at
    // 4.
    const PropertyList made = root.addChildren("a", 3, 0, false);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->getIndex(), 0);
    EXPECT_EQ(made[1]->getIndex(), 2);
    EXPECT_EQ(made[2]->getIndex(), 3);
    const PropertyList appended = root.addChildren("a", 2, 0, true);
    EXPECT_EQ(appended[0]->getIndex(), 4);
    EXPECT_EQ(appended[1]->getIndex(), 5);
}

TEST(PropertyChildren, AddChildrenStopsBeforeTheLargestIndex)
{
    Node root;
    // Only INT_MAX - 2 and INT_MAX - 1 are handed out. The list can be shorter than the number
    // asked for, so callers must go by its size.
    const PropertyList made = root.addChildren("a", 5, INT_MAX - 2, true);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1]->getIndex(), INT_MAX - 1);
}

TEST(PropertyChildren, GetChildrenSortsByIndexPositionsFollowInsertion)
{
    Node root;
    root.getChild("a", 3, true);
    root.getChild("b", 0, true);
    root.getChild("a", 1, true);
    const PropertyList as = root.getChildren("a");
    ASSERT_EQ(as.size(), 2u);
    EXPECT_EQ(as[0]->getIndex(), 1);
    EXPECT_EQ(as[1]->getIndex(), 3);
    // With a single integer getChild goes by position, in the order of insertion: a[3], b[0],
    // a[1]. Position 2 therefore holds index 1, and a position out of range gives null.
    EXPECT_EQ(root.getChild(0)->getIndex(), 3);
    EXPECT_EQ(root.getChild(2)->getIndex(), 1);
    EXPECT_EQ(root.getChild(3), nullptr);
    EXPECT_EQ(root.getChild(-1), nullptr);
    EXPECT_EQ(root.getChild(2)->getPosition(), 2u);
}

TEST(PropertyChildren, RemovedChildKeepsChildrenAndLosesValue)
{
    Node root;
    Node* a = root.getNode("a", true);
    a->setIntValue(3);
    a->getNode("k", true);
    // The returned counted pointer keeps the node alive after the parent lets go, so the plain
    // pointer a stays valid for the comparison.
    NodePtr removed = root.removeChild("a");
    ASSERT_EQ(removed, a);
    EXPECT_TRUE(removed->getAttribute(Node::REMOVED));
    EXPECT_EQ(removed->getType(), zentor::props::NONE);
    EXPECT_EQ(removed->childCount(), 1);
    EXPECT_EQ(removed->getParent(), &root);
    EXPECT_EQ(removed->getPosition(), 0u); // the parent's child count
    // Removing what is already gone is not an error: the call by node returns false, and the calls
    // by name and by position return null.
    EXPECT_FALSE(root.removeChild(removed.get()));
    EXPECT_EQ(root.removeChild("a"), nullptr);
    EXPECT_EQ(root.removeChild(5), nullptr);
}

TEST(PropertyChildren, RemovedChildsParentLinkIsClearedWhenTheParentDies)
{
    NodePtr orphan;
    NodePtr loose;
    {
        NodePtr parent(new Node);
        parent->getNode("a/b", true);
        orphan = parent->removeChild("a");
        // Constructed with a parent but not listed among its children, as the count of 0 below
        // shows. The parent must still clear this link when it dies, or the node would point to
        // freed memory.
        loose = new Node("free", 0, parent.get());
        EXPECT_EQ(orphan->getParent(), parent.get());
        EXPECT_EQ(loose->getParent(), parent.get());
        EXPECT_EQ(parent->childCount(), 0);
    }
    EXPECT_EQ(orphan->getParent(), nullptr);
    EXPECT_EQ(loose->getParent(), nullptr);
    EXPECT_EQ(orphan->getPath(), "");
    // Without a parent the orphan is the root of its own tree, so its name no longer appears in
    // the path of its child.
    EXPECT_EQ(orphan->getChild("b")->getPath(true), "/b");
}

TEST(PropertyChildren, ChildrenOfADestroyedParentHaveNoParent)
{
    NodePtr child;
    {
        NodePtr parent(new Node);
        // The counted pointer lets the child outlive its parent. It then has no parent and is its
        // own root.
        child = parent->getNode("c", true);
    }
    EXPECT_EQ(child->getParent(), nullptr);
    EXPECT_EQ(child->getRootNode(), child.get());
}

TEST(PropertyChildren, RemoveChildrenAndAll)
{
    Node root;
    root.getChild("a", 2, true);
    root.getChild("b", 0, true);
    root.getChild("a", 0, true);
    // The removed nodes come back sorted by index, so a[0] is first although a[2] was inserted
    // before it. Only b stays in the tree.
    const PropertyList removed = root.removeChildren("a");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0]->getIndex(), 0);
    EXPECT_EQ(root.childCount(), 1);
    root.removeAllChildren();
    EXPECT_EQ(root.childCount(), 0);
}

// Short lists are searched by a digest of index and name first: names that
// share length and their first, middle and last characters must still be
// told apart, also after removals shifted the list.
TEST(PropertyChildren, ShortListsTellLookAlikeNamesApart)
{
    Node root;
    // The names "abca", "adca" and "aXca" differ only in their second character. The repeated
    // "abca" becomes abca[1], because addChild appends.
    const char* const names[] = {"abca", "adca", "aXca", "abca", "a", "b", "ab", "ba"};
    int value = 0;
    for (const char* name : names) root.addChild(name, 0, true)->setIntValue(value++);
    // Takes out the entries with values 1 and 4, so the later ones move up and any search data
    // kept beside the list has to move with them.
    ASSERT_NE(root.removeChild("adca", 0), nullptr);
    ASSERT_NE(root.removeChild("a", 0), nullptr);
    struct Lookup {
        const char* path;
        int value; // -1: no such node
    };
    // Each value is the position of the name in the table above, so abca[1] must give 3 and the
    // removed names must give nothing.
    const Lookup lookups[] = {{"abca", 0}, {"abca[1]", 3}, {"adca", -1}, {"aXca", 2},
                              {"a", -1},   {"b", 5},       {"ab", 6},    {"ba", 7},
                              {"abca[2]", -1}};
    for (const Lookup& l : lookups) {
        const Node* found = root.getNode(l.path);
        if (l.value < 0) {
            EXPECT_EQ(found, nullptr) << l.path;
            EXPECT_EQ(root.getIntValue(l.path, -1), -1) << l.path;
        } else {
            ASSERT_NE(found, nullptr) << l.path;
            EXPECT_EQ(found->getIntValue(), l.value) << l.path;
            EXPECT_EQ(root.getIntValue(l.path, -1), l.value) << l.path;
        }
    }
}

TEST(PropertyChildren, LongChildListsFindTheRightChild)
{
    Node root;
    for (int i = 0; i < 100; ++i) {
        root.getNode("c", i, true)->setIntValue(i);
        // The d children are inserted from index 99 downwards, so their position never agrees with
        // their index. For example, d[97] holds -2.
        root.getNode("d", 99 - i, true)->setIntValue(-i);
    }
    // Removes 0, 3, 6 and so on up to 99, 34 children in all.
    for (int i = 0; i < 100; i += 3) root.removeChild("c", i);
    for (int i = 0; i < 100; ++i) {
        const Node* c = root.getChild("c", i);
        if (i % 3 == 0) {
            EXPECT_EQ(c, nullptr) << i;
        } else {
            ASSERT_NE(c, nullptr) << i;
            EXPECT_EQ(c->getIntValue(), i);
        }
        EXPECT_EQ(root.getIntValue("d[" + std::to_string(99 - i) + "]"), -i);
    }
    EXPECT_EQ(root.addChild("c", 0, false)->getIndex(), 0);
    EXPECT_EQ(root.getChild("c", 0), root.getNode("c"));
    // 66 c children are left after the removals, one is added back at the freed index 0, and with
    // the 100 d children that makes 167.
    EXPECT_EQ(root.childCount(), 167);
}

TEST(PropertyChildren, ChildValuesInIndexOrder)
{
    Node root;
    // Written in the order 2, 0, 1 and with three different types, so the results show both the
    // sorting by index and the conversion to the requested type.
    root.setDoubleValue("v[2]", 2.5);
    root.setStringValue("v[0]", "7");
    root.setIntValue("v[1]", 300);
    EXPECT_EQ(root.getChildValues<double>("v"), (std::vector<double>{7.0, 300.0, 2.5}));
    EXPECT_EQ(root.getChildValues<std::string>("v"), (std::vector<std::string>{"7", "300", "2.5"}));
    // Values are narrowed as by a cast: 300 does not fit and wraps to 44, and 2.5 loses its
    // fraction.
    EXPECT_EQ(root.getChildValues<signed char>("v"),
              (std::vector<signed char>{7, static_cast<signed char>(300), 2}));
    EXPECT_TRUE(root.getChildValues<float>("none").empty());
}

TEST(PropertyIdentity, DisplayNamesAndPaths)
{
    Node root;
    Node* c = root.getNode("a/b[1]/c", true);
    EXPECT_EQ(c->getDisplayName(true), "c");
    EXPECT_EQ(c->getDisplayName(false), "c[0]");
    EXPECT_EQ(c->getPath(false), "/a[0]/b[1]/c[0]");
    // Only an index of zero is left out in the short form; b[1] keeps its index.
    EXPECT_EQ(c->getPath(true), "/a/b[1]/c");
    EXPECT_EQ(root.getPath(), "");
}

TEST(PropertyAttributes, PropagateDownSpreadsAndNeverClears)
{
    Node root;
    Node* a = root.getNode("a", true);
    Node* deep = root.getNode("a/b/c", true);
    // Reaches all existing descendants, and nodes created below later take both attributes too.
    // The node itself does not gain PROPAGATE_UP, and its parent is not touched.
    a->setAttribute(Node::PROPAGATE_DOWN, true);
    const int both = Node::PROPAGATE_UP | Node::PROPAGATE_DOWN;
    EXPECT_EQ(deep->getAttributes() & both, both);
    EXPECT_EQ(a->getNode("b/new", true)->getAttributes() & both, both);
    EXPECT_EQ(a->getAttributes() & Node::PROPAGATE_UP, 0);
    // Neither clearing the single attribute nor replacing the whole set takes the two away from a
    // descendant; READ is just added to them.
    deep->setAttribute(Node::PROPAGATE_UP, false);
    deep->setAttributes(Node::READ);
    EXPECT_EQ(deep->getAttributes(), Node::READ | both);
    EXPECT_FALSE(root.getAttribute(Node::PROPAGATE_DOWN));
}

TEST(PropertyCopy, CopyPropertyStringsFoldsIndicesIntoIndexZero)
{
    Node source;
    source.getNode("a[0]", true)->setStringValue("x");
    source.getNode("a[1]", true)->setStringValue("y");
    source.getNode("g/h", true)->setDoubleValue(0.5);
    Node destination;
    // Indices are dropped on the way: a[0] writes "x" to a, then a[1] writes "y" over it, so the
    // destination has just a and g. Values arrive as strings, so 0.5 becomes "0.5".
    copyPropertyStrings(&source, &destination);
    EXPECT_EQ(destination.childCount(), 2);
    EXPECT_EQ(destination.getStringValue("a"), "y");
    EXPECT_EQ(destination.getNode("a")->getType(), zentor::props::STRING);
    EXPECT_EQ(destination.getStringValue("g/h"), "0.5");
}

TEST(PropertyCopy, CopyConstructorCopiesValueNotTreePosition)
{
    Node root;
    Node* a = root.getNode("a[2]", true);
    a->setStringValue("text");
    a->getNode("kid", true);
    a->setAttribute(Node::ARCHIVE, true);
    Node copy(*a);
    EXPECT_EQ(copy.getName(), "a");
    EXPECT_EQ(copy.getIndex(), 2);
    EXPECT_EQ(copy.getParent(), nullptr);
    EXPECT_EQ(copy.childCount(), 0);
    EXPECT_EQ(copy.getStringValue(), "text");
    EXPECT_TRUE(copy.getAttribute(Node::ARCHIVE));
    // The copy starts with a reference count of its own instead of taking over the count of the
    // node in the tree. It lives on the stack, so no counted pointer may own it.
    EXPECT_EQ(ZTReferenced::referenceCount(&copy), 0u);
    a->setStringValue("changed");
    EXPECT_EQ(copy.getStringValue(), "text");
}

} // namespace
