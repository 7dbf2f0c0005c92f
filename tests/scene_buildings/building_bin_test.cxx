// Building bins: list lines, the records of fully described and random
// buildings, size classes, and list files that are compressed, have CRLF line
// ends or are damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include <support/bundled_materials.hxx>
#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>

#include "building_fixtures.hxx"

using namespace zentor;

namespace {

// The list must hold the record "10 20 3 90 1 30 15 12 0 0 0 4 5 7" as its second building,
// because the last check of PlainGzipAndCrlfCopiesGiveEqualBins rebuilds that one by hand.
const std::string mixedList = std::string(ZT_TEST_DATA_DIR) + "/buildings/mixed.txt";

// Writes the text to a scratch file and reads it back through the list constructor of the bin, so
// parsing and its messages happen while this object is built. A test that looks at the messages
// has to create its LogRecorder first. The directory is declared before the bin, so it is
// destroyed after it.
struct BinFromLines {
    explicit BinFromLines(const std::string& text, ZTMaterial* material)
    {
        dir.write("list.txt", text);
        path = dir / "list.txt";
        bin = std::make_unique<ZTBuildingBin>(ZTPath(path), material, true);
    }
    zttest::TempDir dir;
    std::string path;
    std::unique_ptr<ZTBuildingBin> bin;
};

// Gives a path the way the log messages quote it, so that a test can search for the whole text,
// such as Unable to open Path "...".
std::string pathText(const std::string& path) { return "Path \"" + path + "\""; }

class BuildingBin : public ::testing::Test {
protected:
    // No children are given, so the sizes, ratios and texture names are the defaults that apply
    // when the material sets none of them.
    ZTSharedPtr<ZTMaterial> material = zttest::buildingMaterial("");
};

} // namespace

TEST_F(BuildingBin, FullyDescribedLineGivesTheRecord)
{
    zttest::LogRecorder log;
    // The columns are x, y, z, heading in degrees, size class, width, depth, height, pitch height,
    // roof shape, roof orientation, floors, and the two texture numbers. Floors come after the
    // roof columns here, while insert takes them before the shape.
    BinFromLines list("10 20 3 90 1 30 15 12 0 0 0 4 5 7\n", material.get());
    ASSERT_EQ(list.bin->getNumBuildings(), 1);
    const BuildingInstance& b = list.bin->getBuildings()[0];
    EXPECT_EQ(b.position.x(), 10.0f);
    EXPECT_EQ(b.position.y(), 20.0f);
    EXPECT_EQ(b.position.z(), 3.0f);
    // The heading is stored as a fraction of a full turn: 90 / 360 = 0.25.
    EXPECT_EQ(b.rotation, 0.25f);
    EXPECT_EQ(b.width, 30.0f);
    EXPECT_EQ(b.depth, 15.0f);
    EXPECT_EQ(b.height, 12.0f);
    EXPECT_EQ(b.pitchHeight, 0.0f);
    // A medium building takes one texture column of 1/32 per 10 m of width, so 30 m gives 3. The
    // 15 m depth gives 1.5, which becomes 2, and the 4 floors take 4 rows of 1/64.
    EXPECT_EQ(b.texGainWidth, 3.0f / 32);
    EXPECT_EQ(b.texGainDepth, 2.0f / 32);
    EXPECT_EQ(b.texGainFloors, 4.0f / 64);
    // The expected medium cells fit u = 0.25 * (n % 2) and v = (18 + 8 * (n % 3)) / 64. Number 5
    // gives 0.25 and (18 + 16) / 64 = 34/64, and number 7 gives 0.25 and (18 + 8) / 64 = 26/64.
    EXPECT_EQ(b.texOffsetA[0], 0.25f);
    EXPECT_EQ(b.texOffsetA[1], 34.0f / 64);
    EXPECT_EQ(b.texOffsetB[0], 0.25f);
    EXPECT_EQ(b.texOffsetB[1], 26.0f / 64);
    // Pitch height 0 means a flat roof, and both factors are then 1, so the top is as large as the
    // walls below it.
    EXPECT_EQ(b.roofWidthFactor, 1.0f);
    EXPECT_EQ(b.roofDepthFactor, 1.0f);
    EXPECT_EQ(log.count("out of bounds"), 0);
}

// Each line against the bin it gives, built by insert or insertRandom.
struct LineCase {
    // The text goes into the file with one line feed added, so it must not bring its own.
    const char* line;
    int buildings;     // 0: the line is skipped
    bool reported;     // "Error parsing build entry" with the line
    float rotation;    // of the one building
    bool random;       // made by insertRandom (else by insert)
    int type;          // the size class handed on
    // These sizes and the numbers in the next row are read only when random is false. For a random
    // building they stay 0 in the table, because insertRandom picks its own.
    float width, depth, height, pitch;
    int floors, shape, orientation, texA, texB;
};

class BuildingListLine : public ::testing::TestWithParam<LineCase> {};

// Compares the bin read from the line with a second bin filled by a direct call, so the expected
// record need not be written out field by field. This works only because insertRandom gives the
// same building for the same position, rotation and class.
TEST_P(BuildingListLine, GivesTheBuildingOrTheMessage)
{
    const LineCase& c = GetParam();
    ZTSharedPtr<ZTMaterial> material = zttest::buildingMaterial("");
    zttest::LogRecorder log;
    BinFromLines list(std::string(c.line) + "\n", material.get());
    ASSERT_EQ(list.bin->getNumBuildings(), c.buildings);
    // The message quotes the line without its comment, so the expected text is cut at the first
    // '#'. The blank before it stays: "10 20 3 # 90 1" is quoted as "10 20 3 ". A line that begins
    // with '#' leaves nothing and is skipped without a message.
    std::string cut = c.line;
    if (cut.find('#') != std::string::npos) cut.erase(cut.find('#'));
    EXPECT_EQ(log.count("Error parsing build entry in: " + pathText(list.path) + " line: \"" + cut + "\""),
              c.reported ? 1 : 0);
    // The search above needs the exact path and line. This one also catches a parsing message with
    // other wording on a line that should pass in silence.
    if (!c.reported) {
        EXPECT_EQ(log.count("Error parsing"), 0);
    }
    if (c.buildings == 0) return;

    // The position is taken from the building that was read, because it seeds insertRandom. This
    // comparison therefore covers the other fields, and FullyDescribedLineGivesTheRecord checks
    // how x, y and z are parsed.
    ZTBuildingBin expected(material.get(), true);
    const BuildingInstance& got = list.bin->getBuildings()[0];
    if (c.random)
        expected.insertRandom(got.position, c.rotation, c.type);
    else
        expected.insert(got.position, c.rotation, c.type, c.width, c.depth, c.height, c.pitch, c.floors, c.shape,
                        c.orientation, c.texA, c.texB);
    EXPECT_TRUE(zttest::sameBuildings(list.bin->getBuildings(), expected.getBuildings()));
    // The records above would also agree if insert changed the rotation, since both bins go
    // through it. This ties the stored value to the number in the table.
    EXPECT_EQ(got.rotation, c.rotation);
}

// Five numbers give a random building, and a sixth is enough to switch to insert with the absent
// columns as 0. Headings wrap into one turn: -90 becomes 270 / 360 = 0.75, and 810 becomes 90 /
// 360 = 0.25. Classes 7 and -1 in a list become 0. A line with fewer than five readable numbers is
// reported and gives no building, as is a heading too large to represent, such as 1e999. Blanks
// alone are reported, but an empty line is not. Numbers after the fourteenth column are ignored.
INSTANTIATE_TEST_SUITE_P(
    Lines, BuildingListLine,
    ::testing::Values(
        LineCase{"10 20 3 90 1", 1, false, 0.25f, true, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 90 1 30 15 12 0 0 0 4 5 7", 1, false, 0.25f, false, 1, 30, 15, 12, 0, 4, 0, 0, 5, 7},
        // floors come from column 12, shape and orientation from 10 and 11
        LineCase{"1 2 3 0 2 60 55 40 3 5 1 12 6 9", 1, false, 0, false, 2, 60, 55, 40, 3, 12, 5, 1, 6, 9},
        LineCase{"10 20 3 -90 1", 1, false, 0.75f, true, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 360 1", 1, false, 0, true, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 0 1", 1, false, 0, true, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 810 0", 1, false, 0.25f, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 0 7 30 15 12 0 0 0 4 5 7", 1, false, 0, false, 0, 30, 15, 12, 0, 4, 0, 0, 5, 7},
        LineCase{"10 20 3 0 -1", 1, false, 0, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // "1.5": the type is 1 and ".5" is the width
        LineCase{"10 20 3 0 1.5", 1, false, 0, false, 1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0},
        // a token that is not a number ends the line: it and all after it are 0
        LineCase{"10 20 3 0 1 30 abc 12 0 0 0 4 5 7", 1, false, 0, false, 1, 30, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 0 1 30 15 12 0 0 0 four 5 7", 1, false, 0, false, 1, 30, 15, 12, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 0 1 30 15 12 0 0 0 4 5 7 99 100 x", 1, false, 0, false, 1, 30, 15, 12, 0, 4, 0, 0, 5, 7},
        LineCase{"10 20 3 90 1 # a comment", 1, false, 0.25f, true, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3", 0, true, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 90 medium", 0, true, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"ten 20 3 90 1", 0, true, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 1e999 1", 0, true, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"   ", 0, true, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"10 20 3 # 90 1", 0, true, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"# comment", 0, false, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        LineCase{"", 0, false, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

// The texture cells and gains of insert, and the out-of-bounds alert.
struct GainCase {
    int type;
    float width, depth;
    int floors, texA, texB;
    // The gains and offsets are multiples of 1/32 or 1/64, which a float holds exactly, so the
    // test can compare them without a tolerance.
    float gainWidth, gainDepth, gainFloors;
    float offA[2], offB[2];
    const char* alert;  // null: none
};

class BuildingGains : public ::testing::TestWithParam<GainCase> {};

// Calls insert directly, without a list, so that floors and texture numbers reach it unchanged,
// including the negative ones that trigger the alert.
TEST_P(BuildingGains, CellsAndGains)
{
    const GainCase& c = GetParam();
    ZTSharedPtr<ZTMaterial> material = zttest::buildingMaterial("");
    ZTBuildingBin bin(material.get(), true);
    // The recorder starts after the bin is built, so it holds what insert reports and not the
    // messages of the constructor.
    zttest::LogRecorder log;
    // Height 10, no pitch and roof shape 0 are the same for all rows. The cells and gains vary
    // only with the class, width, depth, floors and the two texture numbers.
    bin.insert(ZTVec3f(0, 0, 0), 0, c.type, c.width, c.depth, 10, 0, c.floors, 0, 0, c.texA, c.texB);
    ASSERT_EQ(bin.getNumBuildings(), 1);
    const BuildingInstance& b = bin.getBuildings()[0];
    EXPECT_EQ(b.texGainWidth, c.gainWidth);
    EXPECT_EQ(b.texGainDepth, c.gainDepth);
    EXPECT_EQ(b.texGainFloors, c.gainFloors);
    EXPECT_EQ(b.texOffsetA[0], c.offA[0]);
    EXPECT_EQ(b.texOffsetA[1], c.offA[1]);
    EXPECT_EQ(b.texOffsetB[0], c.offB[0]);
    EXPECT_EQ(b.texOffsetB[1], c.offB[1]);
    // A row without an alert also proves silence. Small buildings have such a row with texture
    // number -1, whose offset of -3/64 is stored and not reported.
    EXPECT_EQ(log.count("out of bounds"), c.alert ? 1 : 0);
    if (c.alert) {
        EXPECT_EQ(log.count(c.alert), 1) << ::testing::PrintToString(log.messages());
    }
}

// The three classes use stacked bands of the texture. Small cells end at 15/64 + 3/64 = 18/64,
// where the medium band starts. The highest medium cell ends at 34/64 + 8/64 = 42/64 = 0.65625,
// where the large band starts, and 22 floors reach exactly 1. This is why floors are capped at 3,
// 8 and 22. Texture numbers wrap by remainder, so a small 7 equals a small 1, while negative
// numbers keep their sign. Class 7 is handled as large here, although a list line turns it into 0.
INSTANTIATE_TEST_SUITE_P(
    Classes, BuildingGains,
    ::testing::Values(
        // small: roundf halves away from zero, width and depth capped at 0.5
        GainCase{0, 12.5f, 7.5f, 2, 1, 7, 3.0f / 32, 2.0f / 32, 2.0f / 64, {0, 3.0f / 64}, {0, 3.0f / 64}, nullptr},
        GainCase{0, 200, 200, 3, 5, 0, 0.5f, 0.5f, 3.0f / 64, {0, 15.0f / 64}, {0, 0}, nullptr},
        GainCase{0, 200, 10, 9, 5, 0, 0.5f, 2.0f / 32, 3.0f / 64, {0, 15.0f / 64}, {0, 0}, nullptr},
        GainCase{0, 20, 10, 1, 6, -1, 4.0f / 32, 2.0f / 32, 1.0f / 64, {0, 0}, {0, -3.0f / 64}, nullptr},
        // medium: ceilf for the width, capped at 0.25
        GainCase{1, 30, 15, 4, 5, 7, 3.0f / 32, 2.0f / 32, 4.0f / 64, {0.25f, 34.0f / 64}, {0.25f, 26.0f / 64},
                 nullptr},
        GainCase{1, 31, 15, 20, 0, 0, 4.0f / 32, 2.0f / 32, 8.0f / 64, {0, 18.0f / 64}, {0, 18.0f / 64}, nullptr},
        GainCase{1, 300, 15, 8, 0, 0, 0.25f, 2.0f / 32, 8.0f / 64, {0, 18.0f / 64}, {0, 18.0f / 64}, nullptr},
        GainCase{1, 30, 15, 4, -1, 0, 3.0f / 32, 2.0f / 32, 4.0f / 64, {-0.25f, 10.0f / 64}, {0, 18.0f / 64},
                 "Medium building texture coordinates out of bounds offset (-0.25, 0.15625) gain (0.09375, 0.0625)"},
        // the highest cells just fit
        GainCase{1, 30, 15, 8, 5, 0, 3.0f / 32, 2.0f / 32, 8.0f / 64, {0.25f, 34.0f / 64}, {0, 18.0f / 64}, nullptr},
        GainCase{1, 30, 15, 4, -2, 0, 3.0f / 32, 2.0f / 32, 4.0f / 64, {0, 2.0f / 64}, {0, 18.0f / 64},
                 "Medium building texture coordinates out of bounds offset (0, 0.03125) gain (0.09375, 0.0625)"},
        // large: ceilf of a twentieth, capped at 0.125; the band starts at 0.65625
        GainCase{2, 60, 55, 12, 1, 2, 3.0f / 32, 3.0f / 32, 12.0f / 64, {0.125f, 0.65625f}, {0.25f, 0.65625f},
                 nullptr},
        GainCase{2, 61, 50, 30, 7, 4, 0.125f, 3.0f / 32, 22.0f / 64, {0.375f, 0.65625f}, {0, 0.65625f}, nullptr},
        GainCase{2, 61, 50, -1, -1, 4, 0.125f, 3.0f / 32, -1.0f / 64, {-0.125f, 0.65625f}, {0, 0.65625f},
                 "Large building texture coordinates out of bounds offset (-0.125, 0.65625) gain (0.125, -0.015625)"},
        GainCase{7, 60, 55, 12, 1, 2, 3.0f / 32, 3.0f / 32, 12.0f / 64, {0.125f, 0.65625f}, {0.25f, 0.65625f},
                 nullptr},
        GainCase{0, 60, 10, 3, 5, 0, 0.375f, 2.0f / 32, 3.0f / 64, {0, 15.0f / 64}, {0, 0}, nullptr}));

// The factors give the size of the roof's top relative to its base in each direction: 1 keeps the
// full length and 0 shrinks it to a ridge, or to a point when both are 0.
struct RoofCase {
    float width, depth, pitch;
    int shape, orientation;
    float widthFactor, depthFactor;
};

class BuildingRoof : public ::testing::TestWithParam<RoofCase> {};

TEST_P(BuildingRoof, Factors)
{
    const RoofCase& c = GetParam();
    ZTSharedPtr<ZTMaterial> material = zttest::buildingMaterial("");
    ZTBuildingBin bin(material.get(), true);
    // Class, height, floors and texture numbers are fixed, because the roof factors are expected
    // to depend on the footprint, pitch, shape and orientation alone.
    bin.insert(ZTVec3f(0, 0, 0), 0, 0, c.width, c.depth, 6, c.pitch, 2, c.shape, c.orientation, 0, 0);
    EXPECT_EQ(bin.getBuildings()[0].roofWidthFactor, c.widthFactor);
    EXPECT_EQ(bin.getBuildings()[0].roofDepthFactor, c.depthFactor);
}

// Shapes 3, 4 and 7 shorten the ridge by twice the pitch: depth 18 with pitch 1 gives (18 - 2) /
// 20 = 0.8, and width 20 with pitch 3 gives (20 - 6) / 20 = 0.7. Pitch 9 would leave (20 - 18) /
// 20 = 0.1, which is raised to 0.5. Orientation 0 closes the roof across the width and 1 across
// the depth. Shapes 5 and 9 close both, whatever the orientation. An orientation such as 2 or 5
// leaves shapes 6 and 4 flat, and so does a pitch of 0 or less for shapes 5 and 2.
INSTANTIATE_TEST_SUITE_P(Shapes, BuildingRoof,
                         ::testing::Values(RoofCase{20, 10, 3, 3, 0, 0, 0.5f},  // (10 - 6) / 20 raised to 0.5
                                           RoofCase{20, 18, 1, 4, 0, 0, 0.8f},
                                           RoofCase{20, 10, 3, 7, 1, 0.7f, 0},
                                           RoofCase{20, 10, 9, 3, 1, 0.5f, 0},
                                           RoofCase{20, 10, 3, 2, 0, 0, 1}, RoofCase{20, 10, 3, 11, 1, 1, 0},
                                           RoofCase{20, 10, 3, 6, 2, 1, 1}, RoofCase{20, 10, 3, 4, 5, 1, 1},
                                           RoofCase{20, 10, 3, 5, 0, 0, 0}, RoofCase{20, 10, 3, 9, 7, 0, 0},
                                           RoofCase{20, 10, 3, 1, 0, 1, 1}, RoofCase{20, 10, 3, 12, 0, 1, 1},
                                           RoofCase{20, 10, 0, 5, 0, 1, 1}, RoofCase{20, 10, -1, 2, 0, 1, 1}));

TEST_F(BuildingBin, RandomBuildingsDependOnThePositionAlone)
{
    ZTBuildingBin bin(material.get(), true);
    for (int type = 0; type < 3; ++type) {
        // Each class adds three records, at 3 * type to 3 * type + 2. The first and third have the
        // same arguments, so they match only if the generator is seeded anew on each call and
        // keeps nothing from the building in between.
        bin.insertRandom(ZTVec3f(123.5f, -40.25f, 7), 0.5f, type);
        bin.insertRandom(ZTVec3f(-3000, 77, 1), 0.1f, type);  // another seed in between
        bin.insertRandom(ZTVec3f(123.5f, -40.25f, 7), 0.5f, type);
    }
    const auto& b = bin.getBuildings();
    ASSERT_EQ(b.size(), 9u);
    for (int type = 0; type < 3; ++type) {
        EXPECT_TRUE(zttest::sameBuildings({b[3 * type]}, {b[3 * type + 2]})) << type;
        EXPECT_FALSE(zttest::sameBuildings({b[3 * type]}, {b[3 * type + 1]})) << type;
    }
}

// Positions whose sum is not a number or lies beyond the 64-bit range seed
// the random numbers like the nearest end of the range (or 0).
TEST_F(BuildingBin, RandomBuildingsFarOutSaturateTheSeed)
{
    ZTBuildingBin bin(material.get(), true);
    // The sum 3e38 + 3e38 overflows a float to infinity, and 1e19 is finite but above the 64-bit
    // limit of about 9.22e18. Both must end at the same seed, and the negative pair likewise at
    // the lower end. The sum that is not a number has to match the seed of the origin.
    bin.insertRandom(ZTVec3f(3e38f, 3e38f, 0), 0, 1);
    bin.insertRandom(ZTVec3f(1e19f, 0, 0), 0, 1);
    bin.insertRandom(ZTVec3f(-3e38f, -3e38f, 0), 0, 1);
    bin.insertRandom(ZTVec3f(-1e19f, 0, 0), 0, 1);
    bin.insertRandom(ZTVec3f(std::nanf(""), 0, 0), 0, 1);
    bin.insertRandom(ZTVec3f(0, 0, 0), 0, 1);
    const auto& b = bin.getBuildings();
    ASSERT_EQ(b.size(), 6u);
    // The lambda takes copies, so blanking the positions leaves the bin alone. They must be made
    // equal first, because the records are compared byte by byte and these buildings stand in
    // different places.
    auto sameLooks = [](BuildingInstance x, BuildingInstance y) {
        x.position = y.position = ZTVec3f();
        return zttest::sameBuildings({x}, {y});
    };
    EXPECT_TRUE(sameLooks(b[0], b[1]));
    EXPECT_TRUE(sameLooks(b[2], b[3]));
    EXPECT_TRUE(sameLooks(b[4], b[5]));
}

TEST(BuildingBinMaterial, BundledBuiltUpMaterial)
{
    zttest::BundledMaterials materials;
    // Without the library the lookup below would have nothing to work on, so the test stops here.
    ASSERT_TRUE(materials.loaded);
    ZTMaterial* builtUp = materials.lib->find("BuiltUp", ZTGeod::fromDeg(8, 47));
    ASSERT_NE(builtUp, nullptr);
    ZTBuildingBin bin(builtUp, true);
    EXPECT_EQ(bin.getMaterialName(), "BuiltUp");
    // The full path shows that the texture name from the material was resolved against the data
    // directory.
    EXPECT_EQ(bin.getTextureName(), std::string(ZT_DATA_DIR) + "/Textures/Buildings/buildings.png");
    EXPECT_EQ(bin.getLightMapName(), std::string(ZT_DATA_DIR) + "/Textures/Buildings/buildings-lightmap.png");
    EXPECT_EQ(bin.getRange(), 5000.0f);
    bin.insertRandom(ZTVec3f(1, 2, 3), 0, bin.getBuildingType(0.5f));
    EXPECT_EQ(bin.getNumBuildings(), 1);
}

// Draws 100 buildings of each class and checks them against the limits that apply when the
// material sets none.
TEST_F(BuildingBin, RandomBuildingsKeepToTheMaterialsLimits)
{
    ZTBuildingBin bin(material.get(), true);
    // The coordinates of building i add up to 48 * i, so the seeds differ and the loop samples 300
    // separate random sequences.
    for (int i = 0; i < 300; ++i) bin.insertRandom(ZTVec3f(i * 37.0f, i * 11.0f, 0), 0, i % 3);
    for (int i = 0; i < 300; ++i) {
        const BuildingInstance& b = bin.getBuildings()[i];
        const int type = i % 3;
        const float minW[] = {15, 25, 50}, maxW[] = {60, 50, 75}, minD[] = {10, 20, 50}, maxD[] = {20, 50, 75};
        EXPECT_GE(b.width, minW[type]);
        EXPECT_LE(b.width, maxW[type]);
        EXPECT_GE(b.depth, std::min(minD[type], b.width));
        EXPECT_LE(b.depth, maxD[type]);
        if (type == 0) {
            EXPECT_LE(b.depth, b.width);
        }
        EXPECT_TRUE(b.pitchHeight == 0 || b.pitchHeight == 3);
        // walls of 2.8 to 3.8 m a floor
        const float floorsLow = b.height / 3.8f, floorsHigh = b.height / 2.8f;
        // The record keeps floors only as a capped texture gain, so the test asks whether some
        // whole number of floors fits the height. A height of 7 m allows 1.84 to 2.5 floors, and 2
        // fits. A height of 4 m allows 1.05 to 1.43, and no whole number does. The 1e-4 absorbs
        // rounding at the ends.
        EXPECT_LE(std::ceil(floorsLow - 1e-4f), std::floor(floorsHigh + 1e-4f)) << i;
        // A medium building may be taller than it is wide only when it is low, up to three floors
        // of 3.8 m or 11.4 m in all.
        if (type == 1) {
            EXPECT_TRUE(b.height <= b.width || b.height <= 3.8f * 3) << i;
        }
    }
}

// The argument is a number from 0 to 1 that is compared with the running sum of the class ratios.
// A value equal to a boundary belongs to the next class, as 0.8 shows.
TEST_F(BuildingBin, SizeClassFromTheRatios)
{
    ZTBuildingBin bin(material.get(), true);
    EXPECT_EQ(bin.getBuildingType(0.0f), 0);
    EXPECT_EQ(bin.getBuildingType(0.79f), 0);
    EXPECT_EQ(bin.getBuildingType(0.8f), 1);
    EXPECT_EQ(bin.getBuildingType(0.95f), 1);  // 0.95f lies below 0.95
    EXPECT_EQ(bin.getBuildingType(0.96f), 2);

    // The ratios need not add up to 1. Here 1, 1 and 2 are divided by their sum 4, which puts the
    // boundaries at 0.25 and 0.5.
    ZTSharedPtr<ZTMaterial> even = zttest::buildingMaterial(
        "<building-small-ratio>1</building-small-ratio><building-medium-ratio>1</building-medium-ratio>"
        "<building-large-ratio>2</building-large-ratio>");
    ZTBuildingBin evenBin(even.get(), true);
    EXPECT_EQ(evenBin.getBuildingType(0.24f), 0);
    EXPECT_EQ(evenBin.getBuildingType(0.25f), 1);
    EXPECT_EQ(evenBin.getBuildingType(0.5f), 2);
}

TEST_F(BuildingBin, MaximumSizesPerClass)
{
    ZTBuildingBin bin(material.get(), true);
    EXPECT_EQ(bin.getBuildingMaxWidth(0), 60.0f);
    EXPECT_EQ(bin.getBuildingMaxDepth(0), 20.0f);
    EXPECT_EQ(bin.getBuildingMaxWidth(1), 50.0f);
    EXPECT_EQ(bin.getBuildingMaxDepth(1), 50.0f);
    EXPECT_EQ(bin.getBuildingMaxWidth(2), 75.0f);
    EXPECT_EQ(bin.getBuildingMaxDepth(2), 75.0f);
    // A class outside 0 to 2 gives 0 and does not fall back to a neighbouring class.
    EXPECT_EQ(bin.getBuildingMaxWidth(3), 0.0f);
    EXPECT_EQ(bin.getBuildingMaxDepth(-1), 0.0f);
}

// The second argument is the square of the distance: the point (6, 0, 8) has 36 + 64 = 100 and
// just passes, while z = 7.9 gives 98.41 and fails. An empty bin accepts the point.
TEST_F(BuildingBin, MinimumDistanceIsStrict)
{
    ZTBuildingBin bin(material.get(), true);
    EXPECT_TRUE(bin.checkMinDist(ZTVec3f(0, 0, 0), 100));
    bin.insert(ZTVec3f(0, 0, 0), 0, 0, 20, 10, 6, 0, 2, 0, 0, 0, 0);
    EXPECT_TRUE(bin.checkMinDist(ZTVec3f(6, 0, 8), 100));    // exactly 10 m
    EXPECT_FALSE(bin.checkMinDist(ZTVec3f(6, 0, 7.9f), 100));
    EXPECT_FALSE(bin.checkMinDist(ZTVec3f(0, 0, 0), 0.01f));
}

TEST(BuildingBinMaterial, FieldsAndMessages)
{
    ZTSharedPtr<ZTMaterial> material =
        zttest::buildingMaterial("<building-range-m>1234.5</building-range-m>", "Town");
    zttest::LogRecorder log;
    ZTBuildingBin bin(material.get(), false);
    EXPECT_EQ(bin.getMaterialName(), "Town");
    EXPECT_EQ(bin.getMaterial(), material.get());
    EXPECT_EQ(bin.getRange(), 1234.5f);
    EXPECT_NE(bin.getTextureName().find("Textures/Buildings/buildings.png"), std::string::npos);
    EXPECT_NE(bin.getLightMapName().find("buildings-lightmap.png"), std::string::npos);
    EXPECT_NE(bin.getNormalMapName().find("buildings-normalmap.png"), std::string::npos);
    EXPECT_NE(bin.getReflectionMapName().find("buildings-reflectionmap.png"), std::string::npos);
    EXPECT_TRUE(log.has(ZT_DEBUG, "zentor::ZTBuildingBin::ZTBuildingBin", "Building material Town"));
    EXPECT_TRUE(log.has(ZT_DEBUG, "zentor::ZTBuildingBin::ZTBuildingBin", "Building texture " + bin.getTextureName()));

    // A material without a name is reported once, but the bin stays usable: its name is empty and
    // buildings can still be added.
    ZTSharedPtr<ZTMaterial> unnamed = zttest::buildingMaterial("", "");
    // Drops the messages of the first bin, so the count below belongs to the unnamed material.
    log.clear();
    ZTBuildingBin nameless(unnamed.get(), true);
    EXPECT_EQ(nameless.getMaterialName(), "");
    EXPECT_EQ(log.count("ZTBuildingBin: material has zero names defined"), 1);
    nameless.insertRandom(ZTVec3f(1, 2, 3), 0, 0);
    EXPECT_EQ(nameless.getNumBuildings(), 1);
}

// A list that cannot be opened leaves an empty bin with one message, and the fields taken from the
// material are filled in all the same.
TEST_F(BuildingBin, MissingListIsReported)
{
    zttest::TempDir dir;
    const std::string path = dir / "none.txt";
    zttest::LogRecorder log;
    ZTBuildingBin bin(ZTPath(path), material.get(), true);
    EXPECT_EQ(bin.getNumBuildings(), 0);
    EXPECT_EQ(bin.getMaterialName(), "Town");
    EXPECT_EQ(log.count("Unable to open " + pathText(path)), 1);
}

TEST_F(BuildingBin, PlainGzipAndCrlfCopiesGiveEqualBins)
{
    // The fixed counts make sure that the copies are compared with a list that was really read,
    // since two empty bins would be equal too.
    const struct {
        const char* name;
        int buildings;
    } fixtures[] = {{"mixed.txt", 5}, {"town.txt", 9}};
    for (const auto& fixture : fixtures) {
        const std::string original = std::string(ZT_TEST_DATA_DIR) + "/buildings/" + fixture.name;
        const std::string text = zttest::readFile(original);
        zttest::TempDir dir;
        dir.write("crlf.txt", zttest::withCrlf(text));
        zttest::writeGzip(dir / "packed.txt.gz", text);
        zttest::writeGzip(dir / "packed-crlf.txt.gz", zttest::withCrlf(text));

        ZTBuildingBin plain(ZTPath(original), material.get(), true);
        ASSERT_EQ(plain.getNumBuildings(), fixture.buildings) << fixture.name;
        // "packed.txt" is found as "packed.txt.gz"
        for (const std::string name : {"crlf.txt", "packed.txt.gz", "packed.txt", "packed-crlf.txt.gz"}) {
            ZTBuildingBin copy(ZTPath(dir / name), material.get(), true);
            EXPECT_TRUE(zttest::sameBuildings(plain.getBuildings(), copy.getBuildings()))
                << fixture.name << " as " << name;
        }
    }
    // the second line of the mixed list and a building made by hand are equal
    ZTBuildingBin mixed(ZTPath(mixedList), material.get(), true);
    ZTBuildingBin byHand(material.get(), true);
    // This is the list line with its numbers in the order of insert: the heading is already 0.25,
    // and the 4 floors come before shape and orientation.
    byHand.insert(ZTVec3f(10, 20, 3), 0.25f, 1, 30, 15, 12, 0, 4, 0, 0, 5, 7);
    EXPECT_TRUE(zttest::sameBuildings({mixed.getBuildings()[1]}, byHand.getBuildings()));
}

// A gzip stream that ends early or is damaged keeps what was read before.
TEST_F(BuildingBin, DamagedGzipKeepsTheLinesBeforeTheFault)
{
    // Each line has all fourteen columns, so insert builds the records without random choices. The
    // x value is the line number, so a lost, repeated or shifted line shows up in the comparison.
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += std::to_string(i) + " " + std::to_string(i % 97) + " 0 " + std::to_string(i % 360) + " " +
                std::to_string(i % 3) + " 20 10 6 0 0 0 2 " + std::to_string(i % 11) + " 3\n";
    zttest::TempDir dir;
    dir.write("full.txt", text);
    zttest::writeGzip(dir / "full.txt.gz", text);
    const std::string packed = zttest::readFile(dir / "full.txt.gz");
    ZTBuildingBin full(ZTPath(dir / "full.txt"), material.get(), true);
    ASSERT_EQ(full.getNumBuildings(), 4000);

    std::string damaged = packed;
    // Inverting 64 bytes in the middle keeps the length of the file, so the fault lies in the
    // packed data and not in a missing end.
    for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    const struct {
        const char* name;
        std::string bytes;
        bool exactPrefix;
    } cases[] = {{"cut.txt.gz", packed.substr(0, packed.size() / 2), true}, {"damaged.txt.gz", damaged, false}};
    for (const auto& c : cases) {
        dir.write(c.name, c.bytes);
        const std::string path = dir / c.name;
        zttest::LogRecorder log;
        std::unique_ptr<ZTBuildingBin> bin;
        // The whole list is read inside the constructor, so a fault in the stream must end the
        // reading there and leave a usable bin, not throw.
        ASSERT_NO_THROW(bin = std::make_unique<ZTBuildingBin>(ZTPath(path), material.get(), true)) << c.name;
        const int n = bin->getNumBuildings();
        // The exact count depends on how much the decompression hands over before it fails, so the
        // test only asks for some lines but not all of them.
        EXPECT_GT(n, 0) << c.name;
        EXPECT_LT(n, 4000) << c.name;
        // A cut stream gives a prefix of the file; a damaged one may hand
        // over some garbage before the check fails, never the lines before it.
        const int kept = c.exactPrefix ? n : std::min(n, 100);
        ASSERT_GE(n, kept);
        // The first 100 of 4000 lines lie far ahead of the damage in the middle, so they must
        // match even in the damaged copy. For the cut copy all n records are compared, which also
        // shows that a half-read last line does not add a wrong building.
        std::vector<BuildingInstance> prefix(full.getBuildings().begin(), full.getBuildings().begin() + kept);
        std::vector<BuildingInstance> read(bin->getBuildings().begin(), bin->getBuildings().begin() + kept);
        EXPECT_TRUE(zttest::sameBuildings(prefix, read)) << c.name;
        EXPECT_EQ(log.count("Error reading " + pathText(path)), 1) << c.name;
    }
}
