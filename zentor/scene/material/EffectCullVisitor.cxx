/*
 * Culls scene graphs that hold effects. Plain nodes, and geodes without an effect, take the stock
 * osgUtil path; a geode with one is handed to its selected technique, with its own state set
 * pushed around that work. Lights met on the way are kept by reference until reset().
 */
#include <zentor/scene/material/EffectCullVisitor.hxx>

#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/material/ZTLight.hxx>

namespace zentor {

EffectCullVisitor::EffectCullVisitor(bool collectLights, const std::string& effScheme)
    : _collectLights(collectLights), _effScheme(effScheme)
{
}

EffectCullVisitor::EffectCullVisitor(const EffectCullVisitor& rhs)
    : osg::Object(rhs), osgUtil::CullVisitor(rhs), _collectLights(rhs._collectLights),
      _effScheme(rhs._effScheme)
{
}

osgUtil::CullVisitor* EffectCullVisitor::clone() const { return new EffectCullVisitor(*this); }

void EffectCullVisitor::apply(osg::Node& node)
{
    osgUtil::CullVisitor::apply(node);
    if (_collectLights)
        if (ZTLight* light = dynamic_cast<ZTLight*>(&node)) _lightList.push_back(light);
}

void EffectCullVisitor::apply(osg::Geode& node)
{
    if (isCulled(node)) return;
    EffectGeode* geode = dynamic_cast<EffectGeode*>(&node);
    Effect* effect = geode ? geode->getEffect() : nullptr;
    if (!effect) {
        osgUtil::CullVisitor::apply(node);
        return;
    }
    Technique* technique = effect->selectTechnique(getRenderInfo(), _effScheme);
    // Without a technique for this context and scheme the geode adds nothing to the render bins;
    // there is no fallback to plain drawing.
    if (!technique) return;

    osg::StateSet* stateSet = geode->getStateSet();
    if (stateSet) pushStateSet(stateSet);
    const Technique::DrawableList& drawables = geode->getDrawableList();
    const bool cullingActive = geode->isCullingActive();
    // Each call returns where the next one starts, so cullDrawables must move past position or
    // this loop never ends.
    for (auto position = drawables.cbegin(); position != drawables.cend();)
        position = technique->cullDrawables(position, drawables.cend(), this, cullingActive);
    if (stateSet) popStateSet();
}

void EffectCullVisitor::reset()
{
    _lightList.clear();
    osgUtil::CullVisitor::reset();
}

} // namespace zentor
