// The locked-track animation and its update callback.
#include <zentor/scene/model/ZTTrackToAnimation.hxx>

#include <algorithm>
#include <cmath>

#include <osg/Transform>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/scene/model/ZTTransformNodes.hxx>

namespace {

using zentor::PI;

double acosc(double x)
{
    if (x <= -1) return PI;
    if (x >= 1) return 0;
    return std::acos(x);
}

// The angle between the sides adj1 and adj2 of a triangle whose third side is
// opp, plus offset; 0 when a side in the denominator is 0 (or the lengths are
// not numbers), so a degenerate arm keeps its rest angle.
double cornerAngle(double adj1, double adj2, double opp, double offset = 0)
{
    // Law of cosines: sides 3 and 4 with opp 5 give (9 + 16 - 25) / 24 = 0, a right angle. Sides
    // that cannot close still give an angle: 1 and 1 with opp 3 give -3.5, which acosc turns into
    // PI.
    const double ratio = (adj1 * adj1 + adj2 * adj2 - opp * opp) / (2 * adj1 * adj2);
    if (!std::isfinite(ratio)) return 0;
    return acosc(ratio) + offset;
}

// asin of num / den, clamped to ±90°; 0 when the ratio is not a number.
double asinRatio(double num, double den)
{
    const double ratio = num / den;
    // Tested before the clamp because std::min(1.0, NaN) yields 1.0, which would turn 0 / 0 into
    // 90°. A non-zero num over 0 is infinite and does clamp to ±90°.
    if (std::isnan(ratio)) return 0;
    return std::asin(std::max(-1.0, std::min(1.0, ratio)));
}

osg::Vec3f toFloat(const osg::Vec3d& v) { return osg::Vec3f(v); }

// The nodes of a path as a node path; false when one has gone.
bool lockPath(const std::vector<osg::observer_ptr<osg::Node>>& path, osg::NodePath& out,
              std::vector<osg::ref_ptr<osg::Node>>& hold)
{
    // out receives raw pointers, so hold must live as long as out is used. On false, out may be
    // partly filled and must be discarded.
    for (const auto& weak : path) {
        osg::ref_ptr<osg::Node> node;
        if (!weak.lock(node)) return false;
        out.push_back(node.get());
        hold.push_back(node);
    }
    return true;
}

} // namespace

ZTTrackToAnimation::ZTTrackToAnimation(ZTAnimationData& data) : ZTAnimation(data)
{
    const std::string targetName = config()->getStringValue("target-name", "");
    FindGroupVisitor targetFinder(targetName);
    if (data.node) data.node->accept(targetFinder);
    _targetGroup = targetFinder.getGroup();
    if (!_targetGroup.valid()) log(ZT_DEV_ALERT, "target not found: '" + targetName + "'");

    const std::string slaveName = config()->getStringValue("slave-name", "");
    if (!slaveName.empty()) {
        FindGroupVisitor slaveFinder(slaveName);
        if (data.node) data.node->accept(slaveFinder);
        _slaveGroup = slaveFinder.getGroup();
    }

    // dropped takes the half of each result that is not wanted: the axis for the three centers,
    // the center for the two axes.
    osg::Vec3d dropped;
    readRotationCenterAndAxis(data.node, _center, dropped, data, "center", "center");
    readRotationCenterAndAxis(data.node, _slaveCenter, dropped, data, "slave-center", "slave-center");
    readRotationCenterAndAxis(data.node, _targetCenter, dropped, data, "target-center",
                              "target-center");
    readRotationCenterAndAxis(data.node, dropped, _lockAxis, data, "lock-axis", "lock-axis");
    readRotationCenterAndAxis(data.node, dropped, _trackAxis, data, "track-axis", "track-axis");
}

std::string ZTTrackToAnimation::firstObjectName() const
{
    return config()->getStringValue("object-name", "");
}

void ZTTrackToAnimation::log(int priority, const std::string& message) const
{
    ZT_LOG(ZT_IO, priority, "ZTTrackToAnimation(" << firstObjectName() << "): " << message);
}

osg::Group* ZTTrackToAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Group> target;
    if (!_targetGroup.lock(target)) return nullptr;
    osg::ref_ptr<osg::MatrixTransform> slaveTransform;
    osg::ref_ptr<osg::Group> slave;
    // Puts a matrix transform between the slave and its first parent. The slave joins the new
    // transform before it leaves the parent, so it always has an owner. A slave that is gone or
    // has no parent is skipped, and the object is animated alone.
    if (_slaveGroup.lock(slave) && slave->getNumParents() > 0) {
        osg::Group* slaveParent = slave->getParent(0);
        slaveTransform = new osg::MatrixTransform;
        slaveTransform->setName("locked-track slave animation");
        slaveTransform->addChild(slave.get());
        slaveParent->removeChild(slave.get());
        slaveParent->addChild(slaveTransform.get());
    }
    ZTRotateTransform* transform = new ZTRotateTransform;
    transform->setName("locked-track animation");
    transform->setUpdateCallback(new UpdateCallback(target.get(), this, slaveTransform.get()));
    parent.addChild(transform);
    return transform;
}

// ---------------------------------------------------------------------------

ZTTrackToAnimation::UpdateCallback::UpdateCallback(osg::Group* target,
                                                   const ZTTrackToAnimation* animation,
                                                   osg::MatrixTransform* slaveTransform)
    : _target(target), _slaveTransform(slaveTransform)
{
    setName("ZTTrackToAnimation::UpdateCallback");
    // Without a slave transform this is 0, which keeps the elevation step of operator() off.
    _slaveDof = slaveTransform ? animation->config()->getIntValue("slave-dof", 1) : 0;
    _condition = animation->getCondition();
    _disabledRotation = animation->readOptionalValue("disabled-rotation-deg");
    _slaveDisabledRotation = animation->readOptionalValue("slave-disabled-rotation-deg");

    _center = toFloat(animation->_center);
    _slaveCenter = toFloat(animation->_slaveCenter);
    _targetCenter = toFloat(animation->_targetCenter);
    _lockAxis = toFloat(animation->_lockAxis);
    _trackAxis = toFloat(animation->_trackAxis);

    // normalize returns the length before scaling, so 0 means a null axis. ztRotationAbout needs a
    // unit axis, hence the fallback.
    if (_lockAxis.normalize() == 0) {
        animation->log(ZT_DEV_WARN, "invalid lock-axis");
        _lockAxis.set(0, 1, 0);
    }
    const osg::Vec3f& L = _lockAxis;
    const osg::Vec3f &C = _center, &S = _slaveCenter, &T = _targetCenter;
    // A slave center at the origin means no arm: the lengths stay 0 and operator() only turns the
    // object. Otherwise the three centers are compared directly, so they must share one coordinate
    // frame. With C (0,0,0), S (0,1,0) and T (1,1,0), a and b are 1 and c is √2; the rest angles
    // are 45° for the root and 90° - 180° = -90° for the slave.
    if (S != osg::Vec3f()) {
        const double a = (S - C).length();
        const double b = (T - S).length();
        const double c = (T - C).length();
        _rootLength = a;
        _slaveLength = b;
        _restRootAngle = cornerAngle(a, c, b);
        _restSlaveAngle = cornerAngle(b, a, c, -PI);
        _trackAxis = T - C;
    }
    // Three rounds at most: a replacement axis is never parallel to L.
    for (int round = 0; round < 3; ++round) {
        // Removes the part of the track axis along L, since angles are measured in the plane
        // perpendicular to L. With L (0,1,0) and a track axis (0,3,0), d is 3 and nothing remains,
        // so (1,0,0) is substituted and the next round accepts it.
        const float d = _trackAxis * L;
        if (d != 0) {
            if (_slaveDof < 2) animation->log(ZT_DEV_WARN, "track-axis not perpendicular to lock-axis");
            _trackAxis -= L * d;
        }
        if (_trackAxis.normalize() != 0) break;
        animation->log(ZT_DEV_WARN, "invalid track-axis");
        _trackAxis = std::fabs(L.x()) < 0.1f ? osg::Vec3f(1, 0, 0) : osg::Vec3f(0, 1, 0);
    }
    // A right-handed turn about L carries _trackAxis towards _upAxis, which fixes the sign of the
    // atan2 in operator().
    _upAxis = L ^ _trackAxis;
    // Perpendicular to L and to the slave link at rest, signed so that a positive elevation lifts
    // the link towards L.
    _tiltAxis = (T - S) ^ L;
    _tiltAxis.normalize();
    _restElevation = asinRatio((T - C) * L, _slaveLength);
}

bool ZTTrackToAnimation::UpdateCallback::initialize(osg::Node* node)
{
    // Set before the checks, so a failed attempt is not repeated on later updates.
    _initialized = true;
    osg::ref_ptr<osg::Group> target;
    if (!_target.lock(target) || node->getNumParents() == 0) return false;
    // Starts at the parent of the animated node, so that the node's own rotation does not feed
    // back into the tracked point.
    const osg::NodePathList rootPaths = node->getParent(0)->getParentalNodePaths();
    const osg::NodePathList targetPaths = target->getParentalNodePaths();
    if (rootPaths.empty() || targetPaths.empty()) return false;
    const osg::NodePath& root = rootPaths.front();
    const osg::NodePath& tgt = targetPaths.front();
    // Shared ancestors cancel out in trackedPoint, so only the nodes below them are stored. A
    // target that is itself an ancestor leaves _targetPath empty, which switches tracking off.
    std::size_t common = 0;
    while (common < root.size() && common < tgt.size() && root[common] == tgt[common]) ++common;
    _rootPath.assign(root.begin() + long(common), root.end());
    _targetPath.assign(tgt.begin() + long(common), tgt.end());
    _target = nullptr;
    if (auto* transform = dynamic_cast<ZTRotateTransform*>(node)) {
        transform->setCenter(osg::Vec3d(_center));
        transform->setAxis(osg::Vec3d(_lockAxis));
    }
    return true;
}

bool ZTTrackToAnimation::UpdateCallback::trackedPoint(osg::Vec3f& point) const
{
    osg::NodePath rootPath, targetPath;
    std::vector<osg::ref_ptr<osg::Node>> hold;
    if (!lockPath(_rootPath, rootPath, hold) || !lockPath(_targetPath, targetPath, hold))
        return false;
    // With row vectors the left factor acts first: up from the target's frame to the common
    // ancestor, then down into the frame of the animated node's parent.
    const osg::Matrixd m = osg::computeLocalToWorld(targetPath, true) *
                           osg::computeWorldToLocal(rootPath, true);
    point = m.preMult(_targetCenter);
    return true;
}

void ZTTrackToAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (!_initialized && !initialize(node)) {
        // The target went before the first update: nothing to track.
        _rootPath.clear();
        _targetPath.clear();
    }
    double angle = 0, slaveAngle = 0, elevation = 0;
    osg::Vec3f P;
    if (_condition && !_condition->test()) {
        if (_disabledRotation) angle = _disabledRotation->getValue() * PI / 180;
        if (_slaveDisabledRotation) slaveAngle = _slaveDisabledRotation->getValue() * PI / 180;
    } else if (!_targetPath.empty() && trackedPoint(P)) {
        const osg::Vec3f& L = _lockAxis;
        const osg::Vec3f D = P - _center;
        const float h = D * L;
        const osg::Vec3f Dp = D - L * h;
        // The target's turn about L from the track axis. Subtracting the rest angle fits an arm
        // whose slave center lies on the positive side of the track axis; without an arm it is 0.
        angle = double(std::atan2(Dp * _upAxis, Dp * _trackAxis)) - _restRootAngle;
        slaveAngle = -_restSlaveAngle;
        const double a = _rootLength;
        if (a > 0) {
            const double r = Dp.length();
            const double b = _slaveLength;
            double q = 0;
            // Out of reach, the arm stays straight. For the constructor's example with L (0,0,1),
            // a target at (2,0,0) gives r = 2 = a + b, a root angle of -45° - 45° = -90° and a
            // slave angle of 90°.
            if (a + b <= r) {
                if (_slaveDof > 1) {
                    const float dl = D.length();
                    const osg::Vec3f dir = dl > 0 ? D / dl : D;
                    // The length the slave must span when the root link aims straight at the
                    // target.
                    q = (P - (_center + dir * float(a))).length();
                }
            } else {
                // Within reach, the root link swings off the target line by the corner at the
                // center. With the target in its rest place in the plane, both corners equal the
                // stored rest angles and both results are 0.
                angle += cornerAngle(r, a, b);
                if (_slaveTransform.valid()) slaveAngle = -_restSlaveAngle + cornerAngle(b, a, r, -PI);
                if (_slaveDof > 1) q = b;
            }
            if (q > 0) elevation = asinRatio(h, q) - _restElevation;
        }
    }
    if (auto* transform = dynamic_cast<ZTRotateTransform*>(node)) transform->setAngle(angle);
    osg::ref_ptr<osg::MatrixTransform> slave;
    if (_slaveTransform.lock(slave)) {
        const osg::Vec3d S(_slaveCenter);
        osg::Matrixd R = ztRotationAbout(S, osg::Vec3d(_lockAxis), slaveAngle);
        // Pre-multiplied so that the tilt acts before the turn about L: _tiltAxis belongs to the
        // rest pose.
        if (elevation != 0) R.preMult(ztRotationAbout(S, osg::Vec3d(_tiltAxis), elevation));
        slave->setMatrix(R);
    }
    _lastAngle = angle;
    _lastSlaveAngle = slaveAngle;
    _lastElevation = elevation;
    // Without this, update callbacks below the node would not run.
    traverse(node, nv);
}
