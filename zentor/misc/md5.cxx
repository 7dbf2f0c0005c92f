/*
 * Computes MD5 digests piece by piece in a record the caller owns. Start sets the state, add tops
 * up a partly filled block, compresses full blocks straight from the input and keeps the
 * remainder, and finish pads, writes out the state and clears the record. The fill level of the
 * block is not stored but derived from the bit count, so the two must move together. The md5Hex
 * functions run this whole sequence on a local record and return text.
 */
#include <zentor/misc/md5.hxx>

#include <cstring>

namespace {

// The count must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to
// 23.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t loadLE32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, because a plain byte promotes to signed int, where
    // 0x80 << 24 does not fit. Bytes 78 56 34 12 give 0x12345678.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void storeLE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// The four auxiliary functions of the standard, in the forms that need the
// fewest operations.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

} // namespace

// Expands to two statements, so it cannot serve as the unbraced body of an if or a loop. Of the
// four state words only the one passed as a changes; callers rotate the roles instead of moving
// values.
#define ZT_MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);            \
    a = rotl(a, s) + b

void ztMd5Transform(std::uint32_t state[4], const std::uint8_t block[ZT_MD5_BLOCK_LENGTH])
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = loadLE32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    ZT_MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    ZT_MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    ZT_MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    ZT_MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    ZT_MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    ZT_MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    ZT_MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    ZT_MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    ZT_MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    ZT_MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    ZT_MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    ZT_MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    ZT_MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    ZT_MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    ZT_MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    ZT_MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    // This round takes the words from 1 in strides of 5 modulo 16: 1, 6, 11, 0 and so on.
    ZT_MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    ZT_MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    ZT_MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    ZT_MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    ZT_MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    ZT_MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    ZT_MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    ZT_MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    ZT_MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    ZT_MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    ZT_MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    ZT_MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    ZT_MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    ZT_MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    ZT_MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    ZT_MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here the words start at 5 and advance by 3 modulo 16.
    ZT_MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    ZT_MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    ZT_MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    ZT_MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    ZT_MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    ZT_MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    ZT_MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    ZT_MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    ZT_MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    ZT_MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    ZT_MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    ZT_MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    ZT_MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    ZT_MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    ZT_MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    ZT_MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Here the words start at 0 and advance by 7 modulo 16.
    ZT_MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    ZT_MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    ZT_MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    ZT_MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    ZT_MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    ZT_MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    ZT_MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    ZT_MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    ZT_MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    ZT_MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    ZT_MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    ZT_MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    ZT_MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    ZT_MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    ZT_MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    ZT_MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding to the incoming state, rather than replacing it, chains this block to the ones before
    // it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef ZT_MD5_STEP

void ztMd5Start(ZTMd5Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bitCount = 0;
}

void ztMd5Add(ZTMd5Context* context, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Must be read before the count is raised. A count of 480 bits means 60 bytes are waiting, so
    // an input of 10 bytes completes the block with 4 and leaves 6 for the copy at the end.
    std::size_t used = (context->bitCount >> 3) % ZT_MD5_BLOCK_LENGTH;
    context->bitCount += std::uint64_t(length) << 3;

    if (used) {
        std::size_t room = ZT_MD5_BLOCK_LENGTH - used;
        // Strictly less: input that exactly fills the block has to be compressed now, since the
        // next call would derive a fill level of 0 from the count.
        if (length < room) {
            std::memcpy(context->block + used, bytes, length);
            return;
        }
        std::memcpy(context->block + used, bytes, room);
        ztMd5Transform(context->state, context->block);
        bytes += room;
        length -= room;
    }
    for (; length >= ZT_MD5_BLOCK_LENGTH; bytes += ZT_MD5_BLOCK_LENGTH, length -= ZT_MD5_BLOCK_LENGTH)
        ztMd5Transform(context->state, bytes);
    // Any earlier remainder has been compressed by now, so the rest, under 64 bytes, goes to the
    // front of the block.
    if (length)
        std::memcpy(context->block, bytes, length);
}

void ztMd5Pad(ZTMd5Context* context)
{
    static const std::uint8_t padding[ZT_MD5_BLOCK_LENGTH] = {0x80};
    std::uint8_t count[8];
    // The count is saved first because adding the padding raises bitCount.
    storeLE32(count, std::uint32_t(context->bitCount));
    storeLE32(count + 4, std::uint32_t(context->bitCount >> 32));

    std::size_t used = (context->bitCount >> 3) % ZT_MD5_BLOCK_LENGTH;
    // Leaves exactly 8 bytes for the count. With 3 bytes used, 53 are added; with 60 used the
    // count no longer fits, so 60 are added and run into another block. The result lies between 1
    // and 64, within the padding array.
    std::size_t padLength = (used < 56 ? 56 : 120) - used;
    ztMd5Add(context, padding, padLength);
    ztMd5Add(context, count, sizeof count);
}

void ztMd5Finish(std::uint8_t digest[ZT_MD5_DIGEST_LENGTH], ZTMd5Context* context)
{
    ztMd5Pad(context);
    if (!digest)
        return;
    for (int i = 0; i < 4; ++i)
        storeLE32(digest + 4 * i, context->state[i]);
    // The zeroed state is no valid starting value, so the record needs ztMd5Start before its next
    // use.
    std::memset(static_cast<void*>(context), 0, sizeof *context);
}

namespace zentor {
namespace strutils {

std::string md5Hex(const char* data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    ZTMd5Context context;
    std::uint8_t digest[ZT_MD5_DIGEST_LENGTH];
    ztMd5Start(&context);
    ztMd5Add(&context, data, length);
    ztMd5Finish(digest, &context);

    std::string hex(2 * ZT_MD5_DIGEST_LENGTH, '0');
    for (int i = 0; i < ZT_MD5_DIGEST_LENGTH; ++i) {
        // High half first: 0xd4 becomes 'd', then '4'.
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    return hex;
}

std::string md5Hex(const std::string& text) { return md5Hex(text.data(), text.size()); }

} // namespace strutils
} // namespace zentor
