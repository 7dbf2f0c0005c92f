// A scenery whose one tile holds ground and every kind of refusal an STG
// file and its tiles can meet, for the program tests that check what a user
// is told: tile 3088960 (8.0 to 8.25 east, 47.0 to 47.125 north) is a flat
// grid at 300 m, and its STG file also names a tile of bad data twice,
// another bad tile once, a tile outside its folder twice and itself.
//
//   zttest::TempDir dir("refusals");
//   const zttest::RefusedScenery s = zttest::writeRefusedScenery(dir);
//   // run a program with --ov-scenery s.scenery on s.stg, then
//   EXPECT_EQ(zttest::notToldOnce(standardError, s.refusals), std::vector<std::string>{});
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zentor/bucket/ZTBucket.hxx>

#include "tests/support/grid_tile.hxx"
#include "tests/support/temp_dir.hxx"

namespace zttest {

struct RefusedScenery {
    std::string scenery;                // the scenery folder
    std::string stg;                    // the tile's STG file
    std::vector<std::string> refusals;  // the text of each refusal
};

// Empty when the tile could not be written.

inline RefusedScenery writeRefusedScenery(const TempDir& dir)
{
    RefusedScenery s;
    s.scenery = dir / "Scenery";
    const ZTBucket bucket(8.1, 47.05);
    const std::string folder = "Scenery/Terrain/" + bucket.base_path() + "/";
    std::error_code ignored;
    std::filesystem::create_directories(dir / folder, ignored);
    if (!writeGridTile(s.scenery, bucket, 5, {"Grass"}, [](double, double) { return 300.0; },
                       [](int, int) { return 0; }))
        return {};
    s.stg = dir / (folder + bucket.index_string() + ".stg");
    // 65535 objects, and not a byte for them.
    const std::string badTile("\x07\x00\x54\x5a\x00\x00\x00\x00\xff\xff", 10);
    const std::string bad = dir.write(folder + "bad.bqx", badTile);
    const std::string worse = dir.write(folder + "worse.bqx", badTile);
    dir.write("outside/x.bqx", badTile);

    std::ofstream(s.stg, std::ios::app) << "OBJECT bad.bqx\n"
                                           "OBJECT worse.bqx\n"
                                           "OBJECT bad.bqx\n"
                                           "OBJECT ../../../../outside/x.bqx\n"
                                           "OBJECT ../../../../outside/x.bqx\n"
                                           "OBJECT "
                                        << bucket.index_string() << ".stg\n";
    const std::string tooMany = ": 65535 objects cannot fit in the 0 bytes left";
    s.refusals = {
        "Failed to load BQX file:Bad BQX data in " + bad + tooMany,
        "Failed to load BQX file:Bad BQX data in " + worse + tooMany,
        "Path \"" + s.stg + "\": Refused OBJECT '../../../../outside/x.bqx': it leads outside the STG file's folder",
        "STG file read again while it is being read: " + s.stg,
    };
    return s;
}

// The refusals that the output does not tell exactly once, each with the
// times it does; empty when every one is told once.
inline std::vector<std::string> notToldOnce(const std::string& output, const std::vector<std::string>& refusals)
{
    std::vector<std::string> wrong;
    for (const std::string& refusal : refusals) {
        int times = 0;
        for (auto at = output.find(refusal); at != std::string::npos; at = output.find(refusal, at + 1)) ++times;
        if (times != 1) wrong.push_back(std::to_string(times) + " times: " + refusal);
    }
    return wrong;
}

} // namespace zttest
