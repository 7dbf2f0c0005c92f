// The cull visitors of the program's cameras.
//
// The effect-aware cull visitor of the core library is not part of this
// build yet; until it is, the cameras cull through fresh stock cull
// visitors, installed exactly where the effect visitors go: one per scene
// view, clones for the two eyes, identifiers kept.
#include "Renderer.hxx"

#include <osgUtil/CullVisitor>
#include <osgUtil/SceneView>
#include <osgViewer/Renderer>

namespace ovviewer {

namespace {

osgUtil::CullVisitor* newCullVisitor()
{
    return new osgUtil::CullVisitor;
}

void replaceCullVisitors(osgUtil::SceneView* sceneView)
{
    osg::ref_ptr<osgUtil::CullVisitor> visitor = newCullVisitor();
    if (sceneView->getCullVisitor()) visitor->setIdentifier(sceneView->getCullVisitor()->getIdentifier());
    sceneView->setCullVisitor(visitor.get());
    osg::ref_ptr<osgUtil::CullVisitor> left = visitor->clone();
    if (sceneView->getCullVisitorLeft()) left->setIdentifier(sceneView->getCullVisitorLeft()->getIdentifier());
    sceneView->setCullVisitorLeft(left.get());
    osg::ref_ptr<osgUtil::CullVisitor> right = visitor->clone();
    if (sceneView->getCullVisitorRight()) right->setIdentifier(sceneView->getCullVisitorRight()->getIdentifier());
    sceneView->setCullVisitorRight(right.get());
}

} // namespace

bool installCullVisitors(osg::Camera* camera)
{
    auto* renderer = camera ? dynamic_cast<osgViewer::Renderer*>(camera->getRenderer()) : nullptr;
    if (!renderer) return false;
    for (unsigned i = 0; i < 2; ++i)
        if (osgUtil::SceneView* sceneView = renderer->getSceneView(i)) replaceCullVisitors(sceneView);
    return true;
}

} // namespace ovviewer
