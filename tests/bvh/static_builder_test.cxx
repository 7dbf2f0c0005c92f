#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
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
    std::vector<const BVHStaticTriangle*> triangles;
    std::vector<unsigned> axes;
    unsigned depth = 0, maxDepth = 0;

    void apply(const BVHStaticTriangle& t, const BVHStaticData&) override
    {
        triangles.push_back(&t);
        maxDepth = std::max(maxDepth, depth + 1);
    }
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override
    {
        axes.push_back(node.getSplitAxis());
        ++depth;
        EXPECT_NE(node.getLeftChild(), nullptr);
        EXPECT_NE(node.getRightChild(), nullptr);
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
    EXPECT_EQ(builder->getCurrentMaterialIndex(), 4294967295u);

    ZTSharedPtr<BVHMaterial> grass(new BVHMaterial), rock(new BVHMaterial);
    builder->setCurrentMaterial(nullptr);  // null takes an entry too
    EXPECT_EQ(builder->getCurrentMaterialIndex(), 0u);
    EXPECT_EQ(builder->materialIndex(grass.get()), 1u);
    EXPECT_EQ(builder->materialIndex(grass.get()), 1u);
    builder->setCurrentMaterial(rock.get());
    EXPECT_EQ(builder->getCurrentMaterialIndex(), 2u);
    EXPECT_EQ(ZTReferenced::referenceCount(rock.get()), 2u) << "the table keeps a reference";

    const V a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), d(1, 1, 0);
    EXPECT_EQ(builder->vertexIndex(a), 0u);
    EXPECT_EQ(builder->vertexIndex(V(-0.0f, 0, 0)), 0u) << "exact float comparison: -0 equals 0";
    builder->addTriangle(a, b, c);
    builder->setCurrentMaterial(grass.get());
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
    EXPECT_EQ(data.getNumVertices(), 4u) << "no vertex of a skipped triangle is kept";
    EXPECT_EQ(data.getNumMaterials(), 3u);

    struct Expected {
        unsigned i0, i1, i2, material;
    };
    const Expected expected[] = {{0, 1, 2, 2}, {0, 2, 3, 1}, {0, 0, 1, 1}};
    unsigned k = 0;
    for (const auto& ref : builder->getLeafRefList()) {
        const auto* t = dynamic_cast<const BVHStaticTriangle*>(ref.leaf.get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getIndex(0), expected[k].i0) << k;
        EXPECT_EQ(t->getIndex(1), expected[k].i1) << k;
        EXPECT_EQ(t->getIndex(2), expected[k].i2) << k;
        EXPECT_EQ(t->getMaterialIndex(), expected[k].material) << k;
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
        EXPECT_EQ(below->getIndex(0), 0u) << c.name;
    }

    BVHStaticGeometryBuilder empty;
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
    EXPECT_EQ(shape.axes.size(), 6u);
    EXPECT_EQ(shape.maxDepth, 4u) << "halving gives a balanced tree";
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
    EXPECT_LE(shape.maxDepth, 24u);
}
