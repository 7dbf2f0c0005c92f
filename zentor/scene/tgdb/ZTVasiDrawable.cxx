/*
 * Draws each stored light as one GL point whose colour tells how far the eye is above or below
 * that light's beam. Adding a light turns its direction and an up vector into a fixed frame beside
 * its position; each draw then moves the eye into the drawable's local coordinates, measures its
 * elevation in that frame and maps the angle to red, white or a blend. The frames are computed
 * once, when a light is added, so the work per frame is a few dot products per light.
 */
#include <zentor/scene/tgdb/ZTVasiDrawable.hxx>

#include <algorithm>
#include <cmath>

#include <osg/GL>
#include <osg/GLExtensions>
#include <osg/Matrixd>
#include <osg/State>

#include <zentor/math/ZTConstants.hxx>

namespace {

constexpr float kTiny = 1.1754944e-38f; // smallest positive normal float

// The test is negated so that a NaN length also ends in the zero vector instead of spreading
// through the frame.
osg::Vec3f unitOrZero(const osg::Vec3f& v)
{
    const float length = v.length();
    if (!(length > kTiny)) return osg::Vec3f(0.0f, 0.0f, 0.0f);
    return v / length;
}

// With normal (1, 0, 0) and up (0, 0, 1), horizontal becomes (0, 1, 0) and light.up (0, 0, 1). The
// normal is stored as given, without being scaled to unit length.
ZTVasiDrawable::VasiLight makeLight(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up)
{
    ZTVasiDrawable::VasiLight light;
    light.position = position;
    light.normal = normal;
    light.horizontal = unitOrZero(up ^ normal);
    light.up = unitOrZero(normal ^ light.horizontal);
    return light;
}

// The immediate-mode calls, looked up in the GL library the scene graph
// loaded (the scene archive does not link GL itself). Null entries mean no
// GL: nothing is drawn.
struct ImmediateMode {
    ImmediateMode()
    {
        osg::setGLExtensionFuncPtr(begin, "glBegin");
        osg::setGLExtensionFuncPtr(end, "glEnd");
        osg::setGLExtensionFuncPtr(color4fv, "glColor4fv");
        osg::setGLExtensionFuncPtr(normal3fv, "glNormal3fv");
        osg::setGLExtensionFuncPtr(vertex3fv, "glVertex3fv");
    }
    bool valid() const { return begin && end && color4fv && normal3fv && vertex3fv; }

    void(GL_APIENTRY* begin)(GLenum) = nullptr;
    void(GL_APIENTRY* end)() = nullptr;
    void(GL_APIENTRY* color4fv)(const GLfloat*) = nullptr;
    void(GL_APIENTRY* normal3fv)(const GLfloat*) = nullptr;
    void(GL_APIENTRY* vertex3fv)(const GLfloat*) = nullptr;
};

const ImmediateMode& immediateMode()
{
    // Built on the first draw, then kept, so the lookup of the GL functions runs once per process.
    static const ImmediateMode calls;
    return calls;
}

} // namespace

ZTVasiDrawable::ZTVasiDrawable(const osg::Vec4f& red, const osg::Vec4f& white) : _red(red), _white(white)
{
    // The colours depend on the eye, so a display list would freeze those of the view it was
    // compiled in.
    setUseDisplayList(false);
    setSupportsDisplayList(false);
}

ZTVasiDrawable::ZTVasiDrawable(const ZTVasiDrawable& other, const osg::CopyOp&)
    : osg::Drawable(), _lights(other._lights), _red(other._red), _white(other._white)
{
    // The base is default-constructed here, so these settings have to be made again for the copy.
    setUseDisplayList(false);
    setSupportsDisplayList(false);
}

ZTVasiDrawable::~ZTVasiDrawable() = default;

osg::Object* ZTVasiDrawable::cloneType() const
{
    return new ZTVasiDrawable(osg::Vec4f(1.0f, 0.0f, 0.0f, 1.0f), osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
}

osg::Object* ZTVasiDrawable::clone(const osg::CopyOp& copyop) const { return new ZTVasiDrawable(*this, copyop); }

bool ZTVasiDrawable::isSameKindAs(const osg::Object* obj) const
{
    return dynamic_cast<const ZTVasiDrawable*>(obj) != nullptr;
}

// For normal (1, 0, 0), up (0, 0, 1) and 3 degrees, facing is (1, 0, 0), upward is (0, 0, 1) and
// the beam is about (0.9986, 0, 0.0523). A normal parallel to up gives a zero beam, and such a
// light is skipped when drawing.
void ZTVasiDrawable::addLight(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up,
                              float glideAngleDeg)
{
    const osg::Vec3f across = unitOrZero(up ^ normal); // the axis of tilt
    const osg::Vec3f facing = unitOrZero(across ^ up);  // horizontal facing direction
    const osg::Vec3f upward = facing ^ across;         // unit up, within the beam's plane
    const double angle = osg::DegreesToRadians(static_cast<double>(glideAngleDeg));
    const osg::Vec3f beam = facing * static_cast<float>(std::cos(angle)) + upward * static_cast<float>(std::sin(angle));
    _lights.push_back(makeLight(position, beam, up));
    dirtyBound();
}

void ZTVasiDrawable::addLight(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up)
{
    _lights.push_back(makeLight(position, normal, up));
    dirtyBound();
}

// The blend is 0.1 degrees wide: -0.05 gives f = 0 (red), 0 gives 0.5 and 0.025 gives 0.75.
osg::Vec4f ZTVasiDrawable::colorForAngle(float angleDeg) const
{
    if (angleDeg < -0.05f) return _red;
    if (angleDeg < 0.05f) {
        const float f = angleDeg * 0.5f / 0.05f + 0.5f;
        return _red + (_white - _red) * f;
    }
    return _white;
}

osg::BoundingBox ZTVasiDrawable::computeBoundingBox() const
{
    osg::BoundingBox box;
    for (const VasiLight& light : _lights) box.expandBy(light.position);
    // Without lights the box is returned invalid. Otherwise the margin gives even a single light a
    // box with volume.
    if (box.valid()) {
        box.xMin() -= 1.0f;
        box.yMin() -= 1.0f;
        box.zMin() -= 1.0f;
        box.xMax() += 1.0f;
        box.yMax() += 1.0f;
        box.zMax() += 1.0f;
    }
    return box;
}

void ZTVasiDrawable::drawImplementation(osg::RenderInfo& renderInfo) const
{
    const ImmediateMode& gl = immediateMode();
    if (!gl.valid()) return;
    // The eye is the origin of eye space, so the inverse model-view matrix takes it to the
    // coordinates the lights are stored in.
    osg::Matrixd inverse;
    inverse.invert(renderInfo.getState()->getModelViewMatrix());
    const osg::Vec3f eye = inverse.preMult(osg::Vec3d(0.0, 0.0, 0.0));

    for (const VasiLight& light : _lights) {
        osg::Vec3f v = eye - light.position;
        if (v * light.normal < kTiny) continue; // behind the light
        // Drops the sideways part, so an eye off to one side is judged by its elevation in the
        // plane of beam and up alone.
        v -= light.horizontal * (v * light.horizontal);
        const float length2 = v.length2();
        // An eye within 0.001 units of the light in that plane has no usable direction, and the
        // division below would blow up.
        if (length2 < 1e-6f) continue;
        // Rounding can push the quotient just past 1, where asin returns NaN. With a level beam, v
        // = (100, 0, 1) gives s of about 0.01, or 0.57 degrees, which shows white.
        const float s = std::clamp((v * light.up) / std::sqrt(length2), -1.0f, 1.0f);
        const float angle = std::asin(s) * 180.0f / static_cast<float>(zentor::PI);
        const osg::Vec4f colour = colorForAngle(angle);
        gl.begin(GL_POINTS);
        gl.color4fv(colour.ptr());
        gl.normal3fv(light.normal.ptr());
        gl.vertex3fv(light.position.ptr());
        gl.end();
    }
}
