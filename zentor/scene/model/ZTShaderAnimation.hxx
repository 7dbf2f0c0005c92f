// "shader": with the shader "chrome", a fixed-function chrome look for the
// selected objects: a reflection texture through sphere-map coordinates,
// blended with their own texture by combiners and lit by a constant colour
// that update traversals of a zentor::ZTUpdateVisitor refresh from its
// lighting colours. Any other shader name gives a plain group.
//
// The chrome state set is built once per reflection texture object and
// shared while models use it; the cache itself keeps no state set (nor
// texture) alive.
#pragma once

#include <cstddef>

#include <osg/StateSet>
#include <osg/Texture2D>

#include <zentor/scene/model/animation.hxx>

class ZTShaderAnimation : public ZTAnimation {
public:
    explicit ZTShaderAnimation(ZTAnimationData& data);
    ~ZTShaderAnimation() override;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    // The shared chrome state set of a reflection texture (null is a texture
    // of its own kind: unit 1 without texture).
    static osg::ref_ptr<osg::StateSet> getChromeStateSet(osg::Texture2D* texture);
    // The number of state sets in the cache that are still in use.
    static std::size_t chromeCacheSize();

private:
    osg::ref_ptr<osg::Texture2D> _effectTexture;
};
