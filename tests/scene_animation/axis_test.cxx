/*
 * Checks how animations derive a centre and an axis, either from a line object in the model or
 * from numbers in the element. The two helpers parse an element, point the Animator's data at it
 * and call one ZTGroupAnimation method; the tests compare the result with hand-worked vectors. The
 * data keeps the segments it has found and a used line gets node mask 0, so tests that need a
 * fresh lookup build a new Animator or show the line again. Later tests cover transforms, reader
 * options, failure reports and the collector that turns primitives into line segments.
 */
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

using zttest::Animator;
using zttest::lineObject;
using zttest::namedGroup;

namespace {


struct Axis {
    osg::Vec3d center, axis;
    // Stays null in results of rotationAxis, which has no segment to hand out; from objectAxis
    // null means that no usable line was found.
    const ZTLineSegment* segment = nullptr;
};

// Reads centre and axis as a rotate element would, over the model.
Axis rotationAxis(Animator& animator, const std::string& body)
{
    ZTSharedPtr<ZTPropertyNode> config = zttest::element(body);
    animator.data.configNode = config.get();
    ZTGroupAnimation animation(animator.data);
    Axis out;
    animation.readRotationCenterAndAxis(animator.data.node, out.center, out.axis, animator.data,
                                        "center", "axis");
    return out;
}

// Asks for the object's line alone, without the fallback to numbers in the element, and keeps the
// segment so that tests can look at its start or compare its address.
Axis objectAxis(Animator& animator, const std::string& body)
{
    ZTSharedPtr<ZTPropertyNode> config = zttest::element(body);
    animator.data.configNode = config.get();
    ZTGroupAnimation animation(animator.data);
    Axis out;
    out.segment = animation.setCenterAndAxisFromObject(animator.data.node, out.center, out.axis,
                                                       animator.data, "axis");
    return out;
}

// Measures the distance between the two points, so a reversed axis fails too: (-1, 0, 0) against
// (1, 0, 0) is 2 apart.
void expectVec(const osg::Vec3d& a, const osg::Vec3d& b)
{
    EXPECT_NEAR((a - b).length(), 0, 1e-5) << a.x() << " " << a.y() << " " << a.z();
}

} // namespace

TEST(AnimationAxis, ElementAndObjectTable)
{
    struct Case {
        const char* what;
        osg::Vec3 a, b;
        const char* element;
        osg::Vec3d center, axis;
    };
    // Left open after the axis object's name: each case adds its order elements and the closing
    // tag.
    const char* line = "<object-name>door</object-name><axis><object-name>hinge</object-name>";
    // By x the line starts at the vertex with the larger x: (1, 0, 0) and (3, 0, 0) run from 3 to
    // 1, so the axis is (-1, 0, 0) and the centre the midpoint (2, 0, 0). The swap element counts
    // by being there, even when it holds false. By xyz, an x difference of 0.000004 is a tie, so y
    // decides and the line starts at y = 2.
    const Case cases[] = {
        {"by x", {1, 0, 0}, {3, 0, 0}, "</axis>", {2, 0, 0}, {-1, 0, 0}},
        {"swap", {1, 0, 0}, {3, 0, 0}, "<swap-axis-direction/></axis>", {2, 0, 0}, {1, 0, 0}},
        {"swap holding false", {1, 0, 0}, {3, 0, 0},
         "<swap-axis-direction type=\"bool\">false</swap-axis-direction></axis>", {2, 0, 0},
         {1, 0, 0}},
        {"order by xyz", {0, 1, 0}, {0, 2, 0}, "<order-by-xyz/></axis>", {0, 1.5, 0}, {0, -1, 0}},
        {"xyz: x within 1e-5 is equal", {0.000004f, 1, 0}, {0, 2, 0}, "<order-by-xyz/></axis>",
         {0.000002, 1.5, 0}, {0, -1, 0}},
        {"by x: a tie runs from the second vertex", {0, 1, 0}, {0, 2, 0}, "</axis>", {0, 1.5, 0},
         {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<osg::Group> root = namedGroup("root");
        root->addChild(namedGroup("door"));
        osg::Geode* hinge = lineObject("hinge", c.a, c.b);
        root->addChild(hinge);
        // A new graph and Animator for each case, because a use hides the line and leaves its
        // segment in the data.
        Animator animator(root.get());
        const Axis axis = rotationAxis(animator, std::string(line) + c.element);
        expectVec(axis.center, c.center);
        expectVec(axis.axis, c.axis);
        EXPECT_EQ(hinge->getNodeMask(), 0u);  // hidden once used
    }
    // Two points give the midpoint as centre and a unit axis: z from 0 to 2 gives centre z 1. A
    // centre element replaces just the coordinates it names, so x becomes 5 while z stays 1. With
    // y1-m alone there is no second point, and the plain y applies, 3 normalised to 1. An empty
    // element leaves both vectors zero.
    struct ElementCase {
        const char* element;
        osg::Vec3d center, axis;
    } const elements[] = {
        {"<axis><x1-m>0</x1-m><y1-m>0</y1-m><z1-m>0</z1-m><x2-m>0</x2-m><y2-m>0</y2-m><z2-m>2</z2-m>"
         "</axis>",
         {0, 0, 1}, {0, 0, 1}},
        {"<axis><x1-m>0</x1-m><z2-m>2</z2-m></axis><center><x-m>5</x-m></center>", {5, 0, 1},
         {0, 0, 1}},
        {"<axis><y1-m>1</y1-m><y>3</y></axis>", {0, 0, 0}, {0, 1, 0}},
        {"<axis><y>3</y></axis>", {0, 0, 0}, {0, 1, 0}},
        {"", {0, 0, 0}, {0, 0, 0}},
    };
    for (const ElementCase& c : elements) {
        SCOPED_TRACE(c.element);
        osg::ref_ptr<osg::Group> root = namedGroup("root");
        Animator animator(root.get());
        const Axis axis = rotationAxis(animator, c.element);
        expectVec(axis.center, c.center);
        expectVec(axis.axis, c.axis);
    }
}

TEST(AnimationAxis, ObjectAxisIsUnnormalisedAndCachedPerModel)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(namedGroup("needle"));
    root->addChild(lineObject("needle-axis", {1, 0, 0}, {3, 0, 0}));
    Animator animator(root.get());
    zttest::LogRecorder log;
    // No axis object is named here, so the name is built from the object's: needle leads to
    // needle-axis.
    const Axis first = objectAxis(animator, "<object-name>needle</object-name>");
    ASSERT_TRUE(first.segment);
    // End minus start, (1, 0, 0) - (3, 0, 0), at its full length of 2; rotationAxis gives a unit
    // vector for the same line.
    expectVec(first.axis, osg::Vec3d(-2, 0, 0));
    expectVec(first.center, osg::Vec3d(2, 0, 0));
    // The second use, with another order asked, reuses the first line.
    const Axis second = objectAxis(
        animator, "<object-name>x</object-name><axis><object-name>needle-axis</object-name>"
                  "<swap-axis-direction/></axis>");
    ASSERT_TRUE(second.segment);
    expectVec(second.axis, osg::Vec3d(-2, 0, 0));
    // The same address shows that the stored segment was handed out, not an equal one collected
    // again.
    EXPECT_EQ(animator.data.findLineSegment("needle-axis"), second.segment);
    EXPECT_TRUE(log.matching("axis animation").empty());
    // No such object, not named explicitly: silently none.
    EXPECT_FALSE(objectAxis(animator, "<object-name>other</object-name>").segment);
    EXPECT_TRUE(log.matching("axis animation").empty());
}

TEST(AnimationAxis, TransformsBelowTheObjectApplyAndAboveDoNot)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::MatrixTransform* above = new osg::MatrixTransform(osg::Matrix::translate(100, 0, 0));
    root->addChild(above);
    osg::Group* object = namedGroup("hinge");
    above->addChild(object);
    osg::MatrixTransform* inside = new osg::MatrixTransform(osg::Matrix::translate(0, 0, 5));
    object->addChild(inside);
    inside->addChild(lineObject("line", {1, 0, 0}, {3, 0, 0}));
    Animator animator(root.get());
    const Axis axis = objectAxis(animator, "<axis><object-name>hinge</object-name></axis>");
    ASSERT_TRUE(axis.segment);
    // The line's midpoint (2, 0, 0) is raised by the 5 of the transform inside the object; the 100
    // of the one above it would show up in x.
    expectVec(axis.center, osg::Vec3d(2, 0, 5));
}

TEST(AnimationAxis, ReaderOptionsChooseTheOrder)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    root->addChild(lineObject("hinge", {0, 1, 0}, {0, 2, 0}));
    Animator animator(root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->setAxisVertexOrderXYZ(true);
    animator.data.options = options.get();
    // By x the tie would run from (0, 2, 0) as well; swap shows the order used.
    const Axis axis = objectAxis(animator, "<axis><object-name>hinge</object-name>"
                                           "<swap-axis-direction/></axis>");
    ASSERT_TRUE(axis.segment);
    // By xyz the line runs from y = 2 to y = 1, and the swap turns it round to start at y = 1.
    expectVec(axis.segment->start, osg::Vec3d(0, 1, 0));
    osg::ref_ptr<osg::Group> root2 = namedGroup("root");
    // With the vertices in this order the two rules part: by xyz the larger y, 2, comes first,
    // while the tie by x starts at the second vertex, y = 1.
    root2->addChild(lineObject("hinge", {0, 2, 0}, {0, 1, 0}));
    Animator byX(root2.get());
    byX.data.options = options.get();
    const Axis xyz = objectAxis(byX, "<axis><object-name>hinge</object-name></axis>");
    expectVec(xyz.segment->start, osg::Vec3d(0, 2, 0));
    // A new Animator has no stored segment for hinge, so the order named in the element can take
    // effect over the one in the options.
    Animator byXExplicit(root2.get());
    byXExplicit.data.options = options.get();
    // The use above set the line's mask to 0, and a node visitor passes over such a node.
    root2->getChild(0)->setNodeMask(~0u);
    const Axis x = objectAxis(byXExplicit,
                              "<axis><object-name>hinge</object-name><order-by-x/></axis>");
    expectVec(x.segment->start, osg::Vec3d(0, 1, 0));  // tie: from the second vertex
}

TEST(AnimationAxis, FailuresAreReported)
{
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::Geode* flat = lineObject("flat", {0, 0, 0}, {1, 0, 0}, GL_TRIANGLES);
    // Neither 0 nor all ones, so the check further down can tell that the failed use wrote the
    // mask.
    flat->setNodeMask(0x2);
    root->addChild(flat);
    Animator animator(root.get(), "m.xml");
    std::vector<std::string> details;
    zentor::setFailureReportCallback(
        [&](zentor::ErrorCode, zentor::FailureType, const std::string& d, const zt_location&) {
            details.push_back(d);
        });
    zttest::LogRecorder log;
    EXPECT_FALSE(objectAxis(animator, "<axis><object-name>gone</object-name></axis>").segment);
    EXPECT_FALSE(objectAxis(animator, "<axis><object-name>flat</object-name></axis>").segment);
    // The callback refers to the local details, so it has to go before a failed ASSERT can leave
    // the test. The fallback below, which asks for the missing object again, then adds no entry
    // either.
    zentor::setFailureReportCallback(nullptr);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0], "Could not find object for axis animation:gone");
    EXPECT_EQ(details[1], "Could not find valid line segment for axis animation:flat");
    EXPECT_EQ(log.matching("Could not find at least one of the following objects for axis "
                           "animation: gone in file: m.xml")
                  .size(),
              1u);
    EXPECT_EQ(
        log.matching("Could not find a valid line segment for animation:  flat in file: m.xml")
            .size(),
        1u);
    // An object that gave no line ends up fully visible rather than hidden.
    EXPECT_EQ(flat->getNodeMask(), 0xffffffffu);
    // The element forms then apply.
    const Axis fallback = rotationAxis(animator, "<axis><object-name>gone</object-name><y>2</y></axis>");
    expectVec(fallback.axis, osg::Vec3d(0, 1, 0));
}

TEST(AnimationAxis, LineCollectorPrimitiveKinds)
{
    // The lines expected from one primitive set of n vertices: n/2 for separate lines, n - 1 for a
    // strip, n for a loop, which closes itself. A strip with adjacency gives n - 3, as its first
    // and last vertices are mere neighbours: 5 vertices make 2 lines.
    struct Case {
        GLenum mode;
        int vertices;
        size_t lines;
    } const cases[] = {{GL_LINES, 4, 2},      {GL_LINE_STRIP, 4, 3},
                       {GL_LINE_LOOP, 4, 4},  {GL_LINE_STRIP_ADJACENCY, 5, 2},
                       {GL_POINTS, 4, 0},     {GL_TRIANGLES, 3, 0}};
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        osg::Geometry* geometry = new osg::Geometry;
        osg::Vec3Array* v = new osg::Vec3Array;
        // Points on a parabola differ from one another, so no line has length zero.
        for (int i = 0; i < c.vertices; ++i) v->push_back(osg::Vec3(float(i), float(i * i), 0));
        geometry->setVertexArray(v);
        geometry->addPrimitiveSet(new osg::DrawArrays(c.mode, 0, c.vertices));
        osg::DrawElementsUShort* indexed = new osg::DrawElementsUShort(c.mode);
        for (int i = 0; i < c.vertices; ++i) indexed->push_back(GLushort(i));
        geometry->addPrimitiveSet(indexed);
        geode->addDrawable(geometry);
        LineCollector collector(false, false);
        geode->accept(collector);
        // Doubled because the same vertices are drawn twice, once as arrays and once through
        // indices; both paths must yield the same count.
        EXPECT_EQ(collector.getLineSegments().size(), 2 * c.lines) << c.mode;
    }
}
