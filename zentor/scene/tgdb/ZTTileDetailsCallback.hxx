// The deferred details of a binary terrain tile: when the pager asks for
// them, the surface is collected per material and the tile's lights LOD and
// random-details LOD are built from it.
//
// Threads: readNode runs on a database pager thread, for several tiles at
// once. The tile loader fills a callback's fields before it hands the paged
// LOD to the pager; readNode then only reads them (every random draw starts
// from a fresh generator), so a callback may be read again, on any pager
// thread, after the pager dropped the details. liveCount is atomic.
#pragma once

#include <string>
#include <vector>

#include <osg/Group>
#include <osg/LOD>
#include <osg/ref_ptr>

#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/tgdb/TreeBin.hxx>
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>
#include <zentor/scene/tgdb/PointLightRecords.hxx>
#include <zentor/scene/tgdb/ZTSurfaceTriangles.hxx>

class ZTBinObject;
class ZTMatModel;
class ZTMaterialCache;

namespace zentor {

class ZTReaderWriterOptions;

// Spreads nodes over a square grid of LOD cells (2^depth a side) by the
// centres of their bounds.
class ZTLodQuadTree {
public:
    explicit ZTLodQuadTree(int depth);
    void setExtent(float minX, float minY, float maxX, float maxY);
    void addNode(osg::Node* node, int range);
    osg::Group* root() const { return _root.get(); }

private:
    osg::ref_ptr<osg::Group> _root;
    int _depth, _cellsPerSide;
    std::vector<osg::ref_ptr<osg::LOD>> _leaves;
    std::vector<osg::ref_ptr<osg::Group>> _parents;
    float _minX = 0, _minY = 0, _maxX = 0, _maxY = 0;
};

// One random object of a material, placed on the tile's surface.
struct ZTRandomModelPlacement {
    osg::Vec3f position;         // tile-local metres
    ZTMatModel* model = nullptr; // owned by the material
    int range = 0;               // jittered visibility range, metres
    float rotation = 0;          // fraction of a full turn, for "mask" headings
};
using ZTRandomModelPlacementList = std::vector<ZTRandomModelPlacement>;

class ZTTileDetailsCallback : public OptionsReadFileCallback {
public:
    ZTTileDetailsCallback();

    // Builds the details group; both arguments are ignored. Never throws: a
    // failure underneath gives a failed result and a report.
    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName,
                                             const osgDB::Options* options) override;

    // Sorts the tile's point groups into the light lists; false (and
    // nothing added) when its point index groups do not match.
    bool insertPtGeometry(const ZTBinObject& tile, ZTMaterialCache* cache);
    // The random surface lights of the materials with a light coverage. They
    // are computed on every call from freshly seeded records, so a re-read
    // after the pager dropped the details brings back the same lights.
    void scatterSurfaceLights(ZTSurfaceTrianglesList& records, PointLightList& lights);
    // Whether scatterSurfaceLights would give any light, with its calls and
    // messages, without making the lights (ZTSurfaceTriangles::
    // anySurfacePoints): the records' generators must not be drawn from
    // afterwards.
    bool anySurfaceLights(ZTSurfaceTrianglesList& records);
    // The random surface lights serve no one: the read is for ground queries
    // only (groundQueriesOnly: no query sees a point) and places no trees,
    // which would be drawn from the records after the lights.
    bool surfaceLightsUnseen() const;
    // The tile's lights in one LOD, or null when it has none; without the
    // random surface lights' points when no one sees them.
    osg::ref_ptr<osg::LOD> makeLightsLOD(ZTSurfaceTrianglesList& records, ZTMaterialCache* cache);
    // Random objects, trees and buildings in one LOD, or null.
    osg::ref_ptr<osg::LOD> makeRandomDetailsLOD(ZTSurfaceTrianglesList& records);

    // One tree bin per distinct tree look of the records' materials, filled
    // with the tree points of every record with a wood coverage.
    TreeBinList computeRandomForest(ZTSurfaceTrianglesList& records, float vegetationDensity);
    // The random objects and buildings of the records, from one generator
    // seeded RANDOM_DETAILS_SEED (the same on every call). Every material with a building
    // coverage gets a bin, empty while buildings are off.
    void computeRandomObjectsAndBuildings(ZTSurfaceTrianglesList& records, float buildingDensity,
                                          bool objectsOn, bool buildingsOn, bool useVBOs,
                                          ZTRandomModelPlacementList& placements, ZTBuildingBinList& bins);

    // Random objects and buildings of one record beyond this number are left
    // out, with one warning; the attempts to place them are bounded too (a
    // tiny coverage or a huge density would otherwise fill all memory or
    // keep the pager busy for good).
    std::size_t maxPlacementsPerRecord = ZTSurfaceTriangles::MAX_POINTS;
    std::size_t maxAttemptsPerRecord = 16 * ZTSurfaceTriangles::MAX_POINTS;
    // Random trees of one build beyond this number are left out, with one
    // warning (each record stops at ZTSurfaceTriangles::MAX_POINTS already,
    // but a tile may have many records).
    std::size_t maxTreesPerBuild = 4 * ZTSurfaceTriangles::MAX_POINTS;

    // Live callbacks, for the tile loader's debug line.
    static int liveCount();

    osg::ref_ptr<ZTReaderWriterOptions> options;
    std::string fileName;
    osg::ref_ptr<osg::Node> surfaceNode;
    osg::Vec3d tileCentre;

    PointLightList tileLights;
    DirectionalLightList runwayLights;
    DirectionalLightList taxiLights;
    std::vector<DirectionalLightList> vasiLights;
    std::vector<DirectionalLightList> sequencedLights;
    std::vector<PointLightList> odalLights;
    std::vector<DirectionalLightList> yellowPulseLights;
    std::vector<DirectionalLightList> guardLights;
    std::vector<DirectionalLightList> reilLights;

protected:
    ~ZTTileDetailsCallback() override;
};

} // namespace zentor
