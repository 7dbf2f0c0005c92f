// Image file headers made by hand, for images of any claimed size: the
// header and a few bytes, no pixels. And a DXT1 image with its mipmaps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <osg/Image>
#include <zlib.h>

namespace scene_test::header_bytes {

// Appends the low n bytes of v, least significant first; higher bits are dropped without notice,
// so le(s, 0x12345, 2) adds 45 23. n must stay at 8 or below, since a shift by 64 bits is
// undefined.
inline void le(std::string& s, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
}
// The same cut to n bytes as le, most significant byte first: be(s, 0x1234, 2) adds 12 34.
inline void be(std::string& s, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
}

inline std::string pngHeader(uint32_t width, uint32_t height, int colourType, int bitDepth = 8)
{
    // The chunk is built apart from the file because its checksum covers the type and the data but
    // not the length before them.
    std::string chunk = "IHDR";
    be(chunk, width, 4);
    be(chunk, height, 4);
    chunk += char(bitDepth);
    chunk += char(colourType);
    chunk += std::string(3, '\0');
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The length counts the data alone, without the type: 4 + 4 + 1 + 1 + 3 = 13.
    be(png, 13, 4);
    png += chunk;
    be(png, crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size())), 4);
    return png + std::string(16, '\0');
}

inline std::string jpegHeader(uint32_t width, uint32_t height, int components)
{
    // The explicit length keeps the zero bytes inside the literal, which would otherwise end the
    // string at the first one.
    std::string j("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    j += "\xFF\xC0";
    // The segment length includes its own two bytes: 2 + 1 + 2 + 2 + 1 = 8, and three per
    // component, so 17 for three components.
    be(j, 8 + 3 * components, 2);
    j += char(8);
    be(j, height, 2);
    be(j, width, 2);
    j += char(components);
    for (int c = 0; c < components; ++c) j += std::string{char(c + 1), '\x11', '\0'};
    return j + std::string(16, '\0');
}

// Sides and channels take two bytes each, so values above 65535 wrap. The result is exactly the
// format's 512-byte header.
inline std::string sgiHeader(uint32_t width, uint32_t height, uint32_t channels)
{
    std::string s;
    be(s, 474, 2);
    s += '\0'; // verbatim
    s += '\1'; // one byte a channel
    be(s, 3, 2);
    be(s, width, 2);
    be(s, height, 2);
    be(s, channels, 2);
    s.resize(512, '\0');
    return s;
}

// A DDS header of a 32-bit RGBA image or a DXT1 one with `levels` levels.
inline std::string ddsHeader(uint32_t width, uint32_t height, uint32_t levels, bool dxt1)
{
    std::string d = "DDS ";
    le(d, 124, 4);
    // The mipmap flag is set only for more than one level. The last flag says how the size field
    // below is to be read: as the bytes of the whole top level for DXT1, as the bytes of a row
    // otherwise.
    le(d, 0x1007 | (levels > 1 ? 0x20000 : 0) | (dxt1 ? 0x80000 : 0x8), 4);
    le(d, height, 4);
    le(d, width, 4);
    // At 256 x 256, DXT1 gives 64 * 64 * 8 = 32768 and RGBA gives 1024. A side below 4 still
    // counts as one block; the product is 64-bit and le keeps its low 32 bits.
    le(d, dxt1 ? uint64_t(std::max(1u, width / 4)) * std::max(1u, height / 4) * 8 : uint64_t(width) * 4, 4);
    le(d, 0, 4);
    le(d, levels, 4);
    // Zeros fill the reserved words, so that the pixel format starts at byte 76.
    d.resize(76, '\0');
    le(d, 32, 4);
    if (dxt1) {
        le(d, 0x4, 4);
        d += "DXT1";
        // Skips the bit count and the four masks, which a compressed format leaves at zero; both
        // branches thus end at byte 108.
        d.resize(108, '\0');
    } else {
        le(d, 0x41, 4);
        le(d, 0, 4);
        le(d, 32, 4);
        le(d, 0x000000FF, 4);
        le(d, 0x0000FF00, 4);
        le(d, 0x00FF0000, 4);
        le(d, 0xFF000000, 4);
    }
    le(d, 0x1000 | (levels > 1 ? 0x400008 : 0), 4);
    d.resize(128, '\0');
    return d;
}

inline std::string tgaHeader(uint32_t width, uint32_t height, int bits)
{
    // Zeros here mean no image id and no colour map; with the fields below the header comes to 18
    // bytes.
    std::string t(12, '\0');
    t[2] = 2; // true colour
    le(t, width, 2);
    le(t, height, 2);
    t += char(bits);
    t += '\0';
    return t + std::string(16, '\0');
}

inline std::string bmpHeader(int32_t width, int32_t height, int bits)
{
    std::string b = "BM";
    le(b, 54 + 16, 4);
    le(b, 0, 4);
    le(b, 54, 4);
    le(b, 40, 4);
    // The cast keeps the two's complement bits, so a negative height, which marks a top-down
    // image, survives: -4 becomes FC FF FF FF.
    le(b, uint32_t(width), 4);
    le(b, uint32_t(height), 4);
    le(b, 1, 2);
    le(b, uint32_t(bits), 2);
    b.resize(54, '\0');
    return b + std::string(16, '\0');
}

inline std::string tiffHeader(uint32_t width, uint32_t height, int samples, int bits)
{
    std::string t("II*\0", 4);
    le(t, 8, 4);
    le(t, 4, 2);
    auto entry = [&](int tag, int type, uint32_t count, uint32_t value) {
        le(t, uint32_t(tag), 2);
        le(t, uint32_t(type), 2);
        le(t, count, 4);
        le(t, value, 4);
    };
    // Where the list of bit depths starts, just after the directory: 8 header bytes, 2 for the
    // entry count, 4 entries of 12 and 4 for the next directory's offset make 62. Adding an entry
    // means changing the 4 here and in the count above.
    const uint32_t values = 8 + 2 + 4 * 12 + 4;
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    // The value field has four bytes, so three or more 16-bit depths cannot fit and the entry
    // holds their offset instead.
    entry(258, 3, uint32_t(samples), samples <= 2 ? uint32_t(bits) : values);
    entry(277, 3, 1, uint32_t(samples));
    le(t, 0, 4);
    for (int i = 0; i < samples; ++i) le(t, uint32_t(bits), 2);
    return t;
}

// A GIF screen of width x height with `frames` frames of one pixel each.
inline std::string gifHeader(uint32_t width, uint32_t height, int frames)
{
    std::string g = "GIF89a";
    le(g, width, 2);
    le(g, height, 2);
    g += std::string(3, '\0');
    for (int i = 0; i < frames; ++i) {
        g += ',';
        g += std::string(4, '\0');
        le(g, 1, 2);
        le(g, 1, 2);
        g += '\0';
        // A complete LZW stream for one pixel: code size 2, a block of two bytes, then the end
        // marker. The 3-bit codes clear (4), colour 0 and end (5), packed from the low bit, give 4
        // + 0 * 8 + 5 * 64 = 0x144, stored as 44 01.
        g += std::string("\x02\x02\x44\x01\x00", 5);
    }
    return g + ";";
}

inline std::string ktxHeader(uint32_t width, uint32_t height)
{
    std::string k("\xABKTX 11\xBB\r\n\x1A\n", 12);
    // The first word is the byte order mark: written low byte first as 01 02 03 04, it tells
    // readers that the words after it are little-endian.
    for (uint32_t v : {0x04030201u, 0x1401u, 1u, 0x1908u, 0x8058u, 0x1908u, width, height, 0u, 0u, 1u, 1u, 0u})
        le(k, v, 4);
    return k + std::string(16, '\0');
}

// A width x height DXT1 image (sides multiples of 4) with its whole mipmap
// chain, its blocks of bytes varying.
// BigTIFF: width (LONG8), height (LONG) and samples (SHORT), one byte each.
inline std::string bigTiffHeader(uint64_t width, uint32_t height, int samples)
{
    std::string t("II+\0", 4);
    le(t, 8, 2);
    le(t, 0, 2);
    le(t, 16, 8); // the first directory
    le(t, 3, 8);
    // BigTIFF entries take 20 bytes, with a count and a value of 8 bytes each, so every value here
    // fits in place.
    auto entry = [&t](int tag, int type, uint64_t value) {
        le(t, uint64_t(tag), 2);
        le(t, uint64_t(type), 2);
        le(t, 1, 8);
        le(t, value, 8);
    };
    // Type 16 is the 64-bit integer, which lets the claimed width go beyond 32 bits.
    entry(256, 16, width);
    entry(257, 4, height);
    entry(277, 3, uint64_t(samples));
    le(t, 0, 8);
    return t + std::string(16, '\0');
}

inline std::string vtfHeader(uint32_t width, uint32_t height, uint32_t frames)
{
    std::string v("VTF\0", 4);
    le(v, 7, 4);
    le(v, 2, 4);
    le(v, 80, 4);
    le(v, width, 2);
    le(v, height, 2);
    le(v, 0, 4);
    le(v, frames, 2);
    // The depth field sits at the odd offset 63, so the header is padded up to there first.
    v.resize(63, '\0');
    le(v, 1, 2); // depth
    return v + std::string(17, '\0');
}

// Version 3 of the PowerVR header.
inline std::string pvrHeader(uint32_t width, uint32_t height)
{
    std::string p("PVR\x03", 4);
    le(p, 0, 4);
    // Written low byte first, the number spells the channel names "rgba" and then 8 bits for each.
    le(p, 0x0808080861626772ull, 8); // rgba8888
    le(p, 0, 4);
    le(p, 0, 4);
    le(p, height, 4);
    le(p, width, 4);
    le(p, 1, 4);
    le(p, 1, 4);
    le(p, 1, 4);
    le(p, 1, 4);
    le(p, 0, 4);
    return p + std::string(16, '\0');
}

// The legacy PowerVR header ("PVR!" at byte 44).
inline std::string pvrLegacyHeader(uint32_t width, uint32_t height, uint32_t bits)
{
    std::string p;
    le(p, 52, 4);
    le(p, height, 4);
    le(p, width, 4);
    le(p, 0, 4);
    le(p, 0x12, 4);
    le(p, 0, 4);
    le(p, bits, 4);
    p.resize(44, '\0');
    p += "PVR!";
    le(p, 1, 4);
    return p + std::string(16, '\0');
}

// Softimage PIC.
inline std::string picHeader(uint32_t width, uint32_t height)
{
    std::string p;
    be(p, 0x5380F634, 4);
    be(p, 0x40733333, 4); // version 3.8
    // Zeros fill the 80-byte comment field that follows the magic and the version.
    p.resize(88, '\0');
    p += "PICT";
    be(p, width, 2);
    be(p, height, 2);
    return p + std::string(16, '\0');
}

// Each level takes 8 bytes per 4 x 4 block, sides rounded up to whole blocks. An 8 x 8 image has
// levels of 32, 8, 8 and 8 bytes: 56 in all, with offsets 32, 40 and 48.
inline osg::ref_ptr<osg::Image> dxt1Image(int width, int height, bool mipmaps = true)
{
    std::vector<unsigned int> offsets;
    size_t total = 0;
    for (int w = width, h = height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        // The first level starts at 0 and is left out, as OSG expects offsets for the further
        // levels only.
        if (total) offsets.push_back(unsigned(total));
        total += size_t((w + 3) / 4) * ((h + 3) / 4) * 8;
        if (!mipmaps || (w == 1 && h == 1)) break;
    }
    // The image takes ownership through USE_NEW_DELETE and frees the block with delete[], so it
    // has to come from new[].
    unsigned char* data = new unsigned char[total];
    for (size_t i = 0; i < total; ++i) data[i] = (unsigned char)(i * 13);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->setImage(width, height, 1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                    GL_UNSIGNED_BYTE, data, osg::Image::USE_NEW_DELETE);
    image->setMipmapLevels(offsets);
    return image;
}

} // namespace scene_test::header_bytes
