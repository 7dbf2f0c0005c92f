// The sign builder over the fixture sign materials: the faces each
// definition gives, every message, covers and case, the shared geometry,
// placement, and signs whose materials are missing.
#include <gtest/gtest.h>

#include <cmath>

#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Uniform>

#include <scene_signs/sign_dump.hxx>
#include <support/log_recorder.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/tgdb/AirportSignBuilder.hxx>
#include <zentor/scene/util/GeodeticFrame.hxx>

using namespace zentor;
using zttest::SignDump;

namespace {

// Turns sign definition strings into geometry with AirportSignBuilder and checks the quads,
// placement and log messages that come out. Most tests go through buildOne, which records the log,
// adds one sign, flattens the group into a SignDump and returns it with the messages; tests of
// several signs, of headings or of the group itself drive the builder directly. Signs are added
// before getSignGroup is called. The centre given here serves as the builder's origin and usually
// as the sign's own position, so dumped coordinates can be compared with plain numbers.
const ZTGeod centre = ZTGeod::fromDegM(8.125, 47.0625, 400);
// Compared with the function name stored in each log entry, so renaming addSign, its class or its
// namespace means changing this string too.
const char* const addSignFunction = "zentor::AirportSignBuilder::addSign";

// The library is loaded on first use and then shared by the tests that need the full set of
// materials. Tests about missing materials make their own SignMaterials from another file instead
// of changing this one.
zttest::SignMaterials& fixture()
{
    static zttest::SignMaterials materials;
    return materials;
}

// The OBJECT_SIGN messages, checked to come from addSign at info priority
// in the terrain class.
std::vector<std::string> signMessages(zttest::LogRecorder& log)
{
    std::vector<std::string> out;
    for (const auto& e : log.entries()) {
        // With position 0, rfind can match only at the very start, so this is a prefix test. Other
        // terrain messages are passed over without being checked.
        if (e.message.rfind("OBJECT_SIGN:", 0) != 0) continue;
        EXPECT_EQ(e.function, addSignFunction) << e.message;
        EXPECT_EQ(e.priority, ZT_INFO) << e.message;
        EXPECT_EQ(e.debugClass, ZT_TERRAIN) << e.message;
        out.push_back(e.message);
    }
    return out;
}

struct Built {
    SignDump dump;
    std::vector<std::string> messages;
};

// The recorder comes before the builder so that it hears everything from construction on, and the
// messages are read after getSignGroup, so a fault logged while the group is made would be caught
// too. The dump is taken while the builder is still alive.
Built buildOne(const std::string& definition, int size, ZTMaterialLib* lib)
{
    zttest::LogRecorder log(ZT_TERRAIN);
    AirportSignBuilder builder(lib, centre);
    builder.addSign(centre, 0.0, definition, size);
    Built b;
    b.dump = zttest::dumpSign(builder.getSignGroup(), lib, centre);
    b.messages = signMessages(log);
    return b;
}

// The height of the case: its first end quad from base to top.
double caseHeight(const SignDump& dump)
{
    // No sign has a negative height, so a missing case fails the comparison in the caller instead
    // of reading an empty vector.
    if (dump.caseQuads.empty()) return -1;
    // Corners 0 and 2 are diagonal, one at the base and one at the top. The 0.2 m gap under the
    // sign cancels out.
    return dump.caseQuads[0].v[2].z() - dump.caseQuads[0].v[0].z();
}

} // namespace

TEST(AirportSignBuilder, FacesHeightsAndMessagesOfEachDefinition)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string definition;
        // -1 asks for the scheme's own default, 3 for yellow, red and framed and 4 for {@B}; a
        // digit in the command, as in {@Y2}, takes its place. A size the scheme does not allow is
        // reported and the default used: {@B}A with size 3 gives one message and the height of
        // size 4, 1.22.
        int size;
        V front, back;
        // In metres. Sizes 0 to 5 give 0.1, 0.46, 0.61, 0.76, 1.22 and 0.76, while definitions
        // that pick no scheme, such as A or {r2}, give 1.
        double height;
        V messages;
    };
    // Rows leave back empty for a sign written on one face, and the loop then expects these two
    // pieces. When both faces are empty there is no width to fill, so no covers are expected.
    const V covers{"signcase:cover1", "signcase:cover2"};
    // Yellow and red runs carry start and stop pieces around their glyphs; black, framed and
    // special ones do not.
    const V yellowA{"YellowSign:start-frame", "YellowSign:A", "YellowSign:stop-frame"};
    // Messages are compared as a whole list, so their order and number count as well as their
    // text. A reported fault never stops the sign: the rest of the definition is still read and
    // the case still built.
    const Case cases[] = {
        {"", -1, {}, {}, 1.0, {}},
        {"A", -1, {"BlackSign:A"}, {}, 1.0, {}},
        {"{@Y}", -1, {}, {}, 0.76, {}},
        {"{@Y2}A", -1, yellowA, {}, 0.61, {}},
        {"{@Y5}A", -1, yellowA, {}, 0.76, {"OBJECT_SIGN: {@Y5}A has wrong size. Allowed values are 1 to 3"}},
        {"{@R4}A", -1, {"RedSign:start-frame", "RedSign:A", "RedSign:stop-frame"}, {}, 0.76,
         {"OBJECT_SIGN: {@R4}A has wrong size. Allowed values are 1 to 3"}},
        {"{@L}A", 4, {"FramedSign:A"}, {}, 0.76, {"OBJECT_SIGN: {@L}A has wrong size. Allowed values are 1 to 3"}},
        {"{@Y}A", 1, yellowA, {}, 0.46, {}},
        {"{@Y}A", 0, yellowA, {}, 0.1, {}},
        {"{@B}A", 3, {"BlackSign:A"}, {}, 1.22, {"OBJECT_SIGN: {@B}A has wrong size. Allowed values are 4 or 5"}},
        {"{@B}A", 5, {"BlackSign:A"}, {}, 0.76, {}},
        {"{@B}A", 4, {"BlackSign:A"}, {}, 1.22, {}},
        {"{@B}A", -1, {"BlackSign:A"}, {}, 1.22, {}},
        {"{@B2}A", -1, {"BlackSign:A"}, {}, 1.22, {"OBJECT_SIGN: {@B2}A has wrong size. Allowed values are 4 or 5"}},
        {"{@Y}A", 6, yellowA, {}, 0.76, {"OBJECT_SIGN: Found illegal sign size value of '6' for {@Y}A."}},
        {"A", -2, {"BlackSign:A"}, {}, 1.0, {"OBJECT_SIGN: Found illegal sign size value of '-2' for A."}},
        // a scheme's run is framed by its start and stop pieces
        {"{@Y}AB{@R}C", -1,
         {"YellowSign:start-frame", "YellowSign:A", "YellowSign:B", "YellowSign:stop-frame", "RedSign:start-frame",
          "RedSign:C", "RedSign:stop-frame"},
         {}, 0.76, {}},
        {"{@Y}A{@Y}B", -1, {"YellowSign:start-frame", "YellowSign:A", "YellowSign:B", "YellowSign:stop-frame"}, {},
         0.76, {}},
        // each face closes its own run
        {"{@R}A{@@}{@Y}C", -1, {"RedSign:start-frame", "RedSign:A", "RedSign:stop-frame"},
         {"YellowSign:start-frame", "YellowSign:C", "YellowSign:stop-frame"}, 0.76, {}},
        {"{no-entry}", -1, {"RedSign:start-frame", "RedSign:no-entry", "RedSign:stop-frame"}, {}, 0.76, {}},
        {"{critical}", 2, {"SpecialSign:critical"}, {}, 0.61, {}},
        {"{safety}", -1, {"SpecialSign:safety"}, {}, 0.76, {}},
        {"{hazard}", -1, {"SpecialSign:hazard"}, {}, 0.76, {}},
        {"{r2}", -1, {"BlackSign:^I2"}, {}, 1.0, {}},
        {"{@lu}", -1, {"BlackSign:^lu"}, {}, 1.0, {}},
        {"{^lu}", -1, {"BlackSign:^lu"}, {}, 1.0, {}},
        {"{@x}", -1, {}, {}, 1.0, {"OBJECT_SIGN: ignoring unknown command '@x' in '{@x}'."}},
        {"{@x4}", -1, {}, {}, 1.0, {"OBJECT_SIGN: ignoring unknown command '@x4' in '{@x4}'."}},
        {"AB{@@}A", -1, {"BlackSign:A", "BlackSign:B"}, {"signcase:cover1", "BlackSign:A", "signcase:cover2"}, 1.0, {}},
        {"A{@@}AB", -1, {"signcase:cover1", "BlackSign:A", "signcase:cover2"}, {"BlackSign:A", "BlackSign:B"}, 1.0, {}},
        {"A}", -1, {"BlackSign:A"}, {}, 1.0,
         {"OBJECT_SIGN: Illegal taxiway sign syntax. Unexpected '}' in 'A}'."}},
        {"{@Y", -1, {}, {}, 0.76, {"OBJECT_SIGN: unclosed { in sign '{@Y'."}},
        {"{@Y,@L}A", -1, {"FramedSign:A"}, {}, 0.76, {}},
        {"{@Y=3}A", -1, yellowA, {}, 0.76, {}},
        {"{a{b}", -1, {}, {}, 1.0, {"OBJECT_SIGN: unsupported glyph 'a{b' in '{a{b}'."}},
        {"{{@Y}", -1, {}, {}, 0.76, {"OBJECT_SIGN: Illegal taxiway sign syntax. Unexpected '{' in '{{@Y}'."}},
        {"{@Y,", -1, {}, {}, 0.76, {}},
        {"{", -1, {}, {}, 1.0, {}},
        // a size digit in any three-character command holds for what follows
        {"{xy4}{@B}A", -1, {"BlackSign:A"}, {}, 1.22, {"OBJECT_SIGN: unsupported glyph 'xy4' in '{xy4}{@B}A'."}},
        {"{xy2}{@B}A", -1, {"BlackSign:A"}, {}, 1.22,
         {"OBJECT_SIGN: unsupported glyph 'xy2' in '{xy2}{@B}A'.",
          "OBJECT_SIGN: {xy2}{@B}A has wrong size. Allowed values are 4 or 5"}},
        {"AQ", -1, {"BlackSign:A"}, {}, 1.0, {"OBJECT_SIGN: unsupported glyph 'Q' in 'AQ'."}},
        // faults in the order met
        {"}{@Y5}Q{", 7, {}, {}, 0.76,
         {"OBJECT_SIGN: Found illegal sign size value of '7' for }{@Y5}Q{.",
          "OBJECT_SIGN: Illegal taxiway sign syntax. Unexpected '}' in '}{@Y5}Q{'.",
          "OBJECT_SIGN: }{@Y5}Q{ has wrong size. Allowed values are 1 to 3",
          "OBJECT_SIGN: unsupported glyph 'Q' in '}{@Y5}Q{'."}},
    };
    for (const Case& c : cases) {
        // Names the row in any failure below, since the rows share these checks.
        SCOPED_TRACE(testing::Message() << "'" << c.definition << "' size " << c.size);
        const Built b = buildOne(c.definition, c.size, fixture().lib.get());
        EXPECT_EQ(SignDump::names(b.dump.front), c.front);
        // A sign with one face written has a back all of covers.
        EXPECT_EQ(SignDump::names(b.dump.back), c.back.empty() && !c.front.empty() ? covers : c.back);
        EXPECT_EQ(b.messages, c.messages);
        EXPECT_NEAR(caseHeight(b.dump), c.height, 1e-6);
        // Covers are included here, so they must stand at the same base and be as tall as the
        // glyphs.
        for (const auto* face : {&b.dump.front, &b.dump.back})
            for (const zttest::SignPiece& p : *face) {
                EXPECT_NEAR(p.base, 0.2, 1e-5) << p.name();
                EXPECT_NEAR(p.height, c.height, 1e-5) << p.name();
            }
    }
}

// Widths: a glyph is (right - left) * height * xsize / ysize wide; the
// narrower face is padded at both ends and both span -V to V.
TEST(AirportSignBuilder, CoversPadTheNarrowerFace)
{
    // At height 1, A is 1 wide and B is 0.5, so the front is 1.5 wide and runs from -0.75 to 0.75.
    const Built b = buildOne("AB{@@}A", -1, fixture().lib.get());
    ASSERT_EQ(b.dump.front.size(), 2u);
    ASSERT_EQ(b.dump.back.size(), 3u);
    const double edges[][2] = {{-0.75, 0.25}, {0.25, 0.75}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(b.dump.front[i].y0, edges[i][0], 1e-5) << i;
        EXPECT_NEAR(b.dump.front[i].y1, edges[i][1], 1e-5) << i;
    }
    // The back holds only A, 1 wide, which leaves 1.5 - 1 = 0.5 to fill: a cover of 0.25 at each
    // end, with the glyph centred.
    const double backEdges[][2] = {{-0.75, -0.5}, {-0.5, 0.5}, {0.5, 0.75}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(b.dump.back[i].y0, backEdges[i][0], 1e-5) << i;
        EXPECT_NEAR(b.dump.back[i].y1, backEdges[i][1], 1e-5) << i;
    }
    // Two ends and a top. Covers use the signcase material as well, but the dump counts them as
    // pieces of a face and not as case quads.
    EXPECT_EQ(b.dump.caseQuads.size(), 3u);
}

TEST(AirportSignBuilder, FramePiecesAreAQuarterCellWide)
{
    const Built b = buildOne("{@Y2}AB", -1, fixture().lib.get());
    ASSERT_EQ(b.dump.front.size(), 4u);
    // Start piece, A, B and stop piece: 0.25 + 1 + 0.5 + 0.25 = 2 heights in all. The pieces must
    // also touch, since each starts where the last one ended.
    const double h = 0.61, widths[] = {0.25 * h, h, 0.5 * h, 0.25 * h};
    double x = -h;  // the face is 2 h wide
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(b.dump.front[i].y0, x, 1e-5) << i;
        EXPECT_NEAR(b.dump.front[i].y1, x + widths[i], 1e-5) << i;
        x += widths[i];
    }
}

TEST(AirportSignBuilder, CaseQuadsSpanTheSign)
{
    const Built b = buildOne("{@B}AC", -1, fixture().lib.get());
    // Here v is half the sign's width and h its height. They are equal because {@B} defaults to
    // size 4, 1.22 m high, and A and C together are 2.44 m wide.
    const double v = 1.22, h = 1.22;  // two glyphs one height wide each
    ASSERT_EQ(b.dump.caseQuads.size(), 3u);
    const zttest::SignQuad& start = b.dump.caseQuads[0];
    const zttest::SignQuad& top = b.dump.caseQuads[1];
    const zttest::SignQuad& end = b.dump.caseQuads[2];
    // The corner order makes each case quad run counter-clockwise seen from outside. The start
    // quad begins at its bottom corners and faces -y, while the end quad begins at its top corners
    // and so faces +y. The case is 0.2 m thick, from x = -0.1 to 0.1.
    const osg::Vec3 startV[4] = {{-0.1f, float(-v), 0.2f}, {0.1f, float(-v), 0.2f}, {0.1f, float(-v), float(h + 0.2)},
                                 {-0.1f, float(-v), float(h + 0.2)}};
    const osg::Vec3 topV[4] = {{-0.1f, float(-v), float(h + 0.2)}, {0.1f, float(-v), float(h + 0.2)},
                               {0.1f, float(v), float(h + 0.2)}, {-0.1f, float(v), float(h + 0.2)}};
    const osg::Vec3 endV[4] = {{-0.1f, float(v), float(h + 0.2)}, {0.1f, float(v), float(h + 0.2)},
                               {0.1f, float(v), 0.2f}, {-0.1f, float(v), 0.2f}};
    // The case is textured from the strip between u = 0.75 and 1. Both ends take the same
    // coordinates by corner number, whichever corner they begin at.
    const osg::Vec2 endT[4] = {{1, 1}, {0.75f, 1}, {0.75f, 0}, {1, 0}};
    // Along the top the second coordinate runs to half the width over the height, so it grows with
    // the sign; here 1.22 / 1.22 = 1.
    const osg::Vec2 topT[4] = {{1, float(v / h)}, {0.75f, float(v / h)}, {0.75f, 0}, {1, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_LT((start.v[k] - startV[k]).length(), 1e-4) << k;
        EXPECT_LT((top.v[k] - topV[k]).length(), 1e-4) << k;
        EXPECT_LT((end.v[k] - endV[k]).length(), 1e-4) << k;
        EXPECT_EQ(start.t[k], endT[k]) << k;
        EXPECT_EQ(end.t[k], endT[k]) << k;
        EXPECT_LT((top.t[k] - topT[k]).length(), 1e-6) << k;
    }
}

// An empty sign still gets its case: ends 1 m high and a top of no width.
TEST(AirportSignBuilder, EmptySignGetsACase)
{
    const Built b = buildOne("", -1, fixture().lib.get());
    EXPECT_TRUE(b.dump.front.empty());
    ASSERT_EQ(b.dump.caseQuads.size(), 3u);
    // With no glyphs the half width is 0, so both long edges of the top fall on y = 0.
    for (const osg::Vec3& p : b.dump.caseQuads[1].v) EXPECT_NEAR(p.y(), 0.0, 1e-5);
    EXPECT_NEAR(caseHeight(b.dump), 1.0, 1e-6);
}

// Glyph quads: texture columns left and right over the whole height; every
// normal is a unit vector across its quad, pointing out of the sign.
TEST(AirportSignBuilder, QuadTextureCoordinatesAndNormals)
{
    const Built b = buildOne("{@Y2}AB{@@}A", -1, fixture().lib.get());
    ASSERT_FALSE(b.dump.all.empty());
    for (const zttest::SignQuad& q : b.dump.all) {
        // The two edges that meet at corner 0 span the quad, so a normal at right angles to both
        // is at right angles to its surface.
        const osg::Vec3 e1 = q.v[1] - q.v[0], e2 = q.v[3] - q.v[0];
        const osg::Vec3 centreOfQuad = (q.v[0] + q.v[1] + q.v[2] + q.v[3]) / 4;
        // Runs from the middle of the sign to the middle of the quad. The sign's middle is 0.2 +
        // 0.61 / 2 = 0.505 m up, 0.61 being the height for size 2; a change of size in the
        // definition needs the same change here.
        const osg::Vec3 outward(centreOfQuad.x(), centreOfQuad.y(), centreOfQuad.z() - 0.2f - 0.61f / 2);
        for (const osg::Vec3& n : q.n) {
            EXPECT_NEAR(n.length(), 1.0, 1e-5);
            if (e1.length() > 1e-6) {
                EXPECT_NEAR(n * e1, 0.0, 1e-4);
            }
            if (e2.length() > 1e-6) {
                EXPECT_NEAR(n * e2, 0.0, 1e-4);
            }
            // The sign is a box around its middle, so a normal points out exactly when it leans
            // the same way as this vector.
            EXPECT_GT(n * outward, 0.0f);
        }
        // Picks the quads that lie flat on a face, at x = 0.1 or -0.1 with opposite corners at the
        // same x. That takes in frames and covers, but not the case quads, which cross from one
        // face to the other.
        const bool glyph = std::fabs(std::fabs(q.v[0].x()) - 0.1f) < 1e-4 && std::fabs(q.v[2].x() - q.v[0].x()) < 1e-4;
        if (glyph) {
            // Corners 0 and 1 are at the bottom and 2 and 3 at the top; 0 and 3 share the left
            // texture column, 1 and 2 the right.
            EXPECT_EQ(q.t[0].y(), 0.0f);
            EXPECT_EQ(q.t[2].y(), 1.0f);
            EXPECT_EQ(q.t[0].x(), q.t[3].x());
            EXPECT_EQ(q.t[1].x(), q.t[2].x());
        }
    }
}

// All signs of the tile that share an effect share one geometry and draw.
TEST(AirportSignBuilder, OneGeometryAndDrawPerEffect)
{
    zttest::LogRecorder log(ZT_TERRAIN);
    ZTMaterialLib* lib = fixture().lib.get();
    AirportSignBuilder builder(lib, centre);
    builder.addSign(ZTGeod::fromDegM(8.126, 47.0625, 400), 10, "A", -1);
    builder.addSign(ZTGeod::fromDegM(8.124, 47.0630, 401), 200, "AC{@@}B", -1);
    builder.addSign(centre, 0, "{@Y}A", -1);
    auto* group = dynamic_cast<osg::MatrixTransform*>(builder.getSignGroup());
    ASSERT_NE(group, nullptr);
    // The group carries the frame of the builder's centre, whatever the positions of the signs, so
    // these must already be worked into the vertices.
    EXPECT_TRUE(group->getMatrix() == makeGeodeticFrame(centre));
    ASSERT_EQ(group->getNumChildren(), 3u);  // signcase, BlackSign, YellowSign

    // Three signs give 3 case quads and 2 covers each, 15 for signcase. BlackSign has 1 glyph from
    // the first sign and 3 from the second, and YellowSign has A between its two frame pieces.
    const std::pair<const char*, unsigned> quads[] = {{"signcase", 3 * 3 + 3 * 2}, {"BlackSign", 1 + 3}, {"YellowSign", 3}};
    for (const auto& q : quads) {
        SCOPED_TRACE(q.first);
        // Children are matched by effect pointer and not by index, so their order in the group
        // does not matter.
        Effect* effect = lib->find(q.first, centre)->get_effect();
        const EffectGeode* geode = nullptr;
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (auto* g = dynamic_cast<EffectGeode*>(group->getChild(i)); g && g->getEffect() == effect) geode = g;
        ASSERT_NE(geode, nullptr);
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        const osg::Geometry* geometry = geode->getDrawable(0)->asGeometry();
        ASSERT_NE(geometry, nullptr);
        ASSERT_EQ(geometry->getNumPrimitiveSets(), 1u);
        const auto* draw = dynamic_cast<const osg::DrawArrays*>(geometry->getPrimitiveSet(0));
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(draw->getMode(), static_cast<GLenum>(GL_QUADS));
        EXPECT_EQ(draw->getFirst(), 0);
        // One draw starting at 0 must take in every vertex, four to a quad: 60 for signcase, 16
        // for BlackSign and 12 for YellowSign.
        EXPECT_EQ(static_cast<unsigned>(draw->getCount()), 4 * q.second);
        EXPECT_EQ(geometry->getVertexArray()->getNumElements(), 4 * q.second);
        EXPECT_EQ(geometry->getNormalArray()->getNumElements(), 4 * q.second);
        EXPECT_EQ(geometry->getNormalArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
        EXPECT_EQ(geometry->getTexCoordArray(0)->getNumElements(), 4 * q.second);
        const auto* colours = dynamic_cast<const osg::Vec4Array*>(geometry->getColorArray());
        ASSERT_NE(colours, nullptr);
        // A single white entry bound overall serves the whole geometry, unlike the normals, which
        // need one entry for each vertex.
        ASSERT_EQ(colours->size(), 1u);
        EXPECT_EQ((*colours)[0], osg::Vec4(1, 1, 1, 1));
        EXPECT_EQ(colours->getBinding(), osg::Array::BIND_OVERALL);
    }
    const osg::Uniform* ortho = group->getStateSet() ? group->getStateSet()->getUniform("orthophotoAvailable") : nullptr;
    ASSERT_NE(ortho, nullptr);
    // Starts as true so that a get that wrote nothing would fail the check for false.
    bool value = true;
    EXPECT_TRUE(ortho->get(value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(signMessages(log).empty());
}

// The sign stands at its own position, its front text running east at
// heading 0 and north at heading 90, its front face looking south then east.
TEST(AirportSignBuilder, SignsStandAtTheirPositionAndHeading)
{
    ZTMaterialLib* lib = fixture().lib.get();
    const ZTGeod at = ZTGeod::fromDegM(8.13, 47.06, 420);
    const osg::Matrixd frame = makeGeodeticFrame(at);
    // In this frame x points south, y east and z up. transform3x3 applies the rotation alone,
    // which is what a direction needs; the full matrix would add the position.
    const osg::Vec3d east = osg::Matrixd::transform3x3(osg::Vec3d(0, 1, 0), frame);
    const osg::Vec3d south = osg::Matrixd::transform3x3(osg::Vec3d(1, 0, 0), frame);
    const osg::Vec3d up = osg::Matrixd::transform3x3(osg::Vec3d(0, 0, 1), frame);
    struct Case {
        double heading;
        osg::Vec3d text, facing;
    };
    // Turning clockwise by 90 degrees takes the text from east to north, which is -south, and the
    // facing from south to east.
    for (const Case& c : {Case{0, east, south}, Case{90, -south, east}, Case{180, -east, -south}}) {
        SCOPED_TRACE(c.heading);
        // A new builder for each heading, because signs of one builder share geometry and earlier
        // quads would be counted again below.
        AirportSignBuilder builder(lib, centre);
        // Both faces have the same text and so the same width. No covers are needed, which leaves
        // exactly 4 glyph quads and 3 case quads.
        builder.addSign(at, c.heading, "AC{@@}AC", -1);
        auto* group = dynamic_cast<osg::MatrixTransform*>(builder.getSignGroup());
        ASSERT_NE(group, nullptr);
        const osg::Matrixd toWorld = group->getMatrix();
        Effect* caseEffect = lib->find("signcase", at)->get_effect();
        std::vector<zttest::SignQuad> glyphs, box;
        for (unsigned i = 0; i < group->getNumChildren(); ++i) {
            auto* g = dynamic_cast<EffectGeode*>(group->getChild(i));
            ASSERT_NE(g, nullptr);
            const auto quads = zttest::quadsOf(g->getDrawable(0)->asGeometry());
            std::vector<zttest::SignQuad>& into = g->getEffect() == caseEffect ? box : glyphs;
            into.insert(into.end(), quads.begin(), quads.end());
        }
        ASSERT_EQ(glyphs.size(), 4u);
        ASSERT_EQ(box.size(), 3u);
        // The case's bottom corners surround the position, 0.2 m above it.
        osg::Vec3d base;
        // The start quad has its bottom corners at 0 and 1, the end quad at 2 and 3, so the mean
        // of these four is the middle of the base. The sum is in doubles: world coordinates here
        // run to over 4 million metres, where a float moves in steps of half a metre and the 1 mm
        // tolerance would mean nothing.
        for (int k : {0, 1}) base += osg::Vec3d(box[0].v[k]) * toWorld;
        for (int k : {2, 3}) base += osg::Vec3d(box[2].v[k]) * toWorld;
        base /= 4;
        const ZTVec3<double> expected = ZTGeodesy::geodToCart(ZTGeod::fromGeodM(at, 420.2));
        EXPECT_NEAR(base.x(), expected.x(), 1e-3);
        EXPECT_NEAR(base.y(), expected.y(), 1e-3);
        EXPECT_NEAR(base.z(), expected.z(), 1e-3);
        // The first glyph's bottom edge runs along the text; its normal is the facing.
        osg::Vec3d along = osg::Matrixd::transform3x3(osg::Vec3d(glyphs[0].v[1] - glyphs[0].v[0]), toWorld);
        along.normalize();
        EXPECT_NEAR(along * c.text, 1.0, 1e-5);
        const osg::Vec3d n = osg::Matrixd::transform3x3(osg::Vec3d(glyphs[0].n[0]), toWorld);
        // Both vectors have unit length, so a product of 1 means the same direction; a sign turned
        // to face the other way would give -1.
        EXPECT_NEAR(n * c.facing, 1.0, 1e-5);
        const osg::Vec3d rise = osg::Vec3d(glyphs[0].v[3] - glyphs[0].v[0]);  // 1 m high
        EXPECT_NEAR(osg::Matrixd::transform3x3(rise, toWorld) * up, 1.0, 1e-4);
    }
}

TEST(AirportSignBuilder, GroupIsNullWithoutChildren)
{
    // With no signcase material and no sign added there is nothing to hang in the group, so null
    // is returned instead of an empty group.
    zttest::SignMaterials materials("no-signcase.xml");
    AirportSignBuilder builder(materials.lib.get(), centre);
    EXPECT_EQ(builder.getSignGroup(), nullptr);
    AirportSignBuilder withCase(fixture().lib.get(), centre);
    EXPECT_NE(withCase.getSignGroup(), nullptr);  // the case geometry is made up front
}

// Missing sign materials are reported like the other sign faults, and what
// they would have drawn is left out.
TEST(AirportSignBuilder, MissingMaterialsAreReportedAndSkipped)
{
    struct Case {
        std::string file, definition;
        std::vector<std::string> front, back, messages;
        bool hasCase;
    };
    // A missing material is reported once for a sign, however many glyphs wanted it, and signcase
    // comes after the glyph materials. In {@Y}AB{@B}C, A and B give one YellowSign message and C
    // is still drawn. Unlike the first table, back lists exactly what is expected, since covers
    // vanish along with signcase.
    const Case cases[] = {
        {"no-signcase.xml", "A", {"BlackSign:A"}, {}, {"OBJECT_SIGN: missing material 'signcase' in 'A'."}, false},
        {"no-signcase.xml", "AB{@@}A", {"BlackSign:A", "BlackSign:B"}, {"BlackSign:A"},
         {"OBJECT_SIGN: missing material 'signcase' in 'AB{@@}A'."}, false},
        {"no-signcase.xml", "{@Y}AB{@B}C", {"BlackSign:C"}, {},
         {"OBJECT_SIGN: missing material 'YellowSign' in '{@Y}AB{@B}C'.",
          "OBJECT_SIGN: missing material 'signcase' in '{@Y}AB{@B}C'."}, false},
        // a scheme without glyphs never looks its material up
        {"no-signcase.xml", "{@Y}{@R}{@@}", {}, {}, {"OBJECT_SIGN: missing material 'signcase' in '{@Y}{@R}{@@}'."},
         false},
        {"no-signcase.xml", "{no-entry}{critical}", {}, {},
         {"OBJECT_SIGN: missing material 'RedSign' in '{no-entry}{critical}'.",
          "OBJECT_SIGN: missing material 'SpecialSign' in '{no-entry}{critical}'.",
          "OBJECT_SIGN: missing material 'signcase' in '{no-entry}{critical}'."}, false},
        {"no-covers.xml", "AB{@@}A", {"BlackSign:A", "BlackSign:B"}, {"BlackSign:A"},
         {"OBJECT_SIGN: unsupported glyph 'cover1' in 'AB{@@}A'.",
          "OBJECT_SIGN: unsupported glyph 'cover2' in 'AB{@@}A'."}, true},
        {"no-covers.xml", "A{@@}A", {"BlackSign:A"}, {"BlackSign:A"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.definition);
        // Loaded anew for each row, as the file differs between rows.
        zttest::SignMaterials materials(c.file);
        const Built b = buildOne(c.definition, -1, materials.lib.get());
        EXPECT_EQ(SignDump::names(b.dump.front), c.front);
        EXPECT_EQ(SignDump::names(b.dump.back), c.back);
        EXPECT_EQ(b.messages, c.messages);
        EXPECT_EQ(b.dump.caseQuads.size(), c.hasCase ? 3u : 0u);
    }
}

// The missing case is reported once a builder; missing covers once a sign.
TEST(AirportSignBuilder, MissingCaseIsReportedOnce)
{
    zttest::SignMaterials materials("no-signcase.xml");
    zttest::LogRecorder log(ZT_TERRAIN);
    AirportSignBuilder builder(materials.lib.get(), centre);
    // A and A are equally wide, so only the case itself is looked up. The second sign is equally
    // wide on both faces too and adds no message.
    builder.addSign(centre, 0, "A{@@}A", -1);
    builder.addSign(centre, 0, "C{@@}C", -1);
    // Covers are looked up for each sign that needs them.
    builder.addSign(centre, 0, "AC{@@}C", -1);
    EXPECT_EQ(signMessages(log), (std::vector<std::string>{"OBJECT_SIGN: missing material 'signcase' in 'A{@@}A'.",
                                                           "OBJECT_SIGN: missing material 'signcase' in 'AC{@@}C'."}));
    // The glyphs of the three signs were drawn even though no case could be, so there is a group.
    EXPECT_NE(builder.getSignGroup(), nullptr);
}

TEST(AirportSignBuilder, NoLibraryBuildsNothing)
{
    zttest::LogRecorder log(ZT_TERRAIN);
    AirportSignBuilder builder(nullptr, centre);
    // A and B lead to a single YellowSign message: the yellow scheme still holds after {@@},
    // otherwise BlackSign would be reported for B.
    builder.addSign(centre, 0, "{@Y}A{@@}B", 2);
    EXPECT_EQ(builder.getSignGroup(), nullptr);
    EXPECT_EQ(signMessages(log),
              (std::vector<std::string>{"OBJECT_SIGN: missing material 'YellowSign' in '{@Y}A{@@}B'.",
                                        "OBJECT_SIGN: missing material 'signcase' in '{@Y}A{@@}B'."}));
}

// The bundled library has every sign material with the glyphs the builder
// asks for.
TEST(AirportSignBuilder, BundledMaterialsDrawEverySign)
{
    zttest::SignMaterials materials("../../../data/Materials/default/materials.xml");
    zttest::LogRecorder log(ZT_TERRAIN);
    AirportSignBuilder builder(materials.lib.get(), centre);
    // Between them these use the yellow, red, framed, black and special materials, the arrows, the
    // runway glyphs and, through AB{@@}A, the covers. The digits in {@Y2} and {@B4} are sizes
    // those schemes allow, so silence is the right result.
    for (const char* definition : {"{@Y2}A-1{@R}09L/27R{@@}{@L}B{@B4}C{^r}", "{no-entry}", "{critical}{safety}{hazard}",
                                   "{@lu,@ld,@ru,@rd,@u,@d,@l,@r}", "{r1,r2,r3}", "AB{@@}A"})
        builder.addSign(centre, 0, definition, -1);
    EXPECT_TRUE(signMessages(log).empty()) << testing::PrintToString(signMessages(log));
    ASSERT_NE(builder.getSignGroup(), nullptr);
    // One child for each effect: signcase, BlackSign, YellowSign, RedSign, FramedSign and
    // SpecialSign. A definition that brings in another material changes this number.
    EXPECT_EQ(builder.getSignGroup()->asGroup()->getNumChildren(), 6u);
}
