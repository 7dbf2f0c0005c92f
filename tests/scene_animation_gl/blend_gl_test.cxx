// A "blend" animation on an AC model read through an XML wrapper, as the
// viewer loads it: the loader draws the model through an effect, and the
// fade shows the background through what the effect draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <support/effect_frames.hxx>
#include <support/gl_offscreen.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// A red square facing the viewer once the loader has turned AC's y up to z
// up, written as Blender's AC exporter writes files.
const char* const kPanel =
    "AC3Db\n"
    "MATERIAL \"Red\" rgb 1.0000 0.0000 0.0000  amb 1.0000 1.0000 1.0000  emis 0.0000 0.0000 "
    "0.0000  spec 0.5000 0.5000 0.5000  shi 10  trans 0.0000\n"
    "OBJECT world\n"
    "name \"Blender_exporter_v2.26__panel.ac\"\n"
    "kids 1\n"
    "OBJECT poly\n"
    "name \"panel\"\n"
    "data 5\n"
    "Plane\n"
    "crease 30.000000\n"
    "numvert 4\n"
    "-0.6 0 0.6\n"
    "0.6 0 0.6\n"
    "0.6 0 -0.6\n"
    "-0.6 0 -0.6\n"
    "numsurf 1\n"
    "SURF 0X30\n"
    "mat 0\n"
    "refs 4\n"
    "0 0 0\n"
    "1 1 0\n"
    "2 1 1\n"
    "3 0 1\n"
    "kids 0\n";

const char* const kWrapper =
    "<?xml version=\"1.0\"?>\n"
    "<PropertyList>\n"
    "  <path>panel.ac</path>\n"
    "  <animation>\n"
    "    <type>blend</type>\n"
    "    <object-name>panel</object-name>\n"
    "    <property>/controls/fade</property>\n"
    "  </animation>\n"
    "</PropertyList>\n";

bool near(int a, double b) { return std::abs(a - b) <= 10; }

} // namespace

TEST(BlendGL, AnXMLWrappedACModelShowsTheBackgroundAsItFades)
{
    zttest::TempDir dir("zt-blend-gl");
    dir.write("panel.ac", kPanel);
    dir.write("fade.xml", kWrapper);

    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    zentor::installEffectCullVisitor(gl.camera());
    gl.camera()->setClearColor(osg::Vec4(0.0f, 0.0f, 1.0f, 1.0f));

    zentor::ModelRegistry::instance();
    // The effects are found in the data tree, as the viewer finds them.
    osgDB::FilePathList& dataPath = osgDB::Registry::instance()->getDataFilePathList();
    dataPath.push_back(ZT_DATA_DIR);
    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = zentor::ZTReaderWriterOptions::createFrom(nullptr);
    options->setPropertyRoot(props.get());
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osg::ref_ptr<osg::Node> model = osgDB::readNodeFile(dir / "fade.xml", options.get());
    dataPath.pop_back();
    ASSERT_TRUE(model);
    gl.setScene(model.get());
    ASSERT_TRUE(zttest::frameUntilEffectsSettled(gl));

    // Red over blue: red weighs 1 - fade, the background the fade.
    for (double fade : {0.0, 0.5, 0.75, 1.0, 0.0}) {
        props->setDoubleValue("controls/fade", fade);
        gl.frame();
        const osg::Vec4ub c = gl.centre();
        EXPECT_TRUE(near(c.r(), 255 * (1 - fade)) && c.g() < 10 && near(c.b(), 255 * fade))
            << "fade " << fade << ": " << int(c.r()) << " " << int(c.g()) << " " << int(c.b());
        EXPECT_EQ(gl.pixel(2, 2), osg::Vec4ub(0, 0, 255, 255));  // beside the panel
    }
}
