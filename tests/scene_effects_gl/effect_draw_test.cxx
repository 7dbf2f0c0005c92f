// Effects that draw: an effect geode under the effect cull visitor, with
// techniques validated per context, property-bound colours and shader
// errors reported once.
#include <gtest/gtest.h>

#include <string>

#include <osg/Group>
#include <osgViewer/Renderer>

#include <support/gl_offscreen.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/props/AtomicChangeListener.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/material/ZTLight.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

using namespace zentor;

namespace {

// Drawn colours have components of 0 or 1, so the bytes read back can be compared exactly with
// these.
const osg::Vec4ub black(0, 0, 0, 255), red(255, 0, 0, 255), green(0, 255, 0, 255);

// Parses a fragment of property XML. The PropertyList root is added here, so callers pass just the
// children.
ZTSharedPtr<ZTPropertyNode> tree(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), root.get(), 0, true);
    return root;
}

// A pass drawing in one constant colour with the model-default shaders
// (their texture white).
std::string colourPass(const char* rgba)
{
    // The rgba text is four numbers separated by spaces, such as "1 0 0 1" for red. It goes into
    // the XML as it stands.
    return std::string("<pass><texture-unit><type>white</type></texture-unit>"
                       "<program><vertex-shader>Shaders/model-default.vert</vertex-shader>"
                       "<fragment-shader>Shaders/model-default.frag</fragment-shader></program>"
                       "<uniform><name>ov_diffuse</name><type>float-vec4</type>"
                       "<value type=\"vec4d\">") +
           rgba + "</value></uniform></pass>";
}

// Gives each test its own offscreen context, property tree and reader options, with the effect
// cull visitor installed on the camera. Tests build an effect from XML, hang it on a quad, draw
// whole frames and read pixels back. How many frames they draw matters, because a technique with a
// predicate is validated in one frame and can draw from the next.
class EffectDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test draws without a context.
        ASSERT_TRUE(gl.valid()) << gl.error();
        root = new ZTPropertyNode;
        // This root is global and is passed as a plain pointer into the fixture's tree; TearDown
        // has to clear it.
        ZTModelLib::setPropertyRoot(root.get());
        options = new ZTReaderWriterOptions;
        options->getDatabasePathList().push_back(ZT_DATA_DIR);
        options->getDatabasePathList().push_back(ZT_TEST_DATA_DIR);
        options->setPropertyRoot(root.get());
        installEffectCullVisitor(gl.camera());
    }
    // Runs before the members are destroyed, so the global pointer is gone before the tree it
    // points to.
    void TearDown() override { ZTModelLib::setPropertyRoot(nullptr); }

    osg::ref_ptr<Effect> effectOf(const std::string& xml)
    {
        ZTSharedPtr<ZTPropertyNode> t = tree(xml);
        osg::ref_ptr<Effect> effect = makeEffectFromProperties(t.get(), true, options.get());
        // ASSERT cannot be used in a function that returns a value. This check only records the
        // failure, and callers that go on to use the effect assert its validity again.
        EXPECT_TRUE(effect.valid()) << xml;
        return effect;
    }

    // The effect may be null; the geode then draws without one.
    osg::ref_ptr<EffectGeode> quadWith(Effect* effect)
    {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->addDrawable(zttest::GLOffscreen::makeQuad());
        geode->setEffect(effect);
        return geode;
    }

    // A technique keeps its validity per graphics context, so the question has to name the context
    // of this fixture.
    int statusOf(Technique* technique)
    {
        return technique->currentValidity(gl.context()->getState()->getContextID());
    }

    // Declared first and so destroyed last: the context outlives the options and the property
    // tree.
    zttest::GLOffscreen gl;
    ZTSharedPtr<ZTPropertyNode> root;
    osg::ref_ptr<ZTReaderWriterOptions> options;
};

TEST_F(EffectDraw, DerivedModelDefaultFollowsItsColourProperty)
{
    // The GLSL technique reads the colour as a vector with components x, y, z and w.
    root->setDoubleValue("test/colour/x", 1.0);
    root->setDoubleValue("test/colour/y", 0.0);
    root->setDoubleValue("test/colour/z", 0.0);
    root->setDoubleValue("test/colour/w", 1.0);
    // The fixed-function fallback's combiner names its components so.
    root->setDoubleValue("test/colour/red", 1.0);
    root->setDoubleValue("test/colour/alpha", 1.0);
    osg::ref_ptr<Effect> effect = effectOf("<inherits-from>Effects/model-default</inherits-from>"
                                           "<parameters><material><diffuse><use>/test/colour</use>"
                                           "</diffuse></material></parameters>");
    ASSERT_TRUE(effect.valid());
    ASSERT_EQ(effect->techniques.size(), 2u); // GLSL, then the fixed-function fallback
    gl.setScene(quadWith(effect.get()));

    // Frame 1 validates the GLSL technique and draws the fallback, which
    // follows the same colour; then the GLSL technique draws.
    gl.frame();
    EXPECT_EQ(gl.centre(), red);
    gl.frame();
    EXPECT_EQ(gl.centre(), red);
    // A point near the corner lies outside the quad, so the red at the centre is not just a clear
    // colour.
    EXPECT_EQ(gl.pixel(2, 2), black);

    // The property named red stays at 1, so the fallback would still draw red. Green can come only
    // from the GLSL technique with its new colour.
    root->setDoubleValue("test/colour/x", 0.0);
    root->setDoubleValue("test/colour/y", 1.0);
    // The test fires the waiting listeners itself, after both components are set, so the next
    // frame sees the complete new colour.
    AtomicChangeListener::fireChangeListeners();
    gl.frame();
    EXPECT_EQ(gl.centre(), green);
}

TEST_F(EffectDraw, PredicatedTechniqueDrawsAfterItsValidation)
{
    // There is no second technique to fall back on, so the frame spent on validation leaves the
    // quad undrawn.
    osg::ref_ptr<Effect> effect =
        effectOf("<name>lone</name><technique><predicate><glsl-supported/></predicate>" +
                 colourPass("1 0 0 1") + "</technique>");
    ASSERT_TRUE(effect.valid());
    Technique* technique = effect->techniques.at(0).get();
    gl.setScene(quadWith(effect.get()));
    EXPECT_EQ(statusOf(technique), Technique::StatusUnevaluated);
    gl.frame();
    EXPECT_EQ(gl.centre(), black);
    // The one validation ran after the frame's draw.
    EXPECT_EQ(statusOf(technique), Technique::StatusValid);
    gl.frame();
    EXPECT_EQ(gl.centre(), red);
}

TEST_F(EffectDraw, FallbackDrawsWhileTheFirstTechniqueNeedsANewerGL)
{
    // The predicate asks for 99.0 <= GL version, which no context meets. The second technique has
    // no predicate and can draw from the first frame.
    osg::ref_ptr<Effect> effect = effectOf(
        "<name>fallback</name>"
        "<technique n=\"0\"><predicate><less-equal><value type=\"float\">99.0</value><glversion/></less-equal></predicate>" +
        colourPass("1 0 0 1") + "</technique><technique n=\"1\">" + colourPass("0 1 0 1") + "</technique>");
    ASSERT_TRUE(effect.valid());
    ASSERT_EQ(effect->techniques.size(), 2u);
    gl.setScene(quadWith(effect.get()));
    gl.frame();
    EXPECT_EQ(gl.centre(), green);
    EXPECT_EQ(statusOf(effect->techniques[0].get()), Technique::StatusInvalid);
    // Another frame shows that the invalid technique stays out of use once its status is settled.
    gl.frame();
    EXPECT_EQ(gl.centre(), green);
}

TEST_F(EffectDraw, PropertyPredicateSwitchesTechniqueWhenSet)
{
    // The property starts as false, so the first technique is found invalid, not merely
    // unevaluated.
    root->setBoolValue("test/fancy", false);
    osg::ref_ptr<Effect> effect = effectOf(
        "<name>switching</name>"
        "<technique n=\"0\"><predicate><property>/test/fancy</property></predicate>" +
        colourPass("1 0 0 1") + "</technique><technique n=\"1\">" + colourPass("0 1 0 1") + "</technique>");
    ASSERT_TRUE(effect.valid());
    gl.setScene(quadWith(effect.get()));
    gl.frame();
    gl.frame();
    EXPECT_EQ(gl.centre(), green);
    EXPECT_EQ(statusOf(effect->techniques[0].get()), Technique::StatusInvalid);

    root->setBoolValue("test/fancy", true);
    // Setting the property alone drops the old verdict, before another frame is drawn; without
    // that, the technique would stay invalid for good.
    EXPECT_EQ(statusOf(effect->techniques[0].get()), Technique::StatusUnevaluated);
    gl.frame(); // validates again meanwhile
    gl.frame();
    EXPECT_EQ(gl.centre(), red);
}

TEST_F(EffectDraw, SchemeSelectsTheTechniquesOfTheVisitor)
{
    // Neither technique has a predicate, so one frame is enough to see the effect of each change
    // of scheme.
    osg::ref_ptr<Effect> effect =
        effectOf("<name>schemes</name><technique n=\"0\"><scheme>sky</scheme>" + colourPass("1 0 0 1") +
                 "</technique><technique n=\"1\">" + colourPass("0 1 0 1") + "</technique>");
    ASSERT_TRUE(effect.valid());
    gl.setScene(quadWith(effect.get()));
    gl.frame();
    EXPECT_EQ(gl.centre(), green);
    // Installing a visitor again replaces the scheme in use: "sky" now picks the first technique,
    // and the one without a scheme no longer draws.
    installEffectCullVisitor(gl.camera(), false, "sky");
    gl.frame();
    EXPECT_EQ(gl.centre(), red);
    // No technique carries this scheme. Nothing is drawn, as there is no falling back to the
    // technique without a scheme.
    installEffectCullVisitor(gl.camera(), false, "other");
    gl.frame();
    EXPECT_EQ(gl.centre(), black);
}

TEST_F(EffectDraw, PlainGeodesAndNullEffectsDrawAsUsual)
{
    osg::ref_ptr<osg::Geometry> quad = zttest::GLOffscreen::makeQuad();
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(0, 1, 0, 1));
    quad->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    // With lighting off, the colour array reaches the pixel unchanged, and the centre can be
    // compared exactly.
    quad->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // No effect is set on this geode, so its drawable has to come out with its own state.
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->addDrawable(quad.get());
    gl.setScene(geode.get());
    gl.frame();
    EXPECT_EQ(gl.centre(), green);
}

TEST_F(EffectDraw, LightsAreCollectedOncePerTraversal)
{
    // The second argument turns on the collecting of lights, which the fixture's default
    // installation does not ask for.
    installEffectCullVisitor(gl.camera(), true);
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    osg::ref_ptr<ZTLight> light = new ZTLight;
    scene->addChild(light.get());
    scene->addChild(quadWith(nullptr));
    gl.setScene(scene.get());
    gl.frame();
    // The second frame is the point of the test: if the list were not emptied between traversals,
    // the same light would be in it twice.
    gl.frame();
    osgViewer::Renderer* renderer = dynamic_cast<osgViewer::Renderer*>(gl.camera()->getRenderer());
    ASSERT_NE(renderer, nullptr);
    // The visitor in use belongs to the renderer's scene view, so it is fetched from there; the
    // cast also proves that it is the effect visitor.
    auto* visitor = dynamic_cast<EffectCullVisitor*>(renderer->getSceneView(0)->getCullVisitor());
    ASSERT_NE(visitor, nullptr);
    ASSERT_EQ(visitor->getLightList().size(), 1u);
    EXPECT_EQ(visitor->getLightList()[0].get(), light.get());
}

TEST_F(EffectDraw, ShaderErrorsAreReportedOnce)
{
    std::vector<std::string> reports;
    // The callback writes to a local vector by reference, so it must be removed before the test
    // returns.
    setFailureReportCallback([&reports](ErrorCode, FailureType, const std::string& details,
                                        const zt_location&) { reports.push_back(details); });
    osg::ref_ptr<Effect> effect =
        effectOf("<name>broken</name><technique><pass><program>"
                 "<vertex-shader>Shaders/model-default.vert</vertex-shader>"
                 "<fragment-shader>effects/bad.frag</fragment-shader></program></pass></technique>");
    ASSERT_TRUE(effect.valid());
    gl.setScene(quadWith(effect.get()));
    // The broken program is met again in each of the ten frames, yet must be reported in one of
    // them only.
    for (int i = 0; i < 10; ++i) gl.frame();
    setFailureReportCallback(nullptr);
    int programErrors = 0, sourceErrors = 0;
    for (const std::string& r : reports) {
        // rfind from position 0 can match only at the start, so this counts reports with the given
        // prefix. Other reports are ignored.
        programErrors += r.rfind("Shader program errors: ", 0) == 0;
        sourceErrors += r.rfind("Shader source errors: ", 0) == 0;
    }
    EXPECT_EQ(programErrors, 1);
    EXPECT_EQ(sourceErrors, 1);
}

} // namespace
