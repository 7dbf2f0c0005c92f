// Entry points of the model extras that the XML model reader calls, until
// particle systems, text labels and material animations are in
// place. Each header names its class; this file goes when they arrive.
#include <mutex>

#include <zentor/props/props.hxx>
#include <zentor/scene/model/ParticlesGlobalManager.hxx>
#include <zentor/scene/model/ZTMaterialAnimation.hxx>
#include <zentor/scene/model/ZTText.hxx>

osg::ref_ptr<osg::Node> ZTText::appendText(const ZTPropertyNode*, ZTPropertyNode*,
                                           const osgDB::Options*)
{
    return nullptr;
}

ZTSharedPtr<ZTPropertyNode> ZTMaterialAnimation::createEffectProperties(const ZTPropertyNode* animProp)
{
    ZTSharedPtr<ZTPropertyNode> effect = new ZTPropertyNode;
    const bool offBase = animProp && (animProp->hasChild("diffuse") || animProp->hasChild("transparency"));
    effect->setStringValue("inherits-from",
                           offBase ? "Effects/material-off" : "Effects/material-diffuse");
    return effect;
}
