// The animated fixture, animated.xml read through the model registry, drawn
// with its effects by the effect cull visitor: the door's red gives way to the
// background when it turns, the lamp's green follows its switch, the marker
// moves onto a second probe pixel and the spinning fan, which only the effect
// cull visitor turns, sweeps over a pixel beside it. The frames run at given
// simulation times, two to a time.
#include <gtest/gtest.h>

#include <cstdlib>

#include <osg/MatrixTransform>
#include <osgDB/ReadFile>

#include <support/gl_offscreen.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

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
// The fan's grey, however it is lit.
bool isNeutral(const osg::Vec4ub& c)
{
    return c.r() > 30 && std::abs(c.r() - c.g()) < 10 && std::abs(c.r() - c.b()) < 10;
}

std::string text(const osg::Vec4ub& c)
{
    return std::to_string(c.r()) + " " + std::to_string(c.g()) + " " + std::to_string(c.b());
}

} // namespace

TEST(AnimatedGL, DoorLampAndMarker)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();

    zentor::installEffectCullVisitor(gl.camera());

    zentor::ModelRegistry::instance();
    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = zentor::ZTReaderWriterOptions::createFrom(nullptr);
    options->getDatabasePathList().push_back(ZT_DATA_DIR);  // the effects
    options->setPropertyRoot(props.get());
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osg::ref_ptr<osg::Node> model = osgDB::readNodeFile(kDir + "animated.xml", options.get());
    ASSERT_TRUE(model);
    // Set after the load, the speed leaves the fan's first angle at 0.
    props->setDoubleValue("controls/fan-rpm", 60);

    osg::ref_ptr<osg::MatrixTransform> view = new osg::MatrixTransform(
        osg::Matrix::scale(kScale, kScale, kScale) * osg::Matrix::translate(kX, kY, 0));
    view->addChild(model.get());
    view->getOrCreateStateSet()->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    gl.setScene(view.get());

    const int doorX = pixelX(2), doorY = pixelY(1);
    const int lampX = pixelX(5.5), lampY = pixelY(0.5);
    const int markerX = pixelX(8.5), movedX = pixelX(9.5), markerY = pixelY(0.5);
    // Just beside the fan's square (x and y in [-1, 1]); its corner passes
    // over it as the square turns through 45 degrees.
    const int fanX = pixelX(0), fanY = pixelY(-1.2);

    gl.frame(0);
    gl.frame(0);
    EXPECT_TRUE(isRed(gl.pixel(doorX, doorY))) << text(gl.pixel(doorX, doorY));
    EXPECT_TRUE(isBackground(gl.pixel(lampX, lampY))) << text(gl.pixel(lampX, lampY));
    EXPECT_TRUE(isBlue(gl.pixel(markerX, markerY))) << text(gl.pixel(markerX, markerY));
    EXPECT_TRUE(isBackground(gl.pixel(movedX, markerY))) << text(gl.pixel(movedX, markerY));
    EXPECT_TRUE(isBackground(gl.pixel(fanX, fanY))) << text(gl.pixel(fanX, fanY));

    props->setDoubleValue("controls/door", 90);
    props->setBoolValue("controls/lamp", true);
    props->setDoubleValue("controls/marker", 1);
    gl.frame(0.125);  // an eighth of a turn at 60 rpm
    gl.frame(0.125);
    EXPECT_TRUE(isBackground(gl.pixel(doorX, doorY))) << text(gl.pixel(doorX, doorY));
    EXPECT_TRUE(isGreen(gl.pixel(lampX, lampY))) << text(gl.pixel(lampX, lampY));
    EXPECT_TRUE(isBackground(gl.pixel(markerX, markerY))) << text(gl.pixel(markerX, markerY));
    EXPECT_TRUE(isBlue(gl.pixel(movedX, markerY))) << text(gl.pixel(movedX, markerY));
    EXPECT_TRUE(isNeutral(gl.pixel(fanX, fanY))) << text(gl.pixel(fanX, fanY));

    props->setBoolValue("controls/lamp", false);
    gl.frame(0.25);  // a quarter turn: the square covers what it did at first
    gl.frame(0.25);
    EXPECT_TRUE(isBackground(gl.pixel(lampX, lampY))) << text(gl.pixel(lampX, lampY));
    EXPECT_TRUE(isBackground(gl.pixel(fanX, fanY))) << text(gl.pixel(fanX, fanY));
}
