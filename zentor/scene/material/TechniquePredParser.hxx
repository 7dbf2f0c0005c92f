// The parser of technique predicates and the property predicates.
//
//   <predicate>
//     <and>
//       <glsl-supported/>
//       <property>/sim/rendering/shaders/quality</property>
//     </and>
//   </predicate>
//
// Predicates share the expression language's element table. A "property" or
// "float-property" element read by this parser also watches its node: any
// change resets the technique's validity, so the predicate is evaluated again.
#pragma once

#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/structure/ExpressionParser.hxx>

namespace zentor {

class TechniquePredParser : public expression::ExpressionParser {
public:
    explicit TechniquePredParser(Technique* technique = nullptr) : _technique(technique) {}
    Technique* getTechnique() const { return _technique.get(); }
    void setTechnique(Technique* technique) { _technique = technique; }

private:
    osg::ref_ptr<Technique> _technique;
};

// Watches a property a predicate reads; a change resets the validity of the
// technique, while it still exists.
class EffectPropertyListener : public ZTPropertyChangeListener {
public:
    explicit EffectPropertyListener(Technique* technique) : _technique(technique) {}
    void valueChanged(ZTPropertyNode* node) override;

private:
    osg::observer_ptr<Technique> _technique;
};

// Readers of "property" (bool) and "float-property" (float): the element's
// text is a path under the model library's property root (created when
// missing). Without a property root they raise expression::ParseError.
Expression* readPropertyPredicate(const ZTPropertyNode* node, expression::Parser* parser);
Expression* readFloatPropertyPredicate(const ZTPropertyNode* node, expression::Parser* parser);

} // namespace zentor
