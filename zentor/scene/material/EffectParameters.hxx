// Turning effect values into state: a constant is read once and set; a value
// that names a live property marks the receiving object dynamic and queues a
// deferred listener that keeps it in step once the effect meets a property
// root (see DeferredPropertyListener.hxx).
//
//   bindParameterValue<float>(effect, valueProp, uniform,
//                             static_cast<bool (osg::Uniform::*)(float)>(&osg::Uniform::set),
//                             options);
//   bindParameterVector<osg::Vec4f>(effect, valueProp, uniform,
//                                   static_cast<bool (osg::Uniform::*)(const osg::Vec4f&)>(&osg::Uniform::set),
//                                   {"x", "y", "z", "w"}, options);
#pragma once

#include <string>
#include <vector>

#include <osg/Object>

#include <zentor/scene/material/DeferredPropertyListener.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>


namespace zentor {

class ZTReaderWriterOptions;

// The absolute property paths of a vector's components named by the "use"
// children of prop: one "use" gives its path (made absolute under the
// options' property root) with each component name appended; exactly count
// "use" children give one path each (relative ones after the first's text).
// Empty for a null node and for any other number of "use" children.
// BuilderException "No property root to use with relative name " for a
// relative single "use" without a property root.
std::vector<std::string> collectVectorPropertyPaths(const ZTPropertyNode* prop,
                                                    const ZTReaderWriterOptions* options,
                                                    std::size_t count,
                                                    const std::vector<std::string>& names);

namespace effect {

template <typename V>
struct PropertyVector;

template <>
struct PropertyVector<osg::Vec3f> {
    using type = ZTVec3<double>;
};

template <>
struct PropertyVector<osg::Vec4f> {
    using type = ZTVec4<double>;
};

} // namespace effect

// A scalar value (int, float or bool) for the setter of object: set at once
// when constant, else followed through a queued ScalarChangeListener. A
// reference to a missing parameter sets nothing.
template <typename T, typename Obj, typename Setter>
void bindParameterValue(Effect* effect, const ZTPropertyNode* prop, Obj* object, Setter setter,
                        const ZTReaderWriterOptions* options)
{
    const ZTPropertyNode* node = resolveEffectNode(effect, prop);
    if (!node) return;
    if (node->nChildren() == 0) {
        (object->*setter)(node->getValue<T>());
        return;
    }
    object->setDataVariance(osg::Object::DYNAMIC);
    const std::string path = resolveGlobalPropertyPath(node, options);
    Effect::addDeferredPropertyListener(
        effect, new effect::ScalarChangeListener<T, Obj, Setter>(object, setter, path));
}

// A three- or four-component vector (osg::Vec3f or osg::Vec4f) for the setter
// of object: set at once when constant, else followed through a queued
// EffectExtendedPropListener over the component properties. BuilderException
// with an empty message when a reference gives no component paths.
template <typename VecT, typename Obj, typename Setter>
void bindParameterVector(Effect* effect, const ZTPropertyNode* prop, Obj* object, Setter setter,
                         const std::vector<std::string>& names, const ZTReaderWriterOptions* options)
{
    using PropVec = typename effect::PropertyVector<VecT>::type;
    const ZTPropertyNode* node = resolveEffectNode(effect, prop);
    if (!node) return;
    if (node->nChildren() == 0) {
        (object->*setter)(effect::toSingle(node->getValue<PropVec>()));
        return;
    }
    object->setDataVariance(osg::Object::DYNAMIC);
    const std::vector<std::string> paths = collectVectorPropertyPaths(
        node, options, static_cast<std::size_t>(effect::VectorTraits<PropVec>::size), names);
    if (paths.empty()) throw effect::BuilderException();
    using Functor = effect::OSGFunctor<VecT, Obj, Setter>;
    Effect::addDeferredPropertyListener(
        effect, new effect::EffectExtendedPropListener<PropVec, Functor>(Functor(object, setter), paths));
}

} // namespace zentor
