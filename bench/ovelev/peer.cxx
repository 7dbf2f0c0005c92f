// The peer of the whole-program benchmarks: ovelev's query protocol answered
// the plain OpenSceneGraph way. It reads the scenery's index files and tiles
// itself (peer_tiles.hxx) into one osg::Group, keeps a tile while queries use
// it (dropped after --expire N queries without use, as ovelev's pages are;
// 0 keeps every tile), and answers each vertical segment with osgUtil's
// LineSegmentIntersector over the tiles' KdTrees, shifting it sideways as
// ovelev does when it finds a hole.
//
//   ovelev-peer [--expire N] [--print-solidness] [--ov-root DIR] [--ov-scenery DIR] < queries
//
// Solidness: the material library file of the data root, read here with
// expat. A material is solid unless its <solid> says "false" or "0", or
// names a property (no property is set in these runs); regions and their
// conditions are not looked at: a later definition of a name wins.
#include <expat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/math/ZTGeodesy.hxx>

#include "peer_tiles.hxx"

namespace {

struct MaterialReader {
    std::map<std::string, bool> solid;
    std::vector<std::string> path, names;
    std::string text;
    bool isSolid = true;

    static void start(void* self, const char* name, const char**)
    {
        auto& r = *static_cast<MaterialReader*>(self);
        r.path.push_back(name);
        r.text.clear();
        if (r.path.back() == "material") {
            r.names.clear();
            r.isSolid = true;
        }
        if (r.inMaterial(2) && r.path.back() == "property" && r.path[r.path.size() - 2] == "solid")
            r.isSolid = false;
    }
    static void end(void* self, const char*)
    {
        auto& r = *static_cast<MaterialReader*>(self);
        const std::string element = r.path.back();
        std::string value = r.text;
        value.erase(0, value.find_first_not_of(" \t\r\n"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        if (r.inMaterial(1) && element == "name") r.names.push_back(value);
        if (r.inMaterial(1) && element == "solid" && (value == "false" || value == "0")) r.isSolid = false;
        if (element == "material")
            for (const std::string& n : r.names) r.solid[n] = r.isSolid;
        r.path.pop_back();
        r.text.clear();
    }
    static void characters(void* self, const char* s, int n) { static_cast<MaterialReader*>(self)->text.append(s, n); }
    // The element at hand sits `depth` levels below a material.
    bool inMaterial(std::size_t depth) const { return path.size() > depth && path[path.size() - 1 - depth] == "material"; }
};

std::map<std::string, bool> readSolidness(const std::string& file)
{
    MaterialReader reader;
    std::ifstream in(file, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, MaterialReader::start, MaterialReader::end);
    XML_SetCharacterDataHandler(parser, MaterialReader::characters);
    XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1);
    XML_ParserFree(parser);
    return reader.solid;
}

struct Tile {
    osg::ref_ptr<osg::Group> node;
    unsigned lastUse = 0;
};

class Scenery {
public:
    Scenery(std::string root, unsigned expiry) : _root(std::move(root)), _expiry(expiry) {}
    osg::Group& scene() { return *_scene; }

    // A new query: tiles unused for `expiry` queries go.
    void nextQuery()
    {
        ++_stamp;
        if (_expiry == 0) return;
        for (auto it = _tiles.begin(); it != _tiles.end();)
            if (static_cast<int>(it->second.lastUse - (_stamp - _expiry)) < 0) {
                _scene->removeChild(it->second.node.get());
                it = _tiles.erase(it);
            } else {
                ++it;
            }
    }
    // Reads the terrain of the bucket under the point, unless it is there.
    void use(double lon, double lat)
    {
        const ZTBucket bucket(lon, lat);
        Tile& tile = _tiles[bucket.index()];
        tile.lastUse = _stamp;
        if (tile.node) return;
        tile.node = new osg::Group;
        const std::string dir = _root + "/Terrain/" + bucket.base_path() + "/";
        std::ifstream stg(dir + bucket.index_string() + ".stg");
        std::string line;
        while (std::getline(stg, line)) {
            std::istringstream words(line);
            std::string token, name;
            if (words >> token >> name && (token == "OBJECT_BASE" || token == "OBJECT"))
                if (osg::ref_ptr<osg::Node> node = ovelevpeer::readTile(dir + name)) tile.node->addChild(node.get());
        }
        _scene->addChild(tile.node.get());
    }

private:
    std::string _root;
    unsigned _expiry;
    unsigned _stamp = 0;
    std::map<long, Tile> _tiles;
    osg::ref_ptr<osg::Group> _scene = new osg::Group;
};

// The nearest hit of the segment shifted sideways by `offset` metres, as
// ovelev shifts it.
bool intersect(osg::Node& scene, const ZTVec3<double>& start, ZTVec3<double>& end, double offset,
               std::string& material)
{
    const ZTVec3<double> v = start - end;
    ZTVec3<double> p(0, 0, 0);
    const double ax = std::fabs(v.x()), ay = std::fabs(v.y()), az = std::fabs(v.z());
    if (ax > ay && ax > az)
        p = ZTVec3<double>(v.y() / v.x(), -1, 0) / std::sqrt(1 + v.y() / v.x() * (v.y() / v.x()));
    else if (ay > az)
        p = ZTVec3<double>(0, v.z() / v.y(), -1) / std::sqrt(1 + v.z() / v.y() * (v.z() / v.y()));
    else if (az > std::numeric_limits<double>::min())
        p = ZTVec3<double>(-1, 0, v.x() / v.z()) / std::sqrt(1 + v.x() / v.z() * (v.x() / v.z()));
    const ZTVec3<double> a = start + offset * p, b = end + offset * p;
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
        new osgUtil::LineSegmentIntersector(osg::Vec3d(a.x(), a.y(), a.z()), osg::Vec3d(b.x(), b.y(), b.z()));
    osgUtil::IntersectionVisitor visitor(intersector.get());
    scene.accept(visitor);
    if (!intersector->containsIntersections()) return false;
    const osgUtil::LineSegmentIntersector::Intersection& hit = intersector->getFirstIntersection();
    const osg::Vec3d w = hit.getWorldIntersectPoint();
    end = ZTVec3<double>(w.x(), w.y(), w.z());
    material = hit.drawable ? hit.drawable->getName() : std::string();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned expiry = 10;
    bool printSolidness = false;
    std::string root = std::getenv("OV_ROOT") ? std::getenv("OV_ROOT") : ".", scenery;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--expire" && i + 1 < argc) expiry = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--print-solidness") printSolidness = true;
        else if (a == "--ov-root" && i + 1 < argc) root = argv[++i];
        else if (a == "--ov-scenery" && i + 1 < argc) scenery = argv[++i];
    }
    if (scenery.empty()) scenery = root + "/Scenery";
    const std::map<std::string, bool> solid = readSolidness(root + "/Materials/default/materials.xml");
    Scenery tiles(scenery, expiry);

    std::ios::sync_with_stdio(false);
    std::string id;
    double lon, lat;
    while (std::cin >> std::ws && std::cin.peek() != std::char_traits<char>::eof()) {
        tiles.nextQuery();
        if (!(std::cin >> id >> lon >> lat)) return 1;
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        tiles.use(lon, lat);
        const ZTVec3<double> start = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, 10000));
        ZTVec3<double> end = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, -1000));
        std::string material;
        bool hit = intersect(tiles.scene(), start, end, 0, material);
        for (double offset = 1e-5; !hit && offset <= 1.0;) {
            hit = intersect(tiles.scene(), start, end, offset, material);
            offset += offset;
            if (hit || offset > 1.0)
                std::cerr << "Found hole of minimum diameter " << offset << "m at lon = " << lon
                          << "deg lat = " << lat << "deg" << std::endl;
        }
        std::cout << id << ": ";
        if (hit) {
            double elevation = ZTGeodesy::cartToGeod(end).getElevationM();
            if (std::fabs(elevation) < 0.0005) elevation = 0;
            std::cout << std::fixed << std::setprecision(3) << elevation;
            if (printSolidness) {
                auto it = solid.find(material);
                std::cout << (it != solid.end() && it->second ? " solid" : " -");
            }
        } else {
            std::cout << "-1000";
        }
        std::cout << std::endl;
    }
    return 0;
}
