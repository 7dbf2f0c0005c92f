// CPU mipmap chains of random sizes (powers of two and others, volumes
// too), pixel formats, data types and per-channel functions: no read or
// write may leave the image or the chain, whatever the reduction yields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <osg/Image>

#include <zentor/scene/material/BuilderException.hxx>
#include <zentor/scene/material/mipmap.hxx>

namespace {

const GLenum FORMATS[] = {GL_LUMINANCE, GL_DEPTH_COMPONENT, GL_ALPHA, GL_RGB, GL_RGBA,
                          GL_LUMINANCE_ALPHA, GL_BGR, GL_BGRA, GL_RED, GL_RG,
                          0x83F0 /* DXT1 RGB */, 0x83F3 /* DXT5 */};
const GLenum TYPES[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT,
                        GL_FLOAT, GL_HALF_FLOAT, GL_UNSIGNED_SHORT_5_6_5, GL_UNSIGNED_INT_8_8_8_8_REV};

template <typename T, std::size_t N>
T pick(const T (&table)[N], uint8_t byte)
{
    return table[byte % N];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 9) return 0;
    const GLenum format = pick(FORMATS, data[0]);
    const GLenum type = pick(TYPES, data[1]);
    // Sides 1..256 in either form: a power of two from the low bits or any
    // size from the byte.
    auto side = [](uint8_t b, uint8_t limit) { return (b & 0x80) ? 1 << ((b & 0x7F) % limit) : 1 + b % 100; };
    const int w = side(data[2], 9), h = side(data[3], 9), d = 1 + data[4] % 8;
    const zentor::effect::MipmapControl control(data[5] % 7, data[6] % 7, data[7] % 7, data[8] % 7);
    data += 9;
    size -= 9;

    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, d, format, type, 1 + (size ? data[0] % 2 * 3 : 0));
    if (!image->data()) return 0;
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    std::memcpy(image->data(), data, std::min<std::size_t>(size, image->getTotalSizeInBytes()));
    try {
        osg::ref_ptr<osg::Image> chain = zentor::effect::computeMipmap(image.get(), control);
        if (chain != image) {
            // Every level lies inside the chain's buffer.
            for (unsigned i = 0; i < chain->getNumMipmapLevels(); ++i)
                if (chain->getMipmapData(i) < chain->data() ||
                    chain->getMipmapData(i) > chain->data() + chain->getTotalSizeInBytesIncludingMipmaps())
                    __builtin_trap();
        }
    } catch (const zentor::effect::BuilderException&) {
    }
    return 0;
}
