/*
 * Checks how animation elements rearrange a scene graph and what is reported when an element
 * matches nothing. A typical test builds a small tree of named groups, hands its root to an
 * Animator, feeds it short XML fragments and compares the comma-joined child names with an
 * expected string. Animations run one after another on the same tree, so a later one sees the
 * groups made by an earlier one. Recorders for logs and failure reports must exist before the
 * animation runs. The last tests cover helpers for finding groups, sharing state and cloning
 * drawables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Switch>
#include <osg/Texture2D>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/structure/exception.hxx>

using zttest::Animator;
using zttest::childNames;
using zttest::namedGroup;

namespace {

// Records the failure reports while it lives.
struct FailureRecorder {
    std::vector<std::string> details;
    std::vector<std::string> paths;
    FailureRecorder()
    {
        // The callback captures this, so it must not run after the recorder is gone; the
        // destructor clears it for that reason. Clearing does not bring back an earlier callback,
        // so two recorders must not overlap.
        zentor::setFailureReportCallback([this](zentor::ErrorCode code, zentor::FailureType type,
                                                const std::string& text, const zt_location& at) {
            EXPECT_EQ(code, zentor::Error::Misconfigured);
            EXPECT_EQ(type, zentor::Failure::XMLModelLoad);
            details.push_back(text);
            paths.push_back(at.getPath());
        });
    }
    ~FailureRecorder() { zentor::setFailureReportCallback(nullptr); }
};

// A root holding the named children, in order.
osg::ref_ptr<osg::Group> rootWith(const std::vector<std::string>& names)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    for (const std::string& n : names) root->addChild(namedGroup(n));
    return root;
}

} // namespace

// How the matching children of one parent are gathered into one group.
TEST(AnimationApply, MatchingTable)
{
    struct Case {
        const char* what;
        std::vector<std::string> children;
        const char* element;
        const char* parentAfter;
        const char* groupHolds;
    };
    // With several object-names the group fills in the order of the names, not of the children:
    // door, frame with the names frame, door gives frame,door. Children sharing one name, or taken
    // without any name, go from the last to the first, so A, B, C becomes C,B,A. A repeated name
    // adds its child just once.
    const Case cases[] = {
        {"two names, children A C B", {"A", "C", "B"},
         "<name>g</name><object-name>A</object-name><object-name>B</object-name>", "C,g", "A,B"},
        {"one name, two children of it", {"X", "C", "X"},
         "<name>g</name><object-name>X</object-name>", "C,g", "X,X"},
        {"door in door", {"door", "frame"},
         "<name>door</name><object-name>frame</object-name><object-name>door</object-name>",
         "door", "frame,door"},
        {"same name twice", {"A", "B"},
         "<name>g</name><object-name>A</object-name><object-name>A</object-name>", "B,g", "A"},
        {"no object-name", {"A", "B", "C"}, "<name>g</name>", "g", "C,B,A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<osg::Group> root = rootWith(c.children);
        // Both X children look alike by name, so the pointer is kept to tell them apart once they
        // have moved.
        osg::Node* first = root->getChild(0);
        Animator animator(root.get());
        EXPECT_TRUE(animator.animate(c.element));
        EXPECT_EQ(childNames(root.get()), c.parentAfter);
        osg::Group* g = root->getChild(root->getNumChildren() - 1)->asGroup();
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(childNames(g), c.groupHolds);
        if (std::string(c.what) == "one name, two children of it") {
            // The second X comes first.
            EXPECT_NE(g->getChild(0), first);
            EXPECT_EQ(g->getChild(1), first);
        }
    }
}

TEST(AnimationApply, LaterAnimationsNestInsideEarlierOnes)
{
    osg::ref_ptr<osg::Group> root = rootWith({"A", "C"});
    Animator animator(root.get());
    animator.animate("<name>outer</name><object-name>A</object-name>");
    // A now sits inside outer, so the second animation finds it there and puts inner between outer
    // and A. C stays untouched beside outer.
    animator.animate("<name>inner</name><object-name>A</object-name>");
    ASSERT_EQ(childNames(root.get()), "C,outer");
    osg::Group* outer = root->getChild(1)->asGroup();
    ASSERT_EQ(childNames(outer), "inner");
    EXPECT_EQ(childNames(outer->getChild(0)->asGroup()), "A");
}

TEST(AnimationApply, OneGroupPerParent)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::Group* left = namedGroup("left");
    osg::Group* right = namedGroup("right");
    root->addChild(left);
    root->addChild(right);
    left->addChild(namedGroup("lamp"));
    right->addChild(namedGroup("lamp"));
    right->addChild(namedGroup("other"));
    Animator animator(root.get());
    // The name lamp occurs under two parents, and each parent gets its own g. The root has no
    // matching child itself, so it keeps left and right without a group.
    animator.animate("<name>g</name><object-name>lamp</object-name>");
    EXPECT_EQ(childNames(left), "g");
    EXPECT_EQ(childNames(right), "other,g");
    EXPECT_EQ(childNames(root.get()), "left,right");
}

TEST(AnimationApply, HiddenChildrenAreMatchedButNotEntered)
{
    osg::ref_ptr<osg::Group> root = rootWith({"A"});
    osg::Group* hidden = namedGroup("hidden");
    // A zero node mask stops the traversal from descending here, while the node itself can still
    // be matched as a child of the root.
    hidden->setNodeMask(0);
    hidden->addChild(namedGroup("A"));
    root->addChild(hidden);
    Animator animator(root.get());
    animator.animate("<name>g</name><object-name>hidden</object-name><object-name>A</object-name>");
    EXPECT_EQ(childNames(root.get()), "g");
    EXPECT_EQ(childNames(hidden), "A");  // not entered
}

TEST(AnimationApply, HotBitFollowsEnableHot)
{
    for (const bool hot : {true, false}) {
        osg::ref_ptr<osg::Group> root = rootWith({"A"});
        osg::Node* a = root->getChild(0);
        // The mask starts with its lowest bit opposite to the expected result, so an animation
        // that left it alone would fail. By default 0x10 becomes 0x11; with enable-hot false 0x11
        // becomes 0x10.
        a->setNodeMask(hot ? 0x10u : 0x11u);
        Animator animator(root.get());
        animator.animate(std::string("<object-name>A</object-name>") +
                         (hot ? "" : "<enable-hot type=\"bool\">false</enable-hot>"));
        EXPECT_EQ(a->getNodeMask(), hot ? 0x11u : 0x10u);
    }
}

TEST(AnimationFactory, TypesAreMatchedExactly)
{
    osg::ref_ptr<osg::Group> root = rootWith({"A"});
    Animator animator(root.get());
    zttest::LogRecorder log;
    EXPECT_FALSE(animator.animate("<type>Translate</type><object-name>A</object-name>"));
    EXPECT_FALSE(animator.animate("<type>nosuchtype</type><object-name>A</object-name>"));
    // A rejected type shows only in the false result: nothing is logged and A stays a direct child
    // of the root.
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(childNames(root.get()), "A");
    for (const char* type : {"null", "none", ""}) {
        osg::ref_ptr<osg::Group> r = rootWith({"A"});
        Animator a(r.get());
        EXPECT_TRUE(a.animate(std::string("<type>") + type + "</type><object-name>A</object-name>"))
            << type;
        EXPECT_EQ(r->getNumChildren(), 1u);
        // These types still wrap A: the root keeps one child, but that child is now the group.
        EXPECT_NE(r->getChild(0)->getName(), "A");
    }
}

TEST(AnimationFactory, UnnamedElementsAreNamedAfterTypeAndLocation)
{
    for (const char* type : {"", "none"}) {
        osg::ref_ptr<osg::Group> root = rootWith({"A"});
        Animator animator(root.get());
        // An empty type here leaves the type element out altogether, which gives the prefix
        // "group:" instead of "none:".
        animator.animate(std::string(*type ? "<type>none</type>" : "") +
                         "<object-name>A</object-name>");
        const std::string name = root->getChild(0)->getName();
        const std::string prefix = *type ? "none:" : "group:";
        EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    }
}

TEST(AnimationFactory, MissingObjectsAreReportedOnce)
{
    osg::ref_ptr<osg::Group> root = rootWith({"A"});
    Animator animator(root.get(), "/models/m.xml");
    FailureRecorder failures;
    zttest::LogRecorder log;
    // Neither name is in the tree, and both are gathered into one report and one log line. The two
    // texts differ in wording and spacing, and the path given to the Animator turns up with both.
    animator.animate("<object-name>nosuch</object-name><object-name>B</object-name>");
    ASSERT_EQ(failures.details.size(), 1u);
    EXPECT_EQ(failures.details[0],
              "Could not find at least one of the following object for animation:'nosuch', 'B'");
    EXPECT_EQ(failures.paths[0], "/models/m.xml");
    EXPECT_EQ(log.matching("Could not find at least one of the following objects for animation: "
                           "'nosuch', 'B' in file: /models/m.xml")
                  .size(),
              1u);
    // One name found: nothing is reported.
    animator.animate("<object-name>nosuch</object-name><object-name>A</object-name>");
    EXPECT_EQ(failures.details.size(), 1u);
}

TEST(AnimationFactory, NoObjectNameOnALeafWarns)
{
    osg::ref_ptr<osg::Node> leaf = new osg::Node;
    Animator animator(leaf.get());
    zttest::LogRecorder log;
    animator.animate("<name>lonely</name>");
    EXPECT_EQ(log.matching("Animation 'lonely' does not specify any object-name and is not a "
                           "group node, skipping")
                  .size(),
              1u);
}

TEST(FindGroupVisitorTest, FirstGroupWinsAndEmptyNameWarns)
{
    osg::ref_ptr<osg::Group> root = rootWith({"A", "A"});
    zttest::LogRecorder log;
    FindGroupVisitor find("A");
    root->accept(find);
    EXPECT_EQ(find.getGroup(), root->getChild(0));
    EXPECT_EQ(log.matching("FindGroupVisitor: name not unique 'A'").size(), 1u);
    // The warning comes from the constructor; no traversal is needed.
    FindGroupVisitor empty("");
    EXPECT_EQ(log.matching("FindGroupVisitor: empty name provided").size(), 1u);
}

TEST(AnimationSupport, NormalizeStateSetIsSharedAndCloneKeepsTextures)
{
    osg::StateSet* s = ZTAnimation::getNormalizeStateSet();
    EXPECT_EQ(s, ZTAnimation::getNormalizeStateSet());
    EXPECT_EQ(s->getMode(GL_NORMALIZE), osg::StateAttribute::ON);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    geometry->getOrCreateStateSet()->setTextureAttribute(0, texture.get());
    geode->addDrawable(geometry.get());
    ZTAnimation::DrawableCloneVisitor clone;
    geode->accept(clone);
    osg::Drawable* copy = geode->getDrawable(0);
    // The local ref_ptr keeps the original geometry alive after the geode has swapped it for the
    // copy, so the pointers can be compared. The state set is duplicated, yet the texture in it
    // stays the same object.
    EXPECT_NE(copy, geometry.get());
    EXPECT_NE(copy->getStateSet(), geometry->getStateSet());
    EXPECT_EQ(copy->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE),
              texture.get());
}
