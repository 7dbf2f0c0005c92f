/*
 * Turns generated scenery into files and remembers whether a write failed. For a tile, vertices
 * are added to Lists first, groups are then built from the returned indices, and store copies the
 * finished lists and a bounding sphere into the tile before writeTile saves it. An AcModel
 * collects materials and objects in memory, and text() serialises them for writeText. Write
 * failures do not stop the run: both writers set one shared flag, which failed() reports.
 */
#include <tests/tools/mkscenery/scenery_writer.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <zentor/misc/ZTPath.hxx>

namespace mkscenery {

namespace {

// Set by either writer and not reset, so one failure still shows after later writes succeed.
bool g_failed = false;

} // namespace

void writeText(const std::string& path, const std::string& text)
{
    // The folders must exist first, because opening an ofstream does not create them.
    ZTPath(path).create_dir(0755);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so an error that appears only then, such as a
    // full disk, is still caught.
    out.close();
    if (!out) {
        std::cerr << "zt-scene-mkscenery: cannot write " << path << "\n";
        g_failed = true;
    }
}

void writeTile(ZTBinObject& tile, const std::string& path)
{
    tile.set_creation_time(CREATED);
    if (!tile.write_bin_file(ZTPath(path))) {
        std::cerr << "zt-scene-mkscenery: cannot write " << path << "\n";
        g_failed = true;
    }
}

bool failed()
{
    return g_failed;
}

ZTVec3<float> upAt(double lonDeg, double latDeg)
{
    const double lon = lonDeg * M_PI / 180.0, lat = latDeg * M_PI / 180.0;
    // Longitude 0, latitude 0 gives (1, 0, 0); latitude 90 gives (0, 0, 1) within rounding.
    return ZTVec3<float>(static_cast<float>(std::cos(lat) * std::cos(lon)),
                         static_cast<float>(std::cos(lat) * std::sin(lon)),
                         static_cast<float>(std::sin(lat)));
}

// Position, cartesian node and normal are pushed together, so one index fits all three lists;
// pushing to one alone would shift the rest.
int32_t Lists::add(double lonDeg, double latDeg, double elevation, const ZTVec3<float>& normal)
{
    const ZTGeod g = ZTGeod::fromDegM(lonDeg, latDeg, elevation);
    geods.push_back(g);
    nodes.push_back(ZTGeodesy::geodToCart(g));
    normals.push_back(normal);
    return static_cast<int32_t>(nodes.size() - 1);
}

int32_t Lists::add(double lonDeg, double latDeg, double elevation)
{
    return add(lonDeg, latDeg, elevation, upAt(lonDeg, latDeg));
}

int_list Lists::texcoordsFor(const ZTBucket& bucket, const int_list& vertices)
{
    return texcoordsOf(ztComputeTexCoords(bucket, geods, vertices, 1.0));
}

// Equal coordinates are not merged. Indices start at the list's current size: with 10 entries
// present, three more return 10, 11 and 12.
int_list Lists::texcoordsOf(const std::vector<ZTVec2<float>>& coords)
{
    int_list indices;
    for (const ZTVec2<float>& t : coords) {
        indices.push_back(static_cast<int32_t>(texcoords.size()));
        texcoords.push_back(t);
    }
    return indices;
}

// Call this after the last add, since the radius is the distance from the centre to the farthest
// node present. With no nodes it is 0.
void Lists::store(ZTBinObject& tile, const ZTGeod& centre)
{
    const ZTVec3<double> c = ZTGeodesy::geodToCart(centre);
    double radius = 0;
    for (const ZTVec3<double>& n : nodes) radius = std::max(radius, dist(n, c));
    tile.set_gbs_center(c);
    tile.set_gbs_radius(static_cast<float>(radius));
    tile.set_wgs84_nodes(nodes);
    tile.set_normals(normals);
    tile.set_texcoords(texcoords);
}

ZTBinTriangleGroup triangles(Lists& lists, const ZTBucket& bucket, const std::string& material,
                             const int_list& vertices)
{
    ZTBinTriangleGroup g;
    g.material = material;
    g.vertices = vertices;
    g.normals = vertices;
    g.texcoords[0] = lists.texcoordsFor(bucket, vertices);
    return g;
}

// The six lists grow together, so entry k in each describes the same group.
void pushGroup(ZTBinGroups& groups, const ZTBinTriangleGroup& g)
{
    groups.materials.push_back(g.material);
    groups.vertices.push_back(g.vertices);
    groups.normals.push_back(g.normals);
    groups.colors.push_back(g.colors);
    groups.texcoords.push_back(g.texcoords);
    groups.attributes.push_back(g.attributes);
}

// Ambient is half the colour and emission is the colour times `emissive`: red 0.8 with 0.5 gives
// 0.4 for both. The returned index is the material's place in the output order.
int AcModel::material(const std::string& name, double r, double g, double b, double emissive)
{
    std::ostringstream m;
    m << "MATERIAL \"" << name << "\" rgb " << r << " " << g << " " << b << "  amb " << r * 0.5 << " "
      << g * 0.5 << " " << b * 0.5 << "  emis " << r * emissive << " " << g * emissive << " " << b * emissive
      << "  spec 0.1 0.1 0.1  shi 16  trans 0";
    materials_.push_back(m.str());
    return static_cast<int>(materials_.size() - 1);
}

void AcModel::object(const std::string& name)
{
    objects_.push_back(Object{name, {}, {}});
}

int AcModel::vertex(const Point& p)
{
    // Needs an earlier object() call, as back() on an empty list is undefined. Indices restart at
    // 0 in each object.
    objects_.back().vertices.push_back(p);
    return static_cast<int>(objects_.back().vertices.size() - 1);
}

void AcModel::surface(int flags, int material, std::vector<int> refs)
{
    objects_.back().surfaces.push_back(Surface{flags, material, std::move(refs)});
}

void AcModel::box(int material, const Point& low, const Point& high)
{
    int v[8];
    // Bits 0, 1 and 2 of k pick high x, y and z: corner 5 is high x, low y, high z.
    for (int k = 0; k < 8; ++k)
        v[k] = vertex(Point(k & 1 ? high.x() : low.x(), k & 2 ? high.y() : low.y(), k & 4 ? high.z() : low.z()));
    // Faces wound counter-clockwise seen from outside.
    surface(0x00, material, {v[0], v[4], v[6], v[2]});  // -x
    surface(0x00, material, {v[1], v[3], v[7], v[5]});  // +x
    surface(0x00, material, {v[0], v[1], v[5], v[4]});  // -y
    surface(0x00, material, {v[2], v[6], v[7], v[3]});  // +y
    surface(0x00, material, {v[0], v[2], v[3], v[1]});  // -z
    surface(0x00, material, {v[4], v[5], v[7], v[6]});  // +z
}

void AcModel::prism(int material, const Point& base, double bottomRadius, double topRadius, double height,
                    int sides)
{
    std::vector<int> bottom, top;
    for (int k = 0; k < sides; ++k) {
        const double a = 2 * M_PI * k / sides;
        // Negating z makes the angle run counter-clockwise seen from above, so the sides and the
        // top face outward.
        bottom.push_back(vertex(base + Point(bottomRadius * std::cos(a), 0, -bottomRadius * std::sin(a))));
        top.push_back(vertex(base + Point(topRadius * std::cos(a), height, -topRadius * std::sin(a))));
    }
    for (int k = 0; k < sides; ++k) {
        // Wraps the last side to the first corner: with 12 sides, 11 joins 0.
        const int j = (k + 1) % sides;
        // 0x10 asks for smooth shading, which rounds the sides, while the cap stays flat.
        surface(0x10, material, {bottom[k], bottom[j], top[j], top[k]});
    }
    surface(0x00, material, top);
}

void AcModel::polygon(int material, const std::vector<Point>& corners)
{
    std::vector<int> refs;
    for (const Point& p : corners) refs.push_back(vertex(p));
    surface(0x20, material, refs);
}

void AcModel::line(const Point& a, const Point& b)
{
    // Braced arguments are evaluated left to right, so `a` gets the lower index and the line keeps
    // its direction. It uses material 0, so the model needs at least one.
    surface(0x02, 0, {vertex(a), vertex(b)});
}

std::string AcModel::text() const
{
    std::ostringstream out;
    out << "AC3Db\n";
    for (const std::string& m : materials_) out << m << "\n";
    // The format reads counts before contents, so each must match what follows.
    out << "OBJECT world\nkids " << objects_.size() << "\n";
    for (const Object& o : objects_) {
        out << "OBJECT poly\nname \"" << o.name << "\"\nnumvert " << o.vertices.size() << "\n";
        for (const Point& p : o.vertices) out << p.x() << " " << p.y() << " " << p.z() << "\n";
        out << "numsurf " << o.surfaces.size() << "\n";
        for (const Surface& s : o.surfaces) {
            char flags[8];
            std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(s.flags));
            out << "SURF " << flags << "\nmat " << s.material << "\nrefs " << s.refs.size() << "\n";
            for (int r : s.refs) out << r << " 0 0\n";
        }
        out << "kids 0\n";
    }
    return out.str();
}

} // namespace mkscenery
