// The pick animation: how objects are wrapped, the highlight state, proxies,
// duplicates, and the button callback's press, repeat, release and hover.
#include <gtest/gtest.h>

#include <osg/Material>
#include <osg/PolygonMode>

#include <algorithm>

#include <zentor/scene/model/ZTTransformNodes.hxx>

#include <scene_pick/pick_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/scene/model/ZTPickAnimation.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

using zentor::ZTSceneUserData;
using namespace zttest;

namespace {

// Gives null for a node without user data, which is what an object no animation has touched looks
// like. The tests use the result directly only on objects they have just wrapped.
ZTPickCallback* callbackOf(osg::Node* node, unsigned i = 0)
{
    ZTSceneUserData* data = ZTSceneUserData::find(node);
    return data ? data->getPickCallback(i) : nullptr;
}

const ZTPickCallback::HitInfo noHit{};

} // namespace

// The wrapper takes over the object's name and place, and the object itself is left nameless below
// it. Two groups inside the wrapper hold that object: one draws it normally, the other draws its
// highlight.
TEST(PickAnimation, WrapsTheObjectInRenderAndHighlightGroups)
{
    BindingRecorder recorder;
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("button"));
    Animator animator(root.get());
    ASSERT_TRUE(animator.animate("<type>pick</type><object-name>button</object-name>"
                                 "<action><button>0</button>" + record("press") + "</action>"));
    ASSERT_EQ(root->getNumChildren(), 1u);
    osg::Group* pick = root->getChild(0)->asGroup();
    EXPECT_EQ(pick->getName(), "button");
    EXPECT_EQ(childNames(pick), "pick render group,pick highlight group");
    osg::Group* render = pick->getChild(0)->asGroup();
    osg::Group* highlight = pick->getChild(1)->asGroup();
    EXPECT_EQ(highlight->getNodeMask(), 0x40u);
    // Compared by address: the highlight groups share one state set, so a change to it shows on
    // all of them.
    EXPECT_EQ(highlight->getStateSet(), ZTPickAnimation::getHighlightStateSet());
    // Both groups point to the same node and not to a copy, so whatever changes in the object
    // appears in its highlight too.
    EXPECT_EQ(render->getChild(0), highlight->getChild(0));
    EXPECT_EQ(render->getChild(0)->getName(), "");
    EXPECT_TRUE(ZTSceneUserData::find(render)->getLocation().isValid());
    ASSERT_EQ(ZTSceneUserData::find(pick)->getNumPickCallbacks(), 1u);
    ZTPickCallback* cb = callbackOf(pick);
    EXPECT_EQ(cb->getPriority(), 1);
    Pointer pointer;
    // Button 1 is not listed. The refusal must not run the binding either, or the count below
    // would be 2. Unlike a knob, a pick action fires on the press itself.
    EXPECT_FALSE(cb->buttonPressed(1, *pointer.at(0, 0), noHit));
    EXPECT_TRUE(cb->buttonPressed(0, *pointer.at(0, 0), noHit));
    EXPECT_EQ(recorder.count("press"), 1);
}

// Yellow is set as emission, so the outline keeps its colour whatever the lights do.
TEST(PickAnimation, HighlightStateDrawsYellowOutlines)
{
    osg::StateSet* ss = ZTPickAnimation::getHighlightStateSet();
    auto* mode = dynamic_cast<osg::PolygonMode*>(ss->getAttribute(osg::StateAttribute::POLYGONMODE));
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::LINE);
    auto* material = dynamic_cast<osg::Material*>(ss->getAttribute(osg::StateAttribute::MATERIAL));
    ASSERT_TRUE(material);
    EXPECT_EQ(material->getEmission(osg::Material::FRONT), osg::Vec4(1, 1, 0, 1));
    EXPECT_TRUE(ss->getUniform("colorMode"));
    EXPECT_TRUE(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    // OVERRIDE is needed because the highlighted object brings its own state sets further down,
    // and these would otherwise win.
    EXPECT_EQ(ss->getMode(GL_POLYGON_OFFSET_LINE),
              osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
}

// The expected strings list the names of the root's children in order. A wrapper is appended at
// the end: taking the second "a" out of "a,a,b" and adding its group gives "a,b,a". A proxy group
// has no name, hence the trailing comma in "a,a,".
TEST(PickAnimation, GroupShapesByElements)
{
    struct Case {
        const char* what;
        const char* elements;
        const char* rootChildren;  // after the animation
    };
    const Case cases[] = {
        {"no names", "", "a,a,b"},
        // The later of two same-named siblings is wrapped, then the name is used up.
        {"harmless duplicate", "<object-name>a</object-name>", "a,b,a"},
        {"proxy", "<proxy-name>b</proxy-name>", "a,a,"},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Group> root = namedGroup("root");
        root->addChild(namedGroup("a"));
        root->addChild(namedGroup("a"));
        root->addChild(namedGroup("b"));
        // Remembered before the animation rearranges the children, since both siblings have the
        // same name and only the address tells them apart.
        osg::Node* second = root->getChild(1);
        Animator animator(root.get());
        animator.animate(std::string("<type>pick</type>") + c.elements);
        EXPECT_EQ(childNames(root.get()), c.rootChildren) << c.what;
        if (std::string(c.what) == "harmless duplicate") {
            EXPECT_EQ(root->getChild(0)->getName(), "a");
            // The first sibling stays as it was, without user data, so it cannot be picked.
            EXPECT_FALSE(ZTSceneUserData::find(root->getChild(0)));
            // The path goes from the wrapper at index 2 to its highlight group at index 1, and
            // from there to the object.
            EXPECT_EQ(root->getChild(2)->asGroup()->getChild(1)->asGroup()->getChild(0), second);
        }
        if (std::string(c.what) == "proxy") {
            osg::Group* proxy = root->getChild(2)->asGroup();
            EXPECT_EQ(proxy->getNodeMask(), 0x40u);
            EXPECT_EQ(proxy->getStateSet(), ZTPickAnimation::getHighlightStateSet());
            // The proxy keeps its name and sits directly in the highlight group; no render group
            // or wrapper is made for it.
            EXPECT_EQ(proxy->getChild(0)->getName(), "b");
        }
    }
}

// An object declared not visible loses its render group, so the highlight group is the wrapper's
// only child and sits at index 0 instead of 1.
TEST(PickAnimation, InvisibleObjectIsOnlyHighlighted)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("x"));
    Animator animator(root.get());
    animator.animate("<type>pick</type><object-name>x</object-name><visible>false</visible>");
    EXPECT_EQ(childNames(root->getChild(0)->asGroup()), "pick highlight group");
}

// Each action element makes a callback of its own, in document order, so there are two here. The
// hovered element does not add a third.
TEST(PickAnimation, RepeatReleaseAndHover)
{
    BindingRecorder recorder;
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("x"));
    Animator animator(root.get());
    animator.animate("<type>pick</type><object-name>x</object-name>"
                     "<action><button>0</button><repeatable>true</repeatable>"
                     "<interval-sec>0.5</interval-sec><cursor>hand</cursor>" +
                     record("press") + "<mod-up>" + record("up") + "</mod-up></action>"
                     "<action>" + record("never") + "<mod-up>" + record("up2") + "</mod-up></action>"
                     "<hovered>" + record("hover") + "</hovered>");
    osg::Node* pick = root->getChild(0);
    ASSERT_EQ(ZTSceneUserData::find(pick)->getNumPickCallbacks(), 2u);
    ZTPickCallback* first = callbackOf(pick, 0);
    ZTPickCallback* second = callbackOf(pick, 1);
    EXPECT_EQ(first->getCursor(), "hand");
    Pointer pointer;
    ASSERT_TRUE(first->buttonPressed(0, *pointer.at(0, 0), noHit));
    // The first repeat comes two intervals after the press.
    first->update(0.6, 0);
    EXPECT_EQ(recorder.count("press"), 1);
    // The interval is 0.5 s, so the first repeat is due at 1.0 s. The first update reaches 0.6 s,
    // past one interval but too early; this one reaches 1.1 s.
    first->update(0.5, 0);
    EXPECT_EQ(recorder.count("press"), 2);
    first->buttonReleased(0, *pointer.at(0, 0), nullptr);
    EXPECT_EQ(recorder.count("up"), 1);
    // Without buttons no press is handled, but the release still fires.
    EXPECT_FALSE(second->buttonPressed(0, *pointer.at(0, 0), noHit));
    second->buttonReleased(0, *pointer.at(0, 0), nullptr);
    EXPECT_EQ(recorder.count("up2"), 1);
    // The hover bindings belong to the last callback.
    EXPECT_FALSE(first->hover(osg::Vec2d(3, 4), noHit));
    EXPECT_TRUE(second->hover(osg::Vec2d(3, 4), noHit));
    ASSERT_EQ(recorder.count("hover"), 1);
    // A pick hover passes on the window position it was given, whereas a touch hover passes
    // texture coordinates.
    EXPECT_EQ(recorder.calls.back().x, 3);
    EXPECT_EQ(recorder.calls.back().y, 4);
}

// The updates run without a press, so the two calls are repeats alone. With a zero interval each
// update must fire once, even for a step of 0.001 s.
TEST(PickAnimation, ZeroIntervalRepeatsEveryUpdate)
{
    BindingRecorder recorder;
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("x"));
    Animator animator(root.get());
    animator.animate("<type>pick</type><object-name>x</object-name><action><button>0</button>"
                     "<repeatable>true</repeatable><interval-sec>0</interval-sec>" +
                     record("press") + "</action>");
    ZTPickCallback* cb = callbackOf(root->getChild(0));
    cb->update(0.001, 0);
    cb->update(0.001, 0);
    EXPECT_EQ(recorder.count("press"), 2);
}

// A hovered element without any action still gets a callback to live in. The condition is read
// once, while loading: when it fails then, hover stays dead for good.
TEST(PickAnimation, HoverAloneAndConditionAtLoad)
{
    BindingRecorder recorder;
    for (bool holds : {true, false}) {
        osg::ref_ptr<osg::Group> root = namedGroup("root");
        root->addChild(namedGroup("x"));
        Animator animator(root.get());
        // Set before the animation is loaded, as that is the moment that decides.
        animator.props->setBoolValue("enabled", holds);
        animator.animate("<type>pick</type><object-name>x</object-name>"
                         "<condition><property>enabled</property></condition>"
                         "<hovered>" + record("hover") + "</hovered>");
        ASSERT_EQ(ZTSceneUserData::find(root->getChild(0))->getNumPickCallbacks(), 1u);
        // Now true in both rounds. The round that loaded with false must still refuse the hover,
        // so only one call is counted over the whole loop.
        animator.props->setBoolValue("enabled", true);
        EXPECT_EQ(callbackOf(root->getChild(0))->hover(osg::Vec2d(1, 1), noHit), holds);
    }
    EXPECT_EQ(recorder.count("hover"), 1);
}

TEST(PickAnimation, UnmatchedNamesAreReported)
{
    LogRecorder log;
    {
        // The inner block ends the animator's life before the log is read, so a report written as
        // late as its destruction is counted too. No file name is passed here, and the message
        // then says model.xml.
        osg::ref_ptr<osg::Group> root = namedGroup("root");
        Animator animator(root.get());
        animator.animate("<type>pick</type><object-name>missing</object-name>");
    }
    EXPECT_EQ(log.count("Could not find at least one of the following objects for animation: "
                        "'missing' in file: model.xml"),
              1);
}

// With both a property and an axis the two knobs can really turn, so leaving one out would change
// the model. Both are wrapped, and a single warning names the ambiguity.
TEST(PickAnimation, DistinctKnobsOfOneNameAreBothWrapped)
{
    LogRecorder log(ZT_GENERAL);
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("knob"));
    root->addChild(namedGroup("knob"));
    Animator animator(root.get(), "panel.xml");
    animator.animate("<type>knob</type><object-name>knob</object-name><property>k</property>"
                     "<axis><z>1</z></axis>");
    EXPECT_TRUE(dynamic_cast<ZTRotateTransform*>(root->getChild(0)));
    EXPECT_TRUE(dynamic_cast<ZTRotateTransform*>(root->getChild(1)));
    // Comparing the whole list checks the wording and also that the warning came only once, not
    // once per knob.
    EXPECT_EQ(log.matching("multiple distinct objects"),
              std::vector<std::string>{
                  "Warning: knob animation applies to multiple distinct objects named \"knob\"."});
}

// Here one knob is reached by two paths, root to panel by either link. The report gives the number
// of visits, the shared node that causes them, and that node's parents.
TEST(PickAnimation, SharedKnobReportsItsDuplication)
{
    LogRecorder log(ZT_GENERAL);
    // One panel reached through two parents: the knob in it is visited twice.
    osg::ref_ptr<osg::Group> panel = namedGroup("panel");
    panel->addChild(namedGroup("knob"));
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(panel.get());
    // Adding the same child twice is allowed and enters the root twice in the panel's parent list,
    // which is why parents 0 and 1 are both named 'root'.
    root->addChild(panel.get());
    Animator animator(root.get(), "panel.xml");
    animator.animate("<type>knob</type><object-name>knob</object-name><property>k</property>"
                     "<axis><z>1</z></axis>");
    // A copy of the recorded lines, searched for whole lines: the leading spaces that show the
    // nesting are part of the check.
    const std::vector<std::string> lines = log.messages();
    auto has = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has("Warning: 2x duplication of knob animation on object \"knob\" is deprecated "
                    "behaviour (see above)"));
    EXPECT_TRUE(has("    Duplicated scene node 'panel' at unknown location"));
    EXPECT_TRUE(has("        parent 0 named 'root'"));
    EXPECT_TRUE(has("        parent 1 named 'root'"));
    EXPECT_EQ(log.count("    Animation node at: "), 1);
    // Written by the first duplication of the process only.
    EXPECT_LE(log.count("Deprecation Alert: The knob/slider animations listed below are getting "
                        "duplicated."), 1);
    // The help line belongs to the alert, so both appear or neither does. Comparing the two counts
    // holds whether or not an earlier test has already used up the alert.
    EXPECT_EQ(log.count("    For details see: " + std::string(ZTPickAnimation::duplicationHelpAddress())),
              log.count("Deprecation Alert:"));
}

// A knob that lacks an axis, or has no property and so stays at 0, never turns. Such knobs use up
// their name with the first match: the later sibling is wrapped, the earlier one is left alone,
// and no second wrapper is made.
TEST(PickAnimation, HarmlessKnobsLeaveTheListAfterOneMatch)
{
    for (const char* elements : {"<property>k</property>",  // no axis
                                 "<axis><z>1</z></axis>"}) {  // the constant 0
        // Each round needs a new tree, because the animation rearranges the children and renames
        // the object it wraps.
        osg::ref_ptr<osg::Group> root = namedGroup("root");
        root->addChild(namedGroup("knob"));
        root->addChild(namedGroup("knob"));
        Animator animator(root.get());
        animator.animate(std::string("<type>knob</type><object-name>knob</object-name>") + elements);
        EXPECT_FALSE(dynamic_cast<ZTRotateTransform*>(root->getChild(0))) << elements;
        EXPECT_TRUE(dynamic_cast<ZTRotateTransform*>(root->getChild(1))) << elements;
    }
}
