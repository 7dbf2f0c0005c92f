// Small helpers of the effect tests: property trees from XML text and bare
// effects over them.
#pragma once

#include <cstring>
#include <string>

#include <osg/ref_ptr>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>

namespace zttest {

// The tree of a property list written as XML, with vec3d/vec4d types read.
inline ZTSharedPtr<ZTPropertyNode> tree(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), root.get(), 0, true);
    return root;
}

// An effect of that name over the tree, with its "parameters" node; no
// techniques are built.
inline osg::ref_ptr<zentor::Effect> bareEffect(const std::string& name, const std::string& xml = "")
{
    osg::ref_ptr<zentor::Effect> effect = new zentor::Effect;
    effect->setEffectName(name);
    effect->root = tree(xml);
    effect->parametersProp = effect->root->getChild("parameters");
    return effect;
}

} // namespace zttest
