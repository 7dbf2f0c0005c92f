/*
 * Checks the gzip-based functions that write and read bytes, numbers and strings, using exact byte
 * images, round trips and handles that must fail. The fixture gives each test a temporary
 * directory with one data file, filled either through a write callback or with raw bytes, and read
 * back through a fresh gzip handle. Since gzread passes through data that is not gzip, the same
 * readers serve plain and compressed content. Failures are expected as zt_io_exception, whose
 * location comes from a path that each thread sets for itself.
 */
#include <zentor/io/lowlevel.hxx>
#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <tests/support/temp_dir.hxx>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

class LowLevelIO : public testing::Test {
protected:

    // Writes through a callback; "wbT" keeps the bytes uncompressed.
    template <typename F>
    void write(F f, const char* mode = "wbT")
    {
        gzFile fd = gzopen(path.c_str(), mode);
        // A failed ASSERT returns only from this helper, so the calling test still goes on to its
        // later checks.
        ASSERT_NE(fd, nullptr);
        f(fd);
        // Closing flushes what zlib still buffers; before this the file may be incomplete.
        gzclose(fd);
    }
    std::vector<unsigned char> bytes() const
    {
        const std::string data = zttest::readFile(path);
        return std::vector<unsigned char>(data.begin(), data.end());
    }
    void writeRaw(const std::string& data) const
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a reader can open it.
        std::ofstream(path, std::ios::binary) << data;
    }
    gzFile openRead() const { return gzopen(path.c_str(), "rb"); }

    // Must stay declared before path: members are initialised in declaration order, and path is
    // built from dir.
    zttest::TempDir dir{"zt-lowlevel"};
    const std::string path = dir / "data.bin";
};

} // namespace

TEST_F(LowLevelIO, LittleEndianByteImages)
{
    write([](gzFile fd) {
        ztWriteInt(fd, 1);
        ztWriteDouble(fd, 1.0);
        ztWriteUShort(fd, 0x1234);
        ztWriteShort(fd, -2);
        ztWriteLong(fd, -1);
        ztWriteLongLong(fd, 0x0102030405060708LL);
        ztWriteFloat(fd, 1.0f);
        ztWriteChar(fd, 'Z');
    });
    // The low byte comes first, so 0x1234 is stored as 34 12, and -2, which is 0xFFFE in two's
    // complement, as FE FF. Values follow each other without padding or type tags: 4+8+2+2+4+8+4+1
    // = 33 bytes.
    const std::vector<unsigned char> expected = {
        0x01, 0x00, 0x00, 0x00,                          // int 1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // double 1.0
        0x34, 0x12,                                      // ushort
        0xFE, 0xFF,                                      // short -2
        0xFF, 0xFF, 0xFF, 0xFF,                          // long is 32 bits
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // long long
        0x00, 0x00, 0x80, 0x3F,                          // float 1.0
        'Z'};
    EXPECT_EQ(bytes(), expected);
}

TEST_F(LowLevelIO, EveryTypeRoundTripsThroughGzip)
{
    const int16_t shorts[] = {-3, 7, 32767};
    const uint16_t ushorts[] = {0, 65535};
    // The smallest int32_t is spelled as a subtraction because 2147483648 does not fit an int, and
    // the minus sign is applied only after the literal has got its type.
    const int32_t ints[] = {-2147483647 - 1, 5};
    const uint32_t uints[] = {4294967295u, 1};
    const float floats[] = {1.5f, -0.25f};
    const double doubles[] = {3.141592653589793, -1e300};
    write(
        [&](gzFile fd) {
            ztWriteChar(fd, '\xFF');
            ztWriteShort(fd, -12345);
            ztWriteUShort(fd, 54321);
            ztWriteInt(fd, -7);
            ztWriteUInt(fd, 4000000000u);
            ztWriteLong(fd, 123456789);
            ztWriteLongLong(fd, -9000000000000LL);
            ztWriteFloat(fd, 2.5f);
            ztWriteDouble(fd, 0.1);
            ztWriteShort(fd, 3, shorts);
            ztWriteUShort(fd, 2, ushorts);
            ztWriteInt(fd, 2, ints);
            ztWriteUInt(fd, 2, uints);
            ztWriteFloat(fd, 2, floats);
            ztWriteDouble(fd, 2, doubles);
            ztWriteBytes(fd, 3, "abc");
            ztWriteString(fd, "hello");
        },
        "wb9");
    gzFile fd = openRead();
    ASSERT_NE(fd, nullptr);
    char c;
    int16_t s;
    uint16_t us;
    // The long of the file format has 32 bits whatever the platform's long is, hence int32_t for
    // both.
    int32_t i, l;
    uint32_t u;
    int64_t ll;
    float f;
    double d;
    // The reads have to mirror the order of the writes above, since nothing in the stream tells
    // the types apart; one swapped pair of different widths would shift every later value.
    ztReadChar(fd, &c);
    ztReadShort(fd, &s);
    ztReadUShort(fd, &us);
    ztReadInt(fd, &i);
    ztReadUInt(fd, &u);
    ztReadLong(fd, &l);
    ztReadLongLong(fd, &ll);
    ztReadFloat(fd, &f);
    ztReadDouble(fd, &d);
    EXPECT_EQ(c, '\xFF');
    EXPECT_EQ(s, -12345);
    EXPECT_EQ(us, 54321);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(l, 123456789);
    EXPECT_EQ(ll, -9000000000000LL);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(d, 0.1);
    int16_t s3[3];
    uint16_t us2[2];
    int32_t i2[2];
    uint32_t u2[2];
    float f2[2];
    double d2[2];
    ztReadShort(fd, 3, s3);
    ztReadUShort(fd, 2, us2);
    ztReadInt(fd, 2, i2);
    ztReadUInt(fd, 2, u2);
    ztReadFloat(fd, 2, f2);
    ztReadDouble(fd, 2, d2);
    EXPECT_EQ(std::vector<int16_t>(s3, s3 + 3), std::vector<int16_t>(shorts, shorts + 3));
    EXPECT_EQ(us2[1], 65535);
    EXPECT_EQ(i2[0], ints[0]);
    EXPECT_EQ(u2[0], uints[0]);
    EXPECT_EQ(f2[1], -0.25f);
    EXPECT_EQ(d2[1], -1e300);
    char abc[3];
    ztReadBytes(fd, 3, abc);
    // The three bytes fill the array and leave no room for a terminator, so the length is passed
    // explicitly.
    EXPECT_EQ(std::string(abc, 3), "abc");
    char* text = nullptr;
    ztReadString(fd, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // The string arrives in an array the caller owns and has to release with delete[].
    delete[] text;
    gzclose(fd);
}

TEST_F(LowLevelIO, ShortReadsThrowAtTheReadErrorPathAndKeepTheOldValue)
{
    // Three bytes are fewer than the four that the smallest number in the table needs, and they
    // hold no zero byte to end a string, so each case runs into the end of the data.
    writeRaw("abc");
    ztSetReadErrorPath("tiles/w130n30/958432.bqx");
    struct Case {
        const char* prefix;
        void (*read)(gzFile);
    };
    const Case cases[] = {
        {"ztReadInt: GZRead failed:", [](gzFile fd) { int32_t v = 42; ztReadInt(fd, &v); }},
        {"ztReadUInt: GZRead failed:", [](gzFile fd) { uint32_t v; ztReadUInt(fd, &v); }},
        {"ztReadDouble: GZRead failed:", [](gzFile fd) { double v; ztReadDouble(fd, &v); }},
        {"ztReadFloat: GZRead failed:", [](gzFile fd) { float v; ztReadFloat(fd, &v); }},
        {"ztReadLongLong: GZRead failed:", [](gzFile fd) { int64_t v; ztReadLongLong(fd, &v); }},
        {"ztReadInt array: GZRead failed:", [](gzFile fd) { int32_t v[2]; ztReadInt(fd, 2, v); }},
        {"ztReadBytes: GZRead failed:", [](gzFile fd) { char b[10]; ztReadBytes(fd, 10, b); }},
        {"ztReadString: GZRead failed:", [](gzFile fd) { char* s; ztReadString(fd, &s); }},
    };
    for (const Case& c : cases) {
        // Opened anew for each case, because the failed read before it may have consumed the
        // bytes.
        gzFile fd = openRead();
        ASSERT_NE(fd, nullptr);
        try {
            c.read(fd);
            ADD_FAILURE() << c.prefix;
        } catch (const zt_io_exception& e) {
            // rfind with position 0 can match only at the start, so it gives 0 for the right
            // prefix and npos otherwise.
            EXPECT_EQ(std::string(e.getMessage()).rfind(c.prefix, 0), 0u) << e.getMessage();
            EXPECT_STREQ(e.getLocation().getPath(), "tiles/w130n30/958432.bqx");
        }
        gzclose(fd);
    }
    // The value is not overwritten by the partial read.
    gzFile fd = openRead();
    int32_t v = 42;
    EXPECT_THROW(ztReadInt(fd, &v), zt_io_exception);
    EXPECT_EQ(v, 42);
    gzclose(fd);
}

// The message is the reader's text followed by zlib's error text: nothing
// more at a clean end of the data, zlib's complaint in a cut gzip stream.
TEST_F(LowLevelIO, ReadFailureMessageCarriesTheGzipErrorText)
{
    // 4 KiB that deflate cannot squeeze much, cut in the middle of the stream.
    std::string noise;
    // The unsigned product wraps around by definition, which keeps the sequence the same on each
    // run. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    for (unsigned v = 1; noise.size() < 4096; v = v * 1103515245u + 12345u)
        noise += static_cast<char>(v >> 24);
    write([&](gzFile fd) { ztWriteBytes(fd, int(noise.size()), noise.data()); }, "wb9");
    // Copied into memory now, as the loop below overwrites the same file.
    const std::vector<unsigned char> gz = bytes();
    struct Case {
        const char* name;
        std::string data;
        std::string message;
    };
    // zlib's text names the file it was opened with.
    const Case cases[] = {
        {"plain, 3 bytes left", "abc", "ztReadInt: GZRead failed:"},
        {"gzip cut in the middle", std::string(gz.begin(), gz.begin() + gz.size() / 2),
         "ztReadInt: GZRead failed:" + path + ": unexpected end of file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.data);
        gzFile fd = openRead();
        ASSERT_NE(fd, nullptr);
        try {
            int32_t v;
            // 2048 ints ask for 8192 bytes, twice the 4096 that were written, so the cut stream
            // must end inside the loop. With the plain three bytes the first read already fails.
            for (int i = 0; i < 2048; ++i) ztReadInt(fd, &v);
            ADD_FAILURE();
        } catch (const zt_io_exception& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
        gzclose(fd);
    }
}

TEST_F(LowLevelIO, ReadErrorPathIsPerThread)
{
    writeRaw("");
    // Set before the other thread sets its own path; were the setting shared, the exception below
    // would carry pager.bqx.
    ztSetReadErrorPath("main.bqx");
    std::string other;
    std::thread t([&] {
        ztSetReadErrorPath("pager.bqx");
        other = ztReadErrorPath().utf8Str();
    });
    // The join also orders the write to other before the check, so no lock is needed.
    t.join();
    EXPECT_EQ(other, "pager.bqx");
    gzFile fd = openRead();
    try {
        char c;
        ztReadChar(fd, &c);
        ADD_FAILURE();
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getLocation().getPath(), "main.bqx");
    }
    gzclose(fd);
}

TEST_F(LowLevelIO, OversizedArrayCountsAreRefused)
{
    writeRaw(std::string(64, 'x'));
    gzFile fd = openRead();
    // 2^30 doubles are 8 GiB: more than one transfer can report.
    EXPECT_THROW(ztReadDouble(fd, 0x40000000u, static_cast<double*>(nullptr)), zt_io_exception);
    // The destination is null here as above, so the count has to be refused before anything is
    // stored.
    EXPECT_THROW(ztReadBytes(fd, -1, nullptr), zt_io_exception);
    // Nothing was consumed.
    char c;
    ztReadChar(fd, &c);
    EXPECT_EQ(c, 'x');
    // An offset of 1 after one character shows that the refused calls left the position at 0.
    EXPECT_EQ(gztell(fd), 1);
    gzclose(fd);
}

TEST_F(LowLevelIO, Strings)
{
    write([](gzFile fd) {
        ztWriteString(fd, "");
        ztWriteString(fd, nullptr);
        ztWriteBytes(fd, 2000, std::string(2000, 'q').c_str());
        ztWriteString(fd, "");
    });
    // The empty and the null string each take a single zero byte, so they read back alike. The
    // total is 1 + 1 + 2000 + 1 = 2003.
    EXPECT_EQ(bytes().size(), 2003u);
    EXPECT_EQ(bytes()[0], 0);
    EXPECT_EQ(bytes()[1], 0);

    gzFile fd = openRead();
    // Starts as a non-null value to show that the reader itself stores null for an empty string
    // instead of leaving the pointer alone.
    char* s = reinterpret_cast<char*>(1);
    ztReadString(fd, &s);
    EXPECT_EQ(s, nullptr);
    ztReadString(fd, &s);
    EXPECT_EQ(s, nullptr);
    ztReadString(fd, &s);
    ASSERT_NE(s, nullptr);
    // One call takes at most 1024 bytes and returns 1023 characters plus a terminator. The
    // position below is therefore 2 + 1024 = 1026, with the rest of the long string still unread.
    EXPECT_EQ(std::string(s), std::string(1023, 'q'));
    delete[] s;
    EXPECT_EQ(gztell(fd), 2 + 1024);
    gzclose(fd);
}

TEST_F(LowLevelIO, WriteFailuresThrow)
{
    writeRaw("x");
    gzFile fd = openRead();  // a read handle refuses writes
    try {
        ztWriteUInt(fd, 7);
        ADD_FAILURE();
    } catch (const zt_io_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()).rfind("ztWriteUInt: gzwrite failed:", 0), 0u);
    }
    const float f[2] = {1, 2};
    EXPECT_THROW(ztWriteFloat(fd, 2, f), zt_io_exception);
    EXPECT_THROW(ztWriteBytes(fd, 1, "a"), zt_io_exception);
    gzclose(fd);
}
