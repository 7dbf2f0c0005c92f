// The nearest-hit rules of the segment visitor: tolerance at edges, the
// shrinking segment, near-first order, frames and moving frames.
#include <zentor/bvh/BVHLineSegmentVisitor.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHMovingTransform.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticNode.hxx>

using namespace zentor;

namespace {

using V3 = ZTVec3<double>;
using F3 = ZTVec3<float>;

struct Triangle {
    F3 a, b, c;
    const BVHMaterial* material;  // null: none
};

// Static geometry over the triangles; the material table holds the given
// materials, each triangle pointing at its own (index past the table: none).
class Soup {
public:
    explicit Soup(const std::vector<Triangle>& triangles)
    {
        data = new BVHStaticData;
        for (const Triangle& t : triangles) {
            const unsigned i = data->addVertex(t.a);
            data->addVertex(t.b);
            data->addVertex(t.c);
            unsigned m = ~0u;
            if (t.material) m = data->addMaterial(ZTSharedPtr<const BVHMaterial>(t.material));
            leaves.emplace_back(new BVHStaticTriangle(m, ZTVec3<unsigned>(i, i + 1, i + 2)));
        }
    }
    // One leaf, or a binary node over the first two split on an axis.
    ZTSharedPtr<BVHNode> geometry(unsigned axis = 0) const
    {
        ZTSharedPtr<const BVHStaticNode> root = leaves[0];
        if (leaves.size() > 1) {
            ZTBoundingBox box;
            for (unsigned i = 0; i < data->getNumVertices(); ++i) box.expandBy(data->getVertex(i));
            root = new BVHStaticBinary(axis, leaves[0], leaves[1], box);
        }
        return ZTSharedPtr<BVHNode>(new BVHStaticGeometry(root, data));
    }

    ZTSharedPtr<BVHStaticData> data;
    std::vector<ZTSharedPtr<const BVHStaticNode>> leaves;
};

// The unit square in z = 0 as two triangles meeting on the diagonal x + y = 1.
std::vector<Triangle> square(const BVHMaterial* m = nullptr)
{
    return {{F3(0, 0, 0), F3(1, 0, 0), F3(0, 1, 0), m}, {F3(1, 0, 0), F3(1, 1, 0), F3(0, 1, 0), m}};
}

// Exposes the sphere and box tests.
class Probe : public BVHLineSegmentVisitor {
public:
    using BVHLineSegmentVisitor::BVHLineSegmentVisitor;
    using BVHLineSegmentVisitor::intersects;
};

ZTSharedPtr<const BVHMaterial> material() { return ZTSharedPtr<const BVHMaterial>(new BVHMaterial); }

} // namespace

TEST(BVHLineSegmentVisitor, TriangleCases)
{
    struct Case {
        const char* name;
        V3 start, end;
        bool hit;
        V3 point;
    };
    const Case cases[] = {
        {"inside", V3(0.25, 0.25, 1), V3(0.25, 0.25, -1), true, V3(0.25, 0.25, 0)},
        {"shared edge", V3(0.5, 0.5, 1), V3(0.5, 0.5, -1), true, V3(0.5, 0.5, 0)},
        {"shared corner", V3(1, 0, 1), V3(1, 0, -1), true, V3(1, 0, 0)},
        {"outer edge", V3(0.5, 0, 1), V3(0.5, 0, -1), true, V3(0.5, 0, 0)},
        {"ends on it (t = a)", V3(0.25, 0.25, 1), V3(0.25, 0.25, 0), true, V3(0.25, 0.25, 0)},
        {"ends short of it", V3(0.25, 0.25, 1), V3(0.25, 0.25, 0.001), false, V3()},
        {"starts on it", V3(0.25, 0.25, 0), V3(0.25, 0.25, -1), true, V3(0.25, 0.25, 0)},
        {"starts beyond it", V3(0.25, 0.25, -0.001), V3(0.25, 0.25, -1), false, V3()},
        {"from below", V3(0.25, 0.5, -1), V3(0.25, 0.5, 1), true, V3(0.25, 0.5, 0)},
        {"slanted", V3(-1, 0.5, 1), V3(1, 0.5, -1), true, V3(0, 0.5, 0)},
        {"in the plane", V3(-1, 0.5, 0), V3(2, 0.5, 0), false, V3()},
    };
    const ZTSharedPtr<const BVHMaterial> grass = material();
    Soup soup(square(grass.get()));
    const ZTSharedPtr<BVHNode> geometry = soup.geometry();
    for (const Case& c : cases) {
        BVHLineSegmentVisitor lsv(c.start, c.end);
        geometry->accept(lsv);
        EXPECT_EQ(lsv.hasHit(), c.hit) << c.name;
        EXPECT_EQ(lsv.getStart(), c.start) << c.name;
        if (lsv.hasHit() != c.hit) continue;
        if (!c.hit) {
            EXPECT_LT(dist(lsv.getPoint(), c.end), 1e-12) << c.name;
            continue;
        }
        EXPECT_LT(dist(lsv.getPoint(), c.point), 1e-6) << c.name;
        EXPECT_EQ(lsv.getNormal(), V3(0, 0, 1)) << c.name;
        EXPECT_EQ(lsv.getMaterial(), grass.get()) << c.name;
        EXPECT_EQ(lsv.getId(), 0u) << c.name;
        EXPECT_EQ(lsv.getLinearVelocity(), V3()) << c.name;
    }
}

TEST(BVHLineSegmentVisitor, EdgeTolerance)
{
    // One triangle alone, its box the unit square: just outside its long
    // edge, inside the tolerance of 1e-4 of its size, it is still hit.
    Soup soup({square()[0]});
    struct Case {
        double x;
        bool hit;
    };
    for (const Case& c : {Case{0.5, true}, Case{0.50004, true}, Case{0.50009, true}, Case{0.5002, false},
                          Case{0.501, false}}) {
        BVHLineSegmentVisitor lsv(V3(c.x, 0.5, 1), V3(c.x, 0.5, -1));
        soup.geometry()->accept(lsv);
        EXPECT_EQ(lsv.hasHit(), c.hit) << c.x;
    }
}

TEST(BVHLineSegmentVisitor, DegenerateAndMaterialless)
{
    // A triangle collapsed to a line is never hit; one without a material
    // index in the table gives a null material.
    Soup flat({{F3(0, 0, 0), F3(1, 0, 0), F3(2, 0, 0), nullptr}});
    BVHLineSegmentVisitor miss(V3(1, 0, 1), V3(1, 0, -1));
    flat.geometry()->accept(miss);
    EXPECT_FALSE(miss.hasHit());

    Soup bare(square());
    BVHLineSegmentVisitor hit(V3(0.2, 0.2, 1), V3(0.2, 0.2, -1));
    bare.geometry()->accept(hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(hit.getMaterial(), nullptr);
}

// Far from the origin a triangle whose vertices rounded onto one point or
// one line (the rows at a pole) has a float determinant of rounding noise:
// the hit test would accept it, at a height the noise picks. Such
// triangles are no hits; a thin one that is still a triangle at that
// precision is hit.
TEST(BVHLineSegmentVisitor, TrianglesFlatWithinTheirFloatRoundingAreNoHits)
{
    const F3 a(25722.1934f, 81.4108353f, -145.452103f), b(29211.6484f, 7.62939453e-06f, -130.475815f);
    const F3 m(27466.9219f, 40.7054214f, -137.963959f);
    struct Case {
        const char* name;
        Triangle triangle;
        V3 start, end;
        bool hit;
    };
    const Case cases[] = {
        {"two vertices one point", {a, b, b, nullptr},
         V3(26860.490085267269, 56.566704420503328, -10140.710471438872),
         V3(26782.747254680628, 56.496225641135382, 859.28952856112926), false},
        {"three in a line", {a, m, b, nullptr}, V3(27412.071828178036, 42.192413088728621, -10138.356521476486),
         V3(27398.288277091426, 42.28593083878318, 861.64347852351341), false},
        {"5 cm wide", {a, F3(m.x(), m.y() + 0.05f, m.z()), b, nullptr},
         V3(m.x(), m.y() + 0.02, m.z() - 10000), V3(m.x(), m.y() + 0.02, m.z() + 1000), true},
    };
    for (const Case& c : cases) {
        Soup soup({c.triangle});
        BVHLineSegmentVisitor lsv(c.start, c.end);
        soup.geometry()->accept(lsv);
        EXPECT_EQ(lsv.hasHit(), c.hit) << c.name;
        if (c.hit && lsv.hasHit()) {
            EXPECT_NEAR(lsv.getPoint().z(), m.z(), 0.01) << c.name;
        }
    }
}

TEST(BVHLineSegmentVisitor, NearestHitAndLaterCoplanarWins)
{
    const ZTSharedPtr<const BVHMaterial> low = material(), high = material(), first = material(),
                                         second = material();
    // Two planes at z = 0 and z = 5: the nearer is kept in either order.
    for (bool highFirst : {false, true}) {
        Soup a({{F3(-1, -1, 0), F3(3, -1, 0), F3(-1, 3, 0), low.get()}});
        Soup b({{F3(-1, -1, 5), F3(3, -1, 5), F3(-1, 3, 5), high.get()}});
        ZTSharedPtr<BVHGroup> group(new BVHGroup);
        group->addChild(highFirst ? b.geometry() : a.geometry());
        group->addChild(highFirst ? a.geometry() : b.geometry());
        BVHLineSegmentVisitor lsv(V3(0, 0, 10), V3(0, 0, -10));
        group->accept(lsv);
        ASSERT_TRUE(lsv.hasHit());
        EXPECT_EQ(lsv.getMaterial(), high.get()) << highFirst;
        EXPECT_NEAR(lsv.getPoint().z(), 5, 1e-6);
    }

    // Two coplanar triangles at the same distance, wound oppositely: the one
    // visited later gives normal and material.
    Soup coplanar({{F3(-1, -1, 0), F3(3, -1, 0), F3(-1, 3, 0), first.get()},
                   {F3(-1, -1, 0), F3(-1, 3, 0), F3(3, -1, 0), second.get()}});
    ZTSharedPtr<BVHGroup> group(new BVHGroup);
    ZTSharedPtr<BVHStaticData> data = coplanar.data;
    group->addChild(ZTSharedPtr<BVHNode>(new BVHStaticGeometry(coplanar.leaves[0], data)));
    group->addChild(ZTSharedPtr<BVHNode>(new BVHStaticGeometry(coplanar.leaves[1], data)));
    BVHLineSegmentVisitor lsv(V3(0, 0, 1), V3(0, 0, -1));
    group->accept(lsv);
    ASSERT_TRUE(lsv.hasHit());
    EXPECT_EQ(lsv.getMaterial(), second.get());
    EXPECT_EQ(lsv.getNormal(), V3(0, 0, -1));

    // Under a binary node the child on the start's side is visited first,
    // so the other one, visited later, wins the tie.
    struct Order {
        double x;
        const BVHMaterial* winner;
    };
    for (const Order& o : {Order{-0.5, second.get()}, Order{2.5, first.get()}}) {
        BVHLineSegmentVisitor v(V3(o.x, 0, 1), V3(0, 0, 0));  // ends on the shared plane at (0, 0)
        coplanar.geometry(0)->accept(v);
        ASSERT_TRUE(v.hasHit()) << o.x;
        EXPECT_EQ(v.getMaterial(), o.winner) << o.x;
    }
}

TEST(BVHLineSegmentVisitor, SphereAndBoxGates)
{
    struct Case {
        const char* name;
        V3 start, end;
        bool hit;
    };
    // Against the sphere of radius 1 at the origin and the box [-1, 1]^3.
    const Case sphereCases[] = {
        {"through", V3(-5, 0, 0), V3(5, 0, 0), true},
        {"start inside", V3(0.5, 0, 0), V3(9, 9, 9), true},
        {"start inside, pointing away", V3(0.5, 0, 0), V3(5, 0, 0), true},
        {"end inside", V3(5, 5, 5), V3(0, 0, 0.5), true},
        {"behind the start", V3(2, 0, 0), V3(5, 0, 0), false},
        {"beyond the end", V3(-5, 0, 0), V3(-2, 0, 0), false},
        {"passes by", V3(-5, 1.01, 0), V3(5, 1.01, 0), false},
        {"touches", V3(-5, 1, 0), V3(5, 1, 0), true},
    };
    const ZTBoundingSphere unit(V3(0, 0, 0), 1);
    for (const Case& c : sphereCases) {
        Probe p(c.start, c.end);
        EXPECT_EQ(p.intersects(unit), c.hit) << c.name;
        EXPECT_EQ(p.intersects(ZTBoundingSphere(V3(0, 0, 0), -1)), c.hit) << c.name << ": empty sphere";
    }
    const Case boxCases[] = {
        {"through", V3(-5, 0, 0), V3(5, 0, 0), true},
        {"inside", V3(0.1, 0.1, 0.1), V3(0.2, 0.2, 0.2), true},
        {"diagonal by the corner", V3(2.1, 0, 0), V3(0, 2.1, 0), false},
        {"touching the face", V3(1, -5, 0), V3(1, 5, 0), true},
        {"touching the edge", V3(2, 0, 0), V3(0, 2, 0), true},
        {"short of it", V3(-5, 0, 0), V3(-1.01, 0, 0), false},
    };
    const ZTBoundingBox box(F3(-1, -1, -1), F3(1, 1, 1));
    for (const Case& c : boxCases) {
        Probe p(c.start, c.end);
        EXPECT_EQ(p.intersects(box), c.hit) << c.name;
    }
    EXPECT_FALSE(Probe(V3(-5, 0, 0), V3(5, 0, 0)).intersects(ZTBoundingBox())) << "empty box";
}

TEST(BVHLineSegmentVisitor, EmptyTree)
{
    ZTSharedPtr<BVHGroup> group(new BVHGroup);
    BVHLineSegmentVisitor lsv(V3(0, 0, 1), V3(0, 0, -1));
    group->accept(lsv);
    EXPECT_TRUE(lsv.empty());
    EXPECT_EQ(lsv.getMaterial(), nullptr);
    EXPECT_EQ(lsv.getId(), 0u);
    EXPECT_EQ(lsv.getPoint(), V3(0, 0, -1));
    EXPECT_EQ(lsv.getTime(), 0.0);
}

namespace {

// Turned 90 degrees about x, scaled by 2, moved by (10, 20, 30): the local
// z = 0 square lies in the outer plane y = 20.
ZTMatrix4d placement()
{
    return ZTMatrix4d::rotate(M_PI / 2, V3(1, 0, 0)) * ZTMatrix4d(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1) *
           ZTMatrix4d::translate(V3(10, 20, 30));
}

} // namespace

TEST(BVHTransform, MatricesScalesAndSphere)
{
    ZTSharedPtr<BVHTransform> t(new BVHTransform);
    EXPECT_TRUE(t->getToWorldTransform().isIdentity());
    EXPECT_EQ(t->getToWorldScale(), 1.0);
    Soup soup(square());
    t->addChild(soup.geometry());
    const ZTBoundingSphere local = t->getBoundingSphere();

    ASSERT_TRUE(t->setToWorldTransform(placement()));
    EXPECT_TRUE(t->isBoundDirty());
    EXPECT_NEAR(t->getToWorldScale(), 2.0, 1e-12);
    EXPECT_NEAR(t->getToLocalScale(), 0.5, 1e-12);
    const ZTBoundingSphere world = t->getBoundingSphere();
    EXPECT_LT(dist(world.getCenter(), placement().xformPt(local.getCenter())), 1e-12);
    EXPECT_NEAR(world.getRadius(), 2 * local.getRadius(), 1e-12);
    const ZTMatrix4d product = t->getToWorldTransform() * t->getToLocalTransform();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(product(i, j), i == j ? 1 : 0, 1e-12);

    // The mirror image, and copying another transform.
    ZTSharedPtr<BVHTransform> u(new BVHTransform);
    ASSERT_TRUE(u->setToLocalTransform(t->getToLocalTransform()));
    EXPECT_LT(dist(u->ptToWorld(V3(1, 2, 3)), t->ptToWorld(V3(1, 2, 3))), 1e-12);
    BVHTransform copy;
    copy.setTransform(*t);
    EXPECT_EQ(copy.getToWorldTransform(), t->getToWorldTransform());
    EXPECT_EQ(copy.getToLocalScale(), t->getToLocalScale());

    // A singular matrix has no inverse and changes nothing.
    const ZTMatrix4d before = t->getToLocalTransform();
    EXPECT_FALSE(t->setToWorldTransform(ZTMatrix4d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1)));
    EXPECT_FALSE(t->setToLocalTransform(ZTMatrix4d(1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1)));
    EXPECT_EQ(t->getToLocalTransform(), before);
    EXPECT_EQ(t->getToWorldTransform(), placement());
}

TEST(BVHLineSegmentVisitor, TransformRoundTrip)
{
    const ZTSharedPtr<const BVHMaterial> inner = material(), outer = material();
    Soup soup(square(inner.get()));
    ZTSharedPtr<BVHTransform> t(new BVHTransform);
    ASSERT_TRUE(t->setToWorldTransform(placement()));
    t->addChild(soup.geometry());

    // Local (0.25, 0.25, 0) is outer (10.5, 20, 30.5); the local normal +z
    // becomes -y, scaled by 2 and not normalised again.
    BVHLineSegmentVisitor lsv(V3(10.5, 25, 30.5), V3(10.5, 15, 30.5));
    t->accept(lsv);
    ASSERT_TRUE(lsv.hasHit());
    EXPECT_EQ(lsv.getStart(), V3(10.5, 25, 30.5));
    EXPECT_LT(dist(lsv.getPoint(), V3(10.5, 20, 30.5)), 1e-5);
    EXPECT_LT(dist(lsv.getNormal(), V3(0, -2, 0)), 1e-12);
    EXPECT_EQ(lsv.getMaterial(), inner.get());

    // A transform subtree without a hit leaves an earlier hit exactly as it was.
    Soup front({{F3(0, 24, 0), F3(80, 24, 0), F3(0, 24, 80), outer.get()}});
    ZTSharedPtr<BVHGroup> group(new BVHGroup);
    group->addChild(front.geometry());
    group->addChild(t);
    BVHLineSegmentVisitor first(V3(10.5, 25, 30.5), V3(10.5, 15, 30.5));
    front.geometry()->accept(first);
    BVHLineSegmentVisitor both(V3(10.5, 25, 30.5), V3(10.5, 15, 30.5));
    group->accept(both);
    ASSERT_TRUE(both.hasHit());
    EXPECT_EQ(both.getPoint(), first.getPoint());
    EXPECT_EQ(both.getDirection(), first.getDirection());
    EXPECT_EQ(both.getNormal(), first.getNormal());
    EXPECT_EQ(both.getMaterial(), outer.get());

    // A segment missing the transformed square: untouched.
    BVHLineSegmentVisitor miss(V3(13, 25, 30.5), V3(13, 15, 30.5));
    t->accept(miss);
    EXPECT_FALSE(miss.hasHit());
    EXPECT_EQ(miss.getStart(), V3(13, 25, 30.5));
    EXPECT_EQ(miss.getPoint(), V3(13, 15, 30.5));
}

TEST(BVHLineSegmentVisitor, MovingTransform)
{
    Soup soup(square());
    ZTSharedPtr<BVHMovingTransform> moving(new BVHMovingTransform);
    ASSERT_TRUE(moving->setToWorldTransform(ZTMatrix4d::translate(V3(100, 0, 0))));
    moving->setReferenceTime(10);
    moving->setLinearVelocity(V3(1, 0, 0));
    moving->setId(7);
    moving->addChild(soup.geometry());
    EXPECT_FALSE(moving->setToWorldTransform(ZTMatrix4d(0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)));

    // At the reference time it is where its matrix puts it.
    BVHLineSegmentVisitor now(V3(100.9, 0.05, 1), V3(100.9, 0.05, -1), 10);
    moving->accept(now);
    ASSERT_TRUE(now.hasHit());
    EXPECT_EQ(now.getId(), 7u);
    EXPECT_EQ(now.getLinearVelocity(), V3(1, 0, 0));
    EXPECT_EQ(now.getAngularVelocity(), V3());
    EXPECT_LT(dist(now.getPoint(), V3(100.9, 0.05, 0)), 1e-5);

    // Half a second later it moved half a metre on: the same segment hits
    // its far half only.
    BVHLineSegmentVisitor later(V3(100.4, 0.05, 1), V3(100.4, 0.05, -1), 10.5);
    moving->accept(later);
    EXPECT_FALSE(later.hasHit());
    BVHLineSegmentVisitor later2(V3(101.4, 0.05, 1), V3(101.4, 0.05, -1), 10.5);
    moving->accept(later2);
    EXPECT_TRUE(later2.hasHit());

    // Turning about its z axis at 1 rad/s: the surface at local (0.5, 0.5)
    // moves with V + omega x p; a quarter turn later the square lies in
    // x <= 0 of the frame.
    moving->setLinearVelocity(V3());
    moving->setAngularVelocity(V3(0, 0, 1));
    BVHLineSegmentVisitor turning(V3(100.5, 0.5, 1), V3(100.5, 0.5, -1), 10);
    moving->accept(turning);
    ASSERT_TRUE(turning.hasHit());
    EXPECT_LT(dist(turning.getLinearVelocity(), V3(-0.5, 0.5, 0)), 1e-6);
    EXPECT_EQ(turning.getAngularVelocity(), V3(0, 0, 1));
    // Turning about x instead: the velocity is that of the hit point, not of
    // the segment's start.
    moving->setAngularVelocity(V3(1, 0, 0));
    BVHLineSegmentVisitor pitching(V3(100.5, 0.5, 1), V3(100.5, 0.5, -1), 10);
    moving->accept(pitching);
    ASSERT_TRUE(pitching.hasHit());
    EXPECT_LT(dist(pitching.getLinearVelocity(), V3(0, 0, 0.5)), 1e-6);
    moving->setAngularVelocity(V3(0, 0, 1));
    BVHLineSegmentVisitor quarter(V3(99.5, 0.5, 1), V3(99.5, 0.5, -1), 10 + M_PI / 2);
    moving->accept(quarter);
    EXPECT_TRUE(quarter.hasHit());
    const ZTMatrix4d toWorld = moving->getToWorldTransform(10 + M_PI / 2);
    const ZTMatrix4d product = toWorld * moving->getToLocalTransform(10 + M_PI / 2);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(product(i, j), i == j ? 1 : 0, 1e-12);

    // Nested: the innermost moving transform names the hit.
    ZTSharedPtr<BVHMovingTransform> outerMoving(new BVHMovingTransform);
    outerMoving->setId(3);
    outerMoving->addChild(moving);
    BVHLineSegmentVisitor nested(V3(100.5, 0.5, 1), V3(100.5, 0.5, -1), 10);
    outerMoving->accept(nested);
    ASSERT_TRUE(nested.hasHit());
    EXPECT_EQ(nested.getId(), 7u);

    // A miss leaves everything as it was.
    BVHLineSegmentVisitor miss(V3(50, 0, 1), V3(50, 0, -1), 10);
    outerMoving->accept(miss);
    EXPECT_FALSE(miss.hasHit());
    EXPECT_EQ(miss.getId(), 0u);
    EXPECT_EQ(miss.getPoint(), V3(50, 0, -1));
}
