/*
 * Checks MD5, SHA-1 and HMAC-SHA1 against published vectors, and the two plain digests against the
 * md5sum and sha1sum tools. Each digest follows the same path: start a context, add bytes in
 * pieces of any size, then finish and compare lower-case hex. Small helpers wrap that path for
 * whole strings, while the later tests drive the contexts directly to cover split input, padding
 * and the length counters. The tests that compare with the tools need a POSIX shell with both
 * commands on its path.
 */
#include <zentor/misc/md5.hxx>
#include <zentor/misc/sha1.hxx>

#include <gtest/gtest.h>

#include <tests/support/temp_dir.hxx>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string hex(const std::uint8_t* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // High nibble first, and leading zeros stay: 0x0c becomes "0c", so the text is always
        // twice the byte length.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string md5Of(const std::string& data)
{
    ZTMd5Context context;
    std::uint8_t digest[ZT_MD5_DIGEST_LENGTH];
    ztMd5Start(&context);
    ztMd5Add(&context, data.data(), data.size());
    // The digest buffer comes first and the context second, the reverse of the other calls.
    ztMd5Finish(digest, &context);
    return hex(digest, sizeof digest);
}

std::string sha1Of(const std::string& data)
{
    ZTSha1Context context;
    ztSha1Start(&context);
    ztSha1Add(&context, data.data(), data.size());
    return hex(ztSha1Result(&context), ZT_SHA1_DIGEST_LENGTH);
}

std::string hmacOf(const std::string& key, const std::string& data)
{
    ZTSha1Context context;
    // An HMAC context needs its own start and result calls, as the key enters at both ends of the
    // computation; only the adding is shared with the plain digest.
    ztSha1StartHmac(&context, reinterpret_cast<const std::uint8_t*>(key.data()),
                    static_cast<int>(key.size()));
    ztSha1Add(&context, data.data(), data.size());
    return hex(ztSha1ResultHmac(&context), ZT_SHA1_DIGEST_LENGTH);
}

// Deterministic, incompressible bytes.
std::string pseudoRandomBytes(std::size_t length, std::uint32_t seed)
{
    std::string out(length, '\0');
    // The seed must not be zero: xorshift maps zero to zero, and every byte would then be zero.
    std::uint32_t x = seed;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// The first word of each output line of a shell command.
std::vector<std::string> firstWords(const std::string& command)
{
    // Stays empty if the pipe cannot be opened or the command prints nothing, so callers must
    // check the count before indexing.
    std::vector<std::string> words;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return words;
    char line[4096];
    // A line longer than the buffer would arrive in pieces and count as several words.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // Without a blank, find gives npos and the whole line is kept, newline included.
        words.push_back(text.substr(0, text.find(' ')));
    }
    pclose(pipe);
    return words;
}

} // namespace

TEST(ZTMd5, StandardVectors)
{
    // The 62-byte case leaves no room for the padding in its first block, and the 80-byte case
    // already fills more than one block with data.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(md5Of(c.first), c.second) << '"' << c.first << '"';
        EXPECT_EQ(zentor::strutils::md5Hex(c.first), c.second);
        EXPECT_EQ(zentor::strutils::md5Hex(c.first.data(), c.first.size()), c.second);
    }
}

TEST(ZTSha1, StandardVectors)
{
    // The 56-byte message is the shortest length whose padding spills into a second block. A
    // million bytes is exactly 15625 blocks, so there the padding gets a block of its own.
    const std::pair<std::string, const char*> cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha1Of(c.first), c.second) << c.first.size() << " bytes";
}

TEST(ZTSha1, HmacVectors)
{
    std::string key4;
    for (int i = 1; i <= 25; ++i)
        key4 += static_cast<char>(i);
    // 80 bytes is more than the 64-byte block, so this key is hashed before use.
    const std::string longKey(80, '\xaa');
    const struct {
        std::string key, data;
        const char* expected;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {longKey, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hmacOf(c.key, c.data), c.expected) << c.data;
}

TEST(ZTSha1, LongKeyActsAsItsOwnDigest)
{
    const std::string key = pseudoRandomBytes(80, 7);
    ZTSha1Context context;
    ztSha1Start(&context);
    ztSha1Add(&context, key.data(), key.size());
    // Copied into a string at once, so the key no longer depends on the context's result.
    const std::string hashedKey(reinterpret_cast<const char*>(ztSha1Result(&context)),
                                ZT_SHA1_DIGEST_LENGTH);
    // HMAC replaces a key longer than a block by its 20-byte digest, so both keys must give the
    // same code. The next check rules out simply cutting the key to 64 bytes.
    EXPECT_EQ(hmacOf(key, "message"), hmacOf(hashedKey, "message"));
    EXPECT_NE(hmacOf(key.substr(0, 64), "message"), hmacOf(key, "message"));
}

// Block boundaries and padding lengths around 55/56/64, against the system
// tools, added whole and in uneven pieces.
TEST(ZTDigest, EdgeLengthsMatchTheSystemToolsWholeAndInPieces)
{
    zttest::TempDir dir("zt-digest");
    // Padding takes at least 9 bytes, one marker and an 8-byte length. So 55 bytes still fit one
    // block (55 + 9 = 64) and 56 need two; 119 and 120 repeat this one block later.
    const std::size_t lengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4099};
    std::string names;
    std::vector<std::string> datas;
    for (std::size_t length : lengths) {
        datas.push_back(pseudoRandomBytes(length, 0x9e3779b9u + length));
        const std::string file = dir / ("m" + std::to_string(length));
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the tools read them.
        std::ofstream(file, std::ios::binary) << datas.back();
        names += " '" + file + "'";
    }
    // The tools print one line per file in argument order, so entry i belongs to datas[i]. The
    // size checks below stop the test if a tool is missing or a file could not be read.
    const auto md5 = firstWords("md5sum" + names);
    const auto sha1 = firstWords("sha1sum" + names);
    ASSERT_EQ(md5.size(), datas.size());
    ASSERT_EQ(sha1.size(), datas.size());

    for (std::size_t i = 0; i < datas.size(); ++i) {
        const std::string& data = datas[i];
        EXPECT_EQ(md5Of(data), md5[i]) << data.size() << " bytes";
        EXPECT_EQ(sha1Of(data), sha1[i]) << data.size() << " bytes";

        // The same bytes in pieces of 1, 7 and 65 bytes, and byte by byte.
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(65)}) {
            ZTMd5Context m;
            ZTSha1Context s;
            ztMd5Start(&m);
            ztSha1Start(&s);
            // Pieces of 65 bytes shift by one against the 64-byte blocks each time, so partly
            // filled buffers of changing size are met. For 1000 bytes that is 15 full pieces and
            // one of 25. With length 0 nothing is added at all.
            for (std::size_t at = 0; at < data.size(); at += piece) {
                std::size_t n = std::min(piece, data.size() - at);
                ztMd5Add(&m, data.data() + at, n);
                ztSha1Add(&s, data.data() + at, n);
            }
            std::uint8_t digest[ZT_MD5_DIGEST_LENGTH];
            ztMd5Finish(digest, &m);
            EXPECT_EQ(hex(digest, sizeof digest), md5[i]) << data.size() << " in " << piece;
            EXPECT_EQ(hex(ztSha1Result(&s), ZT_SHA1_DIGEST_LENGTH), sha1[i]);
        }
        ZTSha1Context s;
        ztSha1Start(&s);
        for (char c : data)
            ztSha1AddByte(&s, static_cast<std::uint8_t>(c));
        EXPECT_EQ(hex(ztSha1Result(&s), ZT_SHA1_DIGEST_LENGTH), sha1[i]);
    }
}

TEST(ZTMd5, FinishWithoutDigestOnlyPads)
{
    // Finishing with a null digest pads the message but keeps the state. The 3 bytes grow to one
    // 64-byte block, hence a bit count of 512.
    ZTMd5Context context;
    ztMd5Start(&context);
    ztMd5Add(&context, "abc", 3);
    ztMd5Finish(nullptr, &context);
    EXPECT_EQ(context.bitCount, 512u) << "one padded block";
    std::uint8_t words[ZT_MD5_DIGEST_LENGTH];
    // MD5 writes its state words low byte first: byte 5 is state[1] shifted right by 8.
    for (int i = 0; i < 16; ++i)
        words[i] = static_cast<std::uint8_t>(context.state[i / 4] >> (8 * (i % 4)));
    EXPECT_EQ(hex(words, sizeof words), "900150983cd24fb0d6963f7d28e17f72");

    std::uint8_t digest[ZT_MD5_DIGEST_LENGTH];
    ztMd5Start(&context);
    ztMd5Finish(digest, &context);
    EXPECT_EQ(context.bitCount, 0u) << "finishing into a digest clears the record";
    EXPECT_EQ(context.state[0], 0u);
}

TEST(ZTDigest, LargeFileMatchesTheSystemTools)
{
    zttest::TempDir dir("zt-digest");
    const std::string file = dir / "large.bin";
    // 64 MiB, or 67108864 bytes.
    const std::size_t total = 64u << 20;
    {
        // The inner scope closes the file before it is read back and passed to the tools.
        std::ofstream out(file, std::ios::binary);
        const std::string chunk = pseudoRandomBytes(1u << 20, 12345);
        for (std::size_t i = 0; i < total / chunk.size(); ++i) {
            std::string copy = chunk;
            copy[0] = static_cast<char>(i);  // no two megabytes alike
            out << copy;
        }
        ASSERT_TRUE(out.good());
    }

    ZTMd5Context m;
    ZTSha1Context s;
    ztMd5Start(&m);
    ztSha1Start(&s);
    std::ifstream in(file, std::ios::binary);
    // Three bytes over a megabyte, so successive reads start at shifting offsets within the
    // 64-byte blocks.
    std::vector<char> buffer((1u << 20) + 3);  // reads that straddle blocks
    std::size_t read = 0;
    // The last read comes up short and sets the fail state, so gcount keeps the loop going for its
    // bytes. Here 63 reads are full and the last brings 1048387 bytes.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        ztMd5Add(&m, buffer.data(), in.gcount());
        ztSha1Add(&s, buffer.data(), in.gcount());
        read += in.gcount();
    }
    // Guards the comparison: an early stop would otherwise show up only as a digest mismatch.
    ASSERT_EQ(read, total);
    std::uint8_t digest[ZT_MD5_DIGEST_LENGTH];
    ztMd5Finish(digest, &m);

    const std::string quoted = " '" + file + "'";
    const auto md5 = firstWords("md5sum" + quoted);
    const auto sha1 = firstWords("sha1sum" + quoted);
    ASSERT_EQ(md5.size(), 1u);
    ASSERT_EQ(sha1.size(), 1u);
    EXPECT_EQ(hex(digest, sizeof digest), md5[0]);
    EXPECT_EQ(hex(ztSha1Result(&s), ZT_SHA1_DIGEST_LENGTH), sha1[0]);
}

TEST(ZTSha1, LengthCountsPastFourGibibytes)
{
    // The padding carries the full 64-bit length: a message 2^32 bytes longer
    // must not pad like the shorter one (a 32-bit count wrapped here).
    ZTSha1Context shorter, longer;
    ztSha1Start(&shorter);
    ztSha1Start(&longer);
    // Stands in for 4 GiB already added. 2^32 is a multiple of 64, so the block position is still
    // zero and the two messages differ in nothing but the length written into the padding.
    longer.byteCount = std::uint64_t(1) << 32;
    ztSha1Add(&shorter, "abc", 3);
    ztSha1Add(&longer, "abc", 3);
    EXPECT_EQ(longer.byteCount, (std::uint64_t(1) << 32) + 3);
    EXPECT_NE(hex(ztSha1Result(&shorter), ZT_SHA1_DIGEST_LENGTH),
              hex(ztSha1Result(&longer), ZT_SHA1_DIGEST_LENGTH));
}
