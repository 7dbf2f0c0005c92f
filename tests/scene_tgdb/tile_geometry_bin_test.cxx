// The tile surface sorted by material: triangles of each group kind, shared
// vertices, texture scales, index sizes and tiles whose groups do not fit
// their lists.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/Group>
#include <osg/PrimitiveSet>

#include <zentor/io/ZTBinObject.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/ZTTileGeometryBin.hxx>

#include <tests/support/bin_groups.hxx>
#include <tests/support/log_recorder.hxx>

using namespace zentor;

namespace {

// A tile with n vertices along x (x = k metres), up normals and one texture
// coordinate (k, 2k) per vertex; orthophoto coordinates (k, 0).
ZTBinObject lineTile(int n)
{
    ZTBinObject tile;
    std::vector<ZTVec3<double>> nodes;
    std::vector<ZTVec3<float>> normals;
    std::vector<ZTVec2<float>> tex, ortho;
    for (int k = 0; k < n; ++k) {
        // y alternates between 0 and 1, so three neighbouring vertices never lie on one line and
        // their triangle has an area.
        nodes.emplace_back(k, (k % 2) * 1.0, 0);
        normals.emplace_back(0, 0, 1);
        tex.emplace_back(float(k), float(2 * k));
        ortho.emplace_back(float(k), 0.f);
    }
    tile.set_wgs84_nodes(nodes);
    tile.set_normals(normals);
    tile.set_texcoords(tex);
    tile.set_orthophoto_texcoords(ortho);
    return tile;
}

void push(ZTBinGroups& groups, const std::string& material, const int_list& v, const int_list& t0 = {},
          const int_list& n = {})
{
    // pushGroup takes the normal indices before the texture indices, the reverse of this helper's
    // order. A list left out is passed on empty, which is a case of its own for the bin.
    zttest::pushGroup(groups, material, v, n, t0);
}

using Tris = std::vector<std::array<uint64_t, 3>>;

Tris trianglesOf(const ZTTileGeometryBin& bin, const std::string& material)
{
    const auto& bins = bin.materialBins();
    auto found = bins.find(material);
    // An absent material gives an empty list, so a test can expect "no triangles" without knowing
    // whether a bin was created.
    if (found == bins.end()) return {};
    Tris out;
    for (const auto& t : found->second.triangles()) out.push_back(t);
    return out;
}

} // namespace

TEST(ZTTileGeometryBin, StripsFansAndTrianglesWindAsStored)
{
    struct Case {
        const char* kind;
        Tris expected;
    };
    // The second strip triangle is 2 1 3 and not 1 2 3: every other one swaps its first two
    // corners so that all face the same way. Fan triangles share corner 0. The plain list has four
    // indices, and the one left over after the first triangle is dropped.
    const Case cases[] = {{"strip", {{0, 1, 2}, {2, 1, 3}}}, {"fan", {{0, 1, 2}, {0, 2, 3}}}, {"tris", {{0, 1, 2}}}};
    for (const Case& c : cases) {
        ZTBinObject tile = lineTile(4);
        // This is a reference into the tile, so the groups pushed through it are those the bin
        // reads.
        ZTBinGroups& groups = std::string(c.kind) == "strip" ? tile.strips()
                              : std::string(c.kind) == "fan" ? tile.fans()
                                                             : tile.triangles();
        push(groups, "A", {0, 1, 2, 3});
        push(groups, "A", {0, 1});  // too short: nothing
        osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
        ASSERT_TRUE(bin->insertSurfaceGeometry(tile, nullptr)) << c.kind;
        // Vertices are numbered in the order they are first used, which here equals the tile's own
        // indices.
        EXPECT_EQ(trianglesOf(*bin, "A"), c.expected) << c.kind;
    }
}

TEST(ZTTileGeometryBin, TextureCoordinatesFollowTheirIndexLists)
{
    ZTBinObject tile = lineTile(3);
    push(tile.triangles(), "Empty", {0, 1, 2});
    push(tile.triangles(), "One", {0, 1, 2}, {2});
    push(tile.triangles(), "Each", {0, 1, 2}, {0, 1, 2});
    osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
    ASSERT_TRUE(bin->insertSurfaceGeometry(tile, nullptr));
    const auto& bins = bin->materialBins();
    // The tile's coordinates are (0, 0), (1, 2) and (2, 4). (1, 1) is none of them, so it can only
    // be the value given to a group without texture indices.
    for (const ZTSurfaceVertex& v : bins.at("Empty").vertices()) EXPECT_EQ(v.texCoord[0], osg::Vec2f(1, 1));
    // A list with a single index applies to the whole group: index 2 gives (2, 4) at all three
    // corners.
    for (const ZTSurfaceVertex& v : bins.at("One").vertices()) EXPECT_EQ(v.texCoord[0], osg::Vec2f(2, 4));
    const auto& each = bins.at("Each").vertices();
    ASSERT_EQ(each.size(), 3u);
    EXPECT_EQ(each[2].texCoord[0], osg::Vec2f(2, 4));
    // Bit 0 stands for texture unit 0, the only one this group has indices for.
    EXPECT_EQ(each[2].textureUnitMask, 1);
}

TEST(ZTTileGeometryBin, VerticesDifferingOnlyInOrthophotoAreOne)
{
    ZTBinObject tile = lineTile(4);
    std::vector<ZTVec3<double>> nodes = tile.get_wgs84_nodes();
    // Vertex 3 keeps its own orthophoto coordinate (3, 0), while vertex 0 has (0, 0). The normals
    // are all alike, and the texture list below gives both coordinate 0.
    nodes[3] = nodes[0];  // same position, normal and coordinate; other orthophoto coordinate
    tile.set_wgs84_nodes(nodes);
    push(tile.triangles(), "A", {0, 1, 2, 3, 2, 1}, {0, 1, 2, 0, 2, 1});
    osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
    ASSERT_TRUE(bin->insertSurfaceGeometry(tile, nullptr));
    const ZTMaterialTriangleBin& a = bin->materialBins().at("A");
    ASSERT_EQ(a.vertices().size(), 3u);
    // The vertex entered first stays, with its orthophoto coordinate; the later equal one only
    // receives its index. The triangle 3 2 1 therefore comes out as 0 2 1.
    EXPECT_EQ(a.vertices()[0].orthoTexCoord, osg::Vec2f(0, 0));
    EXPECT_EQ(trianglesOf(*bin, "A"), (Tris{{0, 1, 2}, {0, 2, 1}}));
}

// Vertices merge when they compare equal: -0 and +0 are one coordinate,
// coordinates of a unit only one of them carries take no part, and any
// other difference keeps them apart.
TEST(ZTTileGeometryBin, VerticesMergeExactlyWhenTheyCompareEqual)
{
    ZTSurfaceVertex base;
    base.position.set(1, -2, 3);
    base.normal.set(0, 0, 1);
    base.texCoord[0].set(0.25f, 0.5f);
    base.textureUnitMask = 1;
    struct Case {
        const char* what;
        void (*change)(ZTSurfaceVertex&);
        bool merges;
    };
    // With mask 3 against mask 1 only unit 0 is common to both vertices, so the differing unit 1
    // does not count. The position case moves z by the smallest float step, so a merge with a
    // tolerance would fail it.
    const Case cases[] = {
        {"same", [](ZTSurfaceVertex&) {}, true},
        {"negative zero", [](ZTSurfaceVertex& v) { v.normal.x() = -0.0f; }, true},
        {"orthophoto only", [](ZTSurfaceVertex& v) { v.orthoTexCoord.set(9, 9); }, true},
        {"unit 1 on one side", [](ZTSurfaceVertex& v) { v.textureUnitMask = 3; v.texCoord[1].set(7, 7); }, true},
        {"position", [](ZTSurfaceVertex& v) { v.position.z() = std::nextafter(3.0f, 4.0f); }, false},
        {"normal", [](ZTSurfaceVertex& v) { v.normal.set(0, 1, 0); }, false},
        {"unit 0 coordinate", [](ZTSurfaceVertex& v) { v.texCoord[0].set(0.25f, 0.75f); }, false},
    };
    for (const Case& c : cases) {
        // Each case needs an empty bin, since the indices 0 and 1 expected below count from the
        // first vertex.
        ZTMaterialTriangleBin bin;
        ZTSurfaceVertex other = base;
        c.change(other);
        EXPECT_EQ(bin.insertVertex(base), 0u) << c.what;
        EXPECT_EQ(bin.insertVertex(other), c.merges ? 0u : 1u) << c.what;
        // The first vertex must still be found under its old index after the other has been
        // entered.
        EXPECT_EQ(bin.insertVertex(base), 0u) << c.what;
    }
}

// The bin against a plain reference: an ordered map of vertices (the
// vertex order the merge must keep) fed the same vertices
// in the same order, over a tile with many equal vertices, -0 and +0, two
// texture units and all three kinds of groups.
TEST(ZTTileGeometryBin, MergedVerticesAndTrianglesMatchAnOrderedMapMerge)
{
    // The fixed seed makes runs repeatable. Distributions may give other numbers with another
    // standard library, but the bin and the reference are fed the same tile, so the comparison
    // holds either way.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pick(0, 5);
    // With so few values equal vertices are frequent. 0 and -0 have to merge, while 1e-30 is close
    // to zero and still has to stay apart.
    const float values[] = {0.0f, -0.0f, 1.0f, 2.5f, -3.0f, 1e-30f};
    ZTBinObject tile;
    std::vector<ZTVec3<double>> nodes;
    std::vector<ZTVec3<float>> normals;
    std::vector<ZTVec2<float>> tex, ortho;
    for (int k = 0; k < 400; ++k) {
        nodes.emplace_back(values[pick(rng)], values[pick(rng)], values[pick(rng)] * 0.5);
        normals.emplace_back(values[pick(rng)], 0.0f, values[pick(rng)]);
        tex.emplace_back(values[pick(rng)], values[pick(rng)]);
        // The orthophoto coordinate differs for every tile vertex, so a merged vertex reveals
        // which of its equals was kept.
        ortho.emplace_back(float(k), 0.0f);
    }
    tile.set_wgs84_nodes(nodes);
    tile.set_normals(normals);
    tile.set_texcoords(tex);
    tile.set_orthophoto_texcoords(ortho);
    std::uniform_int_distribution<int> index(0, 399);
    auto group = [&](ZTBinGroups& groups, const char* material, int size, bool secondUnit) {
        // The four index lists are drawn independently, so a corner combines the position, normal
        // and coordinates of unrelated tile vertices. t1 is drawn even when it is not used, which
        // keeps the random sequence independent of the flag.
        int_list v, t0, t1, n;
        for (int k = 0; k < size; ++k) {
            v.push_back(index(rng));
            t0.push_back(index(rng));
            t1.push_back(index(rng));
            n.push_back(index(rng));
        }
        push(groups, material, v, t0, n);
        // The second unit is set on the group just pushed, so this must follow the push directly.
        if (secondUnit) groups.texcoords.back()[1] = t1;
    };
    // Rounds 1 and 3 give material A groups with two texture units beside its groups with one, so
    // vertices with different unit masks meet in one bin.
    for (int g = 0; g < 6; ++g) {
        group(tile.triangles(), g % 2 ? "A" : "B", 300, g == 3);
        group(tile.strips(), "A", 40, g == 1);
        group(tile.fans(), "B", 30, false);
    }
    osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
    ASSERT_TRUE(bin->insertSurfaceGeometry(tile, nullptr));

    // The reference: every group's triangles, vertices built as the bin
    // builds them, entered into an ordered map in the order they are used.
    struct Reference {
        std::vector<ZTSurfaceVertex> vertices;
        Tris triangles;
        // Equality is not transitive once unit masks differ: a vertex with one unit can equal two
        // others that differ from each other in unit 1. The outcome then depends on the order of
        // entry, so the reference must be fed exactly as the bin is.
        std::map<ZTSurfaceVertex, uint64_t> index;
        uint64_t insert(const ZTSurfaceVertex& v)
        {
            auto it = index.find(v);
            if (it != index.end()) return it->second;
            // The vertex is appended first, so size() - 1 is its own index. On a later match the
            // stored vertex is left as it is.
            vertices.push_back(v);
            return index[v] = vertices.size() - 1;
        }
    };
    std::map<std::string, Reference> reference;
    auto vertexOf = [&](const ZTBinGroups& groups, std::size_t g, std::size_t k) {
        ZTSurfaceVertex v;
        // Positions are stored as double in the tile and narrowed to float here, and vertices that
        // become equal by that have to merge.
        const ZTVec3<double>& p = nodes[groups.vertices[g][k]];
        v.position.set(float(p.x()), float(p.y()), float(p.z()));
        const ZTVec3<float>& n = normals[groups.normals[g][k]];
        v.normal.set(n.x(), n.y(), n.z());
        const ZTVec2<float>& t = tex[groups.texcoords[g][0][k]];
        v.texCoord[0].set(t.x(), t.y());
        v.textureUnitMask = 1;
        if (!groups.texcoords[g][1].empty()) {
            const ZTVec2<float>& u = tex[groups.texcoords[g][1][k]];
            v.texCoord[1].set(u.x(), u.y());
            v.textureUnitMask = 3;
        }
        // Orthophoto coordinates have no index list of their own; they follow the vertex index,
        // unlike the texture coordinates above.
        v.orthoTexCoord.set(ortho[groups.vertices[g][k]].x(), 0.0f);
        return v;
    };
    auto feed = [&](const ZTBinGroups& groups, int kind) {
        for (std::size_t g = 0; g < groups.vertices.size(); ++g) {
            Reference& r = reference[groups.materials[g]];
            const std::size_t n = groups.vertices[g].size();
            auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
                // The initialisers of one declaration run from left to right, so the corners enter
                // the map as a, b, c. As arguments of a single call their order would be
                // unspecified, and so would the numbering.
                const uint64_t ia = r.insert(vertexOf(groups, g, a)), ib = r.insert(vertexOf(groups, g, b)),
                               ic = r.insert(vertexOf(groups, g, c));
                r.triangles.push_back({ia, ib, ic});
            };
            // k is the last corner of a triangle. Plain lists advance by three, strips and fans by
            // one, so a strip of 40 indices gives 38 triangles. For k = 3 the strip branch adds 2
            // 1 3.
            for (std::size_t k = 2; k < n; k += kind == 0 ? 3 : 1) {
                if (kind == 0) add(k - 2, k - 1, k);
                else if (kind == 1) k % 2 == 0 ? add(k - 2, k - 1, k) : add(k - 1, k - 2, k);
                else add(0, k - 1, k);
            }
        }
    };
    // Triangles, then strips, then fans: the numbering of the vertices and the order of the
    // triangles depend on this sequence.
    feed(tile.triangles(), 0);
    feed(tile.strips(), 1);
    feed(tile.fans(), 2);

    ASSERT_EQ(bin->materialBins().size(), reference.size());
    for (const auto& [name, r] : reference) {
        const ZTMaterialTriangleBin& b = bin->materialBins().at(name);
        EXPECT_EQ(trianglesOf(*bin, name), r.triangles) << name;
        ASSERT_EQ(b.vertices().size(), r.vertices.size()) << name;
        // If nothing merged there would be three vertices per triangle, and the comparison would
        // say little about merging.
        EXPECT_LT(r.vertices.size(), r.triangles.size() * 3) << "the tile merges vertices";
        for (std::size_t i = 0; i < r.vertices.size(); ++i) {
            const ZTSurfaceVertex &x = b.vertices()[i], &y = r.vertices[i];
            // Comparing bytes tells -0 from +0, which == does not. The kept vertex must have the
            // bits of the first one entered, not merely an equal value.
            EXPECT_TRUE(std::memcmp(&x.position, &y.position, sizeof x.position) == 0 &&
                        std::memcmp(&x.normal, &y.normal, sizeof x.normal) == 0 &&
                        std::memcmp(x.texCoord, y.texCoord, sizeof x.texCoord) == 0 &&
                        x.orthoTexCoord == y.orthoTexCoord && x.textureUnitMask == y.textureUnitMask)
                << name << " vertex " << i;
        }
    }
}

// Groups whose corners repeat the same vertex, normal and texture indices
// (as a tile with one index per vertex has them) merge as the same groups
// handed one by one to a fresh bin: the same vertices, bit for bit, in the
// same order and the same triangles. The tile has positions repeated under
// other indices, -0 beside +0, a vertex that is not finite, a group that
// gives its vertices the texture coordinates of others, one that gives them
// the normals of others and a material whose groups carry one texture unit
// and then two.
TEST(ZTTileGeometryBin, RepeatedCornersMergeAsGroupByGroup)
{
    ZTBinObject tile;
    std::vector<ZTVec3<double>> nodes;
    std::vector<ZTVec3<float>> normals;
    std::vector<ZTVec2<float>> tex, ortho;
    const int side = 12;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int k = j * side + i;
            // Every seventh vertex sits where the one before it is.
            const int at = k % 7 == 6 ? k - 1 : k;
            // Vertex 48 would start row 4 but takes the place of vertex 47 at the end of row 3.
            // The vertices of row 0 get y = -0.
            nodes.emplace_back(at % side, at / side == 0 ? -0.0 : at / side, 0);
            // Some neighbours at one place differ only in the sign of a zero: vertex 75 has the
            // normal y = -0 and vertex 76 has +0, so the two have to merge. Others, such as 5 and
            // 6, have different normals and stay apart.
            normals.emplace_back(0, k % 5 == 0 ? -0.0f : 0.25f * (k % 4), 1);
            tex.emplace_back(float(at % 3), float(at / side));
            ortho.emplace_back(float(k), 0.f);
        }
    // Vertex 40 is column 4 of row 3, which several of the grids and the strip of row 3 use, so
    // triangles with a non-finite corner occur among good ones.
    nodes[40] = ZTVec3<double>(std::numeric_limits<double>::quiet_NaN(), 0, 0);
    tile.set_wgs84_nodes(nodes);
    tile.set_normals(normals);
    tile.set_texcoords(tex);
    tile.set_orthophoto_texcoords(ortho);
    // The bounds are vertex rows and columns with the end left out, so the cells stop one short:
    // grid(0, 7, 0, 12) covers 6 x 11 cells and gives 132 triangles.
    auto grid = [&](int j0, int j1, int i0, int i1) {
        int_list v;
        for (int j = j0; j + 1 < j1; ++j)
            for (int i = i0; i + 1 < i1; ++i) {
                const int a = j * side + i, b = a + 1, c = a + side, d = c + 1;
                v.insert(v.end(), {a, b, d, a, d, c});
            }
        return v;
    };
    auto strip = [&](int j) {
        int_list v;
        // The strip zigzags between row j and row j + 1, so its 24 indices give 22 triangles.
        for (int i = 0; i < side; ++i) v.insert(v.end(), {j * side + i, (j + 1) * side + i});
        return v;
    };
    struct G {
        // The entry refers to a group list inside the tile, so the loop below adds straight to the
        // tile.
        ZTBinGroups& groups;
        const char* material;
        int_list v;
        bool secondUnit;
        int texShift, normalShift;
    };
    // Material C gets one texture unit, then two, then one again over overlapping cells. Anything
    // the bin remembers about a corner from one group has to remain right for the next.
    const G groups[] = {
        {tile.triangles(), "A", grid(0, 7, 0, side), false, 0, 0},
        {tile.triangles(), "B", grid(5, side, 0, 8), false, 0, 0},
        {tile.triangles(), "A", grid(6, side, 4, side), false, 1, 0},
        {tile.triangles(), "B", grid(3, 9, 2, 6), false, 0, 1},
        {tile.triangles(), "C", grid(0, side, 0, side), false, 0, 0},
        {tile.triangles(), "C", grid(2, 9, 3, 10), true, 0, 0},
        {tile.triangles(), "C", grid(0, 6, 0, 6), false, 0, 0},
        {tile.strips(), "A", strip(3), false, 0, 0},
        {tile.strips(), "B", strip(8), false, 0, 0},
        {tile.fans(), "A", {20, 21, 33, 32, 31, 19, 8, 9}, false, 0, 0},
    };
    for (const G& g : groups) {
        int_list t = g.v, n = g.v;
        // With a shift of 0 the three index lists are identical. With 1, vertex k takes the
        // coordinates or the normal of vertex k + 1, and the last vertex, 143, wraps round to 0.
        for (int32_t& i : t) i = (i + g.texShift) % (side * side);
        for (int32_t& i : n) i = (i + g.normalShift) % (side * side);
        push(g.groups, g.material, g.v, t, n);
        // The second unit uses the vertex indices as well, so its corners still repeat the same
        // index in all lists.
        if (g.secondUnit) g.groups.texcoords.back()[1] = g.v;
    }

    osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
    ASSERT_TRUE(bin->insertSurfaceGeometry(tile, nullptr));

    // The expected result comes from the append functions themselves, called once per group on
    // bins the test owns. The groups go in as triangles, strips and fans, the order that sets the
    // numbering.
    std::map<std::string, ZTMaterialTriangleBin> apart;
    // The bin above was filled without a material cache, so the groups here get a texture scale of
    // one for both units.
    const osg::Vec2f one(1, 1);
    for (std::size_t i = 0; i < tile.triangles().size(); ++i)
        ZTTileGeometryBin::appendTriangleGroup(apart[tile.triangles().materials[i]], tile, i, one, one);
    for (std::size_t i = 0; i < tile.strips().size(); ++i)
        ZTTileGeometryBin::appendStripGroup(apart[tile.strips().materials[i]], tile, i, one, one);
    for (std::size_t i = 0; i < tile.fans().size(); ++i)
        ZTTileGeometryBin::appendFanGroup(apart[tile.fans().materials[i]], tile, i, one, one);

    ASSERT_EQ(bin->materialBins().size(), apart.size());
    for (const auto& [name, expected] : apart) {
        const ZTMaterialTriangleBin& b = bin->materialBins().at(name);
        EXPECT_EQ(b.triangles(), expected.triangles()) << name;
        ASSERT_EQ(b.vertices().size(), expected.vertices().size()) << name;
        // Three unmerged corners per triangle would give three times as many vertices as
        // triangles, so this shows that merging took place.
        EXPECT_LT(b.vertices().size(), b.triangles().size()) << name << ": the corners merge";
        // The whole vertex is compared, including the orthophoto coordinate and the unit mask, so
        // keeping a different one of two equal vertices fails.
        for (std::size_t i = 0; i < b.vertices().size(); ++i)
            EXPECT_EQ(std::memcmp(&b.vertices()[i], &expected.vertices()[i], sizeof(ZTSurfaceVertex)), 0)
                << name << " vertex " << i;
    }
}

TEST(ZTTileGeometryBin, IndexWidthFollowsTheTriangleCount)
{
    // 3 * 21845 = 65535 indices still use 16 bits, and one more triangle, 65538 indices, switches
    // to 32. The count of indices decides, not their values, since both bins have only three
    // vertices.
    for (std::size_t count : {std::size_t(21845), std::size_t(21846)}) {
        ZTMaterialTriangleBin bin;
        ZTSurfaceVertex v;
        v.textureUnitMask = 1;
        for (int k = 0; k < 3; ++k) {
            v.position.x() = float(k);
            bin.insertVertex(v);
        }
        // The same triangle is entered again and again; the bin merges vertices but not triangles.
        for (std::size_t t = 0; t < count; ++t) bin.insertTriangle(0, 1, 2);
        osg::ref_ptr<osg::Geometry> g = bin.makeGeometry(false, true);
        ASSERT_TRUE(g.valid());
        ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
        const osg::PrimitiveSet* p = g->getPrimitiveSet(0);
        EXPECT_EQ(p->getNumIndices(), 3 * count);
        EXPECT_EQ(p->getType(), count == 21845 ? osg::PrimitiveSet::DrawElementsUShortPrimitiveType
                                               : osg::PrimitiveSet::DrawElementsUIntPrimitiveType);
        EXPECT_EQ(g->getVertexArray()->getNumElements(), 3u);
        // Unit 1 stays without an array because the bin was not told of second coordinates. The
        // orthophoto coordinates are in unit 2 all the same.
        EXPECT_EQ(g->getTexCoordArray(1), nullptr);
        EXPECT_NE(g->getTexCoordArray(2), nullptr);
    }
}

TEST(ZTTileGeometryBin, OneMaterialIsALoneGeodeSeveralAGroup)
{
    ZTBinObject tile = lineTile(3);
    push(tile.triangles(), "B", {0, 1, 2});
    osg::ref_ptr<ZTTileGeometryBin> one = new ZTTileGeometryBin;
    ASSERT_TRUE(one->insertSurfaceGeometry(tile, nullptr));
    osg::ref_ptr<osg::Node> node = one->makeSurfaceGeometry(nullptr, false);
    // A single material gives its geode directly, with no group around it. Without a material
    // cache the geode has no effect.
    ASSERT_NE(dynamic_cast<EffectGeode*>(node.get()), nullptr);
    EXPECT_EQ(node->getName(), "EffectGeode");
    EXPECT_EQ(static_cast<EffectGeode*>(node.get())->getEffect(), nullptr);

    push(tile.fans(), "A", {0, 1, 2});
    // The tile now has two materials, but the first bin was filled before the second came, so a
    // new bin is needed.
    osg::ref_ptr<ZTTileGeometryBin> two = new ZTTileGeometryBin;
    ASSERT_TRUE(two->insertSurfaceGeometry(tile, nullptr));
    node = two->makeSurfaceGeometry(nullptr, true);
    osg::Group* group = node ? node->asGroup() : nullptr;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getName(), "surfaceGeometryGroup");
    EXPECT_EQ(group->getNumChildren(), 2u);

    // A bin that was never filled gives null, so callers must be ready for no node at all.
    osg::ref_ptr<ZTTileGeometryBin> none = new ZTTileGeometryBin;
    EXPECT_EQ(none->makeSurfaceGeometry(nullptr, false), nullptr);
}

TEST(ZTTileGeometryBin, MissingNormalGroupsRefuseTheTile)
{
    zttest::LogRecorder log;
    ZTBinObject tile = lineTile(3);
    push(tile.triangles(), "A", {0, 1, 2});
    // One vertex group is left facing no normal group. This refuses the whole tile and leaves no
    // bin behind, whereas a bad index in the next test costs only its own group.
    tile.triangles().normals.clear();
    osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
    EXPECT_FALSE(bin->insertSurfaceGeometry(tile, nullptr));
    EXPECT_TRUE(bin->materialBins().empty());
    EXPECT_TRUE(log.count("Group list sizes for triangles do not match!") > 0);
}

TEST(ZTTileGeometryBin, GroupsOutsideTheListsAndNonFiniteTrianglesAreSkipped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int_list v, t0, n;
    };
    // The tile has three vertices, so valid indices are 0 to 2. The short list has two texture
    // indices for three corners, which is neither empty, nor one for all, nor one per corner.
    const Case cases[] = {
        {"vertex", {0, 1, 7}, {}, {}},
        {"negative vertex", {0, -1, 2}, {}, {}},
        {"normal", {0, 1, 2}, {}, {0, 1, 9}},
        {"texture", {0, 1, 2}, {0, 1, 5}, {}},
        {"short texture list", {0, 1, 2}, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        zttest::LogRecorder log;
        ZTBinObject tile = lineTile(3);
        push(tile.triangles(), "A", c.v, c.t0, c.n);
        // A good group follows the bad one under the same material. The single triangle expected
        // below shows that the bad group added nothing and did not stop the rest.
        push(tile.triangles(), "A", {2, 1, 0});
        osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
        ASSERT_TRUE(bin->insertSurfaceGeometry(tile, nullptr)) << c.what;
        EXPECT_EQ(trianglesOf(*bin, "A").size(), 1u) << c.what;
        EXPECT_TRUE(log.count("an index lies outside the tile's lists") > 0) << c.what;
    }

    // Normals shorter than the vertex list while the group has no normal
    // indices of its own.
    {
        ZTBinObject tile = lineTile(3);
        // Without normal indices the group's vertex indices are used for the normals too. 1 and 2
        // lie beyond this list of one, so the group is skipped although the insertion itself
        // succeeds.
        tile.set_normals({ZTVec3<float>(0, 0, 1)});
        push(tile.triangles(), "A", {0, 1, 2});
        osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
        ASSERT_TRUE(bin->insertSurfaceGeometry(tile, nullptr));
        EXPECT_TRUE(trianglesOf(*bin, "A").empty());
    }

    zttest::LogRecorder log;
    ZTBinObject tile = lineTile(5);
    std::vector<ZTVec3<double>> nodes = tile.get_wgs84_nodes();
    // Only the strip's last triangle uses vertex 4. The first two stay, so a value that is not
    // finite costs single triangles and not the whole group.
    nodes[4] = ZTVec3<double>(nan, 0, 0);
    tile.set_wgs84_nodes(nodes);
    push(tile.strips(), "A", {0, 1, 2, 3, 4});
    osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
    ASSERT_TRUE(bin->insertSurfaceGeometry(tile, nullptr));
    EXPECT_EQ(trianglesOf(*bin, "A"), (Tris{{0, 1, 2}, {2, 1, 3}}));
    // The vertex that is not finite does not enter the bin either; four of the five remain.
    EXPECT_EQ(bin->materialBins().at("A").vertices().size(), 4u);
    EXPECT_TRUE(log.count("not finite") > 0);
}

// The geometry takes the vertices the triangles use, in the order they
// first use them, whatever order the bin holds them in.
TEST(ZTTileGeometryBin, GeometryTakesTheUsedVerticesInFirstUseOrder)
{
    struct Case {
        const char* what;
        Tris triangles;
        std::vector<float> xs;  // of the geometry's vertices, in order
        std::vector<unsigned> indices;
    };
    // In the second case the first uses are 2, 0, 1, 3, which become 0, 1, 2, 3, so the triangle 3
    // 0 2 turns into 3 1 0. In the third, vertex 2 is never used and vertex 3 moves up to index 2.
    const Case cases[] = {
        {"held in use order", {{0, 1, 2}, {2, 1, 3}}, {0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
        {"used in another order", {{2, 0, 1}, {3, 0, 2}}, {2, 0, 1, 3}, {0, 1, 2, 3, 1, 0}},
        {"one left unused", {{0, 1, 3}, {3, 1, 0}}, {0, 1, 3}, {0, 1, 2, 2, 1, 0}},
        {"the last left unused", {{0, 1, 2}}, {0, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        ZTMaterialTriangleBin bin;
        // Without this call the geometry would have no array for unit 1, and the loop over three
        // units would fail.
        bin.setHasSecondTexCoords();
        for (int k = 0; k < 4; ++k) {
            ZTSurfaceVertex v;
            // k goes into every attribute, so each array shows by itself which bin vertex an entry
            // came from. The second component of the coordinates is 1, 2 or 3 and tells the units
            // apart.
            v.position.set(float(k), 0, 0);
            v.normal.set(0, 0, float(k));
            v.texCoord[0].set(float(k), 1);
            v.texCoord[1].set(float(k), 2);
            v.orthoTexCoord.set(float(k), 3);
            v.textureUnitMask = 3;
            // The triangles of the table name vertices by k, so the bin has to number them in just
            // this way.
            ASSERT_EQ(bin.insertVertex(v), uint64_t(k));
        }
        for (const auto& t : c.triangles) bin.insertTriangle(t[0], t[1], t[2]);
        osg::ref_ptr<osg::Geometry> g = bin.makeGeometry(false, true);
        ASSERT_TRUE(g.valid()) << c.what;
        const auto* positions = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
        const auto* normals = dynamic_cast<const osg::Vec3Array*>(g->getNormalArray());
        ASSERT_TRUE(positions && normals) << c.what;
        ASSERT_EQ(positions->size(), c.xs.size()) << c.what;
        ASSERT_EQ(normals->size(), c.xs.size()) << c.what;
        // Units 0 and 1 hold the texture coordinates and unit 2 the orthophoto ones. All of them
        // must be reordered and shortened together with the positions, or vertices would get the
        // coordinates of others.
        for (unsigned unit = 0; unit < 3; ++unit) {
            const auto* t = dynamic_cast<const osg::Vec2Array*>(g->getTexCoordArray(unit));
            ASSERT_TRUE(t && t->size() == c.xs.size()) << c.what << " unit " << unit;
            for (std::size_t i = 0; i < c.xs.size(); ++i)
                EXPECT_EQ((*t)[i], osg::Vec2f(c.xs[i], float(unit + 1))) << c.what << " unit " << unit;
        }
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            EXPECT_EQ((*positions)[i], osg::Vec3f(c.xs[i], 0, 0)) << c.what;
            EXPECT_EQ((*normals)[i], osg::Vec3f(0, 0, c.xs[i])) << c.what;
        }
        const osg::PrimitiveSet* p = g->getPrimitiveSet(0);
        // The index count stays at three per triangle even when unused vertices are left out.
        ASSERT_EQ(p->getNumIndices(), c.indices.size()) << c.what;
        for (unsigned i = 0; i < c.indices.size(); ++i) EXPECT_EQ(p->index(i), c.indices[i]) << c.what << " " << i;
    }
}
