// Texture transform animations whose values cannot be read throw and leave
// none of their steps allocated behind.
#include <gtest/gtest.h>

#include <string>

#include <osg/Group>

#include <scene_animation/animation_support.hxx>
#include <support/live_allocations.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/structure/exception.hxx>

namespace {

// The element applied to a model with a door; true when it threw.
bool animateDoor(const std::string& body)
{
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    root->addChild(zttest::namedGroup("door"));
    zttest::Animator animator(root.get());
    try {
        animator.animate(body);
    } catch (const zt_exception&) {
        return true;
    }
    return false;
}

} // namespace

TEST(AnimationLeaks, AnUnreadableTextureTransformValueLeavesNoStepBehind)
{
    const std::string bad = "<property>/0x</property>";
    const struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"translation", "<type>textranslate</type><object-name>door</object-name>" + bad},
        {"rotation", "<type>texrotate</type><object-name>door</object-name>" + bad},
        {"trapezoid", "<type>textrapezoid</type><object-name>door</object-name>" + bad},
        {"second of several", "<type>texmultiple</type><object-name>door</object-name>"
                              "<transform><subtype>textranslate</subtype></transform>"
                              "<transform><subtype>texrotate</subtype>" + bad + "</transform>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Once first, for what is made once per process; nothing is logged.
        ASSERT_TRUE(animateDoor(c.body));
        ztlog().flush();
        zttest::LiveAllocations counting;
        EXPECT_TRUE(animateDoor(c.body));
        EXPECT_EQ(counting.stop(), 0);
    }
}
