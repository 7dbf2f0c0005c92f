/*
 * Tests the file channel: repeated passes over a file, line reads, writing, refused opens, the
 * handling of descriptors, and hashing. Parameterised cases run small contents through different
 * repeat counts and buffer lengths, while the other tests compare the channel with an outside
 * view, namely the descriptor's offset, the entries of /proc/self/fd, or the sha1sum program.
 * Files live in a temporary directory made by each test. The log tests at the end provoke failures
 * and compare the complete list of recorded messages.
 */
#include <zentor/io/ztfile.hxx>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tests/debug/test_support.hxx>
#include <tests/support/temp_dir.hxx>
#include <tests/support/run_process.hxx>

namespace {

struct ReadCase {
    const char* name;
    std::string content;
    // Total number of passes over the content; -1 repeats it without end.
    int repeat;
    int length;
    std::vector<int> results;  // successive read() results
    bool eofAfter;
};

class ZTFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ZTFileRead, RewindsTheGivenNumberOfTimes)
{
    const ReadCase& c = GetParam();
    zttest::TempDir tree;
    ZTFile f(ZTPath(tree.write("f", c.content)), c.repeat);
    EXPECT_TRUE(f.eof());  // closed
    ASSERT_TRUE(f.open(ZT_IO_IN));
    EXPECT_FALSE(f.eof());
    char buffer[64];
    std::vector<int> got;
    for (std::size_t i = 0; i < c.results.size(); ++i) got.push_back(f.read(buffer, c.length));
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(f.eof(), c.eofAfter);
}

// A read ends with the pass instead of filling the buffer from the next one: abcde in pieces of 2
// gives 2, 2, 1 for each pass, and 0 after the third. An empty file has to report its end even
// when repeated for ever, or a reader would never stop. A read of length 0 also returns 0 but does
// not count as reaching the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZTFileRead,
    ::testing::Values(ReadCase{"Once", "ab", 1, 10, {2, 0}, true},
                      ReadCase{"ThreeTimes", "ab", 3, 10, {2, 2, 2, 0}, true},
                      ReadCase{"ThreeTimesInPieces", "abcde", 3, 2, {2, 2, 1, 2, 2, 1, 2, 2, 1, 0}, true},
                      ReadCase{"ForEver", "ab", -1, 10, std::vector<int>(50, 2), false},
                      ReadCase{"EmptyForEver", "", -1, 10, {0}, true},
                      ReadCase{"ZeroLength", "ab", 1, 0, {0, 0}, false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ZTFile, ReadlineKeepsTheLineFeedAndStopsAfterTheLine)
{
    zttest::TempDir tree;
    ZTFile f(ZTPath(tree.write("f", "one\ntwo")));
    ASSERT_TRUE(f.open(ZT_IO_IN));
    char buffer[101];
    EXPECT_EQ(f.readline(buffer, 100), 4);
    EXPECT_STREQ(buffer, "one\n");
    // The offset of the descriptor itself shows that nothing after the line feed was taken from
    // the file.
    EXPECT_EQ(::lseek(f.descriptor(), 0, SEEK_CUR), 4);
    EXPECT_EQ(f.readline(buffer, 100), 3);
    EXPECT_STREQ(buffer, "two");
    EXPECT_EQ(::lseek(f.descriptor(), 0, SEEK_CUR), 7);
    // Taking the last byte does not yet set eof; the next call, which returns 0, does.
    EXPECT_FALSE(f.eof());
    EXPECT_EQ(f.readline(buffer, 100), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(f.eof());
}

struct RepeatCase {
    const char* name;
    std::string content;
    int repeat;
    int length;
};

class ZTFileRepeat : public ::testing::TestWithParam<RepeatCase> {};

// Concatenated readline() results are the file repeated `repeat` times,
// whatever the line ends and however the buffer cuts long lines.
TEST_P(ZTFileRepeat, ReadlineOutputIsTheFileRepeated)
{
    const RepeatCase& c = GetParam();
    zttest::TempDir tree;
    ZTFile f(ZTPath(tree.write("route.txt", c.content)), c.repeat);
    ASSERT_TRUE(f.open(ZT_IO_IN));
    // One byte more than the limit given to readline, for the terminator.
    std::vector<char> buffer(static_cast<std::size_t>(c.length) + 1);
    std::string out;
    // The bound turns a repetition that never ends into a failed comparison instead of a hang.
    for (int calls = 0; calls < 10000; ++calls) {
        const int n = f.readline(buffer.data(), c.length);
        if (n == 0) break;
        ASSERT_LE(n, c.length);
        ASSERT_EQ(buffer[static_cast<std::size_t>(n)], '\0');
        const std::string line(buffer.data(), static_cast<std::size_t>(n));
        const auto lf = line.find('\n');
        // A piece holds either no line feed, when the buffer cut the line, or one as its last
        // character.
        ASSERT_TRUE(lf == std::string::npos || lf == line.size() - 1) << "a line feed inside " << line;
        out += line;
    }
    std::string expected;
    for (int i = 0; i < c.repeat; ++i) expected += c.content;
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(f.eof());
}

// With a length of 7, the first line of the long-line case has 30 characters including its line
// feed, and arrives as four pieces of 7 and one of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZTFileRepeat,
    ::testing::Values(RepeatCase{"OnceWithFinalLineFeed", "alpha\nbeta\ngamma\n", 1, 100},
                      RepeatCase{"FourTimesWithoutFinalLineFeed", "alpha\nbeta\ngamma", 4, 100},
                      RepeatCase{"ThreeTimesLongLines", "a line longer than the buffer\nx\n\n\nend", 3, 7},
                      RepeatCase{"TwiceOneByteBuffer", "ab\ncd\n", 2, 1},
                      RepeatCase{"FiveTimesOnlyLineFeeds", "\n\n", 5, 10}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

// Lines from a pipe: nothing after the line is consumed.
TEST(ZTFile, ReadlineOnAPipeLosesNothing)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The pipe buffers these 13 bytes, so the write returns although nobody is reading yet.
    ASSERT_EQ(::write(fds[1], "one\ntwo\nthree", 13), 13);
    ::close(fds[1]);
    char buffer[101];
    {
        // A pipe cannot be rewound, so anything read beyond the line feed would be missing for the
        // second object below.
        ZTFile f(fds[0]);
        EXPECT_FALSE(f.eof());
        EXPECT_EQ(f.readline(buffer, 100), 4);
        EXPECT_STREQ(buffer, "one\n");
    }
    ZTFile f(fds[0]);  // the destructor above left the descriptor open
    EXPECT_EQ(f.readline(buffer, 2), 2);
    EXPECT_STREQ(buffer, "tw");
    EXPECT_EQ(f.readline(buffer, 100), 2);
    EXPECT_STREQ(buffer, "o\n");
    EXPECT_EQ(f.readline(buffer, 100), 5);
    EXPECT_STREQ(buffer, "three");
    // The write end was closed above; otherwise this call would wait for more data instead of
    // reporting the end.
    EXPECT_EQ(f.readline(buffer, 100), 0);
    EXPECT_TRUE(f.eof());
    EXPECT_TRUE(f.close());
}

TEST(ZTFile, WritesCreatesAndTruncates)
{
    zttest::TempDir tree;
    // Longer than what is written below, so leftovers would show if the open did not truncate.
    const std::string path = tree.write("out.txt", "old content that is longer");
    ZTFile f{ZTPath(path)};
    ASSERT_TRUE(f.open(ZT_IO_OUT));
    EXPECT_EQ(f.getDirection(), ZT_IO_OUT);
    // The length is explicit, so the zero byte inside is written like any other. Together with the
    // five characters of the next call the file holds 9 bytes.
    EXPECT_EQ(f.write("ab\0c", 4), 4);
    EXPECT_EQ(f.writestring("text\n"), 5);
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.eof());
    EXPECT_TRUE(f.close());  // already closed
    EXPECT_EQ(zttest::readFile(path), std::string("ab\0ctext\n", 9));

    ZTFile created{ZTPath(tree / "new.txt")};
    ASSERT_TRUE(created.open(ZT_IO_OUT));
    created.close();
    // A new file is readable and writable by its owner alone.
    EXPECT_EQ(zttest::TempDir::mode(tree / "new.txt"), 0600u);
}

TEST(ZTFile, RefusedOpens)
{
    zttest::TempDir tree;
    ZTFile both(ZTPath(tree.write("f", "x")));
    EXPECT_FALSE(both.open(ZT_IO_BI));
    EXPECT_EQ(both.descriptor(), -1);

    ZTFile missing(ZTPath(tree / "missing"));
    EXPECT_FALSE(missing.open(ZT_IO_IN));
    EXPECT_EQ(missing.descriptor(), -1);
    EXPECT_TRUE(missing.eof());
    char buffer[8];
    // Without an open file read gives -1, which keeps this failure apart from the 0 at the end of
    // the data.
    EXPECT_EQ(missing.read(buffer, 8), -1);
}

TEST(ZTFile, ReopensAfterClose)
{
    zttest::TempDir tree;
    ZTFile f(ZTPath(tree.write("f", "abc")));
    char buffer[8];
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(f.open(ZT_IO_IN));
        // Three bytes in both rounds: opening after a close starts again at the beginning with a
        // full set of passes.
        EXPECT_EQ(f.read(buffer, 8), 3);
        EXPECT_TRUE(f.close());
    }
}

// The directory iterator holds a descriptor of its own that is counted as well, so only the
// difference between two results means something.
int openDescriptors()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Opening again without a close, successfully or not, releases the earlier
// descriptor.
TEST(ZTFile, ReopeningWithoutACloseLeaksNothing)
{
    zttest::TempDir tree;
    ZTFile f(ZTPath(tree.write("f", "abc")));
    ASSERT_TRUE(f.open(ZT_IO_IN));
    const int before = openDescriptors();
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(f.open(ZT_IO_IN));
    EXPECT_EQ(openDescriptors(), before);
    char buffer[8];
    EXPECT_EQ(f.read(buffer, 8), 3); // the new descriptor reads from the start

    ZTFile h(ZTPath(tree.write("h", "x")));
    ASSERT_TRUE(h.open(ZT_IO_IN));
    const int withH = openDescriptors();
    // The open descriptor outlives the name of its file, so only the second open fails. The count
    // drops by one because that failed open has already released the earlier descriptor.
    ASSERT_TRUE(std::filesystem::remove(tree / "h"));
    EXPECT_FALSE(h.open(ZT_IO_IN)); // logged at io alert
    EXPECT_EQ(h.descriptor(), -1);
    EXPECT_EQ(openDescriptors(), withH - 1);
}

std::string sha1sum(const std::string& path)
{
    const auto r = zttest::runProcess("/usr/bin/sha1sum", {path});
    // The program prints 40 hexadecimal digits before the file name. If it fails and prints less,
    // substr returns what there is and the comparison fails.
    return r.out.substr(0, 40);
}

// Sizes around the 1 MiB read block.
TEST(ZTFile, ComputeHashAgreesWithSha1sum)
{
    zttest::TempDir tree;
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(1048576), std::size_t(3 * 1048576 + 17)}) {
        std::string content(size, '\0');
        // Bits 13 to 20 of the product become the byte, so the content varies with the position
        // instead of being one repeated value.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
        const std::string path = tree.write("h" + std::to_string(size), content);
        ZTFile f{ZTPath(path)};
        const std::string hash = f.computeHash();
        EXPECT_EQ(hash.size(), 40u);
        EXPECT_EQ(hash, sha1sum(path)) << size << " bytes";
    }
    EXPECT_EQ(ZTFile(ZTPath(tree.write("e", ""))).computeHash(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(ZTFile, ComputeHashOfWhatCannotBeReadIsEmpty)
{
    zttest::TempDir tree;
    EXPECT_EQ(ZTFile(ZTPath(tree / "missing")).computeHash(), "");
    // On Linux a directory can be opened for reading but its bytes cannot be read, so it fails
    // differently from the missing file.
    EXPECT_EQ(ZTFile(ZTPath(tree.mkdir("dir"))).computeHash(), "");
}

} // namespace

namespace {

class ZTFileLog : public zttest::FreshLogStream {
protected:
    // Messages of class io at priority alert, with the function that logged them.
    std::vector<std::string> ioAlerts()
    {
        std::vector<std::string> out;
        // Entries of another class or priority are not filtered out but fail the test, so an
        // unexpected message cannot go unnoticed.
        for (const zentor::LogEntry& e : recorded()) {
            EXPECT_EQ(e.debugClass, ZT_IO);
            EXPECT_EQ(e.debugPriority, ZT_ALERT);
            out.push_back(std::string(e.function) + "|" + e.message);
        }
        return out;
    }
};

TEST_F(ZTFileLog, FailuresAreLoggedAtIoAlert)
{
    zttest::TempDir tree;
    ZTFile both(ZTPath(tree.write("f", "x")));
    EXPECT_FALSE(both.open(ZT_IO_BI));
    ZTFile missing(ZTPath(tree / "missing"));
    EXPECT_FALSE(missing.open(ZT_IO_IN));
    ZTFile readOnly(ZTPath(tree / "f"));
    ASSERT_TRUE(readOnly.open(ZT_IO_IN));
    // The file exists and opens, but its descriptor is for reading only, so it is the write that
    // fails.
    EXPECT_EQ(readOnly.write("abc", 3), -1);

    // Comparing the whole list also fixes the order and rules out extra messages. In the expected
    // texts the slash binds tighter than the plus, so each path is formed before it is joined.
    EXPECT_EQ(ioAlerts(), (std::vector<std::string>{
                              "ZTFile::open|Error:  bidirection mode not available for files.",
                              "ZTFile::open|Error opening file: Path \"" + tree / "missing" +
                                  "\"; error:No such file or directory",
                              "ZTFile::write|Error writing data: Path \"" + tree / "f" + "\"",
                          }));
}

TEST_F(ZTFileLog, HashOfAMissingFileLogsNothing)
{
    zttest::TempDir tree;
    EXPECT_EQ(ZTFile(ZTPath(tree / "missing")).computeHash(), "");
    // A missing file is an alert for open, as the test above shows, but computeHash tells of it
    // only by its empty result.
    EXPECT_TRUE(ioAlerts().empty());
}

} // namespace
