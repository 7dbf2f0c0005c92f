/*
 * Checks how a property node calls its listeners: the order of calls, changes to the listener list
 * while a notification runs, exceptions, a second thread, the climb of events to ancestors, and
 * the destruction of either side. Most tests register listeners that record what they receive,
 * change the node and compare the record with the expected sequence. Listeners run inside the
 * setter, so the record is complete when it returns.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <zentor/props/ZTPropertyLock.hxx>
#include <zentor/props/props.hxx>

#include "test_support.hxx"

namespace {

using Node = ZTPropertyNode;
using props_test::RecordingListener;

// Appends its tag to a shared log and runs an optional action.
class TagListener : public ZTPropertyChangeListener {
public:
    // The log is held by reference, so it must outlive the listener; several listeners share one
    // log to show their relative order.
    TagListener(std::vector<std::string>& log, std::string tag) : _log(log), _tag(std::move(tag)) {}
    void valueChanged(ZTPropertyNode* node) override
    {
        // Logged before the action, so a call is recorded even when the action throws.
        _log.push_back(_tag);
        if (action) action(node);
    }
    std::function<void(ZTPropertyNode*)> action;

private:
    std::vector<std::string>& _log;
    std::string _tag;
};

TEST(PropertyListeners, SelfRemovalDuringNotificationIsNotCalledAgain)
{
    Node node;
    std::vector<std::string> log;
    TagListener a(log, "a"), b(log, "b"), c(log, "c");
    node.addChangeListener(&a);
    node.addChangeListener(&b);
    node.addChangeListener(&c);
    // Removal takes effect at once: the count falls from 3 to 2 while b is still running, and c
    // must still get its call.
    b.action = [&](Node* n) {
        n->removeChangeListener(&b);
        EXPECT_EQ(n->nListeners(), 2);
    };
    node.setIntValue(1);
    node.setIntValue(2);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "a", "c"}));
}

TEST(PropertyListeners, AdditionsDuringNotificationFollowTheOrderRules)
{
    Node node;
    std::vector<std::string> log;
    TagListener a(log, "a"), b(log, "b"), late(log, "late"), early(log, "early");
    node.addChangeListener(&a);
    node.addChangeListener(&b);
    bool once = true;
    // a removes itself (leaving a hole before the current entry), b then
    // adds "early", which fills the hole and is not called this time, and
    // "late", which is appended and called in the same notification.
    a.action = [&](Node* n) { n->removeChangeListener(&a); };
    b.action = [&](Node* n) {
        // Without this guard the second write would register both listeners again.
        if (!once) return;
        once = false;
        n->addChangeListener(&early);
        n->addChangeListener(&late);
    };
    node.setIntValue(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "late"}));
    log.clear();
    node.setIntValue(2);
    // "early" took the slot a left, so it now comes ahead of b.
    EXPECT_EQ(log, (std::vector<std::string>{"early", "b", "late"}));
}

TEST(PropertyListeners, RemovalFromAnotherThreadWaitsForTheRunningCall)
{
    Node node;
    // returnedDuringCall starts as true, so the test also fails if the callback never stores a
    // result.
    std::atomic<bool> entered{false}, removalReturned{false}, returnedDuringCall{true};
    struct Slow : ZTPropertyChangeListener {
        std::atomic<bool>* entered;
        std::atomic<bool>* removalReturned;
        std::atomic<bool>* returnedDuringCall;
        void valueChanged(Node*) override
        {
            *entered = true;
            // Keeps the call running long enough for the main thread to attempt the removal. If
            // removal did not wait, removalReturned would normally be true by the load below.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            *returnedDuringCall = removalReturned->load();
        }
    };
    auto* slow = new Slow;
    slow->entered = &entered;
    slow->removalReturned = &removalReturned;
    slow->returnedDuringCall = &returnedDuringCall;
    node.addChangeListener(slow);
    std::thread writer([&] { node.setIntValue(1); });
    while (!entered) std::this_thread::yield();
    // Called only after entered is set, so it meets a running callback and must block until that
    // returns.
    node.removeChangeListener(slow);
    removalReturned = true;
    // Deleting before the join relies on the wait above; otherwise the writer could still be
    // inside the object.
    delete slow;
    writer.join();
    EXPECT_FALSE(returnedDuringCall.load());
    node.setIntValue(2); // nobody left to call
    EXPECT_EQ(node.nListeners(), 0);
}

// Registrations are not merged: two adds give two calls for one write, and each removal takes away
// one entry, so the count goes 2, 1, 0.
TEST(PropertyListeners, RegisteredTwiceIsCalledTwiceAndNeedsTwoRemovals)
{
    Node node;
    RecordingListener l;
    node.addChangeListener(&l);
    node.addChangeListener(&l);
    node.setBoolValue(true);
    EXPECT_EQ(l.events.size(), 2u);
    node.removeChangeListener(&l);
    EXPECT_EQ(node.nListeners(), 1);
    node.removeChangeListener(&l);
    EXPECT_EQ(node.nListeners(), 0);
    node.removeChangeListener(&l); // not registered: nothing
}

TEST(PropertyListeners, ThrowingListenerIsLoggedAndTheNextStillRuns)
{
    Node node;
    std::vector<std::string> log;
    TagListener thrower(log, "t"), next(log, "n");
    thrower.action = [](Node*) { throw std::runtime_error("boom"); };
    node.addChangeListener(&thrower);
    node.addChangeListener(&next);
    // Must exist before the write, because the message goes to stderr during the setter.
    props_test::StderrCapture capture;
    EXPECT_TRUE(node.setIntValue(1));
    const std::string text = capture.text();
    EXPECT_EQ(props_test::countOf(text, "Ignoring exception from property callback: boom"), 1)
        << text;
    EXPECT_EQ(log, (std::vector<std::string>{"t", "n"}));
}

// An int is not a std::exception, so it leaves the setter and reaches the caller. The node must
// still be able to notify and to remove entries afterwards.
TEST(PropertyListeners, ForeignExceptionLeavesTheRecordUsable)
{
    Node node;
    std::vector<std::string> log;
    TagListener thrower(log, "t");
    thrower.action = [](Node* n) {
        // Null matches no entry, so the thrower stays registered and is called again by the second
        // write.
        n->removeChangeListener(nullptr);
        throw 42;
    };
    node.addChangeListener(&thrower);
    EXPECT_THROW(node.setIntValue(1), int);
    thrower.action = nullptr;
    node.setIntValue(2);
    EXPECT_EQ(log.size(), 2u);
    node.removeChangeListener(&thrower);
    EXPECT_EQ(node.nListeners(), 0);
}

TEST(PropertyListeners, PropagateUpReachesOneLevelPerMarkedNode)
{
    Node root;
    Node* leaf = root.getNode("g/p/leaf", true);
    RecordingListener gl, pl, ll;
    root.getNode("g")->addChangeListener(&gl);
    root.getNode("g/p")->addChangeListener(&pl);
    leaf->addChangeListener(&ll);
    leaf->setAttribute(Node::PROPAGATE_UP, true);
    leaf->setIntValue(1);
    EXPECT_EQ(ll.events.size(), 1u);
    // The event names the leaf that changed, not the node holding the listener. It stops at p
    // because p itself is not marked.
    EXPECT_EQ(pl.events, (std::vector<std::string>{"value /g/p/leaf"}));
    EXPECT_TRUE(gl.events.empty());

    // With this switch on, value changes reach the ancestors without the attribute. It is global,
    // so it is turned off again before later tests run.
    zentor::props::detail::parentListenersSwitch = true;
    Node* other = root.getNode("g/p/other", true);
    other->setIntValue(1);
    zentor::props::detail::parentListenersSwitch = false;
    // Only the last event is compared, since creating the node has already recorded an "added"
    // event.
    EXPECT_EQ(gl.events.back(), "value /g/p/other");
    EXPECT_EQ(pl.events.back(), "value /g/p/other");
}

// Unlike value changes, child events climb to the root without PROPAGATE_UP.
TEST(PropertyListeners, ChildEventsReachEveryAncestor)
{
    Node root;
    Node* p = root.getNode("a/p", true);
    RecordingListener rl, al;
    root.addChangeListener(&rl);
    root.getNode("a")->addChangeListener(&al);
    p->getNode("kid[2]", true);
    EXPECT_EQ(al.events, (std::vector<std::string>{"added /a/p kid[2]"}));
    EXPECT_EQ(rl.events, (std::vector<std::string>{"added /a/p kid[2]"}));
    // Removal: the listener still finds the child in the list.
    int seenCount = -1;
    struct Seer : ZTPropertyChangeListener {
        int* seen;
        // Index 2 was created alone, so a count of 1 means the child is still listed; 0 would mean
        // it was taken out first.
        void childRemoved(Node* parent, Node*) override { *seen = parent->childCount(); }
    } seer;
    seer.seen = &seenCount;
    p->addChangeListener(&seer);
    p->removeChild("kid", 2);
    EXPECT_EQ(seenCount, 1);
    EXPECT_EQ(rl.events.back(), "removed /a/p kid[2]");
}

TEST(PropertyListeners, InitialCallHappensBeforeAddReturns)
{
    Node node;
    RecordingListener l;
    node.addChangeListener(&l, true);
    EXPECT_EQ(l.events.size(), 1u);
}

// The listener dies first while registered with three nodes, so its destruction must remove it
// from each of them.
TEST(PropertyListeners, DestroyedListenerLeavesNoEntries)
{
    Node a, b, c;
    {
        RecordingListener l;
        a.addChangeListener(&l);
        b.addChangeListener(&l);
        c.addChangeListener(&l);
        EXPECT_EQ(a.nListeners() + b.nListeners() + c.nListeners(), 3);
    }
    EXPECT_EQ(a.nListeners() + b.nListeners() + c.nListeners(), 0);
    a.setIntValue(1); // must not touch the destroyed listener
}

TEST(PropertyListeners, DestroyedNodeIsForgottenByItsListeners)
{
    struct Counting : ZTPropertyChangeListener {
        int unregistered = 0;
        void unregisterProperty(Node* node) override
        {
            ++unregistered;
            // Passing the call on keeps the base class handling in place; the override only adds
            // the count.
            ZTPropertyChangeListener::unregisterProperty(node);
        }
    } l;
    {
        // Here the nodes die first: leaving the block releases the tree, and root and x each
        // report once to l, which outlives them.
        ZTSharedPtr<Node> root(new Node);
        root->getNode("x", true)->addChangeListener(&l);
        root->addChangeListener(&l);
    }
    EXPECT_EQ(l.unregistered, 2);
}

// Both texts go to stderr, so their positions in one capture give their order.
TEST(PropertyListeners, ListenerRunsBeforeTheTraceLine)
{
    Node root;
    Node* n = root.getNode("w", true);
    n->setAttribute(Node::TRACE_WRITE, true);
    struct Writer : ZTPropertyChangeListener {
        void valueChanged(Node*) override { std::cerr << "LISTENER\n"; }
    } writer;
    n->addChangeListener(&writer);
    props_test::StderrCapture capture;
    n->setIntValue(3);
    const std::string text = capture.text();
    const auto listener = text.find("LISTENER");
    const auto trace = text.find("TRACE: Write node /w[0], value \"3\"");
    ASSERT_NE(listener, std::string::npos);
    // Needed before the comparison: a missing trace gives npos, which would be greater than any
    // found position and pass.
    ASSERT_NE(trace, std::string::npos) << text;
    EXPECT_LT(listener, trace);
}

TEST(PropertyListeners, ListenerMayReadAndWriteTheNotifyingNode)
{
    Node node;
    struct Clamp : ZTPropertyChangeListener {
        void valueChanged(Node* n) override
        {
            // The condition ends the recursion: 50 leads to a nested write of 10, and a call for
            // 10 writes nothing more.
            if (n->getIntValue() > 10) n->setIntValue(10);
        }
    } clamp;
    node.addChangeListener(&clamp);
    node.setIntValue(50);
    EXPECT_EQ(node.getIntValue(), 10);
}

TEST(PropertyListeners, CreatedAndRemovedRecursively)
{
    ZTSharedPtr<Node> root(new Node);
    root->getNode("s/a", true)->setIntValue(1);
    root->getNode("s/b/c", true)->setIntValue(2);
    // Registered after the tree is built, so only the explicitly fired events are recorded.
    RecordingListener l;
    root->addChangeListener(&l);
    root->getNode("s")->fireCreatedRecursive(false);
    // A node is announced before its children, b before c, and the values 1 and 2 cause no value
    // events here.
    EXPECT_EQ(l.events, (std::vector<std::string>{"added /s a", "added /s b", "added /s/b c"}));
    l.events.clear();
    root->getNode("s")->fireChildrenRemovedRecursive();
    EXPECT_EQ(l.events, (std::vector<std::string>{"removed /s a", "removed /s b",
                                                  "removed /s/b c"}));
}

} // namespace
