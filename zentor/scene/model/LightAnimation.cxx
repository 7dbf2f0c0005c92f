// "light" animations: a light node built from the animation element replaces
// the objects it names.
#include <zentor/scene/model/AnimationClasses.hxx>
#include <zentor/scene/material/ZTLight.hxx>

ZTLightAnimation::ZTLightAnimation(ZTAnimationData& data)
    : ZTAnimation(data),
      _light(zentor::ZTLight::createLightNode(data.configNode, data.modelRoot, true))
{
}

ZTLightAnimation::~ZTLightAnimation() = default;

void ZTLightAnimation::install(osg::Node& node)
{
    ZTAnimation::install(node);
    node.setNodeMask(0);
}

osg::Group* ZTLightAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("light animation node");
    parent.addChild(group.get());
    if (_light) group->addChild(_light.get());
    return group.get();
}
