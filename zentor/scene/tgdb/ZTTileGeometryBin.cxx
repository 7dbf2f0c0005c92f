#include <zentor/scene/tgdb/ZTTileGeometryBin.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <osg/Array>
#include <osg/Group>
#include <osg/PrimitiveSet>

#include <zentor/debug/logstream.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/structure/reserve_more.hxx>

namespace zentor {

namespace {

template <class V>
int compareComponents(const V& a, const V& b, int n)
{
    for (int i = 0; i < n; ++i) {
        if (a[i] < b[i]) return -1;
        if (b[i] < a[i]) return 1;
    }
    return 0;
}

bool finite(const osg::Vec3f& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }
bool finite(const osg::Vec2f& v) { return std::isfinite(v.x()) && std::isfinite(v.y()); }

bool vertexIsFinite(const ZTSurfaceVertex& v)
{
    if (!finite(v.position) || !finite(v.normal)) return false;
    for (int u = 0; u < 4; ++u)
        if ((v.textureUnitMask & (1 << u)) && !finite(v.texCoord[u])) return false;
    return true;
}

// One group of a tile: its index lists.
struct Group {
    const int_list& v;
    const int_list& n;
    const int_list& t0;
    const int_list& t1;
};

// Every index the group's vertices would read lies inside the tile's lists.
bool groupIndicesValid(const Group& g, const ZTBinObject& tile)
{
    const std::size_t nodes = tile.get_wgs84_nodes().size();
    const std::size_t normals = tile.get_normals().size();
    const std::size_t texcoords = tile.get_texcoords().size();
    const std::size_t ortho = tile.get_orthophoto_texcoords().size();
    const bool ownNormals = g.n.size() == g.v.size();
    if (!ztIndicesBelow(g.v, std::min({nodes, ortho, ownNormals ? nodes : normals}))) return false;
    if (ownNormals && !ztIndicesBelow(g.n, normals)) return false;
    for (const int_list* t : {&g.t0, &g.t1}) {
        if (t->size() > 1 && t->size() < g.v.size()) return false;
        if (!ztIndicesBelow(*t, texcoords)) return false;
    }
    return true;
}

// The texture coordinates of a group's corner on units 0 and 1 (unit 1
// only when the group has a list for it, else 0).
struct CornerCoords {
    osg::Vec2f t0, t1;
};

// Where the corners of one group take their vertex from: the lists of the
// tile and the group's index lists, looked up once for the group.
class GroupCorners {
public:
    GroupCorners(const Group& g, const ZTBinObject& tile, const osg::Vec2f& scale0, const osg::Vec2f& scale1)
        : _v(g.v.data()),
          _n(g.n.size() == g.v.size() ? g.n.data() : g.v.data()),
          _nodes(tile.get_wgs84_nodes().data()),
          _normals(tile.get_normals().data()),
          _tex(tile.get_texcoords().data()),
          _ortho(tile.get_orthophoto_texcoords().data()),
          _unit0(unit(g.t0, scale0, tile)),
          _unit1(unit(g.t1, scale1, tile)),
          _second(!g.t1.empty())
    {
    }

    int32_t vertex(std::size_t k) const { return _v[k]; }
    int32_t normal(std::size_t k) const { return _n[k]; }

    // The corner's texture coordinates are finite, as make() would set them.
    bool coordsFinite(std::size_t k) const
    {
        const CornerCoords c = coords(k);
        return finite(c.t0) && (!_second || finite(c.t1));
    }
    // Every corner's are, told from the largest magnitude of the tile's
    // coordinates (infinite when one is not finite): no scaled coordinate
    // can overflow.
    bool allCoordsFinite(double largest) const
    {
        return allFinite(_unit0, largest) && (!_second || allFinite(_unit1, largest));
    }

    CornerCoords coords(std::size_t k) const
    {
        CornerCoords c;
        c.t0 = coord(_unit0, k);
        if (_second) c.t1 = coord(_unit1, k);
        return c;
    }

    void make(ZTSurfaceVertex& v, std::size_t k, const CornerCoords& coords) const
    {
        v = ZTSurfaceVertex();
        const ZTVec3<double>& p = _nodes[_v[k]];
        v.position.set(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
        const ZTVec3<float>& n = _normals[_n[k]];
        v.normal.set(n.x(), n.y(), n.z());
        v.texCoord[0] = coords.t0;
        v.textureUnitMask = 1;
        if (_second) {
            v.texCoord[1] = coords.t1;
            v.textureUnitMask = 3;
        }
        const ZTVec2<float>& o = _ortho[_v[k]];
        v.orthoTexCoord.set(o.x(), o.y());
    }

    // The normal index and the coordinate bits of a corner.
    void key(int32_t& normal, uint32_t (&tex)[4], std::size_t k, const CornerCoords& coords) const
    {
        normal = _n[k];
        tex[0] = floatBits(coords.t0.x());
        tex[1] = floatBits(coords.t0.y());
        tex[2] = _second ? floatBits(coords.t1.x()) : 0;
        tex[3] = _second ? floatBits(coords.t1.y()) : 0;
    }

private:
    // The coordinates of one unit: the scaled entry of each corner's index,
    // or, for a group with one index or none, one coordinate for all.
    struct Unit {
        const int32_t* each = nullptr;
        osg::Vec2f all;
        osg::Vec2f scale;
    };

    static Unit unit(const int_list& t, const osg::Vec2f& scale, const ZTBinObject& tile)
    {
        Unit u;
        u.scale = scale;
        if (t.empty()) {
            u.all = scale;
        } else if (t.size() == 1) {
            const ZTVec2<float>& c = tile.get_texcoords()[t[0]];
            u.all.set(c.x() * scale.x(), c.y() * scale.y());
        } else {
            u.each = t.data();
        }
        return u;
    }

    static bool allFinite(const Unit& u, double largest)
    {
        if (!u.each) return finite(u.all);
        const double scale = std::max(std::fabs(double(u.scale.x())), std::fabs(double(u.scale.y())));
        return std::isfinite(scale) && largest * scale < 1e38;
    }

    osg::Vec2f coord(const Unit& u, std::size_t k) const
    {
        if (!u.each) return u.all;
        const ZTVec2<float>& c = _tex[u.each[k]];
        return osg::Vec2f(c.x() * u.scale.x(), c.y() * u.scale.y());
    }

    static uint32_t floatBits(float f)
    {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    }

    const int32_t* _v;
    const int32_t* _n;
    const ZTVec3<double>* _nodes;
    const ZTVec3<float>* _normals;
    const ZTVec2<float>* _tex;
    const ZTVec2<float>* _ortho;
    Unit _unit0, _unit1;
    bool _second;
};

enum class Kind { Triangles, Strip, Fan };

// What the corners of a tile's groups came to, by tile vertex: the last
// corner entered at each vertex, with its normal index, the bits of its
// texture coordinates and its index in the bin. A later corner of the same
// bin with the same vertex, normal index and coordinate bits builds the very
// same surface vertex, which the bin would find at that index again: when
// all the bin's vertices carry the same texture units, no two of them are
// equivalent, so the one it finds is the only one there is.
class CornerMemo {
public:
    explicit CornerMemo(std::size_t vertices) : _entries(vertices) {}

    struct Key {
        int32_t normal;
        uint32_t tex[4];
        bool operator==(const Key& k) const
        {
            return normal == k.normal && tex[0] == k.tex[0] && tex[1] == k.tex[1] && tex[2] == k.tex[2] &&
                   tex[3] == k.tex[3];
        }
    };

    // The index of the corner's surface vertex in the bin of `stamp`, when
    // one with the same key was entered there.
    bool find(uint32_t stamp, int32_t vertex, const Key& key, uint64_t& index) const
    {
        const Entry& e = _entries[static_cast<std::size_t>(vertex)];
        if (e.stamp != stamp || !(e.key == key)) return false;
        index = e.index;
        return true;
    }
    void remember(uint32_t stamp, int32_t vertex, const Key& key, uint64_t index)
    {
        _entries[static_cast<std::size_t>(vertex)] = Entry{stamp, key, index};
    }

private:
    struct Entry {
        uint32_t stamp = 0;  // 0: nothing remembered
        Key key{};
        uint64_t index = 0;
    };
    std::vector<Entry> _entries;
};

// The memo of one group: the bin's stamp, or none.
struct GroupMemo {
    CornerMemo* memo = nullptr;
    uint32_t stamp = 0;
};

CornerMemo::Key cornerKey(const GroupCorners& corners, std::size_t k, const CornerCoords& coords)
{
    CornerMemo::Key key;
    corners.key(key.normal, key.tex, k, coords);
    return key;
}

// Adds the triangles of a triangle list, whose positions each serve one
// corner of one triangle. The corners of a triangle are looked up in the
// memo and, where it does not know them, built; a finite triangle's new
// corners are then entered into the bin in corner order. Counts the
// triangles left out in `skipped`.
void appendTriangleList(ZTMaterialTriangleBin& bin, const GroupCorners& corners, std::size_t n, GroupMemo memo,
                        std::size_t& skipped)
{
    struct Corner {
        ZTSurfaceVertex vertex;
        CornerMemo::Key key;
        uint64_t index;
        bool entered;
    };
    Corner triangle[3];
    for (std::size_t k = 2; k < n; k += 3) {
        bool finite = true;
        for (int i = 0; i < 3; ++i) {
            const std::size_t p = k - 2 + static_cast<std::size_t>(i);
            Corner& c = triangle[i];
            const CornerCoords coords = corners.coords(p);
            c.entered = false;
            if (memo.memo) {
                c.key = cornerKey(corners, p, coords);
                c.entered = memo.memo->find(memo.stamp, corners.vertex(p), c.key, c.index);
            }
            if (!c.entered) {
                corners.make(c.vertex, p, coords);
                finite = finite && vertexIsFinite(c.vertex);
            }
        }
        if (!finite) {
            ++skipped;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            Corner& c = triangle[i];
            if (c.entered) continue;
            c.index = bin.insertVertex(c.vertex);
            if (memo.memo)
                memo.memo->remember(memo.stamp, corners.vertex(k - 2 + static_cast<std::size_t>(i)), c.key, c.index);
        }
        bin.insertTriangle(triangle[0].index, triangle[1].index, triangle[2].index);
    }
}

// Calls add(a, b, c) with the positions of each triangle of a strip or fan
// of n positions, in order: a strip's odd triangles turn back.
template <typename Add>
void forEachStripOrFanTriangle(Kind kind, std::size_t n, Add&& add)
{
    for (std::size_t k = 2; k < n; ++k) {
        if (kind == Kind::Fan)
            add(0, k - 1, k);
        else if (k % 2 == 0)
            add(k - 2, k - 1, k);
        else
            add(k - 1, k - 2, k);
    }
}

// Adds the triangles of a strip or fan, whose positions serve several
// triangles: each position is built when a triangle first needs it and
// entered into the bin when a finite triangle first uses it. A position the
// memo knows is entered already. Counts the triangles left out in
// `skipped`.
void appendStripOrFan(Kind kind, ZTMaterialTriangleBin& bin, const GroupCorners& corners, std::size_t n,
                      GroupMemo memo, std::size_t& skipped)
{
    enum : uint8_t { Unbuilt, Finite, NotFinite, Entered };
    std::vector<uint8_t> state(n, Unbuilt);
    std::vector<uint64_t> index(n);
    std::vector<ZTSurfaceVertex> built;
    std::vector<uint32_t> builtAt(n);
    std::vector<CornerMemo::Key> keys;
    if (memo.memo) keys.resize(n);
    auto finite = [&](std::size_t k) {
        if (state[k] == Unbuilt) {
            const CornerCoords coords = corners.coords(k);
            if (memo.memo) {
                keys[k] = cornerKey(corners, k, coords);
                if (memo.memo->find(memo.stamp, corners.vertex(k), keys[k], index[k])) {
                    state[k] = Entered;
                    return true;
                }
            }
            builtAt[k] = static_cast<uint32_t>(built.size());
            ZTSurfaceVertex& v = built.emplace_back();
            corners.make(v, k, coords);
            state[k] = vertexIsFinite(v) ? Finite : NotFinite;
        }
        return state[k] != NotFinite;
    };
    auto binIndex = [&](std::size_t k) {
        if (state[k] != Entered) {
            index[k] = bin.insertVertex(built[builtAt[k]]);
            state[k] = Entered;
            if (memo.memo) memo.memo->remember(memo.stamp, corners.vertex(k), keys[k], index[k]);
        }
        return index[k];
    };
    auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
        const bool fa = finite(a), fb = finite(b), fc = finite(c);
        if (!fa || !fb || !fc) {
            ++skipped;
            return;
        }
        const uint64_t ia = binIndex(a), ib = binIndex(b), ic = binIndex(c);
        bin.insertTriangle(ia, ib, ic);
    };
    forEachStripOrFanTriangle(kind, n, add);
}

// Checks one group and lets `fill` add its triangles (it answers how many
// it left out), then says what was left out.
template <typename Fill>
void appendCheckedGroup(const Group& g, const ZTBinObject& tile, std::size_t group, Fill&& fill)
{
    if (g.v.size() < 3) return;
    if (!groupIndicesValid(g, tile)) {
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               "Skipping surface group " << group << ": an index lies outside the tile's lists");
        return;
    }
    const std::size_t skipped = fill();
    if (skipped)
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               "Skipping " << skipped << " triangles of surface group " << group
                           << " with coordinates that are not finite");
}

// Adds the triangles of one group; the positions (a, b, c) of each triangle
// come from the kind of the group.
void appendGroup(Kind kind, ZTMaterialTriangleBin& bin, const Group& g, const ZTBinObject& tile,
                 std::size_t group, const osg::Vec2f& scale0, const osg::Vec2f& scale1, GroupMemo memo = {})
{
    appendCheckedGroup(g, tile, group, [&] {
        if (!g.t1.empty()) bin.setHasSecondTexCoords();
        const std::size_t n = g.v.size();
        // At most a vertex per corner, and rarely more than the tile has.
        bin.reserve(kind == Kind::Triangles ? n / 3 : n - 2, std::min(n, tile.get_wgs84_nodes().size()));
        std::size_t skipped = 0;
        const GroupCorners corners(g, tile, scale0, scale1);
        if (kind == Kind::Triangles)
            appendTriangleList(bin, corners, n, memo, skipped);
        else
            appendStripOrFan(kind, bin, corners, n, memo, skipped);
        return skipped;
    });
}

// The tile's vertices as position bins take them: the position the full
// merge gives the vertex, whether it is finite, and the bin and index it was
// last entered at.
struct GroundVertex {
    osg::Vec3f position;
    bool finite = false;
    uint32_t stamp = 0;  // 0: not entered
    uint32_t index = 0;
};

// What the ground groups of one tile share: its vertices, which of its
// normals are finite, and whether all of them and all its texture
// coordinates are (then no corner needs a check).
struct GroundTile {
    std::vector<GroundVertex> vertices;
    std::vector<uint8_t> finiteNormals;
    bool allFinite = true;
    double largestTexCoord = 0;

    explicit GroundTile(const ZTBinObject& tile)
    {
        const std::vector<ZTVec3<double>>& nodes = tile.get_wgs84_nodes();
        vertices.reserve(nodes.size());
        for (const ZTVec3<double>& n : nodes) {
            GroundVertex v;
            v.position.set(static_cast<float>(n.x()), static_cast<float>(n.y()), static_cast<float>(n.z()));
            v.finite = finite(v.position);
            allFinite = allFinite && v.finite;
            vertices.push_back(v);
        }
        const std::vector<ZTVec3<float>>& normals = tile.get_normals();
        finiteNormals.resize(normals.size());
        for (std::size_t i = 0; i < normals.size(); ++i) {
            finiteNormals[i] = std::isfinite(normals[i].x()) && std::isfinite(normals[i].y()) &&
                               std::isfinite(normals[i].z());
            allFinite = allFinite && finiteNormals[i];
        }
        // The largest magnitude by the bits without the sign: those of
        // infinities and numbers that are none lie above all others.
        const std::vector<ZTVec2<float>>& tex = tile.get_texcoords();
        // Eight running maxima make a loop the compiler turns into vector
        // code.
        uint32_t most[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        static_assert(sizeof(ZTVec2<float>) == 2 * sizeof(float), "texture coordinates are two floats");
        const std::size_t count = 2 * tex.size();
        const float* f = count ? &tex[0][0] : nullptr;
        auto magnitudeBits = [f](std::size_t i) {
            uint32_t b;
            std::memcpy(&b, f + i, sizeof b);
            return b & 0x7fffffffu;
        };
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8)
            for (int j = 0; j < 8; ++j) most[j] = std::max(most[j], magnitudeBits(i + j));
        for (; i < count; ++i) most[0] = std::max(most[0], magnitudeBits(i));
        uint32_t largest = 0;
        for (uint32_t m : most) largest = std::max(largest, m);
        float magnitude;
        std::memcpy(&magnitude, &largest, sizeof magnitude);
        largestTexCoord = std::isfinite(magnitude) ? magnitude : std::numeric_limits<double>::infinity();
    }
};

// Adds the triangles of one group to a position bin: a triangle goes in when
// the full merge would build all its corners finite (position, normal and
// texture coordinates), its corners in the same order. Answers how many
// were left out. With `check` false every corner is known to be finite.
template <bool check>
std::size_t appendGroundTriangles(Kind kind, osg::Vec3Array& positions, std::vector<uint32_t>& indices,
                                  uint32_t stamp, GroundTile& ground, const GroupCorners& corners, std::size_t n)
{
    GroundVertex* vertices = ground.vertices.data();
    const uint8_t* finiteNormals = ground.finiteNormals.data();
    auto finiteCorner = [&](std::size_t k) {
        return !check ||
               (vertices[corners.vertex(k)].finite && finiteNormals[corners.normal(k)] && corners.coordsFinite(k));
    };
    ztReserveMore(indices, kind == Kind::Triangles ? n - n % 3 : 3 * (n - 2));
    auto enter = [&](std::size_t k) {
        GroundVertex& v = vertices[corners.vertex(k)];
        if (v.stamp != stamp) {
            v.stamp = stamp;
            v.index = static_cast<uint32_t>(positions.size());
            positions.push_back(v.position);
        }
        indices.push_back(v.index);
    };
    std::size_t skipped = 0;
    auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
        if (check) {
            const bool fa = finiteCorner(a), fb = finiteCorner(b), fc = finiteCorner(c);
            if (!fa || !fb || !fc) {
                ++skipped;
                return;
            }
        }
        enter(a);
        enter(b);
        enter(c);
    };
    if (kind == Kind::Triangles) {
        for (std::size_t k = 2; k < n; k += 3) add(k - 2, k - 1, k);
    } else {
        forEachStripOrFanTriangle(kind, n, add);
    }
    return skipped;
}

// Neither value orders before the other (equal, or one is not a number).
inline bool tie(float a, float b) { return !(a < b) && !(b < a); }

// What !(a < b) && !(b < a) says, component by component: the order
// decides at the first component that is no tie.
bool equivalentVertices(const ZTSurfaceVertex& a, const ZTSurfaceVertex& b)
{
    for (int i = 0; i < 3; ++i)
        if (!tie(a.position[i], b.position[i]) || !tie(a.normal[i], b.normal[i])) return false;
    const int both = a.textureUnitMask & b.textureUnitMask;
    for (int u = 0; u < 4; ++u)
        if ((both & (1 << u)) && (!tie(a.texCoord[u].x(), b.texCoord[u].x()) || !tie(a.texCoord[u].y(), b.texCoord[u].y())))
            return false;
    return true;
}

} // namespace

bool ZTSurfaceVertex::operator<(const ZTSurfaceVertex& rhs) const
{
    if (int c = compareComponents(position, rhs.position, 3)) return c < 0;
    if (int c = compareComponents(normal, rhs.normal, 3)) return c < 0;
    for (int u = 0; u < 4; ++u) {
        const int bit = 1 << u;
        if (!(textureUnitMask & bit) || !(rhs.textureUnitMask & bit)) continue;
        if (int c = compareComponents(texCoord[u], rhs.texCoord[u], 2)) return c < 0;
    }
    return false;
}

std::size_t ZTSurfaceVertex::hash() const
{
    // Adding 0 makes -0 into +0, which compares equal to it.
    auto bits = [](float f) {
        uint32_t b;
        f += 0.0f;
        std::memcpy(&b, &f, sizeof b);
        return uint64_t(b);
    };
    uint64_t h = (bits(position[0]) | bits(position[1]) << 32) * 0x9e3779b97f4a7c15ull;
    h ^= (bits(position[2]) | bits(normal[0]) << 32) * 0xc2b2ae3d27d4eb4full;
    h ^= (bits(normal[1]) | bits(normal[2]) << 32) * 0x165667b19e3779f9ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

void ZTMaterialTriangleBin::reserve(std::size_t moreTriangles, std::size_t moreVertices)
{
    ztReserveMore(_triangles, moreTriangles);
    ztReserveMore(_vertices, _allowance ? std::min(moreVertices, *_allowance) : moreVertices);
}

uint64_t ZTMaterialTriangleBin::insertVertex(const ZTSurfaceVertex& vertex)
{
    const uint32_t h = static_cast<uint32_t>(vertex.hash());
    if (2 * (_vertices.size() + 1) > _slots.size()) {
        std::vector<uint64_t> old(std::max<std::size_t>(64, 2 * _slots.size()), 0);
        old.swap(_slots);
        const std::size_t mask = _slots.size() - 1;
        for (uint64_t slot : old) {
            if (!slot) continue;
            std::size_t i = (slot >> 32) & mask;
            while (_slots[i]) i = (i + 1) & mask;
            _slots[i] = slot;
        }
    }
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const uint64_t slot = _slots[i];
        if (!slot) {
            if (_allowance) {
                if (*_allowance == 0) throw ZTTileBudget::Spent(0);
                --*_allowance;
            }
            const uint64_t index = _vertices.size();
            _vertices.push_back(vertex);
            _slots[i] = uint64_t(h) << 32 | (index + 1);
            return index;
        }
        if ((slot >> 32) == h && equivalentVertices(_vertices[(slot & 0xffffffffu) - 1], vertex))
            return (slot & 0xffffffffu) - 1;
    }
}

bool ZTMaterialTriangleBin::usedInFirstUseOrder() const
{
    uint64_t next = 0;
    for (const Triangle& t : _triangles)
        for (uint64_t i : t) {
            if (i > next) return false;
            if (i == next) ++next;
        }
    return next == _vertices.size();
}

osg::ref_ptr<osg::Geometry> ZTMaterialTriangleBin::makeGeometry(bool useVBOs, bool withNormals) const
{
    if (_vertices.empty() || _triangles.empty()) return nullptr;

    osg::ref_ptr<osg::Vec3Array> positions = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> unit0 = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec2Array> unit1 = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec2Array> ortho = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 1, 1, 1));

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    if (useVBOs) {
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
    }
    geometry->setVertexArray(positions.get());
    if (withNormals) geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->setTexCoordArray(0, unit0.get(), osg::Array::BIND_PER_VERTEX);
    if (_hasSecondTexCoords) geometry->setTexCoordArray(1, unit1.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setTexCoordArray(2, ortho.get(), osg::Array::BIND_PER_VERTEX);

    // Only the vertices the triangles use, in the order they first appear;
    // 16-bit indices while their count allows.
    const std::size_t count = 3 * _triangles.size();
    const bool shortIndices = count <= 65535;
    osg::ref_ptr<osg::DrawElementsUShort> short16 = new osg::DrawElementsUShort(GL_TRIANGLES);
    osg::ref_ptr<osg::DrawElementsUInt> long32 = new osg::DrawElementsUInt(GL_TRIANGLES);
    if (usedInFirstUseOrder()) {
        // The bin's own order: its vertices and indices go over as they are.
        const std::size_t n = _vertices.size();
        positions->resize(n);
        normals->resize(n);
        unit0->resize(n);
        if (_hasSecondTexCoords) unit1->resize(n);
        ortho->resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const ZTSurfaceVertex& v = _vertices[i];
            (*positions)[i] = v.position;
            (*normals)[i] = v.normal;
            (*unit0)[i] = v.texCoord[0];
            if (_hasSecondTexCoords) (*unit1)[i] = v.texCoord[1];
            (*ortho)[i] = v.orthoTexCoord;
        }
        if (shortIndices) {
            short16->resize(count);
            GLushort* out = &(*short16)[0];
            for (const Triangle& t : _triangles)
                for (uint64_t i : t) *out++ = static_cast<GLushort>(i);
        } else {
            long32->resize(count);
            GLuint* out = &(*long32)[0];
            for (const Triangle& t : _triangles)
                for (uint64_t i : t) *out++ = static_cast<GLuint>(i);
        }
    } else {
        if (shortIndices)
            short16->reserve(count);
        else
            long32->reserve(count);
        std::vector<int64_t> geometryIndex(_vertices.size(), -1);
        for (const Triangle& t : _triangles)
            for (uint64_t i : t) {
                if (geometryIndex[i] < 0) {
                    geometryIndex[i] = static_cast<int64_t>(positions->size());
                    const ZTSurfaceVertex& v = _vertices[i];
                    positions->push_back(v.position);
                    normals->push_back(v.normal);
                    unit0->push_back(v.texCoord[0]);
                    if (_hasSecondTexCoords) unit1->push_back(v.texCoord[1]);
                    ortho->push_back(v.orthoTexCoord);
                }
                if (shortIndices)
                    short16->push_back(static_cast<GLushort>(geometryIndex[i]));
                else
                    long32->push_back(static_cast<GLuint>(geometryIndex[i]));
            }
    }
    if (shortIndices)
        geometry->addPrimitiveSet(short16.get());
    else
        geometry->addPrimitiveSet(long32.get());
    return geometry;
}

namespace {

// The box of a geometry whose triangles use every vertex of its array, and
// first in the array's order (a position bin's): the box of the array, as
// the box of the triangles' corners would be, without going through the
// corners.
struct VertexArrayBound : public osg::Drawable::ComputeBoundingBoxCallback {
    osg::BoundingBox computeBound(const osg::Drawable& drawable) const override
    {
        osg::BoundingBox box;
        const osg::Geometry* geometry = drawable.asGeometry();
        const osg::Array* array = geometry ? geometry->getVertexArray() : nullptr;
        if (!array || array->getType() != osg::Array::Vec3ArrayType) return box;
        for (const osg::Vec3f& v : *static_cast<const osg::Vec3Array*>(array)) box.expandBy(v);
        return box;
    }
};

} // namespace

ZTMaterialPositionBin::ZTMaterialPositionBin() : _positions(new osg::Vec3Array) {}

osg::ref_ptr<osg::Geometry> ZTMaterialPositionBin::makeGeometry() const
{
    if (_indices.empty()) return nullptr;
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    geometry->setVertexArray(_positions.get());
    static const osg::ref_ptr<VertexArrayBound> bound = new VertexArrayBound;
    geometry->setComputeBoundingBoxCallback(bound.get());
    // 16-bit indices while their count allows, as the full surface has.
    if (_indices.size() <= 65535) {
        osg::ref_ptr<osg::DrawElementsUShort> short16 =
            new osg::DrawElementsUShort(GL_TRIANGLES, _indices.begin(), _indices.end());
        geometry->addPrimitiveSet(short16.get());
    } else {
        osg::ref_ptr<osg::DrawElementsUInt> long32 =
            new osg::DrawElementsUInt(GL_TRIANGLES, _indices.begin(), _indices.end());
        geometry->addPrimitiveSet(long32.get());
    }
    return geometry;
}

std::pair<osg::Vec2f, osg::Vec2f> materialTexCoordScale(const std::string& name, const ZTMaterialCache* cache)
{
    osg::Vec2f scale0(1, 1);
    if (const ZTMaterial* m = cache ? cache->find(name) : nullptr) {
        const float x = static_cast<float>(m->get_xsize()), y = static_cast<float>(m->get_ysize());
        if (x > 0) scale0.x() = 1000 / x;
        if (y > 0) scale0.y() = 1000 / y;
    }
    return {scale0, osg::Vec2f(1, 1)};
}

void ZTTileGeometryBin::appendTriangleGroup(ZTMaterialTriangleBin& bin, const ZTBinObject& tile, std::size_t group,
                                            const osg::Vec2f& scale0, const osg::Vec2f& scale1)
{
    const tci_list& t = tile.get_tri_texcoords()[group];
    appendGroup(Kind::Triangles, bin, Group{tile.get_tri_vertices()[group], tile.get_tri_normals()[group], t[0], t[1]},
                tile, group, scale0, scale1);
}

void ZTTileGeometryBin::appendStripGroup(ZTMaterialTriangleBin& bin, const ZTBinObject& tile, std::size_t group,
                                         const osg::Vec2f& scale0, const osg::Vec2f& scale1)
{
    const tci_list& t = tile.get_strip_texcoords()[group];
    appendGroup(Kind::Strip, bin, Group{tile.get_strip_vertices()[group], tile.get_strip_normals()[group], t[0], t[1]},
                tile, group, scale0, scale1);
}

void ZTTileGeometryBin::appendFanGroup(ZTMaterialTriangleBin& bin, const ZTBinObject& tile, std::size_t group,
                                       const osg::Vec2f& scale0, const osg::Vec2f& scale1)
{
    const tci_list& t = tile.get_fan_texcoords()[group];
    appendGroup(Kind::Fan, bin, Group{tile.get_fan_vertices()[group], tile.get_fan_normals()[group], t[0], t[1]},
                tile, group, scale0, scale1);
}

namespace {

// Calls visit(kind, material, index, group) for each group of the tile that
// has a material, kind by kind (triangles, strips, fans). False, with an
// alert, at the first kind with fewer normal or texture index groups than
// vertex index groups.
template <typename Visit>
bool forEachSurfaceGroup(const ZTBinObject& tile, Visit&& visit)
{
    struct KindOfGroups {
        const group_list& vertices;
        const group_list& normals;
        const group_tci_list& texcoords;
        const string_list& materials;
        const char* mismatch;
        Kind kind;
    };
    const KindOfGroups kinds[] = {
        {tile.get_tri_vertices(), tile.get_tri_normals(), tile.get_tri_texcoords(), tile.get_tri_materials(),
         "Group list sizes for triangles do not match!", Kind::Triangles},
        {tile.get_strip_vertices(), tile.get_strip_normals(), tile.get_strip_texcoords(), tile.get_strip_materials(),
         "Group list sizes for strips do not match!", Kind::Strip},
        {tile.get_fan_vertices(), tile.get_fan_normals(), tile.get_fan_texcoords(), tile.get_fan_materials(),
         "Group list sizes for fans do not match!", Kind::Fan},
    };
    for (const KindOfGroups& kind : kinds) {
        const std::size_t n = kind.vertices.size();
        if (kind.normals.size() < n || kind.texcoords.size() < n) {
            ZT_LOG(ZT_TERRAIN, ZT_ALERT, kind.mismatch);
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= kind.materials.size()) {
                ZT_LOG(ZT_TERRAIN, ZT_WARN, "Skipping surface group " << i << ": it has no material");
                continue;
            }
            const tci_list& t = kind.texcoords[i];
            visit(kind.kind, kind.materials[i], i, Group{kind.vertices[i], kind.normals[i], t[0], t[1]});
        }
    }
    return true;
}

// The geode of one material, with the material and its effect for the
// texture set that `x` (the first corner's x) picks.
osg::ref_ptr<EffectGeode> materialGeode(const std::string& name, const ZTMaterialCache* cache, double x)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setName("EffectGeode");
    if (ZTMaterial* material = cache ? cache->find(name) : nullptr) {
        // Tile-local positions are small; the clamp only keeps the
        // conversion defined.
        x = std::max(-2147483648.0, std::min(2147483647.0, std::floor(x)));
        geode->setMaterial(material);
        geode->setEffect(material->get_one_effect(static_cast<int>(x)));
    }
    return geode;
}

// One geode per bin, in a group "surfaceGeometryGroup" when there are
// several; null for no bin. geometryOf(bin, geode) gives the bin's geometry
// or null, and the x of its first corner.
template <typename Bins, typename FirstX, typename GeometryOf>
osg::ref_ptr<osg::Node> makeGeodes(const Bins& bins, const ZTMaterialCache* cache, FirstX&& firstX,
                                   GeometryOf&& geometryOf)
{
    if (bins.empty()) return nullptr;
    osg::ref_ptr<osg::Group> group;
    if (bins.size() > 1) {
        group = new osg::Group;
        group->setName("surfaceGeometryGroup");
    }
    osg::ref_ptr<EffectGeode> last;
    for (const auto& [name, bin] : bins) {
        osg::ref_ptr<EffectGeode> geode = materialGeode(name, cache, firstX(bin));
        if (osg::ref_ptr<osg::Geometry> geometry = geometryOf(bin, *geode)) {
            geode->generateVertexAttributes(geometry.get());
            geode->addDrawable(geometry.get());
        }
        if (group) group->addChild(geode.get());
        last = geode;
    }
    if (group) return group;
    return last;
}

} // namespace

bool ZTTileGeometryBin::insertSurfaceGeometry(const ZTBinObject& tile, const ZTMaterialCache* cache)
{
    // The corner memo serves each bin while all the groups it was given
    // carry the same texture units (bit 0: groups with one unit, bit 1:
    // groups with two).
    CornerMemo memo(tile.get_wgs84_nodes().size());
    struct BinMemo {
        uint32_t stamp;
        unsigned units;
    };
    std::map<const ZTMaterialTriangleBin*, BinMemo> binMemos;
    // The vertices the tile may still add, shared by the bins while they are
    // filled from it.
    const int64_t left = std::max<int64_t>(ZTTileBudget::tileLimit() - tile.get_build_bytes(), 0);
    const std::size_t allowed = static_cast<std::size_t>(left / MERGED_VERTEX_BYTES);
    std::size_t allowance = allowed;
    struct Release {
        std::map<std::string, ZTMaterialTriangleBin>& bins;
        ~Release()
        {
            for (auto& entry : bins) entry.second.setAllowance(nullptr);
        }
    } release{_bins};
    _mergedVertices = 0;
    bool inserted = false;
    try {
        inserted = forEachSurfaceGroup(tile, [&](Kind kind, const std::string& name, std::size_t i, const Group& g) {
            const auto scales = materialTexCoordScale(name, cache);
            ZTMaterialTriangleBin& bin = _bins[name];
            bin.setAllowance(&allowance);
            // A bin filled before this tile holds vertices of units unknown.
            const unsigned before = bin.vertices().empty() ? 0u : 3u;
            BinMemo& m =
                binMemos.try_emplace(&bin, BinMemo{static_cast<uint32_t>(binMemos.size() + 1), before}).first->second;
            if (g.v.size() >= 3) m.units |= g.t1.empty() ? 1u : 2u;
            GroupMemo groupMemo;
            if (m.units != 3) groupMemo = GroupMemo{&memo, m.stamp};
            appendGroup(kind, bin, g, tile, i, scales.first, scales.second, groupMemo);
        });
    } catch (const ZTTileBudget::Spent&) {
        throw ZTTileBudget::Spent(tile.get_build_bytes() + static_cast<int64_t>(allowed + 1) * MERGED_VERTEX_BYTES);
    }
    _mergedVertices = allowed - allowance;
    return inserted;
}

bool ZTTileGeometryBin::insertGroundGeometry(const ZTBinObject& tile, const ZTMaterialCache* cache)
{
    GroundTile ground(tile);
    // Each bin's stamp for this tile's vertices, given at its first group.
    std::map<const ZTMaterialPositionBin*, uint32_t> stamps;
    return forEachSurfaceGroup(tile, [&](Kind kind, const std::string& name, std::size_t i, const Group& g) {
        ZTMaterialPositionBin& bin = _groundBins[name];
        bin._stamp = stamps.try_emplace(&bin, static_cast<uint32_t>(stamps.size() + 1)).first->second;
        appendCheckedGroup(g, tile, i, [&] {
            const auto scales = materialTexCoordScale(name, cache);
            const GroupCorners corners(g, tile, scales.first, scales.second);
            if (ground.allFinite && corners.allCoordsFinite(ground.largestTexCoord))
                return appendGroundTriangles<false>(kind, *bin._positions, bin._indices, bin._stamp, ground,
                                                    corners, g.v.size());
            return appendGroundTriangles<true>(kind, *bin._positions, bin._indices, bin._stamp, ground, corners,
                                               g.v.size());
        });
    });
}

std::size_t ZTTileGeometryBin::groundTriangles() const
{
    std::size_t triangles = 0;
    for (const auto& entry : _groundBins) triangles += entry.second.indices().size() / 3;
    return triangles;
}

bool ZTTileGeometryBin::groundGeometryExact(const ZTBinObject& tile)
{
    // Only the vertices with a zero coordinate can differ in bits from an
    // equal one: those, by value (+0 for -0), next to each other.
    std::vector<std::array<float, 3>> zeros;
    for (const ZTVec3<double>& n : tile.get_wgs84_nodes()) {
        const std::array<float, 3> p{static_cast<float>(n.x()), static_cast<float>(n.y()), static_cast<float>(n.z())};
        if (p[0] == 0 || p[1] == 0 || p[2] == 0) zeros.push_back(p);
    }
    if (zeros.size() < 2) return true;
    auto value = [](const std::array<float, 3>& p) {
        return std::array<float, 3>{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};
    };
    std::sort(zeros.begin(), zeros.end(), [&](const auto& a, const auto& b) {
        return std::memcmp(value(a).data(), value(b).data(), sizeof a) < 0;
    });
    for (std::size_t i = 1; i < zeros.size(); ++i)
        if (value(zeros[i]) == value(zeros[i - 1]) && std::memcmp(zeros[i].data(), zeros[i - 1].data(), sizeof zeros[i]))
            return false;
    return true;
}

osg::ref_ptr<osg::Node> ZTTileGeometryBin::makeSurfaceGeometry(const ZTMaterialCache* cache, bool useVBOs) const
{
    return makeGeodes(
        _bins, cache,
        [](const ZTMaterialTriangleBin& bin) {
            return bin.triangles().empty() ? 0.0 : double(bin.vertices()[bin.triangles()[0][0]].position.x());
        },
        [&](const ZTMaterialTriangleBin& bin, const EffectGeode& geode) {
            const Effect* effect = geode.getEffect();
            const bool withNormals = !effect || effect->getGeneratorAttribute(Effect::NORMAL) == -1;
            return bin.makeGeometry(useVBOs, withNormals);
        });
}

osg::ref_ptr<osg::Node> ZTTileGeometryBin::makeGroundGeometry(const ZTMaterialCache* cache) const
{
    return makeGeodes(
        _groundBins, cache,
        [](const ZTMaterialPositionBin& bin) {
            return bin.indices().empty() ? 0.0 : double(bin.positions()[bin.indices()[0]].x());
        },
        [](const ZTMaterialPositionBin& bin, const EffectGeode&) { return bin.makeGeometry(); });
}

} // namespace zentor
