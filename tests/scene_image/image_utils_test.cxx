/*
 * Checks the pixel access, conversion, resizing, cropping and stream helpers of ImageUtils, along
 * with nextPowerOfTwo and the image visitor, against values worked out by hand. The tests build
 * small zeroed images, write known bytes into them, run one helper and compare the stored bytes or
 * the colours read back. Many are tables of cases, each run under a trace that names the failing
 * one. scaledCopy is instead measured against what osg::Image::scaleImage gives for a copy of the
 * same source. No image is shared between tests, so they can run in any order.
 */
#include <zentor/scene/util/ImageUtils.hxx>

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>
#include <osg/Group>
#include <osg/Texture2D>
#include <osg/ValueObject>

#include <zentor/structure/exception.hxx>

using zentor::ImageUtils;

namespace {

// Allocates with a row packing of 1, so rows carry no padding and the tests can index the bytes
// straight through. The memset is needed because allocateImage leaves the pixels uninitialised,
// and several tests rely on untouched channels being 0. The size it clears covers all depth
// layers.
osg::ref_ptr<osg::Image> makeImage(int w, int h, GLenum format, GLenum type, int depth = 1)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, depth, format, type, 1);
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    return image;
}

// Compares channel by channel with a tolerance, since a colour that went through 8 or 16 bits
// seldom comes back as the exact float.
void expectVec(const osg::Vec4f& v, float r, float g, float b, float a, float eps = 1e-5f)
{
    EXPECT_NEAR(v.r(), r, eps);
    EXPECT_NEAR(v.g(), g, eps);
    EXPECT_NEAR(v.b(), b, eps);
    EXPECT_NEAR(v.a(), a, eps);
}

} // namespace

TEST(NextPowerOfTwo, Table)
{
    // The table pins the edges: a power of two maps to itself, one more goes to the next (1025
    // gives 2048), and -600 gives the same 1024 as 600. 65537 still rounds up to 131072, while
    // 131073 gives 1.
    struct Case { int32_t in, out; } cases[] = {
        {1, 1}, {2, 2}, {3, 4}, {600, 1024}, {1024, 1024}, {1025, 2048},
        {-600, 1024}, {131073, 1}, {65537, 131072}, {300, 512},
    };
    for (const Case& c : cases) EXPECT_EQ(zentor::nextPowerOfTwo(c.in), c.out) << c.in;
}

// One pixel written through the writer and read back through the reader, and
// the bytes the writer stores, for the formats and types of the tables.
TEST(ImageUtilsPixels, WriteAndReadTable)
{
    // One row is a full round trip: the colour handed to the writer, the bytes it must leave in
    // memory, and the colour the reader must make of them. The last differs from the first where a
    // format drops channels or precision.
    struct Case {
        GLenum format, type;
        osg::Vec4f in;
        std::vector<unsigned char> bytes; // expected stored bytes (little endian)
        osg::Vec4f out;
    };
    // Scaling truncates: 0.5 x 255 = 127.5 is stored as 127. Signed types scale by 128 or 32768,
    // so -1 becomes 0x80 and 0.5 becomes 0x4000, low byte first. Luminance and red formats store
    // the red input, GL_ALPHA stores the alpha input, and one stored value is read back into
    // several channels. A format without alpha reads alpha as 1. In 5-5-5-1 the colour 1, 0, 1
    // gives 0xF83E, and alpha sets the lowest bit: 0.1 leaves it clear, 0.2 sets it.
    const Case cases[] = {
        {GL_RGBA, GL_UNSIGNED_BYTE, {1, 0, 0.5f, 1}, {255, 0, 127, 255}, {1, 0, 127 / 255.f, 1}},
        {GL_RGB, GL_UNSIGNED_BYTE, {1, 0, 0.5f, 0.2f}, {255, 0, 127}, {1, 0, 127 / 255.f, 1}},
        {GL_BGRA, GL_UNSIGNED_BYTE, {1, 0.5f, 0, 1}, {0, 127, 255, 255}, {1, 127 / 255.f, 0, 1}},
        {GL_BGR, GL_UNSIGNED_BYTE, {1, 0, 0, 1}, {0, 0, 255}, {1, 0, 0, 1}},
        {GL_LUMINANCE, GL_UNSIGNED_BYTE, {1, 0, 0, 0}, {255}, {1, 1, 1, 1}},
        {GL_ALPHA, GL_UNSIGNED_BYTE, {0, 0, 0, 1}, {255}, {1, 1, 1, 1}},
        {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, {1, 0, 0, 0}, {255, 0}, {1, 1, 1, 0}},
        {GL_RED, GL_BYTE, {-1, 0, 0, 0}, {0x80}, {-1, -1, -1, 1}},
        {GL_LUMINANCE, GL_UNSIGNED_SHORT, {1, 0, 0, 0}, {0xFF, 0xFF}, {1, 1, 1, 1}},
        {GL_LUMINANCE, GL_SHORT, {0.5f, 0, 0, 0}, {0x00, 0x40}, {0.5f, 0.5f, 0.5f, 1}},
        // 1.2 x 255 = 306, truncated to 8 bits: 50.
        {GL_LUMINANCE, GL_UNSIGNED_BYTE, {1.2f, 0, 0, 0}, {50}, {50 / 255.f, 50 / 255.f, 50 / 255.f, 1}},
        {GL_RGB, GL_UNSIGNED_SHORT_5_5_5_1, {1, 0, 1, 0.1f}, {0x3E, 0xF8}, {1, 0, 1, 0}},
        {GL_RGB, GL_UNSIGNED_SHORT_5_5_5_1, {1, 0, 1, 0.2f}, {0x3F, 0xF8}, {1, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " " << c.type);
        auto image = makeImage(1, 1, c.format, c.type);
        // Stops the test before a writer is built for a pair that has none.
        ASSERT_TRUE(ImageUtils::canWrite(c.format, c.type));
        ImageUtils::PixelWriter(image.get())(c.in, 0, 0);
        // Must be an assertion that ends the test: the next line reads as many bytes from the
        // image as the case lists, which would run past a smaller buffer.
        ASSERT_EQ(image->getTotalSizeInBytes(), c.bytes.size());
        EXPECT_EQ(std::vector<unsigned char>(image->data(), image->data() + c.bytes.size()), c.bytes);
        osg::Vec4f v = ImageUtils::PixelReader(image.get())(0, 0);
        expectVec(v, c.out.r(), c.out.g(), c.out.b(), c.out.a(), 1e-4f);
    }
}

TEST(ImageUtilsPixels, PackedAndFallbackReaders)
{
    auto b332 = makeImage(1, 1, GL_RGB, GL_UNSIGNED_BYTE_3_3_2);
    // With all bits set, each of the three packed fields is at its maximum and must read as
    // exactly 1, whatever its width. Alpha has no bits and reads as 1.
    b332->data()[0] = 0xFF;
    expectVec(ImageUtils::PixelReader(b332.get())(0, 0), 1, 1, 1, 1);
    // Black is written over 0xFF so that a store of any kind would show up in the byte.
    ImageUtils::PixelWriter(b332.get())(osg::Vec4f(0, 0, 0, 0), 0, 0);
    EXPECT_EQ(b332->data()[0], 0xFF); // the 3-3-2 writer stores nothing

    // The half-float image holds only zeros, so a real reader would give black with alpha 0. The
    // 255s after the conversion show that the fallback reader supplied opaque white, and that
    // canConvert still accepts such a source.
    auto half = makeImage(1, 1, GL_RGBA, GL_HALF_FLOAT);
    EXPECT_TRUE(ImageUtils::PixelReader(half.get()).isFallback());
    EXPECT_TRUE(ImageUtils::canConvert(half.get(), GL_RGBA, GL_UNSIGNED_BYTE));
    osg::ref_ptr<osg::Image> white = ImageUtils::convert(half.get(), GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(white.valid());
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(white->data()[i], 255);

    // An unknown pixel format yields no reader at all, unlike the half-float case above, which
    // gets the fallback.
    EXPECT_EQ(ImageUtils::getReader(0x1234, GL_UNSIGNED_BYTE), nullptr);
    // This packed type can be read but not written. canConvert therefore refuses it as a target
    // even when the source already has the same format and type.
    EXPECT_FALSE(ImageUtils::canWrite(GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV));
    auto rev = makeImage(1, 1, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV);
    EXPECT_FALSE(ImageUtils::canConvert(rev.get(), GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV));
    // On a little endian machine the first byte of the reversed 8-8-8-8 word is red. The other
    // three bytes are still 0, so alpha reads as 0 here.
    rev->data()[0] = 255;
    expectVec(ImageUtils::PixelReader(rev.get())(0, 0), 1, 0, 0, 0);
}

TEST(ImageUtilsConvert, Cases)
{
    // Two RGB pixels at packing 1 take exactly the 6 bytes copied in below.
    auto rgb = makeImage(2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    const unsigned char bytes[] = {10, 20, 30, 40, 50, 60};
    std::memcpy(rgb->data(), bytes, 6);
    // Each pixel grows from 3 to 4 bytes, and the missing alpha is filled with 255: 10, 20, 30
    // becomes 10, 20, 30, 255.
    osg::ref_ptr<osg::Image> rgba = ImageUtils::convert(rgb.get(), GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(rgba.valid());
    const unsigned char expected[] = {10, 20, 30, 255, 40, 50, 60, 255};
    EXPECT_EQ(0, std::memcmp(rgba->data(), expected, 8));
    EXPECT_EQ(rgba->getInternalTextureFormat(), GL_RGBA8);

    // Same format: a deep copy with GL_RGBA8, the pixel path otherwise.
    rgba->setUserValue("tag", 7);
    // The user value tells the two paths apart: a deep copy brings it along, whereas an image
    // built pixel by pixel starts without it. The data pointers must differ, or a change to the
    // copy would reach the source.
    osg::ref_ptr<osg::Image> copy = ImageUtils::convert(rgba.get(), GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(copy.valid());
    EXPECT_NE(copy->data(), rgba->data());
    int tag = 0;
    EXPECT_TRUE(copy->getUserValue("tag", tag));
    // Only the internal format changes here, the pixels do not. That alone is enough to leave the
    // copying path, and the result is labelled GL_RGBA8 again.
    rgba->setInternalTextureFormat(GL_RGBA);
    osg::ref_ptr<osg::Image> pixels = ImageUtils::convert(rgba.get(), GL_RGBA, GL_UNSIGNED_BYTE);
    EXPECT_FALSE(pixels->getUserValue("tag", tag));
    EXPECT_EQ(pixels->getInternalTextureFormat(), GL_RGBA8);
    EXPECT_EQ(0, std::memcmp(pixels->data(), expected, 8));

    // Unnormalised integers stay raw numbers as floats.
    auto counts = makeImage(1, 1, GL_LUMINANCE, GL_UNSIGNED_SHORT);
    uint16_t raw = 1234;
    std::memcpy(counts->data(), &raw, 2);
    // The mark has to be on the source before the conversion. Without it 1234 would be taken as a
    // fraction of the 16-bit range, about 0.019. The result must carry the mark too, or a later
    // conversion would scale the numbers.
    ImageUtils::setUnnormalized(counts.get(), true);
    osg::ref_ptr<osg::Image> floats = ImageUtils::convert(counts.get(), GL_LUMINANCE, GL_FLOAT);
    ASSERT_TRUE(floats.valid());
    float f;
    // Copied out with memcpy because the image hands out bytes, and reading them through a float
    // pointer would depend on alignment and aliasing.
    std::memcpy(&f, floats->data(), 4);
    EXPECT_EQ(f, 1234.0f);
    EXPECT_TRUE(ImageUtils::isMarkedUnnormalized(floats.get()));
    EXPECT_EQ(ImageUtils::convert(nullptr, GL_RGBA, GL_UNSIGNED_BYTE), nullptr);
}

TEST(ImageUtilsConvert, UnnormalizedMarkerReplacesOtherTypes)
{
    osg::ref_ptr<osg::Image> image = makeImage(1, 1, GL_RGB, GL_UNSIGNED_BYTE);
    EXPECT_TRUE(ImageUtils::isNormalized(image.get()));
    // A string under the same key does not count as the mark, so the image stays normalised. The
    // following call must then replace that string by a value of the right type instead of leaving
    // it in place.
    image->setUserValue("osgEarth.unnormalized", std::string("yes"));
    EXPECT_TRUE(ImageUtils::isNormalized(image.get()));
    ImageUtils::setUnnormalized(image.get(), true);
    EXPECT_FALSE(ImageUtils::isNormalized(image.get()));
    ImageUtils::setUnnormalized(image.get(), false);
    EXPECT_TRUE(ImageUtils::isNormalized(image.get()));
    // A null image counts as normalised.
    EXPECT_TRUE(ImageUtils::isNormalized(nullptr));
}

namespace {
// The list is copied as it stands, so it must not hold more than w x h values. A shorter list
// leaves the rest at 0.
osg::ref_ptr<osg::Image> lumFloat(std::initializer_list<float> values, int w, int h)
{
    auto image = makeImage(w, h, GL_LUMINANCE, GL_FLOAT);
    std::memcpy(image->data(), values.begin(), values.size() * 4);
    return image;
}
// Reads the first layer as one run of s x t floats. That holds only for single-channel float
// images without row padding.
std::vector<float> floatsOf(const osg::Image* image)
{
    std::vector<float> out(image->s() * image->t());
    std::memcpy(out.data(), image->data(), out.size() * 4);
    return out;
}
} // namespace

TEST(ImageUtilsResize, Table)
{
    // An output pixel i samples the input at i x in / out, with no half-pixel shift. Going from 2
    // to 4 gives positions 0, 0.5, 1 and 1.5: bilinear turns {0, 1} into 0, 0.5, 1, 1, the last
    // one held at the edge, and nearest takes 0, 0, 1, 1. Shrinking 4 x 4 to 2 x 2 picks columns
    // and rows 0 and 2, hence 0, 2, 8, 10.
    struct Case {
        const char* name;
        std::vector<float> in;
        int inW, inH, outW, outH;
        bool bilinear;
        std::vector<float> out;
    } cases[] = {
        {"upsample bilinear", {0, 1}, 2, 1, 4, 1, true, {0, 0.5f, 1, 1}},
        {"upsample nearest", {0, 1}, 2, 1, 4, 1, false, {0, 0, 1, 1}},
        {"downsample nearest", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 4, 4, 2, 2, false,
         {0, 2, 8, 10}},
        {"same size copies", {3, 4}, 2, 1, 2, 1, true, {3, 4}},
        {"vertical bilinear", {0, 1}, 1, 2, 1, 4, true, {0, 0.5f, 1, 1}},
        {"two-axis bilinear", {0, 1, 2, 3}, 2, 2, 4, 4, true,
         {0, 0.5f, 1, 1, 1, 1.5f, 2, 2, 2, 2.5f, 3, 3, 2, 2.5f, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = makeImage(c.inW, c.inH, GL_LUMINANCE, GL_FLOAT);
        std::memcpy(in->data(), c.in.data(), c.in.size() * 4);
        // Left empty on purpose: resizeImage then has to allocate the output itself, in the size
        // asked for.
        osg::ref_ptr<osg::Image> out;
        ASSERT_TRUE(ImageUtils::resizeImage(in.get(), c.outW, c.outH, out, 0, c.bilinear));
        ASSERT_EQ(out->s(), c.outW);
        ASSERT_EQ(out->t(), c.outH);
        // Exact comparison works because the weights are 0, 0.5 and 1, which floats represent
        // without error.
        EXPECT_EQ(floatsOf(out.get()), c.out);
    }
}

// The box filter of osg::Image::scaleImage, on the CPU: to within one step
// of 8 bits the same pixels (it truncates where we round), for enlarging and
// shrinking by whole and by uneven ratios, every 8-bit format and row
// packing; the source is left as it was.
TEST(ImageUtilsScaledCopy, MatchesScaleImage)
{
    struct Case {
        int w, h;
        GLenum format;
        int packing;
        int outW, outH;
    } cases[] = {
        {8, 8, GL_RGB, 1, 2048, 2048},   // the bundled terrain textures
        {7, 5, GL_RGBA, 4, 64, 33},      // uneven enlarging
        {300, 200, GL_RGB, 4, 128, 64},  // uneven shrinking
        {64, 64, GL_LUMINANCE, 1, 32, 32}, // halving
        {33, 17, GL_LUMINANCE_ALPHA, 2, 100, 5},
        {50, 40, GL_BGRA, 1, 50, 40},    // same size
        {16, 16, GL_RGBA, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.outW) + "x" +
                     std::to_string(c.outH));
        // Allocated directly since makeImage fixes the packing at 1, and padded rows are part of
        // what is checked here.
        osg::ref_ptr<osg::Image> source = new osg::Image;
        source->allocateImage(c.w, c.h, 1, c.format, GL_UNSIGNED_BYTE, c.packing);
        source->setInternalTextureFormat(GL_RGBA8);
        source->setFileName("source.png");
        source->setOrigin(osg::Image::TOP_LEFT);
        // The number of channels is also the number of bytes per pixel, as all cases use unsigned
        // bytes.
        const unsigned n = osg::Image::computeNumComponents(c.format);
        // Fills the rows with a pattern that varies along both axes, so swapped rows, columns or
        // channels would show. Each row is addressed through data(0, t) because padding may lie
        // between rows.
        for (int t = 0; t < c.h; ++t)
            for (int x = 0; x < c.w * int(n); ++x) source->data(0, t)[x] = (unsigned char)((x * 37 + t * 91) ^ (t * x));
        osg::ref_ptr<osg::Image> before = new osg::Image(*source, osg::CopyOp::DEEP_COPY_ALL);

        osg::ref_ptr<osg::Image> ours = ImageUtils::scaledCopy(source.get(), c.outW, c.outH);
        // scaleImage works in place, so the reference needs its own copy of the source.
        osg::ref_ptr<osg::Image> reference = new osg::Image(*source, osg::CopyOp::DEEP_COPY_ALL);
        reference->scaleImage(c.outW, c.outH, 1);
        ASSERT_TRUE(ours.valid());
        ASSERT_EQ(ours->s(), c.outW);
        ASSERT_EQ(ours->t(), c.outH);
        EXPECT_EQ(ours->getPixelFormat(), c.format);
        EXPECT_EQ(ours->getInternalTextureFormat(), GL_RGBA8);
        EXPECT_EQ(ours->getFileName(), "source.png");
        EXPECT_EQ(ours->getOrigin(), osg::Image::TOP_LEFT);
        int worst = 0;
        // Only the pixel bytes of each row are compared. The padding behind them has no defined
        // content and could differ without meaning anything.
        for (int t = 0; t < c.outH; ++t)
            for (int x = 0; x < c.outW * int(n); ++x)
                worst = std::max(worst, std::abs(int(ours->data(0, t)[x]) - int(reference->data(0, t)[x])));
        EXPECT_LE(worst, 1);
        EXPECT_EQ(source->s(), c.w);
        // Row by row again, for the same reason: the padding of the source was never filled.
        for (int t = 0; t < c.h; ++t) EXPECT_EQ(0, std::memcmp(source->data(0, t), before->data(0, t), c.w * n));
    }
}

TEST(ImageUtilsScaledCopy, OtherTypesAndWhatCannotBeScaled)
{
    osg::ref_ptr<osg::Image> floats = makeImage(4, 4, GL_RGBA, GL_FLOAT);
    // 4 x 4 pixels of 4 channels make 64 floats. With one value everywhere, any weighted mean must
    // give 0.25 again, so a wrong weight sum or a read outside the image would show.
    for (int i = 0; i < 64; ++i) reinterpret_cast<float*>(floats->data())[i] = 0.25f;
    // Widens one axis while shrinking the other, so both directions are used in one call.
    osg::ref_ptr<osg::Image> scaled = ImageUtils::scaledCopy(floats.get(), 8, 2);
    ASSERT_TRUE(scaled.valid());
    EXPECT_EQ(scaled->s(), 8);
    EXPECT_EQ(scaled->getDataType(), GLenum(GL_FLOAT));
    expectVec(ImageUtils::PixelReader(scaled.get())(5, 1), 0.25f, 0.25f, 0.25f, 0.25f);

    // Compressed blocks, a zero width and a null source all give an empty result.
    osg::ref_ptr<osg::Image> dxt = makeImage(8, 8, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE);
    EXPECT_FALSE(osg::ref_ptr<osg::Image>(ImageUtils::scaledCopy(dxt.get(), 4, 4)).valid());
    EXPECT_FALSE(osg::ref_ptr<osg::Image>(ImageUtils::scaledCopy(floats.get(), 0, 4)).valid());
    EXPECT_FALSE(osg::ref_ptr<osg::Image>(ImageUtils::scaledCopy(nullptr, 4, 4)).valid());
}

TEST(ImageUtilsResize, DXT1GivesRGBA8)
{
    auto dxt = makeImage(4, 4, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE);
    ASSERT_GE(dxt->getTotalSizeInBytes(), 8u);
    // One DXT1 block: two 5-6-5 colours, low byte first, then 16 two-bit indices. 0xF800 is pure
    // red, 0x001F pure blue, and the zero indices choose the first colour for all 16 texels.
    const unsigned char block[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
    std::memcpy(dxt->data(), block, 8);
    osg::ref_ptr<osg::Image> out;
    // Blocks cannot be resampled as they are, so the result is decoded to plain RGBA bytes. A
    // compressed output would also fail the pixel format check below.
    ASSERT_TRUE(ImageUtils::resizeImage(dxt.get(), 2, 2, out, 0, false));
    EXPECT_EQ(out->getPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(out->getDataType(), GLenum(GL_UNSIGNED_BYTE));
    const unsigned char red[4] = {255, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(out->data(), red, 4));
}

TEST(ImageUtilsResize, GivenOutputMustHoldTheResult)
{
    auto in = lumFloat({1, 2, 3, 4}, 2, 2);
    // Too small for 4 x 4, and another byte layout of the same size: both
    // must stay inside the output.
    osg::ref_ptr<osg::Image> small = makeImage(2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    // A second reference to the same image. It shows afterwards whether resizeImage wrote into the
    // given output or swapped it for a new one.
    osg::ref_ptr<osg::Image> given = small;
    EXPECT_FALSE(ImageUtils::resizeImage(in.get(), 4, 4, given, 0, true));
    EXPECT_EQ(given.get(), small.get());
    // Equal dimensions would invite a plain copy, but the source holds 16 bytes of floats and the
    // output only 4. The pixels have to be converted one at a time.
    ASSERT_TRUE(ImageUtils::resizeImage(in.get(), 2, 2, given, 0, false));
    EXPECT_EQ(small->data()[0], 255); // 1.0 x 255, the float bytes were not copied
    // A level the output does not have.
    EXPECT_FALSE(ImageUtils::resizeImage(in.get(), 1, 1, given, 1, false));
    osg::ref_ptr<osg::Image> none;
    EXPECT_FALSE(ImageUtils::resizeImage(nullptr, 1, 1, none, 0, false));
}

TEST(ImageUtilsPixels, CopyPixelsStaysInsideTheDestination)
{
    auto src = makeImage(8, 8, GL_RGBA, GL_UNSIGNED_BYTE);
    std::memset(src->data(), 200, src->getTotalSizeInBytes());
    auto dst = makeImage(2, 3, GL_RGBA, GL_UNSIGNED_BYTE);
    // The copy has to be bounded by the destination: it has 2 x 3 pixels, 24 bytes, while the
    // source is larger on both axes. The loop also shows that no destination byte was left at 0.
    ImageUtils::copyPixels(src.get(), dst.get());
    for (unsigned i = 0; i < dst->getTotalSizeInBytes(); ++i) ASSERT_EQ(dst->data()[i], 200);
}

TEST(ImageUtilsPixels, DXT1Reader)
{
    auto dxt = makeImage(8, 4, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE);
    // Block 0: red over blue, index 0 everywhere. Block 1: colour 0 <= colour 1,
    // index 3 everywhere.
    const unsigned char blocks[16] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0,
                                      0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_GE(dxt->getTotalSizeInBytes(), 16u);
    std::memcpy(dxt->data(), blocks, 16);
    // 8 x 4 texels are two blocks side by side, so columns 0 to 3 come from the first 8 bytes and
    // columns 4 to 7 from the next. In the second block the first colour is not the larger one,
    // which selects the three-colour mode where index 3 is black. For this RGB format it must read
    // with alpha 1.
    ImageUtils::PixelReader read(dxt.get());
    for (int t = 0; t < 4; ++t)
        for (int s = 0; s < 4; ++s) {
            expectVec(read(s, t), 1, 0, 0, 1);
            expectVec(read(s + 4, t), 0, 0, 0, 1);
        }
    // Positions past the data read the fallback, not memory after it.
    expectVec(read(0, 400), 1, 1, 1, 1);
    // Column 4000 lies in block 1000, far beyond the 16 bytes present, and gives opaque white like
    // the row above.
    expectVec(read(4000, 0), 1, 1, 1, 1);
}

TEST(ImageUtilsTests, Predicates)
{
    auto rgba = makeImage(4, 2, GL_RGBA, GL_UNSIGNED_BYTE);
    std::memset(rgba->data(), 255, rgba->getTotalSizeInBytes());
    EXPECT_TRUE(ImageUtils::isPowerOfTwo(rgba.get()));
    EXPECT_TRUE(ImageUtils::hasAlphaChannel(rgba.get()));
    // Alpha 255 reads as 1.0, which is not below the threshold of 1.0, so an opaque image is not
    // reported as transparent.
    EXPECT_FALSE(ImageUtils::hasTransparency(rgba.get(), 1.0f));
    EXPECT_TRUE(ImageUtils::isSingleColor(rgba.get(), 0.0f));
    // Byte 7 is the alpha of the second pixel. One such pixel is enough for hasTransparency, but
    // not for isFullyTransparent, and its difference of 1.0 exceeds the 0.5 that isSingleColor
    // allows.
    rgba->data()[7] = 0;
    EXPECT_TRUE(ImageUtils::hasTransparency(rgba.get(), 1.0f));
    EXPECT_FALSE(ImageUtils::isFullyTransparent(rgba.get(), 0.0f));
    EXPECT_FALSE(ImageUtils::isSingleColor(rgba.get(), 0.5f));
    osg::Texture::InternalFormatMode mode;
    ASSERT_TRUE(ImageUtils::computeCompressionMode(rgba.get(), mode));
    EXPECT_EQ(mode, osg::Texture::USE_S3TC_DXT5_COMPRESSION);
    osg::ref_ptr<osg::Image> clone = ImageUtils::cloneImage(rgba.get());
    EXPECT_TRUE(ImageUtils::areEquivalent(clone.get(), rgba.get()));
    // Changing one byte of the clone must break the equality, which shows that pixels are compared
    // and that the clone has its own memory.
    clone->data()[0] = 1;
    EXPECT_FALSE(ImageUtils::areEquivalent(clone.get(), rgba.get()));
    auto dxt = makeImage(4, 4, 0x83F1, GL_UNSIGNED_BYTE);
    EXPECT_TRUE(ImageUtils::isCompressed(dxt.get()));
    EXPECT_TRUE(ImageUtils::hasAlphaChannel(dxt.get()));
    EXPECT_TRUE(ImageUtils::isFloatingPointInternalFormat(0x8814));
    EXPECT_FALSE(ImageUtils::isFloatingPointInternalFormat(GL_RGBA8));
}

TEST(ImageUtilsTests, SubImagesAndMipmaps)
{
    auto dst = makeImage(4, 4, GL_RGBA, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Image> pixel = ImageUtils::createOnePixelImage(osg::Vec4f(1, 0, 0, 1));
    // (3, 3) is the last position where one pixel fits into 4 x 4. Column 4 and column -1 lie just
    // outside and are refused.
    EXPECT_TRUE(ImageUtils::copyAsSubImage(pixel.get(), dst.get(), 3, 3));
    EXPECT_EQ(dst->data(3, 3)[0], 255);
    EXPECT_FALSE(ImageUtils::copyAsSubImage(pixel.get(), dst.get(), 4, 0));
    EXPECT_FALSE(ImageUtils::copyAsSubImage(pixel.get(), dst.get(), -1, 0));

    osg::ref_ptr<osg::Image> chain = ImageUtils::buildMipmaps(dst.get());
    ASSERT_TRUE(chain.valid());
    // 4 x 4, 2 x 2 and 1 x 1.
    EXPECT_EQ(chain->getNumMipmapLevels(), 3u);
    std::vector<osg::ref_ptr<osg::Image>> layers;
    auto cube = makeImage(2, 2, GL_RGB, GL_UNSIGNED_BYTE, 3);
    // Marks the third layer only, so the check on layers[2] fails if layers are mixed up or the
    // first is copied each time.
    cube->data(0, 0, 2)[0] = 9;
    ImageUtils::splitLayers(cube.get(), layers);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[2]->data()[0], 9);

    // The corners are passed by reference and moved to pixel edges. The image spans 0 to 4 in 4
    // pixels, so one pixel is one unit: 2.5 moves out to 3.0, and the crop from 1 to 3 is 2 pixels
    // wide.
    double x0 = 1.0, y0 = 1.0, x1 = 2.5, y1 = 2.0;
    osg::ref_ptr<osg::Image> crop = ImageUtils::cropImage(dst.get(), 0, 0, 4, 4, x0, y0, x1, y1);
    ASSERT_TRUE(crop.valid());
    EXPECT_EQ(crop->s(), 2);
    EXPECT_EQ(crop->t(), 1);
    EXPECT_EQ(x1, 3.0);
}

TEST(ImageUtilsStreams, ReaderByMagicBytes)
{
    // The 15 bytes start with a complete PNG signature, yet no reader is returned. The position
    // must be back at 0, so that a caller can still read the stream from its start.
    std::istringstream shortStream(std::string("\x89PNG\r\n\x1a\n1234567", 15));
    EXPECT_EQ(ImageUtils::getReaderWriterForStream(shortStream), nullptr);
    EXPECT_EQ(shortStream.tellg(), 0);
    std::istringstream unknown(std::string(32, 'x'));
    EXPECT_EQ(ImageUtils::getReaderWriterForStream(unknown), nullptr);
    // Reuses the stream that has just been probed. With no reader found and no options given, the
    // result is null.
    EXPECT_EQ(ImageUtils::readImageStream(unknown, nullptr), nullptr);
}

TEST(ImageUtilsErrors, ThrowNotSupportedThrowsAnException)
{
    try {
        ImageUtils::throwNotSupported();
        // Reached only if the call returns normally. FAIL records the failure and leaves the test,
        // so a missing exception cannot pass unnoticed.
        FAIL();
    } catch (const zt_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Not Supported");
    }
}

namespace {
// Records file names in the order of the visit. The using declaration matters: overriding one
// apply would otherwise hide the other overloads of the base class.
class ImageCounter : public zentor::TextureAndImageVisitor {
public:
    using zentor::TextureAndImageVisitor::apply;
    void apply(osg::Image& image) override { names.push_back(image.getFileName()); }
    std::vector<std::string> names;
};
} // namespace

TEST(TextureAndImageVisitor, VisitsImagesOfEveryStateSet)
{
    // Builds a group whose state set holds a texture with a named image at the given unit. The
    // reference counts keep texture and image alive as long as the node.
    auto textured = [](const char* name, unsigned unit) {
        osg::ref_ptr<osg::Image> image = makeImage(1, 1, GL_RGB, GL_UNSIGNED_BYTE);
        image->setFileName(name);
        osg::ref_ptr<osg::Group> node = new osg::Group;
        node->getOrCreateStateSet()->setTextureAttribute(unit, new osg::Texture2D(image.get()));
        return node;
    };
    osg::ref_ptr<osg::Group> root = textured("root.png", 0);
    osg::ref_ptr<osg::Group> child = textured("child.png", 2);
    // The empty texture sits at a lower unit than the real one. The visitor has to pass over it
    // without calling apply, and go on to unit 2.
    child->getStateSet()->setTextureAttribute(0, new osg::Texture2D); // no image
    root->addChild(child);
    ImageCounter counter;
    root->accept(counter);
    // The order counts as well: the parent's state set is visited before the child's.
    EXPECT_EQ(counter.names, (std::vector<std::string>{"root.png", "child.png"}));
}
