// The effect cull visitor without drawing: which technique culls an effect
// geode, in batches through every pass, and which lights are collected.
#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>

#include <support/cull_setup.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/material/ZTLight.hxx>

#include "effect_test_support.hxx"

using namespace zentor;

namespace {

// Makes a single small triangle, 0.1 wide and high. The result has no owner yet, so the caller has
// to hand it to a geode or a ref_ptr.
osg::Geometry* quadAt(float x, float y)
{
    osg::Geometry* g = new osg::Geometry;
    osg::Vec3Array* v = new osg::Vec3Array;
    v->push_back(osg::Vec3(x, y, 0));
    v->push_back(osg::Vec3(x + 0.1f, y, 0));
    v->push_back(osg::Vec3(x + 0.1f, y + 0.1f, 0));
    g->setVertexArray(v);
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    return g;
}

// Appends a technique with the given number of empty passes. The order of calls matters, because
// the choice goes to the first valid technique of a scheme. The returned pointer is borrowed: the
// effect's list keeps the technique alive.
Technique* addTechnique(Effect* effect, bool alwaysValid, int passes, const std::string& scheme = "")
{
    osg::ref_ptr<Technique> technique = new Technique(alwaysValid);
    technique->setScheme(scheme);
    for (int i = 0; i < passes; ++i) technique->passes.push_back(new Pass);
    effect->techniques.push_back(technique);
    return technique.get();
}

// Steps of 0.001 keep even 300 drawables within 0.3 of x, so that a geode is in view or out of
// view as a whole. A null effect is allowed and gives an effect geode without one.
osg::ref_ptr<EffectGeode> geodeWith(Effect* effect, int drawables, float x = 0.0f)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    for (int i = 0; i < drawables; ++i) geode->addDrawable(quadAt(x + 0.001f * i, 0.0f));
    geode->setEffect(effect);
    geode->setUpdateCallback(nullptr);
    return geode;
}

// Lends the state of a fake context to the cull setup, so a test can see which work a cull queues
// for the context without any drawing.
class EffectCull : public ::testing::Test {
protected:
    void SetUp() override { setup.state = context->getState(); }
    // Returns the leaves of this one cull, not a running total. A drawable counts once for each
    // pass it goes through.
    std::size_t cull(osgUtil::CullVisitor* cv, osg::Node* scene)
    {
        setup.cull(cv, scene);
        return setup.leafCount();
    }

    osg::ref_ptr<zttest::FakeContext> context = new zttest::FakeContext(0);
    zttest::CullSetup setup;
};

TEST_F(EffectCull, DrawablesGoThroughEveryPassInBatches)
{
    osg::ref_ptr<Effect> effect = new Effect;
    addTechnique(effect.get(), true, 2);
    osg::ref_ptr<EffectCullVisitor> cv = new EffectCullVisitor;
    // 300 drawables times 2 passes give 600 leaves. A batch loop that lost or repeated a drawable
    // at a batch's edge would change the count.
    EXPECT_EQ(cull(cv.get(), geodeWith(effect.get(), 300)), 600u);
    EXPECT_EQ(cull(cv.get(), geodeWith(effect.get(), 1)), 2u);
}

TEST_F(EffectCull, FirstValidTechniqueOfTheVisitorsScheme)
{
    // The pass counts 3, 1 and 2 differ so that the leaf count tells which technique was used: 5
    // drawables would give 15, 5 or 10.
    osg::ref_ptr<Effect> effect = new Effect;
    addTechnique(effect.get(), false, 3); // neither always valid nor predicated: invalid
    addTechnique(effect.get(), true, 1);
    addTechnique(effect.get(), true, 2, "sky");
    osg::ref_ptr<EffectGeode> geode = geodeWith(effect.get(), 5);
    osg::ref_ptr<EffectCullVisitor> plain = new EffectCullVisitor;
    EXPECT_EQ(cull(plain.get(), geode.get()), 5u);
    osg::ref_ptr<EffectCullVisitor> sky = new EffectCullVisitor(false, "sky");
    EXPECT_EQ(cull(sky.get(), geode.get()), 10u);
    // A scheme that no technique carries draws nothing; there is no fallback to the techniques
    // without a scheme.
    osg::ref_ptr<EffectCullVisitor> other = new EffectCullVisitor(false, "other");
    EXPECT_EQ(cull(other.get(), geode.get()), 0u);
}

TEST_F(EffectCull, UnvalidatedTechniqueDrawsNothingAndQueuesItsValidation)
{
    osg::ref_ptr<Effect> effect = new Effect;
    Technique* technique = addTechnique(effect.get(), false, 1);
    // With a predicate the technique is no longer plainly invalid: its validity has to be found
    // out in a context first.
    technique->setGLRequirementsPredicate(1.0f, {});
    osg::ref_ptr<EffectCullVisitor> cv = new EffectCullVisitor;
    EXPECT_EQ(cull(cv.get(), geodeWith(effect.get(), 4)), 0u);
    EXPECT_EQ(technique->currentValidity(0u), Technique::StatusPending);
    EXPECT_EQ(context->queued(), 1u);
    // The second geode is new but shares the effect, so it meets the pending technique. The queue
    // stays at one operation instead of growing with each cull.
    EXPECT_EQ(cull(cv.get(), geodeWith(effect.get(), 4)), 0u);
    EXPECT_EQ(context->queued(), 1u);
}

TEST_F(EffectCull, GeodesOutsideTheViewAreNotTouched)
{
    osg::ref_ptr<Effect> effect = new Effect;
    Technique* technique = addTechnique(effect.get(), false, 1);
    technique->setGLRequirementsPredicate(1.0f, {});
    osg::ref_ptr<EffectCullVisitor> cv = new EffectCullVisitor;
    // This is the effect of the test above moved to x = 50. The geode is rejected before a
    // technique is chosen, so the validity stays unevaluated and nothing is queued.
    EXPECT_EQ(cull(cv.get(), geodeWith(effect.get(), 4, 50.0f)), 0u);
    EXPECT_EQ(technique->currentValidity(0u), Technique::StatusUnevaluated);
    EXPECT_EQ(context->queued(), 0u);
}

TEST_F(EffectCull, PlainGeodesAndGeodesWithoutEffectCullAsUsual)
{
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    osg::ref_ptr<osg::Geode> plain = new osg::Geode;
    plain->addDrawable(quadAt(0, 0));
    scene->addChild(plain);
    scene->addChild(geodeWith(nullptr, 3));
    osg::ref_ptr<EffectCullVisitor> cv = new EffectCullVisitor;
    // One drawable of the plain geode and three of the geode without effect, each drawn once.
    EXPECT_EQ(cull(cv.get(), scene.get()), 4u);
}

// The light at x = 50 is listed too, although a geode there is culled: lights are collected
// without regard to the view, in the order of the traversal.
TEST_F(EffectCull, LightsAreListedOncePerTraversalWhenCollecting)
{
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    osg::ref_ptr<ZTLight> inside = new ZTLight;
    osg::ref_ptr<ZTLight> outside = new ZTLight;
    inside->setInitialBound(osg::BoundingSphere(osg::Vec3(0, 0, 0), 0.1f));
    outside->setInitialBound(osg::BoundingSphere(osg::Vec3(50, 0, 0), 0.1f));
    scene->addChild(inside);
    scene->addChild(outside);

    osg::ref_ptr<EffectCullVisitor> collecting = new EffectCullVisitor(true);
    cull(collecting.get(), scene.get());
    // Culling twice with one visitor shows that the list does not pile up: a second round added to
    // the first would hold 4 lights.
    cull(collecting.get(), scene.get());
    ASSERT_EQ(collecting->getLightList().size(), 2u);
    EXPECT_EQ(collecting->getLightList()[0].get(), inside.get());
    EXPECT_EQ(collecting->getLightList()[1].get(), outside.get());
    // Cloned while the original holds two lights, yet the clone starts with none.
    osg::ref_ptr<osgUtil::CullVisitor> clone = collecting->clone();
    EXPECT_TRUE(static_cast<EffectCullVisitor*>(clone.get())->getLightList().empty());

    osg::ref_ptr<EffectCullVisitor> ignoring = new EffectCullVisitor(false);
    cull(ignoring.get(), scene.get());
    EXPECT_TRUE(ignoring->getLightList().empty());
}

} // namespace
