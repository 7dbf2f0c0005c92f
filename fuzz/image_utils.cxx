// Images of arbitrary format, type and size through the pixel readers,
// conversion, resizing into new and given images, scaled copies, copies and
// mipmaps.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zentor/scene/material/mipmap.hxx>
#include <zentor/scene/material/BuilderException.hxx>
#include <zentor/scene/util/ImageUtils.hxx>

namespace {
// An input byte modulo the table's length picks the entry, so byte 12 of 11 formats gives GL_RED.
// Adding or moving entries here or in TYPES changes which image a saved input produces.
const GLenum FORMATS[] = {GL_DEPTH_COMPONENT, GL_RED, GL_ALPHA, GL_RGB, GL_RGBA, GL_LUMINANCE,
                          GL_LUMINANCE_ALPHA, GL_BGR, GL_BGRA, 0x83F0, 0x83F1};
const GLenum TYPES[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT,
                        GL_FLOAT, GL_UNSIGNED_BYTE_3_3_2, GL_UNSIGNED_SHORT_5_5_5_1, GL_HALF_FLOAT,
                        GL_UNSIGNED_INT_8_8_8_8_REV};

// Takes five header bytes and then pixels off the front of the input, advancing data and size so
// that the next call reads on from there. Returns null if the header is short or no pixels were
// allocated.
osg::ref_ptr<osg::Image> makeImage(const uint8_t*& data, size_t& size)
{
    if (size < 5) return nullptr;
    GLenum format = FORMATS[data[0] % (sizeof FORMATS / sizeof *FORMATS)];
    GLenum type = TYPES[data[1] % (sizeof TYPES / sizeof *TYPES)];
    // Sizes are never zero: width and height run from 1 to 17, depth from 1 to 3.
    int w = 1 + data[2] % 17, h = 1 + data[3] % 17, d = 1 + data[4] % 3;
    data += 5;
    size -= 5;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, d, format, type, 1);
    if (!image->data()) return nullptr;
    // Short input leaves the remaining pixels zero: a 4x4x1 GL_RGBA, GL_UNSIGNED_BYTE image needs
    // 64 bytes, so 20 left fill five pixels.
    size_t n = std::min<size_t>(size, image->getTotalSizeInBytes());
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    std::memcpy(image->data(), data, n);
    data += n;
    size -= n;
    return image;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using zentor::ImageUtils;
    osg::ref_ptr<osg::Image> a = makeImage(data, size);
    // Built from what the first image left, so often null; only the two-image calls need it.
    osg::ref_ptr<osg::Image> b = makeImage(data, size);
    if (!a) return 0;
    osg::ref_ptr<osg::Image> converted = ImageUtils::convert(a.get(), GL_RGBA, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Image> out;
    // The added 1 keeps each size positive after integer division: 17x17 becomes 26x9, and a
    // height of 1 stays 1.
    ImageUtils::resizeImage(a.get(), 1 + a->s() * 3 / 2, 1 + a->t() / 2, out, 0, true);
    osg::ref_ptr<osg::Image> larger = ImageUtils::scaledCopy(a.get(), 1 + a->s() * 5 / 3, 1 + a->t() * 2);
    osg::ref_ptr<osg::Image> smaller = ImageUtils::scaledCopy(a.get(), 1 + a->s() / 3, 1 + a->t() / 2);
    if (b) {
        // A second reference, so b still holds its image if resizing replaces given.
        osg::ref_ptr<osg::Image> given = b;
        ImageUtils::resizeImage(a.get(), a->s(), a->t(), given, 0, false);
        ImageUtils::resizeImage(a.get(), 7, 5, given, 1, true);
        ImageUtils::copyPixels(a.get(), b.get());
        ImageUtils::copyAsSubImage(a.get(), b.get(), 1, 1);
        ImageUtils::mixImages(b.get(), a.get(), 0.5f);
    }
    ImageUtils::hasTransparency(a.get());
    ImageUtils::isSingleColor(a.get());
    osg::ref_ptr<osg::Image> sharp = ImageUtils::sharpenImage(a.get());
    osg::ref_ptr<osg::Image> chain = ImageUtils::buildMipmaps(a.get());
    // Only the builder's exception is an accepted outcome; another type would end the run as a
    // failure.
    try {
        osg::ref_ptr<osg::Image> mip = zentor::effect::computeMipmap(
            a.get(), zentor::effect::MipmapControl(1, 2, 4, 5));
    } catch (const zentor::effect::BuilderException&) {
    }
    return 0;
}
