// Eight threads on one tree: reading, writing, adding and removing children
// and listeners, making and breaking aliases and switching the lock control
// nodes, under a watchdog. Also built with ThreadSanitizer (test_props_tsan).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <zentor/props/ZTPropertyLock.hxx>
#include <zentor/props/props.hxx>

#include "test_support.hxx"

namespace {

using Node = ZTPropertyNode;
using NodePtr = ZTSharedPtr<ZTPropertyNode>;

// Worker ids run from 0 to 7. The closing checks use the same count to visit the nodes al/t0 to
// al/t7.
constexpr int kThreads = 8;
constexpr int kCounted = 4;
// The nodes al/a[0] to al/a[3] are made before the workers start. The alias chain case looks them
// up without creation and uses the result unchecked, so they must exist and must not be removed.
constexpr int kAliases = 4;

// Counts the calls for one node.
class CountingListener : public ZTPropertyChangeListener {
public:
    // With a null node every notification that names a real node counts as stray, which is how
    // dynListener is used.
    explicit CountingListener(Node* node) : _node(node) {}
    void valueChanged(Node* node) override
    {
        // Relaxed order is enough, because the totals are read after the workers have been joined
        // and the joins make their writes visible.
        if (node == _node) calls.fetch_add(1, std::memory_order_relaxed);
        else stray.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> calls{0};
    std::atomic<long> stray{0};

private:
    Node* _node;
};

// Kept outside the listener because each listener is deleted soon after its removal, while this
// total is read at the end of the test.
std::atomic<long> lateCalls{0};

// Added, removed and deleted again and again; it must never hear of a change
// once its removal has returned.
class TransientListener : public ZTPropertyChangeListener {
public:
    // Seeing the flag set means that the call is running after removeChangeListener returned. The
    // acquire load pairs with the release store the worker makes just before the delete.
    void valueChanged(Node*) override
    {
        if (removed.load(std::memory_order_acquire)) lateCalls.fetch_add(1);
        // Keep the call open for a moment so that removals meet it.
        for (volatile int i = 0; i < 50; ++i) {
        }
    }
    // Child events go through the same check. The null argument does no harm, since valueChanged
    // ignores its parameter.
    void childAdded(Node*, Node*) override { valueChanged(nullptr); }
    void childRemoved(Node*, Node*) override { valueChanged(nullptr); }
    std::atomic<bool> removed{false};
};

// Turns a deadlock into a failed run. A helper thread waits for the destructor to report the end,
// and if the limit passes first it aborts the process, since blocked workers could never be
// joined.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : _thread([this, limit] {
              std::unique_lock<std::mutex> lock(_mutex);
              // The wait returns false only if the limit has passed with _finished still false, so
              // a spurious wake-up does not count as a timeout.
              if (!_done.wait_for(lock, limit, [this] { return _finished; })) {
                  std::fprintf(stderr, "property stress test: no progress after %d s, deadlock\n",
                               int(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            // The flag changes under the mutex, so the notification cannot fall between the
            // helper's test of the flag and its going to sleep. The join must follow, as
            // destroying a joinable std::thread ends the program.
            std::lock_guard<std::mutex> lock(_mutex);
            _finished = true;
        }
        _done.notify_all();
        _thread.join();
    }

private:
    std::mutex _mutex;
    std::condition_variable _done;
    bool _finished = false;
    // Declared last so that the mutex, the condition variable and the flag are constructed before
    // the thread that uses them starts.
    std::thread _thread;
};

TEST(PropertyStress, EightThreadsOnOneTree)
{
    NodePtr root(new Node);
    Node* counted[kCounted];
    CountingListener* countingListeners[kCounted];
    // Setter calls that returned true, per counted node. At the end each total must equal the
    // calls its listener received, so a lost notification and a doubled one both show.
    std::atomic<long> successes[kCounted];
    for (int i = 0; i < kCounted; ++i) {
        counted[i] = root->getNode("count/n", i, true);
        counted[i]->setDoubleValue(0.0);
        countingListeners[i] = new CountingListener(counted[i]);
        counted[i]->addChangeListener(countingListeners[i]);
        successes[i] = 0;
    }
    Node* dyn = root->getNode("dyn", true);
    Node* common = root->getNode("dyn/common", true);
    common->setAttribute(Node::PROPAGATE_DOWN, true);
    Node* shared = root->getNode("shared/value", true);
    shared->setDoubleValue(1.0);
    for (int i = 0; i < kAliases; ++i) root->getNode("al/a", i, true);
    CountingListener dynListener(nullptr);
    dyn->addChangeListener(&dynListener);

    Node* controls = root->getNode("locks", true);
    ZTPropertyLockControl(controls->getNode("active", true), controls->getNode("verbose", true),
                          controls->getNode("timing", true),
                          controls->getNode("parent-listeners", true));

    // Covers the joins and the closing checks as well, since it lives to the end of the test. The
    // workers themselves stop after about 1.5 seconds.
    Watchdog watchdog(std::chrono::seconds(60));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::atomic<long> operations{0};
    // Not atomic: only worker 0 touches it, because the test of id comes first in the condition.
    auto nextSwitch = std::chrono::steady_clock::now();

    auto worker = [&](int id) {
        // Each worker has its own generator with a fixed seed, for example 15839 for id 2, so its
        // random choices repeat from run to run although the interleaving does not.
        std::mt19937 random(unsigned(id) * 7919u + 1u);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        const std::string own = "t" + std::to_string(id);
        while (std::chrono::steady_clock::now() < deadline) {
            // The clock is read once per batch of twenty steps, so a worker may run past the
            // deadline by the rest of its batch.
            for (int step = 0; step < 20; ++step) {
                // Adding the id spreads the workers over different cases at the same step. Id 2 at
                // step 7 with a pick of 1 gives 10 % 8, which is case 2. The default branch is
                // reached only for 7.
                switch ((id + step + pick(3)) % 8) {
                case 0: { // counted writes, direct and by path
                    const int i = pick(kCounted);
                    if (pick(2)) {
                        if (counted[i]->setDoubleValue(double(step))) successes[i]++;
                    } else {
                        // For i = 3 the path is "count/n[3]", the node that counted[3] points to,
                        // so both ways of writing add to the same total.
                        if (root->setIntValue("count/n[" + std::to_string(i) + "]", step))
                            successes[i]++;
                    }
                    break;
                }
                case 1: { // reads by path and whole-subtree reads
                    // The results are dropped because other threads change the values meanwhile.
                    // These reads are here to meet the writers' locks.
                    double sum = root->getDoubleValue("count/n[1]") +
                                 root->getDoubleValue("/shared/value", 0.0);
                    (void)sum;
                    (void)root->getStringValue("al/a[2]");
                    (void)hashPropertyTree(root->getNode("count"));
                    (void)root->getNode("count")->equals(*root->getNode("al"));
                    (void)dyn->getPath(true);
                    break;
                }
                case 2: { // children come and go, and other threads take them away
                    if (pick(2)) {
                        // All workers share these sixteen indices, so the removal that follows
                        // often takes a child another thread made, or finds none and returns null.
                        root->setIntValue("dyn/common/c[" + std::to_string(pick(16)) + "]/v", id);
                        NodePtr gone = common->removeChild("c", pick(16));
                        if (gone) {
                            // The counted pointer keeps the detached child alive, and a removed
                            // node keeps its own children, so "v" can still be written.
                            gone->setIntValue("v", -1);
                            (void)gone->getPath();
                            (void)gone->getParent();
                        }
                        break;
                    }
                    // A plain pointer is enough here: only this worker removes the child of dyn
                    // that bears its name.
                    Node* mine = dyn->getNode(own, true);
                    NodePtr child = mine->addChild("c");
                    child->setIntValue(id);
                    child->setAttribute(Node::PROPAGATE_UP, true);
                    child->setIntValue(id + 1);
                    (void)child->getPath();
                    // About half of the rounds remove just this child, a quarter the worker's
                    // whole node and a quarter all of its "c" children. The counted pointer in
                    // child outlasts each of them.
                    if (pick(2)) mine->removeChild(child.get());
                    else if (pick(2)) dyn->removeChild(own);
                    else mine->removeChildren("c");
                    break;
                }
                case 3: { // listeners come and go, also on nodes others remove
                    // Held by a counted pointer for the whole round, while the listener is added,
                    // called and removed.
                    NodePtr target = pick(2) ? NodePtr(shared) : NodePtr(dyn->getNode(own, true));
                    auto* l = new TransientListener;
                    target->addChangeListener(l);
                    target->setDoubleValue(double(step));
                    std::this_thread::yield();
                    // The order matters. Setting the flag before the removal has returned would
                    // count calls that are still allowed as late, and deleting first would leave
                    // the node with a pointer to a dead listener.
                    target->removeChangeListener(l);
                    l->removed.store(true, std::memory_order_release);
                    delete l;
                    break;
                }
                case 4: { // aliases onto counted nodes, written through
                    Node* a = root->getNode("al/" + own, true);
                    const int i = pick(kCounted);
                    if (a->alias(counted[i], pick(2) != 0)) {
                        // The write must reach the target's listener, so it counts for counted[i].
                        // No other worker aliases this node, so the target cannot change between
                        // the write and the comparison.
                        if (a->setDoubleValue(1.5) && a->getAliasTarget() == counted[i])
                            successes[i]++;
                        a->unalias();
                    }
                    break;
                }
                case 5: { // alias chains among the alias nodes; cycles are refused
                    // Both picks may give the same node, and other workers link the same four, so
                    // alias may refuse. Only a link that was made is undone.
                    Node* a = root->getNode("al/a", pick(kAliases), false);
                    Node* b = root->getNode("al/a", pick(kAliases), false);
                    if (a->alias(b, true)) {
                        (void)a->getDoubleValue();
                        a->unalias();
                    }
                    break;
                }
                case 6: { // lock control switches, now and then (each writes a line)
                    // Comes due every 100 ms, about fifteen times in the run. The "active" switch
                    // is left alone, so locking stays on for all workers, as the closing check
                    // confirms.
                    if (id == 0 && std::chrono::steady_clock::now() > nextSwitch) {
                        nextSwitch += std::chrono::milliseconds(100);
                        controls->setBoolValue("parent-listeners", pick(2) != 0);
                        controls->setBoolValue("timing", pick(2) != 0);
                    } else {
                        (void)shared->getDoubleValue();
                        shared->setDoubleValue(double(id));
                    }
                    break;
                }
                default: { // tied values written from many threads
                    (void)shared->getStringValue();
                    Node* mine = dyn->getNode(own + "/tied", true);
                    (void)common->getChildren("c");
                    // Each worker ties its node to its own variable, so no two threads share the
                    // storage. The untie must come before the thread ends, because the variable
                    // goes with it.
                    thread_local double variable = 0.0;
                    if (mine->tie(ZTRawValuePointer<double>(&variable), false)) {
                        mine->setDoubleValue(double(step));
                        mine->untie();
                    }
                    break;
                }
                }
                operations++;
            }
        }
    };

    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) threads.emplace_back(worker, id);
    for (auto& t : threads) t.join();
    // The switch is process-wide, so it is turned off here rather than left on for later tests.
    controls->setBoolValue("parent-listeners", false);

    EXPECT_GT(operations.load(), 1000);
    EXPECT_EQ(lateCalls.load(), 0);
    for (int i = 0; i < kCounted; ++i) {
        EXPECT_EQ(countingListeners[i]->calls.load(), successes[i].load()) << "node " << i;
        // A stray call would name another node. Writes made through an alias must therefore be
        // reported with the target, not with the alias.
        EXPECT_EQ(countingListeners[i]->stray.load(), 0);
        counted[i]->removeChangeListener(countingListeners[i]);
        delete countingListeners[i];
    }
    for (int i = 0; i < kAliases; ++i) EXPECT_FALSE(root->getNode("al/a", i, false)->isAlias());
    // Creation is allowed here because a worker may never have reached the alias case, and then
    // its node does not exist yet.
    for (int id = 0; id < kThreads; ++id)
        EXPECT_FALSE(root->getNode("al/t" + std::to_string(id), true)->isAlias());
    EXPECT_TRUE(zentor::props::detail::lockingSwitch.load());
    // The lock control listeners stay registered for the life of the process, so their nodes are
    // dropped before the tree goes.
    root->removeChild("locks");
}

} // namespace

namespace {

// equals(a, b) against equals(b, a) while writers wait on both trees.
TEST(PropertyStress, MirroredComparisonsWithWritersDoNotDeadlock)
{
    // Two threads compare the trees in opposite order. If each held a lock in one tree while
    // waiting behind a writer in the other, they would wait in a circle, and the watchdog would
    // abort the run.
    Node a, b;
    for (int i = 0; i < 8; ++i) {
        a.setIntValue("k[" + std::to_string(i) + "]/v", i);
        b.setIntValue("k[" + std::to_string(i) + "]/v", i);
    }
    Watchdog watchdog(std::chrono::seconds(60));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    std::atomic<long> comparisons{0};
    // The result of equals is not checked, since the writers may make the trees equal or different
    // at each moment.
    auto compare = [&](Node* x, Node* y) {
        while (std::chrono::steady_clock::now() < deadline) {
            (void)x->equals(*y);
            (void)hashPropertyTree(x);
            comparisons++;
        }
    };
    auto write = [&](Node* x) {
        for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
            x->setIntValue("k[3]/v", n);
            // All eight children exist from the setup, so the lookup without creation finds one
            // for each n % 8.
            x->getNode("k", n % 8, false)->setAttribute(Node::ARCHIVE, n % 2 == 0);
        }
    };
    std::thread t1(compare, &a, &b), t2(compare, &b, &a), t3(write, &a), t4(write, &b);
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    EXPECT_GT(comparisons.load(), 10);
}

} // namespace

namespace {

// A traced read gives the node's lock back while it logs, and a write gives
// it back while the listeners run; reads and writes by path hold no counted
// reference unless they need one. The node must stay alive meanwhile, also
// when another thread removes it and drops the last reference.
struct RemovalCase {
    const char* name;
    bool traced;   // the node carries TRACE_READ
    bool listened; // the node has a listener
    // Runs again and again on the second thread and must cope with a missing "b". The call number
    // i gives the writes a changing value.
    void (*access)(Node* parent, int i);
};

class AccessDuringRemoval : public testing::TestWithParam<RemovalCase> {};

TEST_P(AccessDuringRemoval, NodeStaysAliveWhileItsLockIsGivenBack)
{
    const RemovalCase& c = GetParam();
    ZTSharedPtr<Node> root(new Node);
    Node* parent = root->getNode("a", true);
    props_test::StderrCapture capture(ZT_ALERT); // the trace lines go here
    ZTPropertyChangeListener listener;
    std::atomic<bool> stop{false};
    std::atomic<long> accesses{0};
    std::thread other([&] {
        for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
            c.access(parent, i);
            accesses.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Makes a fresh node each round, or takes the one the other thread has recreated if "b"
        // vanished between its hasChild and its write.
        Node* b = parent->getChild("b", 0, true);
        b->setDoubleValue(double(i));
        if (c.listened) b->addChangeListener(&listener);
        if (c.traced) b->setAttribute(Node::TRACE_READ, true);
        // One access may already be under way when the count is read. With 10 finished, the
        // eleventh may have begun before the node was fully set up, but the twelfth runs after it,
        // so waiting for two guarantees one complete access.
        const long before = accesses.load(std::memory_order_relaxed);
        while (accesses.load(std::memory_order_relaxed) < before + 2) std::this_thread::yield();
        parent->removeChild("b", 0); // the last reference goes here
    }
    stop.store(true, std::memory_order_release);
    other.join();
    const std::string text = capture.text();
    if (c.traced) {
        // Shows that the reads really took the logging path; without a trace line the case would
        // prove nothing.
        EXPECT_NE(text.find("TRACE: Read node /a[0]/b[0], value \""), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AccessDuringRemoval,
    testing::Values(
        RemovalCase{"TracedRead", true, false,
                    [](Node* parent, int) {
                        // While "b" is missing, this read returns the given default.
                        parent->getDoubleValue("b", 0.0);
                        parent->getStringValue("b");
                    }},
        RemovalCase{"WriteWithListener", false, true,
                    [](Node* parent, int i) {
                        // Only an existing b: a write by path would create it again.
                        if (parent->hasChild("b")) parent->setDoubleValue("b", double(i));
                    }},
        RemovalCase{"TextWriteWithListener", false, true,
                    [](Node* parent, int) {
                        if (parent->hasChild("b")) parent->setUnspecifiedValue("b", "7");
                    }}),
    [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

} // namespace
