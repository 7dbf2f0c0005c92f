/*
 * Checks the builder that gathers triangles into shared vertex and material tables and turns its
 * leaf list into a binary tree of bounding boxes. Tests add triangles, read the tables or the leaf
 * list, and call buildSubtree, which empties that list. Visitors walk the result together with the
 * static data, because leaves hold only indices. ReferenceBuild makes a second tree from a copy of
 * the leaf list for a comparison node by node, while TreeContent flattens trees of separate
 * builders into plain numbers. The later tests cover lifetimes, repeated builds, nested builders
 * and threads.
 */
#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>

using namespace zentor;

namespace {

using V = ZTVec3<float>;

// Walks a static tree: its triangles (sorted index triples with material),
// its binary nodes' axes and its depth.
class TreeShape : public BVHVisitor {
public:
    // These pointers do not own the leaves, so they may be followed only while the tree is alive.
    std::vector<const BVHStaticTriangle*> triangles;
    std::vector<unsigned> axes;
    // depth counts the binary nodes above the current one. A leaf adds one for itself, so a tree
    // that is a single leaf has maxDepth 1.
    unsigned depth = 0, maxDepth = 0;

    void apply(const BVHStaticTriangle& t, const BVHStaticData&) override
    {
        triangles.push_back(&t);
        maxDepth = std::max(maxDepth, depth + 1);
    }
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override
    {
        // The axis is stored before the children are visited, so axes lists a node ahead of its
        // subtrees and the left subtree ahead of the right.
        axes.push_back(node.getSplitAxis());
        ++depth;
        EXPECT_NE(node.getLeftChild(), nullptr);
        EXPECT_NE(node.getRightChild(), nullptr);
        // A missing child is reported above as a failure, and these tests keep the walk from
        // following the null pointer.
        if (node.getLeftChild()) node.getLeftChild()->accept(*this, data);
        if (node.getRightChild()) node.getRightChild()->accept(*this, data);
        --depth;
    }
    void apply(BVHTerrainTile&) override {}
    void apply(BVHStaticGeometry&) override {}
    void apply(BVHLineGeometry&) override {}
    void apply(BVHTransform&) override {}
    void apply(BVHPageNode&) override {}
    void apply(BVHGroup&) override {}
};

TreeShape shapeOf(const BVHStaticNode& root, const BVHStaticData& data)
{
    TreeShape shape;
    root.accept(shape, data);
    return shape;
}

} // namespace

TEST(BVHStaticGeometryBuilder, VerticesMaterialsAndDuplicates)
{
    ZTSharedPtr<BVHStaticGeometryBuilder> builder(new BVHStaticGeometryBuilder);
    EXPECT_EQ(builder->getCurrentMaterial(), nullptr);
    // Before a material is set the index is the largest 32-bit value and not 0, since 0 is an
    // ordinary entry that even a null material can take.
    EXPECT_EQ(builder->getCurrentMaterialIndex(), 4294967295u);

    ZTSharedPtr<BVHMaterial> grass(new BVHMaterial), rock(new BVHMaterial);
    builder->setCurrentMaterial(nullptr);  // null takes an entry too
    EXPECT_EQ(builder->getCurrentMaterialIndex(), 0u);
    EXPECT_EQ(builder->materialIndex(grass.get()), 1u);
    EXPECT_EQ(builder->materialIndex(grass.get()), 1u);
    builder->setCurrentMaterial(rock.get());
    EXPECT_EQ(builder->getCurrentMaterialIndex(), 2u);
    // One reference is the local pointer, the other the table's.
    EXPECT_EQ(ZTReferenced::referenceCount(rock.get()), 2u) << "the table keeps a reference";

    const V a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), d(1, 1, 0);
    EXPECT_EQ(builder->vertexIndex(a), 0u);
    EXPECT_EQ(builder->vertexIndex(V(-0.0f, 0, 0)), 0u) << "exact float comparison: -0 equals 0";
    builder->addTriangle(a, b, c);
    builder->setCurrentMaterial(grass.get());
    // Only the set of corners counts for a repeat, neither their order nor the current material.
    // The triangle added first stays, with the material it had.
    builder->addTriangle(c, a, b);  // the same three vertices: dropped whatever the material
    builder->addTriangle(c, d, a);
    builder->addTriangle(a, a, b);  // degenerate, accepted
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    builder->addTriangle(a, V(nan, 0, 0), b);  // never enters: a NaN breaks the vertex order
    builder->addTriangle(V(0, inf, 0), a, b);
    builder->addTriangle(V(nan, nan, nan), V(nan, nan, nan), V(nan, nan, nan));

    ASSERT_EQ(builder->getNumLeafs(), 3u);
    const BVHStaticData& data = *builder->getStaticData();
    // The four are a, b, c and d. The finite corners of the skipped triangles were in the table
    // already, and the infinite and NaN ones add nothing.
    EXPECT_EQ(data.getNumVertices(), 4u) << "no vertex of a skipped triangle is kept";
    EXPECT_EQ(data.getNumMaterials(), 3u);

    struct Expected {
        unsigned i0, i1, i2, material;
    };
    // Each row holds the corners in ascending order, then the material. The triangle c, d, a has
    // indices 2, 3, 0 and is stored as 0, 2, 3 with grass, which is entry 1.
    const Expected expected[] = {{0, 1, 2, 2}, {0, 2, 3, 1}, {0, 0, 1, 1}};
    unsigned k = 0;
    for (const auto& ref : builder->getLeafRefList()) {
        const auto* t = dynamic_cast<const BVHStaticTriangle*>(ref.leaf.get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getIndex(0), expected[k].i0) << k;
        EXPECT_EQ(t->getIndex(1), expected[k].i1) << k;
        EXPECT_EQ(t->getIndex(2), expected[k].i2) << k;
        EXPECT_EQ(t->getMaterialIndex(), expected[k].material) << k;
        // Centre and box are kept beside the leaf in the list, and must equal what the triangle
        // itself computes from the tables.
        EXPECT_EQ(ref.center, t->computeCenter(data));
        EXPECT_EQ(ref.box.getMin(), t->computeBoundingBox(data).getMin());
        EXPECT_EQ(ref.box.getMax(), t->computeBoundingBox(data).getMax());
        ++k;
    }
}

TEST(BVHStaticGeometryBuilder, SplitsOnTheBroadestAxis)
{
    struct Case {
        const char* name;
        V offset;  // the second triangle's displacement
        unsigned axis;
    };
    // The axis follows from the box around both triangles. An offset of (10, 1, 1) gives a box
    // from the origin to (11, 2, 1), broadest in x; an offset of (10, 10, 0) gives 11 in both x
    // and y, and the lower axis wins.
    const Case cases[] = {
        {"x", V(10, 1, 1), 0},
        {"y", V(1, 10, 1), 1},
        {"z", V(1, 1, 10), 2},
        {"x and y tie: x", V(10, 10, 0), 0},
        {"y and z tie: y", V(0, 10, 10), 1},
    };
    for (const Case& c : cases) {
        BVHStaticGeometryBuilder builder;
        builder.addTriangle(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
        builder.addTriangle(c.offset, c.offset + V(1, 0, 0), c.offset + V(0, 1, 0));
        ZTSharedPtr<const BVHStaticNode> root = builder.buildSubtree();
        EXPECT_TRUE(builder.isEmpty()) << "the leaf list is consumed";
        const auto* binary = dynamic_cast<const BVHStaticBinary*>(root.get());
        ASSERT_NE(binary, nullptr) << c.name;
        EXPECT_EQ(binary->getSplitAxis(), c.axis) << c.name;
        EXPECT_EQ(binary->getBoundingBox().getMin(), V(0, 0, 0)) << c.name;
        EXPECT_EQ(binary->getBoundingBox().getMax(), c.offset + V(1, 1, 0)) << c.name;
        // The first child holds the leaf below the split.
        const auto* below = dynamic_cast<const BVHStaticTriangle*>(binary->getLeftChild());
        ASSERT_NE(below, nullptr) << c.name;
        // Vertex 0 is the origin, which only the first triangle uses, so index 0 identifies that
        // triangle.
        EXPECT_EQ(below->getIndex(0), 0u) << c.name;
    }

    BVHStaticGeometryBuilder empty;
    // With no leaves there is no tree, and the result is null.
    EXPECT_FALSE(empty.buildSubtree());
    BVHStaticGeometryBuilder one;
    one.addTriangle(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
    EXPECT_NE(dynamic_cast<const BVHStaticTriangle*>(one.buildSubtree().get()), nullptr)
        << "a single leaf is the root itself";
}

TEST(BVHStaticGeometryBuilder, SharedCentresAreHalved)
{
    // Triangles (0, d, -d) all have their centre at the origin: no split
    // value divides them, and the sorted halving must still end in one
    // triangle per leaf.
    BVHStaticGeometryBuilder builder;
    const V o(0, 0, 0);
    const V dirs[] = {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(1, 1, 0), V(1, 0, 1), V(0, 1, 1), V(1, 1, 1)};
    for (const V& d : dirs) builder.addTriangle(o, d, -d);
    ASSERT_EQ(builder.getNumLeafs(), 7u);
    for (const auto& ref : builder.getLeafRefList()) EXPECT_EQ(ref.center, o);

    ZTSharedPtr<BVHStaticData> data(builder.getStaticData());
    ZTSharedPtr<const BVHStaticNode> root = builder.buildSubtree();
    ASSERT_TRUE(root);
    const TreeShape shape = shapeOf(*root, *data);
    EXPECT_EQ(shape.triangles.size(), 7u);
    // A binary tree in which each inner node has two children has one inner node fewer than it has
    // leaves: 7 leaves, 6 nodes.
    EXPECT_EQ(shape.axes.size(), 6u);
    // The larger half comes first: 7 leaves split into 4 and 3, then 2 and 2, then single leaves,
    // which makes four levels.
    EXPECT_EQ(shape.maxDepth, 4u) << "halving gives a balanced tree";
    // The count alone would also be 7 if one leaf came up twice and another were lost; the set
    // rules that out.
    std::set<const BVHStaticTriangle*> distinct(shape.triangles.begin(), shape.triangles.end());
    EXPECT_EQ(distinct.size(), 7u);
}

TEST(BVHStaticGeometryBuilder, ManyTrianglesKeepEveryLeaf)
{
    // A grid of 2 x 40 x 40 triangles: every triangle reaches the tree once
    // and the depth stays logarithmic.
    BVHStaticGeometryBuilder builder;
    const int n = 40;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The first corner's height varies from 0 to 6 while the others stay at 0 or 1, so the
            // boxes differ in z as well.
            const V p(float(i), float(j), float((i * j) % 7));
            const V px(float(i + 1), float(j), 0), py(float(i), float(j + 1), 0), pxy(float(i + 1), float(j + 1), 1);
            builder.addTriangle(p, px, pxy);
            builder.addTriangle(p, pxy, py);
        }
    ASSERT_EQ(builder.getNumLeafs(), 2u * n * n);
    ZTSharedPtr<BVHStaticData> data(builder.getStaticData());
    ZTSharedPtr<const BVHStaticNode> root = builder.buildSubtree();
    ASSERT_TRUE(root);
    const TreeShape shape = shapeOf(*root, *data);
    EXPECT_EQ(shape.triangles.size(), 2u * n * n);
    // A perfectly balanced tree over 3200 leaves needs 13 levels; 24 leaves room for uneven splits
    // but not for a chain.
    EXPECT_LE(shape.maxDepth, 24u);
}

namespace {

// The tree build as it was first written (a box pass per node, a
// two-pass partition with reversals): the reference the build must match
// node for node, box bit for box bit.
class ReferenceBuild {
public:
    // Only a reference to the list is kept, so the list must outlive this object. The leaves are
    // not moved: _order holds their positions, and each recursive call rearranges only its own
    // range of it.
    explicit ReferenceBuild(const BVHStaticGeometryBuilder::LeafRefList& leaves) : _leaves(leaves), _order(leaves.size())
    {
        for (std::size_t i = 0; i < _order.size(); ++i) _order[i] = unsigned(i);
    }
    ZTSharedPtr<const BVHStaticNode> build() { return build(0, _order.size()); }

private:
    const V& center(unsigned i) const { return _leaves[i].center; }
    // Puts the leaves whose centre is strictly below the split first and returns how many there
    // are; a centre on the split goes to the second group. Both groups end up reversed: from 5, 6,
    // 7, 8 with 5 and 7 below, the range becomes 7, 5, 8, 6. This order decides in which sequence
    // later boxes are united, so it is part of the result.
    std::size_t partition(std::size_t begin, std::size_t end, unsigned axis, double split)
    {
        std::vector<unsigned> scratch;
        std::size_t below = 0;
        for (std::size_t k = begin; k < end; ++k)
            if (center(_order[k])[axis] < split) scratch.push_back(_order[k]), ++below;
        for (std::size_t k = begin; k < end; ++k)
            if (!(center(_order[k])[axis] < split)) scratch.push_back(_order[k]);
        std::reverse(scratch.begin(), scratch.begin() + below);
        std::reverse(scratch.begin() + below, scratch.end());
        std::copy(scratch.begin(), scratch.end(), _order.begin() + begin);
        return below;
    }
    // Moves the group below the split behind the other one and keeps the order inside each: 7, 5,
    // 8, 6 with below = 2 becomes 8, 6, 7, 5.
    void gather(std::size_t begin, std::size_t end, std::size_t below)
    {
        std::rotate(_order.begin() + begin, _order.begin() + begin + below, _order.begin() + end);
    }
    // Builds the tree over the range [begin, end) of _order. An empty range gives null and a range
    // of one gives the leaf itself, without a node around it.
    ZTSharedPtr<const BVHStaticNode> build(std::size_t begin, std::size_t end)
    {
        const std::size_t n = end - begin;
        if (n == 0) return nullptr;
        if (n == 1) return _leaves[_order[begin]].leaf;
        ZTBoundingBox box;
        // The boxes are united in the order of the range, which can decide whether a side on zero
        // ends up as 0 or -0.
        for (std::size_t k = begin; k < end; ++k) box.expandBy(_leaves[_order[k]].box);
        if (box.empty()) return nullptr;
        const V size = box.getMax() - box.getMin();
        // Picks the broadest side of the box, and on a tie the lower axis, because the comparisons
        // accept equality.
        unsigned axis = size.x() >= size.y() && size.x() >= size.z() ? 0 : size.y() >= size.z() ? 1 : 2;
        // The middle is computed in float and only then widened to double, so it carries float
        // rounding. Computing it in double could put a centre on the other side of the split.
        auto splitValue = [&box](unsigned a) { return double((box.getMin()[a] + box.getMax()[a]) * 0.5f); };
        std::size_t below = partition(begin, end, axis, splitValue(axis));
        // All centres lie on one side, so this axis divides nothing. The other two are tried in
        // ascending order, each at the middle of the same box.
        if (below == 0 || below == n) {
            bool split = false;
            for (unsigned other = 0; other < 3 && !split; ++other) {
                if (other == axis) continue;
                gather(begin, end, below);
                below = partition(begin, end, other, splitValue(other));
                if (below != 0 && below != n) axis = other, split = true;
            }
            // No axis divides the run. Each failed partition has reversed the whole range, so
            // after three of them it stands in reverse order, and the stable sort keeps that order
            // among equal centres. With shared centres 0, 1, 2 becomes 2, 1, 0; below is 2, and
            // reversing the first half gives 1, 2, 0, so leaves 1 and 2 go left and 0 goes right.
            if (!split) {
                gather(begin, end, below);
                std::stable_sort(_order.begin() + begin, _order.begin() + end,
                                 [this, axis](unsigned a, unsigned b) { return center(a)[axis] < center(b)[axis]; });
                // Rounding up keeps both halves non-empty for every n of 2 or more, so the
                // recursion ends.
                below = (n + 1) / 2;
                std::reverse(_order.begin() + begin, _order.begin() + begin + below);
            }
        }
        ZTSharedPtr<const BVHStaticNode> first = build(begin, begin + below), second = build(begin + below, end);
        // A subtree is null when its box is empty. The other one then takes the place of the node,
        // so no binary node gets a null child.
        if (!first) return second;
        if (!second) return first;
        return ZTSharedPtr<const BVHStaticNode>(new BVHStaticBinary(axis, first, second, box));
    }
    const BVHStaticGeometryBuilder::LeafRefList& _leaves;
    std::vector<unsigned> _order;
};

// Compares bytes because == treats 0 and -0 as equal, and the builds must agree on the sign of a
// zero too.
bool sameBits(const V& a, const V& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Both trees have the same nodes: axes, box bits and the very same leaves.
void expectSameTree(const BVHStaticNode* a, const BVHStaticNode* b, int& nodes)
{
    ++nodes;
    const auto* x = dynamic_cast<const BVHStaticBinary*>(a);
    const auto* y = dynamic_cast<const BVHStaticBinary*>(b);
    ASSERT_EQ(x == nullptr, y == nullptr);
    if (!x) {
        // Leaves are compared by address: both builds start from the same leaf objects, so an
        // equal copy would not do.
        EXPECT_EQ(a, b) << "the same leaf";
        return;
    }
    EXPECT_EQ(x->getSplitAxis(), y->getSplitAxis());
    EXPECT_TRUE(sameBits(x->getBoundingBox().getMin(), y->getBoundingBox().getMin()) &&
                sameBits(x->getBoundingBox().getMax(), y->getBoundingBox().getMax()));
    expectSameTree(x->getLeftChild(), y->getLeftChild(), nodes);
    expectSameTree(x->getRightChild(), y->getRightChild(), nodes);
}

} // namespace

TEST(BVHStaticGeometryBuilder, TreesMatchTheFirstWrittenBuild)
{
    // The fixed seed makes a failure come up again in the next run. The generator is shared by the
    // soups, so the later ones depend on what the first one drew.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-50, 50);
    std::uniform_int_distribution<int> coarse(-2, 2);
    struct Soup {
        const char* what;
        std::function<void(BVHStaticGeometryBuilder&)> fill;
    };
    const Soup soups[] = {
        {"random", [&](BVHStaticGeometryBuilder& b) {
             for (int t = 0; t < 3000; ++t) b.addTriangle(V(any(rng), any(rng), any(rng)), V(any(rng), any(rng), any(rng)),
                                                          V(any(rng), any(rng), any(rng)));
         }},
        {"coarse, shared centres and signed zeros", [&](BVHStaticGeometryBuilder& b) {
             for (int t = 0; t < 2000; ++t) {
                 // Multiplying by -0.0f turns 0 and positive numbers into -0 and negative ones
                 // into 0, so both zeros occur in y.
                 const V p(float(coarse(rng)), coarse(rng) * -0.0f, float(coarse(rng)));
                 // The corners lie at heights 0, 1 and -1 around p, so centres fall on y = 0 and
                 // often coincide. Two coordinates of p and two offsets with 5 values each allow
                 // 625 distinct triangles; repeats are dropped by the builder, which leaves at
                 // most 1249 nodes.
                 b.addTriangle(p, p + V(float(coarse(rng)), 1, 0), p - V(float(coarse(rng)), 1, 0));
             }
         }},
        {"flat grid", [&](BVHStaticGeometryBuilder& b) {
             // All z are 0, so the boxes have no extent in z, and neighbouring cells share edges.
             // The 7200 triangles give 14399 nodes.
             for (int i = 0; i < 60; ++i)
                 for (int j = 0; j < 60; ++j) {
                     const V p(float(i), float(j), 0), px(float(i + 1), float(j), 0), py(float(i), float(j + 1), 0),
                         pxy(float(i + 1), float(j + 1), 0);
                     b.addTriangle(p, px, pxy);
                     b.addTriangle(p, pxy, py);
                 }
         }},
    };
    for (const Soup& soup : soups) {
        BVHStaticGeometryBuilder builder;
        soup.fill(builder);
        // The copy has to be taken before buildSubtree, which consumes the list. The copied
        // entries still point to the same leaves, and expectSameTree relies on that.
        BVHStaticGeometryBuilder::LeafRefList leaves = builder.getLeafRefList();
        ZTSharedPtr<const BVHStaticNode> expected = ReferenceBuild(leaves).build();
        ZTSharedPtr<const BVHStaticNode> built = builder.buildSubtree();
        ASSERT_TRUE(expected && built) << soup.what;
        int nodes = 0;
        expectSameTree(built.get(), expected.get(), nodes);
        // Guards against a comparison that passes only because both trees are tiny.
        EXPECT_GT(nodes, 1000) << soup.what;
    }
}

// Boxes whose sides lie on 0 and -0: a union keeps the zero it met last,
// so the split must take the leaves' boxes in the order of the first build
// for the boxes' bits to stay.
TEST(BVHStaticGeometryBuilder, SignedZeroBoxesMatchTheFirstWrittenBuild)
{
    const float coordinates[] = {-0.0f, 0.0f, 1.0f, -1.0f, 0.5f};
    // The generator lives outside the rounds, so each round goes on with new triangles instead of
    // repeating the first.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> pick(0, 4);
    auto corner = [&] { return V(coordinates[pick(rng)], coordinates[pick(rng)], coordinates[pick(rng)]); };
    for (int round = 0; round < 4; ++round) {
        BVHStaticGeometryBuilder builder;
        for (int t = 0; t < 1500; ++t) builder.addTriangle(corner(), corner(), corner());
        BVHStaticGeometryBuilder::LeafRefList leaves = builder.getLeafRefList();
        ZTSharedPtr<const BVHStaticNode> expected = ReferenceBuild(leaves).build();
        ZTSharedPtr<const BVHStaticNode> built = builder.buildSubtree();
        ASSERT_TRUE(expected && built);
        int nodes = 0;
        expectSameTree(built.get(), expected.get(), nodes);
        EXPECT_GT(nodes, 100) << round;
    }
}

// Builds of a few triangles over a handful of coordinates (signed zeros
// among them): runs of two and three leaves whose centres share one axis,
// two or all three, so that the small runs take every way of splitting.
TEST(BVHStaticGeometryBuilder, SmallRunsMatchTheFirstWrittenBuild)
{
    const float coordinates[] = {-0.0f, 0.0f, 1.0f, 2.0f};
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> pick(0, 3);
    auto corner = [&] { return V(coordinates[pick(rng)], coordinates[pick(rng)], coordinates[pick(rng)]); };
    int nodes = 0, trees = 0;
    for (int round = 0; round < 600; ++round) {
        BVHStaticGeometryBuilder builder;
        // The count runs from 2 to 8 with the round. Repeated triangles are dropped, so a tree can
        // have fewer leaves than that.
        for (int t = 0, count = 2 + round % 7; t < count; ++t) builder.addTriangle(corner(), corner(), corner());
        BVHStaticGeometryBuilder::LeafRefList leaves = builder.getLeafRefList();
        ZTSharedPtr<const BVHStaticNode> expected = ReferenceBuild(leaves).build();
        ZTSharedPtr<const BVHStaticNode> built = builder.buildSubtree();
        // A null result is allowed, but both builds must then give it.
        ASSERT_EQ(bool(expected), bool(built)) << round;
        if (!expected) continue;
        expectSameTree(built.get(), expected.get(), nodes);
        ++trees;
    }
    EXPECT_GT(trees, 500);
    // The counter runs over all rounds. An average of 5 triangles makes 9 nodes, so 600 rounds
    // come to about 5400 before repeats are taken off, and 3000 leaves room for those.
    EXPECT_GT(nodes, 3000);
}

// Triangles by positions in a vertex list give the builder what the same
// corners given as vertices give: vertex table, triangles, leaves.
TEST(BVHStaticGeometryBuilder, VertexListIndexFeedsTheSameTables)
{
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> pick(0, 39), coordinate(-3, 3);
    std::vector<V> list;
    for (int i = 0; i < 40; ++i) list.emplace_back(float(coordinate(rng)), float(coordinate(rng)), coordinate(rng) * -0.0f);
    list[7] = V(inf, 0, 0);  // triangles using it go, before any lookup
    list[8] = list[3];       // equal to another entry: one vertex
    for (int round = 0; round < 2; ++round) {
        BVHStaticGeometryBuilder plain, listed;
        BVHVertexListIndex index;
        // The index must know the length of the list before positions are handed to it.
        index.reset(list.size());
        unsigned looked = 0;
        for (int t = 0; t < 500; ++t) {
            const unsigned a = pick(rng), b = pick(rng), c = pick(rng);
            if (round == 1 && t == 250) {
                // A new list: what was kept goes.
                for (V& v : list) v = v + V(1, 0, 0);
                index.reset(list.size());
            }
            plain.addTriangle(list[a], list[b], list[c]);
            // The callback is how the index reads the list: it is given a position and returns the
            // vertex there, and looked counts the calls. Without remembering, 500 triangles would
            // need up to 1500 of them.
            index.addTriangle(listed, a, b, c, [&](unsigned i) {
                ++looked;
                return list[i];
            });
        }
        EXPECT_LE(looked, round == 0 ? 40u : 80u) << "each entry placed once per list";
        const BVHStaticData &p = *plain.getStaticData(), &l = *listed.getStaticData();
        ASSERT_EQ(p.getNumVertices(), l.getNumVertices());
        // Compared by bits, since the z values mix 0 and -0 and the two ways must store the same
        // one.
        for (unsigned i = 0; i < p.getNumVertices(); ++i) EXPECT_TRUE(sameBits(p.getVertex(i), l.getVertex(i))) << i;
        ASSERT_EQ(plain.getNumLeafs(), listed.getNumLeafs());
        for (unsigned i = 0; i < plain.getNumLeafs(); ++i) {
            const auto* x = static_cast<const BVHStaticTriangle*>(plain.getLeafRefList()[i].leaf.get());
            const auto* y = static_cast<const BVHStaticTriangle*>(listed.getLeafRefList()[i].leaf.get());
            for (int k = 0; k < 3; ++k) EXPECT_EQ(x->getIndex(k), y->getIndex(k)) << i;
        }
    }
}

// The nodes of a build stay with whoever holds them: a tree outlives its
// builder, one of its subtrees outlives the rest of the tree, and a tree
// mixes nodes of its own with nodes made on their own.
TEST(BVHStaticGeometryBuilder, NodesOutliveTheirBuilder)
{
    ZTSharedPtr<const BVHStaticNode> root, kept;
    ZTSharedPtr<BVHStaticData> data;
    {
        BVHStaticGeometryBuilder builder;
        builder.reserve(50, 150);
        // The 400 triangles use 801 distinct vertices, so both reserved numbers are exceeded and
        // the storage has to grow while earlier leaves are in use.
        for (int t = 0; t < 400; ++t)  // beyond what was reserved
            builder.addTriangle(V(float(t), 0, 0), V(float(t) + 1, 0, 0), V(float(t), 1, float(t % 3)));
        data = builder.getStaticData();
        root = builder.buildSubtree();
    }
    ASSERT_TRUE(root);
    TreeShape whole;
    root->accept(whole, *data);
    EXPECT_EQ(whole.triangles.size(), 400u);

    const auto* binary = dynamic_cast<const BVHStaticBinary*>(root.get());
    ASSERT_TRUE(binary);
    // The reference count lives in the node itself, so a shared pointer made from the raw child
    // pointer joins the holders it already has.
    kept = binary->getLeftChild();
    TreeShape left;
    kept->accept(left, *data);
    ASSERT_GT(left.triangles.size(), 1u);
    // The box is read from binary here, while root still holds that node; after root is cleared,
    // binary must not be used.
    ZTSharedPtr<const BVHStaticNode> mixed(
        new BVHStaticBinary(0, kept, new BVHStaticTriangle(0, ZTVec3<unsigned>(0, 1, 2)), binary->getBoundingBox()));
    root = nullptr;
    TreeShape part;
    mixed->accept(part, *data);
    // The extra one is the triangle made on its own, which sits beside the subtree of the builder.
    EXPECT_EQ(part.triangles.size(), left.triangles.size() + 1);
}

// A tree over the trees of two builds goes while a subtree of each stays:
// the nodes that go give their holds back to their own builds, and what
// stays is whole.
TEST(BVHStaticGeometryBuilder, TreesOfTwoBuildsGoTogether)
{
    ZTSharedPtr<const BVHStaticNode> roots[2], kept[2];
    ZTSharedPtr<BVHStaticData> data[2];
    std::size_t keptTriangles[2] = {0, 0};
    for (int b = 0; b < 2; ++b) {
        BVHStaticGeometryBuilder builder;
        for (int t = 0; t < 3000; ++t)
            builder.addTriangle(V(float(t), float(b), 0), V(float(t) + 1, float(b), 0), V(float(t), float(b) + 1, float(t % 5)));
        data[b] = builder.getStaticData();
        roots[b] = builder.buildSubtree();
        const auto* binary = dynamic_cast<const BVHStaticBinary*>(roots[b].get());
        ASSERT_TRUE(binary);
        // The cast is used without a check, so the right child must be a binary node. With 3000
        // triangles in a row along x it holds about 1500 of them, and its left child about 750.
        kept[b] = dynamic_cast<const BVHStaticBinary*>(binary->getRightChild())->getLeftChild();
        keptTriangles[b] = shapeOf(*kept[b], *data[b]).triangles.size();
        ASSERT_GT(keptTriangles[b], 100u);
    }
    // The box is left empty, as this node only ties the two trees together and is not queried.
    ZTSharedPtr<const BVHStaticNode> both(new BVHStaticBinary(0, roots[0], roots[1], ZTBoundingBox()));
    // From here both is the only holder of the two roots, so clearing it releases every node
    // outside the kept subtrees.
    roots[0] = roots[1] = nullptr;
    both = nullptr;
    for (int b = 0; b < 2; ++b) {
        const TreeShape shape = shapeOf(*kept[b], *data[b]);
        EXPECT_EQ(shape.triangles.size(), keptTriangles[b]);
        // The corners are stored in ascending order, so index 2 is the largest and checking it
        // covers all three.
        for (const BVHStaticTriangle* t : shape.triangles) EXPECT_LT(t->getIndex(2), data[b]->getNumVertices());
    }
}

namespace {

// The shape of a tree by content: axes, box bits and each leaf's corners
// and material, in the order of the tree.
class TreeContent : public TreeShape {
public:
    std::vector<float> boxes;
    std::vector<unsigned> leaves;

    void apply(const BVHStaticTriangle& t, const BVHStaticData& data) override
    {
        // Four numbers for each leaf: three corners, then the material.
        for (int k = 0; k < 3; ++k) leaves.push_back(t.getIndex(k));
        leaves.push_back(t.getMaterialIndex());
        TreeShape::apply(t, data);
    }
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override
    {
        for (int c = 0; c < 3; ++c) {
            boxes.push_back(node.getBoundingBox().getMin()[c]);
            boxes.push_back(node.getBoundingBox().getMax()[c]);
        }
        // The base class goes down to the children with accept on this same visitor, so the
        // overrides here see them too. The box is written first, so parents come before children.
        TreeShape::apply(node, data);
    }
};

TreeContent contentOf(const BVHStaticNode& root, const BVHStaticData& data)
{
    TreeContent content;
    root.accept(content, data);
    return content;
}

void expectSameContent(const TreeContent& a, const TreeContent& b, const char* what)
{
    EXPECT_EQ(a.axes, b.axes) << what;
    EXPECT_EQ(a.leaves, b.leaves) << what;
    // The sizes must agree before memcmp, which reads the length of a from both arrays.
    ASSERT_EQ(a.boxes.size(), b.boxes.size()) << what;
    EXPECT_EQ(std::memcmp(a.boxes.data(), b.boxes.data(), a.boxes.size() * sizeof(float)), 0) << what;
}

// Triangles with corners on a coarse lattice with both zeros, in two
// materials: fill(builder, from, to) adds those in [from, to).
class CoarseSoup {
public:
    explicit CoarseSoup(unsigned seed, int count)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> coarse(-3, 3);
        auto corner = [&] { return V(float(coarse(rng)), coarse(rng) * -0.0f, float(coarse(rng)) * 0.5f); };
        // The corners are drawn once and stored, so each fill gives the same triangles however
        // many builders take them.
        for (int t = 0; t < count; ++t) _corners.push_back({corner(), corner(), corner()});
    }
    int size() const { return int(_corners.size()); }
    // Parts must be added in ascending order to equal one full fill. Indices are handed out as
    // vertices and materials are first met, and among repeated triangles the first decides the
    // material.
    void fill(BVHStaticGeometryBuilder& builder, int from, int to) const
    {
        for (int t = from; t < to; ++t) {
            // The condition serves as the array index: every seventh triangle, beginning with t =
            // 0, takes the second material. It is set before the triangle, which takes whichever
            // is current.
            builder.setCurrentMaterial(_materials[t % 7 == 0].get());
            builder.addTriangle(_corners[t][0], _corners[t][1], _corners[t][2]);
        }
    }
    void fill(BVHStaticGeometryBuilder& builder) const { fill(builder, 0, size()); }

private:
    std::vector<std::vector<V>> _corners;
    ZTSharedPtr<BVHMaterial> _materials[2] = {new BVHMaterial, new BVHMaterial};
};

} // namespace

// Whether or not its leaves were listed first, a build makes the same tree.
TEST(BVHStaticGeometryBuilder, ListedLeavesMakeTheSameTree)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const CoarseSoup soup(seed, 1200);
        BVHStaticGeometryBuilder plain, listed;
        soup.fill(plain);
        soup.fill(listed);
        // Asking for the list is the point of this line, beyond the count it checks: only listed
        // has its leaves listed before the build.
        ASSERT_EQ(listed.getLeafRefList().size(), listed.getNumLeafs());
        ZTSharedPtr<const BVHStaticNode> a = plain.buildSubtree(), b = listed.buildSubtree();
        ASSERT_TRUE(a && b);
        const TreeContent x = contentOf(*a, *plain.getStaticData()), y = contentOf(*b, *listed.getStaticData());
        EXPECT_GT(x.axes.size(), 100u);
        expectSameContent(x, y, "listed or not");
    }
}

// A builder goes on after a build: the next tree has the triangles added
// since, and a triangle that repeats an earlier one is still dropped.
TEST(BVHStaticGeometryBuilder, BuildsAgainOverTheTrianglesSince)
{
    BVHStaticGeometryBuilder builder;
    const V a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), d(1, 1, 0), e(2, 0, 1);
    builder.addTriangle(a, b, c);
    builder.addTriangle(b, d, c);
    ZTSharedPtr<BVHStaticData> data(builder.getStaticData());
    ZTSharedPtr<const BVHStaticNode> first = builder.buildSubtree();
    ASSERT_TRUE(first);
    EXPECT_TRUE(builder.isEmpty());
    // The corners come in reverse order, which still makes the same set as the first triangle. The
    // builder therefore remembers triangles even after their leaves have left the list.
    builder.addTriangle(c, b, a);  // repeats the first triangle
    builder.addTriangle(b, e, d);
    EXPECT_EQ(builder.vertexIndex(d), 3u) << "the vertex table goes on too";
    ASSERT_EQ(builder.getNumLeafs(), 1u);
    ZTSharedPtr<const BVHStaticNode> second = builder.buildSubtree();
    const auto* leaf = dynamic_cast<const BVHStaticTriangle*>(second.get());
    ASSERT_NE(leaf, nullptr);
    // The indices are those of b, d and e in ascending order. e is vertex 4 because a to d kept
    // their numbers from before the first build.
    EXPECT_EQ(leaf->getIndex(0), 1u);
    EXPECT_EQ(leaf->getIndex(1), 3u);
    EXPECT_EQ(leaf->getIndex(2), 4u);
    // The second build leaves the first tree as it was.
    EXPECT_EQ(shapeOf(*first, *data).triangles.size(), 2u);
}

// Builders on one thread, one inside another or one after another, small
// ones after large ones: each sees only its own vertices and triangles, and
// makes the tree a builder alone makes.
TEST(BVHStaticGeometryBuilder, BuildersOnOneThreadKeepTheirTablesApart)
{
    const CoarseSoup soup(7, 3000);
    BVHStaticGeometryBuilder alone;
    soup.fill(alone);
    // The leaf count has to be read before the build, which empties the list.
    const unsigned vertices = alone.getStaticData()->getNumVertices(), leaves = alone.getNumLeafs();
    ZTSharedPtr<const BVHStaticNode> aloneRoot = alone.buildSubtree();
    ASSERT_TRUE(aloneRoot);
    const TreeContent expected = contentOf(*aloneRoot, *alone.getStaticData());

    for (int round = 0; round < 3; ++round) {
        BVHStaticGeometryBuilder outer;
        // outer stops halfway and stays unfinished while inner and small work, so anything they
        // left in its tables would show in its counts or its tree.
        soup.fill(outer, 0, soup.size() / 2);
        {
            // In between, a builder of the same triangles and one of a few.
            BVHStaticGeometryBuilder inner, small;
            soup.fill(inner);
            small.addTriangle(V(9, 9, 9), V(8, 9, 9), V(9, 8, 9));
            EXPECT_EQ(small.getStaticData()->getNumVertices(), 3u);
            EXPECT_EQ(small.getNumLeafs(), 1u);
            EXPECT_EQ(inner.getStaticData()->getNumVertices(), vertices);
            ASSERT_EQ(inner.getNumLeafs(), leaves);
            ZTSharedPtr<const BVHStaticNode> innerRoot = inner.buildSubtree();
            ASSERT_TRUE(innerRoot);
            expectSameContent(contentOf(*innerRoot, *inner.getStaticData()), expected, "inner");
        }
        soup.fill(outer, soup.size() / 2, soup.size());
        EXPECT_EQ(outer.getStaticData()->getNumVertices(), vertices);
        ASSERT_EQ(outer.getNumLeafs(), leaves);
        ZTSharedPtr<const BVHStaticNode> outerRoot = outer.buildSubtree();
        ASSERT_TRUE(outerRoot);
        expectSameContent(contentOf(*outerRoot, *outer.getStaticData()), expected, "outer");
    }
    for (int small = 0; small < 3; ++small) {
        BVHStaticGeometryBuilder builder;
        builder.addTriangle(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
        builder.addTriangle(V(1, 0, 0), V(0, 1, 0), V(0, 0, 0));
        EXPECT_EQ(builder.getNumLeafs(), 1u);
        // Vertex numbers start at 0 in each new builder, so (0, 1, 0) is 2 and the first new
        // vertex gets 3. Entries left over from the large builders would make both higher.
        EXPECT_EQ(builder.vertexIndex(V(0, 1, 0)), 2u);
        EXPECT_EQ(builder.vertexIndex(V(0, 0, 1)), 3u);
    }
}

// Builders on several threads at once, and one filled on a thread that has
// ended and built on another: every tree is the one a builder alone makes.
TEST(BVHStaticGeometryBuilder, BuildersOnThreadsMakeTheSameTrees)
{
    const CoarseSoup soup(11, 2000);
    BVHStaticGeometryBuilder alone;
    soup.fill(alone);
    ZTSharedPtr<const BVHStaticNode> aloneRoot = alone.buildSubtree();
    ASSERT_TRUE(aloneRoot);
    const TreeContent expected = contentOf(*aloneRoot, *alone.getStaticData());

    // One slot for each round of each thread, made beforehand. Thread t writes only 3 * t to 3 * t
    // + 2, so thread 2 fills slots 6 to 8 and no lock is needed.
    std::vector<TreeContent> made(4 * 3);
    std::vector<std::thread> threads;
    // t is captured by value because the loop variable changes while the threads run; soup and
    // made are captured by reference and outlive them.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                BVHStaticGeometryBuilder builder;
                soup.fill(builder);
                ZTSharedPtr<const BVHStaticNode> root = builder.buildSubtree();
                // A missing tree leaves its slot empty, and the comparison at the end then fails,
                // since expected is not empty. Only the numbers are used later, because root and
                // its leaves go at the end of the round.
                if (root) made[3 * t + round] = contentOf(*root, *builder.getStaticData());
            }
        });
    ZTSharedPtr<BVHStaticGeometryBuilder> handed(new BVHStaticGeometryBuilder);
    std::thread filler([&] { soup.fill(*handed, 0, soup.size() / 2); });
    for (std::thread& thread : threads) thread.join();
    // The join must come before the second half is added: it ends the filler's use of the builder
    // and makes its work visible to this thread.
    filler.join();
    soup.fill(*handed, soup.size() / 2, soup.size());
    ZTSharedPtr<const BVHStaticNode> handedRoot = handed->buildSubtree();
    ASSERT_TRUE(handedRoot);
    expectSameContent(contentOf(*handedRoot, *handed->getStaticData()), expected, "handed over");
    handed = nullptr;
    // Runs after all joins, so the slots are read only once their writers have ended.
    for (const TreeContent& content : made) expectSameContent(content, expected, "on a thread");
}
