/*
 * Computes SHA-1 digests and HMAC-SHA-1 codes in a record the caller owns. Bytes gather in the
 * block, which is compressed into the state as soon as it is full; the result call pads, then
 * turns the state into the digest in place. The HMAC calls run two such digests, one inside the
 * other, and keep the padded key and the inner digest in fields that a restart leaves alone. A
 * digest, plain or keyed, must begin with its start call.
 */
#include <zentor/misc/sha1.hxx>

namespace {

// Byte i of the block goes to byte i ^ kSwizzle of the word array, so that
// each word reads as the big-endian word of its four message bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned kSwizzle = 0;
#else
// XOR with 3 mirrors the bytes within each word: 0 goes to 3, 1 to 2 and 4 to 7. On a
// little-endian machine this puts the first message byte in the most significant place.
constexpr unsigned kSwizzle = 3;
#endif

constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5c;

inline std::uint8_t* blockBytes(ZTSha1Context* context)
{
    return reinterpret_cast<std::uint8_t*>(context->block);
}

inline std::uint32_t loadBE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

} // namespace

// One step of the compression; the caller rotates the roles of a to e
// instead of moving the values.
#define ZT_SHA1_STEP(a, b, c, d, e, f, k, word)             \
    e += ztRotateLeft32(a, 5) + (f) + (k) + (word);           \
    b = ztRotateLeft32(b, 30)

// Five steps bring the names back to their original roles, so these groups can follow one another
// directly. W is a macro name; its schedule form overwrites a word, so each step must expand it
// once and in rising order of i.
#define ZT_SHA1_FIVE(f, k, i, W)                              \
    ZT_SHA1_STEP(a, b, c, d, e, f(b, c, d), k, W(i));         \
    ZT_SHA1_STEP(e, a, b, c, d, f(a, b, c), k, W(i + 1));     \
    ZT_SHA1_STEP(d, e, a, b, c, f(e, a, b), k, W(i + 2));     \
    ZT_SHA1_STEP(c, d, e, a, b, f(d, e, a), k, W(i + 3));     \
    ZT_SHA1_STEP(b, c, d, e, a, f(c, d, e), k, W(i + 4))

#define ZT_SHA1_CHOOSE(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZT_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define ZT_SHA1_MAJORITY(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define ZT_SHA1_WORD(i) w[i]
// The message schedule, computed in place in the sixteen block words.
#define ZT_SHA1_SCHEDULE(i)                                                           \
    (w[(i) & 15] = ztRotateLeft32(                                                    \
         w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))

void ztSha1HashBlock(ZTSha1Context* context)
{
    // The schedule works in these same words, so the message bytes are gone on return.
    std::uint32_t* w = context->block;
    std::uint32_t a = context->state[0], b = context->state[1], c = context->state[2],
                  d = context->state[3], e = context->state[4];

    ZT_SHA1_FIVE(ZT_SHA1_CHOOSE, 0x5a827999, 0, ZT_SHA1_WORD);
    ZT_SHA1_FIVE(ZT_SHA1_CHOOSE, 0x5a827999, 5, ZT_SHA1_WORD);
    ZT_SHA1_FIVE(ZT_SHA1_CHOOSE, 0x5a827999, 10, ZT_SHA1_WORD);
    // Steps 15 to 19 are written singly because the words change over at step 16 from the message
    // to the schedule. Step 16 combines words 13, 8, 2 and 0 and stores the result in word 0,
    // whose message value is not needed again.
    ZT_SHA1_STEP(a, b, c, d, e, ZT_SHA1_CHOOSE(b, c, d), 0x5a827999, w[15]);
    ZT_SHA1_STEP(e, a, b, c, d, ZT_SHA1_CHOOSE(a, b, c), 0x5a827999, ZT_SHA1_SCHEDULE(16));
    ZT_SHA1_STEP(d, e, a, b, c, ZT_SHA1_CHOOSE(e, a, b), 0x5a827999, ZT_SHA1_SCHEDULE(17));
    ZT_SHA1_STEP(c, d, e, a, b, ZT_SHA1_CHOOSE(d, e, a), 0x5a827999, ZT_SHA1_SCHEDULE(18));
    ZT_SHA1_STEP(b, c, d, e, a, ZT_SHA1_CHOOSE(c, d, e), 0x5a827999, ZT_SHA1_SCHEDULE(19));

    ZT_SHA1_FIVE(ZT_SHA1_PARITY, 0x6ed9eba1, 20, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_PARITY, 0x6ed9eba1, 25, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_PARITY, 0x6ed9eba1, 30, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_PARITY, 0x6ed9eba1, 35, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_MAJORITY, 0x8f1bbcdc, 40, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_MAJORITY, 0x8f1bbcdc, 45, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_MAJORITY, 0x8f1bbcdc, 50, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_MAJORITY, 0x8f1bbcdc, 55, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_PARITY, 0xca62c1d6, 60, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_PARITY, 0xca62c1d6, 65, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_PARITY, 0xca62c1d6, 70, ZT_SHA1_SCHEDULE);
    ZT_SHA1_FIVE(ZT_SHA1_PARITY, 0xca62c1d6, 75, ZT_SHA1_SCHEDULE);

    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
    context->state[4] += e;
}

#undef ZT_SHA1_SCHEDULE
#undef ZT_SHA1_WORD
#undef ZT_SHA1_MAJORITY
#undef ZT_SHA1_PARITY
#undef ZT_SHA1_CHOOSE
#undef ZT_SHA1_FIVE
#undef ZT_SHA1_STEP

// Leaves keyBuffer and innerHash untouched; the HMAC functions depend on both surviving a restart.
void ztSha1Start(ZTSha1Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->state[4] = 0xc3d2e1f0;
    context->byteCount = 0;
    context->blockOffset = 0;
}

void ztSha1AddUncounted(ZTSha1Context* context, std::uint8_t byte)
{
    blockBytes(context)[context->blockOffset ^ kSwizzle] = byte;
    // Compressing at once keeps blockOffset between 0 and 63 on return.
    if (++context->blockOffset == ZT_SHA1_BLOCK_LENGTH) {
        ztSha1HashBlock(context);
        context->blockOffset = 0;
    }
}

void ztSha1AddByte(ZTSha1Context* context, std::uint8_t byte)
{
    ++context->byteCount;
    ztSha1AddUncounted(context, byte);
}

void ztSha1Add(ZTSha1Context* context, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    context->byteCount += length;
    // Bytes go singly up to a block boundary. With blockOffset 60 and 200 bytes, 4 finish the
    // block, 192 go as three whole blocks and 4 stay for later.
    while (length && context->blockOffset) {
        ztSha1AddUncounted(context, *bytes++);
        --length;
    }
    // Whole blocks: the same words the byte-wise path would store, a word at a time.
    for (; length >= ZT_SHA1_BLOCK_LENGTH;
         bytes += ZT_SHA1_BLOCK_LENGTH, length -= ZT_SHA1_BLOCK_LENGTH) {
        for (int i = 0; i < 16; ++i)
            context->block[i] = loadBE32(bytes + 4 * i);
        ztSha1HashBlock(context);
    }
    while (length--)
        ztSha1AddUncounted(context, *bytes++);
}

void ztSha1Pad(ZTSha1Context* context)
{
    // The length in bits as a big-endian 64-bit number.
    const std::uint64_t bits = context->byteCount << 3;
    ztSha1AddUncounted(context, 0x80);
    // With 60 message bytes in the block, the marker takes place 60, zeros in 61 to 63 fill the
    // block and trigger a compression, and 56 more zeros lead up to the length.
    while (context->blockOffset != 56)
        ztSha1AddUncounted(context, 0x00);
    for (int shift = 56; shift >= 0; shift -= 8)
        ztSha1AddUncounted(context, std::uint8_t(bits >> shift));
}

std::uint8_t* ztSha1Result(ZTSha1Context* context)
{
    ztSha1Pad(context);
    auto* digest = reinterpret_cast<std::uint8_t*>(context->state);
    for (int i = 0; i < 5; ++i) {
        // The word is copied out before its own bytes are overwritten.
        const std::uint32_t word = context->state[i];
        digest[4 * i] = std::uint8_t(word >> 24);
        digest[4 * i + 1] = std::uint8_t(word >> 16);
        digest[4 * i + 2] = std::uint8_t(word >> 8);
        digest[4 * i + 3] = std::uint8_t(word);
    }
    return digest;
}

void ztSha1StartHmac(ZTSha1Context* context, const std::uint8_t* key, int keyLength)
{
    for (std::uint8_t& byte : context->keyBuffer)
        byte = 0;
    // A key of exactly 64 bytes is still used as it is.
    if (keyLength > ZT_SHA1_BLOCK_LENGTH) {
        ztSha1Start(context);
        ztSha1Add(context, key, static_cast<std::size_t>(keyLength));
        const std::uint8_t* digest = ztSha1Result(context);
        // The digest lies in the state, which the restart below resets, so it is copied out now.
        for (int i = 0; i < ZT_SHA1_DIGEST_LENGTH; ++i)
            context->keyBuffer[i] = digest[i];
    } else {
        for (int i = 0; i < keyLength; ++i)
            context->keyBuffer[i] = key[i];
    }
    ztSha1Start(context);
    // The 64 bytes fill exactly one block. They are counted, because the length in the padding
    // must cover them too.
    for (std::uint8_t byte : context->keyBuffer)
        ztSha1AddByte(context, byte ^ kInnerPad);
}

std::uint8_t* ztSha1ResultHmac(ZTSha1Context* context)
{
    const std::uint8_t* inner = ztSha1Result(context);
    // The inner digest also sits in the state and would be lost at the restart.
    for (int i = 0; i < ZT_SHA1_DIGEST_LENGTH; ++i)
        context->innerHash[i] = inner[i];
    ztSha1Start(context);
    for (std::uint8_t byte : context->keyBuffer)
        ztSha1AddByte(context, byte ^ kOuterPad);
    ztSha1Add(context, context->innerHash, ZT_SHA1_DIGEST_LENGTH);
    return ztSha1Result(context);
}
