// A terrain tile that covers its bucket to the edges, for the tests and
// benchmarks that need scenery on disk: a grid of grid x grid vertices from
// the bucket's south-west corner to its north-east corner, two triangles a
// cell, written with its index file under <scenery>/Terrain. Its ground can
// also cover another extent (`GridExtent`, degrees), short of the bucket's
// edges or reaching beyond them, as tiles written by other tools may.
//
//   zttest::writeGridTile(dir, ZTBucket(8.1, 47.05), 5, {"Grass"},
//                         [](double, double) { return 300.0; }, [](int, int) { return 0; });
#pragma once

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/misc/ZTPath.hxx>

namespace zttest {

// The south-west corner and the size, in degrees.
struct GridExtent {
    double west, south, width, height;
};

inline GridExtent bucketExtent(const ZTBucket& bucket)
{
    const double west = bucket.get_chunk_lon() + bucket.get_x() * bucket.width_deg();
    const double south = bucket.get_chunk_lat() + bucket.get_y() * bucket.height_deg();
    return {west, south, bucket.width_deg(), bucket.height_deg()};
}

// Each vertex stands at height(lon, lat) (degrees, metres); the triangles of
// cell (i, j) (column and row from the south-west) go to the group of
// materials[materialOf(i, j)]. Writes <index>.bqx.gz and <index>.stg
// ("OBJECT_BASE <index>.bqx"); false when a file could not be written.
template <typename Height, typename MaterialOf>
bool writeGridTile(const std::string& sceneryRoot, const ZTBucket& bucket, int grid,
                   const std::vector<std::string>& materials, Height&& height, MaterialOf&& materialOf,
                   const GridExtent& extent)
{
    const double west = extent.west, south = extent.south;
    const double dlon = extent.width / (grid - 1), dlat = extent.height / (grid - 1);

    std::vector<ZTGeod> geods;
    std::vector<ZTVec3<double>> nodes;
    std::vector<ZTVec3<float>> normals;
    for (int j = 0; j < grid; ++j)
        for (int i = 0; i < grid; ++i) {
            const double lon = west + i * dlon, lat = south + j * dlat;
            const ZTGeod g = ZTGeod::fromDegM(lon, lat, height(lon, lat));
            geods.push_back(g);
            nodes.push_back(ZTGeodesy::geodToCart(g));
            const double lo = lon * M_PI / 180, la = lat * M_PI / 180;
            normals.emplace_back(float(std::cos(la) * std::cos(lo)), float(std::cos(la) * std::sin(lo)),
                                 float(std::sin(la)));
        }

    std::vector<int_list> lists(materials.size());
    for (int j = 0; j + 1 < grid; ++j)
        for (int i = 0; i + 1 < grid; ++i) {
            const int32_t v00 = j * grid + i, v10 = v00 + 1, v01 = v00 + grid, v11 = v01 + 1;
            int_list& list = lists[materialOf(i, j)];
            list.insert(list.end(), {v00, v10, v11, v00, v11, v01});
        }

    ZTBinObject tile;
    std::vector<ZTVec2<float>> texcoords;
    for (std::size_t m = 0; m < materials.size(); ++m) {
        ZTBinTriangleGroup g;
        g.material = materials[m];
        g.vertices = lists[m];
        g.normals = lists[m];
        for (const ZTVec2<float>& t : ztComputeTexCoords(bucket, geods, lists[m], 1.0)) {
            g.texcoords[0].push_back(static_cast<int32_t>(texcoords.size()));
            texcoords.push_back(t);
        }
        tile.add_triangle_group(g);
    }
    const ZTVec3<double> centre = ZTGeodesy::geodToCart(
        ZTGeod::fromDegM(bucket.get_center_lon(), bucket.get_center_lat(), height(west, south)));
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

template <typename Height, typename MaterialOf>
bool writeGridTile(const std::string& sceneryRoot, const ZTBucket& bucket, int grid,
                   const std::vector<std::string>& materials, Height&& height, MaterialOf&& materialOf)
{
    return writeGridTile(sceneryRoot, bucket, grid, materials, height, materialOf, bucketExtent(bucket));
}

} // namespace zttest
