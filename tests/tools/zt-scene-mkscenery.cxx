// zt-scene-mkscenery: writes the project's small scenery, the one under
// data/Scenery and data/SceneryOverlay, with the tile writer.
//
//   zt-scene-mkscenery ROOT
//
// writes ROOT/Scenery and ROOT/SceneryOverlay (folders made on the way,
// files replaced). The output depends on nothing but this program: the same
// program writes the same bytes, which the scenery test checks against the
// committed tree.
//
// What it writes:
// - Scenery/Terrain/e000n40/e008n47/3088960.bqx.gz: the tile 8-8.25° E,
//   47-47.125° N, a flat 33 x 33 vertex grid at 500 m; the cells of the
//   south-west block are "Town", the rest "Grass"; point groups
//   RWY_VASI_LIGHTS, RWY_GREEN_TAXIWAY_LIGHTS, RWY_X and Lamps.
// - Scenery/Terrain/e000n40/e008n47/ZTST.bqx.gz: the airport ZTST in the
//   north-east of that tile, one strip and one fan of "Grass".
// - Scenery/Terrain/.../3088960.stg: the terrain lines ("OBJECT_BASE",
//   "OBJECT").
// - Scenery/Objects/.../3088960.stg: every other token of the format, with
//   the models and list files it names; 3088961.stg: the neighbouring tile,
//   which has objects only (no terrain).
// - Scenery/Models/hut.ac: the shared model.
// - SceneryOverlay/Objects/.../3088960.stg: an overlay scenery path that adds
//   one shared model to the tile.
// - the showcase tile near 90° W, 40° N that `make run` shows (see
//   mkscenery/showcase.hxx).
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>

#include <tests/tools/mkscenery/scenery_writer.hxx>
#include <tests/tools/mkscenery/showcase.hxx>

using namespace mkscenery;

namespace {

constexpr long TILE_INDEX = 3088960;
constexpr int GRID = 33;                 // vertices per side
constexpr double ELEVATION_M = 500.0;

void addPoints(ZTBinObject& tile, Lists& lists, const std::string& material,
               const std::vector<std::pair<double, double>>& positions,
               const ZTVec3<float>* direction = nullptr)
{
    ZTBinPointGroup g;
    g.material = material;
    for (const auto& p : positions) {
        const int32_t v = direction ? lists.add(p.first, p.second, ELEVATION_M + 0.5, *direction)
                                    : lists.add(p.first, p.second, ELEVATION_M + 0.5);
        g.vertices.push_back(v);
        g.normals.push_back(v);
    }
    tile.add_point_group(g);
}

// The tile 3088960: the grid, two materials and the four point groups.
void writeMainTile(const std::string& dir)
{
    const ZTBucket bucket = ZTBucket::fromIndex(TILE_INDEX);
    const double west = bucket.get_chunk_lon() + bucket.get_x() * bucket.width_deg();
    const double south = bucket.get_chunk_lat() + bucket.get_y() * bucket.height_deg();
    const double dlon = bucket.width_deg() / (GRID - 1), dlat = bucket.height_deg() / (GRID - 1);

    Lists lists;
    for (int j = 0; j < GRID; ++j)
        for (int i = 0; i < GRID; ++i) lists.add(west + i * dlon, south + j * dlat, ELEVATION_M);

    int_list grass, town;
    for (int j = 0; j + 1 < GRID; ++j)
        for (int i = 0; i + 1 < GRID; ++i) {
            const int32_t v00 = j * GRID + i, v10 = v00 + 1, v01 = v00 + GRID, v11 = v01 + 1;
            int_list& list = (i >= 4 && i < 12 && j >= 4 && j < 12) ? town : grass;
            list.insert(list.end(), {v00, v10, v11, v00, v11, v01});
        }

    ZTBinObject tile;
    tile.add_triangle_group(triangles(lists, bucket, "Grass", grass));
    tile.add_triangle_group(triangles(lists, bucket, "Town", town));

    // The runway of ZTST runs west-east at 47.1° N from 8.19° to 8.22° E.
    const ZTVec3<float> west_ward = [] {
        // Horizontal, pointing west at 8.19° E, 47.1° N: the approach side.
        const double lon = 8.19 * M_PI / 180.0;
        return ZTVec3<float>(static_cast<float>(std::sin(lon)),
                             static_cast<float>(-std::cos(lon)), 0.0f);
    }();
    addPoints(tile, lists, "RWY_VASI_LIGHTS",
              {{8.1930, 47.0995}, {8.1932, 47.0995}, {8.1934, 47.0995}, {8.1936, 47.0995}},
              &west_ward);
    std::vector<std::pair<double, double>> taxiway;
    for (int k = 0; k < 8; ++k) taxiway.push_back({8.195 + k * 0.003, 47.0985});
    addPoints(tile, lists, "RWY_GREEN_TAXIWAY_LIGHTS", taxiway);
    addPoints(tile, lists, "RWY_X", {{8.2200, 47.1000}, {8.2205, 47.1000}});
    std::vector<std::pair<double, double>> lamps;
    for (int k = 0; k < 6; ++k) lamps.push_back({8.035 + k * 0.005, 47.025 + (k % 2) * 0.004});
    addPoints(tile, lists, "Lamps", lamps);

    lists.store(tile, ZTGeod::fromDegM(bucket.get_center_lon(), bucket.get_center_lat(),
                                       ELEVATION_M));
    writeTile(tile, dir + "/" + std::to_string(TILE_INDEX) + ".bqx.gz");
}

// The airport ZTST: a runway strip and a fan-shaped apron, both "Grass".
void writeAirport(const std::string& dir)
{
    const ZTBucket bucket = ZTBucket::fromIndex(TILE_INDEX);
    Lists lists;
    const double e = ELEVATION_M;
    // Strip: south-west, north-west, south-east, north-east corners of the
    // runway, which gives the triangles (0,1,2) and (2,1,3).
    int_list strip = {lists.add(8.19, 47.0995, e), lists.add(8.19, 47.1005, e),
                      lists.add(8.22, 47.0995, e), lists.add(8.22, 47.1005, e)};
    // Fan: the apron around a centre point south of the runway.
    int_list fan = {lists.add(8.205, 47.0980, e), lists.add(8.200, 47.0975, e),
                    lists.add(8.210, 47.0975, e), lists.add(8.210, 47.0988, e),
                    lists.add(8.200, 47.0988, e), lists.add(8.200, 47.0975, e)};

    ZTBinObject tile;
    pushGroup(tile.strips(), triangles(lists, bucket, "Grass", strip));
    pushGroup(tile.fans(), triangles(lists, bucket, "Grass", fan));
    lists.store(tile, ZTGeod::fromDegM(8.205, 47.099, e));
    writeTile(tile, dir + "/ZTST.bqx.gz");
}

// A small pyramid in the AC3D format, 4 m wide and 3 m high.
std::string pyramidAc(const std::string& name, const char* rgb)
{
    return std::string("AC3Db\n") + "MATERIAL \"" + name + "\" rgb " + rgb +
           "  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 10  trans 0\n"
           "OBJECT world\n"
           "kids 1\n"
           "OBJECT poly\n"
           "name \"" + name + "\"\n"
           "numvert 5\n"
           "-2 0 -2\n"
           "2 0 -2\n"
           "2 0 2\n"
           "-2 0 2\n"
           "0 3 0\n"
           "numsurf 4\n"
           "SURF 0x10\nmat 0\nrefs 3\n0 0 0\n3 0 0\n4 0 0\n"
           "SURF 0x10\nmat 0\nrefs 3\n3 0 0\n2 0 0\n4 0 0\n"
           "SURF 0x10\nmat 0\nrefs 3\n2 0 0\n1 0 0\n4 0 0\n"
           "SURF 0x10\nmat 0\nrefs 3\n1 0 0\n0 0 0\n4 0 0\n"
           "kids 0\n";
}

void writeIndexFiles(const std::string& root, const std::string& overlay)
{
    const ZTBucket bucket = ZTBucket::fromIndex(TILE_INDEX);
    const std::string base = bucket.base_path();
    const std::string terrain = root + "/Terrain/" + base;
    const std::string objects = root + "/Objects/" + base;
    const std::string index = std::to_string(TILE_INDEX);

    writeText(terrain + "/" + index + ".stg",
              "# Terrain of the tile 3088960 and the airport ZTST on it.\n"
              "OBJECT_BASE 3088960.bqx\n"
              "OBJECT ZTST.bqx\n");

    // One line of each further token. The static model stands on a grid
    // vertex (8.125° E, 47.0625° N) 2 m above the ground.
    writeText(objects + "/" + index + ".stg",
              "# Objects of the tile 3088960: one line of each token.\n"
              "OBJECT_STATIC tower.ac 8.1100 47.0500 500.0 90.0 0.0 0.0 40\n"
              "OBJECT_STATIC_AGL tower.ac 8.125 47.0625 2.0 0.0\n"
              "OBJECT_SHARED Models/hut.ac 8.1000 47.0400 500.0 45.0   # a shared hut\n"
              "OBJECT_SHARED_AGL Models/hut.ac 8.1400 47.0800 0.0 180.0 0.0 0.0 20\n"
              "OBJECT_SIGN {@L}ZTST 8.2000 47.1010 500.0 90.0 2\n"
              "OBJECT_SIGN_AGL {@R}09 8.1905 47.1010 0.0 90.0\n"
              "OBJECT_BUILDING_MESH_ROUGH tower.ac 8.0500 47.0300 500.0 0.0 0.0 0.0 200\n"
              "OBJECT_BUILDING_MESH_DETAILED tower.ac 8.0510 47.0310 500.0 0.0 0.0 0.0 200\n"
              "OBJECT_ROAD_ROUGH tower.ac 8.0600 47.0200 500.0 0.0 0.0 0.0 200\n"
              "OBJECT_ROAD_DETAILED tower.ac 8.0610 47.0210 500.0 0.0 0.0 0.0 200\n"
              "OBJECT_RAILWAY_ROUGH tower.ac 8.0700 47.0100 500.0 0.0 0.0 0.0 200\n"
              "OBJECT_RAILWAY_DETAILED tower.ac 8.0710 47.0110 500.0 0.0 0.0 0.0 200\n"
              "BUILDING_LIST buildings.txt Town 8.0400 47.0300 500.0\n"
              "TREE_LIST trees.txt Grass 8.1500 47.0900 500.0\n"
              "LINE_FEATURE_LIST roads.txt Road\n"
              "COASTLINE_LIST coastline.txt\n"
              "OBJECT_LIGHT light 8.2000 47.1000 501.0 2.0 1000.0 0 1.0 0.0 0.0 1.0 0.0 0.0 1.0"
              " 360.0 360.0 0.0 0.0 0.0 0.0\n"
              "LIGHT_LIST lights.txt 8.2100 47.1000 500.0\n"
              "OBJECT_INSTANCED Models/hut.ac instances.txt default 8.0800 47.0700 500.0\n");
    writeText(objects + "/tower.ac", pyramidAc("tower", "0.6 0.6 0.6"));
    // The list files hold positions in metres in the local frame of their
    // STG line's position (x south, y east, z up).
    writeText(objects + "/buildings.txt",
              "# Buildings of the tile 3088960:\n"
              "# x y z rotation type width depth height pitch roof-shape roof-orientation floors tex-A tex-B\n"
              "0.0 0.0 0.0 0.0 0 10.0 8.0 6.0 0.0 0 0 2 0 0\n"
              "30.0 0.0 0.0 90.0 1 20.0 15.0 12.0 3.0 1 0 4 1 1\n"
              "0.0 40.0 0.0 45.0 2 30.0 25.0 40.0 0.0 0 0 12 2 0\n");
    writeText(objects + "/trees.txt",
              "# Trees of the tile 3088960: x y z [normal x y z]\n"
              "0.0 0.0 0.0\n"
              "10.0 5.0 0.0\n"
              "-12.0 8.0 0.5 0.0 0.1 0.995\n");
    writeText(objects + "/roads.txt", "# Roads of the tile 3088960 (none yet).\n");
    writeText(objects + "/coastline.txt", "# Coastlines of the tile 3088960 (none).\n");
    writeText(objects + "/lights.txt",
              "# Lights of the tile 3088960: x y z size intensity on-period red green blue alpha\n"
              "#   [dir-x dir-y dir-z horizontal-angle vertical-angle]\n"
              "0.0 0.0 2.0 2.0 1000.0 0 1.0 1.0 1.0 1.0\n"
              "0.0 20.0 2.0 2.0 1000.0 0 1.0 1.0 0.0 1.0\n"
              "0.0 40.0 2.0 3.0 2000.0 0 0.0 1.0 0.0 1.0 1.0 0.0 0.0 120.0 30.0\n");
    writeText(objects + "/instances.txt",
              "# Instances of the tile 3088960: x y z [r1 r2 r3] [scale]\n"
              "0.0 0.0 0.0\n"
              "10.0 0.0 0.0 90.0 0.0 0.0\n"
              "0.0 10.0 0.0 0.0 0.0 0.0 1.5\n");
    writeText(root + "/Models/hut.ac", pyramidAc("hut", "0.7 0.4 0.2"));

    // The tile east of it has objects only: it gets an ocean tile.
    writeText(objects + "/3088961.stg",
              "# The tile 3088961 has no terrain, only one object.\n"
              "OBJECT_STATIC tower.ac 8.3750 47.0625 0.0 0.0\n");

    writeText(overlay + "/Objects/" + base + "/" + index + ".stg",
              "# An overlay scenery path: one more shared model on the tile 3088960.\n"
              "OBJECT_SHARED Models/hut.ac 8.1300 47.0700 500.0 0.0\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: zt-scene-mkscenery ROOT\n";
        return 2;
    }
    const std::string root = argv[1];
    const std::string scenery = root + "/Scenery";
    const std::string terrain =
        scenery + "/Terrain/" + ZTBucket::fromIndex(TILE_INDEX).base_path();
    writeMainTile(terrain);
    writeAirport(terrain);
    writeIndexFiles(scenery, root + "/SceneryOverlay");
    writeShowcase(scenery);
    return failed() ? 1 : 0;
}
