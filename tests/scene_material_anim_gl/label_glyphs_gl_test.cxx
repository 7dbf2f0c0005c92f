// Text labels drawn through their effect by the effect cull visitor are
// legible: the glyphs' holes show the background and their edges are
// antialiased.
#include <gtest/gtest.h>

#include <string>

#include <osg/Group>

#include <scene_animation/animation_support.hxx>
#include <support/effect_frames.hxx>
#include <support/gl_offscreen.hxx>
#include <zentor/misc/ResourceManager.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/ZTText.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// Each label is drawn white over a blue clear colour, and one pixel column through the middle of
// the frame is read back from bottom to top. The colour predicates sort every pixel into stroke,
// background or neither, and the counts per label decide the result. The search paths are set
// once, before the first label is built, and each label gets its own scene.
constexpr int kSize = 128;

bool background(const osg::Vec4ub& c) { return c.r() < 40 && c.g() < 40 && c.b() > 200; }
// A pixel half white and half blue, about (128, 128, 255), fails both predicates; such pixels are
// the ones counted as edges.
bool glyph(const osg::Vec4ub& c) { return c.r() > 200 && c.g() > 200 && c.b() > 200; }

} // namespace

TEST(TextLabelGL, GlyphHolesShowTheBackgroundAndTheirEdgesAreSmooth)
{
    zttest::GLOffscreen gl(kSize, kSize);
    ASSERT_TRUE(gl.valid()) << gl.error();
    zentor::installEffectCullVisitor(gl.camera());
    gl.camera()->setClearColor(osg::Vec4(0.0f, 0.0f, 1.0f, 1.0f));
    zentor::ResourceManager::instance()->addBasePath(ZTPath(ZT_TEST_DATA_DIR));
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);

    // Up the vertical line through the glyph's centre: the strokes met
    // between the holes and the background.
    struct Case {
        const char* text;
        // The line crosses the bottom and top of the ring in 0; 8 adds the bar between its loops.
        // A filled hole would merge strokes and lower the count.
        int strokes;
    } const cases[] = {{"0", 2}, {"8", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZTSharedPtr<ZTPropertyNode> element = zttest::element(
            std::string("<text>") + c.text +
            "</text><font>DejaVuSans.ttf</font><character-size>1.6</character-size>"
            "<alignment>center-center</alignment>"
            "<font-resolution><width>64</width><height>64</height></font-resolution>");
        osg::ref_ptr<osg::Node> label = ZTText::appendText(element.get(), props.get(), options.get());
        ASSERT_NE(label, nullptr);
        osg::ref_ptr<osg::Group> root = new osg::Group;
        root->addChild(label.get());
        gl.setScene(root.get());
        ASSERT_TRUE(zttest::frameUntilEffectsSettled(gl));
        gl.frame();

        int strokes = 0, edges = 0;
        bool inStroke = false;
        for (int y = 0; y < kSize; ++y) {
            const osg::Vec4ub p = gl.pixel(kSize / 2, y);
            // Only a background pixel ends a stroke, so a blended pixel inside or beside one can't
            // make it count twice.
            if (glyph(p) && !inStroke) ++strokes;
            if (glyph(p)) inStroke = true;
            if (background(p)) inStroke = false;
            edges += !glyph(p) && !background(p);
        }
        EXPECT_EQ(strokes, c.strokes);
        EXPECT_GT(edges, 0) << "no antialiased pixel on the strokes' edges";
        EXPECT_TRUE(background(gl.pixel(2, 2)));
    }
    gl.setScene(new osg::Group);
    // The manager is shared through instance(), so the base path added above must not stay for
    // later tests.
    zentor::ResourceManager::reset();
}
