// Mipmap chains built on the CPU with one reduction per colour channel,
// chosen in effect files by a texture's "mipmap-control":
//
//   <mipmap-control>
//     <function-r>max</function-r><function-g>min</function-g>
//     <function-b>min</function-b><function-a>average</function-a>
//   </mipmap-control>
//
//   MipmapControl control = effect::makeMipmapControl(effect, mipmapProp);
//   osg::ref_ptr<osg::Image> chain = effect::computeMipmap(image, control);
#pragma once

#include <cstdint>

#include <zentor/scene/material/EffectBuilder.hxx>

namespace osg {
class Image;
}

class ZTPropertyNode;

namespace zentor {

class Effect;

namespace effect {

// How the texels of one level are reduced to one texel of the next.
enum MipmapFunction : int32_t {
    MIPMAP_AUTO = 0,    // left to the scene graph library and the driver
    MIPMAP_AVERAGE = 1,
    MIPMAP_SUM = 2,
    MIPMAP_PRODUCT = 3,
    MIPMAP_MIN = 4,
    MIPMAP_MAX = 5,
};

// The functions of red, green, blue and alpha, in this order.
struct MipmapControl {
    int32_t functions[4] = {MIPMAP_AUTO, MIPMAP_AUTO, MIPMAP_AUTO, MIPMAP_AUTO};

    MipmapControl() = default;
    MipmapControl(int32_t r, int32_t g, int32_t b, int32_t a) : functions{r, g, b, a} {}
    int32_t operator[](int channel) const { return functions[channel]; }
    int32_t& operator[](int channel) { return functions[channel]; }
    bool operator==(const MipmapControl& rhs) const
    {
        for (int c = 0; c < 4; ++c)
            if (functions[c] != rhs.functions[c]) return false;
        return true;
    }
    bool operator!=(const MipmapControl& rhs) const { return !(*this == rhs); }
    bool operator<(const MipmapControl& rhs) const
    {
        for (int c = 0; c < 4; ++c)
            if (functions[c] != rhs.functions[c]) return functions[c] < rhs.functions[c];
        return false;
    }
};

// The names of the functions in effect files: "auto", "average", "sum",
// "product", "min", "max".
extern const AttrNameTable<int32_t> mipmapFunctionNames;

// The control of a "mipmap-control" element: "function-r", "function-g",
// "function-b" and "function-a" (each may "use" an effect parameter); an
// absent one stays "auto". BuilderException "findAttr: could not find
// attribute <name>" for a name not in mipmapFunctionNames.
MipmapControl makeMipmapControl(const Effect* effect, const ZTPropertyNode* prop);

// The image with its whole mipmap chain, each level reduced from the one
// above with the channels' functions: a new image (reference count zero,
// the caller takes it) or, for an image with a side that is not a power of
// two, with "auto" functions or of a single texel, the image itself. The
// image passed in is never changed. Throws BuilderException when the image's
// channels mix "auto" and other functions.
osg::Image* computeMipmap(osg::Image* image, const MipmapControl& control);

} // namespace effect
} // namespace zentor
