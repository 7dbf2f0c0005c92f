/*
 * Checks how an object list is turned into lines and numbers: where a line is cut, which lines are
 * dropped, where a run of numbers ends and what is kept of a damaged gzip stream. The gzip input
 * is made in memory with zlib, written to a temporary directory and read back through a helper
 * that collects the lines passed to the callback. In the damage tests the log recorder is created
 * before the read, because the error is reported in the log while the call still counts on its
 * earlier lines.
 */
#include <zentor/scene/tgdb/ObjectListLines.hxx>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

#include <tests/support/log_recorder.hxx>
#include <tests/support/temp_dir.hxx>

using namespace zentor;

namespace {

std::string gzipped(const std::string& text)
{
    // compressBound is meant for the zlib wrapper of 6 bytes; a gzip header and trailer take 18,
    // so the spare 32 keep the buffer large enough for one deflate call to finish.
    uLongf size = compressBound(static_cast<uLong>(text.size())) + 32;
    std::string out(size, '\0');
    z_stream z{};
    // Window bits of 15 plus 16 make zlib write a gzip wrapper in place of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<std::string> linesOf(const std::string& path, bool* opened = nullptr)
{
    std::vector<std::string> lines;
    const bool ok = forEachObjectListLine(ZTPath(path), [&](const std::string& l) { lines.push_back(l); });
    if (opened) *opened = ok;
    return lines;
}

} // namespace

TEST(ObjectListLines, NumbersEndAtTheFirstTokenThatIsNotOne)
{
    // A token counts as a whole or not at all: "3abc" does not yield a 3, and 1e999 is refused
    // because it overflows a double. A blank line is clean and has no numbers.
    struct Case {
        const char* line;
        bool clean;
        std::vector<double> numbers;
    } cases[] = {
        {"1 2 3", true, {1, 2, 3}},
        {"1 2 3 ", true, {1, 2, 3}},
        {"1 2 3\r", true, {1, 2, 3}},
        {"\t-1.5e2  +4 .5", true, {-150, 4, 0.5}},
        {"   ", true, {}},
        {"1 2 x 4", false, {1, 2}},
        {"1 2 3abc", false, {1, 2}},
        {"1 nan", false, {1}},
        {"inf 1", false, {}},
        {"1 0x10", false, {1}},
        {"1e999", false, {}},
        {"+ 1", false, {}},
        {"+-1", false, {}},
    };
    for (const Case& c : cases) {
        // The 42 must be gone afterwards, which shows that the parser replaces the old content and
        // does not append to it.
        std::vector<double> numbers{42};
        EXPECT_EQ(parseObjectListNumbers(c.line, numbers), c.clean) << c.line;
        EXPECT_EQ(numbers, c.numbers) << c.line;
    }
}

TEST(ObjectListLines, LinesAreCutAtTheHashAndEmptyOnesSkipped)
{
    zttest::TempDir dir;
    const std::string text = "# header\n1 2 3 # comment\n\n#\n4 5 6\r\n7";
    dir.write("a.txt", text);
    dir.write("b.txt.gz", gzipped(text));
    // Only the hash and the text after it are removed. The space before it and the carriage return
    // stay, and the last line needs no newline.
    const std::vector<std::string> expected = {"1 2 3 ", "4 5 6\r", "7"};
    EXPECT_EQ(linesOf(dir / "a.txt"), expected);
    EXPECT_EQ(linesOf(dir / "b.txt.gz"), expected);
    // The stream tries the other name: with ".gz" added or removed.
    EXPECT_EQ(linesOf(dir / "b.txt"), expected);

    // Starts as true so that the false checked below must come from the call.
    bool opened = true;
    EXPECT_TRUE(linesOf(dir / "missing.txt", &opened).empty());
    EXPECT_FALSE(opened);
}

TEST(ObjectListLines, ATruncatedGzipStreamKeepsTheLinesBeforeTheFault)
{
    zttest::TempDir dir;
    std::string text;
    for (int i = 0; i < 40; ++i) text += std::to_string(i) + " 0 0\n";
    const std::string gz = gzipped(text);
    // The compressed data ends in the middle; the trailer is lost too.
    dir.write("cut.txt.gz", gz.substr(0, gz.size() * 2 / 3));

    zttest::LogRecorder log;
    std::vector<std::string> lines;
    bool opened = false;
    EXPECT_NO_THROW(lines = linesOf(dir / "cut.txt.gz", &opened));
    EXPECT_TRUE(opened);
    ASSERT_LT(lines.size(), 40u);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], std::to_string(i) + " 0 0");
    EXPECT_EQ(log.count("Error reading Path \"" + dir.file("cut.txt.gz") + "\""), 1);
}

TEST(ObjectListLines, ACorruptGzipStreamKeepsTheLinesBeforeTheFault)
{
    // More than one buffer of text, so that the lines of the buffers before
    // the damage are handed over before the damage is met.
    zttest::TempDir dir;
    std::string text;
    // A fixed seed gives the same text on each run, and the scattered digits keep it from
    // compressing to almost nothing. The unsigned arithmetic wraps by definition.
    unsigned state = 12345;
    int count = 0;
    while (text.size() < 600000) {
        state = state * 1103515245u + 12345u;
        text += std::to_string(count++) + " " + std::to_string(state % 100000) + " " + std::to_string(state >> 8) + "\n";
    }
    // A gzip stream ends with a four-byte CRC and a four-byte length, so the byte at size - 8 is
    // the first one of the CRC.
    std::string gz = gzipped(text);
    // A wrong check value: every block inflates, the damage shows at the end.
    gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x5a);
    dir.write("bad.txt.gz", gz);

    zttest::LogRecorder log;
    std::vector<std::string> lines;
    EXPECT_NO_THROW(lines = linesOf(dir / "bad.txt.gz"));
    EXPECT_GT(lines.size(), 0u);
    EXPECT_LT(lines.size(), static_cast<std::size_t>(count));
    // The first field is the running count, so comparing it with the index shows that no line was
    // lost or handed over twice.
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].substr(0, lines[i].find(' ')), std::to_string(i));
    EXPECT_EQ(log.count("Error reading Path \"" + dir.file("bad.txt.gz") + "\""), 1);
}
