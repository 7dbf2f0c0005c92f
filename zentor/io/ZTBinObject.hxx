// One binary terrain tile (.bqx, usually gzip-compressed) in memory, with its
// reader and writer.
//
// File layout (little-endian): a header word 'Z' 'T' version (on disk the
// bytes: version low, version high, 0x54, 0x5A), a creation time, the object
// count, then the objects. Each object is a type byte, a property count, an
// element count, the properties (type byte, byte count, bytes) and the
// elements (byte count, bytes). Types 0-6 are the bounding sphere and the
// shared lists (vertices, normals, texture coordinates, colours, attribute
// values); types 9-12 are groups of points, triangles, strips and fans whose
// elements hold index tuples into those lists. Versions below 7 count in
// signed 16 bits, 7-9 in unsigned 16 bits, 10 and above in 32 bits (indices
// are 32 bits from 10 on, else 16). The writer produces versions 7 and 10.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zentor/math/ZTGeod.hxx>
#include <zentor/math/ZTVec2.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/math/ZTVec4.hxx>
#include <zentor/misc/ZTPath.hxx>

class ZTBucket;

// Index mask bits of a geometry object.
enum {
    ZT_IDX_VERTICES = 0x01,
    ZT_IDX_NORMALS = 0x02,
    ZT_IDX_COLORS = 0x04,
    ZT_IDX_TEXCOORDS_0 = 0x08,
    ZT_IDX_TEXCOORDS_1 = 0x10,
    ZT_IDX_TEXCOORDS_2 = 0x20,
    ZT_IDX_TEXCOORDS_3 = 0x40
};

// The growable byte buffer of the reader: grows by doubling, never beyond
// 268435456 bytes, and does not keep its contents when it grows.
class ztSimpleBuffer {
public:
    static constexpr uint32_t MAX_SIZE = 0x10000000;

    explicit ztSimpleBuffer(uint32_t capacity = 32768);
    // Throws zt_io_exception beyond MAX_SIZE.
    void resize(uint32_t n);
    char* get_ptr() { return _data.get(); }
    const char* get_ptr() const { return _data.get(); }
    uint32_t get_size() const { return _capacity; }

private:
    std::unique_ptr<char[]> _data;
    uint32_t _capacity = 0;
};

using int_list = std::vector<int32_t>;
using group_list = std::vector<int_list>;
using tci_list = std::array<int_list, 4>;       // texture coordinate sets 0-3
using vai_list = std::array<int_list, 8>;       // attribute index lists 0-7
using group_tci_list = std::vector<tci_list>;
using group_vai_list = std::vector<vai_list>;
using string_list = std::vector<std::string>;

// The groups of one geometry type: parallel lists, one entry per group
// (texcoords and attributes may be empty for the whole type).
struct ZTBinGroups {
    group_list vertices;
    group_list normals;
    group_list colors;
    group_tci_list texcoords;
    group_vai_list attributes;
    string_list materials;

    std::size_t size() const { return vertices.size(); }
    void clear();
};

struct ZTBinPointGroup {
    std::string material;
    int_list vertices, normals, colors;
};

struct ZTBinTriangleGroup {
    std::string material;
    int_list vertices, normals, colors;
    tci_list texcoords;
    vai_list attributes;
};

// Every index of the list names one of `size` entries (none is negative
// or size or more); true for an empty list.
bool ztIndicesBelow(const int_list& list, std::size_t size);

// The number of maximal runs of equal consecutive names, and the length of
// the longest (both 0 for an empty list).
std::size_t ztCountMaterialRuns(const string_list& materials);
std::size_t ztLongestMaterialRun(const string_list& materials);

// Texture coordinates that follow the ground: longitude and latitude scaled
// to kilometres at the tile's latitude (times scale, units per km) and moved
// towards the origin so that the values stay small; one entry per index.
std::vector<ZTVec2<float>> ztComputeTexCoords(double centerLat, const std::vector<ZTGeod>& nodes,
                                              const int_list& indices, double scale);
std::vector<ZTVec2<float>> ztComputeTexCoords(const ZTBucket& bucket,
                                              const std::vector<ZTGeod>& nodes,
                                              const int_list& indices, double scale);

// What reading terrain tiles may build, in bytes: a tile's lists and groups
// as read and the surface made of them (merged vertices, triangles, draw
// indices, bounding volumes), estimated from the counts in the file before
// anything is allocated for them. The largest real tiles inflate to a few
// tens of MB and build a few hundred MB by this estimate; a tile beyond its
// budget is refused whole, with an alert naming the file and the budget.
//
// An STG read holds an Account over its tiles: while it lives, every tile
// read on its thread is charged to it as well, so that one index naming the
// same tile over and over builds no more than INDEX_BYTES in all.
class ZTTileBudget {
public:
    static constexpr int64_t TILE_BYTES = int64_t(512) << 20;
    static constexpr int64_t INDEX_BYTES = int64_t(768) << 20;

    // What one entry of the file builds. A vertex: its position (three
    // doubles), its orthophoto coordinates and its record in the surface or
    // ground merge. A tuple of a group: 4 bytes for each index list it
    // fills, and its share of the triangles made of it (24 bytes in the
    // bin, 12 of draw indices, the rest for bounding volumes); a point:
    // its light. A group: the list headers of its six parallel lists.
    static constexpr int64_t VERTEX_BYTES = 64;
    static constexpr int64_t NORMAL_BYTES = 12;
    static constexpr int64_t TEXCOORD_BYTES = 8;
    static constexpr int64_t COLOR_BYTES = 16;
    static constexpr int64_t ATTRIBUTE_BYTES = 4;
    static constexpr int64_t TRIANGLE_BYTES = 96;
    static constexpr int64_t POINT_BYTES = 64;
    static constexpr int64_t GROUP_BYTES = 392;

    // The account of the outermost STG read on this thread, named by its
    // file; one made inside another is the same account.
    class Account {
    public:
        explicit Account(const std::string& name);
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

    private:
        bool _outermost;
    };

    // What a tile read now on this thread may build: TILE_BYTES, or what is
    // left of this thread's account when that is less.
    static int64_t tileLimit();
    // Charges a tile that was kept to this thread's account, if any.
    static void charge(int64_t bytes);
    // Alerts that the tile at path is refused, having counted at least
    // `bytes` against tileLimit(), and throws a zt_io_exception saying so.
    [[noreturn]] static void refuse(const std::string& path, int64_t bytes);

    // Thrown by a builder that finds the tile beyond its limit after it was
    // read; the reader of the tile, which knows its file, refuses it.
    struct Spent : std::runtime_error {
        explicit Spent(int64_t b) : std::runtime_error("tile beyond its build budget"), bytes(b) {}
        int64_t bytes;
    };
};

class ZTBinObject {
public:
    // The most a tile may hold, inflated: far above any real tile (whose
    // lists take a few times this in memory), far below what a small gzip
    // file can inflate to.
    static constexpr int64_t MAX_TILE_BYTES = int64_t(1) << 28;
    // The most group elements (of point, triangle, strip and fan objects
    // together) a tile may hold: each group costs some hundred bytes of lists
    // however small it is.
    static constexpr std::size_t MAX_TILE_GROUPS = std::size_t(1) << 20;

    ZTBinObject() = default;

    // Reads the file (or the file with ".gz" appended). True on success;
    // every failure throws: zt_io_exception for unreadable, truncated or
    // malformed files (indices outside their lists included), zt_exception
    // for a geometry object without index bits. "Bad BQX data in <path>: ..."
    // says what is wrong with a malformed tile: among others counts that the
    // bytes left cannot hold (checked before anything is allocated for them)
    // and tiles beyond MAX_TILE_BYTES or MAX_TILE_GROUPS.
    bool read_bin(const ZTPath& path);

    // Writes an earth-centred object (nodes minus gbs_center are stored),
    // creating the directory; false when the file cannot be written or the
    // groups are inconsistent.
    bool write_bin_file(const ZTPath& path);
    // Writes base/<bucket path>/name.gz.
    bool write_bin(const std::string& base, const std::string& name, const ZTBucket& b);
    // A compressed text dump at base/<bucket path>/name.gz.
    bool write_ascii(const std::string& base, const std::string& name, const ZTBucket& b);

    bool add_point_group(const ZTBinPointGroup& group);
    bool add_triangle_group(const ZTBinTriangleGroup& group);

    uint16_t get_version() const { return version; }
    // What the last read counted against the tile budget (ZTTileBudget).
    int64_t get_build_bytes() const { return build_bytes; }
    // The creation time the writer stores (seconds since 1970); 0, the
    // default, stores the time of writing. Generated scenery sets a fixed one
    // so that the same input writes the same bytes.
    void set_creation_time(int32_t t) { creation_time = t; }
    int32_t get_creation_time() const { return creation_time; }
    const ZTVec3<double>& get_gbs_center() const { return gbs_center; }
    void set_gbs_center(const ZTVec3<double>& c) { gbs_center = c; }
    float get_gbs_radius() const { return gbs_radius; }
    void set_gbs_radius(float r) { gbs_radius = r; }

    const std::vector<ZTVec3<double>>& get_wgs84_nodes() const { return nodes; }
    const std::vector<ZTVec3<double>>& get_nodes() const { return nodes; }
    void set_wgs84_nodes(const std::vector<ZTVec3<double>>& n) { nodes = n; }
    void set_wgs84_nodes(std::vector<ZTVec3<double>>&& n) { nodes = std::move(n); }
    void set_nodes(const std::vector<ZTVec3<double>>& n) { nodes = n; }
    // The vertex and normal lists to change in place (a reader taking the
    // tile into a frame of its own).
    std::vector<ZTVec3<double>>& edit_wgs84_nodes() { return nodes; }
    std::vector<ZTVec3<float>>& edit_normals() { return normals; }
    const std::vector<ZTVec4<float>>& get_colors() const { return colors; }
    void set_colors(const std::vector<ZTVec4<float>>& c) { colors = c; }
    const std::vector<ZTVec3<float>>& get_normals() const { return normals; }
    void set_normals(const std::vector<ZTVec3<float>>& n) { normals = n; }
    void set_normals(std::vector<ZTVec3<float>>&& n) { normals = std::move(n); }
    const std::vector<ZTVec2<float>>& get_texcoords() const { return texcoords; }
    void set_texcoords(const std::vector<ZTVec2<float>>& t) { texcoords = t; }
    const std::vector<ZTVec2<float>>& get_orthophoto_texcoords() const { return orthophoto_texcoords; }
    void set_orthophoto_texcoords(const std::vector<ZTVec2<float>>& t) { orthophoto_texcoords = t; }
    void set_orthophoto_texcoords(std::vector<ZTVec2<float>>&& t) { orthophoto_texcoords = std::move(t); }
    const std::vector<float>& get_attr_floats() const { return attr_floats; }
    const std::vector<int32_t>& get_attr_ints() const { return attr_ints; }

    // The groups of each geometry type.
    const ZTBinGroups& points() const { return pts; }
    const ZTBinGroups& triangles() const { return tris; }
    const ZTBinGroups& strips() const { return strps; }
    const ZTBinGroups& fans() const { return fns; }
    ZTBinGroups& points() { return pts; }
    ZTBinGroups& triangles() { return tris; }
    ZTBinGroups& strips() { return strps; }
    ZTBinGroups& fans() { return fns; }

    const group_list& get_pt_vertices() const { return pts.vertices; }
    const group_list& get_pt_normals() const { return pts.normals; }
    const group_list& get_pt_colors() const { return pts.colors; }
    const group_tci_list& get_pt_texcoords() const { return pts.texcoords; }
    const group_vai_list& get_pt_attributes() const { return pts.attributes; }
    const string_list& get_pt_materials() const { return pts.materials; }
    const group_list& get_tri_vertices() const { return tris.vertices; }
    const group_list& get_tri_normals() const { return tris.normals; }
    const group_list& get_tri_colors() const { return tris.colors; }
    const group_tci_list& get_tri_texcoords() const { return tris.texcoords; }
    const group_vai_list& get_tri_attributes() const { return tris.attributes; }
    const string_list& get_tri_materials() const { return tris.materials; }
    const group_list& get_strip_vertices() const { return strps.vertices; }
    const group_list& get_strip_normals() const { return strps.normals; }
    const group_list& get_strip_colors() const { return strps.colors; }
    const group_tci_list& get_strip_texcoords() const { return strps.texcoords; }
    const group_vai_list& get_strip_attributes() const { return strps.attributes; }
    const string_list& get_strip_materials() const { return strps.materials; }
    const group_list& get_fan_vertices() const { return fns.vertices; }
    const group_list& get_fan_normals() const { return fns.normals; }
    const group_list& get_fan_colors() const { return fns.colors; }
    const group_tci_list& get_fan_texcoords() const { return fns.texcoords; }
    const group_vai_list& get_fan_attributes() const { return fns.attributes; }
    const string_list& get_fan_materials() const { return fns.materials; }

private:
    class Reader;
    class Writer;

    void clear();
    // One geometry object (types 9 to 12) into the groups of its type.
    static void read_object(Reader& in, int type, int64_t nproperties, int64_t nelements,
                            ZTBinGroups& groups);
    // The objects of one geometry type: one per run of groups with one
    // material, one element per group.
    static void write_objects(Writer& out, int type, const ZTBinGroups& groups);

    uint16_t version = 0;
    int32_t creation_time = 0;
    int64_t build_bytes = 0;
    ZTVec3<double> gbs_center;
    float gbs_radius = 0.0f;
    std::vector<ZTVec3<double>> nodes;
    std::vector<ZTVec4<float>> colors;
    std::vector<ZTVec3<float>> normals;
    std::vector<ZTVec2<float>> texcoords;
    std::vector<ZTVec2<float>> orthophoto_texcoords;
    std::vector<float> attr_floats;
    std::vector<int32_t> attr_ints;
    ZTBinGroups pts, tris, strps, fns;
};
