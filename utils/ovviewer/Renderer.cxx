/*
 * Connects named slave cameras to the viewer's scene and keeps their matrices current. Creation
 * goes through virtual factory methods, while realization and the frame update are handed back to
 * the viewer. A camera made here is a SlaveCamera with the scene group attached, and its update
 * must run each frame for it to follow the master view.
 */
#include "Renderer.hxx"

#include <osgUtil/CullVisitor>
#include <osgUtil/SceneView>
#include <osgViewer/Renderer>

#include "Drawable.hxx"
#include "Viewer.hxx"

namespace ovviewer {

Renderer::Renderer() = default;

Renderer::~Renderer() = default;

Drawable* Renderer::createDrawable(Viewer&, const std::string& name)
{
    return new Drawable(name);
}

SlaveCamera* Renderer::createSlaveCamera(Viewer&, const std::string& name)
{
    return new _SlaveCamera(name);
}

bool Renderer::realize(Viewer& viewer)
{
    return viewer.realizeDrawables() && viewer.realizeSlaveCameras();
}

bool Renderer::update(Viewer& viewer)
{
    return viewer.updateSlaveCameras();
}

Renderer::_SlaveCamera::_SlaveCamera(const std::string& name) : SlaveCamera(name) {}

osg::Camera* Renderer::_SlaveCamera::createCamera(Viewer& viewer)
{
    osg::Camera* camera = SlaveCamera::createCamera(viewer);
    if (!camera) return nullptr;
    camera->addChild(viewer.getSceneDataGroup());
    // The last argument says the slave does not use the master's scene data, hence the explicit
    // child above. Adding the slave also gives the camera its renderer, which installCullVisitors
    // needs, so that call comes afterwards.
    viewer.addSlave(camera, osg::Matrixd::identity(), getViewOffset(), false);
    installCullVisitors(camera);
    return camera;
}

bool Renderer::_SlaveCamera::update(Viewer& viewer)
{
    osg::Camera* camera = getCamera();
    if (!camera) return false;
    camera->setViewMatrix(getViewMatrix(viewer));
    // The depth range is that of near 10 and far 80000 whatever the
    // frustum's own near distance, which only sets the picture's scale.
    const Frustum f = getFrustum();
    // Near 2 with a width of 2 gives a horizontal scale of 2; multiplying near and the edges by
    // one factor changes nothing.
    camera->setProjectionMatrix(osg::Matrixd(2 * f.near / (f.right - f.left), 0, 0, 0,
                                             0, 2 * f.near / (f.top - f.bottom), 0, 0,
                                             (f.right + f.left) / (f.right - f.left),
                                             (f.top + f.bottom) / (f.top - f.bottom), -1.0002500312539067, -1,
                                             0, 0, -20.002500312539066, 0));
    return SlaveCamera::update(viewer);
}

} // namespace ovviewer
