/*
 * Translates the elements of a pass into OpenSceneGraph modes and attributes, one builder class
 * per element name. The registrars at the end enter each builder under its name during static
 * initialisation, and buildAttribute is then handed the element, the effect and the pass to fill.
 * Most builders resolve the element or its children against the effect first, so a value can come
 * from a parameter, and fall back to a default for a child that is left out. Several stop early
 * when isActiveAttribute says no. The builders keep no state of their own; the results live on the
 * pass.
 */
#include <zentor/scene/material/FixedFunctionBuilders.hxx>

#include <cmath>

#include <osg/AlphaFunc>
#include <osg/ColorMask>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Material>
#include <osg/Point>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/Stencil>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>

namespace zentor {

namespace {

// Plain ON or OFF without OVERRIDE or PROTECTED, so state further down the scene graph can still
// replace it.
constexpr osg::StateAttribute::GLModeValue onOff(bool on)
{
    return on ? osg::StateAttribute::ON : osg::StateAttribute::OFF;
}

// The four plain switches: the resolved element's boolean turns one mode on
// or off; an element that resolves to nothing leaves the pass alone.
void buildModeSwitch(const Effect* effect, Pass* pass, const ZTPropertyNode* prop, GLenum mode)
{
    const ZTPropertyNode* realProp = resolveEffectNode(effect, prop);
    if (realProp) pass->setMode(mode, onOff(realProp->getBoolValue()));
}

// Looks the resolved child up in the table when it is given; result keeps
// its default otherwise.
template <typename T, typename R>
void findChildAttr(const Effect* effect, const ZTPropertyNode* prop, const char* name,
                   const AttrNameTable<T>& table, R& result)
{
    if (const ZTPropertyNode* child = resolveEffectChild(effect, prop, name)) findAttr(table, child, result);
}

// The fallback applies only when the child does not resolve; a child that does resolve supplies
// its own value, even 0.
float childFloat(const Effect* effect, const ZTPropertyNode* prop, const char* name, float fallback)
{
    const ZTPropertyNode* child = resolveEffectChild(effect, prop, name);
    return child ? child->getFloatValue() : fallback;
}

} // namespace

// Switches fixed-function lighting only; the colours it works with come from the "material"
// element.
void LightingBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions*)
{
    buildModeSwitch(effect, pass, prop, GL_LIGHTING);
}

// When on, OpenGL picks between the front and back colours written by the vertex shader according
// to which way the polygon faces.
void VertexProgramTwoSideBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                                 const ZTReaderWriterOptions*)
{
    buildModeSwitch(effect, pass, prop, GL_VERTEX_PROGRAM_TWO_SIDE);
}

// When on, the point size comes from gl_PointSize in the vertex shader instead of the size set by
// the "point" element.
void VertexProgramPointSizeBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                                   const ZTReaderWriterOptions*)
{
    buildModeSwitch(effect, pass, prop, GL_VERTEX_PROGRAM_POINT_SIZE);
}

// Turns fragment alpha into a sample mask, so it has an effect only when drawing to a multisampled
// buffer.
void AlphaToCoverageBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                            const ZTReaderWriterOptions*)
{
    buildModeSwitch(effect, pass, prop, GL_SAMPLE_ALPHA_TO_COVERAGE);
}

// The text must match exactly. Any other value is logged and leaves the pass as it was, unlike the
// table lookups elsewhere here, which throw for an unknown name. The attribute is set without
// modes because osg::ShadeModel has none to enable.
void ShadeModelBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                       const ZTReaderWriterOptions*)
{
    const ZTPropertyNode* realProp = resolveEffectNode(effect, prop);
    if (!realProp) return;
    const std::string value = realProp->getStringValue();
    StateAttributeFactory* attrFact = StateAttributeFactory::instance();
    if (value == "flat")
        pass->setAttribute(attrFact->shadeModelFlat());
    else if (value == "smooth")
        pass->setAttribute(attrFact->shadeModelSmooth());
    else
        ZT_LOG(ZT_INPUT, ZT_ALERT, "invalid shade model property " << value);
}

void CullFaceBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions*)
{
    const ZTPropertyNode* realProp = resolveEffectNode(effect, prop);
    if (!realProp) {
        // Unlike most builders here, an element that resolves to nothing still changes the pass:
        // culling is switched off explicitly rather than inherited.
        pass->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
        return;
    }
    const std::string value = realProp->getStringValue();
    StateAttributeFactory* attrFact = StateAttributeFactory::instance();
    if (value == "front")
        pass->setAttributeAndModes(attrFact->cullFaceFront());
    else if (value == "back")
        pass->setAttributeAndModes(attrFact->cullFaceBack());
    else if (value == "front-back")
        pass->setAttributeAndModes(new osg::CullFace(osg::CullFace::FRONT_AND_BACK));
    else if (value == "off")
        pass->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    else
        ZT_LOG(ZT_INPUT, ZT_ALERT, "invalid cull face property " << value);
}

void ColorMaskBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                      const ZTReaderWriterOptions*)
{
    const ZTPropertyNode* realProp = resolveEffectNode(effect, prop);
    if (!realProp) return;
    const osg::Vec4f m = getColor(realProp);
    // A channel is written when its component is above zero, however small. A colour of (1, 0,
    // 0.2, 0) lets red and blue through and blocks green and alpha.
    pass->setAttributeAndModes(new osg::ColorMask(m.r() > 0, m.g() > 0, m.b() > 0, m.a() > 0));
}

// Accepts two forms. An element without children is a plain boolean for GL_BLEND; one with
// children describes the blend factors, with an optional "mode" that can switch the whole thing
// off.
void BlendBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                  const ZTReaderWriterOptions*)
{
    if (!isActiveAttribute(effect, prop)) return;
    const ZTPropertyNode* realProp = resolveEffectNode(effect, prop);
    if (!realProp) return;
    if (realProp->nChildren() == 0) {
        pass->setMode(GL_BLEND, onOff(realProp->getBoolValue()));
        return;
    }
    const ZTPropertyNode* modeProp = resolveEffectChild(effect, prop, "mode");
    // A missing "mode" counts as on. When it is false the factors are not looked at, so they can
    // stay in the effect while a parameter turns blending off.
    if (modeProp && !modeProp->getBoolValue()) {
        pass->setMode(GL_BLEND, osg::StateAttribute::OFF);
        return;
    }
    // Children that are left out arrive as null. For a source of src-alpha and a destination of
    // one, the first two nodes are set and the four separate rgb and alpha nodes are null.
    applyBlendFactors(pass, resolveEffectChild(effect, prop, "source"),
                      resolveEffectChild(effect, prop, "destination"), resolveEffectChild(effect, prop, "source-rgb"),
                      resolveEffectChild(effect, prop, "destination-rgb"),
                      resolveEffectChild(effect, prop, "source-alpha"),
                      resolveEffectChild(effect, prop, "destination-alpha"));
}

// Follows the same two forms as BlendBuilder: a bare boolean for the mode, or children with an
// optional "mode" that defaults to on. With children, the comparison defaults to always and the
// reference to 1.
void AlphaTestBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                      const ZTReaderWriterOptions*)
{
    if (!isActiveAttribute(effect, prop)) return;
    const ZTPropertyNode* realProp = resolveEffectNode(effect, prop);
    if (!realProp) return;
    if (realProp->nChildren() == 0) {
        pass->setMode(GL_ALPHA_TEST, onOff(realProp->getBoolValue()));
        return;
    }
    const ZTPropertyNode* modeProp = resolveEffectChild(effect, prop, "mode");
    if (modeProp && !modeProp->getBoolValue()) {
        pass->setMode(GL_ALPHA_TEST, osg::StateAttribute::OFF);
        return;
    }
    // The tables work in GLenum, and the osg enums are defined with the GL values, so the later
    // cast keeps the meaning. The same holds for depth, stencil, material and polygon mode below.
    GLenum func = GL_ALWAYS;
    findChildAttr(effect, prop, "comparison", alphaFuncNames, func);
    const float ref = childFloat(effect, prop, "reference", 1.0f);

    osg::ref_ptr<osg::AlphaFunc> alphaFunc;
    // The factory's attribute is used for "greater" with a reference within 1e-6 of 1, for example
    // when the reference is left out. A reference of 0.5 differs by 0.5 and gets an attribute of
    // its own.
    if (func == GL_GREATER && std::fabs(ref - 1.0f) <= 1e-6f)
        alphaFunc = StateAttributeFactory::instance()->alphaFuncGreater();
    else
        alphaFunc = new osg::AlphaFunc(static_cast<osg::AlphaFunc::ComparisonFunction>(func), ref);
    pass->setAttributeAndModes(alphaFunc.get());
}

// Works from children alone, so an active element with none of them still sets a complete depth
// state: less, range 0 to 1, writing on, test enabled.
void DepthBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                  const ZTReaderWriterOptions*)
{
    if (!isActiveAttribute(effect, prop)) return;
    GLenum func = GL_LESS;
    findChildAttr(effect, prop, "function", depthFuncNames, func);
    const ZTPropertyNode* nearProp = resolveEffectChild(effect, prop, "near");
    const ZTPropertyNode* farProp = resolveEffectChild(effect, prop, "far");
    const ZTPropertyNode* maskProp = resolveEffectChild(effect, prop, "write-mask");
    const ZTPropertyNode* enabledProp = resolveEffectChild(effect, prop, "enabled");
    osg::ref_ptr<osg::Depth> depth = new osg::Depth(static_cast<osg::Depth::Function>(func),
                                                    nearProp ? nearProp->getDoubleValue() : 0.0,
                                                    farProp ? farProp->getDoubleValue() : 1.0,
                                                    maskProp ? maskProp->getBoolValue() : true);
    // With "enabled" false the attribute is still set, but its mode is off. OpenGL then writes no
    // depth either, whatever "write-mask" says; to write depth without testing, keep the test
    // enabled and use an always-passing function.
    pass->setAttributeAndModes(depth.get(), onOff(enabledProp ? enabledProp->getBoolValue() : true));
}

// A false "mode" turns the test off before anything else is read. Otherwise each part left out
// takes a neutral default: the function always passes, the reference is 0, the mask has all bits
// set and the three operations keep the stored value.
void StencilBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                    const ZTReaderWriterOptions*)
{
    if (!isActiveAttribute(effect, prop)) return;
    const ZTPropertyNode* modeProp = resolveEffectChild(effect, prop, "mode");
    if (modeProp && !modeProp->getBoolValue()) {
        pass->setMode(GL_STENCIL_TEST, osg::StateAttribute::OFF);
        return;
    }
    GLenum func = GL_ALWAYS;
    findChildAttr(effect, prop, "function", stencilFuncNames, func);
    const ZTPropertyNode* valueProp = resolveEffectChild(effect, prop, "value");
    const ZTPropertyNode* maskProp = resolveEffectChild(effect, prop, "mask");
    const int ref = valueProp ? valueProp->getIntValue() : 0;
    // The cast keeps the bit pattern, so a mask of -1 means all bits, the same as leaving it out.
    const unsigned mask = maskProp ? static_cast<unsigned>(maskProp->getIntValue()) : ~0u;
    GLenum stencilFail = GL_KEEP, zFail = GL_KEEP, zPass = GL_KEEP;
    findChildAttr(effect, prop, "stencil-fail", stencilOpNames, stencilFail);
    findChildAttr(effect, prop, "z-fail", stencilOpNames, zFail);
    findChildAttr(effect, prop, "pass", stencilOpNames, zPass);

    osg::ref_ptr<osg::Stencil> stencil = new osg::Stencil;
    // This mask is applied to both the reference and the stored value in the comparison. It does
    // not limit which bits are written; the write mask keeps osg::Stencil's default.
    stencil->setFunction(static_cast<osg::Stencil::Function>(func), ref, mask);
    // The order matters: stencil test failed, stencil passed but depth failed, both passed.
    stencil->setOperation(static_cast<osg::Stencil::Operation>(stencilFail),
                          static_cast<osg::Stencil::Operation>(zFail), static_cast<osg::Stencil::Operation>(zPass));
    pass->setAttributeAndModes(stencil.get());
}

namespace {

using MaterialColorSetter = void (osg::Material::*)(osg::Material::Face, const osg::Vec4&);

// "<name>" sets both faces, then "<name>-front" and "<name>-back" one each.
void setMaterialColors(const Effect* effect, const ZTPropertyNode* prop, osg::Material* material,
                       const std::string& name, MaterialColorSetter set)
{
    const struct {
        const char* suffix;
        osg::Material::Face face;
    } faces[] = {{"", osg::Material::FRONT_AND_BACK}, {"-front", osg::Material::FRONT}, {"-back", osg::Material::BACK}};
    // The general entry comes first so that a face entry can replace it. With "ambient" red and
    // "ambient-back" blue, the front ends up red and the back blue. A colour not given at all
    // keeps osg::Material's default.
    for (const auto& f : faces)
        if (const ZTPropertyNode* color = resolveEffectChild(effect, prop, (name + f.suffix).c_str()))
            (material->*set)(f.face, getColor(color));
}

} // namespace

void MaterialBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions*)
{
    if (!isActiveAttribute(effect, prop)) return;
    osg::ref_ptr<osg::Material> material = new osg::Material;
    setMaterialColors(effect, prop, material.get(), "ambient", &osg::Material::setAmbient);
    setMaterialColors(effect, prop, material.get(), "diffuse", &osg::Material::setDiffuse);
    setMaterialColors(effect, prop, material.get(), "specular", &osg::Material::setSpecular);
    setMaterialColors(effect, prop, material.get(), "emissive", &osg::Material::setEmission);

    // Starts both faces at 0, then applies the general value before the ones for a single face, so
    // the more specific entry wins, as with the colours.
    material->setShininess(osg::Material::FRONT_AND_BACK, 0.0f);
    const struct {
        const char* name;
        osg::Material::Face face;
    } shininess[] = {{"shininess", osg::Material::FRONT_AND_BACK},
                     {"shininess-front", osg::Material::FRONT},
                     {"shininess-back", osg::Material::BACK}};
    for (const auto& s : shininess)
        if (const ZTPropertyNode* value = resolveEffectChild(effect, prop, s.name))
            material->setShininess(s.face, value->getFloatValue());

    // OFF means vertex colours do not replace any material colour, which makes the colours set
    // above the ones used in lighting.
    GLenum colorMode = osg::Material::OFF;
    findAttr(materialColorModeNames, resolveEffectChild(effect, prop, "color-mode"), colorMode);
    material->setColorMode(static_cast<osg::Material::ColorMode>(colorMode));
    // Adds no mode, so a material alone does not switch lighting on.
    pass->setAttribute(material.get());
}

void PointBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                  const ZTReaderWriterOptions*)
{
    const ZTPropertyNode* realProp = resolveEffectNode(effect, prop);
    if (!realProp) return;
    osg::ref_ptr<osg::Point> point = new osg::Point;
    // Each of the three sizes is 1 when left out.
    point->setMinSize(childFloat(effect, prop, "min-size", 1.0f));
    point->setMaxSize(childFloat(effect, prop, "max-size", 1.0f));
    point->setSize(childFloat(effect, prop, "size", 1.0f));
    // A component the attenuation leaves out keeps the value 1 it has
    // without an attenuation.
    osg::Vec3 attenuation(1.0f, 1.0f, 1.0f);
    if (const ZTPropertyNode* att = resolveEffectChild(effect, prop, "attenuation")) {
        // Components are read straight from the resolved attenuation node, so the "attenuation"
        // element can be a "use" but its x, y and z are not resolved themselves.
        attenuation.x() = att->getFloatValue("x", 1.0f);
        attenuation.y() = att->getFloatValue("y", 1.0f);
        attenuation.z() = att->getFloatValue("z", 1.0f);
    }
    // OpenGL divides the size by the square root of x + y*d + z*d*d, with d the distance to the
    // eye. With all three at 1, a point of size 10 at distance 1 is drawn at 10 / sqrt(3), about
    // 5.8, before the size limits.
    point->setDistanceAttenuation(attenuation);
    pass->setAttributeAndModes(point.get());
}

void PolygonModeBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                        const ZTReaderWriterOptions*)
{
    if (!isActiveAttribute(effect, prop)) return;
    osg::ref_ptr<osg::PolygonMode> polygonMode = new osg::PolygonMode;
    const struct {
        const char* name;
        osg::PolygonMode::Face face;
    } faces[] = {{"front", osg::PolygonMode::FRONT}, {"back", osg::PolygonMode::BACK}};
    for (const auto& f : faces) {
        // A face without an entry keeps osg::PolygonMode's default, filled, so "front" and "back"
        // can be given separately.
        if (const ZTPropertyNode* modeProp = resolveEffectChild(effect, prop, f.name)) {
            GLenum mode = GL_FILL;
            findAttr(polygonModeNames, modeProp, mode);
            polygonMode->setMode(f.face, static_cast<osg::PolygonMode::Mode>(mode));
        }
    }
    // Polygon mode has no GL switch to enable, so the attribute is set alone.
    pass->setAttribute(polygonMode.get());
}

void PolygonOffsetBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                          const ZTReaderWriterOptions*)
{
    if (!isActiveAttribute(effect, prop)) return;
    // A value left out is 0: no offset along that term.
    const float factor = childFloat(effect, prop, "factor", 0.0f);
    const float units = childFloat(effect, prop, "units", 0.0f);
    osg::ref_ptr<osg::PolygonOffset> offset = new osg::PolygonOffset(factor, units);
    ZT_LOG(ZT_INPUT, ZT_BULK, "Set PolygonOffset to " << factor << units);
    // OVERRIDE makes this offset win over one set lower in the scene graph unless that one is
    // PROTECTED. The total offset is factor times the polygon's depth slope plus units times the
    // smallest resolvable depth step; positive values push the surface away.
    pass->setAttributeAndModes(offset.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
}

void HintBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                 const ZTReaderWriterOptions*)
{
    const ZTPropertyNode* realProp = resolveEffectNode(effect, prop);
    if (!realProp) return;
    int hint = osg::StateSet::DEFAULT_BIN;
    findAttr(renderingHintNames, realProp, hint);
    // In osg::StateSet a hint is a shorthand that sets the render bin details, the same settings
    // RenderBinBuilder writes, so when a pass has both elements the one built last decides.
    pass->setRenderingHint(hint);
}

void RenderBinBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                      const ZTReaderWriterOptions*)
{
    if (!isActiveAttribute(effect, prop)) return;
    const ZTPropertyNode* binNumberProp = resolveEffectChild(effect, prop, "bin-number");
    const ZTPropertyNode* binNameProp = resolveEffectChild(effect, prop, "bin-name");
    // Both children are checked before returning, so an element missing both gets both messages.
    // Neither has a default, and a half-filled element leaves the bin unchanged.
    if (!binNumberProp) ZT_LOG(ZT_INPUT, ZT_ALERT, "No render bin number specified in render bin section");
    if (!binNameProp) ZT_LOG(ZT_INPUT, ZT_ALERT, "No render bin name specified in render bin section");
    if (!binNumberProp || !binNameProp) return;
    pass->setRenderBinDetails(binNumberProp->getIntValue(), binNameProp->getStringValue());
}

void DefineBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                   const ZTReaderWriterOptions*)
{
    const ZTPropertyNode* nameProp = resolveEffectChild(effect, prop, "name");
    if (!nameProp) return;
    const ZTPropertyNode* valueProp = resolveEffectChild(effect, prop, "value");
    if (valueProp)
        pass->setDefine(nameProp->getStringValue(), valueProp->getStringValue(), osg::StateAttribute::ON);
    else
        pass->setDefine(nameProp->getStringValue(), osg::StateAttribute::ON);
}

// Reads the element's own text without resolving it, so a "use" of a parameter is not followed
// here. An empty text keeps the name the pass already has.
void NameBuilder::buildAttribute(Effect*, Pass* pass, const ZTPropertyNode* prop, const ZTReaderWriterOptions*)
{
    const std::string name = prop->getStringValue();
    if (!name.empty()) pass->setName(name);
}

namespace {

// These objects exist for their constructors, which tie element names to builders before any
// effect is built. A new builder needs its class declared in the header and a line here; without
// the line its element name is not registered. The strings are the names effect files use, so
// changing one breaks the files that contain it.
PassAttributeBuilder::Registrar<LightingBuilder> registerLighting("lighting");
PassAttributeBuilder::Registrar<VertexProgramTwoSideBuilder> registerTwoSide("vertex-program-two-side");
PassAttributeBuilder::Registrar<VertexProgramPointSizeBuilder> registerPointSize("vertex-program-point-size");
PassAttributeBuilder::Registrar<AlphaToCoverageBuilder> registerAlphaToCoverage("alpha-to-coverage");
PassAttributeBuilder::Registrar<ShadeModelBuilder> registerShadeModel("shade-model");
PassAttributeBuilder::Registrar<CullFaceBuilder> registerCullFace("cull-face");
PassAttributeBuilder::Registrar<ColorMaskBuilder> registerColorMask("color-mask");
PassAttributeBuilder::Registrar<BlendBuilder> registerBlend("blend");
PassAttributeBuilder::Registrar<AlphaTestBuilder> registerAlphaTest("alpha-test");
PassAttributeBuilder::Registrar<DepthBuilder> registerDepth("depth");
PassAttributeBuilder::Registrar<StencilBuilder> registerStencil("stencil");
PassAttributeBuilder::Registrar<MaterialBuilder> registerMaterial("material");
PassAttributeBuilder::Registrar<PointBuilder> registerPoint("point");
PassAttributeBuilder::Registrar<PolygonModeBuilder> registerPolygonMode("polygon-mode");
PassAttributeBuilder::Registrar<PolygonOffsetBuilder> registerPolygonOffset("polygon-offset");
PassAttributeBuilder::Registrar<HintBuilder> registerHint("rendering-hint");
PassAttributeBuilder::Registrar<RenderBinBuilder> registerRenderBin("render-bin");
PassAttributeBuilder::Registrar<DefineBuilder> registerDefine("define");
PassAttributeBuilder::Registrar<NameBuilder> registerName("name");

} // namespace

} // namespace zentor
