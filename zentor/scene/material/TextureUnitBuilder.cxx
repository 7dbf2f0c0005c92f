/*
 * Turns one "texture-unit" element into texture attributes of a pass. The unit number is settled
 * first, because the texture, point sprite, environment, combiner and coordinate generator are all
 * attached under it. Names in the element become GL enums through lookup tables, and a name that
 * is not in its table raises BuilderException. Only the building of the texture catches that
 * exception and falls back to white; from the environment, combiner or generator it reaches the
 * caller of buildAttribute, with whatever was attached before still on the pass.
 */
#include <zentor/scene/material/TextureUnitBuilder.hxx>

#include <stdexcept>
#include <string>

#include <osg/PointSprite>
#include <osg/TexEnv>
#include <osg/TexEnvCombine>
#include <osg/TexGen>
#include <osg/Texture>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTVec4.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectParameters.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/material/TextureBuilder.hxx>

namespace zentor {

namespace {

constexpr auto ON = osg::StateAttribute::ON;

// The unit number of the element, or -1 when the element is to be skipped.
int textureUnit(const ZTPropertyNode* prop)
{
    // An element with neither "unit" nor "name" lands on unit 0. Where both are present "unit"
    // wins and "name" is not read.
    int unit = 0;
    if (const ZTPropertyNode* unitProp = prop->getChild("unit")) {
        unit = unitProp->getIntValue();
    } else if (const ZTPropertyNode* nameProp = prop->getChild("name")) {
        const std::string name = nameProp->getStringValue();
        try {
            // std::stoi skips leading blanks and stops at the first character that is no digit:
            // "3" gives 3, "2-detail" gives 2, while "detail" throws invalid_argument and falls
            // back to unit 0.
            unit = std::stoi(name, nullptr, 10);
        } catch (const std::invalid_argument& e) {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "can't decode name as texture unit " << e.what());
            unit = 0;
        } catch (const std::out_of_range&) {
            ZT_LOG(ZT_INPUT, ZT_ALERT,
                   "texture unit name '" << name << "' is out of range; skipping " << prop->getPath());
            return -1;
        }
    }
    // Checks numbers from either source, so a name such as "-2" is caught here too. With 32 units,
    // 31 passes and 32 is skipped.
    if (unit < 0 || unit >= kMaxTextureUnits) {
        ZT_LOG(ZT_INPUT, ZT_ALERT,
               "texture unit " << unit << " is outside 0 to " << kMaxTextureUnits - 1 << "; skipping "
                               << prop->getPath());
        return -1;
    }
    return unit;
}

osg::Vec4f vec4Value(const ZTPropertyNode* node)
{
    // Properties hold four doubles, while the OSG setters used here take floats, so precision is
    // narrowed at this point.
    return effect::toSingle(node->getValue<ZTVec4<double>>());
}

void setTexEnv(Effect* effect, Pass* pass, int unit, const ZTPropertyNode* envProp)
{
    // The environment hangs on its mode: without one no attribute is set, and a "color" given
    // alone has no effect.
    const ZTPropertyNode* modeProp = resolveEffectChild(effect, envProp, "mode");
    if (!modeProp) return;
    GLenum mode = GL_MODULATE;
    findAttr(texEnvModeNames, modeProp, mode);
    // Modulation multiplies texture and fragment colour and has no use for the environment colour.
    // That is why "color" is not read here and one attribute of the factory can serve these units.
    if (mode == GL_MODULATE) {
        pass->setTextureAttributeAndModes(unit, StateAttributeFactory::instance()->texEnvModulate(), ON);
        return;
    }
    // Other modes get an object of their own, since the colour set on it can differ from element
    // to element.
    osg::ref_ptr<osg::TexEnv> env = new osg::TexEnv(osg::TexEnv::Mode(mode));
    if (const ZTPropertyNode* color = resolveEffectChild(effect, envProp, "color")) env->setColor(vec4Value(color));
    pass->setTextureAttributeAndModes(unit, env.get(), ON);
}

} // namespace

void TextureUnitBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                        const ZTReaderWriterOptions* options)
{
    // Tested before the unit number is read, so an inactive element logs nothing about a bad unit
    // or name.
    if (!isActiveAttribute(effect, prop)) return;
    const int unit = textureUnit(prop);
    if (unit < 0) return;

    const ZTPropertyNode* typeProp = resolveEffectChild(effect, prop, "type");
    const std::string type = typeProp ? typeProp->getStringValue() : std::string("2d");
    osg::ref_ptr<osg::Texture> texture;
    try {
        // There are two ways to fail. An exception means a bad description and gives white below;
        // a null result, as for a type without builder or an unreadable image, sets no texture but
        // still lets the sprite, environment, combiner and generator through.
        texture = TextureBuilder::buildForType(effect, type, prop, options);
    } catch (const effect::BuilderException& e) {
        ZT_LOG(ZT_INPUT, ZT_DEBUG,
               e.getFormattedMessage() << ", maybe the reader did not set the filename attribute, "
                                       << "using white for type '" << type << "' on '" << pass->getName()
                                       << "', in " << prop->getPath());
        texture = StateAttributeFactory::instance()->whiteTexture2D();
    }

    // Independent of the texture: a unit whose texture came back null can still get its point
    // sprite.
    const ZTPropertyNode* spriteProp = resolveEffectChild(effect, prop, "point-sprite");
    if (spriteProp && spriteProp->getBoolValue())
        pass->setTextureAttributeAndModes(unit, new osg::PointSprite, ON);
    if (texture) pass->setTextureAttributeAndModes(unit, texture.get(), ON);

    if (const ZTPropertyNode* envProp = prop->getChild("environment")) setTexEnv(effect, pass, unit, envProp);
    // OSG files TexEnv and TexEnvCombine under the same attribute type, so in an element with
    // both, the combiner set here replaces the environment set just before. Swapping the two steps
    // would reverse which one wins.
    if (const ZTPropertyNode* combineProp = prop->getChild("texenv-combine"))
        if (osg::ref_ptr<osg::TexEnvCombine> combiner = makeTexEnvCombineAttribute(effect, combineProp, options))
            pass->setTextureAttributeAndModes(unit, combiner.get(), ON);
    if (const ZTPropertyNode* texGenProp = prop->getChild("texgen"))
        if (osg::ref_ptr<osg::TexGen> texGen = makeTexGenAttribute(effect, texGenProp))
            pass->setTextureAttributeAndModes(unit, texGen.get(), ON);
}

osg::ref_ptr<osg::TexEnvCombine> makeTexEnvCombineAttribute(Effect* effect, const ZTPropertyNode* prop,
                                                            const ZTReaderWriterOptions* options)
{
    if (!isActiveAttribute(effect, prop)) return nullptr;
    osg::ref_ptr<osg::TexEnvCombine> combiner = new osg::TexEnvCombine;
    using Setter = void (osg::TexEnvCombine::*)(GLint);
    // Ties a child name to the table that decodes it and the setter that receives the result. A
    // further combiner argument needs only another row, provided its setter takes a GLint.
    struct Key {
        const char* name;
        const AttrNameTable<GLenum>& table;
        Setter setter;
    };
    const Key keys[] = {
        {"combine-rgb", combineFunctionNames, &osg::TexEnvCombine::setCombine_RGB},
        {"combine-alpha", combineFunctionNames, &osg::TexEnvCombine::setCombine_Alpha},
        {"source0-rgb", combineSourceNames, &osg::TexEnvCombine::setSource0_RGB},
        {"source1-rgb", combineSourceNames, &osg::TexEnvCombine::setSource1_RGB},
        {"source2-rgb", combineSourceNames, &osg::TexEnvCombine::setSource2_RGB},
        {"source0-alpha", combineSourceNames, &osg::TexEnvCombine::setSource0_Alpha},
        {"source1-alpha", combineSourceNames, &osg::TexEnvCombine::setSource1_Alpha},
        {"source2-alpha", combineSourceNames, &osg::TexEnvCombine::setSource2_Alpha},
        {"operand0-rgb", combineOperandNames, &osg::TexEnvCombine::setOperand0_RGB},
        {"operand1-rgb", combineOperandNames, &osg::TexEnvCombine::setOperand1_RGB},
        {"operand2-rgb", combineOperandNames, &osg::TexEnvCombine::setOperand2_RGB},
        {"operand0-alpha", combineOperandNames, &osg::TexEnvCombine::setOperand0_Alpha},
        {"operand1-alpha", combineOperandNames, &osg::TexEnvCombine::setOperand1_Alpha},
        {"operand2-alpha", combineOperandNames, &osg::TexEnvCombine::setOperand2_Alpha},
    };
    for (const Key& key : keys) {
        // Arguments that are not given keep the defaults of osg::TexEnvCombine. The zero below is
        // never applied as a fallback, since an unknown name throws before the setter is reached.
        if (const ZTPropertyNode* child = resolveEffectChild(effect, prop, key.name)) {
            GLenum value = 0;
            findAttr(key.table, child, value);
            ((*combiner).*key.setter)(GLint(value));
        }
    }
    if (const ZTPropertyNode* scale = resolveEffectChild(effect, prop, "scale-rgb"))
        combiner->setScale_RGB(scale->getFloatValue());
    if (const ZTPropertyNode* scale = resolveEffectChild(effect, prop, "scale-alpha"))
        combiner->setScale_Alpha(scale->getFloatValue());
    // The child is passed on unresolved, together with the effect and options, because the binding
    // helper does the resolving. The four names are the colour's components in the order of the
    // vector.
    if (const ZTPropertyNode* color = prop->getChild("constant-color"))
        bindParameterVector<osg::Vec4f>(effect, color, combiner.get(), &osg::TexEnvCombine::setConstantColor,
                                        {"red", "green", "blue", "alpha"}, options);
    return combiner;
}

osg::ref_ptr<osg::TexGen> makeTexGenAttribute(Effect* effect, const ZTPropertyNode* prop)
{
    if (!isActiveAttribute(effect, prop)) return nullptr;
    osg::ref_ptr<osg::TexGen> texGen = new osg::TexGen;
    GLenum mode = GL_OBJECT_LINEAR;
    // GL_OBJECT_LINEAR only initialises the variable. A missing "mode" arrives as null and ends in
    // BuilderException, just as an unknown one does.
    findAttr(texGenModeNames, resolveEffectChild(effect, prop, "mode"), mode);
    texGen->setMode(osg::TexGen::Mode(mode));
    if (const ZTPropertyNode* planes = prop->getChild("planes")) {
        for (int i = 0; i < planes->nChildren(); ++i) {
            const ZTPropertyNode* planeProp = planes->getChild(i);
            int coord = 0;
            // The element name of the plane, such as "s" or "t", selects the coordinate. It is
            // decoded before the value is resolved, so an unknown name throws even where the value
            // would have been skipped.
            findAttr(texGenCoordNames, planeProp->getNameString(), coord);
            const ZTPropertyNode* value = resolveEffectNode(effect, planeProp);
            if (!value) {
                ZT_LOG(ZT_INPUT, ZT_ALERT, "texgen plane " << planeProp->getPath() << " uses no effect parameter; skipped");
                continue;
            }
            const osg::Vec4f p = vec4Value(value);
            // The four numbers go in as plane coefficients and are not normalised, so their scale
            // counts. In object-linear mode "0.5 0 0 0" for s gives s = 0.5 * x, and a repeating
            // texture then repeats every 2 units along x.
            texGen->setPlane(osg::TexGen::Coord(coord), osg::Plane(p[0], p[1], p[2], p[3]));
        }
    }
    return texGen;
}

namespace {
// Constructed during static initialisation, which puts the builder in place under its element name
// before any effect is read by main.
PassAttributeBuilder::Registrar<TextureUnitBuilder> registerTextureUnit("texture-unit");
} // namespace

} // namespace zentor
