// ImageUtils::scaledCopy: 8-bit images scaled on the CPU with the box filter
// of osg::Image::scaleImage.
//
// The filter works on each axis alone. New pixel o of `out` has its centre
// at c = (o + 0.5) * in / out source pixels. Shrinking (in > out), its box is
// [c - in/out/2, c + in/out/2) = [o * in / out, (o + 1) * in / out): every
// source pixel counts by how much of it lies in the box. Enlarging (or at
// the same size), the box is one source pixel wide, [c - 0.5, c + 0.5): the
// two pixels under it blend linearly, and at the edges the pixel across the
// image is the neighbour (textures repeat). Each source row is scaled across
// once into floats; each new row is the weighted sum of the rows under it.
#include <zentor/scene/util/ImageUtils.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zentor {

namespace {

// The source pixels under each new pixel of one axis and their weights.
struct AxisTaps {
    std::vector<unsigned int> start; // where new pixel o's taps begin; start[out] ends the last
    std::vector<unsigned int> index; // the source pixel of each tap
    std::vector<float> weight;       // its share of the new pixel; a pixel's shares sum to 1

    AxisTaps(unsigned int in, unsigned int out) : start(out + 1)
    {
        for (unsigned int o = 0; o < out; ++o) {
            start[o] = unsigned(index.size());
            if (in > out) {
                // Counted in 1/out of a source pixel the box is [o * in, (o + 1) * in)
                // and source pixel i is [i * out, (i + 1) * out): exact overlaps.
                const uint64_t lo = uint64_t(o) * in, hi = lo + in;
                for (unsigned int i = unsigned(lo / out); uint64_t(i) * out < hi; ++i) {
                    const uint64_t overlap = std::min(hi, uint64_t(i + 1) * out) - std::max(lo, uint64_t(i) * out);
                    add(i, double(overlap) / double(in));
                }
            } else {
                const double left = (o + 0.5) * double(in) / double(out) - 0.5;
                const double first = std::floor(left), share = left - first;
                const long i = long(first);
                add(unsigned((i + long(in)) % long(in)), 1.0 - share);
                add(unsigned((i + 1) % long(in)), share);
            }
        }
        start[out] = unsigned(index.size());
    }
    void add(unsigned int i, double share)
    {
        if (share <= 0.0) return;
        index.push_back(i);
        weight.push_back(float(share));
    }
    // The new pixel is one source pixel alone (its index, or -1).
    long single(unsigned int o) const { return start[o + 1] - start[o] == 1 ? long(index[start[o]]) : -1; }
};

// One source row scaled across: N floats per new pixel.
template <unsigned int N>
void scaleRow(const unsigned char* source, const AxisTaps& taps, float* row)
{
    const unsigned int width = unsigned(taps.start.size() - 1);
    for (unsigned int o = 0; o < width; ++o) {
        float sum[N] = {};
        for (unsigned int k = taps.start[o]; k < taps.start[o + 1]; ++k) {
            const unsigned char* p = source + size_t(taps.index[k]) * N;
            const float w = taps.weight[k];
            for (unsigned int c = 0; c < N; ++c) sum[c] += w * float(p[c]);
        }
        for (unsigned int c = 0; c < N; ++c) row[size_t(o) * N + c] = sum[c];
    }
}

// Rounded to bytes. Every value is a weighted mean of bytes (weights of at
// least 0 and summing to 1 within float rounding), so none leaves 0 to 255.5.
void storeRow(const float* __restrict values, size_t count, unsigned char* __restrict target)
{
    for (size_t v = 0; v < count; ++v) target[v] = static_cast<unsigned char>(static_cast<int>(values[v] + 0.5f));
}

// The blend of two rows, rounded to bytes.
void blendRows(const float* __restrict a, float wa, const float* __restrict b, float wb, size_t count,
               unsigned char* __restrict target)
{
    for (size_t v = 0; v < count; ++v)
        target[v] = static_cast<unsigned char>(static_cast<int>(a[v] * wa + b[v] * wb + 0.5f));
}

template <unsigned int N>
void scaleLayer(const osg::Image* in, int layer, osg::Image* out)
{
    const unsigned int outW = unsigned(out->s()), outH = unsigned(out->t());
    const AxisTaps across(unsigned(in->s()), outW), down(unsigned(in->t()), outH);
    const size_t values = size_t(outW) * N;
    // The two source rows scaled across most recently (a new row shares its
    // first rows with the row before), and the sum of the new row.
    struct Cached {
        long row = -1;
        std::vector<float> values;
    } cache[2];
    cache[0].values.resize(values);
    cache[1].values.resize(values);
    unsigned int recent = 0;
    auto scaledRow = [&](unsigned int i) -> const float* {
        for (unsigned int k = 0; k < 2; ++k)
            if (cache[k].row == long(i)) {
                recent = k;
                return cache[k].values.data();
            }
        recent ^= 1;
        scaleRow<N>(in->data(0, int(i), layer), across, cache[recent].values.data());
        cache[recent].row = long(i);
        return cache[recent].values.data();
    };
    std::vector<float> sum(values);

    for (unsigned int o = 0; o < outH; ++o) {
        unsigned char* target = out->data(0, int(o), layer);
        const long single = down.single(o);
        if (single >= 0) {
            // A row over the same single source row as the one before is a copy.
            if (o > 0 && down.single(o - 1) == single)
                std::memcpy(target, out->data(0, int(o - 1), layer), values);
            else
                storeRow(scaledRow(unsigned(single)), values, target);
            continue;
        }
        const unsigned int first = down.start[o], last = down.start[o + 1];
        if (last - first == 2) {
            // Enlarging: two rows. The first may be the row across the image.
            const float* a = scaledRow(down.index[first]);
            const float* b = scaledRow(down.index[first + 1]);
            blendRows(a, down.weight[first], b, down.weight[first + 1], values, target);
            continue;
        }
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (unsigned int k = first; k < last; ++k) {
            const float* row = scaledRow(down.index[k]);
            const float weight = down.weight[k];
            for (size_t v = 0; v < values; ++v) sum[v] += weight * row[v];
        }
        storeRow(sum.data(), values, target);
    }
}

void copyDescription(const osg::Image* from, osg::Image* to)
{
    to->setName(from->getName());
    to->setFileName(from->getFileName());
    to->setOrigin(from->getOrigin());
    to->setPixelAspectRatio(from->getPixelAspectRatio());
    to->setInternalTextureFormat(from->getInternalTextureFormat());
}

} // namespace

osg::Image* ImageUtils::scaledCopy(const osg::Image* image, unsigned int width, unsigned int height)
{
    if (!image || !image->data() || image->s() <= 0 || image->t() <= 0 || image->r() <= 0 || width == 0 ||
        height == 0 || image->isCompressed())
        return nullptr;
    const unsigned int components = osg::Image::computeNumComponents(image->getPixelFormat());
    if (image->getDataType() != GL_UNSIGNED_BYTE || components < 1 || components > 4 ||
        osg::Image::computePixelSizeInBits(image->getPixelFormat(), GL_UNSIGNED_BYTE) != components * 8) {
        osg::ref_ptr<osg::Image> resized;
        if (!resizeImage(image, width, height, resized, 0, true)) return nullptr;
        copyDescription(image, resized.get());
        return resized.release();
    }

    osg::ref_ptr<osg::Image> out = new osg::Image;
    out->allocateImage(int(width), int(height), image->r(), image->getPixelFormat(), GL_UNSIGNED_BYTE,
                       image->getPacking());
    if (!out->data()) return nullptr;
    copyDescription(image, out.get());
    for (int layer = 0; layer < image->r(); ++layer) {
        switch (components) {
        case 1: scaleLayer<1>(image, layer, out.get()); break;
        case 2: scaleLayer<2>(image, layer, out.get()); break;
        case 3: scaleLayer<3>(image, layer, out.get()); break;
        default: scaleLayer<4>(image, layer, out.get()); break;
        }
    }
    out->dirty();
    return out.release();
}

} // namespace zentor
