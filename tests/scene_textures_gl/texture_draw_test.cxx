// Textured effects drawn into a pbuffer: the image of texture[0] shows on
// the default model and terrain effects, the fixed-function fallback draws
// the material colour, the transparent texture blends away and back faces
// are culled.
#include <string>

#include <gtest/gtest.h>

#include <osg/Geometry>

#include <support/gl_offscreen.hxx>
#include <support/temp_dir.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "scene_textures/texture_test_support.hxx"

using namespace zentor;

namespace {

// Alpha is 255 throughout because the pixel comparisons include the alpha channel.
const osg::Vec4ub black(0, 0, 0, 255), red(255, 0, 0, 255), green(0, 255, 0, 255), blue(0, 0, 255, 255),
    white(255, 255, 255, 255);

ZTSharedPtr<ZTPropertyNode> tree(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), root.get(), 0, true);
    return root;
}

// The middle-half quad with texture coordinates over the whole texture;
// counter-clockwise (front-facing) unless reversed. White vertex colour.
osg::Geometry* texturedQuad(bool reversed = false)
{
    osg::Geometry* quad = zttest::GLOffscreen::makeQuad();
    osg::Vec2Array* coords = new osg::Vec2Array;
    // Same order as the quad's vertices: bottom left, bottom right, top right, top left.
    for (const osg::Vec2& c : {osg::Vec2(0, 0), osg::Vec2(1, 0), osg::Vec2(1, 1), osg::Vec2(0, 1)}) coords->push_back(c);
    quad->setTexCoordArray(0, coords, osg::Array::BIND_PER_VERTEX);
    osg::Vec4Array* colours = new osg::Vec4Array;
    // White leaves the texel unchanged when the texture environment modulates it.
    colours->push_back(osg::Vec4(1, 1, 1, 1));
    quad->setColorArray(colours, osg::Array::BIND_OVERALL);
    if (reversed) {
        auto* v = static_cast<osg::Vec3Array*>(quad->getVertexArray());
        // Swapping corners 1 and 3 turns the order 0, 1, 2, 3 into 0, 3, 2, 1, which is clockwise.
        // The coordinates are swapped along with them, so the image stays in place on the quad.
        std::swap((*v)[1], (*v)[3]);
        std::swap((*coords)[1], (*coords)[3]);
    }
    return quad;
}

// Whether each channel is within tolerance of the expected one.
::testing::AssertionResult near(const osg::Vec4ub& got, const osg::Vec4ub& expected, int tolerance)
{
    for (int c = 0; c < 4; ++c)
        if (std::abs(int(got[c]) - int(expected[c])) > tolerance)
            return ::testing::AssertionFailure()
                   << "got " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " " << int(got[3]);
    return ::testing::AssertionSuccess();
}

// Draws an effect on a quad and reads the pixels back. The image directory is made once for the
// suite, while the GL context, property root and options are new for each test. SetUp connects
// these before draw builds an effect from a property tree, puts it on a geode with the quad and
// renders some frames; the tests then look at single pixels.
class TextureDraw : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new zttest::TempDir("zt-textures-gl");
        // Texel (0, 0) red, (1, 0) green, (0, 1) blue, (1, 1) white; row 0 is
        // the bottom of the texture.
        const osg::Vec4ub texels[2][2] = {{red, green}, {blue, white}};
        zttest::writeImage(dir->path(), "quads.png",
                           zttest::makeImage(2, 2, GL_RGBA, [&](int x, int y, int c) { return texels[y][x][c]; }).get());
    }
    static void TearDownTestSuite() { delete dir; }

    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(gl.valid()) << gl.error();
        root = new ZTPropertyNode;
        ZTModelLib::setPropertyRoot(root.get());
        options = new ZTReaderWriterOptions;
        // Two places are searched: the data directory has the effects that the tests inherit from,
        // and the scratch directory has quads.png.
        options->getDatabasePathList().push_back(ZT_DATA_DIR);
        options->getDatabasePathList().push_back(dir->path());
        options->setPropertyRoot(root.get());
        installEffectCullVisitor(gl.camera());
    }
    // The model library's root is global state, so it is cleared before this fixture's tree goes
    // away.
    void TearDown() override { ZTModelLib::setPropertyRoot(nullptr); }

    // The default of three frames gives the GLSL technique time to validate; during the first
    // frame the fallback may still be drawn. The effect is returned so that a test can inspect its
    // techniques, and is null if it could not be made.
    osg::ref_ptr<Effect> draw(ZTPropertyNode* effectTree, osg::Geometry* quad, int frames = 3)
    {
        osg::ref_ptr<Effect> effect = makeEffectFromProperties(effectTree, true, options.get());
        EXPECT_TRUE(effect.valid());
        if (!effect) return effect;
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->addDrawable(quad);
        geode->setEffect(effect.get());
        gl.setScene(geode.get());
        for (int i = 0; i < frames; ++i) gl.frame();
        return effect;
    }

    // The pixels at the centres of the quad's quadrants: bottom left,
    // bottom right, top left, top right.
    void expectQuadrants(const osg::Vec4ub (&expected)[4], int tolerance = 0)
    {
        // The quad covers pixels 16 to 48 in each direction, so its quadrants have their centres
        // at 24 and 40.
        EXPECT_TRUE(near(gl.pixel(24, 24), expected[0], tolerance));
        EXPECT_TRUE(near(gl.pixel(40, 24), expected[1], tolerance));
        EXPECT_TRUE(near(gl.pixel(24, 40), expected[2], tolerance));
        EXPECT_TRUE(near(gl.pixel(40, 40), expected[3], tolerance));
        // This pixel lies outside the quad and must still show the background.
        EXPECT_EQ(gl.pixel(4, 4), black);
    }

    static zttest::TempDir* dir;
    // Declared first and so destroyed last, after the options and the property root.
    zttest::GLOffscreen gl;
    ZTSharedPtr<ZTPropertyNode> root;
    osg::ref_ptr<ZTReaderWriterOptions> options;
};

zttest::TempDir* TextureDraw::dir = nullptr;

// Nearest filtering in both directions keeps neighbouring texels from mixing, which lets the
// quadrants be compared with tolerance 0.
const std::string kQuadsTexture = "<texture n=\"0\"><type>2d</type><image>quads.png</image>"
                                  "<filter>nearest</filter><mag-filter>nearest</mag-filter></texture>";

TEST_F(TextureDraw, ModelDefaultShowsTheImageOfTexture0)
{
    auto t = tree("<inherits-from>Effects/model-default</inherits-from><parameters>" + kQuadsTexture +
                  "</parameters>");
    draw(t.get(), texturedQuad(), 1);
    expectQuadrants({red, green, blue, white}); // the fixed-function fallback, while GLSL validates
    gl.frame();
    gl.frame();
    expectQuadrants({red, green, blue, white}); // the GLSL technique
}

TEST_F(TextureDraw, FallbackDrawsTheMaterialColourWithoutGLSL)
{
    // model-default with its GLSL technique's predicate reading a false
    // property in place of the GLSL test.
    ZTSharedPtr<ZTPropertyNode> t = new ZTPropertyNode;
    // The effect file is read directly, not inherited, so that the predicate inside its technique
    // can be edited before the effect is made.
    readProperties(ZTPath(std::string(ZT_DATA_DIR) + "/Effects/model-default.eff"), t.get(), 0, true);
    ZTPropertyNode* predicate = t->getNode("technique[0]/predicate");
    ASSERT_NE(predicate, nullptr);
    predicate->removeChildren("glsl-supported");
    predicate->setStringValue("property", "/test/glsl");
    // The predicate looks this up in the property root that SetUp gave to the options, so the
    // first technique can never become valid.
    root->setBoolValue("test/glsl", false);
    t->setStringValue("name", "Effects/model-default-without-glsl");
    t->getNode("parameters/material/diffuse", true)->setValue(ZTVec4d(0, 0, 1, 1));
    osg::ref_ptr<Effect> effect = draw(t.get(), texturedQuad());
    ASSERT_TRUE(effect.valid());
    ASSERT_EQ(effect->techniques.size(), 2u);
    // Validity is kept per GL context, hence the context ID. With technique 0 invalid, technique 1
    // is the one that draws.
    EXPECT_EQ(effect->techniques[0]->currentValidity(gl.context()->getState()->getContextID()),
              Technique::StatusInvalid);
    // The vertex colour is white and no quads.png is set, so blue can only come from the
    // material's diffuse colour.
    expectQuadrants({blue, blue, blue, blue});
}

TEST_F(TextureDraw, BlendedTransparentTextureShowsTheBackground)
{
    const std::string unit = "<lighting>false</lighting><texture-unit><type>transparent</type>"
                             "<environment><mode>modulate</mode></environment></texture-unit>";
    draw(tree("<name>opaque</name><technique><pass>" + unit + "</pass></technique>").get(), texturedQuad());
    // Without blending the texel is written as it is, white with alpha 0, which shows that the
    // quad really was drawn.
    EXPECT_EQ(gl.centre(), osg::Vec4ub(255, 255, 255, 0));
    draw(tree("<name>blended</name><technique><pass>" + unit +
              "<blend><source>src-alpha</source><destination>one-minus-src-alpha</destination></blend>"
              "</pass></technique>")
             .get(),
         texturedQuad());
    // With source alpha 0 the blend gives source * 0 + background * 1, so the colour stays black.
    // Either extreme of the alpha channel is accepted.
    EXPECT_TRUE(near(gl.centre(), osg::Vec4ub(0, 0, 0, 0), 0) || near(gl.centre(), black, 0));
}

// The first draw shows that the reversed quad is visible with culling off, so the black of the
// second is due to culling. The third shows that the same culling keeps a front face.
TEST_F(TextureDraw, BackFacesAreCulled)
{
    const std::string pass = "<lighting>false</lighting><texture-unit><type>white</type></texture-unit>";
    draw(tree("<name>two-sided</name><technique><pass>" + pass + "<cull-face>off</cull-face></pass></technique>")
             .get(),
         texturedQuad(true));
    EXPECT_EQ(gl.centre(), white);
    draw(tree("<name>culled</name><technique><pass>" + pass + "<cull-face>back</cull-face></pass></technique>")
             .get(),
         texturedQuad(true));
    EXPECT_EQ(gl.centre(), black);
    draw(tree("<name>culled-front</name><technique><pass>" + pass + "<cull-face>back</cull-face></pass></technique>")
             .get(),
         texturedQuad(false));
    EXPECT_EQ(gl.centre(), white);
}

TEST_F(TextureDraw, TerrainDefaultShowsItsTexture)
{
    auto t = tree("<inherits-from>Effects/terrain-default</inherits-from><parameters>"
                  "<material><diffuse type=\"vec4d\">1 1 1 1</diffuse></material>"
                  "<texture n=\"0\"><image>quads.png</image><filter>nearest</filter></texture>"
                  "<xsize type=\"double\">1000</xsize><ysize type=\"double\">1000</ysize></parameters>");
    // Pixel 24 samples at (24.5 - 16) / 32 = 0.266, slightly past the texel centre at 0.25, so
    // about 3 percent of the neighbour mixes in along each axis. Filtering alone thus takes the
    // red texel from 255 to about 240, well within the tolerance of 24.
    draw(t.get(), texturedQuad());
    // Linear magnification near the texel centres.
    expectQuadrants({red, green, blue, white}, 24);
}

} // namespace
