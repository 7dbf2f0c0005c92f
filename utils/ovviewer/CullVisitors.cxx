// The cull visitors of the program's cameras: effect cull visitors without
// light collection and with the default scheme, one per scene view of the
// camera's renderer, with clones for the two eyes, identifiers kept.
#include "Renderer.hxx"

#include <osgViewer/Renderer>

#include <zentor/scene/material/EffectCullVisitor.hxx>

namespace ovviewer {

bool installCullVisitors(osg::Camera* camera)
{
    if (!camera || !dynamic_cast<osgViewer::Renderer*>(camera->getRenderer())) return false;
    zentor::installEffectCullVisitor(camera, false, std::string());
    return true;
}

} // namespace ovviewer
