// Eye-dependent transforms: scaling by eye distance, flashing by the angle to
// the eye, and billboards. Their matrices are computed from the visitor's eye
// point whenever asked (in practice in cull), so several cull threads may
// share a node: nothing is written.
#include <zentor/scene/model/AnimationClasses.hxx>

#include <cfloat>
#include <cmath>

#include <osgDB/Output>
#include <osgDB/Registry>

namespace {

// Uniform scaling by s about c: pre-multiplied, or (inverse) post-multiplied.
bool scaleAbout(osg::Matrix& matrix, const osg::Vec3d& c, double s, bool localToWorld)
{
    // The scaling must act before the matrices above it, so the forward case multiplies in front.
    // The inverse has to undo it last, so it multiplies behind.
    if (!localToWorld) {
        // A scale of practically zero has no inverse; the matrix is then left untouched and the
        // caller gets false. The forward direction accepts zero.
        if (std::fabs(s) <= DBL_MIN) return false;
        s = 1 / s;
    }
    // The last row keeps c in place. With s = 2 and c = (1, 0, 0) it holds -1 in x, so the point x
    // = 3 goes to 2 * 3 - 1 = 5: its distance from c grows from 2 to 4.
    const osg::Matrixd m(s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, (1 - s) * c.x(), (1 - s) * c.y(),
                         (1 - s) * c.z(), 1);
    if (localToWorld)
        matrix.preMult(m);
    else
        matrix.postMult(m);
    return true;
}

// The upper limit is applied last and wins when the limits are crossed: a minimum of 2 and a
// maximum of 1 give 1. A NaN scale fails the comparison and comes out as the minimum.
double clampScale(double s, double min, double max) { return std::min(max, std::max(min, s)); }

float readFloat(const ZTPropertyNode* config, const char* name, float def)
{
    return config->getFloatValue(name, def);
}

void initTransform(osg::Transform& t, const ZTPropertyNode* config, const char* defaultName)
{
    t.setName(config->getStringValue("name", defaultName));
    // Relative to the parents, so the matrix passed to scaleAbout already holds their transforms.
    t.setReferenceFrame(osg::Transform::RELATIVE_RF);
    // Scaling leaves normals off unit length, which would change the lighting, hence the normalize
    // state set.
    t.setStateSet(ZTAnimation::getNormalizeStateSet());
}

} // namespace

// ---------------------------------------------------------------------------

ZTDistScaleAnimation::Transform::Transform() = default;

ZTDistScaleAnimation::Transform::Transform(const ZTPropertyNode* config)
{
    initTransform(*this, config, "dist scale animation");
    _factor = readFloat(config, "factor", 1);
    _offset = readFloat(config, "offset", 0);
    // The default minimum lies just above zero, so the scale stays invertible.
    _min_v = readFloat(config, "min", FLT_EPSILON);
    _max_v = readFloat(config, "max", FLT_MAX);
    // Without this child the table stays unset and the linear formula is used.
    if (const ZTPropertyNode* interpolation = config->getChild("interpolation"))
        _table = new ZTInterpTable(interpolation);
    _center = osg::Vec3d(readFloat(config, "center/x-m", 0), readFloat(config, "center/y-m", 0),
                         readFloat(config, "center/z-m", 0));
}

// The copy refers to the same interpolation table as the original.
ZTDistScaleAnimation::Transform::Transform(const Transform& other, const osg::CopyOp& copyop)
    : osg::Transform(other, copyop), _table(other._table), _center(other._center),
      _min_v(other._min_v), _max_v(other._max_v), _factor(other._factor), _offset(other._offset)
{
}

double ZTDistScaleAnimation::Transform::computeScaleFactor(osg::NodeVisitor* nv) const
{
    // Without a visitor there is no eye point; the scale of 1 makes the transform an identity.
    if (!nv) return 1;
    // In cull the eye point is given in the coordinates in which this transform is placed, so its
    // own scale does not feed back into the distance.
    const double d = (_center - osg::Vec3d(nv->getEyePoint())).length();
    // A table replaces factor and offset altogether, while the limits apply in both cases. With a
    // factor of 0.01 and an offset of 0.5, a distance of 100 gives 1.5.
    const double s = _table ? _table->interpolate(d) : d * _factor + _offset;
    return clampScale(s, _min_v, _max_v);
}

bool ZTDistScaleAnimation::Transform::computeLocalToWorldMatrix(osg::Matrix& matrix,
                                                                osg::NodeVisitor* nv) const
{
    return scaleAbout(matrix, _center, computeScaleFactor(nv), true);
}

bool ZTDistScaleAnimation::Transform::computeWorldToLocalMatrix(osg::Matrix& matrix,
                                                                osg::NodeVisitor* nv) const
{
    return scaleAbout(matrix, _center, computeScaleFactor(nv), false);
}

osg::Group* ZTDistScaleAnimation::createAnimationGroup(osg::Group& parent)
{
    // The parent's reference owns the new transform; the returned pointer is only borrowed.
    Transform* transform = new Transform(config());
    parent.addChild(transform);
    return transform;
}

// ---------------------------------------------------------------------------

ZTFlashAnimation::Transform::Transform() = default;

ZTFlashAnimation::Transform::Transform(const ZTPropertyNode* config)
{
    initTransform(*this, config, "flash animation");
    _axis = osg::Vec3f(readFloat(config, "axis/x", 0), readFloat(config, "axis/y", 0),
                       readFloat(config, "axis/z", 1));
    // The axis needs unit length for the dot product to be a cosine. A zero axis is kept as it is;
    // the cosine is then 0 for any eye position and the scale falls to the lower limit.
    if (_axis.length() > 0) _axis.normalize();
    _center = osg::Vec3f(readFloat(config, "center/x-m", 0), readFloat(config, "center/y-m", 0),
                         readFloat(config, "center/z-m", 0));
    _offset = readFloat(config, "offset", 0);
    _factor = readFloat(config, "factor", 1);
    _power = readFloat(config, "power", 1);
    _two_sides = config->getBoolValue("two-sides", false);
    // With these two defaults the model shrinks to almost nothing away from the axis and reaches
    // its full size at most.
    _min_v = readFloat(config, "min", FLT_EPSILON);
    _max_v = readFloat(config, "max", 1);
}

ZTFlashAnimation::Transform::Transform(const Transform& other, const osg::CopyOp& copyop)
    : osg::Transform(other, copyop), _center(other._center), _axis(other._axis),
      _power(other._power), _factor(other._factor), _offset(other._offset), _min_v(other._min_v),
      _max_v(other._max_v), _two_sides(other._two_sides)
{
}

double ZTFlashAnimation::Transform::computeScaleFactor(osg::NodeVisitor* nv) const
{
    if (!nv) return 1;
    osg::Vec3f v = nv->getEyePoint() - _center;
    // An eye exactly at the centre leaves a zero vector, which is treated like a view from the
    // side.
    if (v.length() > 0) v.normalize();
    // The cosine of the angle between the axis and the direction to the eye: 1 looking straight
    // into the flash, 0 from the side, negative from behind.
    const double c = double(v * _axis);
    // Stays 0, without the offset, from the side and, unless both sides flash, from behind; the
    // clamp then raises it to the minimum.
    double s = 0;
    // The sign is turned because pow gives NaN for a negative base with a fractional exponent. At
    // 60 degrees off the axis the cosine is 0.5, so a power of 2 with factor 1 and offset 0 gives
    // 0.25, the same as at 120 degrees when both sides flash.
    if (_two_sides && c < 0)
        s = std::pow(-c, _power) * _factor + _offset;
    else if (c > 0)
        s = std::pow(c, _power) * _factor + _offset;
    return clampScale(s, _min_v, _max_v);
}

bool ZTFlashAnimation::Transform::computeLocalToWorldMatrix(osg::Matrix& matrix,
                                                            osg::NodeVisitor* nv) const
{
    return scaleAbout(matrix, osg::Vec3d(_center), computeScaleFactor(nv), true);
}

bool ZTFlashAnimation::Transform::computeWorldToLocalMatrix(osg::Matrix& matrix,
                                                            osg::NodeVisitor* nv) const
{
    return scaleAbout(matrix, osg::Vec3d(_center), computeScaleFactor(nv), false);
}

// The bound is cached while the scale changes with the eye, so the radius takes the largest
// allowed scale: 2 with a maximum of 3 becomes 6. The bound of osg::Transform would ask for the
// matrix without a visitor and thus use a scale of 1.
osg::BoundingSphere ZTFlashAnimation::Transform::computeBound() const
{
    osg::BoundingSphere bs = osg::Group::computeBound();
    bs._radius *= _max_v;
    return bs;
}

osg::Group* ZTFlashAnimation::createAnimationGroup(osg::Group& parent)
{
    Transform* transform = new Transform(config());
    parent.addChild(transform);
    return transform;
}

// ---------------------------------------------------------------------------

ZTBillboardAnimation::Transform::Transform(const ZTPropertyNode* config)
    : _spherical(config->getBoolValue("spherical", true))
{
    setName(config->getStringValue("name", "billboard animation"));
}

ZTBillboardAnimation::Transform::Transform(const Transform& other, const osg::CopyOp& copyop)
    : osg::Transform(other, copyop), _spherical(other._spherical)
{
}

// In cull the matrix leads from local to eye coordinates, where x points right, y up and the view
// runs along -z. The rotation part is overwritten, not multiplied, so rotations and scales from
// above are lost while the position stays.
bool ZTBillboardAnimation::Transform::computeLocalToWorldMatrix(osg::Matrix& matrix,
                                                                osg::NodeVisitor*) const
{
    // The images of the model's axes for the spherical case: x to the right, y away from the
    // viewer and z up.
    osg::Vec3f x(1, 0, 0), y(0, 0, -1), z(0, 1, 0);
    if (!_spherical) {
        // The cylindrical case keeps the direction of the model's z axis and turns only about it.
        // If z already points up as (0, 1, 0), the cross products give x = (1, 0, 0) and y = (0,
        // 0, -1), the same axes as in the spherical case.
        z = osg::Vec3f(matrix(2, 0), matrix(2, 1), matrix(2, 2));
        x = osg::Vec3f(0, 0, -1) ^ z;
        y = z ^ x;
        // Removes the scale that z brought from the matrix. When z points straight along the view,
        // x and y are zero vectors and stay so.
        for (osg::Vec3f* v : {&z, &x, &y})
            if (v->length() > 0) v->normalize();
    }
    // Rows 0 to 2 take the images of the axes. Row 3, the translation, is not touched, which keeps
    // the model in its place.
    for (int i = 0; i < 3; ++i) {
        matrix(0, i) = x[i];
        matrix(1, i) = y[i];
        matrix(2, i) = z[i];
    }
    return true;
}

osg::Group* ZTBillboardAnimation::createAnimationGroup(osg::Group& parent)
{
    Transform* transform = new Transform(config());
    parent.addChild(transform);
    return transform;
}

// ---------------------------------------------------------------------------
// .osg writers (the fields are not read back).

namespace {

bool writeBillboard(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const ZTBillboardAnimation::Transform&>(object);
    fw.indent() << (t._spherical ? "true" : "false") << "\n";
    return true;
}

// The interpolation table is not written, so a transform that uses one shows only its linear
// parameters and limits here.
bool writeDistScale(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const ZTDistScaleAnimation::Transform&>(object);
    fw.indent() << "center " << "[ " << t._center.x() << ", " << t._center.y() << ", "
                << t._center.z() << " ]" << "\n";
    fw.indent() << "min_v " << t._min_v << "\n";
    fw.indent() << "max_v " << t._max_v << "\n";
    fw.indent() << "factor " << t._factor << "\n";
    fw.indent() << "offset " << t._offset << "\n";
    return true;
}

bool writeFlash(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const ZTFlashAnimation::Transform&>(object);
    fw.indent() << "center " << t._center.x() << " " << t._center.y() << " " << t._center.z()
                << " " << "\n";
    fw.indent() << "axis " << t._axis.x() << " " << t._axis.y() << " " << t._axis.z() << " "
                << "\n";
    fw.indent() << "power " << t._power << " \n";
    fw.indent() << "min_v " << t._min_v << "\n";
    fw.indent() << "max_v " << t._max_v << "\n";
    fw.indent() << "factor " << t._factor << "\n";
    fw.indent() << "offset " << t._offset << "\n";
    fw.indent() << "twosides " << (t._two_sides ? "true" : "false") << "\n";
    return true;
}

// The association string names the wrappers that take part in writing, in order: those of the base
// classes run before this writer, and the one for the children, Group, comes last.
osgDB::RegisterDotOsgWrapperProxy billboardProxy(
    new ZTBillboardAnimation::Transform, "ZTBillboardAnimation::Transform",
    "Object Node Transform ZTBillboardAnimation::Transform Group", nullptr, writeBillboard);
osgDB::RegisterDotOsgWrapperProxy distScaleProxy(
    new ZTDistScaleAnimation::Transform, "ZTDistScaleAnimation::Transform",
    "Object Node Transform ZTDistScaleAnimation::Transform Group", nullptr, writeDistScale);
osgDB::RegisterDotOsgWrapperProxy flashProxy(new ZTFlashAnimation::Transform,
                                             "ZTFlashAnimation::Transform",
                                             "Object Node Transform ZTFlashAnimation::Transform Group",
                                             nullptr, writeFlash);

} // namespace
