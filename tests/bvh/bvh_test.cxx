/*
 * Checks bounding spheres and boxes, the bounds and parent links that groups keep, static geometry
 * with its materials, and segment hits. The early tests compare against values small enough to
 * work out by hand. The last one has no such values: it fills one vertex table with random
 * triangles, has build() arrange them into a tree, and compares what the segment visitor finds
 * there with bruteForce(), which reads the same vertices without a tree. Bounds are computed on
 * request and then kept until invalidated, so several checks ask for a bound first merely to bring
 * a node into the valid state.
 */
#include <zentor/bvh/BVHBoundingBoxVisitor.hxx>
#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticNode.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>

using namespace zentor;

namespace {

// A node with a fixed sphere.
class SphereNode : public BVHNode {
public:
    explicit SphereNode(const ZTBoundingSphere& s) : _sphere(s) {}
    // Visitors find nothing here; the node matters only through the sphere it gives its parents.
    void accept(BVHVisitor&) override {}
    ZTBoundingSphere computeBoundingSphere() const override { return _sphere; }

private:
    ZTBoundingSphere _sphere;
};

// Counts the invalidations that arrive, so a test can tell one that stopped at a child from one
// that reached a group which was already dirty.
class CountingGroup : public BVHGroup {
public:
    void invalidateBound() override
    {
        ++invalidations;
        // The base call must stay: it does the real invalidation, and without it isBoundDirty()
        // would not follow the count.
        BVHGroup::invalidateBound();
    }
    int invalidations = 0;
};

ZTSharedPtr<BVHNode> sphere(double x, double y, double z, double r)
{
    return ZTSharedPtr<BVHNode>(new SphereNode(ZTBoundingSphere(ZTVec3<double>(x, y, z), r)));
}

} // namespace

TEST(ZTBoundingSphere, ExpandBySphere)
{
    struct Case {
        const char* name;
        ZTBoundingSphere a, b, expected;
    };
    const ZTVec3<double> o(0, 0, 0);
    // In the last case the spheres reach from x = -1 to 1 and from 3 to 5. The smallest sphere
    // around both spans -1 to 5, which gives centre 2 and radius 3. In the cases before it one
    // sphere is empty or lies within the other, so the result equals one of the inputs.
    const Case cases[] = {
        {"empty other", ZTBoundingSphere(o, 1), ZTBoundingSphere(), ZTBoundingSphere(o, 1)},
        {"empty this", ZTBoundingSphere(), ZTBoundingSphere(o, 2), ZTBoundingSphere(o, 2)},
        {"coincident centres", ZTBoundingSphere(o, 1), ZTBoundingSphere(o, 3), ZTBoundingSphere(o, 3)},
        {"other inside", ZTBoundingSphere(o, 5), ZTBoundingSphere(ZTVec3<double>(1, 0, 0), 1), ZTBoundingSphere(o, 5)},
        {"this inside", ZTBoundingSphere(ZTVec3<double>(1, 0, 0), 1), ZTBoundingSphere(o, 5), ZTBoundingSphere(o, 5)},
        {"apart", ZTBoundingSphere(o, 1), ZTBoundingSphere(ZTVec3<double>(4, 0, 0), 1),
         ZTBoundingSphere(ZTVec3<double>(2, 0, 0), 3)},
    };
    for (const Case& c : cases) {
        ZTBoundingSphere s = c.a;
        s.expandBy(c.b);
        EXPECT_EQ(s.getCenter(), c.expected.getCenter()) << c.name;
        EXPECT_DOUBLE_EQ(s.getRadius(), c.expected.getRadius()) << c.name;
    }
    ZTBoundingSphere p;
    // A point added to an empty sphere gives radius 0, which still counts as non-empty. The second
    // point lies 2 away, so the centre moves to the midpoint and the radius becomes 1.
    p.expandBy(ZTVec3<double>(1, 2, 3));
    EXPECT_EQ(p.getRadius(), 0.0);
    p.expandBy(ZTVec3<double>(3, 2, 3));
    EXPECT_EQ(p.getCenter(), ZTVec3<double>(2, 2, 3));
    EXPECT_EQ(p.getRadius(), 1.0);

    ZTBoundingSphere fromBox;
    // The sphere goes through the corners of the box: half the diagonal of a cube with side 2 is
    // sqrt(3).
    fromBox.expandBy(ZTBoundingBox(ZTVec3<float>(0, 0, 0), ZTVec3<float>(2, 2, 2)));
    EXPECT_EQ(fromBox.getCenter(), ZTVec3<double>(1, 1, 1));
    EXPECT_DOUBLE_EQ(fromBox.getRadius(), std::sqrt(3.0));
    fromBox.expandBy(ZTBoundingBox());  // empty box: nothing
    EXPECT_DOUBLE_EQ(fromBox.getRadius(), std::sqrt(3.0));

    ZTBoundingBox box;
    EXPECT_TRUE(box.empty());
    // The other direction takes centre minus and plus radius on each axis, here 1 - 1 = 0 and 1 +
    // 1 = 2.
    box.expandBy(ZTBoundingSphere(ZTVec3<double>(1, 1, 1), 1));
    EXPECT_EQ(box.getMin(), ZTVec3<float>(0, 0, 0));
    EXPECT_EQ(box.getMax(), ZTVec3<float>(2, 2, 2));
}

TEST(BVHGroup, SphereOfChildren)
{
    ZTSharedPtr<BVHGroup> g(new BVHGroup);
    EXPECT_TRUE(g->getBoundingSphere().empty());
    // An empty child must not add its centre as a point, or the group would stop being empty.
    g->addChild(ZTSharedPtr<BVHNode>(new SphereNode(ZTBoundingSphere())));
    EXPECT_TRUE(g->getBoundingSphere().empty());
    g->addChild(sphere(1, 2, 3, 4));
    EXPECT_EQ(g->getBoundingSphere().getCenter(), ZTVec3<double>(1, 2, 3));
    EXPECT_EQ(g->getBoundingSphere().getRadius(), 4.0);
    g->addChild(sphere(1, 2, 3, 6));  // coincident centre, larger
    EXPECT_EQ(g->getBoundingSphere().getRadius(), 6.0);
    g->addChild(sphere(2, 2, 3, 1));  // inside
    EXPECT_EQ(g->getBoundingSphere().getCenter(), ZTVec3<double>(1, 2, 3));
    EXPECT_EQ(g->getBoundingSphere().getRadius(), 6.0);
}

TEST(BVHGroup, ParentBookkeeping)
{
    ZTSharedPtr<CountingGroup> g(new CountingGroup);
    ZTSharedPtr<BVHNode> child = sphere(0, 0, 0, 1);
    g->addChild(child);
    ASSERT_EQ(g->getNumChildren(), 1u);
    ASSERT_EQ(child->getParents().size(), 1u);
    // Computing the sphere clears the dirty flag. The checks below need that, because an
    // invalidation does not travel on from a node that is already dirty.
    g->getBoundingSphere();
    EXPECT_FALSE(g->isBoundDirty());

    // Adding again or adding null changes nothing and does not invalidate.
    const int before = g->invalidations;
    g->addChild(child);
    g->addChild(ZTSharedPtr<BVHNode>());
    EXPECT_EQ(g->getNumChildren(), 1u);
    EXPECT_EQ(child->getParents().size(), 1u);
    EXPECT_FALSE(g->isBoundDirty());
    EXPECT_EQ(g->invalidations, before);

    // Removing a stranger leaves the bound valid.
    g->removeChild(sphere(5, 5, 5, 1));
    EXPECT_FALSE(g->isBoundDirty());

    // A dirty child reaches its parent once; already dirty, it stops.
    child->invalidateBound();
    EXPECT_EQ(g->invalidations, before + 1);
    EXPECT_TRUE(g->isBoundDirty());
    child->invalidateBound();
    EXPECT_EQ(g->invalidations, before + 1);

    // After clear the former child no longer reaches the group.
    g->getBoundingSphere();
    g->clear();
    EXPECT_EQ(g->getNumChildren(), 0u);
    EXPECT_TRUE(child->getParents().empty());
    // Both bounds are made valid again. Otherwise the child's invalidation could stop at the child
    // itself, and the unchanged count would prove nothing about the removed link.
    g->getBoundingSphere();
    child->getBoundingSphere();
    // Taken after clear(), so an invalidation by clear() itself does not enter the comparison.
    const int cleared = g->invalidations;
    child->invalidateBound();
    EXPECT_EQ(g->invalidations, cleared);
    EXPECT_FALSE(g->isBoundDirty());

    // A node in two groups; destroying one group unregisters it.
    ZTSharedPtr<BVHGroup> a(new BVHGroup), b(new BVHGroup);
    a->addChild(child);
    b->addChild(child);
    EXPECT_EQ(child->getParents().size(), 2u);
    // This was the only owner of the group, so it is destroyed here and must take itself out of
    // the child's parent list; that list would otherwise keep a dangling pointer.
    a.reset();
    ASSERT_EQ(child->getParents().size(), 1u);
    EXPECT_EQ(child->getParents()[0], b.get());
    b->removeChild(child);
    EXPECT_TRUE(child->getParents().empty());

    // No cycles: a group cannot hold itself or an ancestor.
    ZTSharedPtr<BVHGroup> top(new BVHGroup), middle(new BVHGroup);
    // This link is valid and makes top an ancestor of middle; the next two calls must be refused.
    top->addChild(middle);
    middle->addChild(top);
    middle->addChild(middle);
    EXPECT_EQ(middle->getNumChildren(), 0u);
    EXPECT_TRUE(top->getParents().empty());
    EXPECT_TRUE(top->getBoundingSphere().empty());
}

TEST(BVHStatic, GeometryLinesAndMaterials)
{
    ZTSharedPtr<BVHStaticData> data(new BVHStaticData);
    data->addVertex(ZTVec3<float>(0, 0, 0));
    data->addVertex(ZTVec3<float>(2, 0, 0));
    data->addVertex(ZTVec3<float>(0, 2, 0));
    ZTSharedPtr<const BVHMaterial> grass(new BVHMaterial);
    EXPECT_EQ(data->addMaterial(grass), 0u);
    EXPECT_EQ(data->getMaterial(0), grass.get());
    // An index past the table yields null instead of failing, so callers must be ready for a
    // missing material.
    EXPECT_EQ(data->getMaterial(1), nullptr);
    data->trim();

    ZTSharedPtr<const BVHStaticNode> tri(new BVHStaticTriangle(0, ZTVec3<unsigned>(0, 1, 2)));
    ZTSharedPtr<BVHStaticGeometry> geometry(new BVHStaticGeometry(tri, data));
    const ZTBoundingSphere& s = geometry->getBoundingSphere();
    // The sphere comes from the triangle's box, (0, 0, 0) to (2, 2, 0): centre (1, 1, 0), half
    // diagonal sqrt(2).
    EXPECT_EQ(s.getCenter(), ZTVec3<double>(1, 1, 0));
    EXPECT_DOUBLE_EQ(s.getRadius(), std::sqrt(2.0));
    EXPECT_EQ(static_cast<const BVHStaticTriangle*>(tri.get())->computeCenter(*data),
              ZTVec3<float>(0, 0, 0) + (ZTVec3<float>(2, 0, 0) + ZTVec3<float>(0, 2, 0)) * 0.33333334f);

    // The box visitor takes a binary node's box without descending.
    ZTBoundingBox stored(ZTVec3<float>(-5, -5, -5), ZTVec3<float>(5, 5, 5));
    // The stored box is deliberately larger than the triangles' own. A visitor that went down to
    // the leaves would report a minimum of 0 instead of -5.
    ZTSharedPtr<const BVHStaticNode> binary(new BVHStaticBinary(0, tri, tri, stored));
    BVHBoundingBoxVisitor box;
    binary->accept(box, *data);
    EXPECT_EQ(box.getBox().getMin(), stored.getMin());

    BVHLineGeometry zero(ZTSegment(ZTVec3<float>(1, 2, 3), ZTVec3<float>(1, 2, 3)), BVHLineGeometry::CarrierWire);
    EXPECT_EQ(zero.getBoundingSphere().getCenter(), ZTVec3<double>(1, 2, 3));
    EXPECT_EQ(zero.getBoundingSphere().getRadius(), 0.0);
    // The sphere sits at the midpoint with half the length as radius: 4 / 2 = 2.
    BVHLineGeometry line(ZTSegment(ZTVec3<float>(0, 0, 0), ZTVec3<float>(4, 0, 0)), BVHLineGeometry::CarrierCatapult);
    EXPECT_EQ(line.getBoundingSphere().getCenter(), ZTVec3<double>(2, 0, 0));
    EXPECT_EQ(line.getBoundingSphere().getRadius(), 2.0);
    EXPECT_EQ(line.getType(), 0);

    BVHMaterial m;
    EXPECT_TRUE(m.get_solid());
    EXPECT_EQ(m.get_friction_factor(), 1.0);
    EXPECT_EQ(m.get_rolling_friction(), 0.02);
    EXPECT_EQ(m.get_bumpiness(), 0.0);
    EXPECT_EQ(m.get_load_resistance(), 1e30);
    // A solid property decides from then on, read at every call.
    ZTSharedPtr<ZTPropertyNode> live(new ZTPropertyNode);
    live->setBoolValue(false);
    m.set_solid_property(live);
    EXPECT_TRUE(m.is_solid_from_property());
    EXPECT_FALSE(m.get_solid());
    live->setBoolValue(true);
    EXPECT_TRUE(m.get_solid());
    // The plain flag is stored but hidden while a property is set. It shows again once the
    // property is removed, hence the false at the end.
    m.set_solid(false);
    EXPECT_TRUE(m.get_solid());
    m.set_solid_property(nullptr);
    EXPECT_FALSE(m.is_solid_from_property());
    EXPECT_FALSE(m.get_solid());

    std::ostringstream out;
    out << ZTVec3<double>(1, 2.5, -3);
    EXPECT_EQ(out.str(), "[ 1, 2.5, -3 ]");
}

namespace {

// A median-split tree over triangles, as the scene builder makes them.
ZTSharedPtr<const BVHStaticNode> build(const BVHStaticData& data, std::vector<const BVHStaticTriangle*> leaves,
                                       std::vector<ZTSharedPtr<const BVHStaticNode>>& keep)
{
    // Ends the recursion and hands the leaf to a shared pointer. The list must not be empty: zero
    // leaves would split into zero and zero without end.
    if (leaves.size() == 1) return ZTSharedPtr<const BVHStaticNode>(leaves[0]);
    // box encloses whole triangles and becomes the node's bound; centers encloses only their
    // centres and serves to choose the split axis.
    ZTBoundingBox box, centers;
    for (const BVHStaticTriangle* t : leaves) {
        box.expandBy(t->computeBoundingBox(data));
        centers.expandBy(t->computeCenter(data));
    }
    const ZTVec3<float> size = centers.getSize();
    // Picks the axis on which the centres spread most, the lower axis on a tie. A size of (4, 9,
    // 2) fails the first test, then 9 >= 2 gives axis 1.
    const unsigned axis = size.x() >= size.y() && size.x() >= size.z() ? 0 : (size.y() >= size.z() ? 1 : 2);
    std::sort(leaves.begin(), leaves.end(), [&](const BVHStaticTriangle* a, const BVHStaticTriangle* b) {
        return a->computeCenter(data)[axis] < b->computeCenter(data)[axis];
    });
    // Splitting by count, not by position, keeps both halves non-empty even when all centres
    // coincide; 5 leaves become 2 and 3.
    const std::size_t half = leaves.size() / 2;
    auto first = build(data, std::vector<const BVHStaticTriangle*>(leaves.begin(), leaves.begin() + half), keep);
    auto second = build(data, std::vector<const BVHStaticTriangle*>(leaves.begin() + half, leaves.end()), keep);
    // The first child holds the lower centres along the axis, so the child order agrees with the
    // axis stored in the node.
    return ZTSharedPtr<const BVHStaticNode>(new BVHStaticBinary(axis, first, second, box));
}

// The nearest hit parameter of the segment over all triangles, or -1. A
// triangle counts as hit up to the visitor's tolerance outside its edges.
double bruteForce(const BVHStaticData& data, const std::vector<ZTVec3<unsigned>>& tris,
                  const ZTVec3<double>& s, const ZTVec3<double>& d)
{
    const double eps = 1e-4;
    double best = -1;
    for (const ZTVec3<unsigned>& t : tris) {
        const ZTVec3<double> a(data.getVertex(t[0])), b(data.getVertex(t[1])), c(data.getVertex(t[2]));
        // Plane intersection, then inside-test by barycentric coordinates.
        const ZTVec3<double> n = cross(b - a, c - a);
        const double denom = dot(n, d);
        // Skips segments parallel to the plane. A collapsed triangle has a zero normal and ends
        // here too, which keeps n2 below from being a zero divisor.
        if (denom == 0) continue;
        // The fraction of the segment at which it meets the plane. From z = 1 with d.z = -2
        // towards the plane z = 0 it is -1 / -2 = 0.5; values outside 0 to 1 lie beyond an end.
        const double u = dot(n, a - s) / denom;
        if (u < 0 || u > 1) continue;
        const ZTVec3<double> p = s + u * d;
        const double n2 = dot(n, n);
        // Weights of b and c in p = a + beta * (b - a) + gamma * (c - a). Dividing by n2 makes
        // them independent of the triangle's size, so eps is relative to it.
        const double beta = dot(cross(p - a, c - a), n) / n2, gamma = dot(cross(b - a, p - a), n) / n2;
        if (beta >= -eps && gamma >= -eps && beta + gamma <= 1 + eps && (best < 0 || u < best)) best = u;
    }
    return best;
}

} // namespace

TEST(BVHLineSegmentVisitor, NearestHitMatchesBruteForce)
{
    // The fixed seed repeats the same sequence, so a failing k can be reproduced.
    std::mt19937 rng(20261221);
    std::uniform_real_distribution<float> pos(-100, 100), off(-8, 8);
    ZTSharedPtr<BVHStaticData> data(new BVHStaticData);
    ZTSharedPtr<const BVHMaterial> materials[2] = {ZTSharedPtr<const BVHMaterial>(new BVHMaterial),
                                                   ZTSharedPtr<const BVHMaterial>(new BVHMaterial)};
    data->addMaterial(materials[0]);
    data->addMaterial(materials[1]);
    std::vector<ZTVec3<unsigned>> tris;
    std::vector<const BVHStaticTriangle*> leaves;
    for (unsigned i = 0; i < 2000; ++i) {
        const ZTVec3<float> c(pos(rng), pos(rng), pos(rng));
        const unsigned a = data->addVertex(c + ZTVec3<float>(off(rng), off(rng), off(rng)));
        const unsigned b = data->addVertex(c + ZTVec3<float>(off(rng), off(rng), off(rng)));
        const unsigned d = data->addVertex(c + ZTVec3<float>(off(rng), off(rng), off(rng)));
        tris.emplace_back(a, b, d);
        // Takes the same three indices as tris, so tree and brute force see identical triangles; i
        // % 2 alternates between the two materials.
        leaves.push_back(new BVHStaticTriangle(i % 2, ZTVec3<unsigned>(a, b, d)));
    }
    std::vector<ZTSharedPtr<const BVHStaticNode>> keep;
    ZTSharedPtr<BVHGroup> root(new BVHGroup);
    root->addChild(ZTSharedPtr<BVHNode>(new BVHStaticGeometry(build(*data, leaves, keep), data)));

    int hits = 0;
    // Wider than the range of the triangles, so segments can also start, end or pass outside the
    // tree.
    std::uniform_real_distribution<double> far(-150, 150);
    for (int k = 0; k < 500; ++k) {
        const ZTVec3<double> s(far(rng), far(rng), far(rng)), e(far(rng), far(rng), far(rng));
        // A visitor keeps its hit and its shortened segment, so each query needs a new one.
        BVHLineSegmentVisitor lsv(s, e);
        root->accept(lsv);
        // The direction is not normalised, so the result is a fraction of the segment and -1 can
        // stand for no hit.
        const double expected = bruteForce(*data, tris, s, e - s);
        ASSERT_EQ(lsv.hasHit(), expected >= 0) << k;
        if (!lsv.hasHit()) continue;
        ++hits;
        const ZTVec3<double> want = s + expected * (e - s);
        // The allowed error grows with the segment: at length 200 it is 0.02.
        EXPECT_LE(dist(lsv.getPoint(), want), 1e-4 * norm(e - s)) << k;
        EXPECT_NEAR(norm(lsv.getNormal()), 1.0, 1e-6);  // normalised in single precision
        EXPECT_NE(lsv.getMaterial(), nullptr);
    }
    EXPECT_GT(hits, 50);  // the soup is dense enough to test something
}
