// The memory-mapped file: opening, repeated reads, line reads and moves.
#include <zentor/io/zt_mmap.hxx>

#include <tests/support/log_recorder.hxx>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

std::string tempFile(const std::string& name, const std::string& contents)
{
    // The process id keeps parallel runs apart; within one process the name has to differ between
    // tests. Callers remove the file themselves.
    const std::string path = "/tmp/ztmmap-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// Whether an io alert of the function starts with the text.
bool logged(zttest::LogRecorder& log, const std::string& function, const std::string& start)
{
    // rfind with position 0 is a prefix test, so whatever follows the given start, such as system
    // error text, is ignored.
    for (const auto& e : log.entries())
        if (e.priority == ZT_ALERT && e.function == function && e.message.rfind(start, 0) == 0) return true;
    return false;
}

TEST(ZTMMapFile, MissingAndEmptyFilesFailAndLeaveNoData)
{
    const std::string empty = tempFile("empty", "");
    // An empty file can be opened but not mapped, since mmap rejects a length of zero. The two
    // cases thus fail at different steps and log different messages.
    const struct {
        std::string path, message;
    } cases[] = {
        {"/tmp/ztmmap-no-such-file", "Error opening file: Path \"/tmp/ztmmap-no-such-file\"\n\t"},
        {empty, "Error mmapping file: CreateFileMapping failed:"},
    };
    for (const auto& k : cases) {
        zttest::LogRecorder log(ZT_IO);
        ZTMMapFile f(k.path);
        EXPECT_FALSE(f.open(1)) << k.path;
        EXPECT_EQ(f.get(), nullptr);
        EXPECT_EQ(f.get_size(), 0);
        EXPECT_TRUE(f.eof());
        EXPECT_TRUE(logged(log, "ZTMMapFile::open", k.message)) << k.path;
    }
    zttest::LogRecorder log(ZT_IO);
    ZTMMapFile f(empty);
    // Direction 3 asks for reading and writing at once; the alert shows that the direction is
    // refused, not the empty file.
    EXPECT_FALSE(f.open(3));
    EXPECT_TRUE(logged(log, "ZTMMapFile::open", "Error:  bidirection mode not available for files."));
    std::remove(empty.c_str());
}

TEST(ZTMMapFile, ReadsRepeatAsOftenAsAsked)
{
    const std::string path = tempFile("abc", "abc");
    const struct {
        int repeat;
        const char* delivered; // what ten reads of 2 bytes give
    } cases[] = {
        {1, "abc"},
        {2, "abcabc"},
        {-1, "abcabcabcabcabc"},
    };
    for (const auto& k : cases) {
        ZTMMapFile f(path, k.repeat);
        ASSERT_TRUE(f.open(1));
        std::string got;
        char buf[2];
        // A read stops at the end of a pass instead of continuing with the next one, so abc
        // arrives as 2, 1, 2, 1 and so on. Ten reads make five passes, which is the 15 characters
        // expected for -1.
        for (int i = 0; i < 10; ++i) got.append(buf, size_t(f.read(buf, 2)));
        EXPECT_EQ(got, k.delivered) << k.repeat;
        if (k.repeat > 0) {
            EXPECT_TRUE(f.eof()) << k.repeat;
        }
    }
    std::remove(path.c_str());
}

TEST(ZTMMapFile, LineReadsStopAfterTheLineFeed)
{
    const std::string path = tempFile("lines", "ab\ncd");
    ZTMMapFile f(path);
    ASSERT_TRUE(f.open(1));
    EXPECT_EQ(f.get_size(), 5);
    EXPECT_EQ(f.str(), "ab\ncd");
    // One byte more than the limit given to readline, for the terminator.
    char buf[65];
    // The last, empty entry is the end of the data: the result is 0 and the buffer still becomes
    // an empty string.
    for (const std::string line : {"ab\n", "cd", ""}) {
        EXPECT_EQ(f.readline(buf, 64), int(line.size()));
        EXPECT_EQ(buf, line);
    }
    EXPECT_TRUE(f.eof());
    EXPECT_TRUE(f.close());
    // Closing a second time reports false.
    EXPECT_FALSE(f.close());
    std::remove(path.c_str());
}

TEST(ZTMMapFile, MovesStopAtTheEnd)
{
    const std::string path = tempFile("moves", "abcdef");
    ZTMMapFile f(path);
    ASSERT_TRUE(f.open(1));
    EXPECT_EQ(f.forward(2), 2);
    EXPECT_EQ(*f.ptr(), 'c');
    // The result points to where the move began: from offset 2 it gives 'c' and leaves the offset
    // at 3.
    const char* p = f.advance(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 'c');
    EXPECT_FALSE(f.eof());
    // A move that is too long returns null but still goes to the end, as the next two checks show.
    EXPECT_EQ(f.advance(4), nullptr); // three bytes left
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.forward(1), 0);

    ZTMMapFile g(path);
    ASSERT_TRUE(g.open(1));
    char buf[8] = {};
    // Only whole items are counted, 6 / 4 = 1, yet the two bytes of the partial item are copied
    // and consumed too, so the next call finds nothing.
    EXPECT_EQ(g.read_blocks(buf, 4, 2), 1u); // six bytes: one whole item of four
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(g.read_blocks(buf, 4, 1), 0u);
    EXPECT_TRUE(g.eof());
    std::remove(path.c_str());
}

} // namespace

// The mapped file serves as a channel through the base interface.
TEST(ZTMMapFile, ReadsThroughTheChannelInterface)
{
    const std::string path = tempFile("channel", "one\ntwo\n");
    ZTMMapFile file{ZTPath(path)};
    ZTIOChannel& channel = file;
    EXPECT_EQ(channel.getType(), ZT_IO_FILE);
    EXPECT_EQ(channel.getDirection(), ZT_IO_NONE);
    ASSERT_TRUE(channel.open(ZT_IO_IN));
    EXPECT_EQ(channel.getDirection(), ZT_IO_IN);
    char buf[16];
    EXPECT_EQ(channel.readline(buf, 15), 4);
    EXPECT_STREQ(buf, "one\n");
    // Unlike readline, read does not stop at a line feed; it gives 4 because only four bytes are
    // left.
    EXPECT_EQ(channel.read(buf, 15), 4);
    EXPECT_EQ(std::string(buf, 4), "two\n");
    EXPECT_EQ(channel.read(buf, 15), 0);
    EXPECT_TRUE(channel.eof());
    EXPECT_TRUE(channel.close());
    std::remove(path.c_str());
}
