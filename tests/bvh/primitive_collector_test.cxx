/*
 * Checks how a collector breaks OpenGL draw calls into points, lines and triangles, and which
 * primitives it leaves out. Subclasses override the add callbacks to write down what arrives, and
 * the tests compare that record, in order, with a list written by hand. Vertices mostly carry
 * their own array position as x coordinate, so a record such as t0-1-2 names positions. A vertex
 * array must be set before a draw, and immediate mode takes begin, vertices and end in that order.
 */
#include <zentor/scene/bvh/PrimitiveCollector.hxx>

#include <gtest/gtest.h>

#include <osg/Array>
#include <osg/Geometry>

#include <string>
#include <vector>

using namespace zentor;

namespace {

// Records what it is given as text: "p0", "l0-1", "t0-1-2" by x coordinate.
class Recorder : public PrimitiveCollector {
public:
    std::vector<std::string> out;

protected:
    // The cast drops any fraction, so only whole x values give distinct names; y and z are not
    // recorded.
    static std::string id(const ZTVec3<double>& v) { return std::to_string(static_cast<int>(v.x())); }
    void addPoint(const ZTVec3<double>& v) override { out.push_back("p" + id(v)); }
    void addLine(const ZTVec3<double>& a, const ZTVec3<double>& b) override
    {
        out.push_back("l" + id(a) + "-" + id(b));
    }
    void addTriangle(const ZTVec3<double>& a, const ZTVec3<double>& b, const ZTVec3<double>& c) override
    {
        out.push_back("t" + id(a) + "-" + id(b) + "-" + id(c));
    }
};

// Vertex i lies at (i, 0, 0), which makes the names in Recorder equal to array positions.
std::vector<osg::Vec3> line(int n)
{
    std::vector<osg::Vec3> v;
    for (int i = 0; i < n; ++i) v.emplace_back(float(i), 0, 0);
    return v;
}

} // namespace

TEST(PrimitiveCollector, DecomposesEveryMode)
{
    struct Case {
        GLenum mode;
        int count;
        std::vector<std::string> expected;
        int first = 0;
    };
    // Vertices left over after the last whole primitive are dropped: 7 vertices with GL_QUADS give
    // one quad, cut into 0-1-2 and 0-2-3, and positions 4 to 6 give nothing. Triangle strips keep
    // the array order in each triangle, so the second one is 1-2-3 with no corners exchanged.
    const Case cases[] = {
        {GL_POINTS, 2, {"p0", "p1"}},
        {GL_LINES, 5, {"l0-1", "l2-3"}},
        {GL_LINE_LOOP, 3, {"l0-1", "l1-2", "l2-0"}},
        {GL_LINE_LOOP, 1, {"l0-0"}},
        {GL_LINE_STRIP, 3, {"l0-1", "l1-2"}},
        {GL_TRIANGLES, 7, {"t0-1-2", "t3-4-5"}},
        {GL_TRIANGLES, 2, {}},
        {GL_TRIANGLE_STRIP, 5, {"t0-1-2", "t1-2-3", "t2-3-4"}},
        {GL_TRIANGLE_FAN, 5, {"t0-1-2", "t0-2-3", "t0-3-4"}},
        {GL_POLYGON, 4, {"t0-1-2", "t0-2-3"}},
        {GL_QUADS, 7, {"t0-1-2", "t0-2-3"}},
        {GL_QUADS, 3, {}},
        {GL_QUAD_STRIP, 4, {"t0-1-2", "t1-3-2"}},
        {GL_QUAD_STRIP, 6, {"t0-1-2", "t1-3-2", "t2-3-4", "t3-5-4"}},
        {10, 6, {}},
        {GL_TRIANGLES, 0, {}},
        // Positions outside the array skip only the primitives that use them.
        {GL_POINTS, 3, {"p0", "p1"}, -1},
        {GL_LINE_STRIP, 4, {"l6-7"}, 6},
        {GL_TRIANGLE_STRIP, 4, {"t0-1-2"}, -1},
    };
    const std::vector<osg::Vec3> v = line(8);
    for (const Case& c : cases) {
        Recorder r;
        r.setVertexArray(static_cast<unsigned>(v.size()), v.data());
        r.drawArrays(c.mode, c.first, c.count);
        EXPECT_EQ(r.out, c.expected) << "mode " << c.mode << " first " << c.first << " count " << c.count;
    }
}

TEST(PrimitiveCollector, IndicesAndVertexForms)
{
    const std::vector<osg::Vec3> v = line(4);
    Recorder r;
    r.setVertexArray(4, v.data());
    const GLushort shorts[] = {0, 1, 2, 3, 9, 1, 2, 1, 3};  // the second triangle is out of range
    // Position 9 is not below the vertex count of 4, so the triple 3, 9, 1 goes as a whole and the
    // next triple is still read from its own start.
    r.drawElements(GL_TRIANGLES, 9, shorts);
    EXPECT_EQ(r.out, (std::vector<std::string>{"t0-1-2", "t2-1-3"}));
    r.out.clear();
    // Null indices record nothing: the comparison below finds only the line drawn from the bytes.
    r.drawElements(GL_TRIANGLES, 3, static_cast<const GLuint*>(nullptr));
    const GLubyte bytes[] = {3, 2};
    r.drawElements(GL_LINES, 2, bytes);
    EXPECT_EQ(r.out, (std::vector<std::string>{"l3-2"}));

    // Four components are divided by w; two get z = 0.
    struct Probe : PrimitiveCollector {
        ZTVec3<double> got;
        void addPoint(const ZTVec3<double>& p) override { got = p; }
        void addLine(const ZTVec3<double>&, const ZTVec3<double>&) override {}
        void addTriangle(const ZTVec3<double>&, const ZTVec3<double>&, const ZTVec3<double>&) override {}
    } probe;
    const osg::Vec4 v4(2, 4, 6, 2);
    probe.setVertexArray(1, &v4);
    probe.drawArrays(GL_POINTS, 0, 1);
    EXPECT_EQ(probe.got, ZTVec3<double>(1, 2, 3));
    const osg::Vec2d v2(5, 6);
    probe.setVertexArray(1, &v2);
    probe.drawArrays(GL_POINTS, 0, 1);
    EXPECT_EQ(probe.got, ZTVec3<double>(5, 6, 0));

    // begin, three vertices and end make one triangle; end alone nothing.
    Recorder imm;
    // Each vertex comes through a different overload, and the empty block afterwards shows that
    // end does not draw the earlier three again.
    imm.begin(GL_TRIANGLES);
    imm.vertex(0, 0, 0);
    imm.vertex(osg::Vec3(1, 0, 0));
    imm.vertex(2.0f, 0.0f);
    imm.end();
    imm.begin(GL_TRIANGLES);
    imm.end();
    EXPECT_EQ(imm.out, (std::vector<std::string>{"t0-1-2"}));

    // A drawable drives the collector through its accept.
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> array = new osg::Vec3Array(v.begin(), v.end());
    geometry->setVertexArray(array.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 0, 4));
    Recorder fromDrawable;
    geometry->accept(fromDrawable);
    EXPECT_EQ(fromDrawable.out, (std::vector<std::string>{"t0-1-2", "t1-2-3"}));
}

TEST(PrimitiveCollector, SwapExchangesGatheredState)
{
    const std::vector<osg::Vec3> four = line(4);
    const std::vector<osg::Vec3> two = line(2);
    Recorder a, b;
    a.setVertexArray(4, four.data());
    b.setVertexArray(2, two.data());
    a.swap(b);
    a.drawArrays(GL_TRIANGLES, 0, 3);  // a now holds two vertices: nothing
    b.drawArrays(GL_TRIANGLES, 1, 3);
    EXPECT_TRUE(a.out.empty());
    EXPECT_EQ(b.out, (std::vector<std::string>{"t1-2-3"}));

    // A begin-end block goes on in the collector it was swapped into.
    Recorder imm, aside;
    imm.begin(GL_LINES);
    imm.vertex(0, 0, 0);
    // The open block and its first vertex move to aside, so one more vertex completes the line
    // there, and the end on imm finds nothing to draw.
    imm.swap(aside);
    aside.vertex(1, 0, 0);
    aside.end();
    imm.end();
    EXPECT_EQ(aside.out, (std::vector<std::string>{"l0-1"}));
    EXPECT_TRUE(imm.out.empty());
}

// Many separate triangles, some using a position beyond the array, reach a
// collector in order, each once, whether it takes them one by one or in
// runs.
TEST(PrimitiveCollector, ManySeparateTrianglesComeInOrder)
{
    struct Runs : PrimitiveCollector {
        std::vector<unsigned> corners;
        void addPoint(const ZTVec3<double>&) override {}
        void addLine(const ZTVec3<double>&, const ZTVec3<double>&) override {}
        void addTriangle(const ZTVec3<double>&, const ZTVec3<double>&, const ZTVec3<double>&) override {}
        // Takes a run at once: at points to three positions per triangle, so a run of 2 appends 6
        // numbers. It does not pass them on to addTriangle.
        void addTrianglesAt(const unsigned* at, std::size_t triangles) override
        {
            corners.insert(corners.end(), at, at + 3 * triangles);
        }
    };
    const std::vector<osg::Vec3> v = line(50);
    std::vector<GLuint> indices;
    std::vector<unsigned> kept;
    std::vector<std::string> expected;
    for (unsigned t = 0; t < 1000; ++t) {
        // For t = 10 this gives 10, 20, 30. Every 97th triangle from t = 3 on gets c = 50 + t,
        // outside the 50 vertices: 11 of the 1000, which leaves 989.
        const unsigned a = t % 50, b = (t * 7) % 50, c = t % 97 == 3 ? 50 + t : (t * 13) % 50;
        indices.insert(indices.end(), {a, b, c});
        if (c >= 50) continue;
        kept.insert(kept.end(), {a, b, c});
        expected.push_back("t" + std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(c));
    }
    // Makes sure that some triangles were left out, or the skipping would go untested.
    ASSERT_LT(expected.size(), 1000u);
    Recorder one;
    Runs runs;
    one.setVertexArray(50, v.data());
    runs.setVertexArray(50, v.data());
    one.drawElements(GL_TRIANGLES, GLsizei(indices.size()), indices.data());
    runs.drawElements(GL_TRIANGLES, GLsizei(indices.size()), indices.data());
    EXPECT_EQ(one.out, expected);
    EXPECT_EQ(runs.corners, kept);
}
