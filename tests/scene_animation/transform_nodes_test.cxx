/*
 * Tests the transform and condition nodes directly, without any animation configuration. Matrices
 * are checked by sending points through them and back, bounds by comparing spheres, and the
 * condition node by counting which children a traversal reaches. The offset transform is asked
 * under different visitors, since its effect depends on the eye point. The file tests write nodes
 * in the text format or supply such text by hand, read it back and compare the fields.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ShapeDrawable>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgUtil/CullVisitor>
#include <osgUtil/UpdateVisitor>

#include <support/temp_dir.hxx>
#include <zentor/scene/model/ConditionNode.hxx>
#include <zentor/scene/model/ZTTransformNodes.hxx>

namespace {

// The matrix starts as the identity, so the result is the node's own effect. A null visitor stands
// for a matrix asked for outside a traversal.
osg::Vec3d mapped(const osg::Transform& t, const osg::Vec3d& p, osg::NodeVisitor* nv = nullptr)
{
    osg::Matrixd m;
    EXPECT_TRUE(t.computeLocalToWorldMatrix(m, nv));
    return p * m;
}

void expectNear(const osg::Vec3d& a, const osg::Vec3d& b)
{
    EXPECT_NEAR(a.x(), b.x(), 1e-9);
    EXPECT_NEAR(a.y(), b.y(), 1e-9);
    EXPECT_NEAR(a.z(), b.z(), 1e-9);
}

// The shape inside is a sphere of radius 1. The caller must hand the result to a parent, which
// then owns it.
osg::Geode* unitBox()
{
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), 1)));
    return geode;
}

template <typename T>
struct BoundProbe : T {
    // The flag is protected in osg::Node. It goes false when the bound is marked for recomputing,
    // which cannot be seen through getBound() because that recomputes at once. The this-> is
    // needed because the base class depends on the template parameter.
    bool boundComputed() const { return this->_boundingSphereComputed; }
};

// Counts visits of each child.
struct CountingVisitor : osg::NodeVisitor {
    using osg::NodeVisitor::NodeVisitor;
    // Looking up a name that was never visited adds it with 0, so tests can ask for absent
    // children.
    std::map<std::string, int> seen;
    void apply(osg::Node& node) override
    {
        ++seen[node.getName()];
        traverse(node);
    }
};

// A cull visitor whose eye stands at (0, -10, 0).
struct EyeVisitor : osg::NodeVisitor {
    // Passing CULL_VISITOR as the type is enough to be treated as a cull traversal; no real cull
    // visitor or viewport is needed.
    EyeVisitor() : osg::NodeVisitor(CULL_VISITOR, TRAVERSE_ACTIVE_CHILDREN) {}
    osg::Vec3 getEyePoint() const override { return osg::Vec3(0, -10, 0); }
};

struct FixedCondition : ZTCondition {
    // Public so that a test can change the outcome after the condition has been attached to a
    // node.
    bool value = true;
    bool test() const override { return value; }
};

osg::Node* named(const char* name)
{
    osg::Node* n = new osg::Node;
    n->setName(name);
    return n;
}

} // namespace

TEST(TransformNodes, RotationAndTranslation)
{
    osg::ref_ptr<ZTRotateTransform> r = new ZTRotateTransform;
    osg::Matrixd m;
    r->computeLocalToWorldMatrix(m, nullptr);
    EXPECT_TRUE(m.isIdentity());
    // At 60 degrees the diagonal is cos 60 = 0.5, and without an axis there is no sine term beside
    // it. The zero axis must not lead to a division by its length.
    r->setAngle(M_PI / 3);  // zero axis: cos on the diagonal
    // Needed before each reuse, as a relative transform multiplies onto what the matrix already
    // holds.
    m.makeIdentity();
    r->computeLocalToWorldMatrix(m, nullptr);
    EXPECT_NEAR(m(0, 0), 0.5, 1e-12);
    EXPECT_NEAR(m(0, 1), 0, 1e-12);
    r->setCenter(osg::Vec3d(2, 0, 0));
    r->setAxis(osg::Vec3d(0, 0, 1));
    r->setAngle(M_PI / 2);
    // One unit to the right of the centre (2, 0, 0) turns to one unit above it.
    expectNear(mapped(*r, osg::Vec3d(3, 0, 0)), osg::Vec3d(2, 1, 0));
    osg::Matrixd back;
    r->computeWorldToLocalMatrix(back, nullptr);
    expectNear(osg::Vec3d(2, 1, 0) * back, osg::Vec3d(3, 0, 0));

    osg::ref_ptr<ZTTranslateTransform> t = new ZTTranslateTransform;
    t->setAxis(osg::Vec3d(0, 2, 0));
    t->setValue(1.5);
    // The axis is not normalised: a value of 1.5 along an axis of length 2 moves the point by 3.
    expectNear(mapped(*t, osg::Vec3d(1, 0, 0)), osg::Vec3d(1, 3, 0));
    // In an absolute frame the translation part is replaced and the rest of the incoming matrix
    // kept. The result is (0, 3, 0) itself and not (-3, 0, 0), which the quarter turn would make
    // of it.
    t->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    osg::Matrixd rot = osg::Matrixd::rotate(M_PI / 2, osg::Vec3d(0, 0, 1));
    t->computeLocalToWorldMatrix(rot, nullptr);
    EXPECT_NEAR(rot(0, 1), 1, 1e-12);  // rotation kept
    expectNear(rot.getTrans(), osg::Vec3d(0, 3, 0));

    t->setValueExpression(new ZTConstExpression<double>(1));
    osg::ref_ptr<ZTTranslateTransform> copy = static_cast<ZTTranslateTransform*>(t->clone({}));
    EXPECT_EQ(copy->getAxis(), t->getAxis());
    EXPECT_EQ(copy->getValue(), 1.5);
    // A clone takes the axis and the current value but not the expression, so it no longer follows
    // the input that drives the original.
    EXPECT_EQ(copy->getValueExpression(), nullptr);
}

TEST(TransformNodes, ScaleMatricesAndBoundRule)
{
    osg::ref_ptr<ZTScaleTransform> s = new ZTScaleTransform;
    // Scaling changes the length of normals, so the node switches on renormalising to keep the
    // lighting right.
    EXPECT_EQ(s->getStateSet()->getMode(GL_NORMALIZE), osg::StateAttribute::ON);
    s->setCenter(osg::Vec3d(1, 0, 0));
    s->setScaleFactor(osg::Vec3d(2, 1, 1));
    expectNear(mapped(*s, osg::Vec3d(1, 0, 0)), osg::Vec3d(1, 0, 0));
    // The point is 1 from the centre and ends up 2 from it, at 3; the centre itself does not move.
    expectNear(mapped(*s, osg::Vec3d(2, 0, 0)), osg::Vec3d(3, 0, 0));
    osg::Matrixd back;
    ASSERT_TRUE(s->computeWorldToLocalMatrix(back, nullptr));
    expectNear(osg::Vec3d(3, 0, 0) * back, osg::Vec3d(2, 0, 0));
    s->setScaleFactor(osg::Vec3d(0, 3, 1));
    // A factor of 0 flattens an axis and has no inverse, which is reported by the return value.
    EXPECT_FALSE(s->computeWorldToLocalMatrix(back, nullptr));

    // From the default factor of 1, shrinking to 0.3 keeps the old bound, which is too large but
    // still encloses the object. Shrinking to 0.1 makes it too loose, and growing to 1.5 would let
    // the object stick out, so both mark it for recomputing.
    struct Case {
        osg::Vec3d factor;
        bool dirty;
    } const cases[] = {{{0.3, 0.3, 0.3}, false}, {{0.1, 0.1, 0.1}, true}, {{1.5, 1, 1}, true}};
    for (const Case& c : cases) {
        osg::ref_ptr<BoundProbe<ZTScaleTransform>> probe = new BoundProbe<ZTScaleTransform>;
        probe->addChild(unitBox());
        // Computes the bound first; adding the child left it marked, and the rule could not be
        // observed from there.
        probe->getBound();
        ASSERT_TRUE(probe->boundComputed());
        probe->setScaleFactor(c.factor);
        EXPECT_EQ(!probe->boundComputed(), c.dirty) << c.factor.x();
    }
    osg::ref_ptr<ZTScaleTransform> flat = new ZTScaleTransform;
    osg::Geode* box = unitBox();
    flat->addChild(box);
    flat->setScaleFactor(osg::Vec3d(0, -3, 1));
    // The radius grows by the largest factor regardless of sign, here 3 out of 0, -3 and 1.
    EXPECT_NEAR(flat->getBound().radius(), 3 * box->getBound().radius(), 1e-5);
}

TEST(TransformNodes, Bounds)
{
    osg::ref_ptr<ZTRotateTransform> empty = new ZTRotateTransform;
    // A node without children has an invalid bound, and the rotation must not turn it into a valid
    // one.
    EXPECT_FALSE(empty->getBound().valid());
    osg::ref_ptr<ZTTranslateTransform> t = new ZTTranslateTransform;
    osg::Geode* box = unitBox();
    t->addChild(box);
    t->setAxis(osg::Vec3d(1, 0, 0));
    t->setValue(4);
    EXPECT_NEAR(t->getBound().center().x(), 4, 1e-6);
    EXPECT_EQ(t->getBound().radius(), box->getBound().radius());
    osg::ref_ptr<ZTRotateTransform> r = new ZTRotateTransform;
    r->addChild(unitBox());
    r->setCenter(osg::Vec3d(3, 0, 0));
    // The sphere lies 3 away from the turning centre, so the bound has to leave room for the swing
    // and exceed the sphere's own radius of 1.
    EXPECT_GE(r->getBound().radius(), 2.0f);
}

TEST(TransformNodes, OffsetOnlyUnderCull)
{
    osg::ref_ptr<ZTOffsetTransform> o = new ZTOffsetTransform(0.94);
    osg::Matrixd m;
    osgUtil::UpdateVisitor update;
    // Outside a cull traversal there is no eye to move towards, so the matrix stays the identity,
    // yet the call still reports success.
    EXPECT_TRUE(o->computeLocalToWorldMatrix(m, &update));
    EXPECT_TRUE(m.isIdentity());
    EXPECT_TRUE(o->computeLocalToWorldMatrix(m, nullptr));
    EXPECT_TRUE(m.isIdentity());

    EyeVisitor eye;
    osg::NodeVisitor* cull = &eye;
    const osg::Vec3d p = mapped(*o, osg::Vec3d(0, 0, 0), cull);
    // The point keeps 0.94 of its distance to the eye: 10 m become 9.4 m, which puts it at y =
    // -0.6.
    expectNear(p, osg::Vec3d(0, -10 + 0.94 * 10, 0));
    osg::Matrixd back;
    o->computeWorldToLocalMatrix(back, cull);
    expectNear(p * back, osg::Vec3d(0, 0, 0));
}

TEST(TransformNodes, OsgRoundTrip)
{
    zttest::TempDir dir;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    auto* t = new ZTTranslateTransform;
    t->setAxis(osg::Vec3d(0.5, -1, 2));
    t->setValue(0.25);
    t->setValueExpression(new ZTConstExpression<double>(3));
    auto* r = new ZTRotateTransform;
    r->setCenter(osg::Vec3d(1.123456789012, 2, 3));
    r->setAxis(osg::Vec3d(0, 0, 1));
    r->setAngle(0.75);
    auto* s = new ZTScaleTransform;
    s->setCenter(osg::Vec3d(4, 5, 6));
    s->setScaleFactor(osg::Vec3d(2, 3, 4));
    auto* o = new ZTOffsetTransform(0.94);
    auto* c = new zentor::ConditionNode;
    c->setCondition(new FixedCondition);
    auto* plain = new zentor::ConditionNode;
    // The order of this list fixes the child indices used after reading.
    for (osg::Node* n : std::initializer_list<osg::Node*>{t, r, s, o, c, plain}) root->addChild(n);
    const std::string file = dir / "nodes.osg";
    ASSERT_TRUE(osgDB::writeNodeFile(*root, file));
    const std::string text = dir.read("nodes.osg");
    // An expression cannot be stored; the file records only whether there was one. After reading,
    // the pointer is therefore null.
    EXPECT_NE(text.find("expression yes"), std::string::npos);
    EXPECT_NE(text.find("expression no"), std::string::npos);
    // Centres are written with more digits than the usual six, since a rounded centre would shift
    // large models.
    EXPECT_NE(text.find("center 1.123456789012 2 3 "), std::string::npos);

    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(file);
    ASSERT_TRUE(node);
    osg::Group* g = node->asGroup();
    ASSERT_EQ(g->getNumChildren(), 6u);
    auto* t2 = dynamic_cast<ZTTranslateTransform*>(g->getChild(0));
    auto* r2 = dynamic_cast<ZTRotateTransform*>(g->getChild(1));
    auto* s2 = dynamic_cast<ZTScaleTransform*>(g->getChild(2));
    auto* o2 = dynamic_cast<ZTOffsetTransform*>(g->getChild(3));
    auto* c2 = dynamic_cast<zentor::ConditionNode*>(g->getChild(4));
    ASSERT_TRUE(t2 && r2 && s2 && o2 && c2);
    EXPECT_EQ(t2->getAxis(), t->getAxis());
    // 0.25, like the 0.75 further down, is exact in binary, so it survives the decimal text
    // unchanged and can be compared without a tolerance.
    EXPECT_EQ(t2->getValue(), 0.25);
    EXPECT_EQ(t2->getValueExpression(), nullptr);
    EXPECT_NEAR(r2->getCenter().x(), 1.123456789012, 1e-12);
    EXPECT_EQ(r2->getAxis(), r->getAxis());
    EXPECT_EQ(r2->getAngle(), 0.75);
    EXPECT_EQ(s2->getCenter(), s->getCenter());
    EXPECT_EQ(s2->getScaleFactor(), s->getScaleFactor());
    EXPECT_EQ(o2->getScaleFactor(), 0.94);
    osg::Matrixd back;
    // The condition is not restored from the file, so a loaded node has none until one is set.
    EXPECT_EQ(c2->getCondition(), nullptr);
}

TEST(TransformNodes, OsgReadersRefuseBadNumbersAndSkipUnknownFields)
{
    zttest::TempDir dir;
    // Each node has one kind of bad input: an unknown field with an overflowing value, a scale of
    // zero, a letter within a vector, an unknown block in braces, and a value with no number. A
    // reader must skip the bad part and still find the closing brace, or the nodes after it would
    // be lost.
    const std::string text =
        "Group {\n"
        "  ZTTranslateTransform {\n    nosuchfield 1 2\n    axis 1 2 3\n    value 1e999\n  }\n"
        "  ZTOffsetTransform {\n    scaleFactor 0\n  }\n"
        "  ZTRotateTransform {\n    center 1 x 3\n    axis 0 0 1\n    angle 2\n  }\n"
        "  ZTScaleTransform {\n    scaleFactor 2 2 2\n    unknown { a b }\n  }\n"
        "  ZTTranslateTransform {\n    value\n  }\n"
        "}\n";
    const std::string file = dir.write("bad.osg", text);
    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(file);
    ASSERT_TRUE(node);
    osg::Group* g = node->asGroup();
    ASSERT_EQ(g->getNumChildren(), 5u);
    // The last node being there shows that the four before it were read up to their proper ends.
    EXPECT_NE(dynamic_cast<ZTTranslateTransform*>(g->getChild(4)), nullptr);
    auto* t = dynamic_cast<ZTTranslateTransform*>(g->getChild(0));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getAxis(), osg::Vec3d(1, 2, 3));
    // 1e999 does not fit in a double, so the value stays at its default, while the axis before it
    // has been taken.
    EXPECT_EQ(t->getValue(), 0);
    auto* o = dynamic_cast<ZTOffsetTransform*>(g->getChild(1));
    ASSERT_TRUE(o);
    // Zero is refused and the factor stays 1; a zero factor would put everything at the eye and
    // have no inverse.
    EXPECT_EQ(o->getScaleFactor(), 1);
    auto* r = dynamic_cast<ZTRotateTransform*>(g->getChild(2));
    ASSERT_TRUE(r);
    // A vector is taken whole or not at all: the valid 1 before the letter is not kept, and
    // reading goes on with the axis and angle.
    EXPECT_EQ(r->getCenter(), osg::Vec3d());
    EXPECT_EQ(r->getAngle(), 2);
    auto* s = dynamic_cast<ZTScaleTransform*>(g->getChild(3));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getScaleFactor(), osg::Vec3d(2, 2, 2));
}

TEST(ConditionNodeTest, ChoosesByCondition)
{
    osg::ref_ptr<zentor::ConditionNode> node = new zentor::ConditionNode;
    CountingVisitor activeEmpty(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    node->accept(activeEmpty);  // no children: nothing
    node->addChild(named("zero"));
    ZTSharedPtr<FixedCondition> condition(new FixedCondition);
    // Without a condition, or with a true one, child 0 is chosen. A false condition chooses child
    // 1, and nothing at all when there is no second child.
    struct Case {
        bool hasCondition, value;
        int children;
        int zero, one;
    } const cases[] = {
        {false, false, 1, 1, 0}, {false, false, 2, 1, 0}, {true, true, 2, 1, 0},
        {true, false, 2, 0, 1},  {true, false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<zentor::ConditionNode> n = new zentor::ConditionNode;
        n->addChild(named("zero"));
        if (c.children > 1) n->addChild(named("one"));
        if (c.hasCondition) n->setCondition(condition.get());
        // Set after the condition was attached, so this also shows that the outcome is read during
        // the traversal and not stored by the node.
        condition->value = c.value;
        CountingVisitor active(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
        n->accept(active);
        EXPECT_EQ(active.seen["zero"], c.zero);
        EXPECT_EQ(active.seen["one"], c.one);
        // A traversal of all children ignores the condition, so work on the hidden branch still
        // happens.
        CountingVisitor all(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
        n->accept(all);
        EXPECT_EQ(all.seen["zero"], 1);
        EXPECT_EQ(all.seen["one"], c.children > 1 ? 1 : 0);
    }
    node->setCondition(condition.get());
    osg::ref_ptr<zentor::ConditionNode> copy =
        static_cast<zentor::ConditionNode*>(node->clone(osg::CopyOp::SHALLOW_COPY));
    // The condition is shared with the copy and not duplicated, so changing its value affects both
    // nodes.
    EXPECT_EQ(copy->getCondition(), condition.get());
    EXPECT_STREQ(copy->className(), "ConditionNode");
    EXPECT_STREQ(copy->libraryName(), "zentor");
}
