/*
 * Turns property elements of technique predicates into expressions that read a property node, and
 * resets a technique when such a node changes. Registrars at the end bind element names to reader
 * functions; the two property readers go through one template that differs only in value type. A
 * listener is attached only when the parser is a TechniquePredParser with a technique set, so
 * setTechnique must come before the predicate is read.
 */
#include <zentor/scene/material/TechniquePredParser.hxx>

#include <zentor/scene/util/ZTDataFiles.hxx>

namespace zentor {

void EffectPropertyListener::valueChanged(ZTPropertyNode*)
{
    // The lock fails once the technique has been destroyed, and the change is then ignored.
    osg::ref_ptr<Technique> technique;
    if (_technique.lock(technique)) technique->resetValidity();
}

namespace {

template <typename T>
Expression* readPropertyExpression(const ZTPropertyNode* node, expression::Parser* parser)
{
    ZTPropertyNode* root = ZTDataFiles::getPropertyRoot();
    const std::string path = node->getStringValue();
    if (!root) throw expression::ParseError("no property root for the property predicate " + path);
    ZTPropertyNode* target = root->getNode(path, true);
    if (!target) throw expression::ParseError("invalid property path in predicate: " + path);
    auto* e = new PropertyExpression<T>(target);
    // Other expression parsers can reach these readers too; for them the cast gives null and the
    // expression gets no listener.
    if (auto* predParser = dynamic_cast<TechniquePredParser*>(parser)) {
        if (Technique* technique = predParser->getTechnique()) {
            auto* listener = new EffectPropertyListener(technique);
            e->setPropertyListener(listener);
            target->addChangeListener(listener, false);
        }
    }
    return e;
}

} // namespace

Expression* readPropertyPredicate(const ZTPropertyNode* node, expression::Parser* parser)
{
    return readPropertyExpression<bool>(node, parser);
}

Expression* readFloatPropertyPredicate(const ZTPropertyNode* node, expression::Parser* parser)
{
    return readPropertyExpression<float>(node, parser);
}

namespace {

expression::ExpParserRegistrar propertyRegistrar("property", readPropertyPredicate);
expression::ExpParserRegistrar floatPropertyRegistrar("float-property", readFloatPropertyPredicate);
expression::ExpParserRegistrar extensionRegistrar("extension-supported", readExtensionSupportedPredicate);
expression::ExpParserRegistrar glVersionRegistrar("glversion", readGLVersionPredicate);
expression::ExpParserRegistrar glslRegistrar("glsl-supported", readGLSLSupportedPredicate);
expression::ExpParserRegistrar shaderLanguageRegistrar("shader-language", readShaderLanguagePredicate);

} // namespace

} // namespace zentor
