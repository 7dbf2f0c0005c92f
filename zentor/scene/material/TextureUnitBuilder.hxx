// The "texture-unit" pass element: one texture unit of the pass, with its
// texture (built by the texture builder of its "type"), an optional point
// sprite, the fixed-function environment, combiner and coordinate
// generation:
//
//   <texture-unit>
//     <unit>1</unit>
//     <type>2d</type>
//     <image>Textures/detail.png</image>
//     <environment><mode>modulate</mode></environment>
//     <texgen>
//       <mode>eye-linear</mode>
//       <planes><s>1 0 0 0</s><t>0 1 0 0</t></planes>
//     </texgen>
//   </texture-unit>
//
// The unit number is "unit", else the leading decimal digits of "name"
// (the effect loader names units by their position). Numbers outside 0..31
// are logged and the element is skipped.
#pragma once

#include <osg/ref_ptr>

#include <zentor/scene/material/EffectBuilder.hxx>

namespace osg {
class TexEnvCombine;
class TexGen;
}

namespace zentor {

class TextureUnitBuilder : public PassAttributeBuilder {
public:
    void buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                        const ZTReaderWriterOptions* options) override;
};

// The combiner of a "texenv-combine" element; null when it is inactive.
// BuilderException for a name missing from its table.
osg::ref_ptr<osg::TexEnvCombine> makeTexEnvCombineAttribute(Effect* effect, const ZTPropertyNode* prop,
                                                            const ZTReaderWriterOptions* options);
// The generator of a "texgen" element; null when it is inactive.
// BuilderException for a missing or unknown "mode" and an unknown plane.
// A plane that "use"s no effect parameter is logged and skipped.
osg::ref_ptr<osg::TexGen> makeTexGenAttribute(Effect* effect, const ZTPropertyNode* prop);

// The texture units a state set may use.
constexpr int kMaxTextureUnits = 32;

} // namespace zentor
