/*
 * Holds the geometry of one view and creates the scene-graph camera that shows it. Viewport,
 * offset, frustum and reference points can be configured without a camera; realize then calls the
 * virtual createCamera, which needs the named window to have a graphics context. For drawing,
 * getViewMatrix combines the master view with the offset, and getFrustum fits the stored frustum
 * to the viewport. Cameras can also be aligned with each other through their reference points.
 */
#include "SlaveCamera.hxx"

#include <cfloat>
#include <cmath>

#include <osg/GL>

#include <zentor/math/ZTConstants.hxx>

#include "Drawable.hxx"
#include "Viewer.hxx"

namespace ovviewer {

namespace {

double aspectOf(const osg::Viewport& viewport)
{
    // A viewport without height counts as square, which avoids a division by zero.
    return viewport.height() == 0 ? 1.0 : viewport.width() / viewport.height();
}

} // namespace

osg::Matrixd SlaveCamera::Frustum::getMatrix() const
{
    // The depth terms are those of a far plane at twice the near distance,
    // worked out in single precision.
    const float n = float(near);
    const float f = float(2 * near);
    // For near 2 and far 4 the depth terms are (4 + 2) / (2 - 4) = -3 and 2 * 4 * 2 / (2 - 4) =
    // -8.
    return osg::Matrixd(2 * near / (right - left), 0, 0, 0,
                        0, 2 * near / (top - bottom), 0, 0,
                        (right + left) / (right - left), (top + bottom) / (top - bottom), double(f + n) / double(n - f), -1,
                        0, 0, 2 * double(f) * double(n) / double(n - f), 0);
}

SlaveCamera::SlaveCamera(const std::string& name) : _name(name), _viewport(new osg::Viewport)
{
    _referencePoints["lowerLeft"] = osg::Vec2f(-1, -1);
    _referencePoints["lowerRight"] = osg::Vec2f(1, -1);
    _referencePoints["upperRight"] = osg::Vec2f(1, 1);
    _referencePoints["upperLeft"] = osg::Vec2f(-1, 1);
}

SlaveCamera::~SlaveCamera() = default;

bool SlaveCamera::setDrawableName(const std::string& drawableName)
{
    // The name is read only while the camera is created, so a later change would have no effect.
    if (_camera.valid()) return false;
    _drawableName = drawableName;
    return true;
}

bool SlaveCamera::setViewport(int x, int y, int width, int height)
{
    _viewport->setViewport(x, y, width, height);
    // Only the width is scaled. The default 2 by 2 frustum in a 1600 by 800 viewport has ratio 2,
    // so left and right become -2 and 2.
    const double ratio = aspectOf(*_viewport) / ((_frustum.right - _frustum.left) / (_frustum.top - _frustum.bottom));
    _frustum.left *= ratio;
    _frustum.right *= ratio;
    return true;
}

bool SlaveCamera::setViewOffset(const osg::Matrixd& viewOffset)
{
    _viewOffset = viewOffset;
    return true;
}

bool SlaveCamera::setViewOffsetDeg(double headingDeg, double pitchDeg, double rollDeg)
{
    // These rotations move the scene in eye space, so the view turns the opposite way: heading 90
    // takes a point straight ahead, (0, 0, -1), to (-1, 0, 0) on the left, which means looking
    // right. Positive pitch likewise looks up.
    osg::Matrixd offset;
    offset.postMultRotate(osg::Quat(headingDeg * zentor::PI / 180, osg::Vec3d(0, 1, 0)));
    offset.postMultRotate(osg::Quat(pitchDeg * zentor::PI / 180, osg::Vec3d(-1, 0, 0)));
    offset.postMultRotate(osg::Quat(rollDeg * zentor::PI / 180, osg::Vec3d(0, 0, 1)));
    return setViewOffset(offset);
}

bool SlaveCamera::setFrustum(const Frustum& frustum)
{
    _frustum = frustum;
    return true;
}

bool SlaveCamera::setFieldOfView(double fieldOfViewDeg)
{
    const double aspect = aspectOf(*_viewport);
    // At 45 degrees t is 1, so an 800 by 600 viewport gets edges of about 1.333 and 1 at near
    // distance 2.
    const double t = std::tan(fieldOfViewDeg * zentor::PI / 180);
    return setFrustum(Frustum(-aspect * t, aspect * t, -t, t, 2));
}

SlaveCamera::Frustum SlaveCamera::getFrustum() const
{
    // Works on a copy: the stored frustum keeps its configured width, which setRelativeToCamera
    // reads from the reference camera.
    Frustum frustum = _frustum;
    const double ratio = aspectOf(*_viewport) / ((_frustum.right - _frustum.left) / (_frustum.top - _frustum.bottom));
    frustum.left *= ratio;
    frustum.right *= ratio;
    return frustum;
}

void SlaveCamera::setReferencePoint(const std::string& name, const osg::Vec2f& point)
{
    _referencePoints[name] = point;
}

osg::Vec2f SlaveCamera::getReferencePoint(const std::string& name) const
{
    auto it = _referencePoints.find(name);
    return it == _referencePoints.end() ? osg::Vec2f(0, 0) : it->second;
}

void SlaveCamera::setMonitorGeometry(double width, double height, double bezelTop, double bezelBottom,
                                     double bezelLeft, double bezelRight)
{
    // The picture spans 2 units, so a bezel adds twice its share of the size: 25 beside a width of
    // 500 moves the edge from 1 to 1.1. Sizes and bezels need the same unit, and width and height
    // must not be zero.
    const float left = float(-(1 + 2 * bezelLeft / width));
    const float right = float(1 + 2 * bezelRight / width);
    const float bottom = float(-(1 + 2 * bezelBottom / height));
    const float top = float(1 + 2 * bezelTop / height);
    _referencePoints["lowerLeft"] = osg::Vec2f(left, bottom);
    _referencePoints["lowerRight"] = osg::Vec2f(right, bottom);
    _referencePoints["upperRight"] = osg::Vec2f(right, top);
    _referencePoints["upperLeft"] = osg::Vec2f(left, top);
}

bool SlaveCamera::setRelativeToCamera(const std::string& ownFirst, const std::string& ownSecond,
                                      const SlaveCamera& reference, const std::string& referenceFirst,
                                      const std::string& referenceSecond)
{
    // Starts from a provisional symmetric frustum p with this viewport's aspect. The matrix m
    // takes the reference camera's device coordinates back to the master's eye space and on into
    // this camera's. The result is computed once, so a later change to either camera's geometry
    // needs a new call.
    const double a = aspectOf(*_viewport);
    osg::Matrixd p = Frustum(-a, a, -1, 1, 2).getMatrix();
    const osg::Matrixd m =
        osg::Matrixd::inverse(reference.getViewOffset() * reference.getStoredFrustum().getMatrix()) * _viewOffset;

    const osg::Vec2f c1 = reference.getReferencePoint(referenceFirst);
    const osg::Vec2f c2 = reference.getReferencePoint(referenceSecond);
    // Depth 1 places both points on the reference frustum's far plane; preMult includes the
    // perspective division.
    const osg::Vec3d q1 = m.preMult(osg::Vec3d(c1.x(), c1.y(), 1));
    const osg::Vec3d q2 = m.preMult(osg::Vec3d(c2.x(), c2.y(), 1));

    const osg::Vec3d p1 = p.preMult(q1);
    // Moving the first point to the origin lets the scaling below leave it in place.
    p.postMultTranslate(-p1);
    const osg::Vec3d p2 = p.preMult(q2);
    const double d = std::sqrt(p2.x() * p2.x() + p2.y() * p2.y());
    if (d <= DBL_MIN) return false;

    const osg::Vec2f o1 = getReferencePoint(ownFirst);
    const osg::Vec2f o2 = getReferencePoint(ownSecond);
    const float e = (o2 - o1).length();
    // One factor for both axes keeps the aspect: if the segment measures 1.6 and should measure 2,
    // the scale is 1.25. Nothing is rotated, so the second point meets its target only when both
    // segments run in the same direction.
    p.postMultScale(osg::Vec3d(e / d, e / d, 1));
    p.postMultTranslate(osg::Vec3d(o1.x(), o1.y(), 1));

    double left, right, bottom, top, zNear, zFar;
    // Fails if the matrix is no longer a perspective projection; the stored frustum then stays as
    // it was.
    if (!p.getFrustum(left, right, bottom, top, zNear, zFar)) return false;
    return setFrustum(Frustum(left, right, bottom, top, zNear));
}

osg::Matrixd SlaveCamera::getViewMatrix(Viewer& viewer) const
{
    osg::Matrixd view = viewer.getCamera()->getViewMatrix();
    view.postMult(_viewOffset);
    // Cancels the translation in the offset by moving the image of the origin back, so the view
    // keeps the master's eye point and only turns.
    const osg::Vec3f origin = osg::Vec3f(0, 0, 0) * osg::Matrixf(_viewOffset);
    view.postMultTranslate(-osg::Vec3d(origin));
    return view;
}

osg::Camera* SlaveCamera::createCamera(Viewer& viewer)
{
    Drawable* drawable = viewer.getDrawable(_drawableName);
    if (!drawable || !drawable->getGraphicsContext()) return nullptr;
    osg::Camera* camera = new osg::Camera;
    camera->setName(_name);
    camera->setGraphicsContext(drawable->getGraphicsContext());
    // The viewport object is shared, so a later setViewport reaches the existing camera.
    camera->setViewport(_viewport.get());
    // An absolute frame stops the library from deriving this slave's matrices from the master's;
    // they are set explicitly during update.
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setDrawBuffer(GL_BACK);
    camera->setReadBuffer(GL_BACK);
    camera->setUpdateCallback(new NoUpdateCallback);
    return camera;
}

bool SlaveCamera::realize(Viewer& viewer)
{
    if (_camera.valid()) return false;
    _camera = createCamera(viewer);
    return _camera.valid();
}

// The base version only reports whether a camera exists; setting the matrices is left to
// overrides.
bool SlaveCamera::update(Viewer&)
{
    return _camera.valid();
}

} // namespace ovviewer
