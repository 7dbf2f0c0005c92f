// Blend and alpha-test animations.
#include <zentor/scene/model/AnimationClasses.hxx>

#include <cmath>
#include <mutex>

#include <osg/AlphaFunc>
#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/Switch>

#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/structure/exception.hxx>

namespace {

// Switches display lists off on the drawables of every geode.
class DoDrawArraysVisitor : public osg::NodeVisitor {
public:
    // All children are walked, so drawables under switched-off nodes are prepared as well.
    DoDrawArraysVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        // A compiled display list would go on showing the colours it was compiled with, so the
        // vertex alpha that BlendVisitor writes later would never reach the screen.
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
            if (osg::Drawable* drawable = geode.getDrawable(i)) drawable->setUseDisplayList(false);
    }
    using osg::NodeVisitor::apply;
};

// Null for a plain geode and also for an effect geode without an effect. Installing and fading
// both ask this function, so the geodes that get their own state set are chosen by the same test
// as those that are faded.
zentor::EffectGeode* drawsThroughEffect(osg::Geode& geode)
{
    auto* effectGeode = dynamic_cast<zentor::EffectGeode*>(&geode);
    return effectGeode && effectGeode->getEffect() ? effectGeode : nullptr;
}

// Gives every effect geode of an object a state set of its own (a copy of
// one it shares), for the fade.
class OwnEffectGeodeStateVisitor : public osg::NodeVisitor {
public:
    OwnEffectGeodeStateVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        if (!drawsThroughEffect(geode)) return;
        const osg::StateSet* shared = geode.getStateSet();
        // The copy is shallow: the attributes stay shared with the original set, but adding or
        // removing attributes and modes here no longer touches other users of that set.
        osg::ref_ptr<osg::StateSet> own =
            shared ? new osg::StateSet(*shared, osg::CopyOp::SHALLOW_COPY) : new osg::StateSet;
        // The fade changes this set in the update traversal; DYNAMIC makes OSG finish drawing it
        // before the next frame's update may write to it.
        own->setDataVariance(osg::Object::DYNAMIC);
        geode.setStateSet(own.get());
    }
    using osg::NodeVisitor::apply;
};

// The blending of a fade: the fragment by the constant alpha over what lies
// behind.
osg::BlendFunc* fadeBlendFunc()
{
    // One object serves every faded geode, since the strength of the fade sits in each geode's
    // BlendColor and not here. With a constant alpha of 0.25 the result is 0.25 of the fragment
    // plus 0.75 of the background. The static reference keeps the object alive when the last state
    // set drops it.
    static const osg::ref_ptr<osg::BlendFunc> func = [] {
        osg::ref_ptr<osg::BlendFunc> f =
            new osg::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        f->setDataVariance(osg::Object::STATIC);
        return f;
    }();
    return func.get();
}

} // namespace

ZTBlendAnimation::ZTBlendAnimation(ZTAnimationData& data) : ZTAnimation(data)
{
    _value = ztReadAnimationValue(config(), modelRoot(), "", 0, 1);
    // Throwing here guarantees the update callback an expression, which it dereferences without a
    // check.
    if (!_value) throw zt_format_exception("Invalid blend expression", "Invalid value");
}

// The display-list pass runs after the clone visitor, so it works on the drawables the geodes hold
// once that visitor is done.
void ZTBlendAnimation::install(osg::Node& node)
{
    ZTAnimation::install(node);
    DrawableCloneVisitor clone;
    node.accept(clone);
    DoDrawArraysVisitor drawArrays;
    node.accept(drawArrays);
    OwnEffectGeodeStateVisitor ownState;
    node.accept(ownState);
}

osg::Group* ZTBlendAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::Switch* sw = new osg::Switch;
    sw->setUpdateCallback(new UpdateCallback(_value.get()));
    parent.addChild(sw);
    return sw;
}

ZTBlendAnimation::UpdateCallback::UpdateCallback(ZTExpression<double>* value) : _value(value)
{
    setName("ZTBlendAnimation::UpdateCallback");
}

void ZTBlendAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    const double v = _value->getValue();
    // The subgraph is walked only when the value changes, so nodes added later keep their own
    // alpha until the next change. Written as a negated equality, the test also lets a NaN on
    // either side through.
    if (!(v == _prev)) {
        _prev = v;
        // The expression gives transparency and the visitor takes opacity: a value of 0.3 becomes
        // an alpha of 0.7.
        BlendVisitor visitor(float(1 - v));
        node->accept(visitor);
    }
    // Needed on every frame, changed or not: without it the update callbacks further down would
    // stop running.
    traverse(node, nv);
}

// Hidden children are faded too. As a walk happens only on a change of value, they would otherwise
// reappear with an outdated alpha.
ZTBlendAnimation::BlendVisitor::BlendVisitor(float blend)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _blend(blend)
{
    setVisitorType(osg::NodeVisitor::NODE_VISITOR);
}

void ZTBlendAnimation::BlendVisitor::apply(osg::Node& node)
{
    updateStateSet(node.getStateSet());
    traverse(node);
}

void ZTBlendAnimation::BlendVisitor::apply(osg::Geode& geode)
{
    // The cast selects the osg::Node overload, which handles the state set and the traversal;
    // without it this method would call itself without end.
    apply(static_cast<osg::Node&>(geode));
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
        osg::Geometry* geometry = dynamic_cast<osg::Geometry*>(geode.getDrawable(i));
        if (!geometry) continue;
        auto* colors = dynamic_cast<osg::Vec4Array*>(geometry->getColorArray());
        if (!colors) continue;
        // The alpha is replaced, not multiplied, so differences in alpha between the vertices are
        // not kept.
        for (osg::Vec4& c : *colors) c.a() = _blend;
        // Raises the array's modified count, by which OSG knows to upload it again when it lives
        // in a buffer object.
        colors->dirty();
        updateStateSet(geometry->getStateSet());
    }
    if (drawsThroughEffect(geode)) fadeEffectGeode(geode);
}

void ZTBlendAnimation::BlendVisitor::fadeEffectGeode(osg::Geode& geode) const
{
    // The effect's passes come after this state set: a pass that blends by
    // itself keeps its own blending (it is not faded).
    osg::StateSet* stateSet = geode.getOrCreateStateSet();
    if (_blend < 1) {
        auto* colour =
            dynamic_cast<osg::BlendColor*>(stateSet->getAttribute(osg::StateAttribute::BLENDCOLOR));
        // Created on the first step of a fade and reused on the following ones, where only its
        // alpha changes.
        if (!colour) {
            colour = new osg::BlendColor;
            colour->setDataVariance(osg::Object::DYNAMIC);
            stateSet->setAttribute(colour);
        }
        // The blend factors read only the constant alpha; the three ones have no influence.
        colour->setConstantColor(osg::Vec4(1, 1, 1, _blend));
        stateSet->setAttributeAndModes(fadeBlendFunc(), osg::StateAttribute::ON);
        // The transparent bin is drawn after the opaque one and sorted by depth, so the background
        // is already there to blend with.
        stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    } else {
        // Opaque again: drawn as the effect says.
        stateSet->removeAttribute(osg::StateAttribute::BLENDCOLOR);
        // Removing the entries, instead of switching them off, lets the state inherited from above
        // apply again.
        stateSet->removeAttribute(osg::StateAttribute::BLENDFUNC);
        stateSet->removeMode(GL_BLEND);
        stateSet->setRenderingHint(osg::StateSet::DEFAULT_BIN);
    }
}

void ZTBlendAnimation::BlendVisitor::updateStateSet(osg::StateSet* stateSet) const
{
    if (!stateSet) return;
    auto* material =
        dynamic_cast<osg::Material*>(stateSet->getAttribute(osg::StateAttribute::MATERIAL));
    // Only state sets that carry a material themselves are changed; nothing is created for the
    // others.
    if (!material) return;
    material->setAlpha(osg::Material::FRONT_AND_BACK, _blend);
    if (_blend < 1) {
        stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
        stateSet->setMode(GL_BLEND, osg::StateAttribute::ON);
    } else {
        stateSet->setRenderingHint(osg::StateSet::DEFAULT_BIN);
    }
}

// ---------------------------------------------------------------------------

namespace {

// Recursive because ZTAlphaTestAnimation::install holds it while calling alphaFunction, which
// locks it again; a plain mutex would deadlock there.
std::recursive_mutex& alphaTestMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

osg::ref_ptr<osg::AlphaFunc>& sharedAlphaFunc()
{
    static osg::ref_ptr<osg::AlphaFunc> func;
    return func;
}

osg::ref_ptr<osg::StateSet>& sharedAlphaStateSet()
{
    static osg::ref_ptr<osg::StateSet> stateSet;
    return stateSet;
}

bool isDefaultFactor(float f) { return std::fabs(0.01f - f) <= 1e-6f; }

// Fragments pass when their alpha is greater than f. A function for another factor is new on each
// call and not yet referenced, so the caller must attach it to a state set.
osg::AlphaFunc* alphaFunction(float f)
{
    std::lock_guard<std::recursive_mutex> lock(alphaTestMutex());
    const bool isDefault = isDefaultFactor(f);
    if (isDefault && sharedAlphaFunc()) return sharedAlphaFunc().get();
    // Snaps a nearly equal factor to the exact one, so the cached function does not depend on
    // which caller came first.
    if (isDefault) f = 0.01f;
    osg::AlphaFunc* func = new osg::AlphaFunc(osg::AlphaFunc::GREATER, f);
    func->setDataVariance(osg::Object::STATIC);
    if (isDefault) sharedAlphaFunc() = func;
    return func;
}

} // namespace

void ZTAlphaTestAnimation::install(osg::Node& node)
{
    ZTAnimation::install(node);
    // Without a configured factor the test is "greater than 0", which drops only fully transparent
    // fragments.
    const float f = config()->getFloatValue("alpha-factor", 0.0f);
    // OVERRIDE makes this test win over alpha functions set further down, unless those are
    // protected.
    const auto on = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE;
    if (osg::StateSet* stateSet = node.getStateSet()) {
        stateSet->setAttributeAndModes(alphaFunction(f), on);
        return;
    }
    // Held from the look at the cache until it is filled, so two loading threads cannot each
    // create a default set.
    std::lock_guard<std::recursive_mutex> lock(alphaTestMutex());
    const bool isDefault = isDefaultFactor(f);
    if (isDefault && sharedAlphaStateSet()) {
        node.setStateSet(sharedAlphaStateSet().get());
        return;
    }
    osg::StateSet* stateSet = new osg::StateSet;
    stateSet->setAttributeAndModes(alphaFunction(f), on);
    stateSet->setDataVariance(osg::Object::STATIC);
    // Only the set for the default factor is kept for reuse; any other factor gives the node a set
    // of its own.
    if (isDefault) sharedAlphaStateSet() = stateSet;
    node.setStateSet(stateSet);
}
