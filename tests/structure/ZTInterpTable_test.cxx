// The interpolation table: lookups, the node form and the pair files.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <tests/support/temp_dir.hxx>
#include "../props/test_support.hxx"

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/ZTInterpTable.hxx>
#include <zentor/structure/exception.hxx>

namespace {

using props_test::StderrCapture;

// With points (0, 0) and (10, 100) the slope is 10, so 4.9 gives 49 and is nearest to the first
// entry. At exactly 5 the two entries are equally near and the upper one wins. Inputs outside the
// range take the value of the end entry, with no extrapolation.
TEST(ZTInterpTable, LookupsClampAndRoundHalfwayUp)
{
    ZTInterpTable table;
    table.addEntry(0, 0);
    table.addEntry(10, 100);
    struct Case {
        double x, interpolated, nearest;
    } cases[] = {
        {5, 50, 100},  {-3, 0, 0},     {12, 100, 100}, {10, 100, 100}, {0, 0, 0},
        {4.9, 49, 0},  {5.1, 51, 100}, {-1, 0, 0},     {11, 100, 100},
        {std::nan(""), 100, 100}, // NaN takes the last entry
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(table.interpolate(c.x), c.interpolated) << c.x;
        EXPECT_EQ(table.nearest(c.x), c.nearest) << c.x;
    }

    // A single entry offers no interval to interpolate in, so its value must come back for every
    // input.
    ZTInterpTable single;
    single.addEntry(3, 7);
    for (double x : {-100.0, 3.0, 1e9}) {
        EXPECT_EQ(single.interpolate(x), 7);
        EXPECT_EQ(single.nearest(x), 7);
    }
}

// Each lookup names itself in its exception, so the two are checked separately.
TEST(ZTInterpTable, EmptyTableThrowsOnLookup)
{
    ZTInterpTable table;
    table.addEntry(std::nan(""), 1.0); // ignored: NaN has no place in the order
    EXPECT_TRUE(table.empty());
    try {
        table.interpolate(1);
        // Reached only if the lookup did not throw.
        FAIL();
    } catch (const zt_exception& e) {
        EXPECT_STREQ(e.getMessage(), "ZTInterpTable::interpolate() empty table.");
    }
    try {
        table.nearest(1);
        FAIL();
    } catch (const zt_exception& e) {
        EXPECT_STREQ(e.getMessage(), "ZTInterpTable::nearest() empty table.");
    }
}

TEST(ZTInterpTable, FromConfigurationNode)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    // Four "entry" nodes yield three table entries because two share the key 1. The "other"
    // element is skipped.
    const std::string text = "<PropertyList><t>"
                             "<entry><ind>1</ind><dep>5</dep></entry>"
                             "<other>9</other>"
                             "<entry><ind>1</ind><dep>6</dep></entry>"
                             "<entry><dep>2</dep></entry>"
                             "<entry><ind>4</ind></entry>"
                             "</t><empty><x/></empty></PropertyList>";
    readProperties(text.data(), static_cast<int>(text.size()), root.get());
    ZTInterpTable table(root->getNode("t"));
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.interpolate(1), 6);  // the later entry wins
    EXPECT_EQ(table.interpolate(0), 2);  // no "ind": 0
    EXPECT_EQ(table.interpolate(4), 0);  // no "dep": 0

    // The constructor reports bad input by throwing, so the lambda turns the outcome into text
    // that can be compared in one line.
    const auto message = [](const ZTPropertyNode* node) {
        try {
            ZTInterpTable t(node);
        } catch (const zt_exception& e) {
            return std::string(e.getMessage());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(nullptr), "Missing table config!");
    // The node exists and has a child, but none named "entry", which counts as having no entries.
    EXPECT_EQ(message(root->getNode("empty")), "Table config has no entries!");
}

TEST(ZTInterpTable, PlainAndGzipPairFilesReadAlike)
{
    const std::string data = std::string(ZT_TEST_DATA_DIR) + "/structure/";
    // Both names must give the same table, so compression has to be handled by the reader, without
    // help from the caller.
    for (const char* name : {"table.txt", "table.txt.gz"}) {
        ZTInterpTable table(data + name);
        EXPECT_EQ(table.size(), 3u) << name; // the lone last number is dropped
        // The expected values 0.75, 0.375 and 0.25 are exact in binary, which makes plain equality
        // suitable here.
        EXPECT_EQ(table.interpolate(500), 0.75) << name;
        EXPECT_EQ(table.interpolate(2000), 0.375) << name;
        EXPECT_EQ(table.nearest(9999), 0.25) << name;
        ZTInterpTable byPath{ZTPath(data + name)};
        EXPECT_EQ(byPath.size(), 3u);
    }
}

TEST(ZTInterpTable, FileReadingStopsAtText)
{
    zttest::TempDir dir;
    // A comment line is accepted before the first pair, but after data it ends the reading, so the
    // pair 1 2 is not added.
    ZTInterpTable commentAfterData(dir.write("a.txt", "# head\n0 1\n# stops here\n1 2\n"));
    EXPECT_EQ(commentAfterData.size(), 1u);
    // Pairs are split by white space, not by lines. Reading stops at the x, leaving (0, 1) and (1,
    // 2), and the numbers after it are not picked up.
    ZTInterpTable garbage(dir.write("b.txt", "0 1 1 2 x 3 4"));
    EXPECT_EQ(garbage.size(), 2u);

    StderrCapture log(ZT_ALERT);
    // A file that cannot be opened is logged and leaves an empty table; construction does not
    // throw. The failure surfaces later, when a lookup throws.
    ZTInterpTable missing(dir / "missing.txt");
    ZTInterpTable missingPath{ZTPath(dir / "missing.txt")};
    const std::string text = log.text();
    EXPECT_TRUE(missing.empty());
    EXPECT_NE(text.find("Cannot open file: " + dir / "missing.txt"), std::string::npos) << text;
    // The ZTPath constructor words its message differently from the string one. The / operator
    // binds tighter than +, so the file path is joined before the text is added around it.
    EXPECT_NE(text.find("Cannot open file: Path \"" + dir / "missing.txt" + "\""), std::string::npos)
        << text;
    EXPECT_THROW(missing.interpolate(0), zt_exception);
}

} // namespace
