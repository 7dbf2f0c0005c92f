/*
 * Checks the blend and alpha-test animations, which change render state instead of moving objects.
 * A blend test applies an element, sets the fade property, runs an update traversal and then reads
 * back material, vertex colours, blend mode and render bin; without the traversal a new property
 * value does not reach the scene. Much of the work is about sharing: geometry, state sets and
 * whole geodes used by several objects must keep their look when one object fades. The alpha-test
 * cases look at the opposite, that objects with equal factors end up with one common state set,
 * also when models load on different threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include <osg/AlphaFunc>
#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osgUtil/UpdateVisitor>

#include <scene_animation/animation_support.hxx>
#include <support/find_named.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>
#include <zentor/structure/exception.hxx>

using zttest::Animator;

namespace {

// A geometry of two opaque red vertex colours.
osg::Geometry* colouredGeometry()
{
    // Bound per vertex, so a fade has to rewrite the colour array as well as the material.
    osg::Geometry* geometry = new osg::Geometry;
    osg::Vec4Array* colors = new osg::Vec4Array(2);
    (*colors)[0] = (*colors)[1] = osg::Vec4(1, 0, 0, 1);
    geometry->setColorArray(colors, osg::Array::BIND_PER_VERTEX);
    return geometry;
}

// A geode named `name` with a material and one coloured geometry.
osg::Geode* coloured(const std::string& name, osg::Geometry* geometry = nullptr)
{
    osg::Geode* geode = new osg::Geode;
    geode->setName(name);
    geode->getOrCreateStateSet()->setAttribute(new osg::Material);
    // A geometry passed in is shared with its other geodes, not copied; the cloning test depends
    // on that.
    geode->addDrawable(geometry ? geometry : colouredGeometry());
    return geode;
}

// Runs the update callbacks once, as a frame would. Set properties before calling it and read the
// scene after.
void update(osg::Node* root)
{
    osgUtil::UpdateVisitor visitor;
    root->accept(visitor);
}

// The node must have a state set with a material, as those from coloured do; neither is checked
// here.
float materialAlpha(osg::Node* node)
{
    return static_cast<osg::Material*>(
               node->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL))
        ->getDiffuse(osg::Material::FRONT)
        .a();
}

// Fetches drawable and colour array anew on each call, since the animation may have put a clone in
// place of the first geometry. The first vertex stands for both.
float colourAlpha(osg::Geode* geode)
{
    auto* geometry = static_cast<osg::Geometry*>(geode->getDrawable(0));
    return (*static_cast<osg::Vec4Array*>(geometry->getColorArray()))[0].a();
}

} // namespace

TEST(BlendAnimation, AlphaBinAndBlendMode)
{
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    osg::Geode* marker = coloured("marker");
    root->addChild(marker);
    Animator animator(root.get());
    animator.animate("<type>blend</type><object-name>marker</object-name><property>fade</property>");
    osg::StateSet* ss = marker->getStateSet();
    // Alpha is 1 minus the value, held at 0 from below: 0.25 gives 0.75, and 2 gives 0 rather than
    // -1. The order of the steps matters: blending is off at the first 0 but stays on at the
    // second, after a fade, where just the bin goes back to the default.
    struct Step {
        double value;
        float alpha;
        int bin;
        bool blendOn;
    } const steps[] = {{0, 1, osg::StateSet::DEFAULT_BIN, false},
                       {0.25, 0.75f, osg::StateSet::TRANSPARENT_BIN, true},
                       {0, 1, osg::StateSet::DEFAULT_BIN, true},
                       {2, 0, osg::StateSet::TRANSPARENT_BIN, true}};
    for (const Step& s : steps) {
        animator.props->setDoubleValue("fade", s.value);
        update(root.get());
        EXPECT_FLOAT_EQ(materialAlpha(marker), s.alpha) << s.value;
        EXPECT_FLOAT_EQ(colourAlpha(marker), s.alpha) << s.value;
        EXPECT_EQ(ss->getRenderingHint(), s.bin) << s.value;
        EXPECT_EQ(ss->getMode(GL_BLEND) == osg::StateAttribute::ON, s.blendOn) << s.value;
    }
    // Colours that change between frames would not show through a compiled display list.
    EXPECT_FALSE(marker->getDrawable(0)->getUseDisplayList());
}

TEST(BlendAnimation, ConstantValueUpdatesOnceAndSharedGeometryIsCloned)
{
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    osg::Geode* a = coloured("a");
    // Both geodes now hold the same geometry, so a fade written in place would reach b as well.
    osg::Geode* b = coloured("b", static_cast<osg::Geometry*>(a->getDrawable(0)));
    root->addChild(a);
    root->addChild(b);
    Animator animator(root.get());
    animator.animate("<type>blend</type><object-name>a</object-name>"
                     "<starting-position>0.5</starting-position>");
    update(root.get());
    // The starting position acts as the value when no property is given: 1 - 0.5.
    EXPECT_FLOAT_EQ(colourAlpha(a), 0.5f);
    EXPECT_FLOAT_EQ(colourAlpha(b), 1.0f);  // b keeps its own geometry
    // Changed behind its back, the constant is not applied again.
    static_cast<osg::Material*>(a->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL))
        ->setAlpha(osg::Material::FRONT_AND_BACK, 0.9f);
    update(root.get());
    // A value that is still 0.9 shows that the second traversal wrote nothing; 0.5 would mean that
    // the constant was applied again.
    EXPECT_FLOAT_EQ(materialAlpha(a), 0.9f);

    // An expression element with nothing in it is a format error, raised when the element is
    // applied rather than at the first update.
    EXPECT_THROW(animator.animate("<type>blend</type><object-name>b</object-name>"
                                  "<expression></expression>"),
                 zt_format_exception);
}

TEST(BlendAnimation, EffectGeodesFadeByTheConstantAlphaInAStateSetOfTheirOwn)
{
    // Two objects drawn through one effect, their geodes sharing a state set.
    osg::ref_ptr<zentor::Effect> effect = new zentor::Effect;
    // Starts out empty, so anything the fade writes into it shows up in the two list checks at the
    // end.
    osg::ref_ptr<osg::StateSet> shared = new osg::StateSet;
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    zentor::EffectGeode* geodes[2];
    for (int i = 0; i < 2; ++i) {
        geodes[i] = new zentor::EffectGeode;
        geodes[i]->setName(i == 0 ? "faded" : "other");
        geodes[i]->setEffect(effect.get());
        geodes[i]->setStateSet(shared.get());
        geodes[i]->addDrawable(new osg::Geometry);
        root->addChild(geodes[i]);
    }
    Animator animator(root.get());
    animator.animate("<type>blend</type><object-name>faded</object-name><property>fade</property>");
    // Read after animate, which gives the faded geode a state set of its own. The steps below then
    // watch this one object through all updates.
    osg::StateSet* own = geodes[0]->getStateSet();
    ASSERT_NE(own, shared.get());

    // A value of 1 still counts as fading, with alpha 0. The final 0 must undo everything: colour
    // and function are removed, blending is off and the bin is the default, unlike the material
    // blend above, which leaves its mode on.
    struct Step {
        double value;
        bool fading;
        float alpha;
    } const steps[] = {{0, false, 1}, {0.25, true, 0.75f}, {1, true, 0}, {0, false, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        animator.props->setDoubleValue("fade", s.value);
        update(root.get());
        const auto* colour =
            dynamic_cast<const osg::BlendColor*>(own->getAttribute(osg::StateAttribute::BLENDCOLOR));
        const auto* func =
            dynamic_cast<const osg::BlendFunc*>(own->getAttribute(osg::StateAttribute::BLENDFUNC));
        EXPECT_EQ(colour != nullptr, s.fading);
        EXPECT_EQ(func != nullptr, s.fading);
        if (colour) {
            EXPECT_FLOAT_EQ(colour->getConstantColor().a(), s.alpha);
        }
        if (func) {
            // The blend factors come from the constant colour, so its alpha sets the opacity
            // whatever alpha the effect draws with: 0.75 mixes three quarters of the object with
            // one quarter of the background.
            EXPECT_EQ(func->getSource(), unsigned(GL_CONSTANT_ALPHA));
            EXPECT_EQ(func->getDestination(), unsigned(GL_ONE_MINUS_CONSTANT_ALPHA));
        }
        EXPECT_EQ(own->getMode(GL_BLEND) == osg::StateAttribute::ON, s.fading);
        EXPECT_EQ(own->getRenderingHint(),
                  s.fading ? osg::StateSet::TRANSPARENT_BIN : osg::StateSet::DEFAULT_BIN);
    }
    // The other object keeps the shared state as it was.
    EXPECT_EQ(geodes[1]->getStateSet(), shared.get());
    EXPECT_TRUE(shared->getAttributeList().empty());
    EXPECT_TRUE(shared->getModeList().empty());
}

// The glTF reader hands one geode to every node that names its mesh: a fade
// of one of those objects leaves the others as they are.
TEST(BlendAnimation, AGeodeOtherObjectsHoldTooStaysAsItIsForThem)
{
    osg::ref_ptr<zentor::EffectGeode> shared = new zentor::EffectGeode;
    shared->setEffect(new zentor::Effect);
    shared->addDrawable(colouredGeometry());
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    for (const char* name : {"a", "b"}) {
        osg::Group* object = zttest::namedGroup(name);
        // One geode under two parents, so writing to it for a would change b too.
        object->addChild(shared.get());
        root->addChild(object);
    }
    Animator animator(root.get());
    animator.animate("<type>blend</type><object-name>a</object-name><property>fade</property>");
    animator.props->setDoubleValue("fade", 0.5);
    update(root.get());

    // Looked up by name, so the test does not depend on a node having been put between the root
    // and the objects.
    osg::Group* a = zttest::findNamed<osg::Group>(root.get(), "a");
    osg::Group* b = zttest::findNamed<osg::Group>(root.get(), "b");
    ASSERT_TRUE(a && b);
    auto* faded = dynamic_cast<zentor::EffectGeode*>(a->getChild(0));
    ASSERT_NE(faded, nullptr);
    // The copy under a has its own colours and state but still points to the same effect, which is
    // not duplicated.
    EXPECT_NE(faded, shared.get());
    EXPECT_EQ(faded->getEffect(), shared->getEffect());
    EXPECT_FLOAT_EQ(colourAlpha(faded), 0.5f);
    ASSERT_NE(faded->getStateSet(), nullptr);
    EXPECT_NE(faded->getStateSet()->getAttribute(osg::StateAttribute::BLENDCOLOR), nullptr);

    EXPECT_EQ(b->getChild(0), shared.get());
    EXPECT_FLOAT_EQ(colourAlpha(shared.get()), 1.0f);
    // No state set at all is as good as one without a blend colour: either way b draws as before.
    EXPECT_TRUE(!shared->getStateSet() ||
                !shared->getStateSet()->getAttribute(osg::StateAttribute::BLENDCOLOR));
}

TEST(AlphaTestAnimation, SharedAndOwnStateSets)
{
    // For nodes that already have a state set; there is no check for null.
    auto alphaOf = [](osg::Node* n) {
        return static_cast<osg::AlphaFunc*>(
            n->getStateSet()->getAttribute(osg::StateAttribute::ALPHAFUNC));
    };
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    for (const char* n : {"p", "q", "r", "s", "t", "u"}) root->addChild(zttest::namedGroup(n));
    // Gives u a state set before any element applies, to see that an object's own set is extended,
    // not replaced.
    osg::StateSet* own = root->getChild(5)->getOrCreateStateSet();
    Animator animator(root.get());
    animator.animate("<type>alpha-test</type><object-name>p</object-name>"
                     "<object-name>q</object-name><alpha-factor>0.01</alpha-factor>");
    // Differs from 0.01 by 0.0000005, close enough to get the same shared state set as p and q.
    animator.animate("<type>alpha-test</type><object-name>r</object-name>"
                     "<alpha-factor>0.0100005</alpha-factor>");
    animator.animate("<type>alpha-test</type><object-name>s</object-name>"
                     "<alpha-factor>0.5</alpha-factor>");
    animator.animate("<type>alpha-test</type><object-name>t</object-name>");
    animator.animate("<type>alpha-test</type><object-name>u</object-name>"
                     "<alpha-factor>0.01</alpha-factor>");
    osg::Node* p = root->getChild(0);
    EXPECT_EQ(zttest::childNames(root.get()), "p,q,r,s,t,u");  // no groups
    EXPECT_EQ(p->getStateSet(), root->getChild(1)->getStateSet());
    EXPECT_EQ(p->getStateSet(), root->getChild(2)->getStateSet());
    EXPECT_FLOAT_EQ(alphaOf(p)->getReferenceValue(), 0.01f);
    EXPECT_EQ(alphaOf(p)->getFunction(), osg::AlphaFunc::GREATER);
    EXPECT_NE(root->getChild(3)->getStateSet(), p->getStateSet());
    EXPECT_FLOAT_EQ(alphaOf(root->getChild(3))->getReferenceValue(), 0.5f);
    // Without a factor the reference value is 0, so with GREATER just fully transparent pixels are
    // dropped.
    EXPECT_FLOAT_EQ(alphaOf(root->getChild(4))->getReferenceValue(), 0.0f);
    EXPECT_EQ(root->getChild(5)->getStateSet(), own);
    EXPECT_EQ(alphaOf(root->getChild(5)), alphaOf(p));  // the shared function
}

TEST(AlphaTestAnimation, LoadsOnSeveralThreadsShareOneFunction)
{
    // Sized before the threads start, because each thread keeps a reference to its element and a
    // growing vector would move them.
    std::vector<osg::ref_ptr<osg::Group>> roots(2);
    std::vector<std::thread> threads;
    for (auto& root : roots) {
        root = zttest::namedGroup("root");
        // Fifty objects of the same name: the single object-name applies to them all, so both
        // threads ask for the shared state many times.
        for (int i = 0; i < 50; ++i) root->addChild(zttest::namedGroup("x"));
        threads.emplace_back([&root] {
            Animator animator(root.get());
            animator.animate("<type>alpha-test</type><object-name>x</object-name>"
                             "<alpha-factor>0.01</alpha-factor>");
        });
    }
    // The results may be read once both threads have ended.
    for (auto& t : threads) t.join();
    osg::StateSet* first = roots[0]->getChild(0)->getStateSet();
    for (auto& root : roots)
        for (unsigned i = 0; i < root->getNumChildren(); ++i)
            EXPECT_EQ(root->getChild(i)->getStateSet(), first);
}
