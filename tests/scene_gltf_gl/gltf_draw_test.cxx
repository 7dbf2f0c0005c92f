// A glTF model drawn through its PBR effect in an off-screen pbuffer.
#include <gtest/gtest.h>

#include <osgDB/ReaderWriter>

#include <scene_gltf/gltf_writer.hxx>
#include <support/gl_offscreen.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/ReaderWriterGLTF.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

TEST(GLTFDraw, BaseColourFactorColoursTheTriangle)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(root.get());
    zentor::installEffectCullVisitor(gl.camera());

    zttest::TempDir dir("zt-gltf-gl");
    gltftest::triangle({0, 0, 1, 1}).writeGLB(dir / "blue.glb");
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    options->setPropertyRoot(root.get());
    zentor::ReaderWriterGLTF reader;
    osgDB::ReaderWriter::ReadResult result = reader.readNode(dir / "blue.glb", options.get());
    ASSERT_TRUE(result.validNode()) << result.message();

    gl.setScene(result.getNode());
    gl.frame();
    gl.frame();
    const osg::Vec4ub centre = gl.centre();
    EXPECT_EQ(centre.r(), 0);
    EXPECT_EQ(centre.g(), 0);
    EXPECT_GT(centre.b(), 200);
    // Outside the triangle: the clear colour.
    EXPECT_EQ(gl.pixel(1, 62), osg::Vec4ub(0, 0, 0, 255));
    ZTModelLib::setPropertyRoot(nullptr);
}
