// The scenery of the ovelev benchmarks, written with the tile writer: a block
// of neighbouring buckets, each with its index file and one terrain tile of
// a hilly grid (GRID x GRID vertices, 2 (GRID - 1)^2 triangles) in three
// materials: "Grass" over most of it, a "Town" block in the south-west and a
// "Water" lake (not solid) in the north-east.
//
//   const ovelevbench::Block block = ovelevbench::writeScenery(dir + "/Scenery", 8.0, 47.0, 2, 1);
//
// Queries drawn inside block.tiles() keep clear of the tiles' edges.
#pragma once

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zentor/bucket/ZTBucket.hxx>

#include "tests/support/grid_tile.hxx"

namespace ovelevbench {

constexpr int GRID = 91;  // 16,200 triangles a tile

inline double heightAt(double lonDeg, double latDeg)
{
    return 450 + 120 * std::sin(lonDeg * 37.0) * std::cos(latDeg * 53.0) + 15 * std::sin(lonDeg * 301.0);
}

// Writes the tile of one bucket with its index file; false when a file could
// not be written.
inline bool writeTile(const std::string& sceneryRoot, const ZTBucket& bucket, int grid = GRID)
{
    const int quarter = (grid - 1) / 4;
    return zttest::writeGridTile(sceneryRoot, bucket, grid, {"Grass", "Town", "Water"}, heightAt,
                                 [quarter](int i, int j) {
                                     if (i < quarter && j < quarter) return 1;
                                     if (i >= 3 * quarter && j >= 3 * quarter) return 2;
                                     return 0;
                                 });
}

// A block of columns x rows buckets from (west, south) on.
class Block {
public:
    Block(double west, double south, int columns, int rows) : _west(west), _south(south)
    {
        const ZTBucket first(west + 1e-9, south + 1e-9);
        _tileWidth = first.width_deg();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                _buckets.push_back(ZTBucket(west + (c + 0.5) * _tileWidth, south + (r + 0.5) * 0.125));
    }
    const std::vector<ZTBucket>& tiles() const { return _buckets; }

    // n query lines "Q<i> <lon> <lat>", each inside a tile drawn at random,
    // at least a twentieth of a tile from its edges.
    std::string queries(int n, unsigned seed) const
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> tile(0, _buckets.size() - 1);
        std::uniform_real_distribution<double> inside(0.05, 0.95);
        std::ostringstream text;
        text.precision(10);
        for (int i = 0; i < n; ++i) {
            const ZTBucket& b = _buckets[tile(rng)];
            const double lon = b.get_center_lon() + (inside(rng) - 0.5) * b.width_deg();
            const double lat = b.get_center_lat() + (inside(rng) - 0.5) * b.height_deg();
            text << "Q" << i << " " << lon << " " << lat << "\n";
        }
        return text.str();
    }

private:
    double _west, _south, _tileWidth = 0.25;
    std::vector<ZTBucket> _buckets;
};

inline bool writeScenery(const std::string& sceneryRoot, const Block& block, int grid = GRID)
{
    for (const ZTBucket& b : block.tiles())
        if (!writeTile(sceneryRoot, b, grid)) return false;
    return true;
}

} // namespace ovelevbench
