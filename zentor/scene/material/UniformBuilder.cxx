/*
 * Reads a "uniform" element, settles its type and adds the matching uniform to the pass. The
 * uniform comes from UniformFactoryImpl, so equal requests share an object; two common cases are
 * then exchanged for static uniforms kept here. An element without name, value or a deducible type
 * is logged and adds nothing, while an unknown type name raises BuilderException.
 */
#include <zentor/scene/material/UniformBuilder.hxx>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/UniformFactory.hxx>

namespace zentor {

namespace {

// Every pass that uses these objects shares them, and STATIC tells OSG that they do not change
// while drawing. Their values must therefore stay as the constructor sets them.
struct SharedUniforms {
    SharedUniforms()
    {
        texture = new osg::Uniform(osg::Uniform::SAMPLER_2D, "texture");
        texture->set(0);
        texture->setDataVariance(osg::Object::STATIC);
        for (int i = 0; i < 3; ++i) {
            colorMode[i] = new osg::Uniform("colorMode", i);
            colorMode[i]->setDataVariance(osg::Object::STATIC);
        }
    }
    osg::ref_ptr<osg::Uniform> texture;
    osg::ref_ptr<osg::Uniform> colorMode[3];
};

// Made once, by whichever thread builds the first uniform.
const SharedUniforms& sharedUniforms()
{
    static const SharedUniforms uniforms;
    return uniforms;
}

// The uniform type of a value's stored type; UNDEFINED when there is none.
osg::Uniform::Type deduceType(const ZTPropertyNode* value)
{
    // Doubles map to FLOAT because the uniform factory binds scalars as float. Strings and other
    // stored types have no obvious uniform type and need an explicit "type".
    switch (value->getType()) {
    case ZTPropertyType::BOOL: return osg::Uniform::BOOL;
    case ZTPropertyType::INT: return osg::Uniform::INT;
    case ZTPropertyType::FLOAT:
    case ZTPropertyType::DOUBLE: return osg::Uniform::FLOAT;
    case ZTPropertyType::VEC3D: return osg::Uniform::FLOAT_VEC3;
    case ZTPropertyType::VEC4D: return osg::Uniform::FLOAT_VEC4;
    default: return osg::Uniform::UNDEFINED;
    }
}

PassAttributeBuilder::Registrar<UniformBuilder> registerUniformBuilder("uniform");

} // namespace

osg::Uniform* UniformBuilder::sharedTextureUniform() { return sharedUniforms().texture.get(); }

osg::Uniform* UniformBuilder::sharedColorModeUniform(int value)
{
    // The range test guards the array index; values outside 0 to 2 have no shared object.
    return value >= 0 && value < 3 ? sharedUniforms().colorMode[value].get() : nullptr;
}

void UniformBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                    const ZTReaderWriterOptions* options)
{
    sharedUniforms();
    if (!isActiveAttribute(effect, prop)) return;
    const ZTPropertyNode* nameProp = prop->getChild("name");
    const ZTPropertyNode* typeProp = prop->getChild("type");
    const ZTPropertyNode* valueProp = prop->getChild("value");
    if (!nameProp) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "No name for uniform property ");
        return;
    }
    const std::string name = nameProp->getStringValue();
    if (!valueProp) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "No value for uniform property " << name);
        return;
    }
    osg::Uniform::Type type = osg::Uniform::UNDEFINED;
    if (typeProp) {
        // An explicit type overrides the stored one, so an integer value can be declared as a
        // sampler.
        GLenum glType = 0;
        findAttr(uniformTypeNames, typeProp, glType);
        type = static_cast<osg::Uniform::Type>(glType);
    } else {
        type = deduceType(valueProp);
        if (type == osg::Uniform::UNDEFINED) {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "Can't deduce type of uniform " << name);
            return;
        }
    }

    osg::ref_ptr<osg::Uniform> uniform =
        UniformFactoryImpl::instance().getUniform(effect, name, type, valueProp, options);

    int value = 0;
    // OSG keeps a sampler's value as an integer, so this one read serves both types. If get fails,
    // the factory's uniform is kept.
    if ((type == osg::Uniform::SAMPLER_2D || type == osg::Uniform::INT) && uniform->get(value)) {
        // Name, type and value must all match. "colorMode" as int 2 becomes colorMode[2], whereas
        // 3 keeps the uniform of the factory.
        if (type == osg::Uniform::SAMPLER_2D && value == 0 && name == "texture")
            uniform = sharedUniforms().texture;
        else if (type == osg::Uniform::INT && value >= 0 && value < 3 && name == "colorMode")
            uniform = sharedUniforms().colorMode[value];
    }
    pass->addUniform(uniform.get(), osg::StateAttribute::ON);
}

} // namespace zentor
