// The model loader's animation step for the fuzz targets: every "animation"
// child of the fuzzed elements applied to the model in order, with its
// index, each exception caught so that one bad element fails alone. The
// reader options, when given, are the model's (its data root and paths).
//
//   fuzzing::animateElements(*elements, root.get(), props.get(), "fuzz.xml", options.get());
#pragma once

#include <osg/Node>
#include <osgDB/Options>

#include <zentor/props/props.hxx>
#include <zentor/scene/model/animation.hxx>
#include <zentor/structure/exception.hxx>

namespace fuzzing {

// Elements the predicate turns down are skipped and take no index.
template <typename Accept>
void animateElements(const ZTPropertyNode& elements, osg::Node* model, ZTPropertyNode* props, const char* path,
                     const osgDB::Options* options, Accept accept)
{
    ZTAnimationData record;
    record.node = model;
    record.modelRoot = props;
    record.options = options;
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
                            const char* path, const osgDB::Options* options = nullptr)
{
    animateElements(elements, model, props, path, options, [](const ZTPropertyNode&) { return true; });
}

} // namespace fuzzing
