/*
 * Works out an image's dimensions and decoded size from header fields, without decoding pixels.
 * parse() picks a format by signature, or by extension for the two formats without one, and hands
 * the Bytes reader to that format's function. These functions read several fields, test the
 * reader's lasting fault once, and go through sized(), which refuses zero or huge images.
 * readImageHeader() feeds files in and unpacks the start of gzip data first; ddsLevelsFrom()
 * reuses the DDS parse to drop a file's largest levels. An empty result stands for unknown,
 * truncated or out-of-range input.
 */
#include <zentor/scene/util/ImageHeader.hxx>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

namespace zentor {

namespace {

// Random access to the bytes of a file or of a buffer. Every read is
// checked: a read past the end fails, and so does every later one.
class Bytes {
public:
    // Borrows the buffer, which must outlive the reader.
    Bytes(const unsigned char* data, std::size_t size) : _data(data), _size(size) {}
    // Borrows the descriptor; the caller closes it after the last read. A failed fstat or an empty
    // file gives size 0, so reading even one byte fails.
    explicit Bytes(int fd) : _fd(fd)
    {
        struct stat st;
        _size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    }

    uint64_t size() const { return _size; }
    bool ok() const { return _ok; }
    // For callers to whom running off the end is normal: startsWith() and Tokens::number().
    void clearFault() { _ok = true; }

    bool read(uint64_t at, void* out, std::size_t n)
    {
        // Offsets come from the file and may be huge, so the test subtracts: at + n could wrap,
        // while _size - at cannot once at <= _size is known.
        if (!_ok || at > _size || n > _size - at) return _ok = false;
        if (_data) {
            std::memcpy(out, _data + at, n);
            return true;
        }
        auto* p = static_cast<unsigned char*>(out);
        while (n > 0) {
            // pread may deliver less than asked, hence the loop. A result of 0, as when the file
            // shrank after fstat, counts as a fault just as an error does.
            const ssize_t got = ::pread(_fd, p, n, off_t(at));
            if (got <= 0) return _ok = false;
            p += got;
            at += uint64_t(got);
            n -= std::size_t(got);
        }
        return true;
    }
    // Gives 0 on a failed read, so a parser can fetch several fields in a row and test ok() once
    // afterwards.
    unsigned u8(uint64_t at)
    {
        unsigned char b = 0;
        read(at, &b, 1);
        return b;
    }
    // n is at most 4, the size of b. The loop starts at the last byte: 34 12 (hex) with n = 2
    // gives 0x12, then 0x1234. A failed read gives 0.
    uint32_t le(uint64_t at, int n)
    {
        unsigned char b[4] = {0, 0, 0, 0};
        if (!read(at, b, std::size_t(n))) return 0;
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
        return v;
    }
    // As le(), but the first byte is the most significant: 01 DA (hex) gives 0x01DA.
    uint32_t be(uint64_t at, int n)
    {
        unsigned char b[4] = {0, 0, 0, 0};
        if (!read(at, b, std::size_t(n))) return 0;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | b[i];
        return v;
    }
    // n is at most 16, the size of b. Data shorter than the signature is a plain mismatch.
    bool startsWith(const char* magic, std::size_t n)
    {
        if (_size < n) return false;
        unsigned char b[16];
        const bool same = read(0, b, n) && std::memcmp(b, magic, n) == 0;
        clearFault(); // a look, not a read of the header
        return same;
    }

private:
    const unsigned char* _data = nullptr;
    int _fd = -1;
    uint64_t _size = 0;
    bool _ok = true;
};

// width x height x depth x layers x bytes per pixel, or nothing when a
// dimension is 0 or the product passes 2^62.
std::optional<ImageHeader> sized(const char* format, uint64_t width, uint64_t height, long double bytesPerPixel,
                                 uint64_t depth = 1, uint64_t layers = 1)
{
    if (width == 0 || height == 0 || depth == 0 || layers == 0) return std::nullopt;
    // The cast on width makes the whole product floating-point, so it rounds where integers would
    // wrap. The limit lies just under 2^62, which keeps the conversion back to uint64_t in range.
    const long double bytes = (long double)width * height * depth * layers * bytesPerPixel;
    if (bytes > 4.6e18L) return std::nullopt;
    ImageHeader h;
    h.format = format;
    h.width = width;
    h.height = height;
    h.depth = depth;
    h.layers = layers;
    h.decodedBytes = uint64_t(bytes);
    return h;
}

std::optional<ImageHeader> png(Bytes& b)
{
    // Signature, then the IHDR chunk: length, "IHDR", width, height, bit
    // depth, colour type.
    if (b.be(12, 4) != 0x49484452) return std::nullopt;
    const uint32_t width = b.be(16, 4), height = b.be(20, 4);
    const unsigned bitDepth = b.u8(24), colourType = b.u8(25);
    if (!b.ok()) return std::nullopt;
    unsigned channels;
    switch (colourType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 4; break; // a palette is expanded, with alpha when it has any
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return std::nullopt;
    }
    // Samples under 8 bits count as a whole byte, so 1-bit grey takes 1 byte per pixel; 16-bit RGB
    // takes 3 * 2 = 6.
    return sized("png", width, height, channels * (bitDepth == 16 ? 2 : 1));
}

std::optional<ImageHeader> jpeg(Bytes& b)
{
    // Segments after the start of image, up to the frame header.
    uint64_t at = 2;
    // Each turn moves at least two bytes forward; the cap limits how many segments are looked at
    // in a large file.
    for (int segments = 0; segments < 100000; ++segments) {
        if (b.u8(at) != 0xFF) return std::nullopt;
        unsigned marker = b.u8(++at);
        while (marker == 0xFF && b.ok()) marker = b.u8(++at); // fill bytes
        ++at;
        if (!b.ok() || marker == 0xD9 || marker == 0xDA) return std::nullopt; // no frame before the scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;   // no length
        const uint32_t length = b.be(at, 2);
        if (!b.ok() || length < 2) return std::nullopt;
        // 0xC4, 0xC8 and 0xCC lie inside the range of frame markers but do not start a frame;
        // 0xC4, for one, holds Huffman tables.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // at points to the segment's length, so one byte of sample precision at at + 2 is
            // skipped. With one byte per component, 640 x 480 and 3 components give 921600 bytes.
            const uint32_t height = b.be(at + 3, 2), width = b.be(at + 5, 2);
            const unsigned components = b.u8(at + 7);
            if (!b.ok() || components == 0) return std::nullopt;
            // A height of 0 (given later by a DNL segment) is nothing known.
            return sized("jpeg", width, height, components);
        }
        // The length includes its own two bytes, so this lands on the next marker.
        at += length;
    }
    return std::nullopt;
}

std::optional<ImageHeader> sgi(Bytes& b)
{
    const unsigned bytesPerChannel = b.u8(3);
    const uint32_t dimension = b.be(4, 2), xsize = b.be(6, 2);
    uint32_t ysize = b.be(8, 2), zsize = b.be(10, 2);
    if (!b.ok() || (bytesPerChannel != 1 && bytesPerChannel != 2) || dimension < 1 || dimension > 3)
        return std::nullopt;
    // Sizes beyond the stated dimension are ignored and count as 1, whatever the header holds
    // there.
    if (dimension == 1) ysize = 1;
    if (dimension < 3) zsize = 1;
    // zsize is the number of channels, so it goes into the pixel size and not into the depth: 3
    // channels of 2 bytes make 6.
    return sized("sgi", xsize, ysize, (long double)zsize * bytesPerChannel);
}

// Bytes of one DDS level of w x h x d pixels; 0 for a layout not known.
uint64_t ddsLevelBytes(uint64_t w, uint64_t h, uint64_t d, unsigned blockBytes, unsigned bitsPerPixel)
{
    // Blocks cover 4 x 4 pixels and a partly filled block takes its full size: 5 x 5 pixels at 8
    // bytes a block need 2 * 2 * 8 = 32 bytes.
    if (blockBytes) return ((w + 3) / 4) * ((h + 3) / 4) * d * blockBytes;
    return w * h * d * bitsPerPixel / 8;
}

std::optional<ImageHeader> dds(Bytes& b)
{
    // Offsets here include the four signature bytes, so the 124-byte header ends at byte 128,
    // where ddsLevelsFrom() expects the first level.
    if (b.le(4, 4) != 124) return std::nullopt;
    const uint32_t flags = b.le(8, 4), height = b.le(12, 4), width = b.le(16, 4), depthField = b.le(24, 4);
    const uint32_t mipmapField = b.le(28, 4);
    const uint32_t formatFlags = b.le(80, 4), fourCC = b.le(84, 4), bitCount = b.le(88, 4);
    const uint32_t caps2 = b.le(112, 4);
    if (!b.ok()) return std::nullopt;
    unsigned blockBytes = 0, bitsPerPixel = 0;
    bool compressed = false, knownLayout = true;
    if (formatFlags & 0x4) { // a four-character code
        // The code is read little-endian, so the constants spell it backwards: 0x31545844 is the
        // bytes '1', 'T', 'X', 'D' from the top down.
        switch (fourCC) {
        case 0x31545844: /* DXT1 */
        case 0x31495441: /* ATI1 */
        case 0x55344342: /* BC4U */
            blockBytes = 8;
            compressed = true;
            break;
        case 0x32545844: case 0x33545844: case 0x34545844: case 0x35545844: /* DXT2-5 */
        case 0x32495441: /* ATI2 */
        case 0x55354342: /* BC5U */
            blockBytes = 16;
            compressed = true;
            break;
        case 111: bitsPerPixel = 16; break;  // R16F
        case 112: case 114: bitsPerPixel = 32; break; // G16R16F, R32F
        case 113: case 115: bitsPerPixel = 64; break; // A16B16G16R16F, G32R32F
        case 116: bitsPerPixel = 128; break; // A32B32G32R32F
        default: // DX10 and the rest: as four bytes, where the levels lie not known
            bitsPerPixel = 32;
            knownLayout = false;
            break;
        }
    } else {
        bitsPerPixel = bitCount ? bitCount : 32;
    }
    const bool cube = caps2 & 0x200;
    // The depth field counts only with the volume flag set; otherwise the depth is 1.
    const bool volume = (caps2 & 0x200000) && depthField > 1;
    uint64_t faces = 1;
    if (cube) {
        faces = 0;
        // Six bits, 0x400 to 0x8000, tell which faces are stored. A cube map that names none is
        // taken to have all six.
        for (uint32_t bit = 0x400; bit <= 0x8000; bit <<= 1) faces += (caps2 & bit) ? 1 : 0;
        if (faces == 0) faces = 6;
    }
    const uint64_t depth = volume ? depthField : 1;
    unsigned levels = (flags & 0x20000) && mipmapField > 1 ? mipmapField : 1;
    unsigned most = 1;
    // Length of a full mipmap chain, one level per halving down to 1: a longest side of 256 gives
    // 9. Clamping to it also keeps l at 31 or less below, so shifting the 32-bit width and height
    // stays defined.
    for (uint64_t longest = std::max<uint64_t>({width, height, depth}); longest > 1; longest >>= 1) ++most;
    levels = std::min(levels, most);

    // The pixel size of 0 is deliberate: sized() only checks the dimensions and fills them in
    // here, and the sum over all levels becomes decodedBytes below.
    std::optional<ImageHeader> h = sized("dds", width, height, 0, depth, faces);
    if (!h) return h;
    long double total = 0;
    for (unsigned l = 0; l < levels; ++l) {
        // Each side halves per level but never drops below 1, so 8 x 2 goes on as 4 x 1, 2 x 1 and
        // 1 x 1.
        const uint64_t bytes = ddsLevelBytes(std::max<uint64_t>(1, width >> l), std::max<uint64_t>(1, height >> l),
                                             std::max<uint64_t>(1, depth >> l), blockBytes, bitsPerPixel);
        total += (long double)bytes * faces;
        h->levelBytes.push_back(bytes * faces);
    }
    if (total > 4.6e18L) return std::nullopt;
    h->decodedBytes = uint64_t(total);
    // Tells ddsLevelsFrom() that the levels follow one another in the file. A cube map stores each
    // face's whole chain in turn, so the per-level sums in levelBytes are not file offsets there.
    // Block formats have bitsPerPixel 0 and pass the last test.
    h->plainDds = knownLayout && !cube && !volume && bitsPerPixel % 8 == 0;
    h->mipmapLevels = levels;
    h->compressed = compressed;
    return h;
}

std::optional<ImageHeader> tga(Bytes& b)
{
    const unsigned mapType = b.u8(1), type = b.u8(2), mapEntryBits = b.u8(7);
    const uint32_t width = b.le(12, 2), height = b.le(14, 2);
    const unsigned bits = b.u8(16);
    // TGA has no signature and is chosen by extension alone, so the range checks on map type,
    // image type and bit count are what turns away other data.
    if (!b.ok() || mapType > 1) return std::nullopt;
    unsigned bytes;
    switch (type) {
    // Types 9 to 11 are the run-length forms of 1 to 3. A mapped image is counted after expansion,
    // so the pixel size comes from the map's entries and not from the index width.
    case 1: case 9: bytes = mapEntryBits > 24 ? 4 : 3; break;   // colour mapped
    case 2: case 10: bytes = bits > 24 ? 4 : 3; break;          // true colour
    case 3: case 11: bytes = (bits + 7) / 8; break;             // grey
    default: return std::nullopt;
    }
    if (bits == 0 || bits > 32) return std::nullopt;
    return sized("tga", width, height, bytes);
}

std::optional<ImageHeader> bmp(Bytes& b)
{
    const uint32_t infoSize = b.le(14, 4);
    int64_t width, height;
    unsigned bits;
    // The size of the info header tells the variants apart: the 12-byte one has unsigned 16-bit
    // sides, those from 40 bytes on have signed 32-bit ones.
    if (infoSize == 12) {
        width = b.le(18, 2);
        height = b.le(20, 2);
        bits = b.le(24, 2);
    } else if (infoSize >= 40) {
        width = int32_t(b.le(18, 4));
        height = int32_t(b.le(22, 4));
        bits = b.le(28, 2);
    } else {
        return std::nullopt;
    }
    if (!b.ok() || width <= 0) return std::nullopt;
    // A negative height marks rows stored from the top down; only its magnitude matters. In
    // int64_t even the lowest 32-bit value can be negated.
    return sized("bmp", uint64_t(width), uint64_t(height < 0 ? -height : height), bits == 32 ? 4 : 3);
}

std::optional<ImageHeader> tiff(Bytes& b)
{
    const bool little = b.u8(0) == 'I';
    auto get = [&](uint64_t at, int n) { return little ? b.le(at, n) : b.be(at, n); };
    // get() reads at most 4 bytes, so a 64-bit value is put together from two halves, whose order
    // also follows the file's byte order.
    auto get64 = [&](uint64_t at) {
        const uint64_t lo = get(at, 4), hi = get(at + 4, 4);
        return little ? hi << 32 | lo : lo << 32 | hi;
    };
    const uint32_t version = get(2, 2);
    // Classic TIFF: 4-byte offsets and counts, 12-byte entries; BigTIFF
    // (43): 8-byte offsets and counts, 20-byte entries.
    const bool big = version == 43;
    if (version != 42 && !(big && get(4, 2) == 8)) return std::nullopt;
    const uint64_t ifd = big ? get64(8) : get(4, 4);
    const uint64_t entries = big ? get64(ifd) : get(ifd, 2);
    if (!b.ok() || entries == 0) return std::nullopt;
    const uint64_t first = ifd + (big ? 8 : 2), entrySize = big ? 20 : 12, slot = big ? 8 : 4;
    // Defaults for absent tags: one sample of one bit. Width and height have no default, so if
    // either tag is missing sized() refuses the 0.
    uint64_t width = 0, height = 0, samples = 1, bitsPerSample = 1;
    // The entry count comes from the file and has 64 bits in BigTIFF; the cap bounds the work.
    for (uint64_t i = 0; i < entries && i < 4096; ++i) {
        const uint64_t e = first + i * entrySize;
        const uint32_t tag = get(e, 2), type = get(e + 2, 2);
        const uint64_t count = big ? get64(e + 4) : get(e + 4, 4);
        const uint64_t field = e + (big ? 12 : 8);
        // A SHORT, LONG or (BigTIFF) LONG8 value, or the first of several,
        // stored in place or at an offset.
        auto value = [&]() -> uint64_t {
            const int size = type == 3 ? 2 : type == 4 ? 4 : 8;
            // An unexpected type reads as 0, which makes sized() refuse a width or height and
            // counts as one byte for the bits per sample.
            if (type != 3 && type != 4 && !(big && type == 16)) return 0;
            // Values stay in the entry when they fit its slot. Three SHORTs take 6 bytes: too many
            // for the 4 of a classic entry, which then holds their offset, but they fit the 8 of
            // BigTIFF.
            const uint64_t at = count * uint64_t(size) <= slot ? field : (big ? get64(field) : get(field, 4));
            return size == 8 ? get64(at) : get(at, size);
        };
        switch (tag) {
        case 256: width = value(); break;
        case 257: height = value(); break;
        case 258: bitsPerSample = value(); break;
        case 277: samples = value(); break;
        default: break;
        }
        if (!b.ok()) return std::nullopt;
    }
    // The first sample's bit count stands for all of them and is rounded up to bytes: 3 samples of
    // 12 bits make 3 * 2 = 6.
    return sized("tiff", width, height, (long double)samples * std::max<uint64_t>(1, (bitsPerSample + 7) / 8));
}

// Bytes read through a buffer, for walking a file one small block after
// another.
class Walker {
public:
    explicit Walker(Bytes& b) : _b(b) {}
    bool byte(uint64_t at, unsigned& out)
    {
        // Refills with the requested byte in front, so walking forward reads in large blocks. The
        // block is cut to what the file still has, which keeps a refill near the end from failing.
        if (at < _start || at >= _start + _have) {
            _start = at;
            _have = std::size_t(std::min<uint64_t>(sizeof _buffer, at < _b.size() ? _b.size() - at : 0));
            if (_have == 0 || !_b.read(at, _buffer, _have)) return false;
        }
        out = _buffer[at - _start];
        return true;
    }

private:
    Bytes& _b;
    unsigned char _buffer[65536];
    uint64_t _start = 0;
    std::size_t _have = 0;
};

std::optional<ImageHeader> gif(Bytes& b)
{
    const uint32_t width = b.le(6, 2), height = b.le(8, 2);
    const unsigned packed = b.u8(10);
    if (!b.ok()) return std::nullopt;
    // Every frame of an animation becomes an image of the screen's size:
    // the frames are counted, up to the end of what can be read.
    auto walker = std::make_unique<Walker>(b);
    // Signature and screen descriptor take 13 bytes. A set top bit announces a colour table of 3
    // << (n + 1) bytes, n being the low three bits: n = 7 gives 768, so the blocks start at 781.
    uint64_t at = 13 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0);
    uint64_t frames = 0;
    // Data comes as chunks, each led by its length in one byte; a length of 0 ends the run. Leaves
    // at just behind that 0, or returns false when the data ends first.
    auto skipSubBlocks = [&]() {
        unsigned n;
        while (walker->byte(at, n)) {
            ++at;
            if (n == 0) return true;
            at += n;
        }
        return false;
    };
    unsigned kind;
    // Reads one block per turn: 0x21 is an extension, 0x2C an image, 0x3B the end. Anything else,
    // or the end of the data, stops the walk and keeps the frames counted so far.
    while (walker->byte(at, kind) && kind != 0x3B) {
        ++at;
        if (kind == 0x21) {
            ++at; // the label
            if (!skipSubBlocks()) break;
        } else if (kind == 0x2C) {
            unsigned local;
            // at already stands behind the 0x2C, so the flags follow 8 bytes of position and size.
            if (!walker->byte(at + 8, local)) break;
            at += 9 + ((local & 0x80) ? 3u << ((local & 7) + 1) : 0) + 1; // descriptor, colours, code size
            ++frames;
            if (!skipSubBlocks()) break;
        } else {
            break;
        }
    }
    return sized("gif", width, height, 4, 1, std::max<uint64_t>(1, frames));
}

std::optional<ImageHeader> ktx(Bytes& b)
{
    // The writer stored this constant in its own byte order, so reading it back little-endian
    // shows which order the other fields use. Any other value selects big-endian.
    const bool little = b.le(12, 4) == 0x04030201;
    auto get = [&](uint64_t at) { return little ? b.le(at, 4) : b.be(at, 4); };
    const uint32_t type = get(16), format = get(24);
    const uint32_t width = get(36), height = get(40), depth = get(44), arrays = get(48), faces = get(52);
    const uint32_t levelField = get(56);
    if (!b.ok()) return std::nullopt;
    unsigned components;
    switch (format) {
    case 0x1903: case 0x1906: case 0x1909: case 0x1902: components = 1; break; // red, alpha, luminance, depth
    case 0x190A: case 0x8227: components = 2; break;                          // luminance alpha, rg
    case 0x1907: case 0x80E0: components = 3; break;                          // rgb, bgr
    default: components = 4; break;
    }
    // Compressed data (type 0) holds at most a byte per pixel in the
    // formats in use. The component size comes from the type (writers put
    // the pixel size in glTypeSize too); packed types take four bytes.
    long double bytesPerPixel;
    switch (type) {
    case 0: bytesPerPixel = 1; break;
    case 0x1400: case 0x1401: bytesPerPixel = components; break;                          // bytes
    case 0x1402: case 0x1403: case 0x140B: case 0x8D61: bytesPerPixel = 2.0L * components; break; // shorts, halves
    case 0x1404: case 0x1405: case 0x1406: bytesPerPixel = 4.0L * components; break;      // ints, floats
    default: bytesPerPixel = 4; break;
    }
    // Unused dimensions are stored as 0 and count as 1, as does the height of a one-dimensional
    // texture below.
    const uint64_t d = std::max<uint32_t>(1, depth);
    const uint64_t layers = uint64_t(std::max<uint32_t>(1, arrays)) * std::max<uint32_t>(1, faces);
    // As in dds(), a pixel size of 0 leaves the byte count to the level sum below.
    std::optional<ImageHeader> h = sized("ktx", width, std::max<uint32_t>(1, height), 0, d, layers);
    if (!h) return h;
    unsigned most = 1;
    for (uint64_t longest = std::max<uint64_t>({width, height, d}); longest > 1; longest >>= 1) ++most;
    const unsigned levels = std::min(std::max<uint32_t>(1, levelField), most);
    long double total = 0;
    // Sums pixels over the levels, then scales once: 4 x 4 with 3 levels and 4 bytes a pixel gives
    // (16 + 4 + 1) * 4 = 84 bytes for one layer.
    for (unsigned l = 0; l < levels; ++l)
        total += (long double)std::max<uint64_t>(1, width >> l) * std::max<uint64_t>(1, h->height >> l) *
                 std::max<uint64_t>(1, d >> l);
    total *= layers * bytesPerPixel;
    if (total > 4.6e18L) return std::nullopt;
    h->decodedBytes = uint64_t(total);
    h->mipmapLevels = levels;
    h->compressed = type == 0;
    return h;
}

// Whitespace-separated numbers of a text header, '#' comments skipped.
class Tokens {
public:
    Tokens(Bytes& b, uint64_t at) : _b(b), _at(at) {}
    bool number(uint64_t& out)
    {
        unsigned char c = 0;
        for (;;) {
            // The limit bounds the search through white space and comments.
            if (_at > 65536 || !_b.read(_at, &c, 1)) return false;
            if (c == '#') {
                // Stops on the newline itself, which the next turn skips as white space. If the
                // data ends inside the comment, the lasting fault makes the next read fail.
                while (_at < 65536 && _b.read(++_at, &c, 1) && c != '\n') {
                }
            } else if (std::isspace(c)) {
                ++_at;
            } else {
                break;
            }
        }
        out = 0;
        int digits = 0;
        // 19 digits are the most that fit whatever their values: 10^19 - 1 is below 2^64, while 20
        // digits could wrap.
        while (std::isdigit(c) && digits < 19) {
            out = out * 10 + unsigned(c - '0');
            ++digits;
            if (!_b.read(++_at, &c, 1)) break;
        }
        _b.clearFault(); // the file may end right after the last digit
        return digits > 0;
    }

private:
    Bytes& _b;
    uint64_t _at;
};

std::optional<ImageHeader> pnm(Bytes& b)
{
    const unsigned kind = b.u8(1) - '0';
    Tokens tokens(b, 2);
    uint64_t width, height, maxValue = 1;
    if (!tokens.number(width) || !tokens.number(height)) return std::nullopt;
    // Kinds 1 and 4 are bitmaps and carry no maximum value, so asking for one would take pixel
    // data for a header field.
    if (kind != 1 && kind != 4 && !tokens.number(maxValue)) return std::nullopt;
    const unsigned channels = (kind == 3 || kind == 6) ? 3 : 1;
    // Samples above 255 need two bytes: kind 6 with a maximum of 65535 takes 3 * 2 = 6 bytes per
    // pixel.
    return sized("pnm", width, height, channels * (maxValue > 255 ? 2 : 1));
}

std::optional<ImageHeader> hdr(Bytes& b)
{
    // Header lines up to an empty one, then "-Y <height> +X <width>" or the
    // like.
    std::string text(std::size_t(std::min<uint64_t>(b.size(), 65536)), '\0');
    if (!b.read(0, &text[0], text.size())) return std::nullopt;
    const std::size_t end = text.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    const std::size_t lineEnd = text.find('\n', end + 2);
    const std::string line = text.substr(end + 2, lineEnd == std::string::npos ? std::string::npos : lineEnd - end - 2);
    char a1, a2, b1, b2;
    unsigned long long n1, n2;
    // %c does not skip white space, so signs and axis letters must stand exactly in place: "-Y 512
    // +X 768" gives n1 = 512 and n2 = 768, hence a width of 768.
    if (std::sscanf(line.c_str(), "%c%c %llu %c%c %llu", &a1, &a2, &n1, &b1, &b2, &n2) != 6) return std::nullopt;
    if ((a1 != '-' && a1 != '+') || (b1 != '-' && b1 != '+')) return std::nullopt;
    if (a2 == 'Y' && b2 == 'X') return sized("hdr", n2, n1, 12);
    if (a2 == 'X' && b2 == 'Y') return sized("hdr", n1, n2, 12);
    return std::nullopt;
}

std::optional<ImageHeader> vtf(Bytes& b)
{
    // "VTF\0", version, header size, then width and height (16 bits each),
    // flags, frames; from version 7.2 a depth. Decoded as RGBA at most.
    const uint32_t minor = b.le(8, 4);
    const uint32_t width = b.le(16, 2), height = b.le(18, 2), frames = b.le(24, 2);
    const uint32_t depth = minor >= 2 ? b.le(63, 2) : 1;
    if (!b.ok()) return std::nullopt;
    // Frames count as layers; a stored depth or frame count of 0 counts as 1.
    return sized("vtf", width, height, 4, std::max<uint32_t>(depth, 1), std::max<uint32_t>(frames, 1));
}

std::optional<ImageHeader> pvr(Bytes& b)
{
    // Version 3: "PVR\3", flags, pixel format, colour space, channel type,
    // height, width, depth, surfaces, faces, mipmap levels.
    if (b.startsWith("PVR\x03", 4)) {
        // Height comes before width, here and in the legacy header below.
        const uint32_t height = b.le(24, 4), width = b.le(28, 4), depth = b.le(32, 4);
        const uint32_t surfaces = b.le(36, 4), faces = b.le(40, 4);
        if (!b.ok()) return std::nullopt;
        return sized("pvr", width, height, 4, std::max<uint32_t>(depth, 1),
                     uint64_t(std::max<uint32_t>(surfaces, 1)) * std::max<uint32_t>(faces, 1));
    }
    // The legacy header: its size, height, width, mipmap levels, flags, data
    // size, bits per pixel, ..., "PVR!" at byte 44.
    const uint32_t height = b.le(4, 4), width = b.le(8, 4), bits = b.le(24, 4);
    if (!b.ok() || bits == 0 || bits > 128) return std::nullopt;
    // Counts at least 4 bytes a pixel, as compressed formats state only a few bits; 128 bits give
    // 16.
    return sized("pvr", width, height, std::max(4.0L, (long double)bits / 8));
}

std::optional<ImageHeader> pic(Bytes& b)
{
    // Softimage: magic, version, an 80-byte comment, "PICT", then width and
    // height (16 bits, big-endian). Decoded as RGBA.
    if (b.be(88, 4) != 0x50494354) return std::nullopt;
    const uint32_t width = b.be(92, 2), height = b.be(94, 2);
    if (!b.ok()) return std::nullopt;
    return sized("pic", width, height, 4);
}

// A length of the SVG root ("640", "12.5px", "10cm") in pixels at 96 per
// inch, as the rasterizer takes it; nothing for a relative one.
std::optional<long double> svgLength(const std::string& text)
{
    char* end = nullptr;
    const long double v = std::strtold(text.c_str(), &end);
    // Written as !(v > 0) so that NaN is refused along with zero and negative lengths.
    if (end == text.c_str() || !(v > 0)) return std::nullopt;
    std::string unit(end);
    while (!unit.empty() && std::isspace((unsigned char)unit.back())) unit.pop_back();
    if (unit.empty() || unit == "px") return v;
    if (unit == "pt") return v * 96 / 72;
    if (unit == "pc") return v * 16;
    if (unit == "in") return v * 96;
    if (unit == "cm") return v * 96 / 2.54L;
    if (unit == "mm") return v * 96 / 25.4L;
    // Units such as "%" or "em" end here, and svg() then turns to the view box.
    return std::nullopt;
}

// The value of attribute `name` in the tag text, or nothing.
std::optional<std::string> attribute(const std::string& tag, const std::string& name)
{
    for (std::size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
        // The name must follow white space, so that looking for "width" does not stop at
        // "stroke-width".
        if (at > 0 && !std::isspace((unsigned char)tag[at - 1])) continue;
        std::size_t i = at + name.size();
        while (i < tag.size() && std::isspace((unsigned char)tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && std::isspace((unsigned char)tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        // The value ends at the same kind of quote that opened it, so the other kind may occur
        // inside.
        const std::size_t close = tag.find(tag[i], i + 1);
        if (close == std::string::npos) return std::nullopt;
        return tag.substr(i + 1, close - i - 1);
    }
    return std::nullopt;
}

std::optional<ImageHeader> svg(Bytes& b)
{
    // The root element's width and height, else its view box, from the
    // first 64 KiB.
    std::string text(std::size_t(std::min<uint64_t>(b.size(), 65536)), '\0');
    if (!b.read(0, &text[0], text.size())) return std::nullopt;
    std::size_t open = text.find("<svg");
    // Passes over elements whose names merely begin with "svg".
    while (open != std::string::npos && open + 4 < text.size() && !std::isspace((unsigned char)text[open + 4]) &&
           text[open + 4] != '>')
        open = text.find("<svg", open + 4);
    if (open == std::string::npos) return std::nullopt;
    const std::size_t close = text.find('>', open);
    if (close == std::string::npos) return std::nullopt;
    const std::string tag = text.substr(open + 4, close - open - 4);
    // Each stays empty when its attribute is missing or relative, such as "100%".
    std::optional<long double> width, height;
    if (const auto w = attribute(tag, "width")) width = svgLength(*w);
    if (const auto h = attribute(tag, "height")) height = svgLength(*h);
    if (!width || !height) {
        const auto box = attribute(tag, "viewBox");
        long double x, y, w, h;
        // Takes four numbers parted by spaces or commas. The box needs a positive width and
        // height, as they are used as divisors below.
        if (!box || std::sscanf(box->c_str(), "%Lf%*[ ,]%Lf%*[ ,]%Lf%*[ ,]%Lf", &x, &y, &w, &h) != 4 || !(w > 0) ||
            !(h > 0))
            return std::nullopt;
        // One given side keeps the box's aspect.
        if (width && !height) height = *width * h / w;
        else if (height && !width) width = *height * w / h;
        else width = w, height = h;
    }
    // The plug-in draws each side at least 128 pixels long.
    auto pixels = [](long double side) { return std::max<uint64_t>(128, uint64_t(std::ceil(std::min(side, 1e9L)))); };
    // A side is cut to 1e9 before it becomes an integer, rounded up, then raised to the minimum: a
    // box of 200 x 100 with width 300 gives height 150, while width 50 gives 25, which counts as
    // 128.
    return sized("svg", pixels(*width), pixels(*height), 4);
}

std::string lower(std::string text)
{
    for (char& c : text) c = char(std::tolower((unsigned char)c));
    return text;
}

std::string extensionOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a directory: "v1.2/tile" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower(name.substr(dot + 1));
}

std::optional<ImageHeader> parse(Bytes& b, const std::string& extension)
{
    // Content goes before the name: PNG data in a file called x.tga is parsed as PNG. TGA and SVG
    // come last because they rest on the extension.
    if (b.startsWith("\x89PNG\r\n\x1a\n", 8)) return png(b);
    if (b.startsWith("\xFF\xD8\xFF", 3)) return jpeg(b);
    if (b.startsWith("\x01\xDA", 2)) return sgi(b);
    if (b.startsWith("DDS ", 4)) return dds(b);
    if (b.startsWith("BM", 2)) return bmp(b);
    if (b.startsWith("II*\0", 4) || b.startsWith("MM\0*", 4) || b.startsWith("II+\0", 4) || b.startsWith("MM\0+", 4))
        return tiff(b);
    if (b.startsWith("VTF\0", 4)) return vtf(b);
    // The size is tested before be() here, and before u8() for PNM, because a read past the end
    // would leave the fault set for a parser tried later.
    if (b.startsWith("PVR\x03", 4) || (b.size() >= 52 && b.be(44, 4) == 0x50565221)) return pvr(b);
    if (b.startsWith("\x53\x80\xF6\x34", 4)) return pic(b);
    if (b.startsWith("GIF87a", 6) || b.startsWith("GIF89a", 6)) return gif(b);
    if (b.startsWith("\xABKTX 11\xBB\r\n\x1A\n", 12)) return ktx(b);
    if (b.startsWith("#?RADIANCE", 10) || b.startsWith("#?RGBE", 6)) return hdr(b);
    if (b.size() >= 3 && b.u8(0) == 'P' && b.u8(1) >= '1' && b.u8(1) <= '6' && std::isspace(int(b.u8(2))))
        return pnm(b);
    if (extension == "tga") return tga(b);
    if (extension == "svg") return svg(b);
    return std::nullopt;
}

} // namespace

// Returns a DDS file in memory that starts at the given level: the old header with its sizes
// patched, then that level and all smaller ones. Level 0, a level past the last, a layout that is
// not plainDds or a failed read gives nothing.
std::optional<std::string> ddsLevelsFrom(const std::string& path, unsigned level)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Bytes bytes(fd);
    std::optional<std::string> out;
    std::optional<ImageHeader> h;
    if (bytes.startsWith("DDS ", 4)) h = dds(bytes);
    if (h && h->plainDds && level > 0 && level < h->levelBytes.size()) {
        uint64_t offset = 128, length = 0;
        // Larger levels add to the offset, the rest to the length: with levels of 64, 16 and 4
        // bytes and level 1, offset is 128 + 64 = 192 and length 20.
        for (unsigned l = 0; l < h->levelBytes.size(); ++l) (l < level ? offset : length) += h->levelBytes[l];
        std::string file(std::size_t(128 + length), '\0');
        if (bytes.read(0, &file[0], 128) && bytes.read(offset, &file[128], std::size_t(length))) {
            auto put = [&](std::size_t at, uint64_t value) {
                for (int i = 0; i < 4; ++i) file[at + i] = char((value >> (8 * i)) & 0xFF);
            };
            const uint32_t flags = bytes.le(8, 4);
            // The header must describe the shortened file: sides halved once per dropped level,
            // and the count reduced, so that 3 levels from level 1 on become 2.
            put(12, std::max<uint64_t>(1, h->height >> level));
            put(16, std::max<uint64_t>(1, h->width >> level));
            put(28, h->levelBytes.size() - level);
            // Byte 20 holds either the size of the top level or the bytes of one row, depending on
            // the flags. A width of 64 at 32 bits has a row of 32 * 32 / 8 = 128 bytes at level 1.
            if (flags & 0x80000) put(20, h->levelBytes[level]); // linear size
            else if ((flags & 0x8) && !h->compressed)              // pitch
                put(20, std::max<uint64_t>(1, h->width >> level) * bytes.le(88, 4) / 8);
            if (bytes.ok()) out = std::move(file);
        }
    }
    ::close(fd);
    return out;
}

// The extension is given without its dot, in any case. The buffer may be just the start of a file
// if it reaches past the header fields; GIF frames beyond it are not counted.
std::optional<ImageHeader> parseImageHeader(const void* data, std::size_t size, const std::string& extension)
{
    Bytes bytes(static_cast<const unsigned char*>(data), size);
    return parse(bytes, lower(extension));
}

std::optional<ImageHeader> readImageHeader(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // Only regular files: the reader relies on a size from fstat and on reads at arbitrary
    // offsets, which a pipe does not offer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    unsigned char magic[2] = {0, 0};
    // pread leaves the file position at 0, so gzdopen() below still starts at the gzip header.
    const bool gzipped = ::pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
    if (!gzipped) {
        Bytes bytes(fd);
        std::optional<ImageHeader> header = parse(bytes, extensionOf(path));
        ::close(fd);
        return header;
    }
    // What the gzip plug-in would hand on, looked at through its start.
    gzFile gz = gzdopen(fd, "rb");
    // zlib owns the descriptor only once gzdopen() succeeds; from then on gzclose() closes it.
    if (!gz) {
        ::close(fd);
        return std::nullopt;
    }
    // 256 KiB of unpacked data is all that gets parsed, so a header field beyond it counts as
    // missing.
    std::vector<unsigned char> start(256 * 1024);
    const int got = gzread(gz, start.data(), unsigned(start.size()));
    gzclose(gz);
    if (got <= 0) return std::nullopt;
    std::string inner = path;
    // Drops ".gz" to reach the inner extension: "tile.tga.gz" becomes "tile.tga" and is parsed as
    // "tga".
    if (extensionOf(inner) == "gz") inner.resize(inner.size() - 3);
    return parseImageHeader(start.data(), std::size_t(got), extensionOf(inner));
}

} // namespace zentor
