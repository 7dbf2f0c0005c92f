// A material animation recolours a quad as its properties change, and a
// number label's glyphs follow its value, both culled by the effect cull
// visitor.
#include <string>

#include <gtest/gtest.h>

#include <osg/Group>

#include <scene_animation/animation_support.hxx>
#include <support/gl_offscreen.hxx>
#include <zentor/misc/ResourceManager.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/model/ZTMaterialAnimation.hxx>
#include <zentor/scene/model/ZTText.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// Two scenes are drawn offscreen and judged by their pixels alone. In both, a property is written,
// a frame is drawn, and only then are pixels read, because the frame is what carries the new value
// into the picture. The quad's colour is checked at the centre of the image, the label by counting
// bright pixels. Each test sets process-wide state, the model library's property root or the
// resource manager's paths, and undoes it at its end.
osg::ref_ptr<zentor::ZTReaderWriterOptions> dataOptions()
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    return options;
}

// Adds one for each pixel of a 64 by 64 area whose three channels all exceed 128: white counts,
// pure red (255, 0, 0) does not. The target must be at least that large.
int litPixels(const zttest::GLOffscreen& gl)
{
    int n = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const osg::Vec4ub c = gl.pixel(x, y);
            n += c.r() > 128 && c.g() > 128 && c.b() > 128;
        }
    return n;
}

TEST(MaterialAnimationGL, AQuadTurnsFromRedToGreen)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    zentor::installEffectCullVisitor(gl.camera());
    ZTSharedPtr<ZTPropertyNode> libRoot(new ZTPropertyNode);
    // The library is handed a bare pointer, so libRoot stays in scope until the root is set back
    // to null at the end of the test.
    ZTModelLib::setPropertyRoot(libRoot.get());

    // The same description serves twice, for the effect's properties and for the animation, so
    // both agree on the material. Red and green come from properties; blue and the ambient colour
    // are fixed at zero and add nothing.
    const std::string body =
        "<type>material</type><object-name>quad</object-name>"
        "<diffuse><red-prop>/panel/red</red-prop><green-prop>/panel/green</green-prop><blue>0</blue></diffuse>"
        "<ambient><red>0</red><green>0</green><blue>0</blue></ambient>";
    ZTSharedPtr<ZTPropertyNode> animation = zttest::element(body);

    // The quad drawn through the effect the model loader gives the objects
    // of a material animation.
    ZTSharedPtr<ZTPropertyNode> effectTree = ZTMaterialAnimation::createEffectProperties(animation.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions();
    osg::ref_ptr<zentor::Effect> effect = zentor::makeEffectFromProperties(effectTree.get(), true, options.get());
    ASSERT_NE(effect, nullptr);
    osg::ref_ptr<zentor::EffectGeode> geode = new zentor::EffectGeode;
    geode->setEffect(effect.get());
    geode->addDrawable(zttest::GLOffscreen::makeQuad());
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("model");
    osg::Group* quad = zttest::namedGroup("quad");
    quad->addChild(geode.get());
    root->addChild(quad);

    zttest::Animator animator(root.get());
    // The animation names its target "quad", so the named group has to be in the tree before this
    // call.
    ASSERT_TRUE(animator.animate(body));
    gl.setScene(root.get());

    animator.props->setDoubleValue("panel/red", 1.0);
    animator.props->setDoubleValue("panel/green", 0.0);
    gl.frame();
    osg::Vec4ub c = gl.centre();
    // Loose bounds leave room for shading: the chosen channel must pass 120 of 255 and the others
    // stay below 40.
    EXPECT_GT(c.r(), 120) << int(c.r()) << " " << int(c.g()) << " " << int(c.b());
    EXPECT_LT(c.g(), 40);
    EXPECT_LT(c.b(), 40);
    EXPECT_EQ(gl.pixel(2, 2), osg::Vec4ub(0, 0, 0, 255));  // outside the quad

    // Both channels change, so a colour that kept its old red would fail the check below 40.
    animator.props->setDoubleValue("panel/red", 0.0);
    animator.props->setDoubleValue("panel/green", 1.0);
    gl.frame();
    c = gl.centre();
    EXPECT_LT(c.r(), 40) << int(c.r()) << " " << int(c.g()) << " " << int(c.b());
    EXPECT_GT(c.g(), 120);
    EXPECT_LT(c.b(), 40);

    gl.setScene(new osg::Group);
    ZTModelLib::setPropertyRoot(nullptr);
}

TEST(TextLabelGL, TheLitPixelsFollowTheNumber)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    zentor::installEffectCullVisitor(gl.camera());
    zentor::ResourceManager::instance()->addBasePath(ZTPath(ZT_TEST_DATA_DIR));

    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);
    // The format drops the decimals, so 1 is shown as "1" and 888 as "888".
    ZTSharedPtr<ZTPropertyNode> element = zttest::element(
        "<type>number-value</type><property>/instruments/count</property><format>%.0f</format>"
        "<font>DejaVuSans.ttf</font><character-size>0.5</character-size>"
        "<alignment>center-center</alignment><font-resolution><width>32</width><height>32</height>"
        "</font-resolution>");
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions();
    osg::ref_ptr<osg::Node> label = ZTText::appendText(element.get(), props.get(), options.get());
    ASSERT_NE(label, nullptr);
    auto* geode = dynamic_cast<zentor::EffectGeode*>(label.get());
    ASSERT_TRUE(geode && geode->getEffect());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(label.get());
    gl.setScene(root.get());

    props->setDoubleValue("instruments/count", 1);
    // The first value gets two frames, the later ones a single frame each, so a change has to show
    // in the very next frame.
    gl.frame();
    gl.frame();
    const int one = litPixels(gl);
    props->setDoubleValue("instruments/count", 888);
    gl.frame();
    const int many = litPixels(gl);
    props->setDoubleValue("instruments/count", 1);
    gl.frame();
    const int oneAgain = litPixels(gl);

    // Without this lower bound an empty first image would let the next check pass with a single
    // lit pixel.
    EXPECT_GT(one, 5) << one << " " << many;
    EXPECT_GT(many, 2 * one);
    // Exact equality shows that nothing of the longer number is left behind.
    EXPECT_EQ(oneAgain, one);

    gl.setScene(new osg::Group);
    zentor::ResourceManager::reset();
}

} // namespace
