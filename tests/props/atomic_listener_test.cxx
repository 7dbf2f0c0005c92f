/*
 * Checks that an AtomicChangeListener gathers any number of writes to its properties into one
 * valuesChanged call. A write puts the listener on a pending list that all listeners share and
 * that holds a reference to it; fireChangeListeners works the list off, clearPendingChanges drops
 * it. Nothing is called until a test flushes by hand.
 */
#include <gtest/gtest.h>

#include <zentor/props/AtomicChangeListener.hxx>

namespace {

using Node = ZTPropertyNode;

class Counting : public zentor::AtomicChangeListener {
public:
    Counting(Node* parent, const std::vector<std::string>& names, int* calls, int* deaths = nullptr)
        : AtomicChangeListener(parent, names), _calls(calls), _deaths(deaths)
    {
    }
    ~Counting() override
    {
        if (_deaths) ++*_deaths;
    }
    void valuesChanged() override { ++*_calls; }

private:
    int* _calls;
    int* _deaths;
};

class AtomicListeners : public testing::Test {
protected:
    // The pending list outlives a test. A listener left on it would later count into the local
    // variables of a finished test.
    void TearDown() override { zentor::AtomicChangeListener::clearPendingChanges(); }
};

TEST_F(AtomicListeners, ManyWritesOneCallPerFlush)
{
    Node root;
    int calls = 0;
    ZTSharedPtr<Counting> l(new Counting(&root, {"r", "g"}, &calls));
    ASSERT_NE(root.getNode("r"), nullptr); // created by the constructor
    // Creating the missing nodes in the constructor does not count as a change.
    zentor::AtomicChangeListener::fireChangeListeners();
    EXPECT_EQ(calls, 0);
    root.setDoubleValue("r", 1);
    root.setDoubleValue("g", 2);
    root.setDoubleValue("r", 3);
    zentor::AtomicChangeListener::fireChangeListeners();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(l->isDirty());
    root.setDoubleValue("g", 4);
    zentor::AtomicChangeListener::fireChangeListeners();
    EXPECT_EQ(calls, 2);
    // Values are addressed by their place in the list of names, so 1 is g.
    EXPECT_EQ(l->getValue<double>(1), 4.0);
}

TEST_F(AtomicListeners, LosingANodeMakesTheListenerInvalid)
{
    Node root;
    int calls = 0;
    ZTSharedPtr<Counting> l(new Counting(&root, {"a", "b"}, &calls));
    root.removeChild("a");
    EXPECT_FALSE(l->isValid());
    EXPECT_EQ(l->watched()[0], nullptr);
    root.setIntValue("b", 1);
    zentor::AtomicChangeListener::fireChangeListeners();
    EXPECT_EQ(calls, 0);
}

TEST_F(AtomicListeners, ListenerHeldOnlyByThePendingListDiesInTheFlush)
{
    Node root;
    int calls = 0, deaths = 0;
    // No shared pointer takes this listener, so the write below gives it its first reference. The
    // flush drops that one after the call, and l must not be used any more.
    Counting* l = new Counting(&root, {"a"}, &calls, &deaths);
    root.setIntValue("a", 1);
    EXPECT_EQ(deaths, 0);
    zentor::AtomicChangeListener::fireChangeListeners();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(deaths, 1);
    (void)l;
    EXPECT_EQ(root.getNode("a")->nListeners(), 0);
}

TEST_F(AtomicListeners, ClearDropsWithoutCalling)
{
    Node root;
    int calls = 0;
    ZTSharedPtr<Counting> l(new Counting(&root, {"a"}, &calls));
    root.setIntValue("a", 1);
    zentor::AtomicChangeListener::clearPendingChanges();
    zentor::AtomicChangeListener::fireChangeListeners();
    EXPECT_EQ(calls, 0);
}

TEST_F(AtomicListeners, MultiListenerFunnelsEveryNode)
{
    struct Multi : zentor::MultiChangeListener {
        int n = 0;
        void valueChangedImplementation() override { ++n; }
    } multi;
    Node a, b;
    a.addChangeListener(&multi);
    b.addChangeListener(&multi);
    // This kind of listener is told at once, with no flush.
    a.setIntValue(1);
    b.setIntValue(1);
    EXPECT_EQ(multi.n, 2);
}

} // namespace
