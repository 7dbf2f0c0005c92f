// The viewer's factory of windows and slave cameras and its hook for
// realization and the per-frame camera update.
#pragma once

#include <string>

#include <zentor/structure/ZTWeakReferenced.hxx>

#include "SlaveCamera.hxx"

namespace ovviewer {

class Viewer;
class Drawable;

class Renderer : public ZTWeakReferenced {
public:
    Renderer();
    virtual ~Renderer();

    virtual Drawable* createDrawable(Viewer& viewer, const std::string& name);
    virtual SlaveCamera* createSlaveCamera(Viewer& viewer, const std::string& name);
    // The windows, then (only when all of them realized) the cameras.
    virtual bool realize(Viewer& viewer);
    virtual bool update(Viewer& viewer);

    // The cameras of this renderer: they carry the viewer's scene root,
    // register as slaves of the view and cull through effects.
    class _SlaveCamera : public SlaveCamera {
    public:
        explicit _SlaveCamera(const std::string& name);
        osg::Camera* createCamera(Viewer& viewer) override;
        bool update(Viewer& viewer) override;
    };
};

// Puts the program's cull visitors into both scene views of the camera's
// renderer (with clones for the two eyes), each keeping the identifier of
// the visitor it replaces. False when the camera has no renderer.
bool installCullVisitors(osg::Camera* camera);

} // namespace ovviewer
