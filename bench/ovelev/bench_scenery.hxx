// The scenery of the ovelev benchmarks, written with the tile writer: a block
// of neighbouring buckets, each with its index file and one terrain tile of
// a hilly grid (GRID x GRID vertices, 2 (GRID - 1)^2 triangles) in three
// materials: "Grass" over most of it, a "Town" block in the south-west and a
// "Water" lake (not solid) in the north-east. A block may leave buckets out
// (holes: no index file, no tile), which its queries still reach.
//
//   ovelevbench::Block block(8.0, 47.0, 3, 3);
//   block.leaveOut(1, 1);
//   ovelevbench::writeScenery(dir + "/Scenery", block);
//   const std::string input = block.queries(10000, 7, 0.2);
//
// Queries keep clear of the buckets' edges by a twentieth of a bucket, but for
// the share asked to lie within 100 m of an edge or a corner, on either side.
#pragma once

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/math/ZTConstants.hxx>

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

// Metres per degree of latitude and of longitude at a latitude.
inline double metresPerDegreeLat(double latDeg)
{
    const double phi = latDeg * zentor::DEG_TO_RAD;
    return 111132.92 - 559.82 * std::cos(2 * phi) + 1.175 * std::cos(4 * phi);
}
inline double metresPerDegreeLon(double latDeg)
{
    const double phi = latDeg * zentor::DEG_TO_RAD;
    return 111412.84 * std::cos(phi) - 93.5 * std::cos(3 * phi);
}

// A block of columns x rows buckets from (west, south) on.
class Block {
public:
    Block(double west, double south, int columns, int rows) : _columns(columns)
    {
        const ZTBucket first(west + 1e-9, south + 1e-9);
        const double tileWidth = first.width_deg();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                _area.push_back(ZTBucket(west + (c + 0.5) * tileWidth, south + (r + 0.5) * 0.125));
        _buckets = _area;
    }
    // The bucket of (column, row) gets no tile.
    void leaveOut(int column, int row)
    {
        const long index = _area.at(static_cast<std::size_t>(row * _columns + column)).index();
        for (auto it = _buckets.begin(); it != _buckets.end();)
            it = it->index() == index ? _buckets.erase(it) : it + 1;
    }
    // The buckets with a tile.
    const std::vector<ZTBucket>& tiles() const { return _buckets; }

    // n query lines "Q<i> <lon> <lat>", each in a bucket of the block drawn
    // at random (holes included): a share edgeShare of them (drawn at random)
    // within 100 m of one of its edges (on either side, 5 % of the edge clear
    // of its ends) or of one of its corners; the others at least a twentieth
    // of a bucket from its edges.
    std::string queries(int n, unsigned seed, double edgeShare = 0) const
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> tile(0, _area.size() - 1);
        std::uniform_real_distribution<double> inside(0.05, 0.95), unit(0, 1), across(-100, 100),
            corner(-70, 70);
        std::uniform_int_distribution<int> place(0, 7);
        std::ostringstream text;
        text.precision(10);
        for (int i = 0; i < n; ++i) {
            const ZTBucket& b = _area[tile(rng)];
            double lon = b.get_center_lon() + (inside(rng) - 0.5) * b.width_deg();
            double lat = b.get_center_lat() + (inside(rng) - 0.5) * b.height_deg();
            if (edgeShare > 0 && unit(rng) < edgeShare) {
                const double west = b.get_center_lon() - b.width_deg() / 2, east = west + b.width_deg();
                const double south = b.get_center_lat() - b.height_deg() / 2, north = south + b.height_deg();
                const int where = place(rng);
                const double dLat = 1 / metresPerDegreeLat(lat), dLon = 1 / metresPerDegreeLon(lat);
                if (where < 4) {  // across an edge: west, east, south, north
                    const double d = across(rng);
                    if (where == 0) lon = west + d * dLon;
                    if (where == 1) lon = east + d * dLon;
                    if (where == 2) lat = south + d * dLat;
                    if (where == 3) lat = north + d * dLat;
                } else {  // about a corner: south-west, south-east, north-west, north-east
                    lon = (where % 2 ? east : west) + corner(rng) * dLon;
                    lat = (where < 6 ? south : north) + corner(rng) * dLat;
                }
            }
            text << "Q" << i << " " << lon << " " << lat << "\n";
        }
        return text.str();
    }

private:
    int _columns;
    std::vector<ZTBucket> _area, _buckets;
};

inline bool writeScenery(const std::string& sceneryRoot, const Block& block, int grid = GRID)
{
    for (const ZTBucket& b : block.tiles())
        if (!writeTile(sceneryRoot, b, grid)) return false;
    return true;
}

} // namespace ovelevbench
