// When the pager loads page nodes, when it drops them, and its worker.
#include <zentor/bvh/BVHPager.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHPageRequest.hxx>

using namespace zentor;

namespace {

// A gate that a load may wait at until the test opens it.
struct Gate {
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cond.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cond;
    bool open = true;
};

// A page node whose contents are one empty group per load. Counts the loads
// and the insertions; a node without contents makes no request.
class TestPageNode : public BVHPageNode {
public:
    explicit TestPageNode(bool hasContents = true, Gate* gate = nullptr) : _hasContents(hasContents), _gate(gate) {}

    ZTBoundingSphere computeBoundingSphere() const override { return ZTBoundingSphere(ZTVec3<double>(), 1); }
    void invalidateBound() override {}
    ZTSharedPtr<BVHPageRequest> newRequest() override;

    std::atomic<int> loads{0};
    int inserts = 0;
    bool _hasContents;
    Gate* _gate;
};

class TestRequest : public BVHPageRequest {
public:
    explicit TestRequest(TestPageNode* node) : _node(node) {}
    void load() override
    {
        if (_node->_gate) _node->_gate->wait();
        _loaded = new BVHGroup;
        ++_node->loads;
    }
    void insert() override
    {
        ++_node->inserts;
        _node->addChild(_loaded);
    }
    BVHPageNode* getPageNode() override { return _node.get(); }

private:
    ZTSharedPtr<TestPageNode> _node;
    ZTSharedPtr<BVHNode> _loaded;
};

ZTSharedPtr<BVHPageRequest> TestPageNode::newRequest()
{
    return _hasContents ? ZTSharedPtr<BVHPageRequest>(new TestRequest(this)) : ZTSharedPtr<BVHPageRequest>();
}

// Updates until the node got its children (the worker loads them meanwhile).
void updateUntilLoaded(BVHPager& pager, BVHPageNode& node)
{
    while (node.getNumChildren() == 0) {
        pager.update(1000);
        std::this_thread::yield();
    }
}

} // namespace

TEST(BVHPager, UsingTwiceLoadsOnce)
{
    BVHPager pager;
    ZTSharedPtr<TestPageNode> node(new TestPageNode);
    pager.setUseStamp(3);
    pager.use(*node);
    EXPECT_EQ(node->loads, 1);
    EXPECT_EQ(node->getNumChildren(), 1u);
    EXPECT_TRUE(node->getRequested());
    EXPECT_EQ(node->getUseStamp(), 3u);
    pager.setUseStamp(4);
    pager.use(*node);
    EXPECT_EQ(node->loads, 1);
    EXPECT_EQ(node->getNumChildren(), 1u);
    EXPECT_EQ(node->getUseStamp(), 4u);
}

TEST(BVHPager, ExpiryByStamps)
{
    // A node used at one stamp, then updates up to a later one (the stamp
    // advanced by one before each).
    struct Case {
        const char* name;
        unsigned usedAt, updatedTo, expiry;
        bool loaded;
    };
    const Case cases[] = {
        {"used at 5, update at 15", 5, 15, 10, true},
        {"used at 5, update at 16", 5, 16, 10, false},
        {"expiry 0, same stamp", 5, 5, 0, true},
        {"expiry 0, next stamp", 5, 6, 0, false},
        {"wrapping past 2^32, ten later", 0xfffffffdu, 7, 10, true},
        {"wrapping past 2^32, eleven later", 0xfffffffdu, 8, 10, false},
        {"at the top, no wrap yet", 0xfffffff0u, 0xfffffffau, 10, true},
    };
    for (const Case& c : cases) {
        BVHPager pager;
        ZTSharedPtr<TestPageNode> node(new TestPageNode);
        pager.setUseStamp(c.usedAt);
        pager.use(*node);
        pager.update(c.expiry);
        for (unsigned stamp = c.usedAt; stamp != c.updatedTo;) {
            pager.setUseStamp(++stamp);
            pager.update(c.expiry);
        }
        EXPECT_EQ(node->getNumChildren(), c.loaded ? 1u : 0u) << c.name;
        EXPECT_EQ(node->getRequested(), c.loaded) << c.name;
    }
}

TEST(BVHPager, NodesExpireLeastRecentlyUsedFirst)
{
    BVHPager pager;
    ZTSharedPtr<TestPageNode> a(new TestPageNode), b(new TestPageNode), c(new TestPageNode);
    pager.setUseStamp(1);
    pager.use(*a);
    pager.use(*b);
    pager.use(*c);
    pager.setUseStamp(5);
    pager.use(*a);  // moved to the back of the list
    pager.setUseStamp(12);
    pager.update(10);
    EXPECT_FALSE(b->getRequested());
    EXPECT_FALSE(c->getRequested());
    EXPECT_TRUE(a->getRequested());
    EXPECT_EQ(a->getNumChildren(), 1u);
}

TEST(BVHPager, NullRequest)
{
    BVHPager pager;
    ZTSharedPtr<TestPageNode> node(new TestPageNode(false));
    pager.setUseStamp(9);
    pager.use(*node);
    EXPECT_EQ(node->getUseStamp(), 0u);
    EXPECT_FALSE(node->getRequested());
    EXPECT_EQ(ZTReferenced::referenceCount(node.get()), 1u) << "not listed";
    pager.setUseStamp(1000);
    pager.update(1);
    EXPECT_EQ(node->getUseStamp(), 0u);
}

TEST(BVHPager, ReloadAfterExpiry)
{
    BVHPager pager;
    ZTSharedPtr<TestPageNode> node(new TestPageNode);
    pager.use(*node);
    pager.setUseStamp(2);
    pager.update(1);
    EXPECT_EQ(node->getNumChildren(), 0u);
    EXPECT_FALSE(node->getRequested());
    pager.use(*node);
    EXPECT_EQ(node->loads, 2);
    EXPECT_EQ(node->getNumChildren(), 1u);
    EXPECT_TRUE(node->getRequested());
}

TEST(BVHPager, WorkerLoadsAndUpdateInserts)
{
    BVHPager pager;
    pager.stop();  // never started: nothing
    ASSERT_TRUE(pager.start());
    EXPECT_TRUE(pager.start());  // already running
    Gate gate;
    gate.open = false;
    ZTSharedPtr<TestPageNode> node(new TestPageNode(true, &gate));
    pager.use(*node);
    EXPECT_TRUE(node->getRequested());
    pager.update(1000);
    EXPECT_EQ(node->getNumChildren(), 0u) << "not loaded yet";
    gate.release();
    updateUntilLoaded(pager, *node);
    EXPECT_EQ(node->inserts, 1);
    pager.stop();
    pager.stop();
    EXPECT_EQ(node->loads, 1);
}

TEST(BVHPager, ARequestOutlivedByItsNodeIsDropped)
{
    // With the worker running, a node expires while its load is under way:
    // that load must not fill the idle node, nor double the children of the
    // node requested again.
    for (bool usedAgain : {false, true}) {
        BVHPager pager;
        ASSERT_TRUE(pager.start());
        Gate gate;
        gate.open = false;
        ZTSharedPtr<TestPageNode> node(new TestPageNode(true, &gate));
        pager.use(*node);
        pager.setUseStamp(100);
        pager.update(10);
        EXPECT_FALSE(node->getRequested());
        if (usedAgain) pager.use(*node);
        gate.release();
        pager.stop();  // both loads are done and wait for insertion
        EXPECT_EQ(node->loads, usedAgain ? 2 : 1);
        pager.update(10);
        EXPECT_EQ(node->inserts, usedAgain ? 1 : 0) << usedAgain;
        EXPECT_EQ(node->getNumChildren(), usedAgain ? 1u : 0u) << usedAgain;
    }
}

TEST(BVHPager, DestructionEndsTheWorkerAndIdlesTheNodes)
{
    ZTSharedPtr<TestPageNode> loaded(new TestPageNode), queued(new TestPageNode);
    {
        BVHPager pager;
        pager.use(*loaded);
        ASSERT_TRUE(pager.start());
        pager.use(*queued);
    }
    // Nothing is inserted at destruction, and a node the pager listed is
    // idle again, ready for another pager.
    EXPECT_EQ(queued->inserts, 0);
    EXPECT_FALSE(queued->getRequested());
    EXPECT_FALSE(loaded->getRequested());
    EXPECT_EQ(loaded->getNumChildren(), 0u);
    EXPECT_EQ(ZTReferenced::referenceCount(loaded.get()), 1u);
    BVHPager other;
    other.use(*loaded);
    EXPECT_EQ(loaded->getNumChildren(), 1u);
}

TEST(BVHPager, WorkerUnderLoad)
{
    // Owner-thread traversals over many nodes while the worker loads: uses,
    // updates with expiry, the stamp advanced each round, then stop.
    BVHPager pager;
    ASSERT_TRUE(pager.start());
    std::vector<ZTSharedPtr<TestPageNode>> nodes;
    for (int i = 0; i < 64; ++i) nodes.emplace_back(new TestPageNode);
    for (unsigned round = 1; round <= 400; ++round) {
        pager.setUseStamp(round);
        for (unsigned i = round % 7; i < nodes.size(); i += 1 + round % 5) pager.use(*nodes[i]);
        pager.update(3);
        for (const ZTSharedPtr<TestPageNode>& n : nodes) EXPECT_LE(n->getNumChildren(), 1u);
    }
    pager.stop();
    pager.update(3);
    for (const ZTSharedPtr<TestPageNode>& n : nodes) {
        EXPECT_LE(n->getNumChildren(), 1u);
        EXPECT_LE(n->inserts, n->loads);
        if (!n->getRequested()) {
            EXPECT_EQ(n->getNumChildren(), 0u);
        }
    }
}
