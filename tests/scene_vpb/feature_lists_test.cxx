/*
 * Tests for reading road and coastline list files and for the per-tile store of line features. The
 * fixture writes small plain or gzip files into a temporary directory, builds a LineFeatureBin or
 * CoastlineBin from the path, and compares the resulting features with points computed from the
 * same longitudes and latitudes. A LogRecorder made before the bin catches the warnings that
 * construction emits. The last test needs no files on disk and checks the shared store by pointer
 * identity.
 */
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>

#include <fstream>

#include <gtest/gtest.h>

#include <zentor/math/ZTGeodesy.hxx>

#include "tests/support/gzip_file.hxx"
#include "tests/support/log_recorder.hxx"
#include "tests/support/temp_dir.hxx"

using namespace zentor;

namespace {

// Converts degrees at elevation zero to earth-centred coordinates, so expected nodes go through
// the same geodesy call family as the geometry under test.
osg::Vec3d at(double lon, double lat)
{
    const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, 0));
    return osg::Vec3d(c.x(), c.y(), c.z());
}

class FeatureLists : public testing::Test {
protected:
    ZTPath write(const std::string& name, const std::string& text)
    {
        const std::string file = dir.path() + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return ZTPath(file);
    }
    ZTPath writeGzip(const std::string& name, const std::string& text)
    {
        const std::string file = dir.path() + "/" + name;
        zttest::writeGzip(file, text);
        return ZTPath(file);
    }
    zttest::TempDir dir{"feature-lists"};
};

// The size check must be fatal because the loop indexes both vectors. An ASSERT leaves only this
// helper, so the calling test carries on after a mismatch.
void expectNodes(const std::vector<osg::Vec3d>& nodes, const std::vector<osg::Vec3d>& expected)
{
    ASSERT_EQ(nodes.size(), expected.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_LT((nodes[i] - expected[i]).length(), 1e-6);
}

} // namespace

TEST_F(FeatureLists, RoadLinesAndTheirMessages)
{
    struct Case {
        const char* line;
        int attributes;    // -1: rejected
        const char* message; // the start of the warning, or null
    };
    // A road line is width, attributes, four more numbers, then lon/lat pairs. The second case
    // ends in a lone 10.2, which is dropped. In "8 0 0 10.0 50.0 10.1 50.0" the first six numbers
    // are taken as the header, leaving a single 50.0 and so no node. An empty line or one starting
    // with # is silent, but blanks left before a # or a lone carriage return count as an entry
    // that fails to parse.
    const Case cases[] = {
        {"8 0 0 0 0 0 10.0 50.0 10.1 50.0", 0, nullptr},
        {"8 1 0 0 0 0 10.0 50.0 10.1 50.0 10.2", 1, nullptr},
        {"8 0 0 0 0 0 10.0 50.0", -1, "LineFeature definition with fewer than two lon/lat nodes : "},
        {"8 0 0 10.0 50.0 10.1 50.0", -1, "LineFeature definition with fewer than two lon/lat nodes : "},
        {"wide 0 0 0 0 0 1 2 3 4", -1, "Error parsing road entry in: "},
        {"", -1, nullptr},
        {"# a comment", -1, nullptr},
        {"   ", -1, "Error parsing road entry in: "},
        {"  # note", -1, "Error parsing road entry in: "},
        {"\r", -1, "Error parsing road entry in: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ZTPath path = write("roads.txt", std::string(c.line) + "\n");
        // The recorder must exist before the bin, since parsing and its warnings happen in the
        // constructor.
        zttest::LogRecorder log;
        osg::ref_ptr<LineFeatureBin> bin = new LineFeatureBin(path, "Road");
        EXPECT_EQ(bin->material, "Road");
        if (c.attributes < 0) {
            EXPECT_TRUE(bin->features.empty());
        } else {
            ASSERT_EQ(bin->features.size(), 1u);
            const LineFeatureBin::LineFeature& f = bin->features[0];
            EXPECT_EQ(f.width, 8.0f);
            EXPECT_EQ(f.attributes, c.attributes);
            expectNodes(f.nodes, {at(10.0, 50.0), at(10.1, 50.0)});
        }
        const std::vector<std::string> messages = log.messages();
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u);
            // rfind with position 0 matches only at the start of the message, so this is a prefix
            // test.
            EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << messages[0];
            EXPECT_NE(messages[0].find(std::string("line: \"")), std::string::npos);
        } else {
            EXPECT_TRUE(messages.empty()) << messages.front();
        }
    }
}

TEST_F(FeatureLists, CommentsAreCutAndWindowsLineEndsReadAlike)
{
    const std::string text = "3 0 0 0 0 0 1 2 3 4 # note\n# whole line\n5 1 0 0 0 0 1 2 3 4 5 6\n";
    std::string crlf;
    for (char ch : text) {
        // Puts a carriage return before each newline, so the second text differs from the first
        // only in its line ends.
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    for (const std::string& t : {text, crlf}) {
        osg::ref_ptr<LineFeatureBin> bin = new LineFeatureBin(write("roads.txt", t), "Road");
        ASSERT_EQ(bin->features.size(), 2u);
        EXPECT_EQ(bin->features[0].nodes.size(), 2u);
        EXPECT_EQ(bin->features[1].nodes.size(), 3u);
    }
}

TEST_F(FeatureLists, CoastlineLines)
{
    zttest::LogRecorder log;
    osg::ref_ptr<CoastlineBin> bin =
        new CoastlineBin(write("coast.txt", "10.0 50.0 10.1 50.0 abc 10.2 50.0\n10.0 50.0\n\n  \n"));
    ASSERT_EQ(bin->features.size(), 1u);
    expectNodes(bin->features[0].nodes, {at(10.0, 50.0), at(10.1, 50.0)});
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& m : messages)
        EXPECT_EQ(m.rfind("Coastline definition with fewer than two lon/lat nodes : ", 0), 0u) << m;
}

TEST_F(FeatureLists, MissingFilesAndGzipCopies)
{
    {
        zttest::LogRecorder log;
        osg::ref_ptr<LineFeatureBin> bin = new LineFeatureBin(ZTPath(dir.path() + "/none.txt"), "Road");
        EXPECT_TRUE(bin->features.empty());
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0].rfind("Unable to open Path \"", 0), 0u) << log.messages()[0];
    }
    writeGzip("packed.txt.gz", "8 0 0 0 0 0 10.0 50.0 10.1 50.0\n");
    // The path names packed.txt, but only packed.txt.gz exists, so the reader has to fall back to
    // the compressed copy.
    osg::ref_ptr<LineFeatureBin> bin = new LineFeatureBin(ZTPath(dir.path() + "/packed.txt"), "Road");
    EXPECT_EQ(bin->features.size(), 1u);
}

// A gzip stream cut short keeps the lines before the cut.
TEST_F(FeatureLists, TruncatedGzipKeepsWhatCameBefore)
{
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "10.0 50.0 10.1 50.0\n";
    const ZTPath path = writeGzip("coast.txt.gz", text);
    std::ifstream in(path.utf8Str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Overwrites the same file with the first half of its bytes, so path now names a stream that
    // ends early.
    write("coast.txt.gz", bytes.substr(0, bytes.size() / 2));
    zttest::LogRecorder log;
    osg::ref_ptr<CoastlineBin> bin = new CoastlineBin(path);
    EXPECT_GT(bin->features.size(), 0u);
    EXPECT_LT(bin->features.size(), 2000u);
}

TEST(FeatureListQueues, ATilePagedInAgainReplacesItsEntry)
{
    // The store is static and outlives the test, so the entry stays under this index. The paths
    // need not exist, because the bins are compared by pointer and not by content.
    const ZTBucket tile = ZTBucket::fromIndex(3088960);
    osg::ref_ptr<LineFeatureBin> first = new LineFeatureBin(ZTPath("/nonexistent/a"), "A");
    osg::ref_ptr<LineFeatureBin> second = new LineFeatureBin(ZTPath("/nonexistent/b"), "B");
    VPBLineFeatureRenderer::addLineFeatureList(tile, {first});
    VPBLineFeatureRenderer::addLineFeatureList(tile, {second});
    const LineFeatureBinList list = VPBLineFeatureRenderer::getLineFeatureList(tile);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], second);
}
