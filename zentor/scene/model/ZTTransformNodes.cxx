/*
 * Builds the matrices of four parameter-driven transform nodes whenever a traversal asks for them,
 * and loads and saves the parameters as .osg text. Setters only store parameters and, where
 * needed, mark the bound dirty. Local to world pre-multiplies the node's matrix and world to local
 * post-multiplies the inverse, so each pair must stay in step. Rotations go through
 * ztRotationAbout, and both kinds of scaling through scalingAbout. On loading, the registered
 * proxies lead to a reader per node type, which passes each finite value to the node's setter.
 */
#include <zentor/scene/model/ZTTransformNodes.hxx>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <locale>
#include <sstream>

#include <osg/io_utils>
#include <osgDB/Input>
#include <osgDB/Output>
#include <osgDB/Registry>

// axis must have unit length, otherwise the result also scales. For the z axis and 90°, c = 0, s =
// 1 and t = 1, so the first row is (0, 1, 0) and the point (1,0,0) goes to (0,1,0). A null axis
// with angle 0 still gives the identity.
osg::Matrixd ztRotationAbout(const osg::Vec3d& center, const osg::Vec3d& axis, double angle)
{
    const double x = axis.x(), y = axis.y(), z = axis.z();
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    osg::Matrixd m(x * x * t + c, x * y * t + z * s, x * z * t - y * s, 0,  //
                   x * y * t - z * s, y * y * t + c, y * z * t + x * s, 0,  //
                   x * z * t + y * s, y * z * t - x * s, z * z * t + c, 0,  //
                   0, 0, 0, 1);
    // Keeps center fixed. The product is worked out while m has no translation yet, so the order
    // matters. With center (1,0,0) and 90° about z, center * m is (0,1,0) and the translation
    // becomes (1,-1,0), which brings the center back to (1,0,0).
    m.setTrans(center - center * m);
    return m;
}

// ---------------------------------------------------------------------------

ZTTranslateTransform::ZTTranslateTransform() { setReferenceFrame(RELATIVE_RF); }

// The value expression is not carried over: a copy keeps the current axis and value but has no
// expression of its own.
ZTTranslateTransform::ZTTranslateTransform(const ZTTranslateTransform& other,
                                           const osg::CopyOp& copyop)
    : osg::Transform(other, copyop), _axis(other._axis), _value(other._value)
{
}

ZTTranslateTransform::~ZTTranslateTransform() = default;

bool ZTTranslateTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    // The axis is not normalized, so its length scales the value: axis (0,0,2) with value 3 moves
    // by 6 along z.
    const osg::Vec3d v = _axis * _value;
    if (_referenceFrame == RELATIVE_RF)
        matrix.preMultTranslate(v);
    else
        matrix.setTrans(v);
    return true;
}

bool ZTTranslateTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    const osg::Vec3d v = -(_axis * _value);
    if (_referenceFrame == RELATIVE_RF)
        matrix.postMultTranslate(v);
    else
        matrix.setTrans(v);
    return true;
}

osg::BoundingSphere ZTTranslateTransform::computeBound() const
{
    osg::BoundingSphere bs = osg::Group::computeBound();
    // A translation moves the children's sphere without resizing it. For a node without children
    // the radius stays negative, so the bound remains invalid.
    bs._center += _axis * _value;
    return bs;
}

// ---------------------------------------------------------------------------

ZTRotateTransform::ZTRotateTransform() { setReferenceFrame(RELATIVE_RF); }

// std::atomic cannot be copied, so the angle is read from the other node and starts a new atomic
// here.
ZTRotateTransform::ZTRotateTransform(const ZTRotateTransform& other, const osg::CopyOp& copyop)
    : osg::Transform(other, copyop), _center(other._center), _axis(other._axis),
      _angle(other.getAngle())
{
}

void ZTRotateTransform::applyRotation(osg::Matrix& matrix, double angle, bool localToWorld) const
{
    const osg::Matrixd r = ztRotationAbout(_center, _axis, angle);
    // In an absolute frame the incoming matrix is discarded. The caller has already negated the
    // angle for world to local, so r is the right matrix in both directions.
    if (_referenceFrame != RELATIVE_RF)
        matrix = r;
    else if (localToWorld)
        matrix.preMult(r);
    else
        matrix.postMult(r);
}

bool ZTRotateTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    applyRotation(matrix, getAngle(), true);
    return true;
}

bool ZTRotateTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    // The inverse of a rotation is the same rotation by the opposite angle about the same center,
    // so no general matrix inversion is needed.
    applyRotation(matrix, -getAngle(), false);
    return true;
}

osg::BoundingSphere ZTRotateTransform::computeBound() const
{
    const osg::BoundingSphere children = osg::Group::computeBound();
    osg::BoundingSphere bs(_center, children.radius());
    bs.expandBy(children);
    return bs;
}

// ---------------------------------------------------------------------------

ZTScaleTransform::ZTScaleTransform()
{
    setReferenceFrame(RELATIVE_RF);
    // Scaling changes the length of normals, and fixed-function lighting expects unit normals, so
    // OpenGL is told to renormalize them.
    getOrCreateStateSet()->setMode(GL_NORMALIZE, osg::StateAttribute::ON);
}

ZTScaleTransform::ZTScaleTransform(const ZTScaleTransform& other, const osg::CopyOp& copyop)
    : osg::Transform(other, copyop), _center(other._center), _scaleFactor(other._scaleFactor),
      _boundScale(other._boundScale)
{
}

namespace {

// Absolute values, because a mirroring factor enlarges as well: (-3, 1, 2) gives 3.
double largestAbs(const osg::Vec3d& v)
{
    return std::max({std::fabs(v.x()), std::fabs(v.y()), std::fabs(v.z())});
}

// diag(s) with the fourth row (1 - s)·c: scaling about c.
osg::Matrixd scalingAbout(const osg::Vec3d& c, const osg::Vec3d& s)
{
    // Along one axis with c = 10 and s = 2, the fourth-row entry is -10, so 10 stays at 10 and 11
    // goes to 12.
    return osg::Matrixd(s.x(), 0, 0, 0, 0, s.y(), 0, 0, 0, 0, s.z(), 0, (1 - s.x()) * c.x(),
                        (1 - s.y()) * c.y(), (1 - s.z()) * c.z(), 1);
}

} // namespace

void ZTScaleTransform::setScaleFactor(const osg::Vec3d& factor)
{
    const double m = largestAbs(factor);
    // Spares a bound update for small changes of an animated factor. With _boundScale 10, a factor
    // of 3 changes nothing since 10 <= 15, while a factor of 1 resets it since 10 > 5. Marking the
    // bound before _scaleFactor is stored works because the bound is computed only when next asked
    // for.
    if (m > _boundScale || _boundScale > 5 * m) {
        _boundScale = m;
        dirtyBound();
    }
    _scaleFactor = factor;
}

bool ZTScaleTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    const osg::Matrixd s = scalingAbout(_center, _scaleFactor);
    if (_referenceFrame == RELATIVE_RF)
        matrix.preMult(s);
    else
        matrix = s;
    return true;
}

bool ZTScaleTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    const osg::Vec3d& f = _scaleFactor;
    // DBL_MIN is the smallest normal double; below it the reciprocal could overflow to infinity.
    // On false the matrix is left as it came.
    if (std::fabs(f.x()) < DBL_MIN || std::fabs(f.y()) < DBL_MIN || std::fabs(f.z()) < DBL_MIN)
        return false;
    // Reciprocal factors about the same center undo the scaling: with center 10 and factor 2, 12
    // goes to 14, and factor 0.5 brings 14 back to 12.
    const osg::Matrixd s = scalingAbout(_center, osg::Vec3d(1 / f.x(), 1 / f.y(), 1 / f.z()));
    if (_referenceFrame == RELATIVE_RF)
        matrix.postMult(s);
    else
        matrix = s;
    return true;
}

osg::BoundingSphere ZTScaleTransform::computeBound() const
{
    osg::BoundingSphere bs = osg::Group::computeBound();
    // Records the scale this bound is made with, which setScaleFactor compares later factors
    // against; hence the mutable field.
    _boundScale = largestAbs(_scaleFactor);
    bs._radius *= _boundScale;
    return bs;
}

// ---------------------------------------------------------------------------

ZTOffsetTransform::ZTOffsetTransform(double scaleFactor)
    : _scaleFactor(scaleFactor), _rScaleFactor(1.0 / scaleFactor)
{
    setReferenceFrame(RELATIVE_RF);
}

ZTOffsetTransform::ZTOffsetTransform(const ZTOffsetTransform& other, const osg::CopyOp& copyop)
    : osg::Transform(other, copyop), _scaleFactor(other._scaleFactor),
      _rScaleFactor(other._rScaleFactor)
{
}

namespace {

bool scaleAboutEye(osg::Matrix& matrix, osg::NodeVisitor* nv, double k, bool localToWorld)
{
    // Other visitors, and calls without a visitor, get the matrix unchanged and still a true
    // result, so intersection tests and world coordinates see the children at their real place and
    // size.
    if (!nv || nv->getVisitorType() != osg::NodeVisitor::CULL_VISITOR) return true;
    const osg::Vec3d eye(nv->getEyePoint());
    // Every point slides along its line of sight, so the picture keeps its outline and only the
    // depth changes: with k = 0.99, a point 100 units from the eye is drawn at 99.
    const osg::Matrixd s = scalingAbout(eye, osg::Vec3d(k, k, k));
    if (localToWorld)
        matrix.preMult(s);
    else
        matrix.postMult(s);
    return true;
}

} // namespace

bool ZTOffsetTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    return scaleAboutEye(matrix, nv, _scaleFactor, true);
}

bool ZTOffsetTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    // Uses the stored reciprocal, which setScaleFactor renews together with the factor; the two
    // must never be set apart.
    return scaleAboutEye(matrix, nv, _rScaleFactor, false);
}

// ---------------------------------------------------------------------------
// .osg text format. Each reader takes its keywords in the order the writer
// puts them. A keyword whose values are not all finite numbers (or that the
// node refuses) is consumed alone and the node keeps its value; the values
// are then stepped over as unknown fields. A reader reports progress exactly
// when it consumed a field, so the loader steps over fields nobody knows and
// never over a closing bracket: bad or unknown fields never stall or derail
// a load.

namespace {

// A number in the C locale, whatever the process locale; finite only.
bool finiteNumber(osgDB::Input& fr, int i, double& value)
{
    if (!fr[i].isFloat()) return false;
    std::istringstream in(fr[i].getStr());
    in.imbue(std::locale::classic());
    in >> value;
    // A number too large for a double, such as 1e999, sets the fail state and is refused here.
    return !in.fail() && std::isfinite(value);
}

// Consumes the keyword and its values when they are finite numbers that
// accept() takes; only the keyword otherwise. False when the keyword is absent.
template <int N, typename Accept>
bool readField(osgDB::Input& fr, const char* keyword, Accept accept)
{
    // Nothing is consumed in this case, so the caller can try its next keyword on the same field.
    if (!fr[0].matchWord(keyword)) return false;
    double v[N];
    bool ok = true;
    // Stops at the first bad value. The rest of v is then unset, which is harmless because
    // accept() runs only when ok is still true.
    for (int i = 0; i < N && ok; ++i) ok = finiteNumber(fr, 1 + i, v[i]);
    if (ok && accept(v)) {
        fr += 1 + N;
    } else {
        fr += 1;
    }
    // True even for a refused value, because the keyword was consumed.
    return true;
}

template <typename Setter>
bool readVec3Field(osgDB::Input& fr, const char* keyword, Setter set)
{
    return readField<3>(fr, keyword, [&](const double* v) {
        set(osg::Vec3d(v[0], v[1], v[2]));
        return true;
    });
}

// Unlike the setter of readVec3Field, this one returns whether it takes the value; false leaves
// the number to be skipped.
template <typename Setter>
bool readValueField(osgDB::Input& fr, const char* keyword, Setter set)
{
    return readField<1>(fr, keyword, [&](const double* v) { return set(v[0]); });
}

void writeVec3(osgDB::Output& fw, const char* keyword, const osg::Vec3d& v)
{
    fw.indent() << keyword << " " << v.x() << " " << v.y() << " " << v.z() << " " << std::endl;
}

// The centre with 15 digits, the stream's precision restored afterwards.
void writeCenter(osgDB::Output& fw, const osg::Vec3d& center)
{
    // Six digits would turn 1234567.25 into 1.23457e+06 and shift the center on reloading.
    const std::streamsize precision = fw.precision(15);
    writeVec3(fw, "center", center);
    fw.precision(precision);
}

bool readTranslate(osg::Object& object, osgDB::Input& fr)
{
    auto& t = static_cast<ZTTranslateTransform&>(object);
    bool advanced = readVec3Field(fr, "axis", [&](const osg::Vec3d& v) { t.setAxis(v); });
    // |= evaluates its right side even when advanced is already true; with || the value would not
    // be tried after an axis was read.
    advanced |= readValueField(fr, "value", [&](double v) {
        t.setValue(v);
        return true;
    });
    return advanced;
}

bool writeTranslate(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const ZTTranslateTransform&>(object);
    writeVec3(fw, "axis", t.getAxis());
    fw.indent() << "value " << t.getValue() << std::endl;
    return true;
}

bool readRotate(osg::Object& object, osgDB::Input& fr)
{
    auto& t = static_cast<ZTRotateTransform&>(object);
    bool advanced = readVec3Field(fr, "center", [&](const osg::Vec3d& v) { t.setCenter(v); });
    advanced |= readVec3Field(fr, "axis", [&](const osg::Vec3d& v) { t.setAxis(v); });
    advanced |= readValueField(fr, "angle", [&](double v) {
        // The angle is in radians, as writeRotate puts it out.
        t.setAngle(v);
        return true;
    });
    return advanced;
}

bool writeRotate(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const ZTRotateTransform&>(object);
    writeCenter(fw, t.getCenter());
    writeVec3(fw, "axis", t.getAxis());
    fw.indent() << "angle " << t.getAngle() << std::endl;
    return true;
}

bool readScale(osg::Object& object, osgDB::Input& fr)
{
    auto& t = static_cast<ZTScaleTransform&>(object);
    bool advanced = readVec3Field(fr, "center", [&](const osg::Vec3d& v) { t.setCenter(v); });
    // Zero factors are accepted here, unlike in readOffset, because computeWorldToLocalMatrix
    // checks for them.
    advanced |= readVec3Field(fr, "scaleFactor", [&](const osg::Vec3d& v) { t.setScaleFactor(v); });
    return advanced;
}

bool writeScale(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const ZTScaleTransform&>(object);
    writeCenter(fw, t.getCenter());
    writeVec3(fw, "scaleFactor", t.getScaleFactor());
    return true;
}

bool readOffset(osg::Object& object, osgDB::Input& fr)
{
    auto& t = static_cast<ZTOffsetTransform&>(object);
    // A factor of 0 would have no inverse.
    return readValueField(fr, "scaleFactor", [&](double v) {
        if (v == 0.0) return false;
        t.setScaleFactor(v);
        return true;
    });
}

bool writeOffset(const osg::Object& object, osgDB::Output& fw)
{
    fw.indent() << "scaleFactor " << static_cast<const ZTOffsetTransform&>(object).getScaleFactor()
                << std::endl;
    return true;
}

// Static objects, so the types are registered when the library is loaded. The loader clones the
// prototype for each node it meets under the given name. The list names the wrappers whose readers
// and writers handle one node, in order: the base classes first, then the node's own fields, then
// Group with the children.
osgDB::RegisterDotOsgWrapperProxy translateTransformProxy(
    new ZTTranslateTransform, "ZTTranslateTransform",
    "Object Node Transform ZTTranslateTransform Group", readTranslate, writeTranslate);
osgDB::RegisterDotOsgWrapperProxy rotateTransformProxy(new ZTRotateTransform, "ZTRotateTransform",
                                                       "Object Node Transform ZTRotateTransform Group",
                                                       readRotate, writeRotate);
osgDB::RegisterDotOsgWrapperProxy scaleTransformProxy(new ZTScaleTransform, "ZTScaleTransform",
                                                      "Object Node Transform ZTScaleTransform Group",
                                                      readScale, writeScale);
osgDB::RegisterDotOsgWrapperProxy offsetTransformProxy(
    new ZTOffsetTransform, "ZTOffsetTransform", "Object Node Transform ZTOffsetTransform Group",
    readOffset, writeOffset);

} // namespace
