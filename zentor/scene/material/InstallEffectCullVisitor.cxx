// The part of the effect cull visitor that reaches into the viewer's
// renderer: it belongs to the drawing part of the scene library, so that a
// program that only queries scenery needs no viewer library.
#include <zentor/scene/material/EffectCullVisitor.hxx>

#include <osg/Camera>
#include <osgUtil/SceneView>
#include <osgViewer/Renderer>

#include <zentor/debug/logstream.hxx>

namespace zentor {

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
