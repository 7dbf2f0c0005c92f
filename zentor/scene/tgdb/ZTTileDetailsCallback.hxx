// The deferred details of a binary terrain tile: when the pager asks for
// them, the surface is collected per material and the tile's lights LOD and
// random-details LOD are built from it.
#pragma once

#include <string>
#include <vector>

#include <osg/Group>
#include <osg/LOD>
#include <osg/ref_ptr>

#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/tgdb/PointLightRecords.hxx>
#include <zentor/scene/tgdb/ZTSurfaceTriangles.hxx>

class ZTBinObject;
class ZTMaterialCache;
class ZTReaderWriterOptions;

namespace zentor {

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

class ZTTileDetailsCallback : public OptionsReadFileCallback {
public:
    ZTTileDetailsCallback();

    // Builds the details group; both arguments are ignored.
    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName,
                                             const osgDB::Options* options) override;

    // Sorts the tile's point groups into the light lists; false (and
    // nothing added) when its point index groups do not match.
    bool insertPtGeometry(const ZTBinObject& tile, ZTMaterialCache* cache);
    // The random surface lights of the materials with a light coverage,
    // computed on the first call only.
    void scatterSurfaceLights(ZTSurfaceTrianglesList& records, PointLightList& lights);
    // The tile's lights in one LOD, or null when it has none.
    osg::ref_ptr<osg::LOD> makeLightsLOD(ZTSurfaceTrianglesList& records, ZTMaterialCache* cache);
    // Random objects, trees and buildings in one LOD, or null.
    osg::ref_ptr<osg::LOD> makeRandomDetailsLOD(ZTSurfaceTrianglesList& records);

    // Live callbacks, for the tile loader's debug line.
    static int liveCount();

    osg::ref_ptr<ZTReaderWriterOptions> options;
    std::string fileName;
    osg::ref_ptr<osg::Node> surfaceNode;
    osg::Vec3d tileCentre;
    bool randomLightsDone = false;
    bool randomObjectsDone = false;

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
