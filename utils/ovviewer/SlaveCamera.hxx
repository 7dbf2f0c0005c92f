// One named view into one window: its viewport, a view offset (a rotation
// relative to the master view), a frustum and named reference points in its
// normalised device coordinates that mark the corners of the picture,
// optionally widened by monitor bezels. Realized, it is a scene-graph camera
// on the window's context whose matrices follow the master camera.
#pragma once

#include <map>
#include <string>

#include <osg/Camera>
#include <osg/Matrixd>
#include <osg/Vec2f>
#include <osg/Viewport>
#include <osg/ref_ptr>

#include <zentor/structure/ZTWeakReferenced.hxx>

namespace ovviewer {

class Viewer;

class SlaveCamera : public ZTWeakReferenced {
public:
    struct Frustum {
        Frustum() = default;
        Frustum(double l, double r, double b, double t, double n)
            : left(l), right(r), bottom(b), top(t), near(n) {}
        // The projection of the frustum; its far plane is at twice the near
        // distance.
        osg::Matrixd getMatrix() const;
        double left = -1;
        double right = 1;
        double bottom = -1;
        double top = 1;
        double near = 2;
    };

    explicit SlaveCamera(const std::string& name);
    virtual ~SlaveCamera();

    const std::string& getName() const { return _name; }

    // False and no change once the camera exists.
    bool setDrawableName(const std::string& drawableName);
    const std::string& getDrawableName() const { return _drawableName; }

    // Sets the viewport and widens or narrows the frustum to its new aspect.
    virtual bool setViewport(int x, int y, int width, int height);
    const osg::Viewport* getViewport() const { return _viewport.get(); }

    virtual bool setViewOffset(const osg::Matrixd& viewOffset);
    // Heading about the up axis, then pitch, then roll, in degrees.
    bool setViewOffsetDeg(double headingDeg, double pitchDeg, double rollDeg);
    const osg::Matrixd& getViewOffset() const { return _viewOffset; }

    virtual bool setFrustum(const Frustum& frustum);
    // A symmetric frustum whose half height at the near distance 2 is
    // tan(fieldOfViewDeg).
    bool setFieldOfView(double fieldOfViewDeg);
    // The configured frustum with its width following the viewport's aspect.
    Frustum getFrustum() const;
    const Frustum& getStoredFrustum() const { return _frustum; }

    void setReferencePoint(const std::string& name, const osg::Vec2f& point);
    // (0, 0) for a name that has no point.
    osg::Vec2f getReferencePoint(const std::string& name) const;
    // Moves the four corner points out to the outer edges of the bezels.
    void setMonitorGeometry(double width, double height, double bezelTop, double bezelBottom,
                            double bezelLeft, double bezelRight);
    // Places the frustum so that the reference camera's segment between its
    // two named points lands on this camera's own segment. False, leaving the
    // frustum, when the reference segment has no length.
    bool setRelativeToCamera(const std::string& ownFirst, const std::string& ownSecond,
                             const SlaveCamera& reference, const std::string& referenceFirst,
                             const std::string& referenceSecond);

    // The master camera's view turned by the view offset.
    osg::Matrixd getViewMatrix(Viewer& viewer) const;

    virtual osg::Camera* createCamera(Viewer& viewer);
    // Creates the camera once; false when it exists already or cannot be made.
    bool realize(Viewer& viewer);
    virtual bool update(Viewer& viewer);
    osg::Camera* getCamera() const { return _camera.get(); }

private:
    std::string _name;
    std::string _drawableName;
    osg::ref_ptr<osg::Viewport> _viewport;
    osg::Matrixd _viewOffset;
    Frustum _frustum;
    osg::ref_ptr<osg::Camera> _camera;
    std::map<std::string, osg::Vec2f> _referencePoints;
};

// Stops the update traversal at a slave camera, so the scene root it shares
// with the master view is not updated twice.
class NoUpdateCallback : public osg::NodeCallback {
public:
    void operator()(osg::Node*, osg::NodeVisitor*) override {}
};

} // namespace ovviewer
