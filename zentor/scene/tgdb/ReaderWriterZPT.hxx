// The paged whole-earth database (.zpt).
//
// No file of it exists on disk: every node is named by a rectangle of the
// earth on a 1/8° grid ("e008n46-2x2.zpt", "w180s90-360x180.zpt" or
// "earth.zpt" for the whole earth), and the reader builds the node for a name
// when asked. Paged LODs name their finer boxes, so the tree unfolds on the
// database pager thread; the finest pages read the STG file of each scenery
// tile. Coarse levels come from "LOD/..." files when they exist, else (with
// "Zentor::OV_EARTH" = "ON") from a sea-level patch of the ellipsoid under a
// world image; "state.zpt" read as an object is that patch's state set.
//
// Page levels ("Zentor::ZPT_PAGE_LEVELS", whitespace-separated, default
// "3 5 7") are grid levels at which paged LODs are made; levels outside 1-9
// are ignored, and when none is left the default is used (a list matching no
// level would build every tile of a box in one read).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <osg/Array>
#include <osg/BoundingBox>
#include <osg/BoundingSphere>
#include <osg/Matrixd>
#include <osg/Quat>
#include <osg/NodeCallback>
#include <osg/PagedLOD>
#include <osg/MatrixTransform>
#include <osg/StateSet>
#include <osgDB/ReaderWriter>

namespace zentor {

class ZTDataFileSearch;

// The rotation of the local north-east-down frame at a geodetic position
// (longitude and latitude in radians) relative to the earth-centred axes.
osg::Quat localFrameRotation(double lon, double lat);

// A rectangle of the earth on the 1/8° grid.
struct ZTEarthBox {
    uint32_t lon = 0;     // west edge, 1/8° east of 180° W (0 ... 2879)
    uint32_t lat = 0;     // south edge, 1/8° north of 90° S (0 ... 1440)
    uint32_t width = 0;   // 1/8°, at most 2880
    uint32_t height = 0;  // 1/8°, at most 1440 - lat

    ZTEarthBox() = default;
    ZTEarthBox(uint32_t lon_, uint32_t lat_, uint32_t width_, uint32_t height_)
        : lon(lon_), lat(lat_), width(width_), height(height_)
    {
    }

    // The finest grid level (0 ... 9) whose one cell holds the box's rows,
    // or its columns.
    int latitudeLevel() const;
    int longitudeLevel() const;

    // One scenery tile is at least as wide as the box at its first or its
    // last row.
    bool fitsOneBucket() const;
    int startLevel() const;
    // The boxes one level down (at most 25), south to north, west to east.
    std::vector<ZTEarthBox> subdivide() const;
    // Centre and radius of the box from the ground at -1000 m to 10000 m.
    osg::BoundingSpheref boundingSphere() const;
    // The box from -1000 m to 10000 m as a box in the east-north-up frame
    // at its centre (sea level): `toLocal` takes earth-centred points into
    // the frame. Holds every point of the box at those heights, with what
    // the ground can bulge between the corners sampled.
    osg::BoundingBoxd localBox(osg::Matrixd& toLocal) const;
    // Appends the sea-level triangles of the cell (a, b, w, h) relative to
    // centre: vertices, up normals and world-image texture coordinates.
    static void seaLevelTriangles(uint32_t a, uint32_t b, uint32_t w, uint32_t h,
                                  const osg::Vec3f& centre, osg::Vec3Array& vertices,
                                  osg::Vec3Array& normals, osg::Vec2Array& texcoords);

    // The box's name ("e008n46-2x2").
    std::string name() const;
    // Appends the name to `out`.
    void appendName(std::string& out) const;
    // Reads a name; false when it is not one (width or height may be 0).
    static bool parse(const std::string& text, ZTEarthBox& box);

    friend bool operator==(const ZTEarthBox& a, const ZTEarthBox& b)
    {
        return a.lon == b.lon && a.lat == b.lat && a.width == b.width && a.height == b.height;
    }
};

std::ostream& operator<<(std::ostream& out, const ZTEarthBox& box);
// Sets the stream's fail bit when the text is not a box name.
std::istream& operator>>(std::istream& in, ZTEarthBox& box);

// The settings of one read.
class ZTPagedEarthSettings {
public:
    explicit ZTPagedEarthSettings(const osgDB::Options* options);
    ~ZTPagedEarthSettings();

    const osgDB::Options* options() const { return _options; }
    const std::vector<int>& pageLevels() const { return _pageLevels; }
    bool isPageLevel(int level) const;
    // "Zentor::ZPT_RANGE_MULTIPLIER", 2 when absent, empty or not a positive
    // finite number.
    float rangeMultiplier() const { return _rangeMultiplier; }
    // A copy of the options with particle systems off, made on the first
    // call and shared by every page the read makes.
    osgDB::Options* pageOptions() const;
    // A copy of the options as they stand, made on the first call and shared
    // by every tile page the read makes.
    osgDB::Options* tileOptions() const;
    // "LOD/", the cells of the page levels above the box's level, its name.
    std::string lodPath(const ZTEarthBox& box) const;
    // "Zentor::ZPT_TILE_PAGES" is "ON".
    bool tilePages() const { return _tilePages; }
    // "Zentor::OV_EARTH" is "ON": pages without a coarse file get a
    // sea-level tile.
    bool seaLevel() const { return _seaLevel; }
    // A copy of the options that caches every object read with it, made on
    // the first call and shared by the sea-level tiles the read makes.
    osgDB::Options* seaLevelOptions() const;
    // The data file look-ups of the read, with its options (made on the
    // first call).
    const ZTDataFileSearch& dataFiles() const;

private:
    const osgDB::Options* _options;
    std::vector<int> _pageLevels;
    bool _tilePages = false;
    bool _seaLevel = false;
    float _rangeMultiplier = 2;
    mutable osg::ref_ptr<osgDB::Options> _pageOptions;
    mutable osg::ref_ptr<osgDB::Options> _tileOptions;
    mutable osg::ref_ptr<osgDB::Options> _seaLevelOptions;
    mutable std::unique_ptr<ZTDataFileSearch> _dataFiles;
};

class ReaderWriterZPT : public osgDB::ReaderWriter {
public:
    // Keeps a paged LOD's subtree from being traversed while the node lies
    // beyond the horizon of the eye.
    class CullCallback : public osg::NodeCallback {
    public:
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    };

    ReaderWriterZPT();
    const char* className() const override;

    ReadResult readObject(const std::string& fileName, const Options* options) const override;
    ReadResult readNode(const std::string& fileName, const Options* options) const override;

    static osg::ref_ptr<osg::Node> buildTree(const ZTEarthBox& box,
                                             const ZTPagedEarthSettings& settings, bool topLevel);
    static osg::ref_ptr<osg::PagedLOD> buildPagedLOD(const ZTEarthBox& box,
                                                     const ZTPagedEarthSettings& settings);
    // The tile of a one-bucket box as a paged LOD of its own: the index
    // file `indexFile` of the bucket `bucketWidth` units wide that holds the
    // box's west edge, read on request with the settings' options, its
    // sphere that of the whole bucket. Its user values name the bucket's
    // local box (BVHPageNodeOSG::CONTENT_FRAME and CONTENT_BOX): a tile's
    // geometry lies inside its bucket from -1000 m to 10000 m.
    static osg::ref_ptr<osg::PagedLOD> buildTilePage(const ZTEarthBox& box, uint32_t bucketWidth,
                                                     const std::string& indexFile,
                                                     const ZTPagedEarthSettings& settings);
    static osg::ref_ptr<osg::MatrixTransform> buildSeaLevelTile(
        const ZTEarthBox& box, const ZTPagedEarthSettings& settings);
    // The sea-level tiles' state set ("state.zpt"), read through the
    // object cache with a copy of the options.
    static osg::ref_ptr<osg::StateSet> seaLevelStateSet(const osgDB::Options* options);
    // The same read with options that already cache every object.
    static osg::ref_ptr<osg::StateSet> readSeaLevelStateSet(const osgDB::Options* cachingOptions);
};

} // namespace zentor
