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
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/misc/ZTPath.hxx>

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
    const double west = bucket.get_chunk_lon() + bucket.get_x() * bucket.width_deg();
    const double south = bucket.get_chunk_lat() + bucket.get_y() * bucket.height_deg();
    const double dlon = bucket.width_deg() / (grid - 1), dlat = bucket.height_deg() / (grid - 1);

    std::vector<ZTGeod> geods;
    std::vector<ZTVec3<double>> nodes;
    std::vector<ZTVec3<float>> normals;
    for (int j = 0; j < grid; ++j)
        for (int i = 0; i < grid; ++i) {
            const double lon = west + i * dlon, lat = south + j * dlat;
            const ZTGeod g = ZTGeod::fromDegM(lon, lat, heightAt(lon, lat));
            geods.push_back(g);
            nodes.push_back(ZTGeodesy::geodToCart(g));
            const double lo = lon * M_PI / 180, la = lat * M_PI / 180;
            normals.emplace_back(float(std::cos(la) * std::cos(lo)), float(std::cos(la) * std::sin(lo)),
                                 float(std::sin(la)));
        }

    int_list grass, town, water;
    const int quarter = (grid - 1) / 4;
    for (int j = 0; j + 1 < grid; ++j)
        for (int i = 0; i + 1 < grid; ++i) {
            const int32_t v00 = j * grid + i, v10 = v00 + 1, v01 = v00 + grid, v11 = v01 + 1;
            int_list& list = (i < quarter && j < quarter)           ? town
                             : (i >= 3 * quarter && j >= 3 * quarter) ? water
                                                                      : grass;
            list.insert(list.end(), {v00, v10, v11, v00, v11, v01});
        }

    ZTBinObject tile;
    std::vector<ZTVec2<float>> texcoords;
    for (const auto& [material, vertices] :
         std::vector<std::pair<std::string, const int_list*>>{{"Grass", &grass}, {"Town", &town}, {"Water", &water}}) {
        ZTBinTriangleGroup g;
        g.material = material;
        g.vertices = *vertices;
        g.normals = *vertices;
        for (const ZTVec2<float>& t : ztComputeTexCoords(bucket, geods, *vertices, 1.0)) {
            g.texcoords[0].push_back(static_cast<int32_t>(texcoords.size()));
            texcoords.push_back(t);
        }
        tile.add_triangle_group(g);
    }
    const ZTVec3<double> centre = ZTGeodesy::geodToCart(
        ZTGeod::fromDegM(bucket.get_center_lon(), bucket.get_center_lat(), heightAt(west, south)));
    double radius = 0;
    for (const ZTVec3<double>& n : nodes) radius = std::max(radius, dist(n, centre));
    tile.set_gbs_center(centre);
    tile.set_gbs_radius(static_cast<float>(radius));
    tile.set_wgs84_nodes(nodes);
    tile.set_normals(normals);
    tile.set_texcoords(texcoords);
    tile.set_creation_time(1798761600);

    const std::string dir = sceneryRoot + "/Terrain/" + bucket.base_path();
    const std::string index = bucket.index_string();
    if (!tile.write_bin_file(ZTPath(dir + "/" + index + ".bqx.gz"))) return false;
    std::ofstream stg(dir + "/" + index + ".stg", std::ios::trunc);
    stg << "OBJECT_BASE " << index << ".bqx\n";
    return bool(stg);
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
