// Instanced objects drawn by the instancing effects of the data tree: one
// draw of a unit square (one.ac, x and y from 0 to 1) per instance, placed,
// turned, scaled and coloured by the per-instance attributes.
#include <gtest/gtest.h>

#include <osg/Vec4ub>

#include <string>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/tgdb/ObjectInstanceBin.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/gl_offscreen.hxx>

using namespace zentor;

namespace {

const osg::Vec4ub black(0, 0, 0, 255), white(255, 255, 255, 255), green(0, 255, 0, 255);
const std::string MODEL = std::string(ZT_TEST_DATA_DIR) + "/instancing/one.ac";

class InstancingDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.valid()) << gl.error();
        ZTModelLib::setPropertyRoot(root.get());
        options = new ZTReaderWriterOptions;
        options->setPluginStringData("Zentor::OV_ROOT", ZT_DATA_DIR);
        options->setPropertyRoot(root.get());
        installEffectCullVisitor(gl.camera());
    }
    void TearDown() override { ZTModelLib::setPropertyRoot(nullptr); }

    // The pixel at a point of the view ([-1, 1] on both axes).
    osg::Vec4ub at(double x, double y) const
    {
        return gl.pixel(static_cast<int>((x + 1) * 32), static_cast<int>((y + 1) * 32));
    }

    // Draws the bin's model; the first frame validates the GLSL technique.
    void draw(const ObjectInstanceBin& bin)
    {
        osg::ref_ptr<osg::Node> node = createObjectInstances(bin, osg::Matrix::identity(), options);
        ASSERT_TRUE(node.valid());
        gl.setScene(node.get());
        for (int i = 0; i < 3; ++i) gl.frame();
    }

    zttest::GLOffscreen gl;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    osg::ref_ptr<ZTReaderWriterOptions> options;
};

} // namespace

TEST_F(InstancingDraw, InstancesArePlacedTurnedAndScaled)
{
    ObjectInstanceBin bin(MODEL, "default", ZTPath("/s/Objects/a/b/1.stg"));
    bin.insert(osg::Vec3f(-0.9f, 0.1f, 0), osg::Vec3f(), 0.5f, osg::Vec4f());
    bin.insert(osg::Vec3f(0.1f, 0.1f, 0), osg::Vec3f(), 0.8f, osg::Vec4f());
    // A heading of 90 degrees turns the square clockwise: below its position.
    bin.insert(osg::Vec3f(0.5f, -0.5f, 0), osg::Vec3f(90, 0, 0), 0.4f, osg::Vec4f());
    draw(bin);

    EXPECT_EQ(at(-0.65, 0.35), white);
    EXPECT_EQ(at(0.5, 0.5), white);
    EXPECT_EQ(at(0.7, -0.7), white);
    // Outside every instance: the square's own place, and the third
    // square's place had it not been turned.
    EXPECT_EQ(at(-0.65, -0.35), black);
    EXPECT_EQ(at(-0.2, 0.35), black);
    EXPECT_EQ(at(0.7, -0.3), black);
    EXPECT_EQ(at(0.95, 0.95), black);
}

TEST_F(InstancingDraw, ColouredInstancesTakeTheirColour)
{
    ObjectInstanceBin bin(MODEL, ObjectInstanceBin::COLORED_EFFECT, ZTPath("/s/Objects/a/b/1.stg"));
    bin.insert(osg::Vec3f(-0.9f, -0.9f, 0), osg::Vec3f(), 0.5f, osg::Vec4f(0, 1, 0, 1));
    bin.insert(osg::Vec3f(0.2f, 0.2f, 0), osg::Vec3f(), 0.5f, osg::Vec4f(1, 1, 1, 1));
    draw(bin);
    EXPECT_EQ(at(-0.65, -0.65), green);
    EXPECT_EQ(at(0.45, 0.45), white);
    EXPECT_EQ(at(0.45, -0.65), black);
}
