// Image sizes read from file headers: against the plug-ins' own decode of
// small images, and for crafted headers of huge images.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <zentor/scene/util/ImageHeader.hxx>

#include "../support/gzip_file.hxx"
#include "tests/support/image_header_bytes.hxx"
#include "scene_image_support.hxx"

using namespace scene_test;
using zentor::ImageHeader;
using zentor::readImageHeader;

namespace {

// The 1 x 1 GIF with one transparent pixel, in one frame or two.
std::string tinyGif(int frames)
{
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00", 19);
    for (int i = 0; i < frames; ++i)
        gif += std::string("!\xf9\x04\x01\x00\x00\x00\x00"                     // graphic control
                           ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", // one pixel
                           23);
    return gif + ";";
}

} // namespace

// What the header says matches what the plug-in decodes: the same size, and
// a byte count never below what the decoded image holds (and not far above
// it, so that images that fit are never refused).
TEST(ImageHeader, SizesMatchThePluginsDecode)
{
    TempDir dir;
    struct Case {
        std::string file;
        osg::ref_ptr<osg::Image> image; // written by its plug-in; null: `bytes` written as they are
        std::string bytes;
        const char* format;
        unsigned levels;
    } cases[] = {
        {"rgb.png", makeRgbImage(12, 5, 3), "", "png", 1},
        {"rgba.png", makeRgbImage(5, 12, 4), "", "png", 1},
        {"photo.jpg", makeRgbImage(24, 10, 3), "", "jpeg", 1},
        {"photo.jpeg", makeRgbImage(10, 24, 3), "", "jpeg", 1},
        {"picture.rgb", makeRgbImage(12, 5, 3), "", "sgi", 1},
        {"picture.sgi", makeRgbImage(5, 12, 4), "", "sgi", 1},
        {"plain.dds", makeRgbImage(12, 5, 4), "", "dds", 1},
        {"chain.dds", withMipmaps(makeRgbImage(16, 8, 4).get()), "", "dds", 5},
        {"scan.tif", makeRgbImage(12, 5, 3), "", "tiff", 1},
        {"scan.tiff", makeRgbImage(5, 12, 4), "", "tiff", 1},
        {"old.bmp", makeRgbImage(12, 5, 3), "", "bmp", 1},
        {"game.tga", makeRgbImage(12, 5, 3), "", "tga", 1},
        {"alpha.tga", makeRgbImage(5, 12, 4), "", "tga", 1},
        {"gpu.ktx", makeRgbImage(12, 5, 4), "", "ktx", 1},
        {"dot.gif", nullptr, tinyGif(1), "gif", 1},
        {"dots.gif", nullptr, tinyGif(2), "gif", 1},
        {"grey.pgm", nullptr, "P5\n# made here\n7 3\n255\n" + std::string(21, '\x40'), "pnm", 1},
        {"colour.ppm", nullptr, "P6\n3 7\n255\n" + std::string(63, '\x80'), "pnm", 1},
        {"drawing.svg", nullptr,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300px\" height=\"200\"><rect width=\"6\" height=\"5\"/></svg>",
         "svg", 1},
        {"icon.svg", nullptr, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 30\"><rect width=\"6\" height=\"5\"/></svg>",
         "svg", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
#if defined(__SANITIZE_ADDRESS__)
        // The gif plug-in frees an animation's frames with the wrong delete,
        // which AddressSanitizer stops the program for; the frame count of
        // an animation's header is checked below without the plug-in.
        if (c.file == "dots.gif") continue;
#endif
        const std::string path = dir.path(c.file);
        if (c.image)
            ASSERT_TRUE(osgDB::writeImageFile(*c.image, path));
        else
            writeFile(path, c.bytes);
        osg::ref_ptr<osg::Image> decoded = osgDB::readRefImageFile(path);
        ASSERT_TRUE(decoded.valid());
        const std::optional<ImageHeader> header = readImageHeader(path);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->format, c.format);
        EXPECT_EQ(header->width, uint64_t(decoded->s()));
        EXPECT_EQ(header->height, uint64_t(decoded->t()));
        EXPECT_EQ(header->mipmapLevels, c.levels);
        EXPECT_EQ(header->mipmapLevels, decoded->getNumMipmapLevels());
        // An animation is one image per frame.
        const uint64_t frames = c.file == "dots.gif" ? 2 : 1;
        EXPECT_EQ(header->layers, frames);
        const uint64_t bytes = decoded->getTotalSizeInBytesIncludingMipmaps() * frames;
        EXPECT_GE(header->decodedBytes, bytes);
        EXPECT_LE(header->decodedBytes, 2 * bytes);
    }
}

// Headers of images far beyond any texture, each followed by a few bytes:
// the size is read from the header alone.
TEST(ImageHeader, HugeDimensionsFromTheHeaderAlone)
{
    using namespace header_bytes;
    TempDir dir;
    struct Case {
        std::string file, bytes;
        uint64_t width, height, decodedBytes;
    } cases[] = {
        {"huge.png", pngHeader(30000, 30000, 2), 30000, 30000, 30000ull * 30000 * 3},
        {"grey.png", pngHeader(20000, 20000, 0), 20000, 20000, 20000ull * 20000},
        {"deep.png", pngHeader(70000, 10, 6, 16), 70000, 10, 70000ull * 10 * 8},
        {"huge.jpg", jpegHeader(60000, 50000, 3), 60000, 50000, 60000ull * 50000 * 3},
        {"huge.rgb", sgiHeader(65535, 65535, 4), 65535, 65535, 65535ull * 65535 * 4},
        {"huge.dds", ddsHeader(32768, 16384, 1, false), 32768, 16384, 32768ull * 16384 * 4},
        {"huge.tga", tgaHeader(65535, 40000, 24), 65535, 40000, 65535ull * 40000 * 3},
        {"huge.bmp", bmpHeader(100000, -100000, 24), 100000, 100000, 100000ull * 100000 * 3},
        {"huge.tif", tiffHeader(100000, 90000, 3, 8), 100000, 90000, 100000ull * 90000 * 3},
        {"huge.gif", gifHeader(65535, 65535, 1), 65535, 65535, 65535ull * 65535 * 4},
        {"frames.gif", gifHeader(4000, 4000, 100), 4000, 4000, 4000ull * 4000 * 4 * 100},
        {"huge.ktx", ktxHeader(65536, 32768), 65536, 32768, 65536ull * 32768 * 4},
        {"huge.ppm", "P6\n100000 100000\n255\n" + std::string(16, '\0'), 100000, 100000, 100000ull * 100000 * 3},
        {"huge.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 50000 +X 60000\n" + std::string(16, '\0'), 60000,
         50000, 60000ull * 50000 * 12},
        {"huge.btf.tif", bigTiffHeader(100000, 90000, 3), 100000, 90000, 100000ull * 90000 * 3},
        {"huge.vtf", vtfHeader(60000, 50000, 2), 60000, 50000, 60000ull * 50000 * 4 * 2},
        {"huge.pvr", pvrHeader(65536, 32768), 65536, 32768, 65536ull * 32768 * 4},
        {"old.pvr", pvrLegacyHeader(65536, 32768, 32), 65536, 32768, 65536ull * 32768 * 4},
        {"huge.pic", picHeader(65535, 65535), 65535, 65535, 65535ull * 65535 * 4},
        {"huge.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30000\" height='200cm'>",
         30000, 7560, 30000ull * 7560 * 4},
        {"box.svg", "<svg\n  viewBox=\"0 0 40000 30000\"><rect/></svg>", 40000, 30000, 40000ull * 30000 * 4},
        {"wide.svg", "<svg width=\"400in\" viewBox=\"0,0,4,3\"/>", 38400, 28800, 38400ull * 28800 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(dir.path(c.file), c.bytes);
        const std::optional<ImageHeader> header = readImageHeader(dir.path(c.file));
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
        EXPECT_EQ(header->decodedBytes, c.decodedBytes);
    }
    // Through gzip, as the gz plug-in reads "x.png.gz".
    zttest::writeGzip(dir.path("huge.png.gz"), pngHeader(30000, 30000, 2));
    const std::optional<ImageHeader> gz = readImageHeader(dir.path("huge.png.gz"));
    ASSERT_TRUE(gz.has_value());
    EXPECT_EQ(gz->width, 30000u);
}

// Damaged or unknown headers say nothing (the plug-in, if any, decides);
// none is read past its end.
TEST(ImageHeader, DamagedOrUnknownHeadersSayNothing)
{
    using namespace header_bytes;
    const std::string png = pngHeader(100, 100, 2);
    const struct {
        const char* what;
        std::string bytes;
        const char* extension;
    } cases[] = {
        {"empty", "", "png"},
        {"PNG signature only", png.substr(0, 8), "png"},
        {"PNG cut in its size", png.substr(0, 20), "png"},
        {"PNG of width 0", pngHeader(0, 100, 2), "png"},
        {"PNG of an unknown colour type", pngHeader(10, 10, 5), "png"},
        {"JPEG without a frame", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), "jpg"},
        {"JPEG segment past the end", std::string("\xFF\xD8\xFF\xE0\x7F\xFF", 6), "jpg"},
        {"DDS of a wrong header size", "DDS " + std::string(124, '\0'), "dds"},
        {"TIFF entry past the end", std::string("II*\0\x08\0\0\0\x05\0", 10), "tif"},
        {"BigTIFF cut short", std::string("II+\0\x08\0\0\0\0\0\0\0", 12), "tif"},
        {"SVG of relative size", "<svg width=\"100%\" height=\"100%\">", "svg"},
        {"SVG without a root", "<html><svgx width=\"1\" height=\"1\"></svgx></html>", "svg"},
        {"PIC without its tag", std::string("\x53\x80\xF6\x34", 4) + std::string(100, '\0'), "pic"},
        {"TGA of an unknown kind", std::string(18, '\x07'), "tga"},
        {"TGA bytes named otherwise", tgaHeader(10, 10, 24), "png"},
        {"PNM without a height", "P6 100", "ppm"},
        {"HDR without a size", "#?RADIANCE\n\n", "hdr"},
        {"a format not read here", "%PDF-1.4\n", "pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(zentor::parseImageHeader(c.bytes.data(), c.bytes.size(), c.extension).has_value());
    }
}

// The smaller levels of a DDS file, cut out with a header of their own,
// read as the plug-in reads those levels of the whole file.
TEST(ImageHeader, DdsLevelsFromALevel)
{
    TempDir dir;
    // The RGB one ends in rows of 6 and 3 bytes: no padding between rows.
    const struct {
        const char* kind;
        osg::ref_ptr<osg::Image> image;
        int width, height;
    } kinds[] = {
        {"rgba", withMipmaps(makeRgbImage(32, 16, 4).get()), 8, 4},
        {"rgb", withMipmaps(makeRgbImage(16, 8, 3).get()), 4, 2},
        {"dxt1", header_bytes::dxt1Image(32, 16), 8, 4},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const std::string path = dir.path(std::string(k.kind) + ".dds");
        ASSERT_TRUE(osgDB::writeImageFile(*k.image, path));
        osg::ref_ptr<osg::Image> whole = osgDB::readRefImageFile(path);
        ASSERT_TRUE(whole.valid());
        const unsigned levels = whole->getNumMipmapLevels();
        ASSERT_EQ(levels, k.image->getNumMipmapLevels());
        const std::optional<std::string> cut = zentor::ddsLevelsFrom(path, 2);
        ASSERT_TRUE(cut.has_value());
        const std::string cutPath = dir.path(std::string(k.kind) + "-from-2.dds");
        writeFile(cutPath, *cut);
        osg::ref_ptr<osg::Image> part = osgDB::readRefImageFile(cutPath);
        ASSERT_TRUE(part.valid());
        EXPECT_EQ(part->s(), k.width);
        EXPECT_EQ(part->t(), k.height);
        EXPECT_EQ(part->getNumMipmapLevels(), levels - 2);
        EXPECT_EQ(part->getPixelFormat(), whole->getPixelFormat());
        ASSERT_EQ(part->getTotalSizeInBytesIncludingMipmaps(),
                  whole->getTotalSizeInBytesIncludingMipmaps() - whole->getMipmapOffset(2));
        EXPECT_EQ(0, std::memcmp(part->data(), whole->getMipmapData(2), part->getTotalSizeInBytesIncludingMipmaps()));
        EXPECT_FALSE(zentor::ddsLevelsFrom(path, levels).has_value());
        EXPECT_FALSE(zentor::ddsLevelsFrom(path, 0).has_value());
    }
    ASSERT_TRUE(osgDB::writeImageFile(*makeRgbImage(8, 8, 3), dir.path("x.png")));
    EXPECT_FALSE(zentor::ddsLevelsFrom(dir.path("x.png"), 1).has_value());
}
