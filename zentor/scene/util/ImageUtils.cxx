/*
 * Reads and writes osg::Image pixels as float RGBA values, and builds conversion, scaling, image
 * tests, blending, filters and mipmap chains on top of that. getReader and getWriter turn a pixel
 * format and data type into a function; PixelReader and PixelWriter keep that function with the
 * image's strides and its normalized flag, and the operations loop over the pair. A format without
 * a reader gives white and one without a writer stores nothing, so operations that have to report
 * failure test for this before they loop. Images made here are returned with no reference held,
 * except the shared one of getEmptyImage.
 */
#include <zentor/scene/util/ImageUtils.hxx>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <osg/UserDataContainer>
#include <osg/ValueObject>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {

// Key of the user value that marks an image whose integers are read and written as plain numbers
// instead of fractions. It is stored on the object itself, so every image made from another has to
// be given it again.
const char* const UNNORMALIZED = "osgEarth.unnormalized";

#ifndef GL_COMPRESSED_RGB_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#endif

// ---- components -------------------------------------------------------------

template <typename T> struct Component;
// Signed types are scaled by 2^(bits-1), so an int8_t of -128 reads as -1.0 and 127 as about
// 0.992. Unsigned types are scaled by their largest value, so a uint8_t of 255 reads as 1.0.
template <> struct Component<int8_t> { static constexpr double scale = 128.0; };
template <> struct Component<uint8_t> { static constexpr double scale = 255.0; };
template <> struct Component<int16_t> { static constexpr double scale = 32768.0; };
template <> struct Component<uint16_t> { static constexpr double scale = 65535.0; };
template <> struct Component<int32_t> { static constexpr double scale = 2147483648.0; };
template <> struct Component<uint32_t> { static constexpr double scale = 4294967295.0; };

// The bytes are copied out because p need not be aligned for T. The scaling is done in double, so
// a 32-bit integer loses precision only in the last step to float.
template <typename T> float readComponent(const unsigned char* p, bool normalized)
{
    T c;
    std::memcpy(&c, p, sizeof c);
    if (normalized) return float(double(c) * (1.0 / Component<T>::scale));
    return float(c);
}
// Floats pass through as they are, whatever the normalized flag says.
template <> float readComponent<float>(const unsigned char* p, bool)
{
    float c;
    std::memcpy(&c, p, sizeof c);
    return c;
}

// Truncation toward zero into 64 bits; values no integer can hold become 0
// or the nearest end, never undefined behaviour.
int64_t truncate64(double x)
{
    // Only NaN differs from itself.
    if (!(x == x)) return 0;
    // 9.2e18 lies just below 2^63 (about 9.223e18), so whatever passes both tests fits the cast
    // below.
    if (x >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (x <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return int64_t(x);
}

// Integers keep the low bits of the truncated value: writers wrap, they do
// not clamp.
template <typename T> void writeComponent(unsigned char* p, float v, bool normalized)
{
    // Truncated, not rounded: 0.5 into a normalized uint8_t is 127.5 and stores 127. With the
    // marker set, 300 into a uint8_t keeps its low eight bits and stores 44.
    double x = normalized ? double(v) * Component<T>::scale : double(v);
    // The step through uint64_t makes the narrowing modular for negative values too: -1 becomes
    // all one bits in an unsigned T.
    T c = T(uint64_t(truncate64(x)));
    std::memcpy(p, &c, sizeof c);
}
template <> void writeComponent<float>(unsigned char* p, float v, bool)
{
    std::memcpy(p, &v, sizeof v);
}

// ---- pixel layouts ------------------------------------------------------------

struct Single { // depth, red, luminance
    // Each layout gives n, the number of components stored per pixel, in(), which spreads them
    // into RGBA, and out(), which picks them back. A lone value fills red, green and blue when
    // read, but only red is kept when written.
    static constexpr int n = 1;
    static osg::Vec4f in(const float* c) { return {c[0], c[0], c[0], 1.0f}; }
    static void out(const osg::Vec4f& v, float* c) { c[0] = v.r(); }
};
// Colour reads as white, so only the alpha of such an image has an effect; on writing, the colour
// is dropped.
struct Alpha {
    static constexpr int n = 1;
    static osg::Vec4f in(const float* c) { return {1.0f, 1.0f, 1.0f, c[0]}; }
    static void out(const osg::Vec4f& v, float* c) { c[0] = v.a(); }
};
struct RGB {
    static constexpr int n = 3;
    static osg::Vec4f in(const float* c) { return {c[0], c[1], c[2], 1.0f}; }
    static void out(const osg::Vec4f& v, float* c) { c[0] = v.r(); c[1] = v.g(); c[2] = v.b(); }
};
struct RGBA {
    static constexpr int n = 4;
    static osg::Vec4f in(const float* c) { return {c[0], c[1], c[2], c[3]}; }
    static void out(const osg::Vec4f& v, float* c) { c[0] = v.r(); c[1] = v.g(); c[2] = v.b(); c[3] = v.a(); }
};
// Two components per pixel: the first fills all three colours, the second is alpha. Writing takes
// red as the luminance and does not average the colours.
struct LumAlpha {
    static constexpr int n = 2;
    static osg::Vec4f in(const float* c) { return {c[0], c[0], c[0], c[1]}; }
    static void out(const osg::Vec4f& v, float* c) { c[0] = v.r(); c[1] = v.a(); }
};
// Red and blue swap places both ways, so the rest of the code sees RGBA order whatever the memory
// order.
struct BGR {
    static constexpr int n = 3;
    static osg::Vec4f in(const float* c) { return {c[2], c[1], c[0], 1.0f}; }
    static void out(const osg::Vec4f& v, float* c) { c[0] = v.b(); c[1] = v.g(); c[2] = v.r(); }
};
struct BGRA {
    static constexpr int n = 4;
    static osg::Vec4f in(const float* c) { return {c[2], c[1], c[0], c[3]}; }
    static void out(const osg::Vec4f& v, float* c) { c[0] = v.b(); c[1] = v.g(); c[2] = v.r(); c[3] = v.a(); }
};

using PR = ImageUtils::PixelReader;
using PW = ImageUtils::PixelWriter;

// The common reader: L gives the number and order of components, T their storage type. The
// components lie sizeof(T) apart from the address data() gives, and there is no bounds check, so
// the caller keeps s, t, r and m inside the image.
template <class L, typename T> osg::Vec4f readPixel(const PR& pr, int s, int t, int r, int m)
{
    const unsigned char* p = pr.data(s, t, r, m);
    float c[4] = {0, 0, 0, 0};
    for (int i = 0; i < L::n; ++i) c[i] = readComponent<T>(p + i * sizeof(T), pr.normalized());
    return L::in(c);
}

// Mirror of readPixel. out() sets just the first L::n entries of c, and the loop reads no further
// than those.
template <class L, typename T> void writePixel(const PW& pw, const osg::Vec4f& v, int s, int t, int r, int m)
{
    unsigned char* p = pw.data(s, t, r, m);
    float c[4];
    L::out(v, c);
    for (int i = 0; i < L::n; ++i) writeComponent<T>(p + i * sizeof(T), c[i], pw.normalized());
}

// Stands in wherever no real reader exists. White is also a possible pixel, so code that has to
// tell the two apart asks the reader whether it is a fallback instead of looking at the value.
osg::Vec4f readFallback(const PR&, int, int, int, int) { return {1.0f, 1.0f, 1.0f, 1.0f}; }
void writeNothing(const PW&, const osg::Vec4f&, int, int, int, int) {}

osg::Vec4f read332(const PR& pr, int s, int t, int r, int m)
{
    // Red is the top three bits, green the next three and blue the lowest two, hence the divisor 3
    // for blue. 0xE3 (111 000 11) reads as red 1, green 0, blue 1.
    unsigned int b = *pr.data(s, t, r, m);
    return {float(b >> 5) / 7.0f, float((b >> 2) & 7) / 7.0f, float(b & 3) / 3.0f, 1.0f};
}

osg::Vec4f read5551(const PR& pr, int s, int t, int r, int m)
{
    // From the top: five bits each of red, green and blue, then one bit of alpha. The word is
    // taken in the machine's byte order, and write5551 stores it the same way.
    uint16_t w;
    std::memcpy(&w, pr.data(s, t, r, m), 2);
    return {float(w >> 11) / 31.0f, float((w >> 6) & 0x1F) / 31.0f, float((w >> 1) & 0x1F) / 31.0f,
            float(w & 1)};
}

// The 3-3-2 writer stores nothing; the 3-3-2 reader still reads such images.
void write332(const PW&, const osg::Vec4f&, int, int, int, int) {}

void write5551(const PW& pw, const osg::Vec4f& v, int s, int t, int r, int m)
{
    // Each colour is taken to 0..255 and then loses its low three bits: 1.0 gives 255 and 255 >> 3
    // = 31, 0.5 gives 127 and then 15.
    auto channel = [](float x) { return uint32_t(truncate64(double(x) * 255.0)); };
    // The masks keep an oversized green or blue from spilling into the channel above it; red needs
    // none, since the cut to 16 bits below drops its excess. Alpha has a single bit, set from 0.15
    // upwards.
    uint32_t w = ((channel(v.r()) >> 3) << 11) | (((channel(v.g()) >> 3) << 6) & 0x7FF) |
                 (((channel(v.b()) >> 3) << 1) & 0x3F) | (v.a() >= 0.15f ? 1u : 0u);
    uint16_t word = uint16_t(w);
    std::memcpy(pw.data(s, t, r, m), &word, 2);
}

// Green has six bits and so is divided by 63, the other two by 31. Alpha is 1.
osg::Vec4f colour565(unsigned int c)
{
    return {float(c >> 11) / 31.0f, float((c >> 5) & 0x3F) / 63.0f, float(c & 0x1F) / 31.0f, 1.0f};
}

// DXT1 reads level 0 whatever level is asked for. Blocks outside the image's
// data read as the fallback white.
osg::Vec4f readDXT1(const PR& pr, int s, int t, int, int)
{
    // The blocks are addressed here from the image itself, because a single pixel has no byte
    // address of its own in block-compressed data.
    const osg::Image* image = pr.image();
    if (s < 0 || t < 0 || !image->data()) return readFallback(pr, s, t, 0, 0);
    // A partly filled block at the edge is stored whole: a width of 5 needs (5 + 3) / 4 = 2 blocks
    // per row.
    uint64_t blocksPerRow = std::max(1, (image->s() + 3) / 4);
    // Each 4 x 4 block takes 8 bytes. In an image 16 wide, pixel (5, 9) lies in block 1 + 2 * 4 =
    // 9, at byte 72.
    uint64_t offset = (uint64_t(s / 4) + uint64_t(t / 4) * blocksPerRow) * 8;
    if (offset + 8 > image->getTotalSizeInBytesIncludingMipmaps()) return readFallback(pr, s, t, 0, 0);
    const unsigned char* block = image->data() + offset;
    // Two colours of 16 bits, low byte first, put together byte by byte so that the machine's byte
    // order does not matter. The four bytes after them hold a 2-bit palette index for each of the
    // 16 pixels.
    unsigned int c0 = block[0] | (block[1] << 8);
    unsigned int c1 = block[2] | (block[3] << 8);
    uint32_t bits = uint32_t(block[4]) | (uint32_t(block[5]) << 8) | (uint32_t(block[6]) << 16) |
                    (uint32_t(block[7]) << 24);
    osg::Vec4f colour[4];
    colour[0] = colour565(c0);
    colour[1] = colour565(c1);
    // The order of the two stored colours picks the palette: with c0 above c1, two blends at
    // thirds lie between them; otherwise there is one midpoint and the fourth entry is black. The
    // comparison has to be on the raw 16-bit words.
    if (c1 < c0) {
        colour[2] = colour[0] * (2.0f / 3.0f) + colour[1] * (1.0f / 3.0f);
        colour[3] = colour[0] * (1.0f / 3.0f) + colour[1] * (2.0f / 3.0f);
    } else {
        colour[2] = (colour[0] + colour[1]) * 0.5f;
        colour[3] = osg::Vec4f(0, 0, 0, 1);
    }
    // Indices run along the row first, lowest bits first. Pixel (1, 2) of a block is number 9, so
    // its index sits at bits 18 and 19.
    int shift = 2 * (4 * (t % 4) + (s % 4));
    return colour[(bits >> shift) & 3];
}

// An unlisted type gives readFallback, not null, so a null test on the result of getReader only
// finds unknown pixel formats. PixelReader therefore compares with readFallback as well. The two
// packed types ignore L, as their functions fix the channel order themselves.
template <class L> ImageUtils::ReaderFunction readerFor(GLenum type)
{
    switch (type) {
    case GL_BYTE: return &readPixel<L, int8_t>;
    case GL_UNSIGNED_BYTE:
    // On a little-endian machine this packed type lies in memory as four bytes in component order,
    // so it reads like plain bytes. writerFor does not list it: such images can be read but not
    // written.
    case GL_UNSIGNED_INT_8_8_8_8_REV: return &readPixel<L, uint8_t>;
    case GL_SHORT: return &readPixel<L, int16_t>;
    case GL_UNSIGNED_SHORT: return &readPixel<L, uint16_t>;
    case GL_INT: return &readPixel<L, int32_t>;
    case GL_UNSIGNED_INT: return &readPixel<L, uint32_t>;
    case GL_FLOAT: return &readPixel<L, float>;
    case GL_UNSIGNED_BYTE_3_3_2: return &read332;
    case GL_UNSIGNED_SHORT_5_5_5_1: return &read5551;
    default: return &readFallback;
    }
}

// Unlike readerFor, an unlisted type gives null, which callers take as "cannot be written". The
// 3-3-2 type does get a function, though that one stores nothing.
template <class L> ImageUtils::WriterFunction writerFor(GLenum type)
{
    switch (type) {
    case GL_BYTE: return &writePixel<L, int8_t>;
    case GL_UNSIGNED_BYTE: return &writePixel<L, uint8_t>;
    case GL_SHORT: return &writePixel<L, int16_t>;
    case GL_UNSIGNED_SHORT: return &writePixel<L, uint16_t>;
    case GL_INT: return &writePixel<L, int32_t>;
    case GL_UNSIGNED_INT: return &writePixel<L, uint32_t>;
    case GL_FLOAT: return &writePixel<L, float>;
    case GL_UNSIGNED_BYTE_3_3_2: return &write332;
    case GL_UNSIGNED_SHORT_5_5_5_1: return &write5551;
    default: return nullptr;
    }
}

// True when pixels [0, w) x [0, h) x [0, d) of level m, addressed as the
// readers and writers do, lie inside the image's data.
bool spans(const osg::Image* image, unsigned int w, unsigned int h, unsigned int d, unsigned int m)
{
    // No data means no pixel can be addressed, even for an empty box; this test has to come before
    // the one for emptiness.
    if (!image || !image->data()) return false;
    if (w == 0 || h == 0 || d == 0) return true;
    // Level 0 is let through without asking, so an image without stored mipmaps still passes for
    // its base level.
    if (m > 0 && m >= image->getNumMipmapLevels()) return false;
    uint64_t bits = osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType());
    uint64_t pixel = bits / 8;
    uint64_t row = osg::Image::computeRowWidthInBytes(image->s(), image->getPixelFormat(),
                                                      image->getDataType(), image->getPacking());
    uint64_t layer = row * uint64_t(image->t());
    // One past the last byte of the last pixel, with the strides shifted by m as in data(). For
    // level 0 of an RGB byte image 10 wide with 4-byte packing the row is 32 bytes, so a box of 10
    // x 2 x 1 ends at 27 + 3 + 32 = 62. A pixel smaller than a byte still counts as one byte.
    uint64_t end = image->getMipmapOffset(m) + (w - 1) * pixel + std::max<uint64_t>(pixel, 1) +
                   uint64_t(h - 1) * (row >> m) + uint64_t(d - 1) * (layer >> m);
    return end <= image->getTotalSizeInBytesIncludingMipmaps();
}

// A new image with every byte zero, or null when allocateImage leaves it without data. The ref_ptr
// frees the image on the early return; release() then hands it out without a reference, so the
// caller has to take one.
osg::Image* newImage(int s, int t, int r, GLenum format, GLenum type, int packing, GLint internal)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, r, format, type, packing);
    if (!image->data()) return nullptr;
    image->setInternalTextureFormat(internal);
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    return image.release();
}

// v & (v - 1) clears the lowest set bit, which leaves zero only when there was just one: 8 & 7 =
// 0, but 12 & 11 = 8. Zero and negative sizes are ruled out first.
bool isPOT(int v) { return v > 0 && (v & (v - 1)) == 0; }

} // namespace

// The smallest power of two not below the magnitude of value: 100 and -100 give 128, 64 stays 64,
// 0 stays 0. Only the low 17 bits of the magnitude count, so the result never exceeds 131072 and
// the doubling loop cannot overflow.
int32_t nextPowerOfTwo(int32_t value)
{
    // Negated as unsigned, because the most negative int32_t has no positive counterpart.
    uint32_t v = (value < 0 ? 0u - uint32_t(value) : uint32_t(value)) & 0x1FFFFu;
    if (v == 0) return 0;
    uint32_t p = 1;
    while (p < v) p <<= 1;
    return int32_t(p);
}

// ---- readers and writers --------------------------------------------------------

ImageUtils::ReaderFunction ImageUtils::fallbackReader() { return &readFallback; }

// Null only for a pixel format not listed here; see readerFor for unlisted data types.
ImageUtils::ReaderFunction ImageUtils::getReader(GLenum format, GLenum type)
{
    switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_RED:
    case GL_LUMINANCE: return readerFor<Single>(type);
    case GL_ALPHA: return readerFor<Alpha>(type);
    case GL_RGB: return readerFor<RGB>(type);
    case GL_RGBA: return readerFor<RGBA>(type);
    case GL_LUMINANCE_ALPHA: return readerFor<LumAlpha>(type);
    case GL_BGR: return readerFor<BGR>(type);
    case GL_BGRA: return readerFor<BGRA>(type);
    // Here the format alone fixes the layout of the data, so type is not looked at.
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT: return &readDXT1;
    default: return nullptr;
    }
}

// Every format and type with a writer also has a real reader, but not the other way round: DXT1
// can only be read. Functions that need output in the source's own format have to ask here first.
ImageUtils::WriterFunction ImageUtils::getWriter(GLenum format, GLenum type)
{
    switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_RED:
    case GL_LUMINANCE: return writerFor<Single>(type);
    case GL_ALPHA: return writerFor<Alpha>(type);
    case GL_RGB: return writerFor<RGB>(type);
    case GL_RGBA: return writerFor<RGBA>(type);
    case GL_LUMINANCE_ALPHA: return writerFor<LumAlpha>(type);
    case GL_BGR: return writerFor<BGR>(type);
    case GL_BGRA: return writerFor<BGRA>(type);
    default: return nullptr;
    }
}

// The strides are worked out once, so that reading a pixel is only address arithmetic and one call
// through a pointer. The function starts as readFallback, which never touches the image; a reader
// on a null image, or on one without data, can therefore still be called and gives white.
ImageUtils::PixelReader::PixelReader(const osg::Image* image)
    : _image(image), _normalized(ImageUtils::isNormalized(image)), _pixelBytes(0), _rowBytes(0),
      _layerBytes(0), _function(&readFallback)
{
    if (!image) {
        _fallback = true;
        return;
    }
    GLenum f = image->getPixelFormat(), t = image->getDataType();
    _pixelBytes = osg::Image::computePixelSizeInBits(f, t) / 8;
    // Includes the padding at the row's end: five RGB byte pixels take 15 bytes, but 16 with a
    // packing of 4.
    _rowBytes = osg::Image::computeRowWidthInBytes(image->s(), f, t, image->getPacking());
    _layerBytes = _rowBytes * image->t();
    ReaderFunction r = getReader(f, t);
    if (r && r != &readFallback && image->data())
        _function = r;
    else
        _fallback = true;
}

// Needs an image with data, as it adds to the base pointer unchecked. Level 0 uses the full row
// stride; for a higher level it is halved once per level, so a 1024-byte row steps by 512 at level
// 1.
const unsigned char* ImageUtils::PixelReader::data(int s, int t, int r, int m) const
{
    if (m == 0)
        return _image->data() + s * _pixelBytes + t * _rowBytes + r * _layerBytes;
    return _image->getMipmapData(m) + s * _pixelBytes + t * (_rowBytes >> m) + r * (_layerBytes >> m);
}

// u and v run from 0 to 1, from the centre of the first pixel to that of the last: in a width of
// 5, u = 0.5 is pixel 2 and u = 1 is pixel 4. Values outside that range are not clamped, so the
// caller has to do it.
osg::Vec4f ImageUtils::PixelReader::sample(double u, double v, int r, int m) const
{
    if (!_image) return readFallback(*this, 0, 0, 0, 0);
    double x = u * (_image->s() - 1), y = v * (_image->t() - 1);
    if (!_bilinear) return read(int(x), int(y), r, m);
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    // At u = 1 the right-hand neighbour would lie past the edge; clamped, it is the last pixel
    // again and its weight is 0.
    int x1 = std::min(x0 + 1, _image->s() - 1), y1 = std::min(y0 + 1, _image->t() - 1);
    float fx = float(x - x0), fy = float(y - y0);
    osg::Vec4f a = read(x0, y0, r, m), b = read(x1, y0, r, m);
    osg::Vec4f c = read(x0, y1, r, m), d = read(x1, y1, r, m);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// Until a writer is found and the image has data, the function is writeNothing and the writer does
// not count as valid. Callers test hasWriter() before a loop so as not to report success for
// pixels that were dropped.
ImageUtils::PixelWriter::PixelWriter(osg::Image* image)
    : _image(image), _normalized(ImageUtils::isNormalized(image)), _pixelBytes(0), _rowBytes(0),
      _layerBytes(0), _function(&writeNothing)
{
    if (!image) return;
    GLenum f = image->getPixelFormat(), t = image->getDataType();
    _pixelBytes = osg::Image::computePixelSizeInBits(f, t) / 8;
    _rowBytes = osg::Image::computeRowWidthInBytes(image->s(), f, t, image->getPacking());
    _layerBytes = _rowBytes * image->t();
    WriterFunction w = getWriter(f, t);
    if (w && image->data()) {
        _function = w;
        _valid = true;
    }
}

// Has to stay the same arithmetic as PixelReader::data, since premultiplyAlpha and others read and
// write one image through the pair.
unsigned char* ImageUtils::PixelWriter::data(int s, int t, int r, int m) const
{
    if (m == 0)
        return _image->data() + s * _pixelBytes + t * _rowBytes + r * _layerBytes;
    return _image->getMipmapData(m) + s * _pixelBytes + t * (_rowBytes >> m) + r * (_layerBytes >> m);
}

// ---- the unnormalised marker -------------------------------------------------

bool ImageUtils::isMarkedUnnormalized(const osg::Object* object)
{
    bool value = false;
    // Both are needed: getUserValue tells whether the value exists, value tells what it is. An
    // image marked with false counts the same as one without a mark.
    return object && object->getUserValue(UNNORMALIZED, value) && value;
}

// Images are normalized unless marked otherwise, and so is a null image, which lets the reader and
// writer constructors ask before they test for null.
bool ImageUtils::isNormalized(const osg::Image* image) { return !isMarkedUnnormalized(image); }

void ImageUtils::setUnnormalized(osg::Object* object, bool unnormalized)
{
    if (!object) return;
    osg::UserDataContainer* udc = object->getOrCreateUserDataContainer();
    // When the name is not found, the index is not below the number of user objects, which is what
    // the next test relies on.
    unsigned int i = udc->getUserObjectIndex(UNNORMALIZED);
    if (i < udc->getNumUserObjects()) {
        if (auto* b = dynamic_cast<osg::BoolValueObject*>(udc->getUserObject(i))) {
            b->setValue(unnormalized);
            return;
        }
        // An object of another type under this name has to go before the new one is added, or a
        // lookup by name could still find the old one.
        udc->removeUserObject(i);
    }
    udc->addUserObject(new osg::BoolValueObject(UNNORMALIZED, unnormalized));
}

// ---- conversion -------------------------------------------------------------------

bool ImageUtils::canConvert(const osg::Image* image, GLenum format, GLenum type)
{
    // Asks only whether the functions exist, not whether the image has data.
    return image && getReader(image->getPixelFormat(), image->getDataType()) && getWriter(format, type);
}

osg::Image* ImageUtils::cloneImage(const osg::Image* image)
{
    if (!image) return nullptr;
    osg::Image* copy = osg::clone(image, osg::CopyOp::DEEP_COPY_ALL);
    // Raises the modified count, so that a texture using the copy uploads it.
    if (copy) copy->dirty();
    return copy;
}

// Three ways: a plain clone when nothing has to change, a direct byte loop for RGB to RGBA, and
// the reader and writer pair for the rest. The result is always a new image, or null when there is
// no way to convert.
osg::Image* ImageUtils::convert(const osg::Image* image, GLenum format, GLenum type)
{
    if (!image) return nullptr;
    GLenum f = image->getPixelFormat(), t = image->getDataType();
    if (f == format && t == type) {
        if (t != GL_UNSIGNED_BYTE) return cloneImage(image);
        // RGB and RGBA bytes are cloned only if their internal format is already the sized one.
        // Otherwise, like other byte formats, they go on to the general path, which gives the copy
        // the internal format chosen there.
        GLint internal = image->getInternalTextureFormat();
        if ((f == GL_RGB && internal == GL_RGB8) || (f == GL_RGBA && internal == GL_RGBA8))
            return cloneImage(image);
    } else if (format == GL_RGBA && type == GL_UNSIGNED_BYTE && f == GL_RGB && t == GL_UNSIGNED_BYTE) {
        if (!image->data()) return nullptr;
        osg::Image* out = newImage(image->s(), image->t(), image->r(), GL_RGBA, GL_UNSIGNED_BYTE, 1, GL_RGBA8);
        if (!out) return nullptr;
        unsigned char* d = out->data();
        for (int r = 0; r < image->r(); ++r)
            for (int row = 0; row < image->t(); ++row) {
                // Each source row is looked up afresh because it may end in padding. The target
                // has packing 1, so d can run straight through all rows and layers.
                const unsigned char* s = image->data(0, row, r);
                for (int col = 0; col < image->s(); ++col, s += 3) {
                    *d++ = s[0];
                    *d++ = s[1];
                    *d++ = s[2];
                    *d++ = 255;
                }
            }
        return out;
    }
    if (!canConvert(image, format, type)) return nullptr;
    GLint internal = format;
    if (type == GL_UNSIGNED_BYTE && format == GL_RGB) internal = GL_RGB8;
    if (type == GL_UNSIGNED_BYTE && format == GL_RGBA) internal = GL_RGBA8;
    osg::Image* out = newImage(image->s(), image->t(), image->r(), format, type, 1, internal);
    if (!out) return nullptr;
    // Has to come before copyPixels: the PixelWriter there reads the marker once, when it is
    // constructed. Set later, the values would already have been scaled as fractions.
    setUnnormalized(out, !isNormalized(image));
    copyPixels(image, out);
    return out;
}

// Copies the part both images have in common, counted from pixel (0, 0, 0), and leaves the rest of
// destination alone. Formats may differ, as each pixel passes through float RGBA.
void ImageUtils::copyPixels(const osg::Image* source, osg::Image* destination)
{
    if (!source || !destination || !source->data()) return;
    PixelReader read(source);
    PixelWriter write(destination);
    if (!write.hasWriter()) return;
    unsigned int w = std::min(source->s(), destination->s());
    unsigned int h = std::min(source->t(), destination->t());
    unsigned int d = std::min(source->r(), destination->r());
    if (!spans(destination, w, h, d, 0)) return;
    for (unsigned int r = 0; r < d; ++r)
        for (unsigned int t = 0; t < h; ++t)
            for (unsigned int s = 0; s < w; ++s) write(read(s, t, r), s, t, r);
}

// With an empty output a new image is made; with a given one, the pixels go into the chosen level
// in that image's own format, and its size is not changed. On failure an image made here is
// dropped again, while a given one stays with the caller.
bool ImageUtils::resizeImage(const osg::Image* input, unsigned int width, unsigned int height,
                             osg::ref_ptr<osg::Image>& output, unsigned int level, bool bilinear)
{
    if (!input || !input->data() || input->s() <= 0 || input->t() <= 0) return false;
    GLenum f = input->getPixelFormat(), t = input->getDataType();
    if (!getReader(f, t)) return false;
    if (output.valid() && !getWriter(output->getPixelFormat(), output->getDataType())) return false;

    bool created = false;
    if (output.valid()) {
        output->setInternalTextureFormat(input->getInternalTextureFormat());
    } else {
        osg::ref_ptr<osg::Image> made = new osg::Image;
        // An input that can be read but not written, such as DXT1, is decoded into RGBA bytes
        // instead of keeping its format.
        if (getWriter(f, t)) {
            made->allocateImage(width, height, input->r(), f, t, input->getPacking());
            made->setInternalTextureFormat(input->getInternalTextureFormat());
            setUnnormalized(made.get(), !isNormalized(input));
        } else {
            made->allocateImage(width, height, input->r(), GL_RGBA, GL_UNSIGNED_BYTE, 1);
            made->setInternalTextureFormat(GL_RGBA8);
        }
        // Without data is accepted only for an empty target size, which counts as success further
        // down.
        if (!made->data() && width > 0 && height > 0) return false;
        output = made;
        created = true;
    }
    auto fail = [&]() {
        if (created) output = nullptr;
        return false;
    };

    osg::Image* out = output.get();
    // A given output must hold the whole result at that level.
    if (width > 0 && height > 0 && !spans(out, width, height, input->r(), level)) return fail();

    // With equal size and layout the bytes can be copied in one go, padding included. Every
    // property that affects the layout is compared, as one difference would shift rows or change
    // what the bytes mean.
    if (width == unsigned(input->s()) && height == unsigned(input->t()) && level == 0 &&
        out->getInternalTextureFormat() == input->getInternalTextureFormat() &&
        out->getPixelFormat() == f && out->getDataType() == t &&
        out->getPacking() == input->getPacking() && out->r() >= input->r() &&
        out->getTotalSizeInBytes() >= input->getTotalSizeInBytes()) {
        std::memcpy(out->data(), input->data(), input->getTotalSizeInBytes());
        out->dirty();
        return true;
    }
    if (height == 0 || width == 0) return true;

    PixelReader read(input);
    PixelWriter write(out);
    const int inW = input->s(), inH = input->t();
    for (unsigned int i = 0; i < height; ++i) {
        // Maps the edge, not the centre, of the target pixel: enlarging 4 rows to 8, row 3 falls
        // on 1.5, halfway between source rows 1 and 2. The clamps catch float rounding that would
        // reach inH.
        float m = float(i) / float(height) * float(inH);
        if (m >= inH) m = float(inH - 1);
        if (m < 0) m = 0;
        for (unsigned int j = 0; j < width; ++j) {
            float u = float(j) / float(width) * float(inW);
            if (u >= inW) u = float(inW - 1);
            if (u < 0) u = 0;
            for (int k = 0; k < input->r(); ++k) {
                osg::Vec4f value;
                if (bilinear) {
                    // The four pixels around the position. On a whole coordinate floor and ceil
                    // agree, and past the last pixel both end on it, so the minimum and maximum
                    // can be equal.
                    int colMax = std::clamp(int(std::ceil(u)), 0, inW - 1);
                    int rowMax = std::clamp(int(std::ceil(m)), 0, inH - 1);
                    int colMin = std::clamp(int(std::floor(u)), 0, colMax);
                    int rowMin = std::clamp(int(std::floor(m)), 0, rowMax);
                    osg::Vec4f UR = read(colMax, rowMax, k), UL = read(colMin, rowMax, k);
                    osg::Vec4f LR = read(colMax, rowMin, k), LL = read(colMin, rowMin, k);
                    // Each weight is the distance to the opposite side: at u = 1.25 the right
                    // pixel gets a = 0.25 and the left one b = 0.75.
                    float a = u - colMin, b = colMax - u, c = m - rowMin, d = rowMax - m;
                    // When minimum and maximum are the same pixel, both weights on that axis are 0
                    // and the full formula would give black, so these cases leave that axis out.
                    if (colMax == colMin && rowMax == rowMin)
                        value = UR;
                    else if (colMax == colMin)
                        value = UL * c + LL * d;
                    else if (rowMax == rowMin)
                        value = LR * a + LL * b;
                    else
                        value = (UR * a + UL * b) * c + (LR * a + LL * b) * d;
                } else {
                    auto nearest = [](float x, int size) {
                        float lo = std::floor(x), hi = std::ceil(x);
                        // A tie goes to the lower pixel: 1.5 gives 1, 1.6 gives 2.
                        int v = (hi - x >= x - lo) ? int(lo) : int(lo) + 1;
                        return std::clamp(v, 0, size - 1);
                    };
                    value = read(nearest(u, inW), nearest(m, inH), k);
                }
                write(value, j, i, k, level);
            }
        }
    }
    out->dirty();
    return true;
}

// ---- tests on images -----------------------------------------------------------------

bool ImageUtils::isPowerOfTwo(const osg::Image* image)
{
    return image && isPOT(image->s()) && isPOT(image->t());
}

bool ImageUtils::sameFormat(const osg::Image* a, const osg::Image* b)
{
    return a && b && a->getPixelFormat() == b->getPixelFormat() && a->getDataType() == b->getDataType();
}

// Compares size and layout only, not the pixels or the internal format.
bool ImageUtils::textureArrayCompatible(const osg::Image* a, const osg::Image* b)
{
    return sameFormat(a, b) && a->s() == b->s() && a->t() == b->t() && a->r() == b->r();
}

bool ImageUtils::areEquivalent(const osg::Image* a, const osg::Image* b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->s() != b->s() || a->t() != b->t() || a->r() != b->r() ||
        a->getInternalTextureFormat() != b->getInternalTextureFormat() ||
        a->getPixelFormat() != b->getPixelFormat() || a->getDataType() != b->getDataType() ||
        a->getPacking() != b->getPacking())
        return false;
    // With no data on one side the images are equal only if the other has none either; memcmp must
    // not be given a null pointer.
    if (!a->data() || !b->data()) return a->data() == b->data();
    // Compares level 0 byte for byte. Padding at row ends counts too, and stored mipmaps do not.
    return std::memcmp(a->data(), b->data(), a->getTotalSizeInBytes()) == 0;
}

// Goes by the pixel format alone: an RGBA image counts even if every pixel is opaque.
// hasTransparency looks at the values.
bool ImageUtils::hasAlphaChannel(const osg::Image* image)
{
    if (!image) return false;
    GLenum f = image->getPixelFormat();
    return f == GL_RGBA || f == GL_LUMINANCE_ALPHA || f == GL_BGRA || (f >= 0x83F1 && f <= 0x83F3) ||
           f == 0x8C02 || f == 0x8C03;
}

bool ImageUtils::isCompressed(const osg::Image* image)
{
    if (!image) return false;
    GLenum f = image->getPixelFormat();
    // The first range starts one value lower than in hasAlphaChannel: 0x83F0 is the DXT1 format
    // without alpha, which is compressed all the same.
    return (f >= 0x83F0 && f <= 0x83F3) || (f >= 0x84E9 && f <= 0x84EE) || (f >= 0x8C00 && f <= 0x8C03) ||
           (f >= 0x8DBB && f <= 0x8DBE);
}

bool ImageUtils::isFloatingPointInternalFormat(GLint f)
{
    return (f >= 0x8C10 && f <= 0x8C17) || (f >= 0x8814 && f <= 0x881F);
}

namespace {
// Calls fn(value) for every pixel of level 0; stops when fn returns false.
template <class Fn> void forEachPixel(const osg::Image* image, Fn fn)
{
    // Pixels come along s first, then t, then r. The return value of fn lets a test stop at the
    // pixel that settles it.
    ImageUtils::PixelReader read(image);
    for (int r = 0; r < image->r(); ++r)
        for (int t = 0; t < image->t(); ++t)
            for (int s = 0; s < image->s(); ++s)
                if (!fn(read(s, t, r))) return;
}
} // namespace

bool ImageUtils::hasTransparency(const osg::Image* image, float threshold)
{
    // hasAlphaChannel also rejects null, so it has to be asked before image is used. Without a
    // reader every pixel would read as opaque white and the answer would mean nothing.
    if (!hasAlphaChannel(image) || !getReader(image->getPixelFormat(), image->getDataType()) || !image->data())
        return false;
    bool found = false;
    // The assignment inside the condition records the result and ends the walk at the first pixel
    // below the threshold.
    forEachPixel(image, [&](const osg::Vec4f& v) { return !(found = v.a() < threshold); });
    return found;
}

bool ImageUtils::isFullyTransparent(const osg::Image* image, float threshold)
{
    if (!hasAlphaChannel(image) || !getReader(image->getPixelFormat(), image->getDataType()) || !image->data())
        return false;
    bool opaque = false;
    // An alpha equal to the threshold counts as transparent here but not in hasTransparency, where
    // it has to be below it. An image without an alpha channel is never fully transparent.
    forEachPixel(image, [&](const osg::Vec4f& v) { return !(opaque = v.a() > threshold); });
    return !opaque;
}

bool ImageUtils::isSingleColor(const osg::Image* image, float threshold)
{
    if (!image || !image->data() || image->s() <= 0 || image->t() <= 0) return false;
    PixelReader read(image);
    osg::Vec4f first = read(0, 0);
    bool single = true;
    // Every pixel is compared with the first one, not with its neighbour, so a slow gradient does
    // not pass: with a threshold of 0.1, the values 0, 0.08 and 0.16 fail at the third.
    forEachPixel(image, [&](const osg::Vec4f& v) {
        for (int c = 0; c < 4; ++c)
            if (std::fabs(v[c] - first[c]) > threshold) return single = false;
        return true;
    });
    return single;
}

// Replaces whatever internal format was set, but only for RGB and RGBA bytes; other images keep
// theirs.
void ImageUtils::setDefaultInternalFormat(osg::Image* image)
{
    if (!image || image->getDataType() != GL_UNSIGNED_BYTE) return;
    if (image->getPixelFormat() == GL_RGB) image->setInternalTextureFormat(GL_RGB8);
    else if (image->getPixelFormat() == GL_RGBA) image->setInternalTextureFormat(GL_RGBA8);
}

// The pixel size is tested with the format so that only 8-bit components qualify; RGBA of 16-bit
// components has 64 bits. When the result is false, mode is left as it was.
bool ImageUtils::computeCompressionMode(const osg::Image* image, osg::Texture::InternalFormatMode& mode)
{
    if (!image) return false;
    if (image->getPixelFormat() == GL_RGBA && image->getPixelSizeInBits() == 32) {
        mode = osg::Texture::USE_S3TC_DXT5_COMPRESSION;
        return true;
    }
    if (image->getPixelFormat() == GL_RGB && image->getPixelSizeInBits() == 24) {
        mode = osg::Texture::USE_S3TC_DXT1_COMPRESSION;
        return true;
    }
    return false;
}

// ---- making images -----------------------------------------------------------------------

osg::Image* ImageUtils::createEmptyImage(unsigned int width, unsigned int height)
{
    // Zero bytes in RGBA mean transparent black.
    return newImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE, 1, GL_RGBA8);
}

// One image for all callers, made on the first call and kept by the static reference. Whoever
// writes to it changes it for everyone; use createEmptyImage for an image of one's own.
osg::Image* ImageUtils::getEmptyImage()
{
    static osg::ref_ptr<osg::Image> empty = createEmptyImage(1, 1);
    return empty.get();
}

osg::Image* ImageUtils::createOnePixelImage(const osg::Vec4f& colour)
{
    osg::Image* image = createEmptyImage(1, 1);
    if (image) PixelWriter{image}.write(colour, 0, 0);
    return image;
}

bool ImageUtils::copyAsSubImage(const osg::Image* src, osg::Image* dst, int column, int row)
{
    // The source has to fit as a whole; nothing is clipped. Source 4 wide at column 6 needs a
    // target of at least 10.
    if (!src || !dst || !src->data() || !dst->data() || column < 0 || row < 0 ||
        dst->s() < column + src->s() || dst->t() < row + src->t() || dst->r() != src->r())
        return false;
    // With the same layout, rows can be copied as bytes, which keeps the values exact. Only the
    // bytes of the pixels are copied, so the padding of the target rows is not touched.
    if (src->getPacking() == dst->getPacking() && sameFormat(src, dst)) {
        unsigned int bits = src->getPixelSizeInBits();
        size_t rowBytes = size_t(src->s()) * bits / 8;
        for (int r = 0; r < src->r(); ++r)
            for (int t = 0; t < src->t(); ++t)
                std::memcpy(dst->data(column, row + t, r), src->data(0, t, r), rowBytes);
        dst->dirty();
        return true;
    }
    PixelReader read(src);
    PixelWriter write(dst);
    // Without the fallback test, an unreadable source would paint the area white and still report
    // success.
    if (read.isFallback() || !write.hasWriter()) return false;
    for (int r = 0; r < src->r(); ++r)
        for (int t = 0; t < src->t(); ++t)
            for (int s = 0; s < src->s(); ++s) write(read(s, t, r), column + s, row + t, r);
    dst->dirty();
    return true;
}

// Cuts out the pixels the window wxmin..wymax touches, given in the same coordinates as the
// image's extent xmin..ymax. The window is moved to pixel edges and handed back, so the caller has
// to use the changed values as the extent of the result.
osg::Image* ImageUtils::cropImage(const osg::Image* image, double xmin, double ymin, double xmax,
                                  double ymax, double& wxmin, double& wymin, double& wxmax, double& wymax)
{
    // Written as !(a > b) so that NaN is refused along with empty and reversed extents.
    if (!image || !image->data() || image->s() <= 0 || image->t() <= 0 || !(xmax > xmin) || !(ymax > ymin))
        return nullptr;
    double resX = (xmax - xmin) / image->s(), resY = (ymax - ymin) / image->t();
    // Clamped while still a double, since converting NaN or a huge value to int is undefined. NaN
    // becomes the lower end.
    auto clampD = [](double v, double lo, double hi) { return v != v ? lo : std::min(std::max(v, lo), hi); };
    // Rounds outwards, so the result covers the whole window. With 10 pixels over 0..100, a window
    // of 23..47 takes columns 2 to 4 (c0 = 2, c1 = 5) and becomes 20..50.
    int c0 = int(clampD(std::floor((wxmin - xmin) / resX), 0, image->s()));
    int c1 = int(clampD(std::ceil((wxmax - xmin) / resX), 0, image->s()));
    int r0 = int(clampD(std::floor((wymin - ymin) / resY), 0, image->t()));
    int r1 = int(clampD(std::ceil((wymax - ymin) / resY), 0, image->t()));
    // The window misses the image; its values have not been changed at this point.
    if (c1 <= c0 || r1 <= r0) return nullptr;
    wxmin = xmin + c0 * resX;
    wxmax = xmin + c1 * resX;
    wymin = ymin + r0 * resY;
    wymax = ymin + r1 * resY;
    osg::ref_ptr<osg::Image> out = new osg::Image;
    out->allocateImage(c1 - c0, r1 - r0, image->r(), image->getPixelFormat(), image->getDataType(),
                       image->getPacking());
    if (!out->data()) return nullptr;
    out->setInternalTextureFormat(image->getInternalTextureFormat());
    setUnnormalized(out.get(), !isNormalized(image));
    size_t rowBytes = size_t(c1 - c0) * image->getPixelSizeInBits() / 8;
    for (int r = 0; r < image->r(); ++r)
        for (int t = r0; t < r1; ++t) std::memcpy(out->data(0, t - r0, r), image->data(c0, t, r), rowBytes);
    return out.release();
}

// Works in place, since each pixel is read before it is written and depends on no other. A second
// call multiplies by alpha again, so it has to run just once per image.
void ImageUtils::premultiplyAlpha(osg::Image* image)
{
    if (!image || !image->data()) return;
    PixelReader read(image);
    PixelWriter write(image);
    if (!write.hasWriter()) return;
    for (int r = 0; r < image->r(); ++r)
        for (int t = 0; t < image->t(); ++t)
            for (int s = 0; s < image->s(); ++s) {
                osg::Vec4f v = read(s, t, r);
                write(osg::Vec4f(v.r() * v.a(), v.g() * v.a(), v.b() * v.a(), v.a()), s, t, r);
            }
    image->dirty();
}

bool ImageUtils::mixImages(osg::Image* dst, const osg::Image* src, float factor)
{
    if (!dst || !src || !dst->data() || !src->data() || dst->s() != src->s() || dst->t() != src->t() ||
        dst->r() != src->r())
        return false;
    PixelReader readSrc(src), readDst(dst);
    PixelWriter write(dst);
    // readDst needs no test of its own, because a format with a writer always has a reader.
    if (readSrc.isFallback() || !write.hasWriter()) return false;
    float base = std::clamp(factor, 0.0f, 1.0f);
    bool srcAlpha = hasAlphaChannel(src), dstAlpha = hasAlphaChannel(dst);
    for (int r = 0; r < src->r(); ++r)
        for (int t = 0; t < src->t(); ++t)
            for (int s = 0; s < src->s(); ++s) {
                osg::Vec4f a = readDst(s, t, r), b = readSrc(s, t, r);
                // The source's own alpha weakens the mix: factor 0.5 with alpha 0.5 gives 0.25, so
                // red 0 under red 1 becomes 0.25. The alpha of dst never drops, as the larger of f
                // and its old value is kept.
                float f = srcAlpha ? base * b.a() : base;
                osg::Vec4f v(a.r() * (1 - f) + b.r() * f, a.g() * (1 - f) + b.g() * f,
                             a.b() * (1 - f) + b.b() * f, dstAlpha ? std::max(f, a.a()) : 1.0f);
                write(v, s, t, r);
            }
    dst->dirty();
    return true;
}

osg::Image* ImageUtils::sharpenImage(const osg::Image* image)
{
    if (!image || !image->data()) return nullptr;
    osg::Image* out = cloneImage(image);
    // Other layouts come back as an unchanged copy, not as null.
    if (!out || image->getPixelSizeInBits() != 32 || image->getDataType() != GL_UNSIGNED_BYTE) return out;
    for (int r = 0; r < image->r(); ++r)
        for (int t = 1; t + 1 < image->t(); ++t)
            for (int s = 1; s + 1 < image->s(); ++s) {
                const unsigned char* c = image->data(s, t, r);
                const unsigned char *n = image->data(s, t + 1, r), *so = image->data(s, t - 1, r);
                const unsigned char *e = image->data(s + 1, t, r), *w = image->data(s - 1, t, r);
                unsigned char* o = out->data(s, t, r);
                // Five times the centre less its four neighbours; the weights add up to 1, so flat
                // areas stay as they are. A centre of 100 among neighbours of 90 becomes 500 - 360
                // = 140. It reads from image and writes to the copy, so sharpened values never
                // feed into the next pixel. Border pixels keep their copied value.
                for (int i = 0; i < 4; ++i)
                    o[i] = (unsigned char)std::clamp(5 * c[i] - n[i] - so[i] - e[i] - w[i], 0, 255);
            }
    return out;
}

osg::Image* ImageUtils::embossImage(const osg::Image* image)
{
    if (!image || !image->data()) return nullptr;
    osg::Image* out = cloneImage(image);
    if (!out) return nullptr;
    PixelReader read(image);
    PixelWriter write(out);
    // The weights add up to 0: a flat area sums to nothing and ends as mid grey, while an edge
    // turns lighter or darker by its direction. The first three belong to row t - 1.
    static const float weights[9] = {-1, -1, 0, -1, 0, 1, 0, 1, 1};
    const int w = image->s(), h = image->t();
    for (int r = 0; r < image->r(); ++r)
        for (int t = 0; t < h; ++t)
            for (int s = 0; s < w; ++s) {
                // Border pixels lack a full set of neighbours and get the flat-area value, with an
                // alpha of 0.5 as well.
                if (s == 0 || t == 0 || s == w - 1 || t == h - 1) {
                    write(osg::Vec4f(0.5f, 0.5f, 0.5f, 0.5f), s, t, r);
                    continue;
                }
                osg::Vec4f sum;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) sum += read(s + dx, t + dy, r) * weights[(dy + 1) * 3 + dx + 1];
                // For inputs from 0 to 1 the sum lies between -3 and 3, so the result stays
                // between about 0.17 and 0.83 and needs no clamp.
                sum = sum / 9.0f + osg::Vec4f(0.5f, 0.5f, 0.5f, 0.5f);
                float grey = sum.r() * 0.2989f + sum.g() * 0.587f + sum.b() * 0.114f;
                write(osg::Vec4f(grey, grey, grey, read(s, t, r).a()), s, t, r);
            }
    return out;
}

void ImageUtils::featherAlphaRegions(osg::Image* image, float threshold)
{
    if (!image || !image->data()) return;
    PixelReader read(image);
    PixelWriter write(image);
    if (!write.hasWriter()) return;
    const int w = image->s(), h = image->t();
    for (int r = 0; r < image->r(); ++r) {
        // Rows first, then columns. The second pass reads what the first one wrote, so a pixel
        // that touches an opaque one only at a corner is reached too.
        for (int pass = 0; pass < 2; ++pass) {
            int lines = pass == 0 ? h : w, length = pass == 0 ? w : h;
            for (int line = 0; line < lines; ++line) {
                // The line is copied before it is changed. Otherwise a pixel just filled would
                // count as opaque for the next one and the colour would run along the whole line;
                // so alphas 0 0 1 0 0 become 0 1 1 1 0.
                std::vector<osg::Vec4f> px(length);
                for (int i = 0; i < length; ++i) px[i] = pass == 0 ? read(i, line, r) : read(line, i, r);
                for (int i = 0; i < length; ++i) {
                    if (px[i].a() > threshold) continue;
                    const osg::Vec4f* from = nullptr;
                    // The neighbour at the lower index wins if both are opaque. The whole pixel is
                    // taken over, its alpha included.
                    if (i > 0 && px[i - 1].a() > threshold) from = &px[i - 1];
                    else if (i + 1 < length && px[i + 1].a() > threshold) from = &px[i + 1];
                    if (!from) continue;
                    if (pass == 0) write(*from, i, line, r);
                    else write(*from, line, i, r);
                }
            }
        }
    }
    image->dirty();
}

// Enlarges one quarter of source to fill destination. Samples are taken only at every step-th
// pixel and blended in between. source and destination have to be different images, as later
// pixels still read the source. Only layer 0 is handled.
void ImageUtils::upsampleQuadrant(const osg::Image* source, osg::Image* destination, unsigned int quadrant,
                                  unsigned int step)
{
    if (!source || !destination || !source->data() || quadrant > 3 || step == 0) return;
    PixelReader read(source);
    PixelWriter write(destination);
    if (!write.hasWriter()) return;
    const int w = std::min(destination->s(), source->s()), h = std::min(destination->t(), source->t());
    // Bit 0 of quadrant picks the half with the higher s, bit 1 the half with the higher t.
    const int x0 = (quadrant & 1) ? source->s() / 2 : 0, y0 = (quadrant & 2) ? source->t() / 2 : 0;
    // The source sample for destination grid position g: half size plus a
    // one-pixel border, so the last grid point still finds a sample.
    auto at = [&](int gx, int gy) {
        int sx = std::min(x0 + gx / 2, source->s() - 1), sy = std::min(y0 + gy / 2, source->t() - 1);
        return read(sx, sy);
    };
    // Eases the blend: 0, 0.5 and 1 stay put, but the slope is 0 at both ends, so neighbouring
    // cells meet without a visible crease.
    auto cosine = [](float f) { return (1.0f - std::cos(f * float(osg::PI))) * 0.5f; };
    const int st = int(step);
    for (int t = 0; t < h; ++t)
        for (int s = 0; s < w; ++s) {
            // The corners of the grid cell around the pixel. With step 4, s = 6 lies between 4 and
            // 8 at 0.5. The last cell is cut off at the edge and may have no width, in which case
            // the weight is 0 and nothing is divided by zero.
            int gx0 = (s / st) * st, gy0 = (t / st) * st;
            int gx1 = std::min(gx0 + st, w - 1), gy1 = std::min(gy0 + st, h - 1);
            float fx = gx1 > gx0 ? cosine(float(s - gx0) / float(gx1 - gx0)) : 0.0f;
            float fy = gy1 > gy0 ? cosine(float(t - gy0) / float(gy1 - gy0)) : 0.0f;
            osg::Vec4f bottom = at(gx0, gy0) * (1 - fx) + at(gx1, gy0) * fx;
            osg::Vec4f top = at(gx0, gy1) * (1 - fx) + at(gx1, gy1) * fx;
            write(bottom * (1 - fy) + top * fy, s, t);
        }
    destination->dirty();
}

namespace {
// Puts level 0 and all smaller levels, down to 1 x 1, into one buffer owned by the new image.
// Without second, each level is made from the one before; with it, every level below the first is
// scaled straight from second.
osg::Image* mipmapChain(const osg::Image* image, const osg::Image* second, bool bilinear)
{
    if (!image || !image->data() || !ImageUtils::canWrite(image->getPixelFormat(), image->getDataType()))
        return nullptr;
    const int levels = osg::Image::computeNumberOfMipmapLevels(image->s(), image->t());
    GLenum f = image->getPixelFormat(), t = image->getDataType();
    int packing = image->getPacking();
    // Holds the start of each level from 1 on; level 0 has no entry, so level i is at offsets[i -
    // 1]. For 4 x 4 RGBA bytes the levels take 64, 16 and 4 bytes, which gives offsets 64 and 80
    // and a total of 84.
    std::vector<unsigned int> offsets;
    size_t total = 0;
    for (int i = 0; i < levels; ++i) {
        if (i > 0) offsets.push_back(unsigned(total));
        total += osg::Image::computeImageSizeInBytes(std::max(1, image->s() >> i), std::max(1, image->t() >> i),
                                                     image->r(), f, t, packing);
    }
    // A plain pointer until setImage takes it over, so every early return in between has to delete
    // it. The new[] matches USE_NEW_DELETE.
    unsigned char* buffer = new unsigned char[total];
    std::memcpy(buffer, image->data(), std::min<size_t>(image->getTotalSizeInBytes(), total));
    // Keeps the last level alive while the next is made from it. The caller has to hold a
    // reference to image, since this one is given up when the first level takes its place.
    osg::ref_ptr<const osg::Image> previous = image;
    for (int i = 1; i < levels; ++i) {
        osg::ref_ptr<osg::Image> level;
        const osg::Image* from = second ? second : previous.get();
        if (!ImageUtils::resizeImage(from, std::max(1, image->s() >> i), std::max(1, image->t() >> i), level, 0,
                                     bilinear) ||
            !ImageUtils::sameFormat(level.get(), image)) {
            // A level in another layout, for instance when second has a different pixel format,
            // would not fit the offsets.
            delete[] buffer;
            return nullptr;
        }
        size_t size = std::min<size_t>(level->getTotalSizeInBytes(), total - offsets[i - 1]);
        std::memcpy(buffer + offsets[i - 1], level->data(), size);
        previous = level;
    }
    osg::Image* out = new osg::Image;
    out->setImage(image->s(), image->t(), image->r(), image->getInternalTextureFormat(), f, t, buffer,
                  osg::Image::USE_NEW_DELETE, packing);
    out->setMipmapLevels(offsets);
    out->setFileName(image->getFileName());
    ImageUtils::setUnnormalized(out, !ImageUtils::isNormalized(image));
    return out;
}
} // namespace

// Takes whole pixels without blending, for images whose values must not be mixed.
osg::Image* ImageUtils::buildNearestMipmaps(const osg::Image* image) { return mipmapChain(image, nullptr, false); }

osg::Image* ImageUtils::buildMipmaps(const osg::Image* image, const osg::Image* second)
{
    return mipmapChain(image, second, true);
}

// Appends to layers without emptying it first. An image of one layer is added itself, not copied,
// so changes made through the list reach the original.
void ImageUtils::splitLayers(const osg::Image* image, std::vector<osg::ref_ptr<osg::Image>>& layers)
{
    if (!image) return;
    if (image->r() <= 1) {
        layers.push_back(const_cast<osg::Image*>(image));
        return;
    }
    for (int r = 0; r < image->r(); ++r) {
        osg::ref_ptr<osg::Image> layer = new osg::Image;
        layer->allocateImage(image->s(), image->t(), 1, image->getPixelFormat(), image->getDataType(),
                             image->getPacking());
        // A layer that got no memory is left out, so the list can grow by fewer than r() entries.
        if (!layer->data() || !image->data()) continue;
        layer->setRowLength(image->getRowLength());
        layer->setFileName(image->getFileName());
        layer->setInternalTextureFormat(image->getInternalTextureFormat());
        setUnnormalized(layer.get(), !isNormalized(image));
        std::memcpy(layer->data(), image->data(0, 0, r), layer->getTotalSizeInBytes());
        layers.push_back(layer);
    }
}

// ---- streams -------------------------------------------------------------------------------------

osgDB::ReaderWriter* ImageUtils::getReaderWriterForStream(std::istream& stream)
{
    // Looks at the first 16 bytes to find the format by its signature. The stream has to be
    // seekable, with the image at its very start, because it is put back to position 0 and not to
    // where it stood.
    unsigned char head[16];
    stream.read(reinterpret_cast<char*>(head), sizeof head);
    bool complete = stream.gcount() == std::streamsize(sizeof head);
    // A short read leaves the stream in a failed state, in which seekg would do nothing, so the
    // state is cleared first. The stream is rewound even when the result is null.
    stream.clear();
    stream.seekg(0, std::ios_base::beg);
    if (!complete) return nullptr;
    const char* ext = nullptr;
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (head[0] == 'B' && head[1] == 'M') ext = "bmp";
    else if (!std::memcmp(head, "GIF87a", 6) || !std::memcmp(head, "GIF89a", 6)) ext = "gif";
    else if (!std::memcmp(head, "II*\0", 4) || !std::memcmp(head, "MM\0", 3)) ext = "tif";
    else if (!std::memcmp(head, png, 8)) ext = "png";
    else if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) ext = "jpg";
    if (!ext) return nullptr;
    return osgDB::Registry::instance()->getReaderWriterForExtension(ext);
}

osg::Image* ImageUtils::readImageStream(std::istream& stream, const osgDB::Options* options)
{
    osgDB::ReaderWriter* rw = getReaderWriterForStream(stream);
    if (!rw) return nullptr;
    // Relies on getReaderWriterForStream having rewound the stream; the plug-in has to see the
    // signature again.
    osgDB::ReaderWriter::ReadResult rr = rw->readImage(stream, options);
    // takeImage gives up the result's own reference without deleting the image, which would
    // otherwise go when rr leaves the scope.
    return rr.validImage() ? rr.takeImage() : nullptr;
}

void ImageUtils::throwNotSupported() { throw zt_exception("Not Supported"); }

// ---- visitor --------------------------------------------------------------------------------------

TextureAndImageVisitor::TextureAndImageVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

// The node's own state comes before its children. No record is kept of what was seen, so a texture
// shared by two state sets is visited twice.
void TextureAndImageVisitor::apply(osg::Node& node)
{
    if (node.getStateSet()) apply(*node.getStateSet());
    traverse(node);
}

void TextureAndImageVisitor::apply(osg::StateSet& stateSet)
{
    // One attribute list per texture unit. The lists can hold attributes other than textures,
    // which the cast filters out.
    const osg::StateSet::TextureAttributeList& units = stateSet.getTextureAttributeList();
    for (unsigned int unit = 0; unit < units.size(); ++unit)
        for (const auto& entry : units[unit])
            if (auto* texture = dynamic_cast<osg::Texture*>(entry.second.first.get())) apply(*texture);
}

// Does nothing by itself; the walk from nodes through state sets and textures ends here.
void TextureAndImageVisitor::apply(osg::Image&) {}

void TextureAndImageVisitor::apply(osg::Texture& texture)
{
    // A texture may have image slots with nothing in them, such as a cube map with unset faces;
    // those are skipped.
    for (unsigned int i = 0; i < texture.getNumImages(); ++i)
        if (osg::Image* image = texture.getImage(i)) apply(*image);
}

} // namespace zentor
