/*
 * Computes the MD5 digest of a byte string as 32 lowercase hex digits. md5Hex runs each whole
 * 64-byte block of the input through block, then one or two padded blocks built from the
 * remainder. The four words in h carry the result from one block to the next, so the blocks must
 * go in input order.
 */
#include "md5.hxx"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace iax2 {

namespace {

struct Tables {
    uint32_t k[64];
    Tables()
    {
        // The angle is in radians and the sine stays below 1 in size, so each product fits 32
        // bits.
        for (int i = 0; i < 64; ++i)
            k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
};

const int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void block(uint32_t h[4], const uint8_t* p, const uint32_t* k)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(p[4 * i]) | (uint32_t(p[4 * i + 1]) << 8) | (uint32_t(p[4 * i + 2]) << 16) |
               (uint32_t(p[4 * i + 3]) << 24);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The four words move along one place per step; t saves the old d, which becomes a.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + m[g], shifts[i]);
        a = t;
    }
    // Adding to the previous state, rather than replacing it, chains the blocks.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

} // namespace

std::string md5Hex(const std::string& bytes)
{
    static const Tables tables;
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    size_t full = n / 64;
    for (size_t i = 0; i < full; ++i) block(h, data + 64 * i, tables.k);

    uint8_t tail[128] = {};
    size_t rest = n % 64;
    std::memcpy(tail, data + 64 * full, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the bit count take 9 bytes: a remainder of 55 still fits one block, 56
    // needs a second.
    size_t tailLen = rest < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(n) * 8;
    for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t off = 0; off < tailLen; off += 64) block(h, tail + off, tables.k);

    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t w : h)
        for (int i = 0; i < 4; ++i) {
            // Low byte first: a word of 0x67452301 prints as 01234567.
            uint8_t byte = static_cast<uint8_t>(w >> (8 * i));
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    return out;
}

} // namespace iax2
