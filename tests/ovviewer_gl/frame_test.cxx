// What the viewer's frame loop does each frame, seen in its window.
#include <gtest/gtest.h>

#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/ovviewer/viewer_support.hxx>
#include <tests/support/gl_offscreen.hxx>

namespace {

using ovtest::ViewerFixture;

// Makes a property tree the model library's root for the length of a test. The member initializer
// creates the tree before the constructor body hands it over, and the destructor body withdraws it
// before the member releases it.
struct PropertyRoot {
    PropertyRoot() { ZTModelLib::setPropertyRoot(root.get()); }
    ~PropertyRoot() { ZTModelLib::setPropertyRoot(nullptr); }
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
};

// Writes one colour under both sets of component names, so that the fallback and the shaders draw
// the same colour whichever is in use.
void setColour(ZTPropertyNode* root, double r, double g, double b)
{
    root->setDoubleValue("test/colour/x", r);
    root->setDoubleValue("test/colour/y", g);
    root->setDoubleValue("test/colour/z", b);
    root->setDoubleValue("test/colour/w", 1.0);
    // The fixed-function fallback's combiner names its components so.
    root->setDoubleValue("test/colour/red", r);
    root->setDoubleValue("test/colour/green", g);
    root->setDoubleValue("test/colour/blue", b);
    root->setDoubleValue("test/colour/alpha", 1.0);
}

TEST(ViewerFrames, AColourPropertyChangedBetweenFramesShowsInTheNextFrame)
{
    // Declared first and so destroyed last, after the effect, the options and the viewer that use
    // the tree.
    PropertyRoot props;
    setColour(props.root.get(), 1, 0, 0);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    options->setPropertyRoot(props.root.get());
    ZTSharedPtr<ZTPropertyNode> description = new ZTPropertyNode;
    // The diffuse colour is given as the path of a property rather than as a value, so a later
    // change can reach the effect without building it again.
    const std::string xml = "<?xml version=\"1.0\"?><PropertyList><inherits-from>Effects/model-default</inherits-from>"
                            "<parameters><material><diffuse><use>/test/colour</use></diffuse></material></parameters>"
                            "</PropertyList>";
    readProperties(xml.c_str(), int(xml.size()), description.get(), 0, true);
    osg::ref_ptr<zentor::Effect> effect = zentor::makeEffectFromProperties(description.get(), true, options.get());
    ASSERT_TRUE(effect.valid());
    ASSERT_FALSE(effect->techniques.empty());
    osg::ref_ptr<zentor::EffectGeode> quad = new zentor::EffectGeode;
    quad->addDrawable(zttest::GLOffscreen::makeQuad(20.0f));
    quad->setEffect(effect.get());

    // A window of 64 x 64 looking down on the quad from 40 units.
    ViewerFixture f;
    ASSERT_TRUE(f.configure("<window><name>w</name><geometry><width>64</width><height>64</height></geometry></window>"
                            "<camera><name>c</name><window>w</window></camera>"));
    // With one thread the draw and its read-back are finished when frame() returns, so pixel() can
    // be read straight after it.
    f.viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    f.viewer->setSceneData(quad.get());
    f.viewer->getCamera()->setViewMatrixAsLookAt(osg::Vec3d(0, 0, 40), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0));
    f.viewer->realize();
    ASSERT_TRUE(f.viewer->isRealized());
    osg::Camera* camera = f.viewer->getSlaveCamera("c")->getCamera();
    osg::ref_ptr<ovtest::ReadBack> shot = new ovtest::ReadBack(camera);
    // Validity is kept for each graphics context, so the loop below must ask with the ID of this
    // window's context.
    const unsigned contextId = camera->getGraphicsContext()->getState()->getContextID();

    // Until the first technique is validated the fallback draws; then the
    // shaders do, in the property's colour.
    zentor::Technique* technique = effect->techniques[0].get();
    // States that sort before StatusInvalid are still undecided, so frames are drawn until the
    // technique is settled either way. The limit of 1000 ends a run that never settles, and the
    // assertion after the loop then fails.
    for (int guard = 0; guard < 1000 && technique->currentValidity(contextId) < zentor::Technique::StatusInvalid;
         ++guard)
        f.viewer->frame();
    ASSERT_EQ(technique->currentValidity(contextId), zentor::Technique::StatusValid);
    // The frame in which the technique became valid may still have been drawn by the fallback, so
    // one more is drawn before looking.
    f.viewer->frame();
    osg::Vec4ub seen = shot->pixel(32, 32);
    // Compares channels instead of exact values, which leaves room for lighting: (200, 40, 40)
    // passes, while (200, 120, 40) fails because 200 is not above 240.
    EXPECT_GT(seen.r(), 2 * seen.g()) << int(seen.r()) << " " << int(seen.g()) << " " << int(seen.b());
    EXPECT_GT(seen.r(), 2 * seen.b());

    // Changed between frames: the next frame shows it, and the one after.
    setColour(props.root.get(), 0, 1, 0);
    // The first pass shows that the change arrives without a frame of delay, the second that the
    // new colour stays.
    for (int i = 0; i < 2; ++i) {
        f.viewer->frame();
        seen = shot->pixel(32, 32);
        EXPECT_GT(seen.g(), 2 * seen.r()) << i << ": " << int(seen.r()) << " " << int(seen.g()) << " " << int(seen.b());
        EXPECT_GT(seen.g(), 2 * seen.b());
    }
}

} // namespace
