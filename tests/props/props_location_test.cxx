/*
 * Checks source locations: how they are formatted, how nodes store and copy them, how lookups fall
 * back to an ancestor, and when the shared table behind them exists. The table appears once a node
 * is given a location and must be gone after the last such node is destroyed.
 */
#include <gtest/gtest.h>

#include <zentor/misc/ZTPath.hxx>

#include <zentor/props/ZTSourceLocation.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor::props::detail {
// Declared by hand, so it must match the library's definition in signature and namespace.
bool locationTableExists();
}

namespace {

using Node = ZTPropertyNode;

TEST(SourceLocations, PathsAreInternedAndFormatted)
{
    const ZTSourceLocation a("data/f.xml", 12, 5), b(std::string("data/f.xml"), 1, -1);
    EXPECT_EQ(a.getFileName(), b.getFileName());
    EXPECT_EQ(a.asString(), "data/f.xml:12:5");
    EXPECT_EQ(b.asString(), "data/f.xml:1");
    EXPECT_EQ(ZTSourceLocation("p", -1, 5).asString(), "p:5");
    EXPECT_EQ(ZTSourceLocation().asString(), "");
    std::ostringstream out;
    out << a;
    EXPECT_EQ(out.str(), a.asString());
    EXPECT_FALSE(ZTSourceLocation(zt_location()).isValid());
    EXPECT_EQ(ZTSourceLocation(zt_location("q", 3, 4)).asString(), "q:3:4");
}

TEST(SourceLocations, NodesKeepTheirLocationUntilDestroyed)
{
    // Fails if a node from an earlier test still keeps a location.
    ASSERT_FALSE(zentor::props::detail::locationTableExists());
    {
        ZTSharedPtr<Node> root(new Node);
        Node* parent = root->getNode("p", true);
        Node* leaf = root->getNode("p/leaf", true);
        EXPECT_FALSE(leaf->getLocation().isValid());
        parent->setLocation(ZTSourceLocation("model.xml", 7, -1));
        EXPECT_TRUE(zentor::props::detail::locationTableExists());
        EXPECT_EQ(parent->getLocation().asString(), "model.xml:7");
        const Node copy(*parent);
        EXPECT_EQ(copy.getLocation().asString(), "model.xml:7");

        // The leaf has no location of its own, so its parent's is used.
        const zt_location fromLeaf(leaf);
        EXPECT_STREQ(fromLeaf.getPath(), "model.xml");
        EXPECT_EQ(fromLeaf.getLine(), 7);
        EXPECT_FALSE(zt_location(static_cast<const Node*>(nullptr)).isValid());
        // The search goes upwards only: p's location does not serve root.
        EXPECT_FALSE(zt_location(root.get()).isValid());

        // Path errors carry the location of the node they are resolved at.
        try {
            parent->getNode("1x");
            FAIL();
        } catch (const zt_format_exception& e) {
            EXPECT_STREQ(e.getOrigin(), "model.xml:7");
        }
        // Storing an invalid location clears the node's entry.
        parent->setLocation(ZTSourceLocation());
        EXPECT_FALSE(parent->getLocation().isValid());
        // Set again so that destruction, not clearing, must empty the table.
        parent->setLocation(ZTSourceLocation("model.xml", 8, 2));
    }
    EXPECT_FALSE(zentor::props::detail::locationTableExists());
}

} // namespace

namespace {


TEST(SourceLocations, FromAFileSystemPath)
{
    const ZTSourceLocation location(ZTPath("dir/x.xml"), 3, -1);
    EXPECT_EQ(location.asString(), "dir/x.xml:3");
    EXPECT_EQ(location.getFileName(), ZTSourceLocation("dir/x.xml", 1, 1).getFileName());
}

} // namespace
