/*
 * Covers a handle that names a property by base node and path, or by path alone, and looks it up
 * on demand. A handle stays pending until node() finds the property or node(true) creates it; from
 * then on it holds that node and searches no more. Handles without a base search the static
 * default root, which the fixture clears around each test.
 */
#include <zentor/props/ZTPropertyHandle.hxx>

#include <gtest/gtest.h>

#include <zentor/structure/exception.hxx>

namespace {

// Returns the text of the exception that node() must throw. If nothing is thrown, the failure is
// recorded and an empty string comes back, which matches none of the expected messages.
std::string unknownMessage(ZTPropertyHandle& handle)
{
    try {
        handle.node();
    } catch (const zt_exception& e) {
        EXPECT_STREQ(e.getOrigin(), "");
        EXPECT_FALSE(e.getLocation().isValid());
        return e.getMessage();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

class PropertyHandleTest : public testing::Test {
protected:
    // The default root is static and outlives a test, so it is cleared on both sides to keep one
    // test's tree from reaching the next.
    void SetUp() override { ZTPropertyHandle::setDefaultRoot(nullptr); }
    void TearDown() override { ZTPropertyHandle::setDefaultRoot(nullptr); }

    ZTSharedPtr<ZTPropertyNode> root{new ZTPropertyNode};
};

TEST_F(PropertyHandleTest, UnknownPropertyMessages)
{
    ZTPropertyNode* a = root->getNode("a", true);
    ZTPropertyNode* deep = root->getNode("x/y[2]", true);
    // The message joins the base's full path and the handle's own path. Index 0 is left out, as in
    // /a/b/c, while y[2] keeps its index. Without a base there is no leading slash.
    struct Case {
        const char* what;
        ZTPropertyHandle handle;
        const char* message;
    } cases[] = {
        {"base and path", ZTPropertyHandle(a, "b/c"), "Unknown property:/a/b/c"},
        {"indexed base", ZTPropertyHandle(deep, "z"), "Unknown property:/x/y[2]/z"},
        {"path only", ZTPropertyHandle("b/c"), "Unknown property:b/c"},
        {"std::string path", ZTPropertyHandle(std::string("q")), "Unknown property:q"},
        {"empty handle", ZTPropertyHandle(), "Unknown property:"},
        {"null path", ZTPropertyHandle(static_cast<const char*>(nullptr)), "Unknown property:"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(unknownMessage(c.handle), c.message) << c.what;
        // The same failed lookup reports through a null result here, and the handle can be asked
        // again.
        EXPECT_EQ(c.handle.node(false), nullptr) << c.what;
    }
}

TEST_F(PropertyHandleTest, ResolvesOnceTheNodeExistsAndKeepsIt)
{
    ZTPropertyHandle handle(root->getNode("a", true), "b/c");
    // A failed lookup must not be remembered, otherwise the node created next would never be
    // found.
    EXPECT_THROW(handle.node(), zt_exception);
    EXPECT_TRUE(handle.isPending());

    ZTPropertyNode* c = root->getNode("a/b/c", true);
    EXPECT_EQ(handle.node(), c);
    EXPECT_FALSE(handle.isPending());

    // Removed from the tree and from every other holder: the handle still
    // answers with the same, living node.
    ZTSharedPtr<ZTPropertyNode> removed = root->getNode("a/b")->removeChild("c");
    ASSERT_EQ(removed.get(), c);
    removed.reset();
    // With the tree and the local pointer both gone, the handle's reference alone keeps the node
    // alive.
    root = nullptr;
    ASSERT_EQ(handle.node(), c);
    EXPECT_EQ(handle.node(false), c);
    EXPECT_EQ(c->getName(), "c");
    c->setIntValue(7);
    EXPECT_EQ(c->getIntValue(), 7);
}

TEST_F(PropertyHandleTest, CreateFormMakesTheMissingNodes)
{
    ZTPropertyHandle handle(root.get(), "p/q/r");
    ZTPropertyNode* r = handle.node(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, root->getNode("p/q/r"));
    EXPECT_FALSE(handle.isPending());
    EXPECT_EQ(handle.node(), r);
}

TEST_F(PropertyHandleTest, BaseNodeOutlivesItsTree)
{
    ZTPropertyHandle handle(root->getNode("a", true), "b");
    root = nullptr; // the handle's reference keeps the base alive
    ZTPropertyNode* b = handle.node(true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getName(), "b");
    EXPECT_EQ(handle.node(), b);
}

TEST_F(PropertyHandleTest, HandlesWithoutBaseUseTheDefaultRoot)
{
    ZTPropertyHandle early("sim/time");
    EXPECT_EQ(early.node(true), nullptr); // no default root yet: nothing to create in
    EXPECT_TRUE(early.isPending());

    ZTPropertyHandle::setDefaultRoot(root.get());
    // The handle made before any default root existed now searches the new root, so the root is
    // looked up at each attempt and not at construction.
    EXPECT_EQ(unknownMessage(early), "Unknown property:sim/time");
    ZTPropertyNode* time = root->getNode("sim/time", true);
    EXPECT_EQ(early.node(), time);

    // Resolved handles do not follow a later change of the default root.
    ZTSharedPtr<ZTPropertyNode> other(new ZTPropertyNode);
    ZTPropertyHandle::setDefaultRoot(other.get());
    EXPECT_EQ(early.node(), time);
    ZTPropertyHandle late("sim/time");
    ZTPropertyNode* lateNode = late.node(true);
    EXPECT_EQ(lateNode, other->getNode("sim/time"));
}

TEST_F(PropertyHandleTest, CopiesResolveIndependently)
{
    ZTPropertyHandle first(root.get(), "n");
    ZTPropertyHandle copy(first);
    // The node appears after the copy was made, so each handle has to find it by itself; resolving
    // the copy leaves the first one pending.
    root->getNode("n", true);
    EXPECT_NE(copy.node(), nullptr);
    EXPECT_TRUE(first.isPending());
    EXPECT_FALSE(copy.isPending());

    // A copy of a resolved handle shares the node, not a lookup.
    ZTPropertyHandle second = copy;
    root->removeChild("n");
    EXPECT_EQ(second.node(), copy.node());
    // This handle never resolved, so it searches the tree now and finds n removed.
    EXPECT_EQ(first.node(false), nullptr);
}

TEST_F(PropertyHandleTest, OwnsItsPathText)
{
    std::string path = "owned/path";
    ZTPropertyHandle handle(root.get(), path);
    ZTPropertyHandle fromBuffer;
    {
        char buffer[] = "from/buffer";
        fromBuffer = ZTPropertyHandle(root.get(), buffer);
        // Changing the buffer, and the string below, before the first lookup would break any
        // handle that kept a pointer to its caller's text.
        buffer[0] = 'X';
    }
    path.assign(100, 'z');
    ZTPropertyNode* owned = handle.node(true);
    ZTPropertyNode* buffered = fromBuffer.node(true);
    EXPECT_EQ(owned, root->getNode("owned/path"));
    EXPECT_EQ(buffered, root->getNode("from/buffer"));
}

} // namespace
