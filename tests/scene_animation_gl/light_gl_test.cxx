// Model lights drawn: their wireframe volumes appear only while
// "/sim/debug/show-light-volumes" is true, and the effect cull visitor
// collects one light record per light.
#include <string>

#include <gtest/gtest.h>

#include <osg/Group>
#include <osgViewer/Renderer>
#include <osgUtil/SceneView>

#include <support/gl_offscreen.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/ZTLight.hxx>
#include <zentor/scene/model/modellib.hxx>

namespace {

// Wraps the body in a PropertyList root, so its top-level elements become direct children of the
// returned node.
ZTSharedPtr<ZTPropertyNode> element(const std::string& body)
{
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + body + "</PropertyList>";
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
    readProperties(text.data(), int(text.size()), node.get());
    return node;
}

// Counts clearly red pixels over the full 64-pixel height, in columns x0 up to but not including
// x1. Ranges 0 to 32 and 32 to 64 therefore split the view without overlap.
int redPixels(const zttest::GLOffscreen& gl, int x0, int x1)
{
    int n = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = x0; x < x1; ++x) {
            const osg::Vec4ub c = gl.pixel(x, y);
            n += c.r() > 100 && c.g() < 40 && c.b() < 40;
        }
    return n;
}

// The two lights sit at x -0.5 and 0.5, so each half of the view shows one volume and can be
// checked by itself. The same scene is drawn with the switch unset, on and off again, which shows
// that the switch acts at draw time and needs no reload.
TEST(LightGL, VolumesShowWithTheirSwitchAndLightsAreCollected)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    // The switch is read from the library's property root, which is kept apart from the root
    // handed to the lights.
    ZTSharedPtr<ZTPropertyNode> libRoot(new ZTPropertyNode);
    ZTModelLib::setPropertyRoot(libRoot.get());
    zentor::installEffectCullVisitor(gl.camera(), true);

    ZTSharedPtr<ZTPropertyNode> modelRoot(new ZTPropertyNode);
    ZTSharedPtr<ZTPropertyNode> left =
        element("<range-m>0.4</range-m><position><x-m>-0.5</x-m></position>");
    ZTSharedPtr<ZTPropertyNode> right =
        element("<type>spot</type><range-m>0.6</range-m><spot-cutoff>20</spot-cutoff>"
                "<position><x-m>0.5</x-m><z-m>0.3</z-m></position>"
                "<direction><pointing_y>-1</pointing_y></direction>");
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(zentor::ZTLight::createLightNode(left.get(), modelRoot.get(), false));
    scene->addChild(zentor::ZTLight::createLightNode(right.get(), modelRoot.get(), false));
    gl.setScene(scene.get());

    gl.frame();
    EXPECT_EQ(redPixels(gl, 0, 32), 0);
    EXPECT_EQ(redPixels(gl, 32, 64), 0);

    libRoot->setBoolValue("/sim/debug/show-light-volumes", true);
    gl.frame();
    // The threshold is low because a wireframe covers only a few pixels; its exact count depends
    // on rasterisation.
    EXPECT_GT(redPixels(gl, 0, 32), 10);
    EXPECT_GT(redPixels(gl, 32, 64), 10);

    // The visitor that collected the lights belongs to the renderer's scene view, so it is reached
    // through the camera. Its list is read straight after a frame and holds that frame's records:
    // one point-like entry per light node, two in all.
    osgViewer::Renderer* renderer = dynamic_cast<osgViewer::Renderer*>(gl.camera()->getRenderer());
    ASSERT_NE(renderer, nullptr);
    auto* visitor = dynamic_cast<zentor::EffectCullVisitor*>(renderer->getSceneView(0)->getCullVisitor());
    ASSERT_NE(visitor, nullptr);
    EXPECT_EQ(visitor->getLightList().size(), 2u);

    libRoot->setBoolValue("/sim/debug/show-light-volumes", false);
    gl.frame();
    EXPECT_EQ(redPixels(gl, 0, 64), 0);

    // Both references to the lights are dropped while the property root is still set. The root is
    // static state that would otherwise carry over into later tests, so it is cleared last.
    gl.setScene(new osg::Group);
    scene = nullptr;
    ZTModelLib::setPropertyRoot(nullptr);
}

} // namespace
