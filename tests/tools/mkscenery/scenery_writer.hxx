// The pieces the scenery generator writes its files with: text files, binary
// tiles, the vertex lists of a tile with their triangle groups, and AC3D
// models made of boxes, prisms and flat polygons.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>

namespace mkscenery {

constexpr int32_t CREATED = 1798761600;  // fixed creation time of every tile

// Writes a text file (folders made on the way); a failure is reported and
// remembered for the exit status.
void writeText(const std::string& path, const std::string& text);
// Writes a tile with the fixed creation time.
void writeTile(ZTBinObject& tile, const std::string& path);
// True once a write failed.
bool failed();

// The unit vector away from the earth's centre at a position (degrees).
ZTVec3<float> upAt(double lonDeg, double latDeg);

// The vertex lists of one tile: a vertex and its normal share an index.
struct Lists {
    std::vector<ZTVec3<double>> nodes;
    std::vector<ZTVec3<float>> normals;
    std::vector<ZTGeod> geods;
    std::vector<ZTVec2<float>> texcoords;

    int32_t add(double lonDeg, double latDeg, double elevation, const ZTVec3<float>& normal);
    int32_t add(double lonDeg, double latDeg, double elevation);
    // Texture coordinates of the vertices of one group, appended to the list;
    // returns their indices.
    int_list texcoordsFor(const ZTBucket& bucket, const int_list& vertices);
    // Given texture coordinates, appended; returns their indices.
    int_list texcoordsOf(const std::vector<ZTVec2<float>>& coords);
    // Stores the lists and a bounding sphere around `centre` in the tile.
    void store(ZTBinObject& tile, const ZTGeod& centre);
};

// A triangle group of one material whose normals share the vertex indices
// and whose texture coordinates are computed from the vertices' positions.
ZTBinTriangleGroup triangles(Lists& lists, const ZTBucket& bucket, const std::string& material,
                             const int_list& vertices);
// Appends a group to a tile's strips or fans.
void pushGroup(ZTBinGroups& groups, const ZTBinTriangleGroup& g);

// An AC3D model under construction. Coordinates are the format's own: y up;
// a model placed by a scenery file looks with its +x to the south and its
// -z to the east.
class AcModel {
public:
    using Point = ZTVec3<double>;

    // Adds a material and returns its index.
    int material(const std::string& name, double r, double g, double b, double emissive = 0);
    // Starts an object; the shapes that follow belong to it.
    void object(const std::string& name);
    // A box from `low` to `high`, flat shaded.
    void box(int material, const Point& low, const Point& high);
    // A vertical prism or frustum of `sides` sides around the y axis through
    // `base`, radii at the bottom and the top, closed at the top.
    void prism(int material, const Point& base, double bottomRadius, double topRadius, double height,
               int sides);
    // A flat polygon, drawn from both sides.
    void polygon(int material, const std::vector<Point>& corners);
    // A line from `a` to `b` (an animation axis).
    void line(const Point& a, const Point& b);
    std::string text() const;

private:
    struct Surface {
        int flags;
        int material;
        std::vector<int> refs;
    };
    struct Object {
        std::string name;
        std::vector<Point> vertices;
        std::vector<Surface> surfaces;
    };
    int vertex(const Point& p);
    void surface(int flags, int material, std::vector<int> refs);

    std::vector<std::string> materials_;
    std::vector<Object> objects_;
};

} // namespace mkscenery
