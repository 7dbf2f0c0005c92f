// "locked-track": turns an object about a lock axis so that it keeps pointing
// at a target group of the model; an optional slave group hangs on it and
// bends so that the two reach the target like a two-link arm.
#pragma once

#include <string>
#include <vector>

#include <osg/Callback>
#include <osg/MatrixTransform>
#include <osg/observer_ptr>
#include <osg/Vec3f>

#include <zentor/scene/model/animation.hxx>

class ZTTrackToAnimation : public ZTAnimation {
public:
    explicit ZTTrackToAnimation(ZTAnimationData& data);
    // No group (nothing animated) without a target.
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    // Logs at class io, prefixed with the first object name.
    void log(int priority, const std::string& message) const;

    class UpdateCallback : public osg::NodeCallback {
    public:
        UpdateCallback(osg::Group* target, const ZTTrackToAnimation* animation,
                       osg::MatrixTransform* slaveTransform);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

        // The angles of the last update, radians.
        double getAngle() const { return _lastAngle; }
        double getSlaveAngle() const { return _lastSlaveAngle; }
        double getElevation() const { return _lastElevation; }
        double getRestRootAngle() const { return _restRootAngle; }
        double getRestSlaveAngle() const { return _restSlaveAngle; }
        const osg::Vec3f& getLockAxis() const { return _lockAxis; }
        const osg::Vec3f& getTrackAxis() const { return _trackAxis; }

    private:
        bool initialize(osg::Node* node);
        bool trackedPoint(osg::Vec3f& point) const;

        osg::Vec3f _center, _slaveCenter, _targetCenter, _lockAxis, _trackAxis;
        osg::Vec3f _upAxis, _tiltAxis;
        double _rootLength = 0, _slaveLength = 0;
        double _restRootAngle = 0, _restSlaveAngle = 0, _restElevation = 0;
        int _slaveDof = 0;
        ZTSharedPtr<ZTCondition> _condition;
        ZTSharedPtr<ZTExpression<double>> _disabledRotation;
        ZTSharedPtr<ZTExpression<double>> _slaveDisabledRotation;
        // Neither is owned: the model may drop them.
        osg::observer_ptr<osg::Group> _target;
        osg::observer_ptr<osg::MatrixTransform> _slaveTransform;
        bool _initialized = false;
        std::vector<osg::observer_ptr<osg::Node>> _rootPath;
        std::vector<osg::observer_ptr<osg::Node>> _targetPath;
        double _lastAngle = 0, _lastSlaveAngle = 0, _lastElevation = 0;
    };

private:
    std::string firstObjectName() const;

    osg::observer_ptr<osg::Group> _targetGroup;
    osg::observer_ptr<osg::Group> _slaveGroup;
    osg::Vec3d _center, _slaveCenter, _targetCenter;
    osg::Vec3d _lockAxis, _trackAxis;
};
