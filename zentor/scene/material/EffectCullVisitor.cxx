#include <zentor/scene/material/EffectCullVisitor.hxx>

#include <osg/Camera>
#include <osgUtil/SceneView>
#include <osgViewer/Renderer>

#include <zentor/debug/logstream.hxx>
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
    if (!technique) return;

    osg::StateSet* stateSet = geode->getStateSet();
    if (stateSet) pushStateSet(stateSet);
    const Technique::DrawableList& drawables = geode->getDrawableList();
    const bool cullingActive = geode->isCullingActive();
    for (auto position = drawables.cbegin(); position != drawables.cend();)
        position = technique->cullDrawables(position, drawables.cend(), this, cullingActive);
    if (stateSet) popStateSet();
}

void EffectCullVisitor::reset()
{
    _lightList.clear();
    osgUtil::CullVisitor::reset();
}

void installEffectCullVisitor(osg::Camera* camera, bool collectLights, const std::string& effScheme)
{
    osgViewer::Renderer* renderer =
        camera ? dynamic_cast<osgViewer::Renderer*>(camera->getRenderer()) : nullptr;
    if (!renderer) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "Could not install the Effect cull visitor.Camera does not have a renderer assigned");
        return;
    }
    for (int i = 0; i < 2; ++i) {
        osgUtil::SceneView* sceneView = renderer->getSceneView(i);
        if (!sceneView) continue;
        osg::ref_ptr<osgUtil::CullVisitor::Identifier> identifier =
            sceneView->getCullVisitor() ? sceneView->getCullVisitor()->getIdentifier() : nullptr;
        osg::ref_ptr<EffectCullVisitor> visitor = new EffectCullVisitor(collectLights, effScheme);
        sceneView->setCullVisitor(visitor.get());
        if (identifier) visitor->setIdentifier(identifier.get());

        identifier = sceneView->getCullVisitorLeft() ? sceneView->getCullVisitorLeft()->getIdentifier()
                                                     : nullptr;
        osgUtil::CullVisitor* left = visitor->clone();
        sceneView->setCullVisitorLeft(left);
        if (identifier) left->setIdentifier(identifier.get());

        identifier = sceneView->getCullVisitorRight()
                         ? sceneView->getCullVisitorRight()->getIdentifier()
                         : nullptr;
        osgUtil::CullVisitor* right = visitor->clone();
        sceneView->setCullVisitorRight(right);
        if (identifier) right->setIdentifier(identifier.get());
    }
}

} // namespace zentor
