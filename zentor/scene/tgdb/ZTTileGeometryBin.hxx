// The surface of a binary terrain tile sorted by material.
//
// The bin takes a tile's triangle, strip and fan groups (vertices already in
// the tile's local frame), turns them into plain triangle lists with shared
// vertices, one list per material, and builds one EffectGeode per material
// carrying the material's effect:
//
//   osg::ref_ptr<ZTTileGeometryBin> bin = new ZTTileGeometryBin;
//   if (bin->insertSurfaceGeometry(tile, cache.get()))
//       surface = bin->makeSurfaceGeometry(cache.get(), useVBOs);
//
// For a read made for ground queries only, insertGroundGeometry and
// makeGroundGeometry build the same nodes over positions and triangles
// alone (ZTMaterialPositionBin), when groundGeometryExact says they give
// the corners the full merge would.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <osg/Array>
#include <osg/Geometry>
#include <osg/Node>
#include <osg/Referenced>
#include <osg/Vec2f>
#include <osg/Vec3f>
#include <osg/ref_ptr>

class ZTBinObject;
class ZTMaterialCache;

namespace zentor {

struct ZTSurfaceVertex {
    osg::Vec3f position;
    osg::Vec3f normal;
    osg::Vec2f texCoord[4];
    osg::Vec2f orthoTexCoord;
    int textureUnitMask = 0;

    // Position, normal, then the coordinates of the units both vertices
    // carry; the orthophoto coordinate takes no part.
    bool operator<(const ZTSurfaceVertex& rhs) const;
    // Neither orders before the other.
    bool equivalent(const ZTSurfaceVertex& rhs) const { return !(*this < rhs) && !(rhs < *this); }
    // Of position and normal only, so equivalent vertices hash alike
    // whatever texture units they carry.
    std::size_t hash() const;
};

class ZTMaterialTriangleBin {
public:
    using Triangle = std::array<uint64_t, 3>;

    // The index of an equal vertex already held, else of the vertex appended.
    // With an allowance set, appending takes one from it, and throws
    // ZTTileBudget::Spent when none is left.
    uint64_t insertVertex(const ZTSurfaceVertex& vertex);
    // The count of vertices this bin and others filled with it may still
    // append (shared by them); null for no limit.
    void setAllowance(std::size_t* left) { _allowance = left; }
    void insertTriangle(uint64_t a, uint64_t b, uint64_t c) { _triangles.push_back({a, b, c}); }
    // Room for `more` triangles and vertices (growing at least twofold).
    void reserve(std::size_t moreTriangles, std::size_t moreVertices);
    void setHasSecondTexCoords() { _hasSecondTexCoords = true; }

    const std::vector<ZTSurfaceVertex>& vertices() const { return _vertices; }
    const std::vector<Triangle>& triangles() const { return _triangles; }
    bool hasSecondTexCoords() const { return _hasSecondTexCoords; }

    // Null when the bin holds no triangle.
    osg::ref_ptr<osg::Geometry> makeGeometry(bool useVBOs, bool withNormals) const;

private:
    // Every vertex is used, and the triangles use them first in the order
    // they are held (as the bin fills when vertices are entered for the
    // triangle that uses them).
    bool usedInFirstUseOrder() const;

    std::vector<ZTSurfaceVertex> _vertices;
    std::vector<Triangle> _triangles;
    // An open-addressing table of the vertices by hash: each used slot holds
    // the low 32 bits of a vertex's hash above its index + 1 (0 is a free
    // slot); at most half the slots are used.
    std::vector<uint64_t> _slots;
    bool _hasSecondTexCoords = false;
    std::size_t* _allowance = nullptr;
};

// What ground queries see of one material's surface: the positions of the
// corners of the triangles a ZTMaterialTriangleBin would hold for the same
// groups, corner by corner in the same order, without normals, texture
// coordinates or colours. Each tile vertex a triangle uses is one position
// (positions that a full merge keeps apart, by normal or coordinates, are
// one here).
class ZTMaterialPositionBin {
public:
    ZTMaterialPositionBin();

    const osg::Vec3Array& positions() const { return *_positions; }
    // Three per triangle, into positions().
    const std::vector<uint32_t>& indices() const { return _indices; }

    // Null when the bin holds no triangle.
    osg::ref_ptr<osg::Geometry> makeGeometry() const;

private:
    friend class ZTTileGeometryBin;

    osg::ref_ptr<osg::Vec3Array> _positions;
    std::vector<uint32_t> _indices;
    // Tells the tile vertices entered here from those of other bins.
    uint32_t _stamp = 0;
};

// The texture scales of units 0 and 1 for a material: 1000 / xsize and
// 1000 / ysize for unit 0 (1 where a size is not positive or the material is
// unknown), (1, 1) for unit 1.
std::pair<osg::Vec2f, osg::Vec2f> materialTexCoordScale(const std::string& name, const ZTMaterialCache* cache);

class ZTTileGeometryBin : public osg::Referenced {
public:
    // What one merged vertex builds: itself, its slots in the bin's table,
    // its entries in the drawn arrays and in the bounding volumes.
    static constexpr int64_t MERGED_VERTEX_BYTES = sizeof(ZTSurfaceVertex) + 16 + 48 + 12;
    // What ground queries build of a triangle of the position bins beyond
    // the tile's lists: its place in the tree made for the queries.
    static constexpr int64_t GROUND_TRIANGLE_BYTES = 64;

    // False, with an alert, when the tile has fewer normal or texture index
    // groups of a kind than vertex index groups; the kinds before stay in.
    // Groups that index outside the tile's lists are left out and logged,
    // as are triangles with a coordinate that is not finite.
    // Throws ZTTileBudget::Spent, with the bytes counted, when the merged
    // vertices would take the tile beyond what the tile read may still
    // build (ZTTileBudget::tileLimit() less what the tile's read counted).
    bool insertSurfaceGeometry(const ZTBinObject& tile, const ZTMaterialCache* cache);
    // The vertices the last insertSurfaceGeometry merged into the bins.
    std::size_t mergedVertices() const { return _mergedVertices; }
    // One EffectGeode per material, in a group "surfaceGeometryGroup" when
    // there are several; null when the bin holds no material.
    osg::ref_ptr<osg::Node> makeSurfaceGeometry(const ZTMaterialCache* cache, bool useVBOs) const;

    // For a read made for ground queries only: the groups insertSurfaceGeometry
    // would take, with the same triangles left out and the same messages,
    // into position bins (ZTMaterialPositionBin).
    bool insertGroundGeometry(const ZTBinObject& tile, const ZTMaterialCache* cache);
    // The triangles of the position bins.
    std::size_t groundTriangles() const;
    // The nodes makeSurfaceGeometry would make, named and with materials
    // alike, each over its position bin's geometry.
    osg::ref_ptr<osg::Node> makeGroundGeometry(const ZTMaterialCache* cache) const;
    // Whether position bins give exactly the corner positions of the full
    // merge: not when two of the tile's vertices are equal only up to the
    // sign of a zero coordinate (the merge would give the second the first's
    // bits).
    static bool groundGeometryExact(const ZTBinObject& tile);

    static void appendTriangleGroup(ZTMaterialTriangleBin& bin, const ZTBinObject& tile, std::size_t group,
                                    const osg::Vec2f& scale0, const osg::Vec2f& scale1);
    static void appendStripGroup(ZTMaterialTriangleBin& bin, const ZTBinObject& tile, std::size_t group,
                                 const osg::Vec2f& scale0, const osg::Vec2f& scale1);
    static void appendFanGroup(ZTMaterialTriangleBin& bin, const ZTBinObject& tile, std::size_t group,
                               const osg::Vec2f& scale0, const osg::Vec2f& scale1);

    const std::map<std::string, ZTMaterialTriangleBin>& materialBins() const { return _bins; }
    const std::map<std::string, ZTMaterialPositionBin>& groundBins() const { return _groundBins; }

protected:
    ~ZTTileGeometryBin() override = default;

private:
    std::map<std::string, ZTMaterialTriangleBin> _bins;
    std::map<std::string, ZTMaterialPositionBin> _groundBins;
    std::size_t _mergedVertices = 0;
};

} // namespace zentor
