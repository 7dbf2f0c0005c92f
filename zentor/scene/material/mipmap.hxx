// Mipmap chains built on the CPU with one reduction per colour channel.
#pragma once

#include <cstdint>

namespace osg {
class Image;
}

namespace zentor {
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
};

// The image with its whole mipmap chain, each level reduced from the one
// above with the channels' functions: a new image (reference count zero,
// the caller takes it) or, for an image with a side that is not a power of
// two, with "auto" functions or of a single texel, the image itself. The
// image passed in is never changed. Throws BuilderException when the image's
// channels mix "auto" and other functions.
osg::Image* computeMipmap(osg::Image* image, const MipmapControl& control);

} // namespace effect
} // namespace zentor
