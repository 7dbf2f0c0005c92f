// The fixed-function pass elements, each built through the registry as an
// effect's pass builder does, in place, through a "use" of an effect
// parameter, and switched by "active".
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/ColorMask>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Material>
#include <osg/Point>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/ShadeModel>
#include <osg/Stencil>

#include <support/log_recorder.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/FixedFunctionBuilders.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/material/Technique.hxx>

using namespace zentor;

namespace {

// Checks what the fixed-function pass elements leave on a pass. A snippet of XML is put beside
// these parameters, which "use" references name, and buildPassElements() runs the registered
// builder of each child until one throws. The table in cases() pairs snippets with a check of the
// pass, an expected exception text and expected log lines, and one loop runs them. Later tests
// cover the "active" switch, what remains after a failure, the registry itself and the route
// through buildTechnique(). Shared attributes are recognised by pointer, so an equal but separate
// object fails such a check.
const char* const kParameters = R"(
  <parameters>
    <lit>false</lit>
    <on>true</on>
    <off>false</off>
    <cull>back</cull>
    <cmp>greater</cmp>
    <half>0.5</half>
    <flat>flat</flat>
    <green><r>0</r><g>1</g><b>0</b><a>1</a></green>
    <dst>one</dst>
    <hint>transparent</hint>
    <bin>DepthSortedBin</bin>
  </parameters>)";

// Source of the shared attributes. Comparing with its pointers tells a reused attribute from a new
// one with equal settings.
StateAttributeFactory* shared() { return StateAttributeFactory::instance(); }

// Holds references to the effect and the pass, so a check can use raw pointers into them while
// this object lives. The error is empty when no BuilderException ended the build.
struct Built {
    osg::ref_ptr<Effect> effect;
    osg::ref_ptr<Pass> pass;
    std::string error;
};

// Builds every child of the pass element through its registered builder.
Built buildPassElements(const std::string& elements)
{
    const std::string xml = "<PropertyList>" + std::string(kParameters) + "<pass>" + elements + "</pass></PropertyList>";
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    readProperties(xml.data(), int(xml.size()), root.get());
    Built built;
    built.effect = new Effect;
    built.effect->root = root;
    // Builders receive the effect and not the parameter block, so this must be set before the loop
    // for a "use" to find its parameter.
    built.effect->parametersProp = root->getNode("parameters");
    built.pass = new Pass;
    const ZTPropertyNode* passProp = root->getNode("pass");
    try {
        // Children are built in document order. The first BuilderException leaves the loop, so
        // later elements are not built while earlier ones keep their effect on the pass.
        for (int i = 0; i < passProp->nChildren(); ++i) {
            const ZTPropertyNode* child = passProp->getChild(i);
            PassAttributeBuilder* builder = PassAttributeBuilder::find(child->getNameString());
            // This is not a BuilderException, so the handler below does not catch it. A misspelt
            // element in a test then fails loudly instead of looking like an expected build error.
            if (!builder) throw std::runtime_error("no builder for " + child->getNameString());
            builder->buildAttribute(built.effect.get(), built.pass.get(), child, nullptr);
        }
    } catch (const effect::BuilderException& e) {
        // Copies the text, since the exception is gone once the handler ends.
        built.error = e.getMessage();
    }
    return built;
}

// Compares with the state of a new pass: no modes, attributes, defines or name, the default hint
// and an inherited render bin. Uniforms and texture units are not looked at, so a builder that
// sets those needs a check of its own.
bool untouched(const Pass* pass)
{
    return pass->getModeList().empty() && pass->getAttributeList().empty() && pass->getDefineList().empty() &&
           pass->getName().empty() && pass->getRenderingHint() == osg::StateSet::DEFAULT_BIN &&
           pass->getRenderBinMode() == osg::StateSet::INHERIT_RENDERBIN_DETAILS;
}

// For a mode that was never set osg answers INHERIT, which keeps "switched off" apart from "not
// mentioned".
osg::StateAttribute::GLModeValue mode(const Pass* pass, GLenum m)
{
    return pass->getMode(m);
}

template <class T>
const T* attribute(const Pass* pass, osg::StateAttribute::Type type, unsigned member = 0)
{
    // The result is null both when the attribute is absent and when it has another class, so one
    // null check in the caller covers both.
    return dynamic_cast<const T*>(pass->getAttribute(type, member));
}

constexpr auto ON = osg::StateAttribute::ON;
constexpr auto OFF = osg::StateAttribute::OFF;
constexpr auto INHERIT = osg::StateAttribute::INHERIT;

// One expected log entry. The function name is the qualified name of the builder method that logs
// it.
struct LogLine {
    int priority;
    const char* function;
    const char* message;
};

// One row of the table, filled by position, so the order of the fields matters. A row that expects
// logs but no exception has to write nullptr for the error first.
struct Case {
    const char* what;
    const char* elements;
    std::function<void(const Pass*)> check;
    // Null means that the build must finish without a BuilderException.
    const char* error = nullptr;
    // An empty list is a demand too: the runner then reports any recorded entry as a failure.
    std::vector<LogLine> logs = {};
};

const char* const kCullFace = "zentor::CullFaceBuilder::buildAttribute";
const char* const kShadeModel = "zentor::ShadeModelBuilder::buildAttribute";
const char* const kRenderBin = "zentor::RenderBinBuilder::buildAttribute";
const char* const kNumberMissing = "No render bin number specified in render bin section";
const char* const kNameMissing = "No render bin name specified in render bin section";

const std::vector<Case>& cases()
{
    // Built once, on the first call. The checks capture nothing, so they depend only on the pass
    // they are given.
    static const std::vector<Case> table = {
        // Switches.
        {"lighting false", "<lighting>false</lighting>", [](const Pass* p) { EXPECT_EQ(mode(p, GL_LIGHTING), OFF); }},
        {"lighting use", "<lighting><use>lit</use></lighting>",
         [](const Pass* p) { EXPECT_EQ(mode(p, GL_LIGHTING), OFF); }},
        {"lighting use missing", "<lighting><use>nothing</use></lighting>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }},
        {"two side", "<vertex-program-two-side>1</vertex-program-two-side>",
         [](const Pass* p) { EXPECT_EQ(mode(p, GL_VERTEX_PROGRAM_TWO_SIDE), ON); }},
        {"point size", "<vertex-program-point-size><use>on</use></vertex-program-point-size>",
         [](const Pass* p) { EXPECT_EQ(mode(p, GL_VERTEX_PROGRAM_POINT_SIZE), ON); }},
        {"alpha to coverage", "<alpha-to-coverage>false</alpha-to-coverage>",
         [](const Pass* p) { EXPECT_EQ(mode(p, GL_SAMPLE_ALPHA_TO_COVERAGE), OFF); }},

        // Shade model and cull face: shared attributes, exact names.
        {"shade flat", "<shade-model>flat</shade-model>",
         [](const Pass* p) {
             EXPECT_EQ(p->getAttribute(osg::StateAttribute::SHADEMODEL), shared()->shadeModelFlat());
             // Setting the shade model switches no mode, unlike the cull face below.
             EXPECT_TRUE(p->getModeList().empty());
         }},
        {"shade smooth use", "<shade-model><use>flat</use></shade-model>",
         [](const Pass* p) { EXPECT_EQ(p->getAttribute(osg::StateAttribute::SHADEMODEL), shared()->shadeModelFlat()); }},
        {"shade Flat", "<shade-model>Flat</shade-model>", [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, nullptr,
         {{ZT_ALERT, kShadeModel, "invalid shade model property Flat"}}},
        {"cull back", "<cull-face>back</cull-face>",
         [](const Pass* p) {
             // The attribute alone would not cull, so the builder must also switch the mode on.
             EXPECT_EQ(p->getAttribute(osg::StateAttribute::CULLFACE), shared()->cullFaceBack());
             EXPECT_EQ(mode(p, GL_CULL_FACE), ON);
         }},
        {"cull use", "<cull-face><use>cull</use></cull-face>",
         [](const Pass* p) { EXPECT_EQ(p->getAttribute(osg::StateAttribute::CULLFACE), shared()->cullFaceBack()); }},
        {"cull front", "<cull-face>front</cull-face>",
         [](const Pass* p) { EXPECT_EQ(p->getAttribute(osg::StateAttribute::CULLFACE), shared()->cullFaceFront()); }},
        {"cull front-back", "<cull-face>front-back</cull-face>",
         [](const Pass* p) {
             auto* cf = attribute<osg::CullFace>(p, osg::StateAttribute::CULLFACE);
             ASSERT_NE(cf, nullptr);
             EXPECT_EQ(cf->getMode(), osg::CullFace::FRONT_AND_BACK);
             // FRONT_AND_BACK has its own attribute. Changing the shared front one to this mode
             // would alter the passes that use it.
             EXPECT_NE(cf, shared()->cullFaceFront());
             EXPECT_EQ(mode(p, GL_CULL_FACE), ON);
         }},
        {"cull off", "<cull-face>off</cull-face>",
         [](const Pass* p) {
             // "off" needs no attribute, only the mode. A "use" of a missing parameter ends in the
             // same OFF below, while the unknown word "none" leaves the pass alone and logs an
             // alert.
             EXPECT_EQ(mode(p, GL_CULL_FACE), OFF);
             EXPECT_TRUE(p->getAttributeList().empty());
         }},
        {"cull use missing", "<cull-face><use>nothing</use></cull-face>",
         [](const Pass* p) { EXPECT_EQ(mode(p, GL_CULL_FACE), OFF); }},
        {"cull none", "<cull-face>none</cull-face>", [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, nullptr,
         {{ZT_ALERT, kCullFace, "invalid cull face property none"}}},

        // Colour mask: a channel is written when its component is above 0.
        {"color-mask", "<color-mask><r>1</r><g>0</g><b>1</b><a>0.5</a></color-mask>",
         [](const Pass* p) {
             auto* m = attribute<osg::ColorMask>(p, osg::StateAttribute::COLORMASK);
             ASSERT_NE(m, nullptr);
             EXPECT_TRUE(m->getRedMask());
             EXPECT_FALSE(m->getGreenMask());
             EXPECT_TRUE(m->getBlueMask());
             // Any positive amount counts, so 0.5 opens the alpha channel as fully as 1 does.
             EXPECT_TRUE(m->getAlphaMask());
         }},
        {"color-mask negative", "<color-mask><r>-1</r><g>0</g><b>0.01</b><a>0</a></color-mask>",
         [](const Pass* p) {
             auto* m = attribute<osg::ColorMask>(p, osg::StateAttribute::COLORMASK);
             ASSERT_NE(m, nullptr);
             // The comparison is "above 0" and not "other than 0": -1 closes the red channel,
             // while 0.01 opens the blue one.
             EXPECT_FALSE(m->getRedMask());
             EXPECT_FALSE(m->getGreenMask());
             EXPECT_TRUE(m->getBlueMask());
             EXPECT_FALSE(m->getAlphaMask());
         }},
        {"color-mask use", "<color-mask><use>green</use></color-mask>",
         [](const Pass* p) {
             auto* m = attribute<osg::ColorMask>(p, osg::StateAttribute::COLORMASK);
             ASSERT_NE(m, nullptr);
             // The components come from the parameter "green", whose colour is 0 1 0 1, so red is
             // closed and green open.
             EXPECT_FALSE(m->getRedMask());
             EXPECT_TRUE(m->getGreenMask());
         }},
        {"color-mask use missing", "<color-mask><use>nothing</use></color-mask>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }},

        // Blend.
        {"blend true", "<blend>true</blend>",
         [](const Pass* p) {
             // A plain boolean body only switches blending and leaves the blend function to be
             // inherited.
             EXPECT_EQ(mode(p, GL_BLEND), ON);
             EXPECT_TRUE(p->getAttributeList().empty());
         }},
        {"blend use off", "<blend><use>off</use></blend>", [](const Pass* p) { EXPECT_EQ(mode(p, GL_BLEND), OFF); }},
        {"blend standard",
         "<blend><source>src-alpha</source><destination>one-minus-src-alpha</destination></blend>",
         [](const Pass* p) {
             // This source and destination pair, with no separate factors, is the common case and
             // reuses one shared attribute.
             EXPECT_EQ(p->getAttribute(osg::StateAttribute::BLENDFUNC), shared()->blendFuncAlpha());
             EXPECT_EQ(mode(p, GL_BLEND), ON);
         }},
        {"blend standard plus alpha",
         "<blend><source>src-alpha</source><destination>one-minus-src-alpha</destination>"
         "<source-alpha>one</source-alpha></blend>",
         [](const Pass* p) {
             auto* b = attribute<osg::BlendFunc>(p, osg::StateAttribute::BLENDFUNC);
             ASSERT_NE(b, nullptr);
             // One extra factor is enough to need a separate attribute. Only the source alpha
             // changes, to one; the destination alpha still follows "destination", which gives
             // one-minus-src-alpha.
             EXPECT_NE(b, shared()->blendFuncAlpha());
             EXPECT_EQ(b->getSourceRGB(), GLenum(GL_SRC_ALPHA));
             EXPECT_EQ(b->getSourceAlpha(), GLenum(GL_ONE));
             EXPECT_EQ(b->getDestinationAlpha(), GLenum(GL_ONE_MINUS_SRC_ALPHA));
         }},
        {"blend destination only", "<blend><destination><use>dst</use></destination></blend>",
         [](const Pass* p) {
             auto* b = attribute<osg::BlendFunc>(p, osg::StateAttribute::BLENDFUNC);
             ASSERT_NE(b, nullptr);
             // No source is given, so it falls back to src-alpha for colour and alpha alike. The
             // destination comes from the parameter "dst", which holds "one", and fills both
             // halves.
             EXPECT_EQ(b->getSourceRGB(), GLenum(GL_SRC_ALPHA));
             EXPECT_EQ(b->getSourceAlpha(), GLenum(GL_SRC_ALPHA));
             EXPECT_EQ(b->getDestinationRGB(), GLenum(GL_ONE));
             EXPECT_EQ(b->getDestinationAlpha(), GLenum(GL_ONE));
         }},
        {"blend separate halves",
         "<blend><source>one</source><destination>zero</destination><destination-rgb>dst-color</destination-rgb>"
         "<source-rgb>constant-alpha</source-rgb><destination-alpha>one-minus-dst-alpha</destination-alpha></blend>",
         [](const Pass* p) {
             auto* b = attribute<osg::BlendFunc>(p, osg::StateAttribute::BLENDFUNC);
             ASSERT_NE(b, nullptr);
             // A specific factor beats the general one for its own half. Colour takes
             // constant-alpha and dst-color; the source alpha has no factor of its own and keeps
             // "one" from "source"; the destination alpha takes one-minus-dst-alpha, so the
             // general "zero" is not used at all.
             EXPECT_EQ(b->getSourceRGB(), GLenum(GL_CONSTANT_ALPHA));
             EXPECT_EQ(b->getDestinationRGB(), GLenum(GL_DST_COLOR));
             EXPECT_EQ(b->getSourceAlpha(), GLenum(GL_ONE));
             EXPECT_EQ(b->getDestinationAlpha(), GLenum(GL_ONE_MINUS_DST_ALPHA));
         }},
        {"blend mode false", "<blend><mode>false</mode><source>one</source></blend>",
         [](const Pass* p) {
             // A false "mode" wins over the factors: the given source produces no attribute.
             EXPECT_EQ(mode(p, GL_BLEND), OFF);
             EXPECT_TRUE(p->getAttributeList().empty());
         }},
        {"blend bad factor", "<blend><source>src_alpha</source></blend>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, "findAttr: could not find attribute src_alpha"},

        // Alpha test: greater with reference 1 (or none) shares the standard function.
        {"alpha greater", "<alpha-test><comparison>greater</comparison></alpha-test>",
         [](const Pass* p) {
             // The match on the reference value has a tolerance: the next case gives 1.0000005, a
             // different float from 1, and still gets the shared function.
             EXPECT_EQ(p->getAttribute(osg::StateAttribute::ALPHAFUNC), shared()->alphaFuncGreater());
             EXPECT_EQ(mode(p, GL_ALPHA_TEST), ON);
         }},
        {"alpha greater 1", "<alpha-test><comparison><use>cmp</use></comparison><reference>1.0000005</reference></alpha-test>",
         [](const Pass* p) { EXPECT_EQ(p->getAttribute(osg::StateAttribute::ALPHAFUNC), shared()->alphaFuncGreater()); }},
        {"alpha greater half", "<alpha-test><comparison>greater</comparison><reference><use>half</use></reference></alpha-test>",
         [](const Pass* p) {
             auto* a = attribute<osg::AlphaFunc>(p, osg::StateAttribute::ALPHAFUNC);
             ASSERT_NE(a, nullptr);
             // A reference of 0.5 is far from 1, so the shared function cannot serve and a new one
             // carries the value.
             EXPECT_NE(a, shared()->alphaFuncGreater());
             EXPECT_EQ(a->getFunction(), osg::AlphaFunc::GREATER);
             EXPECT_FLOAT_EQ(a->getReferenceValue(), 0.5f);
         }},
        {"alpha default", "<alpha-test><reference>1</reference></alpha-test>",
         [](const Pass* p) {
             auto* a = attribute<osg::AlphaFunc>(p, osg::StateAttribute::ALPHAFUNC);
             ASSERT_NE(a, nullptr);
             // Without a comparison the function is ALWAYS, so a reference of 1 alone does not
             // select the shared "greater" function.
             EXPECT_EQ(a->getFunction(), osg::AlphaFunc::ALWAYS);
             EXPECT_FLOAT_EQ(a->getReferenceValue(), 1.0f);
         }},
        {"alpha switch", "<alpha-test>true</alpha-test>",
         [](const Pass* p) {
             EXPECT_EQ(mode(p, GL_ALPHA_TEST), ON);
             EXPECT_TRUE(p->getAttributeList().empty());
         }},
        {"alpha mode false", "<alpha-test><mode>false</mode><comparison>bogus</comparison></alpha-test>",
         [](const Pass* p) {
             // The comparison "bogus" would throw if it were looked up. No error is expected, so a
             // false "mode" must end the work before the names are read.
             EXPECT_EQ(mode(p, GL_ALPHA_TEST), OFF);
             EXPECT_TRUE(p->getAttributeList().empty());
         }},
        {"alpha long name", "<alpha-test><comparison>less-or-equal</comparison></alpha-test>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, "findAttr: could not find attribute less-or-equal"},

        // Depth and stencil.
        {"depth defaults", "<depth><function>lequal</function></depth>",
         [](const Pass* p) {
             auto* d = attribute<osg::Depth>(p, osg::StateAttribute::DEPTH);
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(d->getFunction(), osg::Depth::LEQUAL);
             // What is left out falls back to the full 0 to 1 range with depth writes on, and the
             // test itself is enabled.
             EXPECT_EQ(d->getZNear(), 0.0);
             EXPECT_EQ(d->getZFar(), 1.0);
             EXPECT_TRUE(d->getWriteMask());
             EXPECT_EQ(mode(p, GL_DEPTH_TEST), ON);
         }},
        {"depth disabled",
         "<depth><enabled><use>off</use></enabled><near>0.25</near><far>0.75</far><write-mask>false</write-mask></depth>",
         [](const Pass* p) {
             auto* d = attribute<osg::Depth>(p, osg::StateAttribute::DEPTH);
             ASSERT_NE(d, nullptr);
             // Quarters are exact in binary, so plain equality is enough here.
             EXPECT_EQ(d->getZNear(), 0.25);
             EXPECT_EQ(d->getZFar(), 0.75);
             EXPECT_FALSE(d->getWriteMask());
             // Disabling switches only the mode. The attribute is still set with its range and
             // write mask, unlike blend and alpha test, where a false "mode" sets no attribute.
             EXPECT_EQ(mode(p, GL_DEPTH_TEST), OFF);
         }},
        {"stencil defaults", "<stencil><value>0</value></stencil>",
         [](const Pass* p) {
             auto* s = attribute<osg::Stencil>(p, osg::StateAttribute::STENCIL);
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->getFunction(), osg::Stencil::ALWAYS);
             EXPECT_EQ(s->getFunctionRef(), 0);
             // The default mask has all bits set, so the whole stencil value takes part in the
             // comparison.
             EXPECT_EQ(s->getFunctionMask(), ~0u);
             EXPECT_EQ(s->getStencilFailOperation(), osg::Stencil::KEEP);
             EXPECT_EQ(s->getStencilPassAndDepthFailOperation(), osg::Stencil::KEEP);
             EXPECT_EQ(s->getStencilPassAndDepthPassOperation(), osg::Stencil::KEEP);
             EXPECT_EQ(mode(p, GL_STENCIL_TEST), ON);
         }},
        {"stencil full",
         "<stencil><function>less-or-equal</function><value>3</value><mask>255</mask>"
         "<stencil-fail>zero</stencil-fail><z-fail>increase-wrap</z-fail><pass>replace</pass></stencil>",
         [](const Pass* p) {
             auto* s = attribute<osg::Stencil>(p, osg::StateAttribute::STENCIL);
             ASSERT_NE(s, nullptr);
             // Stencil has its own names for comparisons: "less-or-equal" is right here but
             // refused by the alpha test, and "lequal", which depth accepts, is refused by stencil
             // in a later case.
             EXPECT_EQ(s->getFunction(), osg::Stencil::LEQUAL);
             EXPECT_EQ(s->getFunctionRef(), 3);
             EXPECT_EQ(s->getFunctionMask(), 255u);
             EXPECT_EQ(s->getStencilFailOperation(), osg::Stencil::ZERO);
             // The three operations follow the order of the tests: "stencil-fail" when the stencil
             // test fails, "z-fail" when it passes but depth fails, "pass" when both pass. Three
             // different values show that none are swapped.
             EXPECT_EQ(s->getStencilPassAndDepthFailOperation(), osg::Stencil::INCR_WRAP);
             EXPECT_EQ(s->getStencilPassAndDepthPassOperation(), osg::Stencil::REPLACE);
         }},
        {"stencil mode false", "<stencil><mode>false</mode></stencil>",
         [](const Pass* p) {
             // A false "mode" again gives no attribute, so the stencil defaults checked above are
             // not applied either.
             EXPECT_EQ(mode(p, GL_STENCIL_TEST), OFF);
             EXPECT_TRUE(p->getAttributeList().empty());
         }},
        {"stencil short name", "<stencil><function>lequal</function></stencil>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, "findAttr: could not find attribute lequal"},

        // Material faces.
        {"material faces",
         "<material><diffuse><r>1</r><g>0</g><b>0</b><a>1</a></diffuse>"
         "<diffuse-back><use>green</use></diffuse-back><emissive-front><r>0</r><g>0</g><b>1</b><a>1</a></emissive-front>"
         "<shininess>8</shininess><shininess-back>2</shininess-back>"
         "<color-mode>ambient-and-diffuse</color-mode></material>",
         [](const Pass* p) {
             auto* m = attribute<osg::Material>(p, osg::StateAttribute::MATERIAL);
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(m->getDiffuse(osg::Material::FRONT), osg::Vec4(1, 0, 0, 1));
             // The back value must win over the plain "diffuse", which leaves red on the front;
             // the green comes from the parameter of that name.
             EXPECT_EQ(m->getDiffuse(osg::Material::BACK), osg::Vec4(0, 1, 0, 1));
             EXPECT_EQ(m->getEmission(osg::Material::FRONT), osg::Vec4(0, 0, 1, 1));
             // A colour given for the front alone must not leak to the back.
             EXPECT_NE(m->getEmission(osg::Material::BACK), osg::Vec4(0, 0, 1, 1));
             EXPECT_FLOAT_EQ(m->getShininess(osg::Material::FRONT), 8.f);
             // The front keeps the plain value 8 while "shininess-back" sets the back to 2.
             EXPECT_FLOAT_EQ(m->getShininess(osg::Material::BACK), 2.f);
             EXPECT_EQ(m->getColorMode(), osg::Material::AMBIENT_AND_DIFFUSE);
             EXPECT_TRUE(p->getModeList().empty());
         }},
        {"material shininess default", "<material><color-mode>off</color-mode></material>",
         [](const Pass* p) {
             auto* m = attribute<osg::Material>(p, osg::StateAttribute::MATERIAL);
             ASSERT_NE(m, nullptr);
             // An absent shininess is 0. The colour mode, by contrast, is required: the next case
             // leaves it out and fails with "findAttr: empty property", without putting the
             // material on the pass.
             EXPECT_FLOAT_EQ(m->getShininess(osg::Material::FRONT), 0.f);
             EXPECT_EQ(m->getColorMode(), osg::Material::OFF);
         }},
        {"material without color-mode", "<material><diffuse><r>1</r><g>1</g><b>1</b><a>1</a></diffuse></material>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, "findAttr: empty property"},

        // Point: the maximum does not follow the size; attenuation components default to 1.
        {"point size", "<point><size>4</size></point>",
         [](const Pass* p) {
             auto* pt = attribute<osg::Point>(p, osg::StateAttribute::POINT);
             ASSERT_NE(pt, nullptr);
             EXPECT_FLOAT_EQ(pt->getMinSize(), 1.f);
             // Only "size" is given, so the limits stay at 1 even though the size of 4 lies above
             // them.
             EXPECT_FLOAT_EQ(pt->getMaxSize(), 1.f);
             EXPECT_FLOAT_EQ(pt->getSize(), 4.f);
             EXPECT_EQ(pt->getDistanceAttenuation(), osg::Vec3(1, 1, 1));
         }},
        {"point attenuation", "<point><min-size>2</min-size><attenuation><y>0.5</y></attenuation></point>",
         [](const Pass* p) {
             auto* pt = attribute<osg::Point>(p, osg::StateAttribute::POINT);
             ASSERT_NE(pt, nullptr);
             EXPECT_FLOAT_EQ(pt->getMinSize(), 2.f);
             // Only y is given as 0.5, so x and z come from the default and the vector is 1, 0.5,
             // 1.
             EXPECT_EQ(pt->getDistanceAttenuation(), osg::Vec3(1, 0.5f, 1));
         }},

        // Polygon mode and offset.
        {"polygon-mode front", "<polygon-mode><front>line</front></polygon-mode>",
         [](const Pass* p) {
             auto* pm = attribute<osg::PolygonMode>(p, osg::StateAttribute::POLYGONMODE);
             ASSERT_NE(pm, nullptr);
             EXPECT_EQ(pm->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::LINE);
             // The face that is not mentioned is filled, so "front" alone does not turn the whole
             // polygon into lines.
             EXPECT_EQ(pm->getMode(osg::PolygonMode::BACK), osg::PolygonMode::FILL);
             EXPECT_TRUE(p->getModeList().empty());
         }},
        {"polygon-offset", "<polygon-offset><factor>1</factor><units>2</units></polygon-offset>",
         [](const Pass* p) {
             auto* po = attribute<osg::PolygonOffset>(p, osg::StateAttribute::POLYGONOFFSET);
             ASSERT_NE(po, nullptr);
             EXPECT_FLOAT_EQ(po->getFactor(), 1.f);
             EXPECT_FLOAT_EQ(po->getUnits(), 2.f);
             // OVERRIDE makes this mode prevail over the settings of state sets further down the
             // scene graph, unless those are protected. The other modes checked in this table are
             // plain ON or OFF.
             EXPECT_EQ(mode(p, GL_POLYGON_OFFSET_FILL), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
         },
         nullptr, {{ZT_BULK, "zentor::PolygonOffsetBuilder::buildAttribute", "Set PolygonOffset to 12"}}},
        {"polygon-offset no units", "<polygon-offset><factor>-1.5</factor></polygon-offset>",
         [](const Pass* p) {
             auto* po = attribute<osg::PolygonOffset>(p, osg::StateAttribute::POLYGONOFFSET);
             ASSERT_NE(po, nullptr);
             EXPECT_FLOAT_EQ(po->getFactor(), -1.5f);
             // Missing units count as 0. The log joins factor and units without a separator, so
             // -1.5 and 0 read "-1.50", just as 1 and 2 read "12" in the case before.
             EXPECT_FLOAT_EQ(po->getUnits(), 0.f);
         },
         nullptr, {{ZT_BULK, "zentor::PolygonOffsetBuilder::buildAttribute", "Set PolygonOffset to -1.50"}}},

        // Rendering hint and render bin.
        {"hint", "<rendering-hint><use>hint</use></rendering-hint>",
         [](const Pass* p) { EXPECT_EQ(p->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN)); }},
        {"hint bad", "<rendering-hint>Opaque</rendering-hint>", [](const Pass* p) { EXPECT_TRUE(untouched(p)); },
         "findAttr: could not find attribute Opaque"},
        {"render-bin", "<render-bin><bin-number>10</bin-number><bin-name><use>bin</use></bin-name></render-bin>",
         [](const Pass* p) {
             // The bin is set only when both number and name are present. In the cases that
             // follow, a missing part logs its own alert and leaves the bin inherited; with both
             // missing both alerts appear, so the first does not end the checks.
             EXPECT_EQ(p->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
             EXPECT_EQ(p->getBinNumber(), 10);
             EXPECT_EQ(p->getBinName(), "DepthSortedBin");
         }},
        {"render-bin name only", "<render-bin><bin-name>RenderBin</bin-name></render-bin>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, nullptr, {{ZT_ALERT, kRenderBin, kNumberMissing}}},
        {"render-bin number only", "<render-bin><bin-number>3</bin-number></render-bin>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, nullptr, {{ZT_ALERT, kRenderBin, kNameMissing}}},
        {"render-bin empty", "<render-bin><active>true</active></render-bin>",
         [](const Pass* p) { EXPECT_TRUE(untouched(p)); }, nullptr,
         {{ZT_ALERT, kRenderBin, kNumberMissing}, {ZT_ALERT, kRenderBin, kNameMissing}}},

        // Defines and the pass name.
        {"define name only", "<define><name>SHADOWS</name></define>",
         [](const Pass* p) {
             auto d = p->getDefinePair("SHADOWS");
             ASSERT_NE(d, nullptr);
             // A define without a value is still switched on, with empty text as its value.
             EXPECT_EQ(d->first, "");
             EXPECT_EQ(d->second, ON);
         }},
        {"define value", "<define><name>LEVEL</name><value>3</value></define>",
         [](const Pass* p) {
             auto d = p->getDefinePair("LEVEL");
             ASSERT_NE(d, nullptr);
             // The value is kept as text, not as a number. A define without a name, in the next
             // case, sets nothing and logs nothing.
             EXPECT_EQ(d->first, "3");
         }},
        {"define without name", "<define><value>3</value></define>", [](const Pass* p) { EXPECT_TRUE(untouched(p)); }},
        {"name", "<name>shadow-pass</name>", [](const Pass* p) { EXPECT_EQ(p->getName(), "shadow-pass"); }},
        {"name empty", "<name></name>", [](const Pass* p) { EXPECT_TRUE(untouched(p)); }},
    };
    return table;
}

} // namespace

TEST(FixedFunctionBuilders, EdgeCases)
{
    for (const Case& c : cases()) {
        // Adds the row's label to failures inside its check, which would otherwise show only a
        // line of the table.
        SCOPED_TRACE(c.what);
        // Must exist before the build to catch its messages, and is renewed for each row so that
        // messages do not carry over.
        zttest::LogRecorder log(ZT_INPUT);
        Built built = buildPassElements(c.elements);
        // Stands a null error for the empty string, so an unexpected exception and a missing one
        // both fail here.
        EXPECT_EQ(built.error, c.error ? c.error : "");
        // Runs after a failed build as well, since the pass is created before the first element is
        // built. A fatal assertion in the check returns from the check alone, and the loop goes on
        // with the next row.
        c.check(built.pass.get());
        // Listed lines must be present, but further entries are tolerated in such a row; only a
        // row without a list demands silence.
        for (const LogLine& line : c.logs) EXPECT_TRUE(log.has(line.priority, line.function, line.message)) << line.message;
        if (c.logs.empty())
            for (const auto& e : log.entries()) ADD_FAILURE() << "unexpected log: " << e.function << ": " << e.message;
    }
}

// The elements with an "active" switch: false, or a "use" of a false
// parameter, skips the element; a "use" of a missing parameter builds it.
TEST(FixedFunctionBuilders, ActiveSwitch)
{
    // Each body is enough for its builder to set an attribute, so a missing attribute can only
    // come from the switch.
    const struct {
        const char* name;
        const char* body;
        osg::StateAttribute::Type type; // what a build puts on the pass
    } elements[] = {
        {"blend", "<source>one</source>", osg::StateAttribute::BLENDFUNC},
        {"alpha-test", "<comparison>less</comparison>", osg::StateAttribute::ALPHAFUNC},
        {"depth", "<function>less</function>", osg::StateAttribute::DEPTH},
        {"stencil", "<value>1</value>", osg::StateAttribute::STENCIL},
        {"material", "<color-mode>diffuse</color-mode>", osg::StateAttribute::MATERIAL},
        {"polygon-mode", "<front>point</front>", osg::StateAttribute::POLYGONMODE},
        {"polygon-offset", "<factor>1</factor><units>1</units>", osg::StateAttribute::POLYGONOFFSET},
    };
    // An empty text stands for no "active" at all, which builds. A "use" of a parameter that does
    // not exist also builds; only a value that resolves to false skips.
    const struct {
        const char* active;
        bool built;
    } switches[] = {{"", true},
                    {"<active>false</active>", false},
                    {"<active>0</active>", false},
                    {"<active>true</active>", true},
                    {"<active><use>off</use></active>", false},
                    {"<active><use>on</use></active>", true},
                    {"<active><use>nothing</use></active>", true}};
    // Seven elements by seven switches, 49 builds, each with an effect and a pass of its own.
    for (const auto& e : elements)
        for (const auto& s : switches) {
            // The switch goes before the body, for example
            // <depth><active>0</active><function>less</function></depth>.
            const std::string xml = std::string("<") + e.name + ">" + s.active + e.body + "</" + e.name + ">";
            SCOPED_TRACE(xml);
            Built built = buildPassElements(xml);
            EXPECT_EQ(built.error, "");
            EXPECT_EQ(built.pass->getAttribute(e.type) != nullptr, s.built);
            if (!s.built) {
                // The missing attribute is not enough: a skipped element must not switch its mode
                // either.
                EXPECT_TRUE(untouched(built.pass.get()));
            }
        }

    // The render bin, which sets no attribute.
    Built off = buildPassElements("<render-bin><active><use>off</use></active><bin-number>1</bin-number>"
                                  "<bin-name>RenderBin</bin-name></render-bin>");
    // Here the proof is the render bin mode, which must still be inherited although number and
    // name are both given.
    EXPECT_TRUE(untouched(off.pass.get()));
    Built on = buildPassElements("<render-bin><active><use>on</use></active><bin-number>1</bin-number>"
                                 "<bin-name>RenderBin</bin-name></render-bin>");
    EXPECT_EQ(on.pass->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
}

// What a builder set before a bad value stays on the pass.
TEST(FixedFunctionBuilders, StateBeforeABadNameStays)
{
    // Three elements with the bad name in the middle: lighting is done, the stencil lookup of
    // "bogus" throws, and the name is never reached.
    Built built = buildPassElements("<lighting>false</lighting><stencil><pass>bogus</pass></stencil><name>x</name>");
    EXPECT_EQ(built.error, "findAttr: could not find attribute bogus");
    EXPECT_EQ(mode(built.pass.get(), GL_LIGHTING), OFF);
    // The stencil attribute is put on the pass only after its names have been resolved, so no
    // half-filled one is found here.
    EXPECT_EQ(built.pass->getAttribute(osg::StateAttribute::STENCIL), nullptr);
    EXPECT_EQ(built.pass->getName(), "");
    // INHERIT and not OFF: the failed element did not touch its mode.
    EXPECT_EQ(mode(built.pass.get(), GL_STENCIL_TEST), INHERIT);
}

TEST(ApplyBlendFactors, NullStateSetIsRefused)
{
    // A null state set is reported through the return value, not by an exception.
    EXPECT_FALSE(applyBlendFactors(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    // With no factors the call still succeeds and sets a blend function from the defaults.
    EXPECT_TRUE(applyBlendFactors(ss.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    auto* b = dynamic_cast<osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(b, nullptr);
    // The defaults are the standard pair src-alpha and one-minus-src-alpha, yet this function
    // makes its own attribute; the shared one is what the "blend" element uses for that pair.
    EXPECT_NE(b, shared()->blendFuncAlpha());
    EXPECT_EQ(b->getSource(), GLenum(GL_SRC_ALPHA));
    EXPECT_EQ(b->getDestination(), GLenum(GL_ONE_MINUS_SRC_ALPHA));
}

namespace {

// A builder that does nothing. It only has to be a different object from the registered one, to
// show which of the two the registry keeps.
class OtherBuilder : public PassAttributeBuilder {
public:
    void buildAttribute(Effect*, Pass*, const ZTPropertyNode*, const ZTReaderWriterOptions*) override {}
};

} // namespace

// Linked whole like a program: every element's builder is in the registry
// before main, and a second registration of a name keeps the first.
TEST(FixedFunctionBuilders, AllElementsAreRegistered)
{
    const char* const names[] = {"alpha-test",  "alpha-to-coverage", "blend",  "color-mask",
                                 "cull-face",   "define",            "depth",  "rendering-hint",
                                 "lighting",    "material",          "name",   "point",
                                 "vertex-program-point-size",        "polygon-mode",
                                 "polygon-offset", "render-bin",     "shade-model", "stencil",
                                 "vertex-program-two-side"};
    // Nothing in this test registers these builders, so they must already be there when it runs.
    for (const char* name : names) EXPECT_NE(PassAttributeBuilder::find(name), nullptr) << name;
    // The test after this one counts on "fog" having no builder, to show how an unknown element is
    // treated.
    EXPECT_EQ(PassAttributeBuilder::find("fog"), nullptr);
    // Names are matched with their case.
    EXPECT_EQ(PassAttributeBuilder::find("Blend"), nullptr);

    PassAttributeBuilder* blend = PassAttributeBuilder::find("blend");
    EXPECT_NE(dynamic_cast<BlendBuilder*>(blend), nullptr);
    // The name is taken, so the registration is refused with false; the lookup below must still
    // give the very same builder as before.
    EXPECT_FALSE(registerPassAttributeBuilder("blend", new OtherBuilder));
    EXPECT_EQ(PassAttributeBuilder::find("blend"), blend);
}

// Through the technique builder, as an effect file's technique is built:
// the elements of one pass in document order, a "use" into the effect's
// parameters, an unknown element only logged.
TEST(FixedFunctionBuilders, BuiltAsATechniquesPass)
{
    // The unknown "fog" stands between known elements on purpose: the cull face and render bin
    // after it show that the rest of the pass is still built.
    const std::string xml = "<PropertyList>" + std::string(kParameters) +
                            "<technique><pass><lighting><use>lit</use></lighting><fog>true</fog>"
                            "<cull-face><use>cull</use></cull-face><render-bin><bin-number>2</bin-number>"
                            "<bin-name>RenderBin</bin-name></render-bin></pass></technique></PropertyList>";
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    readProperties(xml.data(), int(xml.size()), root.get());
    osg::ref_ptr<Effect> effect = new Effect;
    effect->root = root;
    // Needed before buildTechnique(), as "lit" and "cull" are looked up in this block.
    effect->parametersProp = root->getNode("parameters");

    zttest::LogRecorder log(ZT_INPUT);
    buildTechnique(effect.get(), root->getNode("technique"), nullptr);
    // Fatal on purpose, as the lines below index into the techniques and then the passes.
    ASSERT_EQ(effect->techniques.size(), 1u);
    ASSERT_EQ(effect->techniques[0]->passes.size(), 1u);
    // A plain pointer is enough, since the effect holds the technique and its pass until the end
    // of the test.
    const Pass* pass = effect->techniques[0]->passes[0].get();
    EXPECT_EQ(mode(pass, GL_LIGHTING), OFF);
    EXPECT_EQ(pass->getAttribute(osg::StateAttribute::CULLFACE), shared()->cullFaceBack());
    EXPECT_EQ(pass->getBinNumber(), 2);
    bool skipped = false;
    // Looks at the message alone. The skip must be logged, while in buildPassElements() an element
    // without a builder is an error.
    for (const auto& e : log.entries()) skipped |= e.message == "skipping unknown pass attribute fog";
    EXPECT_TRUE(skipped);
}
