// The reader of scenery index (.stg) files.
//
// An STG file is the text index of one scenery tile: its terrain files, the
// models placed on it, its signs, lights and the list files of buildings,
// trees, roads, coastlines, lights and instanced objects. Reading
// "<index>.stg" finds every STG file of the tile below the scenery paths
// (the reader options' database path list) and their type subdirectories
// (the options' scenery suffixes, e.g. "Terrain", "Objects"), parses them
// into one _ModelBin and builds the tile node: the terrain at once, the rest
// in a paged LOD child that the database pager loads later through the
// bin's DelayLoadReadFileCallback.
//
// What the tile contents of other modules provide is reached through
// ReaderWriterSTG::Hooks (the ocean mesh of a tile without terrain, the local
// frame of a model, and the signs, buildings, trees, lights and instanced
// objects of the deferred contents). Without a hook the ocean mesh comes from
// ZTOceanTile, the frame from makeGeodeticFrame and the deferred contents
// from AirportSignBuilder, ZTBuildingBin, TreeBin, LightBin and
// ObjectInstanceBin.
//
// Threads: tiles are read on the database pager threads, several at once.
// The hooks and the token handlers are process-wide, each under its own
// mutex: setHooks and setTokenHandler may be called from any thread, and a
// read takes a copy of the hooks once and of a handler per line, so a hook
// or handler runs without a lock held (and may change them). A bin is
// filled by one read; a deferred callback's entries are set by load before
// the pager sees it and only read afterwards, so its readNode may run on
// any pager thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <osg/Group>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/Matrixd>
#include <osg/Node>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/math/ZTGeod.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>

class ZTMaterialLib;

namespace zentor {
class ZTReaderWriterOptions;

// A handler of an STG token the reader does not know: (token, name,
// position from the line's longitude, latitude and elevation, heading, the
// remaining words in order).
using STGTokenHandler =
    std::function<void(const std::string& token, const std::string& name, const ZTGeod& position,
                       double heading, const std::vector<std::string>& words)>;

// Four upper-case letters followed by ".bqx" ("EDDF.bqx", "EDDF.bqx.gz").
bool isAirportTerrainName(const std::string& name);
// The tile named by a file name less its extension ("3088960.stg"), or the
// invalid tile when that is not a decimal number.
ZTBucket bucketFromFileName(const std::string& fileName);
// The tile's centre (radians, elevation 0).
ZTGeod bucketCenterGeod(const ZTBucket& bucket);
// The elevation of the first hit of a vertical segment (10000 m down to
// -1000 m) through the node at the position; 0 without a hit.
double terrainElevationAt(osg::Node* node, const ZTGeod& position);

class ReaderWriterSTG : public osgDB::ReaderWriter {
public:
    struct _ModelBin;

    // Builders supplied by the tile-contents modules. Each may be empty.
    struct Hooks {
        // The ocean mesh of a tile without base terrain (material library may
        // be null), or null (ZTOceanTile with 5 x 5 points when empty).
        std::function<osg::ref_ptr<osg::Node>(const ZTBucket&, ZTMaterialLib*)> oceanTile;
        // The matrix placing a model at a geodetic position, local z up
        // (makeGeodeticFrame when empty).
        std::function<osg::Matrixd(const ZTGeod&)> geodeticFrame;
        // Adds the signs, buildings, trees, lights and instanced objects of
        // the deferred contents to the tile's object group, in place of the
        // bins' builders.
        std::function<void(osg::Group& root, const _ModelBin& bin)> deferredContents;
    };
    static void setHooks(const Hooks& hooks);
    static Hooks getHooks();

    struct TerrainEntry {
        ZTPath errorLocation;
        std::string token;
        std::string path;
        osg::ref_ptr<ZTReaderWriterOptions> options;
    };
    struct ModelEntry {
        ZTPath errorLocation;
        std::string token;
        std::string name;
        bool agl = false;
        bool deferred = false;
        double lon = 0, lat = 0, elev = 0, hdg = 0, pitch = 0, roll = 0;
        double range = 0;
        double radius = 10;
        osg::ref_ptr<ZTReaderWriterOptions> options;
    };
    struct SignEntry {
        std::string definition;
        bool agl = false;
        double lon = 0, lat = 0, elev = 0, hdg = 0;
        int size = -1;
    };
    struct ListEntry {  // building and tree lists
        std::string path;
        std::string material;
        double lon = 0, lat = 0, elev = 0;
    };
    using BuildingListEntry = ListEntry;
    using TreeListEntry = ListEntry;
    struct LineFeatureListEntry {
        std::string path;
        std::string material;
    };
    struct CoastlineListEntry {
        std::string path;
    };
    struct LightEntry {
        double lon = 0, lat = 0, elev = 0, size = 0, intensity = 0;
        int onPeriod = 0;
        float red = 0, green = 0, blue = 0, alpha = 0;
        float dirX = 0, dirY = 0, dirZ = 0;
        double horizontalAngle = 0, verticalAngle = 0;
        float further[4] = {0, 0, 0, 0};
    };
    struct LightListEntry {
        std::string path;
        double lon = 0, lat = 0, elev = 0;
    };
    struct InstancedObjectEntry {
        ZTPath stgPath;
        std::string model;
        std::string instanceListPath;
        std::string effect;
        double lon = 0, lat = 0, elev = 0;
        osg::ref_ptr<ZTReaderWriterOptions> options;
    };

    // The parsed contents of one tile's STG files: entries only. The bins
    // that turn entries into nodes (buildings, trees, lights, instances, line
    // features, coastlines) are never kept here or in the deferred callback:
    // each is made by the step that hands it to its builder or renderer,
    // which holds it as long as it needs (the VPB renderers keep the line
    // features and coastlines; the other bins end with their step).
    struct _ModelBin {
        class DelayLoadReadFileCallback;

        double roughRange = 0;
        double detailedRange = 0;
        bool foundBase = false;
        std::vector<TerrainEntry> terrainList;
        std::vector<ModelEntry> modelList;
        std::vector<SignEntry> signList;
        std::vector<BuildingListEntry> buildingList;
        std::vector<TreeListEntry> treeList;
        std::vector<LineFeatureListEntry> lineFeatureList;
        std::vector<CoastlineListEntry> coastlineList;
        std::vector<LightEntry> lightList;
        std::vector<LightListEntry> lightListList;
        std::vector<InstancedObjectEntry> objectInstanceList;

        // STG files nested in one another (an entry naming an STG file) at
        // most: deeper ones are refused.
        static constexpr std::size_t MAX_NESTED_FILES = 16;

        // Parses one file into the bin; false when it does not exist, cannot
        // be opened or its name does not begin with a number, and (with a
        // failure report) when it is already being read further up the chain
        // of STG files that led to this read (the options' scenery index
        // chain) or that chain is MAX_NESTED_FILES long. A read fault part of
        // the way (a gzip stream cut short) is logged and keeps the entries
        // read before it. Names that lead outside the STG file's folder (its
        // terrain, list files and static models) or outside the scenery path
        // and the data root (shared and instanced models), by "..", an
        // absolute name or a link, are refused with a message and their lines
        // skipped. The options of the entries carry this file in their chain.
        bool read(const ZTPath& path, const osgDB::Options* options);
        // Logs when the position is not in the tile of the STG file.
        static void checkInsideBucket(const ZTPath& stgPath, float lon, float lat);
        // The tile node: the terrain group, or a paged LOD with it and the
        // deferred contents.
        osg::ref_ptr<osg::Node> load(const ZTBucket& bucket, const osgDB::Options* options);
        // The steps of load: the terrain entries read (handing the line
        // features and coastlines to the VPB renderers when VPB is on), or
        // the ocean mesh without base terrain; then the agl entries raised
        // to the terrain.
        void addTerrain(osg::Group& terrainGroup, const ZTBucket& bucket, ZTReaderWriterOptions& options) const;
        void raiseAglEntries(osg::Node* terrain);

        bool hasDeferredEntries() const;
    };

    // STG files read below one read of a tile (through entries that name
    // STG files, at any depth) at most: beyond, each is refused, the first
    // refusal reported, and the terrain entries left in the files being
    // read are not tried. Files that each name the next several times would
    // otherwise ask for a number of reads that grows with the power of
    // their depth.
    static constexpr std::size_t MAX_NESTED_READS = 256;

    ReaderWriterSTG();
    ~ReaderWriterSTG() override;
    const char* className() const override;
    ReadResult readNode(const std::string& fileName, const Options* options) const override;

    // The handlers of tokens the format does not know; process-wide.
    static void setTokenHandler(const std::string& token, const STGTokenHandler& handler);
    static void removeTokenHandler(const std::string& token);
};

// Builds the tile's deferred contents when the pager asks for them.
class ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback : public OptionsReadFileCallback {
public:
    // Places one model entry under the leaf LOD, in the frame of the given
    // hooks (those in force at the call when null).
    struct AddModelLOD {
        const Hooks* hooks = nullptr;
        void operator()(osg::LOD* leaf, const ModelEntry& entry) const;
    };

    // The tile's deferred contents; both arguments are ignored. Never throws:
    // a failure underneath gives a failed result and a report.
    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName,
                                             const osgDB::Options* options) override;

    // The deferred entries (agl elevations already raised), without the
    // terrain, line-feature and coastline lists.
    _ModelBin entries;
    osg::ref_ptr<ZTReaderWriterOptions> options;
    ZTBucket bucket;

protected:
    ~DelayLoadReadFileCallback() override;

private:
    // A new transform with the name, placing its children at the position
    // (the hooks' frame, or makeGeodeticFrame).
    struct Placer {
        const Hooks& hooks;
        osg::ref_ptr<osg::MatrixTransform> operator()(const char* name, const ZTGeod& position) const;
    };

    // The body of readNode, inside its error boundary, with the hooks read
    // once for the whole read.
    osgDB::ReaderWriter::ReadResult readContents();
    // The models in a quad tree of leaf LODs.
    void addModels(osg::Group& root, const Hooks& hooks) const;
    // The signs, buildings, trees, lights and instanced objects, in this
    // order, each under its own placed transform.
    void addTileContents(osg::Group& root, const Hooks& hooks) const;
    void addSigns(osg::Group& root, ZTMaterialLib* matlib) const;
    void addBuildingLists(osg::Group& root, const Placer& placed, ZTMaterialLib* matlib) const;
    void addTreeLists(osg::Group& root, const Placer& placed, ZTMaterialLib* matlib) const;
    void addLights(osg::Group& root, const Placer& placed) const;
    void addInstancedObjects(osg::Group& root, const Placer& placed) const;
};

} // namespace zentor
