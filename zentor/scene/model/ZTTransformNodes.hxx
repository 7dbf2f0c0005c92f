// Transform nodes computed from a few parameters rather than a stored
// matrix: a translation along an axis, a rotation about an axis through a
// centre, a per-axis scaling about a centre and a uniform scaling about the
// eye point (applied only while culling). The matrices follow the scene
// graph's row-vector convention (p' = p·M). All four read and write the .osg
// text format.
#pragma once

#include <atomic>

#include <osg/Transform>
#include <osg/Vec3d>

#include <zentor/structure/ZTExpression.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

// The rotation by angle (radians, right-handed) about axis through center.
osg::Matrixd ztRotationAbout(const osg::Vec3d& center, const osg::Vec3d& axis, double angle);

class ZTTranslateTransform : public osg::Transform {
public:
    ZTTranslateTransform();
    ZTTranslateTransform(const ZTTranslateTransform& other,
                         const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(zentor, ZTTranslateTransform);

    void setAxis(const osg::Vec3d& axis)
    {
        _axis = axis;
        dirtyBound();
    }
    const osg::Vec3d& getAxis() const { return _axis; }
    void setValue(double value)
    {
        _value = value;
        dirtyBound();
    }
    double getValue() const { return _value; }
    // Kept for the animation that drives the value; never evaluated here.
    void setValueExpression(ZTExpression<double>* expression) { _valueExpression = expression; }
    ZTExpression<double>* getValueExpression() const { return _valueExpression.get(); }

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    osg::BoundingSphere computeBound() const override;

protected:
    ~ZTTranslateTransform() override;

private:
    osg::Vec3d _axis;
    double _value = 0;
    ZTSharedPtr<ZTExpression<double>> _valueExpression;
};

class ZTRotateTransform : public osg::Transform {
public:
    ZTRotateTransform();
    ZTRotateTransform(const ZTRotateTransform& other,
                      const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(zentor, ZTRotateTransform);

    void setCenter(const osg::Vec3d& center)
    {
        _center = center;
        dirtyBound();
    }
    const osg::Vec3d& getCenter() const { return _center; }
    void setAxis(const osg::Vec3d& axis)
    {
        _axis = axis;
        dirtyBound();
    }
    const osg::Vec3d& getAxis() const { return _axis; }
    // Radians. The bound does not depend on the angle, so it stays. Several
    // cull threads may set it at once: it is stored whole.
    void setAngle(double angle) { storeAngle(angle); }
    double getAngle() const { return _angle.load(std::memory_order_relaxed); }

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    osg::BoundingSphere computeBound() const override;

protected:
    // Puts the rotation by angle into matrix: pre-multiplied (or the matrix
    // replaced, in an absolute frame) for local to world, post-multiplied for
    // world to local.
    void applyRotation(osg::Matrix& matrix, double angle, bool localToWorld) const;
    // For subclasses that work the angle out while a matrix is computed.
    void storeAngle(double angle) const { _angle.store(angle, std::memory_order_relaxed); }

private:
    osg::Vec3d _center;
    osg::Vec3d _axis;
    mutable std::atomic<double> _angle{0.0};
};

class ZTScaleTransform : public osg::Transform {
public:
    ZTScaleTransform();
    ZTScaleTransform(const ZTScaleTransform& other,
                     const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(zentor, ZTScaleTransform);

    void setCenter(const osg::Vec3d& center)
    {
        _center = center;
        dirtyBound();
    }
    const osg::Vec3d& getCenter() const { return _center; }
    // Marks the bound dirty only when the largest absolute factor grows past
    // the bound's scale or falls below a fifth of it.
    void setScaleFactor(const osg::Vec3d& factor);
    const osg::Vec3d& getScaleFactor() const { return _scaleFactor; }

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    // False when a factor is too close to zero to invert.
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    osg::BoundingSphere computeBound() const override;

private:
    osg::Vec3d _center;
    osg::Vec3d _scaleFactor{1, 1, 1};
    mutable double _boundScale = 1;
};

class ZTOffsetTransform : public osg::Transform {
public:
    explicit ZTOffsetTransform(double scaleFactor = 1.0);
    ZTOffsetTransform(const ZTOffsetTransform& other,
                      const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(zentor, ZTOffsetTransform);

    double getScaleFactor() const { return _scaleFactor; }
    void setScaleFactor(double scaleFactor)
    {
        _scaleFactor = scaleFactor;
        _rScaleFactor = 1.0 / scaleFactor;
    }

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;

private:
    double _scaleFactor;
    double _rScaleFactor;
};
