// Lights of XML models: every "light" element and every light animation of a
// wrapper becomes one light node in the loaded model, with its copy under
// "/scenery/lights" for as long as the model lives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <osg/NodeVisitor>
#include <osgDB/Registry>

#include <support/temp_dir.hxx>

#include <zentor/props/props.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/ReaderWriterXML.hxx>
#include <zentor/scene/material/ZTLight.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

using namespace zentor;

namespace {

// Gathers the ZTLight nodes of a graph in the order they are visited. The pointers don't own their
// nodes, so the list is good only while the model that was visited is alive.
class LightFinder : public osg::NodeVisitor {
public:
    // Hidden parts count too: children that a switch has turned off are visited, and the all-ones
    // override lets nodes through whose own mask would stop the visitor.
    LightFinder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) { setNodeMaskOverride(~0u); }
    void apply(osg::Node& node) override
    {
        if (ZTLight* light = dynamic_cast<ZTLight*>(&node)) lights.push_back(light);
        // Without this the visit would end at the root, since the default handling of the other
        // node types falls back to this overload.
        traverse(node);
    }
    std::vector<ZTLight*> lights;
};

TEST(XMLModelLights, LightElementsAndAnimationsBecomeLights)
{
    zttest::TempDir dir("zt-xml-lights");
    const std::string models = std::string(ZT_TEST_DATA_DIR) + "/models";
    dir.write("lit.xml",
              "<?xml version=\"1.0\"?>\n<PropertyList>\n<path>" + models +
                  "/box.ac</path>\n"
                  "<light><name>landing</name><type>spot</type><range-m>50</range-m></light>\n"
                  "<light><name>cabin</name></light>\n"
                  "<animation><type>light</type><object-name>box</object-name>"
                  "<light-type>spot</light-type><far-m>7</far-m></animation>\n"
                  "</PropertyList>\n");

    ZTSharedPtr<ZTPropertyNode> libRoot = new ZTPropertyNode;
    ZTPropertyNode* saved = ZTModelLib::getPropertyRoot();
    // The library's root is a setting shared by the whole process, so the earlier one is kept and
    // put back at the end.
    ZTModelLib::setPropertyRoot(libRoot.get());
    ModelRegistry::instance();
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    osg::ref_ptr<ZTReaderWriterOptions> options = ZTReaderWriterOptions::createFrom(nullptr);
    options->setPropertyRoot(root.get());
    {
        // The pair holds the model; leaving this block drops it, which the count of 0 below relies
        // on.
        auto loaded = ztLoad3DModel_internal(ZTPath(dir / "lit.xml"), options.get(), nullptr);
        ASSERT_TRUE(loaded.first);
        LightFinder finder;
        loaded.first->accept(finder);
        ASSERT_EQ(finder.lights.size(), 3u);
        int animationForms = 0;
        // Each bool adds 0 or 1: the two "light" elements add 0 and the animation adds 1.
        for (ZTLight* light : finder.lights) animationForms += light->isAnimationForm();
        EXPECT_EQ(animationForms, 1);
        ZTPropertyNode* lights = libRoot->getNode("/scenery/lights");
        ASSERT_TRUE(lights);
        EXPECT_EQ(lights->getChildren("light").size(), 3u);
    }
    // The model is gone: so are its lights' copies.
    EXPECT_EQ(libRoot->getNode("/scenery/lights")->getChildren("light").size(), 0u);
    ZTModelLib::setPropertyRoot(saved);
}

} // namespace
