// The model loader's animation step for the fuzz targets: every "animation"
// child of the fuzzed elements applied to the model in order, with its
// index, each exception caught so that one bad element fails alone.
//
//   fuzzing::animateElements(*elements, root.get(), props.get(), "fuzz.xml");
#pragma once

#include <osg/Node>

#include <zentor/props/props.hxx>
#include <zentor/scene/model/animation.hxx>
#include <zentor/structure/exception.hxx>

namespace fuzzing {

// Elements the predicate turns down are skipped and take no index.
template <typename Accept>
void animateElements(const ZTPropertyNode& elements, osg::Node* model, ZTPropertyNode* props, const char* path,
                     Accept accept)
{
    ZTAnimationData record;
    record.node = model;
    record.modelRoot = props;
    record.path = path;
    for (const auto& element : elements.getChildren("animation")) {
        if (!accept(*element)) continue;
        record.configNode = element.get();
        try {
            ZTAnimation::animate(record);
        } catch (const zt_exception&) {
        }
        ++record.index;
    }
}

inline void animateElements(const ZTPropertyNode& elements, osg::Node* model, ZTPropertyNode* props,
                            const char* path)
{
    animateElements(elements, model, props, path, [](const ZTPropertyNode&) { return true; });
}

} // namespace fuzzing
