// The "uniform" pass element: one shader uniform from the children "name",
// "type" and "value", taken from the shared uniform cache.
//
//   <uniform>
//     <name>ov_diffuse</name>
//     <type>float-vec4</type>               <!-- optional for plain values -->
//     <value><use>material/diffuse</use></value>
//   </uniform>
//
// Without "type" the type follows the value's stored type (bool, int,
// float/double, vec3d, vec4d). The uniforms "texture" (sampler-2d, 0) and
// "colorMode" (int, 0 to 2) fold onto four process-wide static objects.
#pragma once

#include <osg/Uniform>

#include <zentor/scene/material/EffectBuilder.hxx>

namespace zentor {

class UniformBuilder : public PassAttributeBuilder {
public:
    void buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                        const ZTReaderWriterOptions* options) override;

    // The shared "texture" uniform and the shared "colorMode" uniform of a
    // value 0 to 2 (null outside).
    static osg::Uniform* sharedTextureUniform();
    static osg::Uniform* sharedColorModeUniform(int value);
};

} // namespace zentor
