// The pass elements of effect files that set fixed-function state,
// render-bin placement, shader defines and the pass name:
//
//   <pass>
//     <lighting>false</lighting>
//     <cull-face>back</cull-face>
//     <blend><source>src-alpha</source><destination>one</destination></blend>
//     <alpha-test><comparison>greater</comparison><reference>0.5</reference></alpha-test>
//     <render-bin><bin-number>10</bin-number><bin-name>DepthSortedBin</bin-name></render-bin>
//   </pass>
//
// Each builder is registered under its element name at start-up and reads
// its values once, at build time; values may be written in place or be a
// "use" of an effect parameter. A value name missing from its table throws
// effect::BuilderException; what was set before stays on the pass.
#pragma once

#include <zentor/scene/material/EffectBuilder.hxx>

namespace zentor {

#define ZT_FIXED_FUNCTION_BUILDER(ClassName)                                                            \
    class ClassName : public PassAttributeBuilder {                                                     \
    public:                                                                                             \
        void buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,                     \
                            const ZTReaderWriterOptions* options) override;                             \
    }

ZT_FIXED_FUNCTION_BUILDER(LightingBuilder);               // "lighting"
ZT_FIXED_FUNCTION_BUILDER(VertexProgramTwoSideBuilder);   // "vertex-program-two-side"
ZT_FIXED_FUNCTION_BUILDER(VertexProgramPointSizeBuilder); // "vertex-program-point-size"
ZT_FIXED_FUNCTION_BUILDER(AlphaToCoverageBuilder);        // "alpha-to-coverage"
ZT_FIXED_FUNCTION_BUILDER(ShadeModelBuilder);             // "shade-model"
ZT_FIXED_FUNCTION_BUILDER(CullFaceBuilder);               // "cull-face"
ZT_FIXED_FUNCTION_BUILDER(ColorMaskBuilder);              // "color-mask"
ZT_FIXED_FUNCTION_BUILDER(BlendBuilder);                  // "blend"
ZT_FIXED_FUNCTION_BUILDER(AlphaTestBuilder);              // "alpha-test"
ZT_FIXED_FUNCTION_BUILDER(DepthBuilder);                  // "depth"
ZT_FIXED_FUNCTION_BUILDER(StencilBuilder);                // "stencil"
ZT_FIXED_FUNCTION_BUILDER(MaterialBuilder);               // "material"
ZT_FIXED_FUNCTION_BUILDER(PointBuilder);                  // "point"
ZT_FIXED_FUNCTION_BUILDER(PolygonModeBuilder);            // "polygon-mode"
ZT_FIXED_FUNCTION_BUILDER(PolygonOffsetBuilder);          // "polygon-offset"
ZT_FIXED_FUNCTION_BUILDER(HintBuilder);                   // "rendering-hint"
ZT_FIXED_FUNCTION_BUILDER(RenderBinBuilder);              // "render-bin"
ZT_FIXED_FUNCTION_BUILDER(DefineBuilder);                 // "define"
ZT_FIXED_FUNCTION_BUILDER(NameBuilder);                   // "name"

#undef ZT_FIXED_FUNCTION_BUILDER

} // namespace zentor
