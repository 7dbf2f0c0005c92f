// SHA-1 message digest (FIPS 180-1) and HMAC-SHA-1 (RFC 2104) over a
// caller-owned working record. No allocation; one record serves one digest at
// a time. The byte count is 64 bits wide, so files of 4 GiB and more hash
// correctly too.
#pragma once

#include <cstddef>
#include <cstdint>

enum { ZT_SHA1_BLOCK_LENGTH = 64, ZT_SHA1_DIGEST_LENGTH = 20 };

struct ZTSha1Context {
    // Sixteen words, filled a byte at a time so that each word holds its four
    // message bytes in the big-endian order the standard reads them in.
    std::uint32_t block[ZT_SHA1_BLOCK_LENGTH / 4];
    std::uint32_t state[ZT_SHA1_DIGEST_LENGTH / 4];
    std::uint64_t byteCount;  // message bytes added
    std::uint8_t blockOffset;  // next free byte of the block
    std::uint8_t keyBuffer[ZT_SHA1_BLOCK_LENGTH];  // HMAC key, zero-filled
    std::uint8_t innerHash[ZT_SHA1_DIGEST_LENGTH];  // inner digest of an HMAC
};

void ztSha1Start(ZTSha1Context* context);
void ztSha1AddByte(ZTSha1Context* context, std::uint8_t byte);
void ztSha1Add(ZTSha1Context* context, const void* data, std::size_t length);
// Adds a byte without counting it (padding goes this way).
void ztSha1AddUncounted(ZTSha1Context* context, std::uint8_t byte);
// Pads and returns the 20-byte digest, which lives inside the record; the
// record takes no further bytes afterwards.
std::uint8_t* ztSha1Result(ZTSha1Context* context);
void ztSha1Pad(ZTSha1Context* context);
// Starts an HMAC digest with the key; a key longer than a block is replaced by
// its own digest.
void ztSha1StartHmac(ZTSha1Context* context, const std::uint8_t* key, int keyLength);
std::uint8_t* ztSha1ResultHmac(ZTSha1Context* context);
// The 80-step compression of the block into the state.
void ztSha1HashBlock(ZTSha1Context* context);

inline std::uint32_t ztRotateLeft32(std::uint32_t value, unsigned count)
{
    return (value << (count & 31)) | (value >> ((32 - count) & 31));
}
