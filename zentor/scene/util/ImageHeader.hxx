// What an image file holds, read from its header alone: the size of the
// image the osgDB plug-ins would decode it into, known before any of it is
// decoded.
//
//   std::optional<zentor::ImageHeader> header = zentor::readImageHeader(path);
//   if (header && header->decodedBytes > budget) ... // refuse before decoding
//
// Formats read here (by their leading bytes; TGA and SVG, which have none,
// by their extension): PNG, JPEG, SGI (rgb, rgba, sgi, bw, int, inta), DDS,
// TGA, BMP, TIFF and BigTIFF, GIF (every frame counted), KTX 1, PNM (P1-P6),
// Radiance HDR, VTF, PowerVR (legacy and version 3), Softimage PIC and SVG
// (the root's width and height, or its view box, as the plug-in draws it);
// a gzip-compressed file ("x.png.gz") is looked at through the first 256 KiB
// of what it inflates to. Any other format (those only GDAL reads) or a
// header that cannot be read whole gives nothing: the caller then knows
// nothing of the size before decoding.
//
// Reading a header never allocates more than a fixed few hundred KiB,
// whatever the file says, and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentor {

struct ImageHeader {
    std::string format;        // "png", "jpeg", "sgi", "dds", "tga", "bmp", "tiff", "gif", "ktx", "pnm", "hdr"
    uint64_t width = 0, height = 0;
    uint64_t depth = 1;        // slices of a volume image
    uint64_t layers = 1;       // cube faces, array elements or animation frames, each a whole image
    unsigned mipmapLevels = 1; // levels stored in the file (DDS, KTX)
    bool compressed = false;   // block-compressed data (DDS, KTX)
    // What the plug-in's image holds, every stored level, layer and frame
    // included, as well as the header can tell.
    uint64_t decodedBytes = 0;
    // DDS: the bytes of each stored level (all faces), and whether the file
    // is a plain 2D one (no cube faces, no volume, no "DX10" header, a pixel
    // layout whose level sizes are known), whose smaller levels
    // ddsLevelsFrom can cut out.
    std::vector<uint64_t> levelBytes;
    bool plainDds = false;
};

// The header of the file at path; nothing when the file cannot be opened,
// its format is not one of the above or its header is damaged.
std::optional<ImageHeader> readImageHeader(const std::string& path);

// The same for bytes in memory; `extension` (lower case, e.g. "tga") stands
// in for the file name of formats without leading bytes of their own.
std::optional<ImageHeader> parseImageHeader(const void* data, std::size_t size, const std::string& extension);

// A plain 2D DDS file (see ImageHeader::plainDds) made of the levels from
// `level` (above 0) down of the DDS file at path (not gzip-compressed), its header
// made to say so; only those levels are read. Nothing for any other file or
// a level the file does not hold.
std::optional<std::string> ddsLevelsFrom(const std::string& path, unsigned level);

} // namespace zentor
