#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>

#include <gtest/gtest.h>

#include <malloc.h>

#include <thread>
#include <vector>

#include <zentor/bvh/BVHBoundingBoxVisitor.hxx>

using namespace zentor;

namespace {

using V = ZTVec3<float>;

// A leaf of the heap that counts the leaves alive.
class CountedLeaf : public BVHStaticLeaf {
public:
    static int alive;
    CountedLeaf() { ++alive; }
    ~CountedLeaf() override { --alive; }
    void accept(BVHVisitor&, const BVHStaticData&) const override {}
    ZTBoundingBox computeBoundingBox(const BVHStaticData&) const override { return ZTBoundingBox(V(0, 0, 0), V(1, 1, 1)); }
    ZTVec3<float> computeCenter(const BVHStaticData&) const override { return V(0.5f, 0.5f, 0.5f); }
};
int CountedLeaf::alive = 0;

// The leaves of a tree, left to right.
void leavesOf(const BVHStaticNode* node, std::vector<const BVHStaticNode*>& out)
{
    if (const auto* binary = dynamic_cast<const BVHStaticBinary*>(node)) {
        leavesOf(binary->getLeftChild(), out);
        leavesOf(binary->getRightChild(), out);
    } else {
        out.push_back(node);
    }
}

// The bytes the heap has handed out and not had back.
std::size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A tree of n triangles, built as a drawable of n triangles is.
ZTSharedPtr<const BVHStaticNode> stripTree(int n)
{
    BVHStaticGeometryBuilder builder;
    builder.reserve(n, n + 2);
    for (int t = 0; t < n; ++t)
        builder.addTriangle(V(float(t), 0, 0), V(float(t) + 1, 0, 0), V(float(t), 1, float(t % 7)));
    return builder.buildSubtree();
}

} // namespace

// Nodes of an arena over nodes from elsewhere hold those by a reference,
// whichever way they were made, and give it back when the arena ends: after
// the last reference to any of its nodes, not before.
TEST(BVHStaticNodeArena, NodesHoldWhatLiesOutsideTheirArena)
{
    const ZTBoundingBox box(V(0, 0, 0), V(1, 1, 1));
    {
        ZTSharedPtr<const BVHStaticNode> outside(new CountedLeaf), root;
        BVHStaticNodeArena* arena = BVHStaticNodeArena::create();
        {
            ZTSharedPtr<const BVHStaticNode> a(new (*arena) BVHStaticTriangle(0, ZTVec3<unsigned>(0, 1, 2)));
            ZTSharedPtr<const BVHStaticNode> b(new (*arena) BVHStaticTriangle(1, ZTVec3<unsigned>(1, 2, 3)));
            const BVHStaticBinary* linked = arena->binary(0, a.get(), b.get(), box);
            const BVHStaticBinary* mixed = arena->binary(1, linked, outside.get(), box);
            root = new (*arena) BVHStaticBinary(2, mixed, outside, box);
        }
        arena->close();
        outside = nullptr;
        EXPECT_EQ(CountedLeaf::alive, 1) << "held by two nodes of the arena";

        std::vector<const BVHStaticNode*> leaves;
        leavesOf(root.get(), leaves);
        ASSERT_EQ(leaves.size(), 4u);
        EXPECT_EQ(static_cast<const BVHStaticTriangle*>(leaves[0])->getMaterialIndex(), 0u);
        EXPECT_EQ(static_cast<const BVHStaticTriangle*>(leaves[1])->getMaterialIndex(), 1u);
        EXPECT_EQ(leaves[2], leaves[3]);
        EXPECT_NE(dynamic_cast<const CountedLeaf*>(leaves[3]), nullptr);

        // A node of the arena kept alone keeps the arena and what it holds.
        ZTSharedPtr<const BVHStaticNode> kept(static_cast<const BVHStaticBinary*>(root.get())->getLeftChild());
        root = nullptr;
        EXPECT_EQ(CountedLeaf::alive, 1);
        leaves.clear();
        leavesOf(kept.get(), leaves);
        EXPECT_EQ(leaves.size(), 3u);
    }
    EXPECT_EQ(CountedLeaf::alive, 0) << "given back when the arena ended";
}

// A tree built on one thread is held, walked and let go on others, after
// the thread that built it has ended; builds on the threads that let trees
// go still make the same trees.
TEST(BVHStaticNodeArena, TreesGoFromThreadToThread)
{
    auto fill = [](BVHStaticGeometryBuilder& builder, int shift) {
        for (int t = 0; t < 2000; ++t)
            builder.addTriangle(V(float(t + shift), 0, 0), V(float(t + shift) + 1, 0, 0), V(float(t), 1, float(t % 7)));
    };
    struct Tree {
        ZTSharedPtr<const BVHStaticNode> root;
        ZTSharedPtr<BVHStaticData> data;
    };
    auto boxOf = [](const Tree& tree) {
        BVHBoundingBoxVisitor visitor;
        tree.root->accept(visitor, *tree.data);
        return visitor.getBox();
    };
    std::vector<Tree> trees(4);
    std::vector<std::thread> builders;
    for (int k = 0; k < 4; ++k)
        builders.emplace_back([&, k] {
            BVHStaticGeometryBuilder builder;
            fill(builder, k);
            trees[k].data = builder.getStaticData();
            trees[k].root = builder.buildSubtree();
        });
    for (std::thread& t : builders) t.join();

    std::vector<std::thread> users;
    for (int k = 0; k < 4; ++k)
        users.emplace_back([&, k] {
            Tree mine = std::move(trees[k]);
            std::vector<const BVHStaticNode*> leaves;
            leavesOf(mine.root.get(), leaves);
            EXPECT_EQ(leaves.size(), 2000u);
            const ZTBoundingBox before = boxOf(mine);
            mine.root = nullptr;  // the arena ends on this thread
            BVHStaticGeometryBuilder again;
            fill(again, k);
            mine.data = again.getStaticData();
            mine.root = again.buildSubtree();
            EXPECT_EQ(boxOf(mine).getMin(), before.getMin());
            EXPECT_EQ(boxOf(mine).getMax(), before.getMax());
        });
    for (std::thread& t : users) t.join();
}

// The memory a tree left to its thread when it ended serves a later build
// of about its size: small trees built each after a big one has gone keep
// no more than their own nodes.
TEST(BVHStaticNodeArena, SmallTreesKeepNoBigTreesMemory)
{
    std::vector<ZTSharedPtr<const BVHStaticNode>> kept;
    // The thread's own arrays grow to the big trees first.
    stripTree(30000);
    kept.push_back(stripTree(10));
    const std::size_t before = heapInUse();
    for (int i = 0; i < 20; ++i) {
        stripTree(30000);
        kept.push_back(stripTree(10));
    }
    const std::size_t grown = heapInUse() - before;
    EXPECT_LT(grown, std::size_t(8) << 20) << "20 trees of 10 triangles";
    for (const auto& tree : kept) {
        std::vector<const BVHStaticNode*> leaves;
        leavesOf(tree.get(), leaves);
        EXPECT_EQ(leaves.size(), 10u);
    }
}
