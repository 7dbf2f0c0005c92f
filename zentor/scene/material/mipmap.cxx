/*
 * Builds an image's mipmap chain on the CPU, with a separate reduction function for each colour
 * channel. Texels of the supported formats and component types are decoded to four floats, reduced
 * in groups of up to eight, and encoded into the next level. Each level is computed from the one
 * before it, all within a single buffer that the resulting image then owns. makeMipmapControl
 * reads the per-channel functions from an effect's properties, and computeMipmap applies them.
 */
#include <zentor/scene/material/mipmap.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <osg/Image>
#include <osg/Vec4f>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/BuilderException.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>

namespace zentor {
namespace effect {

namespace {

// Left undefined, so that a component type without factors below fails to compile. Each factor
// pair maps the integer range to about -1..1 or 0..1 and back.
template <typename T> struct Scale;
template <> struct Scale<int8_t> { static constexpr double read = 1.0 / 128.0, write = 128.0; };
template <> struct Scale<uint8_t> { static constexpr double read = 1.0 / 255.0, write = 255.0; };
template <> struct Scale<int16_t> { static constexpr double read = 1.0 / 32768.0, write = 32768.0; };
template <> struct Scale<uint16_t> { static constexpr double read = 1.0 / 65535.0, write = 65535.0; };
template <> struct Scale<int32_t> { static constexpr double read = 1.0 / 2147483648.0, write = 2147483648.0; };
template <> struct Scale<uint32_t> { static constexpr double read = 1.0 / 4294967296.0, write = 4294967296.0; };

// Copies the bytes because a component need not be aligned for T in the image data. An unsigned
// byte of 51 reads as 0.2.
template <typename T> float load(const unsigned char* p)
{
    T c;
    std::memcpy(&c, p, sizeof c);
    return float(double(c) * Scale<T>::read);
}

// Values outside the type's range, which "sum" and "product" can make, are
// stored as the nearest value the type holds.
template <typename T> void store(unsigned char* p, float v)
{
    double x = double(v) * Scale<T>::write;
    // Only NaN differs from itself. Converting it to an integer would be undefined, so it is
    // stored as 0.
    if (!(x == x)) x = 0;
    // Clamping comes before the conversion, which is undefined outside T's range. A byte sum of
    // 1.4 scales to 357 and is stored as 255; a signed byte of 1.0 scales to 128 and is stored as
    // 127.
    x = std::min(std::max(x, double(std::numeric_limits<T>::min())), double(std::numeric_limits<T>::max()));
    T c = T(x);
    std::memcpy(p, &c, sizeof c);
}

// Floats are neither scaled nor clamped, so values above 1 survive from level to level.
template <> float load<float>(const unsigned char* p)
{
    float c;
    std::memcpy(&c, p, sizeof c);
    return c;
}
template <> void store<float>(unsigned char* p, float v) { std::memcpy(p, &v, sizeof v); }

using Load = float (*)(const unsigned char*);
using Store = void (*)(unsigned char*, float);

// Pairs the reader and writer of one component type with its size in bytes. The null defaults mark
// an unsupported type, and Texels tests them before calling through them.
struct Codec {
    Load load = nullptr;
    Store store = nullptr;
    unsigned int size = 0;
};

Codec codecFor(GLenum type)
{
    switch (type) {
    case GL_BYTE: return {&load<int8_t>, &store<int8_t>, 1};
    case GL_UNSIGNED_BYTE: return {&load<uint8_t>, &store<uint8_t>, 1};
    case GL_SHORT: return {&load<int16_t>, &store<int16_t>, 2};
    case GL_UNSIGNED_SHORT: return {&load<uint16_t>, &store<uint16_t>, 2};
    case GL_INT: return {&load<int32_t>, &store<int32_t>, 4};
    case GL_UNSIGNED_INT: return {&load<uint32_t>, &store<uint32_t>, 4};
    case GL_FLOAT: return {&load<float>, &store<float>, 4};
    default: return {};
    }
}

// Which channel each stored component holds, in memory order; -1 ends.
const int* layoutFor(GLenum format)
{
    // For GL_BGR the entries 2, 1, 0 mean that the first stored component is blue, channel 2 of
    // the decoded value.
    static const int single[] = {0, -1}, alpha[] = {3, -1}, rgb[] = {0, 1, 2, -1}, rgba[] = {0, 1, 2, 3, -1},
                     la[] = {0, 3, -1}, bgr[] = {2, 1, 0, -1}, bgra[] = {2, 1, 0, 3, -1};
    switch (format) {
    case GL_LUMINANCE:
    case GL_DEPTH_COMPONENT: return single;
    case GL_ALPHA: return alpha;
    case GL_RGB: return rgb;
    case GL_RGBA: return rgba;
    case GL_LUMINANCE_ALPHA: return la;
    case GL_BGR: return bgr;
    case GL_BGRA: return bgra;
    default: return nullptr;
    }
}

struct Texels {
    GLenum format;
    Codec codec;
    const int* layout;

    // Gives red, green, blue and alpha for every format, so the reduction need not know the
    // layout. An unsupported format or type reads as opaque white.
    osg::Vec4f read(const unsigned char* p) const
    {
        if (!layout || !codec.load) return {1, 1, 1, 1};
        // Alpha starts at 1, which is what formats without alpha, such as GL_RGB, keep.
        float c[4] = {0, 0, 0, 1};
        if (layout[0] == 0 && layout[1] == -1) { // luminance and depth spread red
            float v = codec.load(p);
            return {v, v, v, 1};
        }
        if (format == GL_LUMINANCE_ALPHA) {
            float v = codec.load(p);
            return {v, v, v, codec.load(p + codec.size)};
        }
        if (format == GL_ALPHA) return {1, 1, 1, codec.load(p)};
        for (int i = 0; layout[i] >= 0; ++i) c[layout[i]] = codec.load(p + i * codec.size);
        return {c[0], c[1], c[2], c[3]};
    }

    // Stores only the channels the format has: luminance takes the red result, and the copies that
    // read spread to green and blue are dropped.
    void write(unsigned char* p, const osg::Vec4f& v) const
    {
        if (!layout || !codec.store) return;
        for (int i = 0; layout[i] >= 0; ++i) codec.store(p + i * codec.size, v[layout[i]]);
    }
};

// Combines one channel of the gathered texels. The count must be at least 1, as the average
// divides by it; computeMipmap ensures this because the first texel of each group lies inside the
// level.
float reduce(int32_t function, const float* values, int count)
{
    switch (function) {
    case MIPMAP_AVERAGE: {
        float sum = 0;
        for (int i = 0; i < count; ++i) sum += values[i];
        return sum / float(count);
    }
    case MIPMAP_SUM: {
        float sum = 0;
        for (int i = 0; i < count; ++i) sum += values[i];
        return sum;
    }
    case MIPMAP_PRODUCT: {
        float product = 1;
        for (int i = 0; i < count; ++i) product *= values[i];
        return product;
    }
    case MIPMAP_MIN: {
        float m = std::numeric_limits<float>::max();
        for (int i = 0; i < count; ++i) m = std::min(m, values[i]);
        return m;
    }
    case MIPMAP_MAX: {
        // From the lowest float, so that all-negative texels keep their maximum.
        float m = std::numeric_limits<float>::lowest();
        for (int i = 0; i < count; ++i) m = std::max(m, values[i]);
        return m;
    }
    default: return 0;
    }
}

// Clearing the lowest set bit leaves zero only for a single bit: 8 & 7 is 0, but 6 & 5 is 4. Zero
// and negative sizes are refused.
bool powerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

} // namespace

// Returns the image itself when there is nothing to do, otherwise a new image that nobody
// references yet, which the caller must take hold of. The source is not modified.
osg::Image* computeMipmap(osg::Image* image, const MipmapControl& control)
{
    if (!image) return image;
    const int n = int(osg::Image::computeNumComponents(image->getPixelFormat()));
    if (!powerOfTwo(image->s()) || !powerOfTwo(image->t())) {
        ZT_LOG(ZT_IO, ZT_DEV_WARN, "mipmapping: texture size not a power-of-two: " << image->getFileName());
        return image;
    }
    // Red decides for the whole image. The other channels it has must agree on automatic or not,
    // so an RGB image with average for red and auto for green throws, while its alpha setting is
    // not looked at.
    const bool automatic = control[0] == MIPMAP_AUTO;
    for (int c = 1; c < std::min(n, 4); ++c)
        if ((control[c] == MIPMAP_AUTO) != automatic)
            throw BuilderException("invalid mipmap control function combination");
    if (automatic) return image;

    const int levels = osg::Image::computeNumberOfMipmapLevels(image->s(), image->t(), image->r());
    if (levels < 2 || !image->data()) return image;

    const GLenum format = image->getPixelFormat(), type = image->getDataType();
    const int packing = image->getPacking();
    struct Level {
        // Size of one level in texels, its row length in bytes with packing, and where it starts
        // in the buffer.
        int w, h, d;
        size_t row, offset;
    };
    std::vector<Level> layout(levels);
    size_t total = 0;
    // An 8x2 RGBA byte image with packing 1 has levels 8x2, 4x1, 2x1 and 1x1, at offsets 0, 64, 80
    // and 88, 92 bytes in total.
    for (int i = 0; i < levels; ++i) {
        Level& l = layout[i];
        // The shorter sides reach 1 before the longest does and stay there, as the shift alone
        // would make them 0.
        l.w = std::max(1, image->s() >> i);
        l.h = std::max(1, image->t() >> i);
        l.d = std::max(1, image->r() >> i);
        l.row = osg::Image::computeRowWidthInBytes(l.w, format, type, packing);
        l.offset = total;
        total += l.row * size_t(l.h) * size_t(l.d);
    }
    unsigned char* buffer = new unsigned char[total];
    // Gives row padding and texels that are not written a defined value.
    std::memset(buffer, 0, total);
    // Copies the base level only, and no more than the source holds; the smaller levels are always
    // computed afresh.
    std::memcpy(buffer, image->data(), std::min<size_t>(layout[0].row * layout[0].h * layout[0].d,
                                                        image->getTotalSizeInBytes()));

    const Texels texels{format, codecFor(type), layoutFor(format)};
    const size_t pixel = osg::Image::computePixelSizeInBits(format, type) / 8;
    // Alpha-only and luminance-alpha images keep their alpha in the fourth
    // channel, beyond the channels their component count reduces: it takes
    // alpha's function when one is set, else red's.
    int alphaFunction = -1;
    if (format == GL_ALPHA || format == GL_LUMINANCE_ALPHA)
        alphaFunction = control[3] != MIPMAP_AUTO ? control[3] : control[0];

    // Must run from large to small, since each pass reads the texels the previous one wrote.
    for (int i = 0; i + 1 < levels; ++i) {
        const Level& from = layout[i];
        const Level& to = layout[i + 1];
        // Steps between rows by the padded row length, not by width times pixel size, so that
        // packing is respected.
        auto at = [&](const Level& l, int x, int y, int z) {
            return buffer + l.offset + (size_t(z) * l.h + y) * l.row + size_t(x) * pixel;
        };
        // An odd depth has no texel of the next level for its last layer.
        for (int z = 0; z < from.d && z / 2 < to.d; z += 2)
            for (int y = 0; y < from.h; y += 2)
                for (int x = 0; x < from.w; x += 2) {
                    osg::Vec4f gathered[8];
                    int count = 0;
                    const int offsets[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                                               {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
                    for (const auto& o : offsets) {
                        int tx = x + o[0], ty = y + o[1], tz = z + o[2];
                        // Neighbours beyond the edge are left out, not repeated. Going from 4x1 to
                        // 2x1, each group has 2 texels, and an average divides by 2.
                        if (tx < from.w && ty < from.h && tz < from.d) gathered[count++] = texels.read(at(from, tx, ty, tz));
                    }
                    osg::Vec4f result(0, 0, 0, 0);
                    float values[8];
                    for (int c = 0; c < std::min(n, 4); ++c) {
                        for (int k = 0; k < count; ++k) values[k] = gathered[k][c];
                        result[c] = reduce(control[c], values, count);
                    }
                    // Runs after the channel loop, so it replaces whatever that loop left in the
                    // fourth channel.
                    if (alphaFunction >= 0) {
                        for (int k = 0; k < count; ++k) values[k] = gathered[k][3];
                        result[3] = reduce(alphaFunction, values, count);
                    }
                    texels.write(at(to, x / 2, y / 2, z / 2), result);
                }
    }

    osg::Image* out = new osg::Image;
    // USE_NEW_DELETE hands the buffer to the image, which frees it with delete[], matching the
    // new[] above.
    out->setImage(image->s(), image->t(), image->r(), image->getInternalTextureFormat(), format, type, buffer,
                  osg::Image::USE_NEW_DELETE, packing);
    osg::Image::MipmapDataType offsets;
    // The base level is implied and gets no offset; the 8x2 example passes 64, 80 and 88.
    for (int i = 1; i < levels; ++i) offsets.push_back(unsigned(layout[i].offset));
    out->setMipmapLevels(offsets);
    // A new image starts without these, and log messages such as the size warning above identify
    // an image by its file name.
    out->setName(image->getName());
    out->setFileName(image->getFileName());
    return out;
}

const AttrNameTable<int32_t> mipmapFunctionNames = {{"auto", MIPMAP_AUTO}, {"average", MIPMAP_AVERAGE},
                                                   {"sum", MIPMAP_SUM},   {"product", MIPMAP_PRODUCT},
                                                   {"min", MIPMAP_MIN},   {"max", MIPMAP_MAX}};

MipmapControl makeMipmapControl(const Effect* effect, const ZTPropertyNode* prop)
{
    MipmapControl control;
    static const char* const channels[4] = {"function-r", "function-g", "function-b", "function-a"};
    // Index c is the channel's position in a decoded texel, as computeMipmap expects. A channel
    // with no property keeps the value the control was constructed with.
    for (int c = 0; c < 4; ++c)
        if (const ZTPropertyNode* function = resolveEffectChild(effect, prop, channels[c]))
            findAttr(mipmapFunctionNames, function, control[c]);
    return control;
}

} // namespace effect
} // namespace zentor
