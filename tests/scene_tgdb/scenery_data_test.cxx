// The committed scenery under data/ is what the scenery generator writes.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>

#include <tests/support/read_file.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

namespace fs = std::filesystem;

// Every file below root by its relative path, with its contents.
std::map<std::string, std::string> tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    // The directory iterator throws on a missing root. An empty map lets the caller report the
    // absent part by name instead.
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = zttest::readFile(entry.path());
    return files;
}

const std::string TERRAIN = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/";

} // namespace

// The trees are compared in both directions: a generated file must be committed with equal bytes,
// and a committed file that the generator no longer writes is stale.
TEST(SceneryData, GeneratorRewritesTheCommittedTree)
{
    zttest::TempDir dir("zt-mkscenery");
    const zttest::ProcessResult r = zttest::runProcess(ZT_MKSCENERY, {dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"Scenery", "SceneryOverlay"}) {
        const auto generated = tree(dir / part);
        const auto committed = tree(std::string(ZT_DATA_DIR) + "/" + part);
        ASSERT_FALSE(generated.empty()) << part;
        std::string names;
        for (const auto& [name, content] : generated) {
            names += name + " ";
            auto it = committed.find(name);
            ASSERT_NE(it, committed.end()) << part << "/" << name << " is not committed";
            // A plain comparison in EXPECT_TRUE keeps a mismatch to one line; EXPECT_EQ would
            // print both files' bytes.
            EXPECT_TRUE(it->second == content) << part << "/" << name << " differs";
        }
        for (const auto& entry : committed)
            EXPECT_TRUE(generated.count(entry.first)) << part << "/" << entry.first << " is stale";
    }
}

TEST(SceneryData, MainTileHoldsTheGridTheMaterialsAndThePointGroups)
{
    ZTBinObject tile;
    ASSERT_TRUE(tile.read_bin(ZTPath(TERRAIN + "3088960.bqx")));  // ".gz" found by the reader
    const ZTBucket bucket = ZTBucket::fromIndex(3088960);
    EXPECT_DOUBLE_EQ(bucket.get_chunk_lon() + bucket.get_x() * bucket.width_deg(), 8.0);
    EXPECT_DOUBLE_EQ(bucket.width_deg(), 0.25);
    EXPECT_EQ(bucket.get_chunk_lat(), 47);

    ASSERT_EQ(tile.get_tri_materials(), (string_list{"Grass", "Town"}));
    std::size_t triangles = 0;
    // Each group is a flat list of vertex indices, three to a triangle. The grid has 32 by 32
    // cells of two triangles, 2048 in all, of which the second material, Town, covers 8 by 8 cells
    // or 128 triangles.
    for (const int_list& g : tile.get_tri_vertices()) triangles += g.size() / 3;
    EXPECT_EQ(triangles, 32u * 32u * 2u);
    EXPECT_EQ(tile.get_tri_vertices()[1].size() / 3, 8u * 8u * 2u);
    EXPECT_EQ(tile.get_pt_materials(),
              (string_list{"RWY_VASI_LIGHTS", "RWY_GREEN_TAXIWAY_LIGHTS", "RWY_X", "Lamps"}));

    // Every grid vertex is 500 m up; the grid vertex 16, 16 is the tile centre.
    const ZTVec3<double> c = tile.get_gbs_center();
    // A grid of 32 cells a side has 33 vertices a side, 1089 together. The nodes are stored
    // relative to the tile's centre point, so c has to be added before the conversion. The ASSERT
    // stops at the first wrong vertex.
    for (int k = 0; k < 33 * 33; ++k) {
        const ZTGeod g = ZTGeodesy::cartToGeod(tile.get_wgs84_nodes()[k] + c);
        ASSERT_NEAR(g.getElevationM(), 500.0, 0.01) << k;
    }
    // Index 16 * 33 + 16 = 544 is the middle of the middle row. The tile starts at 8.0 and is 0.25
    // degrees wide, so its middle is at 8.125.
    const ZTGeod mid = ZTGeodesy::cartToGeod(tile.get_wgs84_nodes()[16 * 33 + 16] + c);
    EXPECT_NEAR(mid.getLongitudeDeg(), 8.125, 1e-6);
    EXPECT_NEAR(mid.getLatitudeDeg(), 47.0625, 1e-6);
}

TEST(SceneryData, AirportTileHasOneStripAndOneFan)
{
    ZTBinObject tile;
    // The name carries ".gz" here, unlike the main tile's, so both spellings of a compressed tile
    // are read.
    ASSERT_TRUE(tile.read_bin(ZTPath(TERRAIN + "ZTST.bqx.gz")));
    EXPECT_EQ(tile.get_strip_materials(), (string_list{"Grass"}));
    EXPECT_EQ(tile.get_strip_vertices()[0], (int_list{0, 1, 2, 3}));
    EXPECT_EQ(tile.get_fan_materials(), (string_list{"Grass"}));
    EXPECT_TRUE(tile.get_tri_vertices().empty());
}
