// The interaction animation: line primitives become typed BVH lines.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/scene/model/ZTInteractionAnimation.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

using zentor::BVHGroup;
using zentor::BVHLineGeometry;
using zentor::ZTSceneUserData;
using namespace zttest;

namespace {

// A geode named "line" drawing n vertices (i, i * i, 0) in one mode.
osg::Geode* lines(GLenum mode, int n)
{
    osg::Geode* geode = new osg::Geode;
    geode->setName("line");
    osg::Geometry* geometry = new osg::Geometry;
    osg::Vec3Array* v = new osg::Vec3Array;
    // Square heights bend the line: four vertices are (0,0), (1,1), (2,4), (3,9), all distinct, so
    // no segment between neighbours has zero length.
    for (int i = 0; i < n; ++i) v->push_back(osg::Vec3(float(i), float(i * i), 0));
    geometry->setVertexArray(v);
    geometry->addPrimitiveSet(new osg::DrawArrays(mode, 0, n));
    geode->addDrawable(geometry);
    return geode;
}

// Counts the lines attached to exactly this node, not to its children. A lone line hangs there
// without a group and counts as 1. A group counts its direct children without looking at their
// type. No user data, or data without a BVH node, gives 0.
unsigned countLines(osg::Node* node)
{
    const ZTSceneUserData* data = ZTSceneUserData::find(node);
    if (!data || !data->getBVHNode()) return 0;
    if (dynamic_cast<BVHLineGeometry*>(data->getBVHNode())) return 1;
    auto* group = dynamic_cast<BVHGroup*>(data->getBVHNode());
    return group ? group->getNumChildren() : 0;
}

const char* catapult = "<type>interaction</type><object-name>line</object-name>"
                       "<interaction-type>carrier-catapult</interaction-type>";

} // namespace

// With n vertices a strip gives n - 1 segments and a loop n. GL_LINES pairs them, so of 5 the last
// is dropped and 2 segments remain. A strip with adjacency loses a segment at both ends: 5 - 3 =
// 2. GL_LINES_ADJACENCY and triangles are expected to add nothing.
TEST(InteractionAnimation, SegmentsByDrawingMode)
{
    struct Case {
        GLenum mode;
        int vertices;
        unsigned segments;
    };
    const Case cases[] = {{GL_LINE_STRIP, 4, 3},          {GL_LINE_LOOP, 4, 4},
                          {GL_LINES, 5, 2},               {GL_LINE_STRIP_ADJACENCY, 5, 2},
                          {GL_LINES_ADJACENCY, 4, 0},     {GL_TRIANGLES, 3, 0}};
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Group> root = namedGroup("root");
        root->addChild(lines(c.mode, c.vertices));
        Animator animator(root.get());
        animator.animate(catapult);
        EXPECT_EQ(countLines(root->getChild(0)), c.segments) << c.mode;
    }
}

// The wire runs between x = 1 and x = 2 and is given in both vertex orders. Both times the segment
// must start at x = 2 and point towards -x, so the result does not depend on how the model was
// drawn.
TEST(InteractionAnimation, SegmentStartsAtTheLargerX)
{
    for (bool reversed : {false, true}) {
        osg::ref_ptr<osg::Group> root = namedGroup("root");
        osg::Geode* geode = lineObject("wire", reversed ? osg::Vec3(2, 0, 0) : osg::Vec3(1, 0, 0),
                                       reversed ? osg::Vec3(1, 0, 0) : osg::Vec3(2, 0, 0));
        // The transform lies between the named group and the geode, so its translation has to be
        // folded into the vertices: z = 0 becomes 5 in the segment.
        osg::MatrixTransform* lift = new osg::MatrixTransform(osg::Matrix::translate(0, 0, 5));
        lift->addChild(geode);
        osg::Group* line = namedGroup("line");
        line->addChild(lift);
        root->addChild(line);
        Animator animator(root.get());
        animator.animate("<type>interaction</type><object-name>line</object-name>"
                         "<interaction-type>carrier-wire</interaction-type>");
        // The line is stored on the group that the animation names, not on the geode below it that
        // holds the vertices.
        auto* bvh = dynamic_cast<BVHLineGeometry*>(ZTSceneUserData::find(line)->getBVHNode());
        ASSERT_TRUE(bvh);
        EXPECT_EQ(bvh->getType(), 1);
        const ZTSegment& s = bvh->getLineSegment();
        EXPECT_EQ(s.getStart(), ZTVec3<float>(2, 0, 5));
        EXPECT_EQ(s.getDirection(), ZTVec3<float>(-1, 0, 0));
    }
}

// Installing twice on one object must not replace the first result. The first run leaves a bare
// line, and the second puts that line and its own into a group, the older one at index 0.
TEST(InteractionAnimation, SecondInstallKeepsTheEarlierTree)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(lines(GL_LINES, 2));
    Animator animator(root.get());
    animator.animate(catapult);
    zentor::BVHNode* first = ZTSceneUserData::find(root->getChild(0))->getBVHNode();
    animator.animate(catapult);
    auto* group = dynamic_cast<BVHGroup*>(ZTSceneUserData::find(root->getChild(0))->getBVHNode());
    ASSERT_TRUE(group);
    ASSERT_EQ(group->getNumChildren(), 2u);
    EXPECT_EQ(group->getChild(0).get(), first);
}

// Type names are compared with regard to case, so the capital C is enough to make this one
// unknown. The object then gets no line at all.
TEST(InteractionAnimation, UnknownTypeIsLoggedAndIgnored)
{
    // The recorder has to exist before the animation is installed, since the message is written
    // during that call.
    LogRecorder log(ZT_IO);
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(lines(GL_LINES, 2));
    Animator animator(root.get());
    animator.animate("<type>interaction</type><object-name>line</object-name>"
                     "<interaction-type>Carrier-wire</interaction-type>");
    EXPECT_EQ(countLines(root->getChild(0)), 0u);
    EXPECT_EQ(log.count("Unknown interaction animation interaction-type \"Carrier-wire\". Ignoring!"), 1);
}
