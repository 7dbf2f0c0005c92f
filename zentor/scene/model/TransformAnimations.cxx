// Transform animations: translate and scale set their transforms in update,
// rotate evaluates its angle whenever a matrix is computed, spin works its
// angle out from the frame's simulation time when an effect cull visitor
// computes its matrix.
#include <zentor/scene/model/AnimationClasses.hxx>

#include <cfloat>
#include <cmath>

#include <osg/FrameStamp>
#include <osgDB/Registry>

#include <zentor/math/ZTConstants.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/util/FrameDeletion.hxx>
#include <zentor/structure/exception.hxx>

namespace {

using zentor::PI;

// Reads and simplifies the value; throws when it cannot be read.
ZTDoubleExpressionPtr readValue(const ZTPropertyNode* config, ZTPropertyNode* root,
                                const char* suffix, const char* message, const char* text)
{
    ZTDoubleExpressionPtr value(ztReadAnimationValue(config, root, suffix, -DBL_MAX, DBL_MAX));
    // Has to come before simplify(), which would otherwise be called through a null pointer.
    if (!value) throw zt_format_exception(message, text);
    value = value->simplify();
    return value;
}

bool conditionHolds(const ZTSharedPtr<ZTCondition>& condition)
{
    // No condition counts as one that holds, so animations without a condition always follow their
    // value.
    return !condition || condition->test();
}

// The .osg text of a spin's transform is the rotate transform's; read back,
// it holds the angle it was written with (the callback is not written).
osgDB::RegisterDotOsgWrapperProxy spinTransformProxy(
    new ZTSpinAnimTransform, "ZTSpinAnimTransform",
    "Object Node Transform ZTRotateTransform ZTSpinAnimTransform Group", nullptr, nullptr);

} // namespace

// ---------------------------------------------------------------------------

ZTTranslateAnimation::ZTTranslateAnimation(ZTAnimationData& data) : ZTAnimation(data)
{
    _condition = getCondition();
    _value = readValue(config(), modelRoot(), "-m", "Invalid translate expression",
                       "Value is not readable");
    // Evaluated once at load time. The transform starts from this value and keeps it until an
    // update finds the condition true.
    _initialValue = _value->getValue();
    if (data.node) {
        osg::Vec3d center;
        // An axis taken from an object in the model has priority; the coordinates in the config
        // are read only if that fails. The centre is dropped, since a translation needs only a
        // direction.
        if (!setCenterAndAxisFromObject(data.node, center, _axis, data, "axis")) {
            // Two points give the axis as second minus first: x from 1 to 4 gives (3, 0, 0),
            // scaled below to (1, 0, 0). Swapping the points reverses the movement.
            if (config()->hasValue("axis/x1-m"))
                _axis = readVec3("axis", "2-m") - readVec3("axis", "1-m");
            else
                _axis = readVec3("axis", "");
            const double length = _axis.length();
            // Unit length makes the value a distance in metres along the axis. A vector of almost
            // no length is left alone instead of being divided by it.
            if (length > 8 * DBL_MIN) _axis /= length;
        }
    }
}

osg::Group* ZTTranslateAnimation::createAnimationGroup(osg::Group& parent)
{
    ZTTranslateTransform* transform = new ZTTranslateTransform;
    transform->setName(getName());
    // A constant needs no callback: the initial value set below is final, and the condition then
    // plays no part.
    if (!_value->isConst()) {
        transform->setUpdateCallback(new UpdateCallback(_condition.get(), _value.get()));
        transform->setValueExpression(_value.get());
    }
    transform->setAxis(_axis);
    transform->setValue(_initialValue);
    parent.addChild(transform);
    return transform;
}

ZTTranslateAnimation::UpdateCallback::UpdateCallback(ZTCondition* condition,
                                                     ZTExpression<double>* value)
    : _condition(condition), _value(value)
{
    setName("ZTTranslateAnimation::UpdateCallback");
}

void ZTTranslateAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // While the condition is false the transform keeps the value it was last given; it does not go
    // back to the start.
    if (conditionHolds(_condition))
        if (auto* transform = dynamic_cast<ZTTranslateTransform*>(node))
            transform->setValue(_value->getValue());
    traverse(node, nv);
}

// ---------------------------------------------------------------------------

ZTRotateAnimation::ZTRotateAnimation(ZTAnimationData& data) : ZTAnimation(data)
{
    // Decided once here, because the same config value means an angle for a rotation but a speed
    // for a spin, and createAnimationGroup builds a different transform for each.
    _isSpin = config()->getStringValue("type", "") == "spin";
    _condition = getCondition();
    _value = readValue(config(), modelRoot(), "-deg", "Invalid rotate expression", "INvalid value");
    _initialValue = _value->getValue();
    readRotationCenterAndAxis(data.node, _center, _axis, data, "center", "axis");
}

osg::Group* ZTRotateAnimation::createAnimationGroup(osg::Group& parent)
{
    ZTRotateTransform* transform;
    if (_isSpin) {
        // The value is a speed: the spin starts at angle 0.
        transform = new ZTSpinAnimTransform;
        // A spin is driven from the cull traversal, and its transform finds the angle through this
        // callback. Replacing the cull callback would leave the transform with its stored angle.
        transform->setCullCallback(new SpinAnimCallback(_condition.get(), _value.get()));
    } else {
        // The rotation gets no callback at all; it evaluates its expression when asked for a
        // matrix. The initial angle serves while the condition is false.
        transform = new ZTRotAnimTransform(_condition.get(), _value.get(), _initialValue);
    }
    transform->setCenter(_center);
    transform->setAxis(_axis);
    parent.addChild(transform);
    return transform;
}

// ---------------------------------------------------------------------------

ZTRotAnimTransform::ZTRotAnimTransform(ZTCondition* condition, ZTExpression<double>* value,
                                       double lastAngle)
    : _condition(condition), _value(value), _lastAngle(lastAngle)
{
}

// A copy shares the condition and the expression with its source but has its own last angle. That
// member is atomic and cannot be copied directly, so it is read through the getter.
ZTRotAnimTransform::ZTRotAnimTransform(const ZTRotAnimTransform& other, const osg::CopyOp& copyop)
    : ZTRotateTransform(other, copyop), _condition(other._condition), _value(other._value),
      _lastAngle(other.getLastAngle())
{
}

ZTRotAnimTransform::~ZTRotAnimTransform() = default;

double ZTRotAnimTransform::currentAngle() const
{
    // Without an expression (a prototype) the last angle stays.
    if (!_value || !conditionHolds(_condition)) return getLastAngle();
    const double angle = _value->getValue();
    // Matrices may be asked for from several threads, and this const method writes the member.
    // Relaxed order is enough, because only the number itself is shared and no other data depends
    // on it.
    _lastAngle.store(angle, std::memory_order_relaxed);
    return angle;
}

bool ZTRotAnimTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    // The angle is evaluated again on each call, so a property that changes between two calls
    // shows up at once.
    applyRotation(matrix, currentAngle() * PI / 180, true);
    return true;
}

bool ZTRotAnimTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    // The opposite angle undoes the rotation of computeLocalToWorldMatrix. Both methods have to
    // keep the same unit and centre, or picking and culling would disagree with the drawn
    // position.
    applyRotation(matrix, currentAngle() * -PI / 180, false);
    return true;
}

// ---------------------------------------------------------------------------

SpinAnimCallback::SpinAnimCallback(ZTCondition* condition, ZTExpression<double>* value)
    : _condition(condition), _value(value)
{
}

SpinAnimCallback::~SpinAnimCallback()
{
    // The atomic pointer is a plain one and owns one reference counted by hand, which is given
    // back here. The exchange empties it first, so the record cannot be released twice.
    if (ReferenceValues* values = _referenceValues.exchange(nullptr)) values->unref();
}

osg::ref_ptr<SpinAnimCallback::ReferenceValues> SpinAnimCallback::getReferenceValues() const
{
    // A replaced record stays alive in the deletion manager until the next
    // frame, so taking a reference here is safe within a frame.
    return _referenceValues.load();
}

// Gives the angle for this visitor's frame time. On false, radians has not been written, so
// callers must use an angle of their own.
bool SpinAnimCallback::frameAngle(osg::NodeVisitor* nv, double& radians) const
{
    // The cast of a null visitor gives null as well, so nv can be used without a further check
    // below.
    if (!dynamic_cast<zentor::EffectCullVisitor*>(nv) || !conditionHolds(_condition)) return false;
    const osg::FrameStamp* stamp = nv->getFrameStamp();
    const double t = stamp ? stamp->getSimulationTime() : 0.0;
    // The value is in turns per minute: 30 becomes 0.5 turns per second.
    const double rps = _value->getValue() / 60.0;

    osg::ref_ptr<ReferenceValues> current = getReferenceValues();
    // The record holds a time, the turns made by then and the speed since. It is replaced only
    // when the speed changes; as long as it does not, the angle follows from the time alone.
    if (!current || !(current->rotationVelocity == rps)) {
        // The turns made at the old speed are carried over so the angle does not jump. With a
        // record of time 10, 2 turns and speed 0.5, a change to speed 1 at time 14 gives 2 + 4 *
        // 0.5 = 4 turns; at time 15 it is 5.
        osg::ref_ptr<ReferenceValues> next =
            current ? new ReferenceValues(t,
                                          current->rotation +
                                              (t - current->time) * current->rotationVelocity,
                                          rps)
                    : new ReferenceValues(t, 0.0, rps);
        ReferenceValues* expected = current.get();
        // Must be taken before the exchange. Once the pointer is visible, another thread may
        // replace the record and drop this reference.
        next->ref();  // the pointer's reference
        // Several cull threads may notice the new speed together; only the one that still finds
        // the old record in place installs its own.
        if (_referenceValues.compare_exchange_strong(expected, next.get())) {
            if (current) {
                // Another thread may have loaded the old pointer without having taken its
                // reference yet. The deletion manager therefore has to hold the record before the
                // pointer's reference is dropped.
                zentor::scheduleFrameDeletion(current.get());
                current->unref();  // the pointer's reference, handed over
            }
        } else {
            // Another thread was first, so the pointer does not own this record. It still serves
            // for the rest of this call through the local reference, and the next call loads the
            // installed one.
            next->unref();
        }
        current = next;
    }
    const double rotation = current->rotation + (t - current->time) * rps;
    double whole;
    // Whole turns are dropped, so 5.25 turns become 0.25 and then PI / 2. The sign is kept: -0.25
    // turns give -PI / 2.
    radians = std::modf(rotation, &whole) * 2 * PI;
    return true;
}

void SpinAnimCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // Other cull visitors neither turn the spin nor enter it.
    if (!dynamic_cast<zentor::EffectCullVisitor*>(nv)) return;
    // The transform has worked this frame's angle out for its matrix
    // already; the same time gives the same angle here, for a node whose
    // matrix nobody asked for.
    double radians;
    // If the condition does not hold, the angle stays as it was and the children are still
    // entered.
    if (frameAngle(nv, radians))
        if (auto* transform = dynamic_cast<ZTRotateTransform*>(node)) transform->setAngle(radians);
    traverse(node, nv);
}

// ---------------------------------------------------------------------------

ZTSpinAnimTransform::ZTSpinAnimTransform(const ZTSpinAnimTransform& other,
                                         const osg::CopyOp& copyop)
    : ZTRotateTransform(other, copyop)
{
}

ZTSpinAnimTransform::~ZTSpinAnimTransform() = default;

double ZTSpinAnimTransform::currentAngle(osg::NodeVisitor* nv) const
{
    double radians;
    // The transform has no expression of its own. Without a spin callback, as after reading it
    // from a file, or for a visitor that frameAngle refuses, the stored angle is used.
    const auto* spin = dynamic_cast<const SpinAnimCallback*>(getCullCallback());
    if (!spin || !spin->frameAngle(nv, radians)) return getAngle();
    // Keeps the angle for later calls with other visitors, so an intersection test sees the
    // position of the last effect cull.
    storeAngle(radians);
    return radians;
}

bool ZTSpinAnimTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    // The angle is in radians already, unlike in ZTRotAnimTransform, so it is not converted.
    applyRotation(matrix, currentAngle(nv), true);
    return true;
}

bool ZTSpinAnimTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    // The negated angle gives the inverse of the matrix above for the same visitor and frame.
    applyRotation(matrix, -currentAngle(nv), false);
    return true;
}

// ---------------------------------------------------------------------------

ZTScaleAnimation::ZTScaleAnimation(ZTAnimationData& data) : ZTAnimation(data)
{
    const ZTPropertyNode* c = config();
    _condition = getCondition();
    const double offset = c->getDoubleValue("offset", 0.0);
    const double factor = c->getDoubleValue("factor", 1.0);

    ZTDoubleExpressionPtr input;
    const std::string property = c->getStringValue("property", "");
    if (!property.empty())
        input = new ZTPropertyExpression<double>(modelRoot() ? modelRoot()->getNode(property, true)
                                                             : nullptr);
    else
        input = new ZTConstExpression<double>(0.0);

    static const char* const axes[3] = {"x", "y", "z"};
    const ZTPropertyNode* interpolation = c->getChild("interpolation");
    ZTSharedPtr<ZTInterpTable> table;
    // One table serves all three axes. They read the same input through it and so scale equally,
    // and the factors, offsets and limits of the axes do not enter the animated value.
    if (interpolation) table = new ZTInterpTable(interpolation);
    const bool personality = c->getBoolValue("use-personality", false);
    for (int i = 0; i < 3; ++i) {
        const std::string a = axes[i];
        ZTDoubleExpressionPtr value;
        if (table) {
            value = new ZTInterpTableExpression<double>(input.get(), table.get(), 0);
        } else {
            if (personality)
                value = ztMakePersonalityScaleOffset(input.get(), c, a + "-factor", a + "-offset",
                                                     factor, offset);
            else
                value = ztReadFactorOffset(c, input.get(), a + "-factor", a + "-offset");
            // The lower limit is 0 unless the config says otherwise, so a negative value does not
            // mirror the object by default.
            value = new ZTClipExpression<double>(value.get(), c->getDoubleValue(a + "-min", 0.0),
                                                 c->getDoubleValue(a + "-max", DBL_MAX));
        }
        _values[i] = value->simplify();
        // The starting scale goes through factor and offset too: 2 with factor 3 and offset 1
        // gives 7. An axis without its own factor or offset takes the common one. The limits and
        // the table are not applied here.
        _initialScale[i] = c->getDoubleValue(a + "-starting-scale", 1.0) *
                               c->getDoubleValue(a + "-factor", factor) +
                           c->getDoubleValue(a + "-offset", offset);
    }
    _center = readVec3("center", "-m");
}

osg::Group* ZTScaleAnimation::createAnimationGroup(osg::Group& parent)
{
    ZTScaleTransform* transform = new ZTScaleTransform;
    transform->setCenter(_center);
    transform->setScaleFactor(_initialScale);
    // Installed even for constant values, unlike in the translation: the starting scale holds only
    // until the first update in which the condition is true.
    transform->setUpdateCallback(new UpdateCallback(_condition.get(), _values));
    parent.addChild(transform);
    return transform;
}

ZTScaleAnimation::UpdateCallback::UpdateCallback(ZTCondition* condition,
                                                 const ZTDoubleExpressionPtr values[3])
    : _condition(condition), _values{values[0], values[1], values[2]}
{
    setName("ZTScaleAnimation::UpdateCallback");
}

void ZTScaleAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // The three axes are set together under one condition; while it is false, the last scale
    // stays.
    if (conditionHolds(_condition))
        if (auto* transform = dynamic_cast<ZTScaleTransform*>(node))
            transform->setScaleFactor(osg::Vec3d(_values[0]->getValue(), _values[1]->getValue(),
                                                 _values[2]->getValue()));
    traverse(node, nv);
}
