/*
 * Checks how one property node stands in for another: which alias requests are refused, how reads
 * and writes travel along a chain, which listeners hear a change, and what is left once a target
 * or an alias goes away. Each test builds its own tree under a stack root, makes nodes with
 * getNode(path, true) and links them with alias(). The listener count of the target shows whether
 * an alias has a forwarder registered there.
 */
#include <gtest/gtest.h>

#include <zentor/props/props.hxx>

#include "test_support.hxx"

namespace {

using Node = ZTPropertyNode;
using props_test::RecordingListener;
using props_test::StderrCapture;

TEST(PropertyAliases, RefusalsAndTheirMessages)
{
    Node root;
    Node* a = root.getNode("a", true);
    Node* b = root.getNode("b", true);
    Node* c = root.getNode("c", true);
    a->setIntValue(5);

    // The capture opens before the first refusal and is read once after the last, so the counts
    // below cover all the refusals, including the two that must stay silent.
    StderrCapture capture;
    EXPECT_FALSE(a->alias(a));                     // itself: no message
    EXPECT_TRUE(b->alias(a));
    EXPECT_FALSE(a->alias(b));                     // cycle: no message
    EXPECT_EQ(a->getIntValue(), 5);
    // Asking again for the target b already has succeeds, while another target is refused until
    // unalias() is called.
    EXPECT_TRUE(b->alias(a, true));                // same target again
    EXPECT_FALSE(b->alias(c));                     // already pointing elsewhere
    EXPECT_EQ(b->getAliasTarget(), a);
    int variable = 0;
    c->tie(ZTRawValuePointer<int>(&variable), false);
    EXPECT_FALSE(c->alias(a));                     // tied
    // The cast selects the overload that takes a node, since alias() also accepts a path.
    EXPECT_FALSE(c->alias(static_cast<Node*>(nullptr)));
    EXPECT_FALSE(c->alias("../../x"));             // above the root
    const std::string text = capture.text();
    EXPECT_EQ(props_test::countOf(text, "Use unalias() first."), 1) << text;
    EXPECT_NE(text.find("alias(): /b[0] is already pointing to /a[0] so it cannot alias '/c[0]. "
                        "Use unalias() first."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("alias(): /c[0] is a tied property. It cannot alias /a[0]."),
              std::string::npos);
    // One message comes from the null node and one from the path that climbs above the root.
    EXPECT_EQ(props_test::countOf(text, "The target property does not exist."), 2);
}

TEST(PropertyAliases, LongerCycleIsRefused)
{
    Node root;
    Node* a = root.getNode("a", true);
    Node* b = root.getNode("b", true);
    Node* c = root.getNode("c", true);
    EXPECT_TRUE(b->alias(a));
    EXPECT_TRUE(c->alias(b));
    EXPECT_FALSE(a->alias(c));
    EXPECT_FALSE(a->isAlias());
}

TEST(PropertyAliases, ReadsAndWritesFollowTheChain)
{
    Node root;
    Node* x = root.getNode("x", true);
    x->setIntValue(3);
    Node* a = root.getNode("a", true);
    Node* b = root.getNode("b", true);
    // Becoming an alias discards this value for good: after unalias() below, the type of a is NONE
    // and not STRING.
    a->setStringValue("dropped");
    EXPECT_TRUE(a->alias(x));
    EXPECT_TRUE(b->alias(a));
    EXPECT_EQ(b->getType(), zentor::props::INT);
    EXPECT_TRUE(b->isAlias());
    EXPECT_EQ(b->getStringValue(), "3");
    // The write passes b and a and lands in x, which keeps its INT type, so 7.9 is cut to 7.
    EXPECT_TRUE(b->setDoubleValue(7.9));
    EXPECT_EQ(x->getIntValue(), 7);
    // Attributes of the node in the middle count too: with READ off on a, reading b yields the
    // caller's default, 42.
    a->setAttribute(Node::READ, false);
    EXPECT_EQ(b->getIntValue(42), 42);
    a->setAttribute(Node::READ, true);
    a->setAttribute(Node::WRITE, false);
    EXPECT_FALSE(a->setIntValue(1));
    EXPECT_EQ(x->getIntValue(), 7);
    EXPECT_TRUE(a->unalias());
    EXPECT_EQ(a->getType(), zentor::props::NONE);
    EXPECT_FALSE(a->unalias());
    EXPECT_EQ(b->getIntValue(99), 0); // b follows a, which has no value now
}

TEST(PropertyAliases, PathsStayAmongTheAliasNodesOwnChildren)
{
    Node root;
    root.getNode("x/b", true)->setIntValue(1);
    Node* a = root.getNode("a", true);
    a->alias(root.getNode("x"));
    // The lookup does not continue into x, although x has a child b.
    EXPECT_EQ(a->getNode("b"), nullptr);
    Node* own = a->getNode("b", true);
    EXPECT_EQ(own->getParent(), a);
    EXPECT_EQ(root.getNode("x")->childCount(), 1);
}

TEST(PropertyAliases, AliasByPathCreatesTheTarget)
{
    Node root;
    Node* a = root.getNode("a", true);
    EXPECT_TRUE(a->alias("/new/target"));
    ASSERT_NE(root.getNode("new/target"), nullptr);
    EXPECT_EQ(a->getStringValue(), "");
    EXPECT_EQ(a->getType(), zentor::props::NONE);
}

TEST(PropertyAliases, ForwardingReachesTheAliasListenersOnlyWhenAsked)
{
    Node root;
    Node* x = root.getNode("x", true);
    Node* fwd = root.getNode("fwd", true);
    Node* quiet = root.getNode("quiet", true);
    fwd->alias(x, true);
    quiet->alias(x, false);
    EXPECT_TRUE(fwd->getAttribute(Node::ALIAS_LISTENER));
    RecordingListener onFwd, onQuiet;
    fwd->addChangeListener(&onFwd);
    quiet->addChangeListener(&onQuiet);
    x->setIntValue(1);
    fwd->setIntValue(2);   // through the alias: heard through the forwarding only
    // Two writes give two events. If the alias also fired for the write made through it, there
    // would be three.
    EXPECT_EQ(onFwd.events, (std::vector<std::string>{"value /fwd", "value /fwd"}));
    EXPECT_TRUE(onQuiet.events.empty());
    const int before = x->nListeners();
    EXPECT_TRUE(fwd->unalias());
    EXPECT_EQ(x->nListeners(), before - 1);
    EXPECT_FALSE(fwd->getAttribute(Node::ALIAS_LISTENER));
    x->setIntValue(3);
    EXPECT_EQ(onFwd.events.size(), 2u);
}

TEST(PropertyAliases, RemovedTargetStaysTargetWithClearedValue)
{
    Node root;
    Node* x = root.getNode("x", true);
    x->setIntValue(4);
    Node* a = root.getNode("a", true);
    a->alias(x, true);
    root.removeChild(x);
    EXPECT_EQ(a->getAliasTarget(), x);
    // The removed node has no value any more, so 4 reads as 0. The default 17 is not used, because
    // the node is still readable.
    EXPECT_EQ(a->getIntValue(17), 0);
    EXPECT_EQ(a->getType(), zentor::props::NONE);
}

TEST(PropertyAliases, RemovingOrDestroyingTheAliasReleasesTheForwarder)
{
    Node root;
    Node* x = root.getNode("x", true);
    root.getNode("a", true)->alias(x, true);
    EXPECT_EQ(x->nListeners(), 1);
    root.removeChild("a");
    EXPECT_EQ(x->nListeners(), 0);
    {
        // A node without a parent, so its destructor at the closing brace has to take the
        // forwarder off x.
        Node loose;
        loose.alias(x, true);
        EXPECT_EQ(x->nListeners(), 1);
    }
    EXPECT_EQ(x->nListeners(), 0);
}

TEST(PropertyAliases, CopyOfAForwardingAliasForwardsOnItsOwn)
{
    Node root;
    Node* x = root.getNode("x", true);
    Node* a = root.getNode("a", true);
    a->alias(x, true);
    Node copy(*a);
    EXPECT_EQ(copy.getAliasTarget(), x);
    // Copying registers a second forwarder, so the copy hears x without depending on a.
    EXPECT_EQ(x->nListeners(), 2);
    RecordingListener l;
    copy.addChangeListener(&l);
    x->setBoolValue(true);
    EXPECT_EQ(l.events.size(), 1u);
}

} // namespace
