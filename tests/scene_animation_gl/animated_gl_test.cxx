// The animated fixture drawn: the door's red gives way to the background when
// it turns, the lamp's green follows its switch and the marker moves onto a
// second probe pixel. The stock cull visitor draws here (the spinning fan,
// which only the effect cull visitor draws, is outside the probes).
#include <gtest/gtest.h>

#include <osg/MatrixTransform>
#include <osgDB/ReadFile>

#include <support/gl_offscreen.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/model/animation.hxx>

namespace {

const std::string kDir = std::string(ZT_TEST_DATA_DIR) + "/models/animated/";

// Model x in [0, 13] and y in [-1, 6] into the view's [-1, 1] square.
constexpr double kScale = 0.14, kX = -0.95, kY = -0.5;

int pixelX(double x) { return int((x * kScale + kX + 1) / 2 * 64); }
int pixelY(double y) { return int((y * kScale + kY + 1) / 2 * 64); }

bool isBackground(const osg::Vec4ub& c) { return c.r() < 20 && c.g() < 20 && c.b() < 20; }
bool isRed(const osg::Vec4ub& c) { return c.r() > 60 && c.g() < 30 && c.b() < 30; }
bool isGreen(const osg::Vec4ub& c) { return c.g() > 60 && c.r() < 30 && c.b() < 30; }
bool isBlue(const osg::Vec4ub& c) { return c.b() > 60 && c.r() < 30 && c.g() < 30; }

std::string text(const osg::Vec4ub& c)
{
    return std::to_string(c.r()) + " " + std::to_string(c.g()) + " " + std::to_string(c.b());
}

} // namespace

TEST(AnimatedGL, DoorLampAndMarker)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();

    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osg::ref_ptr<osg::Node> model = osgDB::readNodeFile(kDir + "animated.ac", options.get());
    ASSERT_TRUE(model);
    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);
    ZTSharedPtr<ZTPropertyNode> list(new ZTPropertyNode);
    readProperties(ZTPath(kDir + "animated.xml"), list.get());
    ZTAnimationData data;
    data.node = model.get();
    data.modelRoot = props.get();
    data.path = kDir + "animated.xml";
    for (const auto& element : list->getChildren("animation")) {
        data.configNode = element.get();
        ZTAnimation::animate(data);
        ++data.index;
    }

    osg::ref_ptr<osg::MatrixTransform> view = new osg::MatrixTransform(
        osg::Matrix::scale(kScale, kScale, kScale) * osg::Matrix::translate(kX, kY, 0));
    view->addChild(model.get());
    view->getOrCreateStateSet()->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    gl.setScene(view.get());

    const int doorX = pixelX(2), doorY = pixelY(1);
    const int lampX = pixelX(5.5), lampY = pixelY(0.5);
    const int markerX = pixelX(8.5), movedX = pixelX(9.5), markerY = pixelY(0.5);

    gl.frame();
    EXPECT_TRUE(isRed(gl.pixel(doorX, doorY))) << text(gl.pixel(doorX, doorY));
    EXPECT_TRUE(isBackground(gl.pixel(lampX, lampY))) << text(gl.pixel(lampX, lampY));
    EXPECT_TRUE(isBlue(gl.pixel(markerX, markerY))) << text(gl.pixel(markerX, markerY));
    EXPECT_TRUE(isBackground(gl.pixel(movedX, markerY))) << text(gl.pixel(movedX, markerY));

    props->setDoubleValue("controls/door", 90);
    props->setBoolValue("controls/lamp", true);
    props->setDoubleValue("controls/marker", 1);
    gl.frame();
    EXPECT_TRUE(isBackground(gl.pixel(doorX, doorY))) << text(gl.pixel(doorX, doorY));
    EXPECT_TRUE(isGreen(gl.pixel(lampX, lampY))) << text(gl.pixel(lampX, lampY));
    EXPECT_TRUE(isBackground(gl.pixel(markerX, markerY))) << text(gl.pixel(markerX, markerY));
    EXPECT_TRUE(isBlue(gl.pixel(movedX, markerY))) << text(gl.pixel(movedX, markerY));

    props->setBoolValue("controls/lamp", false);
    gl.frame();
    EXPECT_TRUE(isBackground(gl.pixel(lampX, lampY))) << text(gl.pixel(lampX, lampY));
}
