/*
 * Checks computeMipmap, which builds a full mipmap chain from an image with one reduction function
 * per channel. Each test fills a small image with known texels, names the functions through a
 * MipmapControl and compares the bytes of the reduced levels with values worked out by hand.
 * Others cover the inputs that come back as the same image and the combinations that throw.
 * Results are kept in a ref_ptr, as the chain is normally a new image and the input stays as it
 * was.
 */
#include <zentor/scene/material/mipmap.hxx>

#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <osg/Image>

#include <zentor/scene/material/BuilderException.hxx>

using namespace zentor::effect;

namespace {

// Zeroed because allocateImage leaves the pixels undefined and the tests set only some of them.
// The file name is there to show that the result takes it over.
osg::ref_ptr<osg::Image> makeImage(int w, int h, GLenum format, GLenum type, int d = 1)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, d, format, type, 1);
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    image->setFileName("tex.png");
    return image;
}

// The arguments are the functions for red, green, blue and alpha, in that order.
const MipmapControl ALL_AVERAGE(MIPMAP_AVERAGE, MIPMAP_AVERAGE, MIPMAP_AVERAGE, MIPMAP_AVERAGE);

} // namespace

TEST(ComputeMipmap, AverageChainOfRGBA)
{
    auto image = makeImage(256, 128, GL_RGBA, GL_UNSIGNED_BYTE);
    // Red of the 2 x 2 block at the origin: 0, 255, 255, 255.
    image->data(1, 0)[0] = 255;
    // Row 1 starts 256 pixels further on, so the texel is addressed by column and row rather than
    // by a byte offset.
    image->data(0, 1)[0] = 255;
    image->data(1, 1)[0] = 255;
    osg::ref_ptr<osg::Image> out = computeMipmap(image.get(), ALL_AVERAGE);
    ASSERT_NE(out.get(), image.get());
    // The longer side decides: 256 halves eight times down to 1, which makes 9 levels. The shorter
    // side stays at 1 once it gets there, so level 7 is 2 x 1. The offset list leaves out level 0,
    // which is why its entry 6 belongs to level 7, 8 bytes long.
    EXPECT_EQ(out->getNumMipmapLevels(), 9u);
    EXPECT_EQ(out->getFileName(), "tex.png");
    EXPECT_EQ(out->getMipmapData(1)[0], 191); // 191.25 truncated
    EXPECT_EQ(0, std::memcmp(out->data(), image->data(), image->getTotalSizeInBytes()));
    // The last level is one texel, right after the 2 x 1 level.
    EXPECT_EQ(out->getMipmapLevels().back(), out->getMipmapLevels()[6] + 8u);
    EXPECT_EQ(image->getNumMipmapLevels(), 1u); // the input is unchanged
}

TEST(ComputeMipmap, MaxAndMinPerChannel)
{
    auto image = makeImage(2, 2, GL_RGBA, GL_UNSIGNED_BYTE);
    // Four texels of four channels. The expected values come from different texels: red 250 from
    // the second, green 8 and blue 9 from the fourth, alpha 40 from the first. Reducing whole
    // texels instead of single channels would not give this result.
    const unsigned char texels[16] = {10, 200, 30, 40, 250, 20, 90, 100, 5, 60, 70, 80, 7, 8, 9, 255};
    std::memcpy(image->data(), texels, 16);
    osg::ref_ptr<osg::Image> out =
        computeMipmap(image.get(), MipmapControl(MIPMAP_MAX, MIPMAP_MIN, MIPMAP_MIN, MIPMAP_MIN));
    const unsigned char* t = out->getMipmapData(1);
    EXPECT_EQ(t[0], 250);
    EXPECT_EQ(t[1], 8);
    EXPECT_EQ(t[2], 9);
    EXPECT_EQ(t[3], 40);
}

TEST(ComputeMipmap, ImagesReturnedUnchanged)
{
    // In these cases there is nothing to compute or no chain can be built: no function set, a
    // function only for an alpha the format lacks, a side that is not a power of two, or a single
    // texel.
    struct Case {
        const char* name;
        int w, h, d;
        GLenum format;
        MipmapControl control;
    } cases[] = {
        {"all auto", 64, 64, 1, GL_RGBA, MipmapControl()},
        {"alpha set on RGB", 64, 64, 1, GL_RGB, MipmapControl(0, 0, 0, MIPMAP_MAX)},
        {"not a power of two", 100, 64, 1, GL_RGB, ALL_AVERAGE},
        {"one texel", 1, 1, 1, GL_RGB, ALL_AVERAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = makeImage(c.w, c.h, c.format, GL_UNSIGNED_BYTE, c.d);
        // Compares pointers: the very same image must come back, not an equal copy.
        EXPECT_EQ(computeMipmap(image.get(), c.control), image.get());
    }
    // A depth of 3 is no power of two but does not stop the chain, since only width and height are
    // halved. 64 gives 7 levels.
    auto volume = makeImage(64, 64, GL_LUMINANCE, GL_UNSIGNED_BYTE, 3);
    osg::ref_ptr<osg::Image> out = computeMipmap(volume.get(), ALL_AVERAGE);
    EXPECT_NE(out.get(), volume.get());
    EXPECT_EQ(out->getNumMipmapLevels(), 7u);
}

TEST(ComputeMipmap, MixedAutoIsRejected)
{
    auto image = makeImage(4, 4, GL_RGB, GL_UNSIGNED_BYTE);
    try {
        // Green is left on auto while red and blue are set. Colour channels must be set together
        // or not at all, and a lone blue function fails in the same way below.
        computeMipmap(image.get(), MipmapControl(MIPMAP_AVERAGE, MIPMAP_AUTO, MIPMAP_AVERAGE, MIPMAP_AUTO));
        FAIL();
    } catch (const BuilderException& e) {
        EXPECT_STREQ(e.getMessage(), "invalid mipmap control function combination");
    }
    EXPECT_THROW(computeMipmap(image.get(), MipmapControl(0, 0, MIPMAP_SUM, 0)), BuilderException);
}

TEST(ComputeMipmap, SumOfLuminanceRow)
{
    auto image = makeImage(4, 1, GL_LUMINANCE, GL_FLOAT);
    const float values[4] = {1, 2, 3, 4};
    std::memcpy(image->data(), values, sizeof values);
    // A luminance image has a single channel, which uses red's function, so the zeros for the
    // others are accepted here. With height 1 each texel covers two values, not four: 1 + 2 = 3
    // and 3 + 4 = 7, then 10. Counting the row twice would give 6 and 14.
    osg::ref_ptr<osg::Image> out = computeMipmap(image.get(), MipmapControl(MIPMAP_SUM, 0, 0, 0));
    ASSERT_EQ(out->getNumMipmapLevels(), 3u);
    float level1[2], level2;
    std::memcpy(level1, out->getMipmapData(1), 8);
    std::memcpy(&level2, out->getMipmapData(2), 4);
    EXPECT_EQ(level1[0], 3.0f);
    EXPECT_EQ(level1[1], 7.0f);
    EXPECT_EQ(level2, 10.0f);
}

// "max" starts below every value: zero texels stay zero, all-negative
// signed texels keep their largest value.
TEST(ComputeMipmap, MaxStartsAtTheLowestFloat)
{
    auto image = makeImage(2, 2, GL_LUMINANCE, GL_FLOAT);
    osg::ref_ptr<osg::Image> out = computeMipmap(image.get(), MipmapControl(MIPMAP_MAX, 0, 0, 0));
    float v;
    std::memcpy(&v, out->getMipmapData(1), 4);
    // A start at the smallest positive float would leave that tiny value here instead of 0.
    EXPECT_EQ(v, 0.0f);

    auto negative = makeImage(2, 2, GL_LUMINANCE, GL_BYTE);
    const signed char texels[4] = {-100, -20, -64, -128};
    std::memcpy(negative->data(), texels, 4);
    out = computeMipmap(negative.get(), MipmapControl(MIPMAP_MAX, 0, 0, 0));
    // The level data is unsigned, so -20 would read as 236 without the cast. A maximum started at
    // 0 would give 0.
    EXPECT_EQ(static_cast<signed char>(out->getMipmapData(1)[0]), -20);
}

TEST(ComputeMipmap, SumSaturates)
{
    // Four equal texels are reduced to one, and a sum outside the type must stop at its limit
    // instead of wrapping: 4 x 200 = 800 is stored as 255, and 4 x -100 = -400 as -128. The
    // average row checks precision: 4294967295 does not fit a float, which would round it up to
    // 4294967296, beyond the type.
    struct Case {
        GLenum type;
        int function;
        double texel, expected; // as stored
    } cases[] = {
        {GL_UNSIGNED_BYTE, MIPMAP_SUM, 200, 255},
        {GL_BYTE, MIPMAP_SUM, -100, -128},
        {GL_UNSIGNED_SHORT, MIPMAP_SUM, 60000, 65535},
        {GL_INT, MIPMAP_SUM, 2000000000, 2147483647},
        {GL_UNSIGNED_INT, MIPMAP_AVERAGE, 4294967295.0, 4294967295.0},
        {GL_UNSIGNED_INT, MIPMAP_SUM, 4000000000.0, 4294967295.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto image = makeImage(2, 2, GL_LUMINANCE, c.type);
        const unsigned size = osg::Image::computePixelSizeInBits(GL_LUMINANCE, c.type) / 8;
        for (int i = 0; i < 4; ++i) {
            // Rows have no padding, so texel i of the 2 x 2 image starts at i times the texel
            // size.
            unsigned char* p = image->data() + i * size;
            switch (c.type) {
            case GL_UNSIGNED_BYTE: *p = static_cast<unsigned char>(c.texel); break;
            case GL_BYTE: *reinterpret_cast<signed char*>(p) = static_cast<signed char>(c.texel); break;
            case GL_UNSIGNED_SHORT: *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(c.texel); break;
            case GL_INT: *reinterpret_cast<int32_t*>(p) = static_cast<int32_t>(c.texel); break;
            default: *reinterpret_cast<uint32_t*>(p) = static_cast<uint32_t>(c.texel); break;
            }
        }
        osg::ref_ptr<osg::Image> out = computeMipmap(image.get(), MipmapControl(c.function, 0, 0, 0));
        const unsigned char* p = out->getMipmapData(1);
        // A double holds every 32-bit integer exactly, so one variable serves all the types and
        // can be compared without tolerance.
        double stored = 0;
        switch (c.type) {
        case GL_UNSIGNED_BYTE: stored = *p; break;
        case GL_BYTE: stored = *reinterpret_cast<const signed char*>(p); break;
        case GL_UNSIGNED_SHORT: stored = *reinterpret_cast<const uint16_t*>(p); break;
        case GL_INT: stored = *reinterpret_cast<const int32_t*>(p); break;
        default: stored = *reinterpret_cast<const uint32_t*>(p); break;
        }
        EXPECT_EQ(stored, c.expected);
    }
}

// Alpha and luminance-alpha images reduce their alpha with alpha's
// function, or red's when alpha's is "auto".
TEST(ComputeMipmap, AlphaFormatsReduceTheirAlpha)
{
    auto la = makeImage(2, 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE);
    // Pairs of luminance and alpha: the luminances 10, 20, 30, 40 average to 25, and the largest
    // alpha is 100.
    const unsigned char texels[8] = {10, 100, 20, 50, 30, 10, 40, 40};
    std::memcpy(la->data(), texels, 8);
    osg::ref_ptr<osg::Image> out = computeMipmap(la.get(), MipmapControl(MIPMAP_AVERAGE, MIPMAP_AVERAGE, 0, MIPMAP_MAX));
    EXPECT_EQ(out->getMipmapData(1)[0], 25);
    EXPECT_EQ(out->getMipmapData(1)[1], 100);
    // Alpha is on auto and takes red's minimum, 10. Green's function must not be used for the
    // second channel: its average would be 50.
    out = computeMipmap(la.get(), MipmapControl(MIPMAP_MIN, MIPMAP_AVERAGE, 0, 0));
    EXPECT_EQ(out->getMipmapData(1)[0], 10);
    EXPECT_EQ(out->getMipmapData(1)[1], 10);

    auto alpha = makeImage(2, 2, GL_ALPHA, GL_UNSIGNED_BYTE);
    // The alphas are 100, 0, 0 and 60. With red's maximum the result is 100, and with alpha's own
    // average it is 160 / 4 = 40, so a function set for alpha wins over red's.
    alpha->data()[0] = 100;
    alpha->data()[3] = 60;
    out = computeMipmap(alpha.get(), MipmapControl(MIPMAP_MAX, 0, 0, 0));
    EXPECT_EQ(out->getMipmapData(1)[0], 100);
    out = computeMipmap(alpha.get(), MipmapControl(MIPMAP_MAX, 0, 0, MIPMAP_AVERAGE));
    EXPECT_EQ(out->getMipmapData(1)[0], 40);
}
