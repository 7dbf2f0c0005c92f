// The animation classes the factory builds ("translate", "rotate", "spin",
// "scale"), with their transforms and callbacks.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include <osg/Callback>
#include <osg/Referenced>
#include <osg/StateAttributeCallback>
#include <osg/Uniform>

#include <zentor/scene/model/ZTTransformNodes.hxx>
#include <zentor/structure/ZTInterpTable.hxx>
#include <zentor/scene/model/animation.hxx>

using ZTDoubleExpressionPtr = ZTSharedPtr<ZTExpression<double>>;

// "translate": moves the objects along an axis by the value, in update.
class ZTTranslateAnimation : public ZTAnimation {
public:
    explicit ZTTranslateAnimation(ZTAnimationData& data);
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        UpdateCallback(ZTCondition* condition, ZTExpression<double>* value);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        ZTSharedPtr<ZTCondition> _condition;
        ZTDoubleExpressionPtr _value;
    };

private:
    ZTSharedPtr<ZTCondition> _condition;
    ZTDoubleExpressionPtr _value;
    double _initialValue;
    osg::Vec3d _axis;
};

// "rotate" (angle in degrees, evaluated whenever the matrix is needed) and
// "spin" (revolutions per minute from angle 0 at its first effect cull, the
// angle of the frame worked out when the effect cull visitor asks for the
// matrix).
class ZTRotateAnimation : public ZTAnimation {
public:
    explicit ZTRotateAnimation(ZTAnimationData& data);
    osg::Group* createAnimationGroup(osg::Group& parent) override;

private:
    ZTSharedPtr<ZTCondition> _condition;
    ZTDoubleExpressionPtr _value;
    double _initialValue;
    osg::Vec3d _center;
    osg::Vec3d _axis;
    bool _isSpin;
};

// "scale": per-axis factors about a centre, set in update.
class ZTScaleAnimation : public ZTAnimation {
public:
    explicit ZTScaleAnimation(ZTAnimationData& data);
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        UpdateCallback(ZTCondition* condition, const ZTDoubleExpressionPtr values[3]);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        ZTSharedPtr<ZTCondition> _condition;
        ZTDoubleExpressionPtr _values[3];
    };

private:
    ZTSharedPtr<ZTCondition> _condition;
    ZTDoubleExpressionPtr _values[3];
    osg::Vec3d _initialScale;
    osg::Vec3d _center;
};

// A rotate transform whose angle (degrees) is its expression's value while
// the condition holds, else the last angle shown.
class ZTRotAnimTransform : public ZTRotateTransform {
public:
    ZTRotAnimTransform() = default;
    ZTRotAnimTransform(ZTCondition* condition, ZTExpression<double>* value, double lastAngle);
    ZTRotAnimTransform(const ZTRotAnimTransform& other,
                       const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(zentor, ZTRotAnimTransform);

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    double getLastAngle() const { return _lastAngle.load(std::memory_order_relaxed); }

protected:
    ~ZTRotAnimTransform() override;

private:
    double currentAngle() const;

    ZTSharedPtr<ZTCondition> _condition;
    ZTDoubleExpressionPtr _value;
    mutable std::atomic<double> _lastAngle{0.0};
};

// The rotate transform of a spin. An effect cull visitor asks for the matrix
// before it runs the cull callback and culls the children: the angle of the
// frame it culls is worked out then, through the spin callback, and kept;
// every other visitor (bounds, intersections, other cull visitors) gets the
// angle last worked out.
class ZTSpinAnimTransform : public ZTRotateTransform {
public:
    ZTSpinAnimTransform() = default;
    ZTSpinAnimTransform(const ZTSpinAnimTransform& other,
                        const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(zentor, ZTSpinAnimTransform);

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;

protected:
    ~ZTSpinAnimTransform() override;

private:
    double currentAngle(osg::NodeVisitor* nv) const;
};

// Cull callback of a spin: the speed and the frame's simulation time turn
// the transform (from angle 0 at the first effect cull); objects are drawn
// only by effect cull visitors.
class SpinAnimCallback : public osg::NodeCallback {
public:
    SpinAnimCallback(ZTCondition* condition, ZTExpression<double>* value);
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    // The angle in radians at the frame the visitor culls, when it is an
    // effect cull visitor and the condition holds (the reference values
    // renewed when the speed changed); false otherwise, the angle staying.
    // Cull threads may ask at once.
    bool frameAngle(osg::NodeVisitor* nv, double& radians) const;

    // Where the rotation stood when the speed last changed; never changed
    // once made.
    struct ReferenceValues : public osg::Referenced {
        ReferenceValues(double t, double r, double v) : time(t), rotation(r), rotationVelocity(v) {}
        const double time;
        const double rotation;          // revolutions
        const double rotationVelocity;  // revolutions per second
    };
    // The current record, or null before the first cull.
    osg::ref_ptr<ReferenceValues> getReferenceValues() const;

protected:
    ~SpinAnimCallback() override;

private:
    ZTSharedPtr<ZTCondition> _condition;
    ZTDoubleExpressionPtr _value;
    // Holds one reference on the record it points to.
    mutable std::atomic<ReferenceValues*> _referenceValues{nullptr};
};

// "range": the objects are drawn only within an eye distance range that may
// follow properties.
class ZTRangeAnimation : public ZTAnimation {
public:
    explicit ZTRangeAnimation(ZTAnimationData& data);
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        UpdateCallback(ZTCondition* condition, ZTExpression<double>* minRange,
                       ZTExpression<double>* maxRange, double initialMin, double initialMax);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        ZTSharedPtr<ZTCondition> _condition;
        ZTDoubleExpressionPtr _minRange, _maxRange;
        double _initialMin, _initialMax;
    };

private:
    ZTSharedPtr<ZTCondition> _condition;
    ZTDoubleExpressionPtr _minRange, _maxRange;
    double _initialMin, _initialMax;
};

// "select": the objects are drawn only while the condition holds; without a
// condition they leave the model.
class ZTSelectAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;
};

// "timed": one object at a time, each for its own (possibly random) duration.
class ZTTimedAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        // Branch indices from this on are ignored (with a warning).
        static constexpr int kMaxBranches = 4096;
        // At most this many children are passed over in one frame; the rest
        // of a longer time jump is dropped.
        static constexpr int kMaxStepsPerFrame = 1000;

        explicit UpdateCallback(const ZTPropertyNode* config);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
        unsigned getCurrentIndex() const { return _current; }

    private:
        void growTo(std::size_t n);

        unsigned _current = 0;
        std::vector<std::pair<double, double>> _durations;
        double _accumulated = 0;
        double _defaultDuration;
        double _lastTime;
        bool _usePersonality;
    };
};

// "noshadow": the objects cast no shadow (bit 0x4), always or while the
// condition is false.
class ZTShadowAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        explicit UpdateCallback(ZTCondition* condition);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        ZTSharedPtr<ZTCondition> _condition;
    };
};

// "dist-scale": scales the objects about a centre by the eye distance.
class ZTDistScaleAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class Transform : public osg::Transform {
    public:
        Transform();
        explicit Transform(const ZTPropertyNode* config);
        Transform(const Transform& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
        META_Node(zentor, ZTDistScaleAnimation::Transform);
        bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        double computeScaleFactor(osg::NodeVisitor* nv) const;

        ZTSharedPtr<ZTInterpTable> _table;
        osg::Vec3d _center;
        double _min_v = 0, _max_v = 0, _factor = 0, _offset = 0;
    };
};

// "flash": scales the objects by the angle between a direction and the eye.
class ZTFlashAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class Transform : public osg::Transform {
    public:
        Transform();
        explicit Transform(const ZTPropertyNode* config);
        Transform(const Transform& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
        META_Node(zentor, ZTFlashAnimation::Transform);
        bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        osg::BoundingSphere computeBound() const override;
        double computeScaleFactor(osg::NodeVisitor* nv) const;

        osg::Vec3f _center, _axis;
        double _power = 0, _factor = 0, _offset = 0, _min_v = 0, _max_v = 0;
        bool _two_sides = false;
    };
};

// "billboard": turns the objects to face the viewer.
class ZTBillboardAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class Transform : public osg::Transform {
    public:
        Transform() = default;
        explicit Transform(const ZTPropertyNode* config);
        Transform(const Transform& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
        META_Node(zentor, ZTBillboardAnimation::Transform);
        bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        bool computeWorldToLocalMatrix(osg::Matrix&, osg::NodeVisitor*) const override
        {
            return false;
        }

        bool _spherical = true;
    };
};

// "blend": fades the objects by the value (0 opaque, 1 transparent): the
// alpha of their materials and vertex colours, and the whole of what an
// effect geode's effect draws.
class ZTBlendAnimation : public ZTAnimation {
public:
    explicit ZTBlendAnimation(ZTAnimationData& data);
    void install(osg::Node& node) override;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        explicit UpdateCallback(ZTExpression<double>* value);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        double _prev = -1;
        ZTDoubleExpressionPtr _value;
    };

    // Sets the alpha of the materials and vertex colours below a node.
    class BlendVisitor : public osg::NodeVisitor {
    public:
        explicit BlendVisitor(float blend);
        void apply(osg::Node& node) override;
        void apply(osg::Geode& geode) override;
        using osg::NodeVisitor::apply;

    private:
        void updateStateSet(osg::StateSet* stateSet) const;
        // An effect geode draws what its effect's passes say, whatever the
        // materials: its own state set blends the result over what lies
        // behind by the constant alpha while it is below 1.
        void fadeEffectGeode(osg::Geode& geode) const;
        float _blend;
    };

private:
    ZTDoubleExpressionPtr _value;
};

// "alpha-test": fragments whose alpha is not above "alpha-factor" are not drawn.
class ZTAlphaTestAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    void install(osg::Node& node) override;
};

// "textranslate", "texrotate", "textrapezoid", "texmultiple": a texture
// matrix on unit 0 (and the uniform "ov_TextureMatrix") built every frame
// from steps driven by values.
class ZTTexTransformAnimation : public ZTAnimation {
public:
    using ZTAnimation::ZTAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    // One step; pre-multiplies its matrix onto the given one.
    class Transform : public ZTReferenced {
    public:
        virtual ~Transform() = default;
        virtual void transform(osg::Matrix& matrix) = 0;
        double value = 0;
    };
    class Translation : public Transform {
    public:
        explicit Translation(const osg::Vec3d& axis) : _axis(axis) {}
        void transform(osg::Matrix& matrix) override;

    private:
        osg::Vec3d _axis;
    };
    class Rotation : public Transform {
    public:
        Rotation(const osg::Vec3d& axis, const osg::Vec3d& center) : _axis(axis), _center(center) {}
        void transform(osg::Matrix& matrix) override;

    private:
        osg::Vec3d _axis, _center;
    };
    class Trapezoid : public Transform {
    public:
        enum Side { TOP, RIGHT, BOTTOM, LEFT };
        explicit Trapezoid(Side side) : _side(side) {}
        void transform(osg::Matrix& matrix) override;

    private:
        Side _side;
    };

    class UpdateCallback : public osg::StateAttributeCallback {
    public:
        UpdateCallback(ZTCondition* condition, osg::Uniform* uniform);
        void appendTransform(const ZTSharedPtr<Transform>& step, const ZTDoubleExpressionPtr& value);
        void operator()(osg::StateAttribute* attribute, osg::NodeVisitor* nv) override;

    private:
        std::vector<std::pair<ZTSharedPtr<Transform>, ZTDoubleExpressionPtr>> _steps;
        ZTSharedPtr<ZTCondition> _condition;
        osg::ref_ptr<osg::Uniform> _uniform;
    };

private:
    // Reads one step of the kind from the element into the callback; a value
    // that cannot be read throws, and the step goes with it.
    void appendStep(UpdateCallback& callback, const std::string& type,
                    const ZTPropertyNode* config) const;
};

// "light": a light source described by the element itself, in place of the
// objects it names, which are hidden.
class ZTLightAnimation : public ZTAnimation {
public:
    explicit ZTLightAnimation(ZTAnimationData& data);
    ~ZTLightAnimation() override;
    void install(osg::Node& node) override;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

private:
    osg::ref_ptr<osg::Node> _light;
};
