// Knobs, sliders and touch screens: steps on click, repeat and drag, the
// shift lists, the transforms their values drive, touch positions.
#include <gtest/gtest.h>

#include <cmath>

#include <osgUtil/UpdateVisitor>

#include <scene_pick/pick_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/scene/model/ZTPickAnimation.hxx>
#include <zentor/scene/model/ZTTransformNodes.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

using zentor::ZTSceneUserData;
using namespace zttest;

namespace {

// Stands in where a test does not depend on the hit position; the touch tests fill in their own.
const ZTPickCallback::HitInfo noHit{};
constexpr int kShift = osgGA::GUIEventAdapter::MODKEY_LEFT_SHIFT;

// A knob over the object "knob" with the extra elements; its callback.
struct Knob {
    // Must stay declared before the animator, whose initializer reads it: members are built in
    // order of declaration.
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    Animator animator{root.get()};
    // The object is added before the animation runs, because the animation looks it up by name in
    // the finished tree. The extra elements come last, after the common property and axis.
    explicit Knob(const std::string& elements, const char* type = "knob")
    {
        root->addChild(namedGroup("knob"));
        animator.animate(std::string("<type>") + type +
                         "</type><object-name>knob</object-name><property>/controls/knob</property>"
                         "<axis><z>1</z></axis>" + elements);
    }
    // Fetches child 0 anew on each call, since the animation has put a transform in the place of
    // the plain group added by the constructor. The pointer is not owned and is good only while
    // the knob lives.
    ZTPickCallback* callback() const
    {
        return ZTSceneUserData::find(root->getChild(0))->getPickCallback(0);
    }
};

// Three lists with one recording binding each, so a single step makes two calls: "action", which
// carries the signed offset, then "inc" or "dec".
const std::string steps = "<action>" + record("action") + "</action><increase>" + record("inc") +
                          "</increase><decrease>" + record("dec") + "</decrease>";

} // namespace

// The press only claims the button, and the step follows on release. Buttons 0 and 3 increase, 1
// and 4 decrease, and Alt turns button 0 into a decrease. Button 2 is refused.
TEST(KnobSlider, ClickStepsOnceOnRelease)
{
    struct Case {
        int button;
        int modKeys;
        const char* tag;
        double offset;
    };
    const Case cases[] = {{0, 0, "inc", 1}, {3, 0, "inc", 1}, {1, 0, "dec", -1}, {4, 0, "dec", -1},
                          {0, osgGA::GUIEventAdapter::MODKEY_LEFT_ALT, "dec", -1}};
    Pointer pointer;
    for (const Case& c : cases) {
        BindingRecorder recorder;
        Knob knob(steps);
        ZTPickCallback* cb = knob.callback();
        ASSERT_TRUE(cb->buttonPressed(c.button, *pointer.at(10, 10, c.modKeys), noHit));
        EXPECT_TRUE(recorder.calls.empty());
        // The release passes no modifier even in the Alt case, which still has to decrease: the
        // direction is settled by the press.
        cb->buttonReleased(0, *pointer.at(10, 10), nullptr);
        ASSERT_EQ(recorder.calls.size(), 2u) << c.button;
        EXPECT_EQ(recorder.calls[0].tag, "action");
        EXPECT_EQ(recorder.calls[0].offset, c.offset);
        EXPECT_EQ(recorder.calls[1].tag, c.tag);
    }
    Knob knob(steps);
    EXPECT_FALSE(knob.callback()->buttonPressed(2, *pointer.at(0, 0), noHit));
}

// Shift counts at the release, as the press here comes without it. With no shift element in the
// configuration the step is repeated ten times, so both lists run ten times.
TEST(KnobSlider, ShiftClickRepeatsTenTimes)
{
    BindingRecorder recorder;
    Knob knob(steps);
    Pointer pointer;
    ZTPickCallback* cb = knob.callback();
    ASSERT_TRUE(cb->buttonPressed(1, *pointer.at(0, 0), noHit));
    cb->buttonReleased(kShift, *pointer.at(0, 0), nullptr);
    EXPECT_EQ(recorder.count("action"), 10);
    EXPECT_EQ(recorder.count("dec"), 10);
    // Each repeat carries the plain offset -1 rather than one call with -10. Calls other than
    // "action" are mapped to -1 so that they pass.
    for (const auto& call : recorder.calls)
        EXPECT_EQ(call.tag == "action" ? call.offset : -1, -1) << call.tag;
}

// The action list has one binding, so its shift list is as long as the repeat count: 1 × 3 = 3,
// and 0 leaves it empty.
TEST(KnobSlider, ShiftListsByElements)
{
    struct Case {
        const char* elements;
        std::size_t shiftActions;
    };
    const Case cases[] = {
        {"<shift-repeat>3</shift-repeat>", 3},
        {"<shift-repeat>0</shift-repeat>", 0},
        // Any shift element switches repetition off.
        {"<shift-increase><binding><command>record</command></binding></shift-increase>", 0},
        // Capped: n × k may not grow without bound.
        {"<shift-repeat>2000000000</shift-repeat>", KnobSliderPickCallback::kMaxShiftBindings},
    };
    for (const Case& c : cases) {
        Knob knob(steps + c.elements);
        auto* cb = dynamic_cast<KnobSliderPickCallback*>(knob.callback());
        ASSERT_TRUE(cb);
        EXPECT_EQ(cb->getNumShiftActionBindings(), c.shiftActions) << c.elements;
    }
}

TEST(KnobSlider, HugeShiftRepeatWarnsOnce)
{
    // Recording starts before the knob is built, because the warning comes while its configuration
    // is read. It is expected once, although three lists are repeated.
    LogRecorder log(ZT_IO);
    Knob knob(steps + "<shift-repeat>2000000000</shift-repeat>");
    EXPECT_EQ(log.count("shift-repeat 2000000000"), 1);
}

// The squared distance from the press is compared with 5, and the limit itself counts. A move of
// (2, 0) gives 4 and is still a click; (2, 1) gives 4 + 1 = 5 and drags, as does (-2, 1).
TEST(KnobSlider, DragStartsAtRootFivePixels)
{
    struct Case {
        double dx, dy;
        bool dragging;
    };
    const Case cases[] = {{2, 0, false}, {0, 2, false}, {2, 1, true}, {-2, 1, true}};
    Pointer pointer;
    for (const Case& c : cases) {
        Knob knob(steps);
        auto* cb = dynamic_cast<KnobSliderPickCallback*>(knob.callback());
        ASSERT_TRUE(cb->buttonPressed(0, *pointer.at(100, 100), noHit));
        cb->mouseMoved(*pointer.at(100 + c.dx, 100 + c.dy), nullptr);
        EXPECT_EQ(cb->isDragging(), c.dragging) << c.dx << "," << c.dy;
    }
}

// A move of 25 px makes one step, not several, and sets the anchor to 125. Measured from the old
// anchor, 115 would lie to the right and increase; measured from the new one it lies to the left
// and decreases.
TEST(KnobSlider, DragStepsOncePerEventAndMovesTheAnchor)
{
    BindingRecorder recorder;
    Knob knob(steps);
    Pointer pointer;
    ZTPickCallback* cb = knob.callback();
    ASSERT_TRUE(cb->buttonPressed(0, *pointer.at(100, 100), noHit));
    cb->mouseMoved(*pointer.at(125, 100), nullptr);
    EXPECT_EQ(recorder.count("inc"), 1);
    cb->mouseMoved(*pointer.at(130, 100), nullptr);  // 5 px from the new anchor
    EXPECT_EQ(recorder.count("inc"), 1);
    cb->mouseMoved(*pointer.at(115, 100), nullptr);
    EXPECT_EQ(recorder.count("dec"), 1);
    // While dragging neither update nor release steps.
    cb->update(1.0, 0);
    cb->buttonReleased(0, *pointer.at(115, 100), nullptr);
    // Two drag steps with two calls each. The update lasts far longer than a held button needs to
    // repeat, yet it adds nothing.
    EXPECT_EQ(recorder.calls.size(), 4u);
}

// Only y changes here, and a falling y decreases. The cursor name follows the drag direction, with
// horizontal as the default.
TEST(KnobSlider, VerticalDragFollowsY)
{
    BindingRecorder recorder;
    Knob knob(steps + "<drag-direction>vertical</drag-direction>");
    Pointer pointer;
    ZTPickCallback* cb = knob.callback();
    EXPECT_EQ(cb->getCursor(), "drag-vertical");
    ASSERT_TRUE(cb->buttonPressed(0, *pointer.at(100, 100), noHit));
    cb->mouseMoved(*pointer.at(100, 80), nullptr);
    EXPECT_EQ(recorder.count("dec"), 1);
    EXPECT_EQ(Knob(steps).callback()->getCursor(), "drag-horizontal");
}

// After 0.15 s nothing has repeated, at 0.25 s the first repeat is due. The release then adds its
// own step even though the button has already repeated, which makes two.
TEST(KnobSlider, HeldButtonRepeats)
{
    BindingRecorder recorder;
    Knob knob(steps);
    Pointer pointer;
    ZTPickCallback* cb = knob.callback();
    ASSERT_TRUE(cb->buttonPressed(0, *pointer.at(0, 0), noHit));
    cb->update(0.15, 0);
    EXPECT_EQ(recorder.count("inc"), 0);
    cb->update(0.1, 0);
    EXPECT_EQ(recorder.count("inc"), 1);
    cb->buttonReleased(0, *pointer.at(0, 0), nullptr);
    EXPECT_EQ(recorder.count("inc"), 2);
}

// The value is in degrees and the transform holds radians: 30 becomes pi / 6. Once the condition
// fails the angle stays where it was, so the new value 60 does not show up as pi / 3.
TEST(KnobSlider, KnobTurnsByItsValueWhileTheConditionHolds)
{
    Knob knob("<condition><property>/enabled</property></condition>");
    auto* transform = dynamic_cast<ZTRotateTransform*>(knob.root->getChild(0));
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->getAxis(), osg::Vec3d(0, 0, 1));
    knob.animator.props->setDoubleValue("/controls/knob", 30);
    knob.animator.props->setBoolValue("/enabled", true);
    // The properties change after loading; it takes an update traversal to carry them to the
    // transform.
    osgUtil::UpdateVisitor update;
    knob.root->accept(update);
    EXPECT_NEAR(transform->getAngle(), 3.141592653589793 / 6, 1e-12);
    knob.animator.props->setDoubleValue("/controls/knob", 60);
    knob.animator.props->setBoolValue("/enabled", false);
    knob.root->accept(update);
    EXPECT_NEAR(transform->getAngle(), 3.141592653589793 / 6, 1e-12);
    // The condition also gates every step.
    Pointer pointer;
    EXPECT_FALSE(knob.callback()->buttonPressed(0, *pointer.at(0, 0), noHit));
}

// A slider shares the knob's callback class and differs in its transform. The value 0.25 arrives
// unscaled, as the configuration gives no factor.
TEST(KnobSlider, SliderMovesAlongItsAxis)
{
    Knob slider("", "slider");
    auto* transform = dynamic_cast<ZTTranslateTransform*>(slider.root->getChild(0));
    ASSERT_TRUE(transform);
    slider.animator.props->setDoubleValue("/controls/knob", 0.25);
    osgUtil::UpdateVisitor update;
    slider.root->accept(update);
    EXPECT_EQ(transform->getValue(), 0.25);
    EXPECT_TRUE(dynamic_cast<KnobSliderPickCallback*>(slider.callback()));
}

// Touch bindings receive the texture coordinates of the hit as x and y, not the window position
// (400, 300). This holds for press, hover and release alike.
TEST(TouchAnimation, PassesTextureCoordinates)
{
    BindingRecorder recorder;
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("screen"));
    Animator animator(root.get());
    animator.animate("<type>touch</type><object-name>screen</object-name>"
                     "<action><touch>0</touch>" + record("touch") +
                     "<mod-up>" + record("up") + "</mod-up></action>"
                     "<hovered>" + record("hover") + "</hovered>");
    EXPECT_TRUE(dynamic_cast<ZTRotateTransform*>(root->getChild(0)));
    ZTPickCallback* cb = ZTSceneUserData::find(root->getChild(0))->getPickCallback(0);
    EXPECT_TRUE(cb->isTouch());
    ZTPickCallback::HitInfo hit;
    hit.uv.set(0.25, 0.75);
    Pointer pointer;
    // Button 1 is not in the touch list, so it is refused and must leave no call; the total of
    // three below relies on that.
    EXPECT_FALSE(cb->buttonPressed(1, *pointer.at(400, 300), hit));
    ASSERT_TRUE(cb->buttonPressed(0, *pointer.at(400, 300), hit));
    EXPECT_TRUE(cb->hover(osg::Vec2d(400, 300), hit));
    // The release is handed the hit as well, because its bindings need a position too.
    cb->buttonReleased(0, *pointer.at(400, 300), &hit);
    ASSERT_EQ(recorder.calls.size(), 3u);
    for (const auto& call : recorder.calls) {
        EXPECT_EQ(call.x, 0.25) << call.tag;
        EXPECT_EQ(call.y, 0.75) << call.tag;
    }
}

// No button is pressed, so both calls come from the updates. A zero interval has to mean exactly
// one call per update, however short the time step; working off elapsed time in steps of zero
// would never end.
TEST(TouchAnimation, ZeroIntervalRepeatsEveryUpdate)
{
    BindingRecorder recorder;
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("screen"));
    Animator animator(root.get());
    animator.animate("<type>touch</type><object-name>screen</object-name><action><touch>0</touch>"
                     "<repeatable>true</repeatable><interval-sec>0</interval-sec>" +
                     record("touch") + "</action>");
    ZTPickCallback* cb = ZTSceneUserData::find(root->getChild(0))->getPickCallback(0);
    cb->update(0.01, 0);
    cb->update(0.01, 0);
    EXPECT_EQ(recorder.count("touch"), 2);
}
