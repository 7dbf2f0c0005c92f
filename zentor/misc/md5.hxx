// MD5 message digest (RFC 1321) over a caller-owned working record. No
// allocation; one record serves one digest at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum { ZT_MD5_BLOCK_LENGTH = 64, ZT_MD5_DIGEST_LENGTH = 16 };

struct ZTMd5Context {
    std::uint32_t state[4];
    std::uint64_t bitCount;  // bits added so far
    std::uint8_t block[ZT_MD5_BLOCK_LENGTH];  // bytes not yet compressed
};

void ztMd5Start(ZTMd5Context* context);
void ztMd5Add(ZTMd5Context* context, const void* data, std::size_t length);
// Pads, writes the 16-byte digest and clears the record. With a null digest it
// only pads and leaves the record as it is.
void ztMd5Finish(std::uint8_t digest[ZT_MD5_DIGEST_LENGTH], ZTMd5Context* context);
// The padding step alone: 0x80, zeros up to 56 modulo 64, the bit count.
void ztMd5Pad(ZTMd5Context* context);
// Compresses one 64-byte block into the state.
void ztMd5Transform(std::uint32_t state[4], const std::uint8_t block[ZT_MD5_BLOCK_LENGTH]);

namespace zentor {
namespace strutils {

// The MD5 of the bytes as 32 lowercase hexadecimal digits.
std::string md5Hex(const std::string& text);
std::string md5Hex(const char* data, std::size_t length);

} // namespace strutils
} // namespace zentor
