/*
 * Runs the gzip and plain file streams against real files in temporary directories, with the
 * system's gzip and zcat as independent judges of the format. Input is made by the gzip tool or
 * written raw, opened by path or descriptor and drained in one call; output goes the other way and
 * is examined afterwards. The buffer class below the streams is also driven directly, for
 * descriptors, direction and offsets. A writer has to be closed or destroyed before its file is
 * looked at, which is why writers sit in inner blocks or are temporaries.
 */
#include <zentor/io/iostreams/ztstream.hxx>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <tests/debug/test_support.hxx>
#include <tests/support/temp_dir.hxx>
#include <tests/support/run_process.hxx>
#include <zentor/structure/exception.hxx>

namespace {

// Text that compresses but is not trivial: lines with numbers.
std::string sampleText(std::size_t size)
{
    std::string s;
    // Multiplying by 7919 modulo 10007 scatters the numbers (0, 7919, 5831, ...) and repeats none
    // within 10007 lines. The largest text here, 300000 bytes, takes about 12500 lines, so the
    // product stays near 10^8 and fits an int.
    for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(i * 7919 % 10007) + " of the sample\n";
    // The loop overshoots by up to a line; cutting here gives the exact size, so the text may end
    // in the middle of a line.
    s.resize(size);
    return s;
}

// The file as the gzip program compresses it.
std::string gzipWithTool(const zttest::TempDir& tree, const std::string& rel, const std::string& content)
{
    const std::string path = tree.write(rel, content);
    // gzip replaces the plain file with the .gz one, so nothing is left under the original name.
    // -f lets it overwrite an earlier result without asking.
    const auto r = zttest::runProcess("/usr/bin/gzip", {"-9", "-f", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return path + ".gz";
}

// Builds the string from a range, so zero bytes in the data survive the comparison.
std::string readThrough(zt_gzifstream& in)
{
    const std::vector<char> all = in.readAll();
    return std::string(all.begin(), all.end());
}

TEST(ZTGzStream, ReadsAFileWrittenByGzip)
{
    zttest::TempDir tree;
    const std::string text = sampleText(200000);
    const std::string gz = gzipWithTool(tree, "tile.txt", text);
    zt_gzifstream in{ZTPath(gz)};
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(readThrough(in), text);
}

TEST(ZTGzStream, PlainFileReadsUnchanged)
{
    zttest::TempDir tree;
    // The explicit length keeps the bytes after the embedded zero. It counts 15 written bytes and
    // the literal's own terminating zero.
    const std::string bytes("plain\0bytes\r\n\xff\x1f", 16);
    zt_gzifstream in{ZTPath(tree.write("plain.bin", bytes))};
    EXPECT_EQ(readThrough(in), bytes);
}

TEST(ZTGzStream, ReadAllOfExactlyTwoBlocks)
{
    zttest::TempDir tree;
    // 131072 is 2 * 65536, so the data end exactly on a 64 KiB boundary and a block-wise reader
    // gets no short block to announce the end.
    const std::string text = sampleText(131072);
    zt_gzifstream in{ZTPath(gzipWithTool(tree, "two.txt", text))};
    const std::vector<char> all = in.readAll();
    EXPECT_EQ(all.size(), 131072u);
    EXPECT_EQ(std::string(all.begin(), all.end()), text);
}

struct NameCase {
    const char* name;
    bool plainExists;      // "f.txt" holds "plain"
    bool compressedExists; // "f.txt.gz" holds "compressed"
    const char* openName;
    // True restricts the open to the given name; false also permits the name with ".gz" added or
    // dropped.
    bool exact;
    const char* expected;  // null: not open
};

class ZTGzStreamNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ZTGzStreamNames, FallsBackToTheOtherName)
{
    const NameCase& c = GetParam();
    zttest::TempDir tree;
    // This has to come before the plain file is written: it creates "f.txt" itself and gzip then
    // removes it, which would destroy the "plain" content.
    if (c.compressedExists) gzipWithTool(tree, "f.txt", "compressed");
    if (c.plainExists) tree.write("f.txt", "plain");
    zt_gzifstream in(ZTPath(tree / c.openName), std::ios_base::in | std::ios_base::binary, c.exact);
    if (!c.expected) {
        EXPECT_FALSE(in.is_open());
        EXPECT_TRUE(in.good());  // a failed open leaves the state alone
        return;
    }
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(readThrough(in), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZTGzStreamNames,
    ::testing::Values(NameCase{"AddsGz", false, true, "f.txt", false, "compressed"},
                      NameCase{"AddsGzNotWhenExact", false, true, "f.txt", true, nullptr},
                      NameCase{"DropsGz", true, false, "f.txt.gz", false, "plain"},
                      NameCase{"DropsGzNotWhenExact", true, false, "f.txt.gz", true, nullptr},
                      NameCase{"GivenNameFirst", true, true, "f.txt", false, "plain"},
                      NameCase{"GivenGzNameFirst", true, true, "f.txt.gz", false, "compressed"},
                      NameCase{"CaseSensitiveEnding", true, false, "f.txt.GZ", false, nullptr},
                      NameCase{"NeitherExists", false, false, "f.txt", false, nullptr}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(ZTGzStream, WrittenFileIsGzipAtLevelNine)
{
    zttest::TempDir tree;
    const std::string path = tree / "out.gz";
    const std::string text = sampleText(300000);
    {
        zt_gzofstream out{ZTPath(path)};
        ASSERT_TRUE(out.is_open());
        out << text;
    }
    const std::string raw = zttest::readFile(path);
    // Stops the test before raw[8] is indexed; a gzip header alone takes 10 bytes.
    ASSERT_GT(raw.size(), 10u);
    // The casts matter where char is signed: 0x8b would otherwise compare as -117.
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);
    EXPECT_EQ(raw[8], 2);  // XFL: maximum compression
    EXPECT_EQ(zttest::runProcess("/usr/bin/gzip", {"-t", path}).status, 0);
    EXPECT_EQ(zttest::runProcess("/usr/bin/zcat", {path}).out, text);

    zt_gzifstream in{ZTPath(path)};
    EXPECT_EQ(readThrough(in), text);
}

// Destroying a stream on a descriptor finishes the gzip data and leaves the
// descriptor open; close() closes it.
TEST(ZTGzStream, AttachedOutputIsFinishedOnDestruction)
{
    zttest::TempDir tree;
    const std::string path = tree / "attached.gz";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        zt_gzofstream out(fd);
        ASSERT_TRUE(out.is_open());
        out << "kept\n";
    }
    // F_GETFD changes nothing and returns -1 only when the descriptor is not open, so it serves as
    // a probe.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor closed by the destructor";
    ::close(fd);
    EXPECT_EQ(zttest::runProcess("/usr/bin/gzip", {"-t", path}).status, 0);
    EXPECT_EQ(zttest::runProcess("/usr/bin/zcat", {path}).out, "kept\n");

    const int fd2 = ::open(path.c_str(), O_RDONLY);
    zt_gzifstream in(fd2);
    EXPECT_EQ(readThrough(in), "kept\n");
    // Unlike destruction, an explicit close() gives up the attached descriptor too, so the test
    // does not close fd2 itself.
    in.close();
    EXPECT_EQ(fcntl(fd2, F_GETFD), -1) << "close() left the descriptor open";
}

TEST(ZTGzStream, AttachingABadDescriptorFails)
{
    gzfilebuf buf;
    testing::internal::CaptureStderr();
    EXPECT_EQ(buf.attach(-1, std::ios_base::in), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind() with position 0 can match only at the start, so this is a prefix test; the rest of
    // the message is left open.
    EXPECT_EQ(err.rfind("gzfilebuf::attach(): : ", 0), 0u) << err;
    EXPECT_FALSE(buf.is_open());
}

struct Damage {
    const char* name;
    // Turns a valid gzip file into a broken one.
    std::string (*apply)(std::string);
};

class ZTGzStreamDamage : public ::testing::TestWithParam<Damage> {};

// Truncated or damaged data throws instead of ending quietly, through
// readAll() and through ordinary extraction alike.
TEST_P(ZTGzStreamDamage, Throws)
{
    zttest::TempDir tree;
    const std::string text = sampleText(150000);
    const std::string gz = gzipWithTool(tree, "d.txt", text);
    const std::string damaged = GetParam().apply(zttest::readFile(gz));
    // The temporary stream is destroyed at the end of the statement, which flushes the damaged
    // bytes before the file is opened again.
    std::ofstream(gz, std::ios::binary | std::ios::trunc) << damaged;

    {
        zt_gzifstream in{ZTPath(gz)};
        ASSERT_TRUE(in.is_open());
        EXPECT_THROW(in.readAll(), zt_io_exception);
    }
    zt_gzifstream in{ZTPath(gz)};
    std::string line, last;
    // Standard extraction catches what a buffer throws and merely sets badbit, unless the stream's
    // exception mask asks for a rethrow. Reaching the handler therefore shows that the error gets
    // through getline() as well.
    try {
        while (std::getline(in, line)) last = line;
        ADD_FAILURE() << "reading ended quietly after " << last;
    } catch (const zt_io_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()).rfind("gzread() error: ", 0), 0u) << e.getMessage();
        EXPECT_EQ(e.getLocation().getPath(), gz);
    }
}

// A gzip file ends in a 4-byte CRC and a 4-byte length. Dropping 3 bytes leaves the compressed
// data whole but the length incomplete, and flipping a bit at size - 8 spoils only the CRC. The
// XOR with a nonzero value changes each of the 16 bytes it touches.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZTGzStreamDamage,
    ::testing::Values(Damage{"TruncatedHalf", [](std::string s) { return s.substr(0, s.size() / 2); }},
                      Damage{"TruncatedTail", [](std::string s) { return s.substr(0, s.size() - 3); }},
                      Damage{"CorruptData",
                             [](std::string s) {
                                 for (std::size_t i = s.size() / 3; i < s.size() / 3 + 16; ++i) s[i] ^= 0x55;
                                 return s;
                             }},
                      Damage{"WrongChecksum",
                             [](std::string s) {
                                 s[s.size() - 8] ^= 1;
                                 return s;
                             }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(ZTGzStream, CannotSeek)
{
    zttest::TempDir tree;
    zt_gzifstream in{ZTPath(tree.write("s.txt", "abc"))};
    EXPECT_EQ(in.tellg(), std::streampos(-1));
    // Resets the state first, so that the failure seen below can come only from seekg().
    in.clear();
    in.seekg(1);
    EXPECT_TRUE(in.fail());
}

TEST(ZTGzStream, BuffersOnlyGoTheirWay)
{
    zttest::TempDir tree;
    gzfilebuf reader;
    ASSERT_NE(reader.open(tree.write("r.txt", "abc").c_str(), std::ios_base::in), nullptr);
    EXPECT_EQ(reader.open(tree.write("r2.txt", "x").c_str(), std::ios_base::in), nullptr);  // already open
    EXPECT_EQ(reader.sputc('x'), std::char_traits<char>::eof());
    // The refused write must not disturb reading: the first byte is still there.
    EXPECT_EQ(reader.sgetc(), 'a');
    EXPECT_GE(reader.approxOffset(), 0);

    gzfilebuf writer;
    ASSERT_NE(writer.open((tree / "w.gz").c_str(), std::ios_base::out), nullptr);
    EXPECT_EQ(writer.sgetc(), std::char_traits<char>::eof());
    EXPECT_NE(writer.sputc('x'), std::char_traits<char>::eof());
    EXPECT_EQ(writer.close(), &writer);
    EXPECT_EQ(writer.close(), &writer);  // nothing held: still this buffer
    EXPECT_EQ(zttest::runProcess("/usr/bin/zcat", {tree / "w.gz"}).out, "x");
}

class ZTGzStreamLog : public zttest::FreshLogStream {};

TEST_F(ZTGzStreamLog, OffsetOfAPipeLogsAndThrows)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    gzfilebuf buf;
    ASSERT_NE(buf.attach(fds[0], std::ios_base::in), nullptr);
    try {
        buf.approxOffset();
        ADD_FAILURE() << "no exception";
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "gzoffset() error: Illegal seek");
    }
    // Exactly one entry is expected, and the assertion also guards the index that follows.
    ASSERT_EQ(recorded().size(), 1u);
    const zentor::LogEntry& entry = recorded()[0];
    EXPECT_EQ(entry.debugClass, ZT_GENERAL);
    EXPECT_EQ(entry.debugPriority, ZT_ALERT);
    EXPECT_STREQ(entry.function, "gzfilebuf::approxOffset");
    EXPECT_EQ(entry.message, "gzoffset() error: Illegal seek");
    // Closes the attached read end, so only the write end remains to be closed by hand.
    buf.close();
    ::close(fds[1]);
}

TEST(ZTGzStream, AppendAddsASecondMember)
{
    zttest::TempDir tree;
    const std::string path = tree / "a.gz";
    // Each temporary finishes its gzip member at the end of its statement, before the next open.
    // The reader then has to go on past the first member's trailer to return both lines.
    zt_gzofstream(ZTPath(path)) << "one\n";
    zt_gzofstream(ZTPath(path), std::ios_base::app) << "two\n";
    zt_gzifstream in{ZTPath(path)};
    EXPECT_EQ(readThrough(in), "one\ntwo\n");
}

TEST(ZTFileStreams, ReadAllAndWrite)
{
    zttest::TempDir tree;
    const std::string path = tree / "f.bin";
    const std::string bytes("a\0b\r\nc", 6);
    {
        zt_ofstream out{ZTPath(path), std::ios_base::binary};
        ASSERT_TRUE(out.good());
        out << bytes;
    }
    zt_ifstream in{ZTPath(path), std::ios_base::binary};
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(in.readAll(), bytes);

    zt_ifstream missing{ZTPath(tree / "none")};
    EXPECT_TRUE(missing.fail());
    zt_ofstream unwritable{ZTPath(tree / "no/such/dir/f")};
    EXPECT_TRUE(unwritable.fail());
}

TEST(ZTFileStreams, ReadAllOfAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The 14 bytes fit in the pipe's buffer, so this does not block without a reader. The write
    // end must be closed before reading, or the end of the data would not be reached.
    ASSERT_EQ(write(fds[1], "through a pipe", 14), 14);
    ::close(fds[1]);
    zt_ifstream in{ZTPath("/dev/fd/" + std::to_string(fds[0]))};
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(in.readAll(), "through a pipe");
    ::close(fds[0]);
}

struct SkipCase {
    const char* name;
    std::string input;
    std::istream& (*manipulator)(std::istream&);
    std::string rest;  // what is left to read
    bool eof;
};

class ZTStreamManipulators : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ZTStreamManipulators, LeaveTheStreamAtTheRightPlace)
{
    const SkipCase& c = GetParam();
    // The manipulators take any std::istream, so each case runs over a string and over a file read
    // through the gzip stream.
    for (bool gz : {false, true}) {
        SCOPED_TRACE(gz ? "gzip stream" : "string stream");
        zttest::TempDir tree;
        std::istringstream text(c.input);
        zt_gzifstream file;
        if (gz) file.open(ZTPath(tree.write("m.txt", c.input)));
        std::istream& in = gz ? static_cast<std::istream&>(file) : text;
        in >> c.manipulator;
        EXPECT_EQ(in.eof(), c.eof);
        in.clear();
        // Stream buffer iterators skip no whitespace, so the remainder is compared byte for byte.
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.rest);
    }
}

// In "abc\r\n\ndef" the pair \r\n counts as one line end and the second \n stays, while in
// "abc\rdef" the lone \r ends the line and the d after it must not be consumed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZTStreamManipulators,
    ::testing::Values(SkipCase{"CommentsAndBlankLines", "# one\n  # two\n\n \t x y\n", ztSkipComments, "x y\n", false},
                      SkipCase{"OnlyComments", "# one\n#two", ztSkipComments, "", true},
                      SkipCase{"HashInsideALine", "a # b\n", ztSkipComments, "a # b\n", false},
                      SkipCase{"CrLfComments", "#a\r\n#b\r\nz", ztSkipComments, "z", false},
                      SkipCase{"Whitespace", " \t\r\n v", ztSkipWhitespace, "v", false},
                      SkipCase{"OnlyWhitespace", "  \n", ztSkipWhitespace, "", true},
                      SkipCase{"LineFeed", "abc\ndef", ztSkipToLineEnd, "def", false},
                      SkipCase{"CrLfIsOneLineEnd", "abc\r\n\ndef", ztSkipToLineEnd, "\ndef", false},
                      SkipCase{"LoneCr", "abc\rdef", ztSkipToLineEnd, "def", false},
                      SkipCase{"NoLineEnd", "abc", ztSkipToLineEnd, "", true}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

} // namespace
