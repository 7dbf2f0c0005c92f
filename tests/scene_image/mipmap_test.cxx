#include <zentor/scene/material/mipmap.hxx>

#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <osg/Image>

#include <zentor/scene/material/BuilderException.hxx>

using namespace zentor::effect;

namespace {

osg::ref_ptr<osg::Image> makeImage(int w, int h, GLenum format, GLenum type, int d = 1)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, d, format, type, 1);
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    image->setFileName("tex.png");
    return image;
}

const MipmapControl ALL_AVERAGE(MIPMAP_AVERAGE, MIPMAP_AVERAGE, MIPMAP_AVERAGE, MIPMAP_AVERAGE);

} // namespace

TEST(ComputeMipmap, AverageChainOfRGBA)
{
    auto image = makeImage(256, 128, GL_RGBA, GL_UNSIGNED_BYTE);
    // Red of the 2 x 2 block at the origin: 0, 255, 255, 255.
    image->data(1, 0)[0] = 255;
    image->data(0, 1)[0] = 255;
    image->data(1, 1)[0] = 255;
    osg::ref_ptr<osg::Image> out = computeMipmap(image.get(), ALL_AVERAGE);
    ASSERT_NE(out.get(), image.get());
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
        EXPECT_EQ(computeMipmap(image.get(), c.control), image.get());
    }
    auto volume = makeImage(64, 64, GL_LUMINANCE, GL_UNSIGNED_BYTE, 3);
    osg::ref_ptr<osg::Image> out = computeMipmap(volume.get(), ALL_AVERAGE);
    EXPECT_NE(out.get(), volume.get());
    EXPECT_EQ(out->getNumMipmapLevels(), 7u);
}

TEST(ComputeMipmap, MixedAutoIsRejected)
{
    auto image = makeImage(4, 4, GL_RGB, GL_UNSIGNED_BYTE);
    try {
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
    osg::ref_ptr<osg::Image> out = computeMipmap(image.get(), MipmapControl(MIPMAP_SUM, 0, 0, 0));
    ASSERT_EQ(out->getNumMipmapLevels(), 3u);
    float level1[2], level2;
    std::memcpy(level1, out->getMipmapData(1), 8);
    std::memcpy(&level2, out->getMipmapData(2), 4);
    EXPECT_EQ(level1[0], 3.0f);
    EXPECT_EQ(level1[1], 7.0f);
    EXPECT_EQ(level2, 10.0f);
}

TEST(ComputeMipmap, MaxStartsAtSmallestNormalFloat)
{
    auto image = makeImage(2, 2, GL_LUMINANCE, GL_FLOAT);
    osg::ref_ptr<osg::Image> out = computeMipmap(image.get(), MipmapControl(MIPMAP_MAX, 0, 0, 0));
    float v;
    std::memcpy(&v, out->getMipmapData(1), 4);
    EXPECT_EQ(v, std::numeric_limits<float>::min());
}

TEST(ComputeMipmap, SumSaturatesAndAlphaFormatsKeepAlpha)
{
    auto bytes = makeImage(2, 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE);
    std::memset(bytes->data(), 200, bytes->getTotalSizeInBytes());
    osg::ref_ptr<osg::Image> out = computeMipmap(bytes.get(), MipmapControl(MIPMAP_SUM, MIPMAP_AVERAGE, 0, 0));
    EXPECT_EQ(out->getMipmapData(1)[0], 255); // 800 stored as the largest byte
    EXPECT_EQ(out->getMipmapData(1)[1], 200); // alpha averaged

    auto alpha = makeImage(2, 2, GL_ALPHA, GL_UNSIGNED_BYTE);
    alpha->data()[0] = 100;
    out = computeMipmap(alpha.get(), MipmapControl(MIPMAP_MAX, 0, 0, 0));
    EXPECT_EQ(out->getMipmapData(1)[0], 100);
}
