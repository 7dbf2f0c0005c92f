/*
 * Checks the log file that the log stream writes: its line format, its filter and what happens
 * when it can't be opened. Each test attaches a file in a temporary directory, logs a few records
 * and flushes before it looks at the result. The stream's own levels are opened wide first, so a
 * record absent from the file was held back by the file's filter.
 */
#include <zentor/debug/FileLogCallback.hxx>

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <tests/support/temp_dir.hxx>
#include <zentor/misc/ZTPath.hxx>

#include "test_support.hxx"

namespace {

// Newlines are dropped, and an empty file gives no lines.
std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(zttest::readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class FileLogCallbackTest : public zttest::FreshLogStream {
protected:
    void SetUp() override
    {
        // The base sets up the stream first; the levels set after it then hold for the test.
        FreshLogStream::SetUp();
        ztlog().setLogLevels(ZT_ALL, ZT_BULK);
    }
    zttest::TempDir tree;
};

TEST_F(FileLogCallbackTest, WritesTheLogFileFormat)
{
    // Had the old text survived, it would be the first line and fail the check of the seconds.
    const std::string path = tree.write("run.log", "old content\n");  // truncated
    ztlog().logToFile(ZTPath(path), ZT_ALL, ZT_BULK);
    // Call sites as the log macro makes them, with a negative line as the
    // stream passes it when the file and line are not shown on stderr.
    ztlog().log(ZT_GENERAL, ZT_WARN, "scenery.cxx", -42, "f", "hello");
    // The class is padded to 10 columns but not cut, so a longer name runs straight into the file
    // name.
    ztlog().log(ZT_INSTR, ZT_ALERT, "gauge.cxx", 7, "f", "needle");
    // Without a file name, the line number and the colon after it are left out too.
    ztlog().log(ZT_INSTR, ZT_INFO, nullptr, 0, "f", "no file");
    // A combination of classes has no single name and is written as "none".
    ztlog().log(ZT_GENERAL | ZT_IO, ZT_DEBUG, "x.cxx", 1, "f", "two classes");
    ztlog().log(ZT_IO, ZT_BULK, "y.cxx", 3, "f", "bulk");
    ztlog().flush();

    std::vector<std::string> rest;
    for (const std::string& line : linesOf(path)) {
        // The seconds: "    0.dd", right-aligned in 8 columns.
        ASSERT_GE(line.size(), 8u);
        // Holds only for records logged within the first second of the log's clock.
        EXPECT_EQ(line.substr(0, 6), "    0.") << line;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[6])) &&
                    std::isdigit(static_cast<unsigned char>(line[7]))) << line;
        rest.push_back(line.substr(8));
    }
    EXPECT_EQ(rest, (std::vector<std::string>{
                        " [WARN]:general   scenery.cxx:42: hello",
                        " [ALRT]:instrumentationgauge.cxx:7: needle",
                        " [INFO]:instrumentationno file",
                        " [DBUG]:none      x.cxx:1: two classes",
                        " [BULK]:io        y.cxx:3: bulk",
                    }));
}

TEST_F(FileLogCallbackTest, FiltersByItsOwnLevelsOnly)
{
    const std::string path = tree / "io.log";
    ztlog().logToFile(ZTPath(path), ZT_IO, ZT_WARN);
    ztlog().setLogLevels(ZT_ALL, ZT_BULK);  // not followed by the file
    ZT_LOG(ZT_IO, ZT_ALERT, "io alert");
    ZT_LOG(ZT_IO, ZT_INFO, "io info");
    ZT_LOG(ZT_GENERAL, ZT_ALERT, "general alert");
    // Expected in the file although its class is not ZT_IO: the file's filter does not hold back
    // ZT_BULK records.
    ZT_LOG(ZT_OSG, ZT_BULK, "osg bulk");
    ztlog().flush();

    const std::vector<std::string> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[ALRT]:io        "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("FileLogCallback_test.cxx:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(": io alert"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[BULK]:osg       "), std::string::npos) << lines[1];
}

TEST_F(FileLogCallbackTest, UnopenablePathWritesNowhere)
{
    // Neither the missing directories nor the file are created, and logging afterwards carries on.
    ztlog().logToFile(ZTPath(tree / "no/such/dir/x.log"), ZT_ALL, ZT_BULK);
    ZT_LOG(ZT_GENERAL, ZT_ALERT, "lost");
    ztlog().flush();
    EXPECT_FALSE(zttest::TempDir::exists(tree / "no"));
    ASSERT_EQ(recorded().size(), 1u);  // the other callbacks still get it
}

} // namespace
