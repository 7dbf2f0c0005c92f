// Clickable objects: the "pick", "knob", "slider" and "touch" animations and
// their pick callbacks, and the remote-display ("vncaction") callback.
//
// Each matching object is wrapped in a pick group that carries the callbacks
// in its scene user data:
//
//   pick group (named like the object; a rotate or translate transform for
//   │           knobs and sliders)
//   ├── "pick render group"    the object as drawn (left out when "visible"
//   │   └── object              is false)
//   └── "pick highlight group" mask 0x40, yellow outlines
//       └── object
//
// A pointer-event dispatcher (not part of the library) calls the
// ZTPickCallback operations of the node under the pointer.
//
// Threads: the animations are built on whichever thread loads the model,
// several at once; the highlight state set they share is made once under a
// lock (getHighlightStateSet). The pick callbacks belong to the thread that
// dispatches the pointer events, and their bindings fire there.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <osg/Callback>
#include <osg/NodeVisitor>
#include <osg/observer_ptr>
#include <osg/Vec2d>
#include <osg/Vec3d>

#include <zentor/scene/model/animation.hxx>
#include <zentor/scene/util/ZTPickCallback.hxx>
#include <zentor/structure/ZTBinding.hxx>

namespace zentor {
class ZTSceneUserData;
}

class ZTPickAnimation : public ZTAnimation {
public:
    explicit ZTPickAnimation(ZTAnimationData& data);

    // Visits the model: unlike other animations a pick needs object or proxy
    // names and never wraps a whole group.
    void apply(osg::Node* node);
    void apply(osg::Group& group) override;
    using ZTAnimation::apply;

    // The group that carries one object, added to parent: a plain group here.
    virtual osg::Group* createPickGroup(osg::Group& parent);
    virtual void attachPickCallbacks(zentor::ZTSceneUserData* userData, osg::Group* pickGroup);
    // Whether a second object of a listed name may be left alone: true here.
    virtual bool isDuplicationHarmless() const;

    // The process-wide state set of highlight groups, made on first use.
    static osg::StateSet* getHighlightStateSet();

    // The address the duplication report points at.
    static const char* duplicationHelpAddress();

    // One per "action" element: fires its bindings on a press of one of its
    // buttons, repeatedly while held, its "mod-up" bindings on release.
    class PickCallback : public ZTPickCallback {
    public:
        PickCallback(const ZTPropertyNode* action, ZTPropertyNode* modelRoot,
                     const ZTSharedPtr<ZTCondition>& condition);

        bool buttonPressed(int button, const osgGA::GUIEventAdapter& event,
                           const HitInfo& hit) override;
        void update(double dt, int keyModState) override;
        void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event,
                            const HitInfo* hit) override;
        bool hover(const osg::Vec2d& windowPos, const HitInfo& hit) override;
        std::string getCursor() const override { return _cursor; }

        void setHoverBindings(const ZTBindingList& bindings) { _hoverBindings = bindings; }
        const ZTSharedPtr<ZTCondition>& getCondition() const { return _condition; }
        bool isRepeatable() const { return _repeatable; }
        double getRepeatInterval() const { return _repeatInterval; }

    private:
        ZTSharedPtr<ZTCondition> _condition;
        ZTBindingList _bindings;
        ZTBindingList _upBindings;
        ZTBindingList _hoverBindings;
        std::set<int> _buttons;
        bool _repeatable;
        double _repeatInterval;
        double _repeatTime = 0.0;
        std::string _cursor;
    };

    // One per "vncaction" element: a press is forwarded, as a pointer event
    // at the hit's place on the display rectangle, to the first interactive
    // image under the pick group.
    class VncCallback : public ZTPickCallback {
    public:
        VncCallback(const ZTPropertyNode* vncAction, ZTPropertyNode* modelRoot, osg::Group* node,
                    const ZTSharedPtr<ZTCondition>& condition);

        bool buttonPressed(int button, const osgGA::GUIEventAdapter& event,
                           const HitInfo& hit) override;
        void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event,
                            const HitInfo* hit) override;

        // The display position of the last handled press, each in [0, 1].
        const osg::Vec2d& getLastPosition() const { return _lastPosition; }

    private:
        ZTSharedPtr<ZTCondition> _condition;
        osg::Vec2d _lastPosition;
        // Not owned: the pick group holds this callback in its user data, so
        // a counted reference would keep both alive for good.
        osg::observer_ptr<osg::Group> _node;
        osg::Vec3d _topLeft;
        osg::Vec3d _rightEdge;
        osg::Vec3d _downEdge;
        double _rightLength2;
        double _downLength2;
    };

protected:
    ZTSharedPtr<ZTCondition> _condition;

private:
    void wrapObject(osg::Group& group, osg::Node* node);
    void wrapProxy(osg::Group& group, osg::Node* node);
    // The lines of the duplication report for the second object of a name.
    void reportDuplication(osg::Node* node, const std::string& name,
                           std::vector<std::string>& lines) const;

    std::vector<std::string> _objectNames;
    std::vector<std::string> _proxyNames;
    std::map<std::string, int> _duplicateCount;
};

// What knobs and sliders share: an axis (and a centre) from the object, a
// value from the property tree, the knob-and-slider input handling on the
// pick group, and when a second object of one name does no harm.
class ZTKnobSliderAnimation : public ZTPickAnimation {
public:
    void attachPickCallbacks(zentor::ZTSceneUserData* userData, osg::Group* pickGroup) override;
    // No axis, or a value that stays 0.
    bool isDuplicationHarmless() const override;

protected:
    // Reads "center" and "axis", and the value with the unit suffix ("-deg",
    // "-m").
    ZTKnobSliderAnimation(ZTAnimationData& data, const char* valueSuffix);

    osg::Vec3d _center;
    osg::Vec3d _axis;
    ZTSharedPtr<ZTExpression<double>> _value;
};

// "knob": turns the object about an axis by the value in degrees; pressing,
// holding or dragging steps the increase and decrease bindings.
class ZTKnobAnimation : public ZTKnobSliderAnimation {
public:
    explicit ZTKnobAnimation(ZTAnimationData& data);
    osg::Group* createPickGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        UpdateCallback(const ZTSharedPtr<ZTExpression<double>>& value,
                       const ZTSharedPtr<ZTCondition>& condition);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        ZTSharedPtr<ZTExpression<double>> _value;
        ZTSharedPtr<ZTCondition> _condition;
    };
};

// "slider": moves the object along an axis by the value in metres, with the
// knob's input handling.
class ZTSliderAnimation : public ZTKnobSliderAnimation {
public:
    explicit ZTSliderAnimation(ZTAnimationData& data);
    osg::Group* createPickGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        explicit UpdateCallback(const ZTSharedPtr<ZTExpression<double>>& value);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        ZTSharedPtr<ZTExpression<double>> _value;
    };
};

// "touch": a touch screen whose actions are chosen by touch number and get
// the touch position on the surface.
class ZTTouchAnimation : public ZTPickAnimation {
public:
    explicit ZTTouchAnimation(ZTAnimationData& data);
    osg::Group* createPickGroup(osg::Group& parent) override;
    void attachPickCallbacks(zentor::ZTSceneUserData* userData, osg::Group* pickGroup) override;
};

// The input handling of knobs and sliders: one step on a click (at release),
// repeated steps while held, one step per drag distance while dragged.
class KnobSliderPickCallback : public ZTPickCallback {
public:
    // A shift list made by repetition holds at most this many bindings.
    static constexpr std::size_t kMaxShiftBindings = 1000;

    KnobSliderPickCallback(const ZTPropertyNode* config, ZTPropertyNode* modelRoot,
                           const ZTSharedPtr<ZTCondition>& condition);

    bool buttonPressed(int button, const osgGA::GUIEventAdapter& event,
                       const HitInfo& hit) override;
    void update(double dt, int keyModState) override;
    void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event,
                        const HitInfo* hit) override;
    void mouseMoved(const osgGA::GUIEventAdapter& event, const HitInfo* hit) override;
    bool hover(const osg::Vec2d& windowPos, const HitInfo& hit) override;
    std::string getCursor() const override { return _cursor; }

    // Process-wide input settings (defaults: false, false, 1).
    static void setWheelReversed(bool reversed);
    static void setVerticalDragByDefault(bool vertical);
    static void setDragSensitivity(double sensitivity);

    // The pointer of an event in window pixels, y upwards.
    static osg::Vec2d windowPosition(const osgGA::GUIEventAdapter& event);

    std::size_t getNumShiftActionBindings() const { return _shiftActionBindings.size(); }
    bool isDragging() const { return _dragging; }

private:
    enum Direction { None = 0, Increase = 1, Decrease = 2 };
    enum DragDirection { DragDefault = 0, DragVertical = 1, DragHorizontal = 2 };

    void fire(bool shift, int direction);
    bool verticalDrag() const;

    ZTBindingList _actionBindings;
    ZTBindingList _shiftActionBindings;
    ZTBindingList _releaseBindings;
    ZTBindingList _increaseBindings;
    ZTBindingList _shiftIncreaseBindings;
    ZTBindingList _decreaseBindings;
    ZTBindingList _shiftDecreaseBindings;
    ZTBindingList _hoverBindings;
    int _direction = None;
    double _repeatInterval;
    double _repeatTime = 0.0;
    int _dragDirection = DragDefault;
    ZTSharedPtr<ZTCondition> _condition;
    bool _dragging = false;
    osg::Vec2d _pointerPos;
    osg::Vec2d _dragAnchor;
    double _dragScalePx;
    std::string _cursor;
};

// One per "action" of a touch animation, chosen by touch number.
class TouchPickCallback : public ZTPickCallback {
public:
    TouchPickCallback(const ZTPropertyNode* action, ZTPropertyNode* modelRoot);

    bool buttonPressed(int touchId, const osgGA::GUIEventAdapter& event,
                       const HitInfo& hit) override;
    void update(double dt, int keyModState) override;
    void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event,
                        const HitInfo* hit) override;
    bool hover(const osg::Vec2d& windowPos, const HitInfo& hit) override;
    std::string getCursor() const override { return _cursor; }
    bool isTouch() const override { return true; }

    void setHoverBindings(const ZTBindingList& bindings) { _hoverBindings = bindings; }

private:
    ZTBindingList _bindings;
    ZTBindingList _upBindings;
    ZTBindingList _hoverBindings;
    std::set<int> _touchIds;
    std::string _cursor;
    bool _repeatable;
    double _repeatInterval;
    double _repeatTime = 0.0;
};

// Sends one pointer event to the first textured image below a node that
// accepts it.
class VncVisitor : public osg::NodeVisitor {
public:
    VncVisitor(double u, double v, int buttonMask);
    void apply(osg::Node& node) override;
    using osg::NodeVisitor::apply;
    void touchStateSet(osg::StateSet* stateSet);
    bool wasHandled() const { return _handled; }

private:
    double _u;
    double _v;
    int _buttonMask;
    bool _handled = false;
};
