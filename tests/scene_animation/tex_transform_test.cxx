/*
 * Checks the matrices that texture animations produce, and the quad warps behind the trapezoid
 * kind. A test sets input properties, passes an XML body to a one-object model and gets back the
 * texture matrix after a single update pass. That matrix is then judged by where it sends texture
 * coordinates, or by its translation row. The warp functions are also called directly, with good
 * and with collapsed quads.
 */
#include <gtest/gtest.h>

#include <osg/TexMat>
#include <osgUtil/UpdateVisitor>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>
#include <zentor/scene/util/ZTVgu.hxx>

namespace {

struct TexModel {
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    // The file name is given because warnings about the configuration quote it; the unknown
    // subtype test matches on it.
    zttest::Animator animator{root.get(), "tex.xml"};
    TexModel() { root->addChild(zttest::namedGroup("screen")); }
    // The texture matrix after one update.
    osg::Matrixd animate(const std::string& body)
    {
        // Properties must be set before this call, since the one update below is all that reads
        // them for the result.
        animator.animate(body + "<object-name>screen</object-name>");
        osgUtil::UpdateVisitor update;
        root->accept(update);
        osg::StateSet* ss = root->getChild(0)->getStateSet();
        // The static_cast relies on the TEXMAT slot of unit 0 being filled; it is read after the
        // update so that it holds current values.
        auto* texMat = static_cast<osg::TexMat*>(
            ss->getTextureAttribute(0, osg::StateAttribute::TEXMAT));
        osg::Matrixf uniform;
        ss->getUniform("ov_TextureMatrix")->get(uniform);
        // The same matrix goes to shaders as a float uniform. The double matrix is rounded to
        // float before comparing, because exact equality could not hold otherwise.
        EXPECT_EQ(osg::Matrixd(uniform), osg::Matrixd(osg::Matrixf(texMat->getMatrix())));
        return texMat->getMatrix();
    }
};

// Where the matrix maps the texture coordinate (s, t), after dividing by w.
osg::Vec2d texMapped(const osg::Matrixd& m, double s, double t)
{
    // OSG multiplies row vectors from the left. The division by w matters for the trapezoid, whose
    // matrix is projective; for translation and rotation w is 1.
    const osg::Vec4d p = osg::Vec4d(s, t, 0, 1) * m;
    return osg::Vec2d(p.x() / p.w(), p.y() / p.w());
}

void expectNear(const osg::Vec2d& a, const osg::Vec2d& b)
{
    // The tolerance is wide enough for results that passed through float arithmetic.
    EXPECT_NEAR(a.x(), b.x(), 1e-5);
    EXPECT_NEAR(a.y(), b.y(), 1e-5);
}

} // namespace

TEST(TexTransformAnimation, TranslationTable)
{
    // The input is 0.25 in each case. The offset is added before the factor, (0.25 + 0.1) * 2 =
    // 0.7, and so is the bias, (0.25 + 0.5) * 2 = 1.5. An interpolation table replaces the rest:
    // 0.25 gives 1 on the line from 0 to 4, and the factor of 5 and maximum of 0 have no effect.
    struct Case {
        const char* element;
        double expected;
    } const cases[] = {
        {"", 0.25},
        {"<offset>0.1</offset><factor>2</factor>", 0.7},
        {"<min>0.5</min>", 0.5},
        {"<max>0.1</max>", 0.1},
        {"<step>0.2</step>", 0.2},
        {"<bias>0.5</bias><factor>2</factor>", 1.5},
        {"<interpolation><entry><ind>0</ind><dep>0</dep></entry><entry><ind>1</ind><dep>4</dep></entry>"
         "</interpolation><factor>5</factor><max>0</max>",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        TexModel model;
        model.animator.props->setDoubleValue("tex", 0.25);
        const osg::Matrixd m = model.animate(std::string("<type>textranslate</type><property>tex</property>"
                                                         "<axis><x>1</x></axis>") +
                                             c.element);
        // Row 3 holds the translation, so column 0 is the shift in s; the shift in t must stay
        // zero for an x axis.
        EXPECT_NEAR(m(3, 0), c.expected, 1e-12);
        EXPECT_EQ(m(3, 1), 0);
        EXPECT_EQ(m(3, 3), 1);
    }
}

TEST(TexTransformAnimation, RotationAndMultiple)
{
    TexModel rotate;
    rotate.animator.props->setDoubleValue("a", 90);
    osg::Matrixd m = rotate.animate("<type>texrotate</type><property>a</property>"
                                    "<center><x>0.5</x><y>0.5</y></center><axis><z>1</z></axis>");
    // The point lies 0.5 to the right of the centre (0.5, 0.5); a quarter turn puts it 0.5 above.
    expectNear(texMapped(m, 1, 0.5), osg::Vec2d(0.5, 1));

    TexModel multiple;
    multiple.animator.props->setDoubleValue("a", 90);
    multiple.animator.props->setDoubleValue("d", 1);
    // Has to exist before the animation is read, which is when the unknown subtype is reported.
    // The bad entry is skipped and its neighbours still apply.
    zttest::LogRecorder log;
    m = multiple.animate("<type>texmultiple</type>"
                         "<transform><subtype>textranslate</subtype><property>d</property>"
                         "<axis><x>1</x></axis></transform>"
                         "<transform><subtype>nosuch</subtype></transform>"
                         "<transform><subtype>texrotate</subtype><property>a</property>"
                         "<axis><z>1</z></axis></transform>");
    // Rotation first: (1, 0) turns to (0, 1), then moves by 1 in s.
    expectNear(texMapped(m, 1, 0), osg::Vec2d(1, 1));
    EXPECT_EQ(log.matching("Ignoring unknown texture transform subtype in file: tex.xml").size(), 1u);
}

TEST(TexTransformAnimation, Trapezoid)
{
    // The value is the amount by which one edge is widened at both ends. With the default side and
    // 0.5, the edge t = 0 runs from -0.5 to 1.5 and is squeezed onto 0 to 1, while (0, 1) stays
    // put. Value 0 gives the identity. The capitalised side name is a case of its own, in which
    // the corner (1, 1) does not move.
    struct Case {
        const char* side;
        double value;
        osg::Vec2d from, to;
    } const cases[] = {
        {"", 0, {0.3, 0.7}, {0.3, 0.7}},
        {"", 0.5, {-0.5, 0}, {0, 0}},
        {"", 0.5, {1.5, 0}, {1, 0}},
        {"", 0.5, {0, 1}, {0, 1}},
        {"Right", 0.5, {1, 1}, {1, 1}},
        {"right", 0.5, {1, -0.5}, {1, 0}},
        {"bottom", 0.5, {1.5, 1}, {1, 1}},
        {"left", 0.5, {0, 1.5}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " " + std::to_string(c.value));
        TexModel model;
        // The named property is unset and reads as 0, so the offset alone sets the width. The side
        // element is left out for an empty side, which selects the default.
        const osg::Matrixd m = model.animate(
            std::string("<type>textrapezoid</type><starting-position>") + std::to_string(c.value) +
            "</starting-position>" + (*c.side ? std::string("<side>") + c.side + "</side>" : "") +
            "<property>none</property><offset>" + std::to_string(c.value) + "</offset>");
        expectNear(texMapped(m, c.from.x(), c.from.y()), c.to);
    }
}

TEST(Vgu, QuadToSquareAndBadWarps)
{
    float m[9];
    // Corners are passed in the order that maps to (0, 0), (1, 0), (0, 1) and (1, 1).
    ASSERT_EQ(vguComputeQuadToSquare(-0.5f, 0, 1.5f, 0, 0, 1, 1, 1, m), VGU_NO_ERROR);
    // Order sx, shy, w0, shx, sy, w1, tx, ty, w2.
    auto map = [&](float x, float y) {
        // The lambda captures m by reference, so it follows the second warp computed into the same
        // array below.
        const float w = m[2] * x + m[5] * y + m[8];
        return osg::Vec2d((m[0] * x + m[3] * y + m[6]) / w, (m[1] * x + m[4] * y + m[7]) / w);
    };
    expectNear(map(-0.5f, 0), osg::Vec2d(0, 0));
    expectNear(map(1.5f, 0), osg::Vec2d(1, 0));
    expectNear(map(0, 1), osg::Vec2d(0, 1));
    expectNear(map(1, 1), osg::Vec2d(1, 1));
    // The target is a 2 by 2 square with its corner at (2, 3), so (1, 1) lands on (4, 5) and no
    // perspective is involved.
    ASSERT_EQ(vguComputeSquareToQuad(2, 3, 4, 3, 2, 5, 4, 5, m), VGU_NO_ERROR);  // affine
    expectNear(map(1, 1), osg::Vec2d(4, 5));
    // Filled with a marker value to show that a refused warp does not write its result.
    float untouched[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    // Four points on one line enclose no area. The next quad is only 1e-9 high, so nearly flat
    // quads are refused as well as exactly flat ones.
    EXPECT_EQ(vguComputeQuadToSquare(0, 0, 1, 1, 2, 2, 3, 3, untouched), VGU_BAD_WARP_ERROR);
    EXPECT_EQ(vguComputeQuadToSquare(0, 0, 1, 0, 0, 1e-9f, 1, 1e-9f, untouched), VGU_BAD_WARP_ERROR);
    EXPECT_EQ(untouched[0], 7);
    // A degenerate trapezoid (two corners in one) leaves the texture matrix alone.
    TexModel flat;
    // An offset of -0.5 narrows the edge from both ends until its corners meet at 0.5.
    EXPECT_TRUE(flat.animate("<type>textrapezoid</type><offset>-0.5</offset><property>none</property>")
                    .isIdentity());
}
