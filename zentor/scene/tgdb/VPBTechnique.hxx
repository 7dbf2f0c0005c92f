// The terrain technique of VirtualPlanetBuilder tiles: for each tile it
// builds, under its own mutex, a complete new subgraph (a BufferData): the
// mesh from the elevation layer, then the colour layers, roads, vegetation
// and lights; the next update traversal swaps a rebuilt subgraph in.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <OpenThreads/Mutex>
#include <osg/MatrixTransform>
#include <osg/Node>
#include <osg/Texture2D>
#include <osg/Uniform>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osgTerrain/Locator>
#include <osgTerrain/TerrainTechnique>
#include <osgTerrain/TerrainTile>

#include <zentor/bvh/BVHTerrainTile.hxx>
#include <zentor/math/ZTGeod.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>

class ZTMaterialCache;

namespace zentor {
class ZTReaderWriterOptions;

class Atlas;

// Everything one build of a tile produces; never changed once drawn.
class BufferData : public osg::Referenced {
public:
    osg::ref_ptr<osg::MatrixTransform> transform;
    osg::ref_ptr<EffectGeode> landGeode;
    osg::ref_ptr<osg::Geometry> landGeometry;
    osg::ref_ptr<osg::Group> lineFeatures;
    float width = 0;
    float height = 0;
    std::map<unsigned, ZTSharedPtr<ZTMaterial>> landclassMaterials;
    osg::ref_ptr<osgTerrain::Locator> masterLocator;
    osg::ref_ptr<osg::Texture2D> coastlineTexture;

protected:
    ~BufferData() override;
};

// The z-up rotation of the local frame at a geodetic position.
osg::Matrixd makeLocalUpRotation(const ZTGeod& position);

class VPBTechnique : public osgTerrain::TerrainTechnique, public BVHTerrainTechnique {
public:
    VPBTechnique();
    VPBTechnique(const ZTReaderWriterOptions* options, const std::string& fileName);
    VPBTechnique(const VPBTechnique& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(osgTerrain, VPBTechnique);

    // A copy of the options, set to load images for effects and to make
    // effects; the first options seen name the statistics node.
    void setOptions(const ZTReaderWriterOptions* options);
    const ZTReaderWriterOptions* getOptions() const { return _options.get(); }
    const std::string& getFileName() const { return _fileName; }

    void setFilterBias(float bias);
    float getFilterBias() const { return _filterBias; }
    void setFilterWidth(float width);
    float getFilterWidth() const { return _filterWidth; }
    void setFilterMatrix(const osg::Matrix3& matrix);
    const osg::Matrix3& getFilterMatrix() const { return _filterMatrix; }
    // Presets 0 (smooth, the default), 1 (box) and 2 (sharpen); others do
    // nothing.
    void setFilterMatrixAs(int preset);

    void init(int dirtyMask, bool assumeMultiThreaded) override;
    void traverse(osg::NodeVisitor& nv) override;
    void cleanSceneGraph() override {}
    void releaseGLObjects(osg::State* state = nullptr) const override;

    osgTerrain::Locator* findMasterLocator() const;
    virtual void traverseTile(osg::NodeVisitor& nv);
    virtual void cullTile(osg::NodeVisitor& nv);

    // The bound of the drawn buffer (radius -1 without one).
    ZTBoundingSphere getBoundingSphere() const override;
    // The material of the landclass under a point of the tile (model
    // coordinates), through the atlas index in the raster's green channel;
    // never null: a default material where none is known.
    ZTSharedPtr<const BVHMaterial> getMaterial(const ZTVec3<double>& point) override;

    osg::Vec3d computeCenter(BufferData& buffer) const;
    osg::Vec3d createTransform(BufferData& buffer) const;
    ZTGeod computeCenterGeod(BufferData& buffer) const;
    virtual void generateGeometry(BufferData& buffer, const osg::Vec3d& centre, ZTMaterialCache* cache);
    virtual void applyColorLayers(BufferData& buffer, ZTMaterialCache* cache);
    virtual void applyMaterials(BufferData& buffer, ZTMaterialCache* cache);
    // A texel per landclass texel: (1, 0, 0, 0) where the atlas marks the
    // landclass as water, else 0; empty without a usable raster.
    virtual osg::ref_ptr<osg::Image> generateWaterTexture(Atlas* atlas);

    static double crossProduct2d(const osg::Vec2d& a, const osg::Vec2d& b) { return a.x() * b.y() - a.y() * b.x(); }

    // The tiles this one has blended its seams with: kept here under a
    // mutex of their own, since a neighbour's build thread asks while this
    // tile's build replaces them.
    void addNeighbour(osgTerrain::TerrainTile* tile) override;
    void removeNeighbour(osgTerrain::TerrainTile* tile) override;
    bool containsNeighbour(osgTerrain::TerrainTile* tile) override;
    void clearNeighbours();

    // The drawn and the pending buffer (for tests and the BVH).
    osg::ref_ptr<BufferData> getCurrentBufferData() const;
    osg::ref_ptr<BufferData> getPendingBufferData() const;

    // The process-wide group of models that constrain the terrain's
    // elevation; every change and every test holds its mutex.
    static void addConstraintModel(osg::Node* node);
    static void removeConstraintModel(osg::Node* node);
    static void clearConstraintModels();
    static unsigned getNumConstraintModels();
    // The highest local height the terrain may take at a local point:
    // below the lowest constraint surface over it, less the gap.
    static double elevationBelowConstraints(const osg::Vec3d& localPoint, const osgTerrain::Locator* locator,
                                            float gap);
    // Whether the segment (earth-centred) meets a constraint model.
    static bool constraintsIntersect(const osg::Vec3d& start, const osg::Vec3d& end);

    // Tiles built per level and their mean build time, also under
    // "/sim/rendering/statistics/tq30/loading".
    static void updateLoadStatistics(int level, float seconds);

    class VertexNormalGenerator;

protected:
    ~VPBTechnique() override;

private:
    void createUniforms();

    OpenThreads::Mutex _bufferMutex;
    // Guards the two buffer references: init stores them, the update
    // traversal swaps, cull and the ground queries read.
    mutable std::mutex _swapMutex;
    osg::ref_ptr<BufferData> _currentBufferData;
    osg::ref_ptr<BufferData> _pendingBufferData;

    float _filterBias = 0;
    osg::ref_ptr<osg::Uniform> _filterBiasUniform;
    float _filterWidth = 0.1f;
    osg::ref_ptr<osg::Uniform> _filterWidthUniform;
    osg::Matrix3 _filterMatrix;
    osg::ref_ptr<osg::Uniform> _filterMatrixUniform;

    osg::ref_ptr<ZTReaderWriterOptions> _options;
    std::string _fileName;

    // The neighbour tiles (only compared, never followed).
    std::mutex _neighbourMutex;
    std::set<osgTerrain::TerrainTile*> _neighbourTiles;
    // Dirty bits for neighbour tiles, applied by the next update traversal
    // (on the thread that owns the tiles) instead of from the build thread.
    std::mutex _dirtyMutex;
    std::vector<std::pair<osg::observer_ptr<osgTerrain::TerrainTile>, int>> _neighbourDirty;
    bool _noLocatorLogged = false;
};

// Samples a tile's elevation layer on the mesh grid, lowers points under
// constraint models, puts sea points at 0, blends the seams with the
// neighbours and computes the normals.
class VPBTechnique::VertexNormalGenerator {
public:
    VertexNormalGenerator(const osgTerrain::Locator* locator, const osg::Vec3d& centre, int rows, int columns,
                          float heightScale, float constraintGap, bool createSkirt);

    void populateCenter(osgTerrain::Layer* elevationLayer, osgTerrain::Layer* landclassLayer, Atlas* atlas,
                        osg::Vec2Array* texcoords);
    void populateLeftEdge(osgTerrain::Layer* neighbour, osgTerrain::Layer* landclassLayer, Atlas* atlas);
    void populateRightEdge(osgTerrain::Layer* neighbour, osgTerrain::Layer* landclassLayer, Atlas* atlas);
    void populateTopEdge(osgTerrain::Layer* neighbour, osgTerrain::Layer* landclassLayer, Atlas* atlas);
    void populateBottomEdge(osgTerrain::Layer* neighbour, osgTerrain::Layer* landclassLayer, Atlas* atlas);

    bool normalAt(int c, int r, osg::Vec3& normal) const;
    void computeAllNormals();

    // The vertex index (entry - 1 of the vertex array) of a grid point, or
    // -1 for none.
    int vertexIndex(int c, int r) const
    {
        if (c < -1 || r < -1 || c > _columns || r > _rows) return -1;
        const int v = indexAt(c, r);
        return v > 0 ? v - 1 : -1;
    }

    osg::Vec3Array* vertexArray() { return _vertexArray.get(); }
    osg::Vec3Array* normalArray() { return _normalArray.get(); }
    // Invalid elevation samples met inside the tile.
    unsigned invalidSamples() const { return _invalidSamples; }

private:
    int& index(int c, int r) { return _gridIndex[(r + 1) * (_columns + 2) + c + 1]; }
    int indexAt(int c, int r) const { return _gridIndex[(r + 1) * (_columns + 2) + c + 1]; }
    double localX(int c) const { return double(c) / double(_columns - 1); }
    double localY(int r) const { return double(r) / double(_rows - 1); }
    // Whether the layer is read per sample (it has the grid's size) rather
    // than interpolated.
    bool perSample(const osgTerrain::Layer* layer) const
    {
        return int(layer->getNumRows()) == _rows && int(layer->getNumColumns()) == _columns;
    }
    bool sea(osgTerrain::Layer* landclassLayer, Atlas* atlas, double x, double y) const;
    void setVertex(int c, int r, double x, double y, double h);
    // The position of a grid or outer-ring point; null where it has none.
    const osg::Vec3* positionAt(int c, int r) const
    {
        if (c < -1 || r < -1 || c > _columns || r > _rows) return nullptr;
        const int v = indexAt(c, r);
        if (v > 0) return &(*_vertexArray)[v - 1];
        if (v < 0) return &(*_boundaryVertices)[-v - 1];
        return nullptr;
    }
    template <typename Neighbour>
    void populateEdge(osgTerrain::Layer* neighbour, osgTerrain::Layer* landclassLayer, Atlas* atlas, bool vertical,
                      int first, Neighbour neighbourSample);

    const osgTerrain::Locator* _locator;
    osg::Vec3d _centre;
    int _rows, _columns;
    float _heightScale, _constraintGap;
    std::vector<int> _gridIndex;
    osg::ref_ptr<osg::Vec3Array> _vertexArray, _normalArray;
    std::vector<float> _constraintHeights;
    osg::ref_ptr<osg::Vec3Array> _boundaryVertices;
    unsigned _invalidSamples = 0;
};

} // namespace zentor
