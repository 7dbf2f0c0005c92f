// Tiles read for ground queries only (with a material library built for
// them) get a surface of positions and triangles, without normals or
// texture coordinates; what ground queries see of it is what they see of the
// full surface: the same corners in the same order, material by material,
// the same bounds and messages, and, read into a bounding-volume tree, the
// very same tree, node by node and table by table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osgDB/ReadFile>

#include <zentor/bvh/BVHNode.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>
#include <zentor/scene/tgdb/ZTTileGeometryBin.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/bin_groups.hxx>
#include <tests/support/bvh_dump.hxx>
#include <tests/support/grid_tile.hxx>
#include <tests/support/log_recorder.hxx>
#include <tests/support/temp_dir.hxx>

using namespace zentor;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// ---- tiles ----

void push(ZTBinGroups& groups, const std::string& material, const int_list& v, const int_list& n = {},
          const int_list& t0 = {}, const int_list& t1 = {})
{
    zttest::pushGroup(groups, material, v, n, t0, t1);
}

// A small hilly patch of grid x grid vertices, `step` metres apart, around
// the origin of a tile frame (x east, y north, z up); vertex (i, j) is
// i + grid j. Normals and texture coordinates one per vertex.
struct Patch {
    int grid = 6;
    double step = 40;
    ZTBinObject tile;

    explicit Patch(int g = 6) : grid(g)
    {
        std::vector<ZTVec3<double>> nodes;
        std::vector<ZTVec3<float>> normals;
        std::vector<ZTVec2<float>> tex;
        for (int j = 0; j < grid; ++j)
            for (int i = 0; i < grid; ++i) {
                nodes.emplace_back((i - grid / 2) * step + 0.25, (j - grid / 2) * step + 0.5,
                                   3 * std::sin(i * 1.3) + 2 * std::cos(j * 0.7));
                normals.emplace_back(0.1f * float(i), 0.1f * float(j), 1.0f);
                tex.emplace_back(float(i) / 4, float(j) / 4);
            }
        tile.set_wgs84_nodes(nodes);
        tile.set_normals(normals);
        tile.set_texcoords(tex);
        tile.set_orthophoto_texcoords(std::vector<ZTVec2<float>>(nodes.size()));
    }
    int32_t at(int i, int j) const { return i + grid * j; }
};

// Every kind of group, several materials and what the merge leaves out:
// triangles, a strip and a fan; corners at one vertex with other normals or
// coordinates; a vertex repeated at another index; degenerate triangles;
// a group with an index outside the normals, one with too few coordinates,
// one too short to make a triangle (its material keeps no triangle), one
// without a material (not in a file: the writer refuses it); corners whose
// normal, coordinate or position is not finite.
Patch mixedPatch(bool forFile = false)
{
    Patch p;
    ZTBinObject& t = p.tile;
    std::vector<ZTVec3<double>> nodes = t.get_wgs84_nodes();
    std::vector<ZTVec3<float>> normals = t.get_normals();
    std::vector<ZTVec2<float>> tex = t.get_texcoords();
    const int32_t copy = static_cast<int32_t>(nodes.size());  // vertex (1, 1) again
    nodes.push_back(nodes[p.at(1, 1)]);
    const int32_t lost = static_cast<int32_t>(nodes.size());  // not a number
    nodes.emplace_back(std::nan(""), 0, 0);
    const int32_t noNormal = static_cast<int32_t>(nodes.size());  // beyond the normals
    nodes.emplace_back(30, 30, 2);
    const int32_t tilted = static_cast<int32_t>(normals.size());
    normals.emplace_back(0.6f, 0.0f, 0.8f);
    const int32_t badNormal = static_cast<int32_t>(normals.size());
    normals.emplace_back(NaN, 0.0f, 1.0f);
    const int32_t shifted = static_cast<int32_t>(tex.size());
    tex.emplace_back(7.0f, 7.5f);
    const int32_t badTex = static_cast<int32_t>(tex.size());
    tex.emplace_back(NaN, 1.0f);
    t.set_wgs84_nodes(nodes);
    t.set_normals(normals);
    t.set_texcoords(tex);
    t.set_orthophoto_texcoords(std::vector<ZTVec2<float>>(nodes.size()));

    const int32_t a = p.at(0, 0), b = p.at(1, 0), c = p.at(1, 1), d = p.at(0, 1), e = p.at(2, 0), f = p.at(2, 1);
    // Own normals and coordinates: the second triangle's corner at c has
    // another normal, the third's another coordinate; the fourth uses the
    // copy of c; the fifth repeats a corner.
    push(t.triangles(), "Grass", {a, b, c, a, c, d, b, e, c, c, e, f, b, copy, e, a, a, b},
         {a, b, c, a, tilted, d, b, e, c, c, e, f, b, c, e, a, a, b},
         {a, b, c, a, c, d, b, e, shifted, c, e, f, b, c, e, a, a, b});
    // A strip with normals by vertex and no coordinates, a fan with
    // coordinates on two units; the strip repeats a vertex.
    push(t.strips(), "Town", {p.at(3, 0), p.at(3, 1), p.at(4, 0), p.at(4, 1), p.at(4, 1), p.at(5, 1), p.at(5, 0)});
    const int_list fan = {p.at(3, 3), p.at(2, 2), p.at(3, 2), p.at(4, 2), p.at(4, 3), p.at(4, 4), p.at(3, 4)};
    push(t.fans(), "Grass", fan, fan, fan, {shifted, a, b, c, d, e, f});
    // A strip whose corners at `lost` and with the bad normal and
    // coordinate are left out, with the triangles around them.
    push(t.strips(), "Town",
         {p.at(0, 3), p.at(0, 4), p.at(1, 3), lost, p.at(2, 3), p.at(2, 4), p.at(3, 5), p.at(4, 5)},
         {p.at(0, 3), p.at(0, 4), p.at(1, 3), badNormal, p.at(2, 3), p.at(2, 4), p.at(3, 5), p.at(4, 5)},
         {a, b, c, d, e, badTex, a, b});
    push(t.triangles(), "Town", {p.at(5, 5), p.at(4, 4), p.at(5, 4)}, {}, {badTex, a, b});
    // Groups left out whole.
    push(t.triangles(), "Grass", {a, b, noNormal});  // beyond the normals
    push(t.triangles(), "Water", {a, b});            // no triangle
    if (!forFile) {
        // What a file cannot hold: one coordinate for a group, too few,
        // no material.
        push(t.strips(), "Town", {p.at(1, 4), p.at(1, 5), p.at(2, 5), p.at(2, 4)}, {}, {c});
        push(t.triangles(), "Grass", {a, b, c, a, c, d}, {}, {a, b});
        push(t.fans(), "Town", {p.at(1, 4), p.at(1, 5), p.at(2, 5), p.at(2, 4)}, {}, {c});
        t.fans().materials.pop_back();
    }
    return p;
}

// ---- what ground queries see of a surface ----

std::string bits(const osg::Vec3f& v)
{
    uint32_t b[3];
    std::memcpy(b, v.ptr(), sizeof b);
    return std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]);
}

// Per geode: its name, material and each triangle's corner positions (by
// their bits) in order; then the bound of the whole.
class CornerText : public osg::NodeVisitor {
public:
    CornerText() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    std::string text;

    void apply(osg::Geode& geode) override
    {
        const auto* effectGeode = dynamic_cast<const EffectGeode*>(&geode);
        text += "geode " + geode.getName() + " material " +
                std::to_string(reinterpret_cast<uintptr_t>(effectGeode ? effectGeode->getMaterial() : nullptr)) +
                "\n";
        for (unsigned d = 0; d < geode.getNumDrawables(); ++d) {
            const osg::Geometry* g = geode.getDrawable(d)->asGeometry();
            const auto* v = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
            for (unsigned s = 0; s < g->getNumPrimitiveSets(); ++s) {
                const osg::PrimitiveSet* set = g->getPrimitiveSet(s);
                text += "  mode " + std::to_string(set->getMode()) + "\n";
                for (unsigned k = 0; k < set->getNumIndices(); ++k) text += "  " + bits((*v)[set->index(k)]) + "\n";
            }
        }
    }
    void apply(osg::Group& group) override
    {
        text += "group " + group.getName() + " of " + std::to_string(group.getNumChildren()) + "\n";
        traverse(group);
    }
};

std::string cornersOf(osg::Node* node)
{
    if (!node) return "none";
    CornerText corners;
    node->accept(corners);
    const osg::BoundingSphere& bound = node->getBound();
    return corners.text + "bound " + bits(bound.center()) + " " + std::to_string(bound.radius());
}

struct Built {
    std::string corners;
    std::vector<std::string> messages;
    bool inserted;
};

Built build(const ZTBinObject& tile, bool ground)
{
    zttest::LogRecorder log;
    osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
    Built b;
    b.inserted = ground ? bin->insertGroundGeometry(tile, nullptr) : bin->insertSurfaceGeometry(tile, nullptr);
    b.corners = cornersOf(ground ? bin->makeGroundGeometry(nullptr).get() : bin->makeSurfaceGeometry(nullptr, false).get());
    b.messages = log.messages();
    return b;
}

// ---- reads with ovelev's options ----

class NoImages : public OptionsReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readImage(const std::string&, const osgDB::Options*) override
    {
        return osgDB::ReaderWriter::ReadResult(new osg::Image, osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    }
};

// The bundled materials built for one use, with the options ovelev reads
// its tiles with.
struct Reader {
    explicit Reader(ZTMaterialUse use) : lib(new ZTMaterialLib(use))
    {
        ModelRegistry::instance();
        props->setBoolValue("sim/rendering/random-objects", false);
        props->setBoolValue("sim/rendering/random-vegetation", false);
        ZTModelLib::setPropertyRoot(props.get());
        const ZTPath root(ZT_DATA_DIR);
        lib->load(root, root / "Materials/default/materials.xml", props.get());
        options->setMaterialLib(lib.get());
        options->setPropertyRoot(props.get());
        options->setReadFileCallback(new NoImages);
        options->setPluginStringData(pluginkeys::OV_ROOT, ZT_DATA_DIR);
        options->setPluginStringData(pluginkeys::BOUNDINGVOLUMES, "OFF");
        options->setPluginStringData(pluginkeys::OV_ONLY_TERRAIN, "ON");
        options->setScenerySuffixes({"Terrain"});
    }
    ~Reader() { ZTModelLib::setPropertyRoot(nullptr); }

    struct Read {
        std::string tree;
        std::vector<std::string> messages;
    };
    Read read(const std::string& file) const
    {
        zttest::LogRecorder log;
        ZTSharedPtr<BVHNode> node = BVHPageNodeOSG::load(file, osg::ref_ptr<const osg::Referenced>(options.get()), false);
        Read read{node ? zttest::dumpBVH(*node) : std::string("no tree"), {}};
        // A library built for drawing reads the textures of the effects
        // it builds: no tile's message.
        for (const std::string& m : log.messages())
            if (m.rfind("Reading image ", 0) != 0) read.messages.push_back(m);
        return read;
    }

    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib;
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
};

const Reader& drawing()
{
    static const Reader* r = new Reader(ZTMaterialUse::Drawing);
    return *r;
}
const Reader& groundQueries()
{
    static const Reader* r = new Reader(ZTMaterialUse::GroundQueries);
    return *r;
}

// The patch as an earth-centred tile at a place on the bundled data's
// ground, with `points` groups of lights, at base/<name>.bqx.gz.
std::string writePatch(const std::string& base, const std::string& name, const ZTBinObject& local, double lon,
                       double lat)
{
    ZTBinObject tile = local;
    const ZTGeod centre = ZTGeod::fromDegM(lon, lat, 450);
    const ZTVec3<double> c = ZTGeodesy::geodToCart(centre);
    const osg::Quat toEarth = tileOrientation(centre.getLongitudeRad(), centre.getLatitudeRad());
    std::vector<ZTVec3<double>> nodes;
    for (const ZTVec3<double>& n : local.get_wgs84_nodes()) {
        // The tile frame is x north, y west, z up.
        const osg::Vec3d v = toEarth * osg::Vec3d(n.y(), -n.x(), n.z());
        nodes.push_back(c + ZTVec3<double>(v.x(), v.y(), v.z()));
    }
    std::vector<ZTVec3<float>> normals;
    for (const ZTVec3<float>& n : local.get_normals()) {
        const osg::Vec3d v = toEarth * osg::Vec3d(n.y(), -n.x(), n.z());
        normals.emplace_back(float(v.x()), float(v.y()), float(v.z()));
    }
    tile.set_wgs84_nodes(nodes);
    tile.set_normals(normals);
    tile.set_gbs_center(c);
    tile.set_gbs_radius(500);
    tile.set_creation_time(1798761600);
    const std::string file = base + "/" + name + ".bqx";
    EXPECT_TRUE(tile.write_bin_file(ZTPath(file + ".gz"))) << file;
    return file;
}

} // namespace

// The tiles of the table below, merged in full and into position bins with
// no material library: the same corners, nodes, bounds and messages.
TEST(GroundGeometry, PositionBinsGiveTheCornersOfTheFullMerge)
{
    Patch one(5);
    push(one.tile.triangles(), "Grass", {one.at(0, 0), one.at(1, 0), one.at(1, 1)});
    Patch grid(9);
    for (int j = 0; j + 1 < grid.grid; ++j)
        for (int i = 0; i + 1 < grid.grid; ++i) {
            const std::string material = i < 3 ? "Grass" : j < 4 ? "Town" : "Water";
            const int32_t v00 = grid.at(i, j), v10 = grid.at(i + 1, j), v01 = grid.at(i, j + 1),
                          v11 = grid.at(i + 1, j + 1);
            push(grid.tile.triangles(), material, {v00, v10, v11, v00, v11, v01}, {v00, v10, v11, v00, v11, v01},
                 {v00, v10, v11, v00, v11, v01});
        }
    Patch mismatch(4);
    push(mismatch.tile.strips(), "Grass", {0, 1, 2, 3});
    mismatch.tile.strips().normals.pop_back();
    const Patch mixed = mixedPatch();
    Patch empty(3);

    const struct {
        const char* name;
        const ZTBinObject& tile;
    } cases[] = {
        {"one triangle", one.tile}, {"a grid in three materials", grid.tile}, {"every kind of group", mixed.tile},
        {"groups that do not match their lists", mismatch.tile}, {"no group", empty.tile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Built full = build(c.tile, false), ground = build(c.tile, true);
        EXPECT_EQ(ground.inserted, full.inserted);
        EXPECT_EQ(ground.corners, full.corners);
        EXPECT_EQ(ground.messages, full.messages);
    }
    // The mixed tile leaves out what it should, and says so.
    const std::vector<std::string> leftOut = {
        "Skipping 1 triangles of surface group 1 with coordinates that are not finite",
        "Skipping surface group 2: an index lies outside the tile's lists",
        "Skipping surface group 4: an index lies outside the tile's lists",
        "Skipping 5 triangles of surface group 1 with coordinates that are not finite",
        "Skipping surface group 1: it has no material",
    };
    EXPECT_EQ(build(mixed.tile, true).messages, leftOut);
}

// Two vertices equal but for the sign of a zero: the full merge gives the
// later corner the earlier one's bits, position bins would not, so such a
// tile is not read into them.
TEST(GroundGeometry, SignedZerosKeepTheFullMerge)
{
    const struct {
        double x0, x1;
        bool exact;
    } cases[] = {{0.0, -0.0, false}, {-0.0, 0.0, false}, {0.0, 0.0, true}, {0.0, 1.0, true}, {2.0, -2.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x0) + " " + std::to_string(c.x1));
        ZTBinObject tile;
        tile.set_wgs84_nodes({{c.x0, 5, 1}, {c.x1, 5, 1}, {10, 0, 0}, {0, 12, 3}});
        tile.set_normals({{0, 0, 1}});
        tile.set_texcoords({{0, 0}});
        tile.set_orthophoto_texcoords(std::vector<ZTVec2<float>>(4));
        push(tile.triangles(), "Grass", {0, 2, 3, 1, 3, 2}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0});
        EXPECT_EQ(ZTTileGeometryBin::groundGeometryExact(tile), c.exact);
        const bool same = build(tile, true).corners == build(tile, false).corners;
        EXPECT_EQ(same, c.exact);
    }
}

// Read for ground queries, a tile's geometry carries positions only; read
// for drawing, normals and texture coordinates too.
TEST(GroundRead, ReadsForGroundQueriesBuildPositionsOnly)
{
    const std::string tile = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";
    for (const Reader* reader : {&drawing(), &groundQueries()}) {
        const bool ground = reader == &groundQueries();
        SCOPED_TRACE(ground ? "ground queries" : "drawing");
        EXPECT_EQ(groundQueriesOnly(reader->options.get()), ground);
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(tile, reader->options.get());
        ASSERT_TRUE(node.valid());
        struct Geometries : osg::NodeVisitor {
            Geometries() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            std::vector<const osg::Geometry*> found;
            void apply(osg::Geode& geode) override
            {
                for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
                    if (const osg::Geometry* g = geode.getDrawable(i)->asGeometry()) found.push_back(g);
            }
        } geometries;
        node->accept(geometries);
        ASSERT_EQ(geometries.found.size(), 2u);
        for (const osg::Geometry* g : geometries.found) {
            EXPECT_NE(g->getVertexArray(), nullptr);
            EXPECT_EQ(g->getNormalArray() != nullptr, !ground);
            EXPECT_EQ(g->getTexCoordArray(0) != nullptr, !ground);
        }
    }
    EXPECT_FALSE(groundQueriesOnly(nullptr));
}

// What a tile builds after its lists, merged vertices for drawing, the
// trees' share of its triangles for ground queries, counts against its
// budget too: a tile whose read leaves less than that is refused with an
// alert before it is built, and read again with a budget of its own.
TEST(GroundRead, WhatTheSurfaceBuildsCountsAgainstTheBudget)
{
    const std::string tile = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";
    ZTBinObject lists;
    ASSERT_TRUE(lists.read_bin(ZTPath(tile)));
    const std::string refused = "Terrain tile " + tile + " refused: with the tiles read before it for budget.stg";
    for (const Reader* reader : {&drawing(), &groundQueries()}) {
        SCOPED_TRACE(reader == &groundQueries() ? "ground queries" : "drawing");
        {
            zttest::LogRecorder log;
            const ZTTileBudget::Account account("budget.stg");
            // Room for the lists, not for one merged vertex or two triangles.
            ZTTileBudget::charge(ZTTileBudget::INDEX_BYTES - lists.get_build_bytes() - 100);
            EXPECT_FALSE(osgDB::readRefNodeFile(tile, reader->options.get()));
            int alerts = 0;
            for (const auto& entry : log.entries())
                alerts += entry.priority == ZT_ALERT && entry.message.rfind(refused, 0) == 0;
            EXPECT_EQ(alerts, 1);
        }
        EXPECT_TRUE(osgDB::readRefNodeFile(tile, reader->options.get()));
    }
}

// Tiles as the bundled data, the benchmarks' scenery writer and other tools
// write them, read into trees for ground queries and for drawing: the same
// trees and the same messages.
TEST(GroundRead, TreesAndMessagesAreThoseOfTheFullRead)
{
    zttest::TempDir dir("zt-ground-read");
    const std::string base = dir.path();

    // The benchmarks' tiles: a hilly grid in three materials.
    const ZTBucket bucket(8.1, 47.05);
    ASSERT_TRUE(zttest::writeGridTile(base, bucket, 31, {"Grass", "Town", "Water"},
                                      [](double lon, double lat) { return 450 + 120 * std::sin(lon * 37.0) * std::cos(lat * 53.0); },
                                      [](int i, int j) { return i < 7 && j < 7 ? 1 : i >= 22 && j >= 22 ? 2 : 0; }));
    const std::string grid = base + "/Terrain/" + bucket.base_path() + "/" + bucket.index_string() + ".bqx";

    // Every kind of group, with lights of every kind on top.
    Patch mixed = mixedPatch(true);
    const int32_t l0 = mixed.at(1, 2), l1 = mixed.at(2, 2), l2 = mixed.at(3, 2);
    for (const char* lights : {"RWY_WHITE_LIGHTS", "RWY_BLUE_TAXIWAY_LIGHTS", "RWY_VASI_LIGHTS", "RWY_SEQUENCED_LIGHTS",
                               "RWY_ODAL_LIGHTS", "RWY_GUARD_LIGHTS", "RWY_REIL_LIGHTS", "TOWER_LIGHTS"})
        mixed.tile.add_point_group({lights, {l0, l1, l2}, {l0, l1, l2}, {}});
    const std::string many = writePatch(base, "mixed", mixed.tile, 8.06, 47.03);

    // A tile cut short.
    const std::string cut = base + "/cut.bqx";
    {
        std::ifstream in(grid + ".gz", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut + ".gz", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
    }

    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"the bundled tile", std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx"},
        {"a grid tile", grid},
        {"every kind of group and light", many},
        {"a tile cut short", cut},
        {"no tile", base + "/missing.bqx"},
    };
    // The first read with a library for drawing builds its effects' uniforms
    // and says so, once: not a message of the tile.
    drawing().read(cases[0].file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reader::Read full = drawing().read(c.file), ground = groundQueries().read(c.file);
        EXPECT_EQ(ground.tree, full.tree);
        EXPECT_EQ(ground.messages, full.messages);
        if (c.file == grid || c.file == many) {
            EXPECT_NE(full.tree.find("triangle"), std::string::npos);
        }
        if (c.file == cut) {
            EXPECT_EQ(full.tree, "no tree");
            EXPECT_FALSE(full.messages.empty());
        }
    }
}

// A hook that builds a tile's details is handed the tile and its surface:
// read for ground queries or for drawing, it gets the tile with its normals
// turned into the tile's frame and a surface that carries normals.
TEST(GroundRead, DetailsHooksSeeTheTileOfTheFullRead)
{
    zttest::TempDir dir("zt-ground-hook");
    const ZTBucket bucket(8.1, 47.05);
    ASSERT_TRUE(zttest::writeGridTile(dir.path(), bucket, 5, {"Grass"},
                                      [](double lon, double lat) { return 450 + 30 * std::sin(lon * 37.0 + lat); },
                                      [](int, int) { return 0; }));
    const std::string file = dir.path() + "/Terrain/" + bucket.base_path() + "/" + bucket.index_string() + ".bqx";

    struct Seen {
        std::vector<ZTVec3<float>> normals;
        bool surfaceNormals = false;
    };
    struct DetailsHook {
        explicit DetailsHook(Seen& seen) : saved(ZTReaderWriterBQX::getHooks())
        {
            ZTReaderWriterBQX::Hooks h;
            h.details = [s = &seen](ZTBinObject& tile, const ZTReaderWriterOptions*, const std::string&,
                                const osg::Vec3d&, osg::Node* surface) -> osg::ref_ptr<osgDB::ReadFileCallback> {
                s->normals = tile.get_normals();
                struct Normals : osg::NodeVisitor {
                    Normals() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
                    bool any = false;
                    void apply(osg::Geode& geode) override
                    {
                        for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
                            if (const osg::Geometry* g = geode.getDrawable(i)->asGeometry())
                                any = any || (g->getNormalArray() && g->getNormalArray()->getNumElements() > 0);
                    }
                } normals;
                if (surface) surface->accept(normals);
                s->surfaceNormals = normals.any;
                return nullptr;
            };
            ZTReaderWriterBQX::setHooks(h);
        }
        ~DetailsHook() { ZTReaderWriterBQX::setHooks(saved); }
        ZTReaderWriterBQX::Hooks saved;
    };

    Seen full, ground;
    for (auto [reader, seen] : {std::make_pair(&drawing(), &full), std::make_pair(&groundQueries(), &ground)}) {
        DetailsHook hook(*seen);
        ASSERT_TRUE(osgDB::readRefNodeFile(file, reader->options.get()).valid());
    }
    ASSERT_FALSE(full.normals.empty());
    EXPECT_TRUE(full.surfaceNormals);
    EXPECT_TRUE(ground.surfaceNormals);
    ASSERT_EQ(ground.normals.size(), full.normals.size());
    for (std::size_t i = 0; i < full.normals.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ground.normals[i], full.normals[i]);
    }
}
