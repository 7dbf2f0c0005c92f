// Random objects on VirtualPlanetBuilder tiles: the handlers that decide,
// material by material, where trees and lights go, and the driver that lays
// a latitude/longitude lattice over every surface triangle of a tile and asks
// them.
//
//   applyMaterialHandlers(technique, buffer, cache, options, tile);
//
// Every random value is a lookup in the shared random tables by lattice cell
// and kind, so a tile gets the same objects on every build, on any thread.
#pragma once

#include <memory>

#include <osg/Image>
#include <osg/MatrixTransform>
#include <osg/Vec2d>
#include <osg/Vec2f>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>
#include <osgTerrain/TerrainTile>

#include <zentor/math/ZTGeod.hxx>
#include <zentor/scene/tgdb/LightBin.hxx>
#include <zentor/scene/tgdb/TreeBin.hxx>

class ZTMaterial;
class ZTMaterialCache;

namespace zentor {

class ZTReaderWriterOptions;

class BufferData;
class VPBTechnique;

// One kind of random object. Offsets and edges are (longitude, latitude) in
// radians; texture coordinates are (s, t).
class VPBMaterialHandler {
public:
    virtual ~VPBMaterialHandler() = default;

    // Whether the handler runs for this tile at all.
    virtual bool initialize(osg::ref_ptr<ZTReaderWriterOptions> options,
                            osg::ref_ptr<osgTerrain::TerrainTile> tile) = 0;
    // Sets the lattice spacing from the tile centre and the two earth radii
    // (metres).
    virtual void computeSpacing(const ZTGeod& centre, double latitudeRadius, double longitudeRadius) = 0;
    // Whether the handler places objects on this material.
    virtual bool handleNewMaterial(const ZTMaterial* material) = 0;
    // Whether an object goes to the candidate; then its weights along the
    // triangle's two edges. jittered receives the moved candidate.
    virtual bool samplePoint(const ZTMaterial* material, const osg::Image* mask, const osg::Vec2d& candidate,
                             osg::Vec2d& jittered, double D, const osg::Vec2d& vertex0, const osg::Vec2d& d1,
                             const osg::Vec2d& d2, const osg::Vec2d& tc0, const osg::Vec2d& dtc1,
                             const osg::Vec2d& dtc2, float xs, float ys, osg::Vec2f& weights) = 0;
    // Records an object at the tile-local position.
    virtual void placeObject(const osg::Vec3f& position, const osg::Vec3d& up, const osg::Vec3f& normal) = 0;
    // Hangs the objects under the tile's transform.
    virtual void finish(osg::ref_ptr<ZTReaderWriterOptions> options, osg::ref_ptr<osg::MatrixTransform> transform,
                        const ZTGeod& centre) = 0;

    double getLatitudeSpacing() const { return _latitudeSpacing; }
    double getLongitudeSpacing() const { return _longitudeSpacing; }
    // Positive and finite in both directions: a lattice can be laid.
    bool hasUsableSpacing() const;

protected:
    // What a handler's samplePoint shares: the cell test against threshold,
    // the jitter (normal-distributed and scaled by 0.1 with normalJitter),
    // the triangle test and the mask test against channel (1 green, 2 blue).
    struct Sampling {
        double coverage;
        unsigned cellKind;
        double threshold;
        bool normalJitter;
        unsigned maskKind;
        int maskChannel;
    };
    bool sample(const Sampling& how, const osg::Image* mask, const osg::Vec2d& candidate, osg::Vec2d& jittered,
                double D, const osg::Vec2d& vertex0, const osg::Vec2d& d1, const osg::Vec2d& d2,
                const osg::Vec2d& tc0, const osg::Vec2d& dtc1, const osg::Vec2d& dtc2, float xs, float ys,
                osg::Vec2f& weights) const;
    void setSpacing(double metres, const ZTGeod& centre, double latitudeRadius, double longitudeRadius);

    double _latitudeSpacing = 0.0;
    double _longitudeSpacing = 0.0;
};

// Trees, one bin per set of tree parameters, drawn as one forest.
class VegetationHandler : public VPBMaterialHandler {
public:
    bool initialize(osg::ref_ptr<ZTReaderWriterOptions> options, osg::ref_ptr<osgTerrain::TerrainTile> tile) override;
    void computeSpacing(const ZTGeod& centre, double latitudeRadius, double longitudeRadius) override;
    bool handleNewMaterial(const ZTMaterial* material) override;
    bool samplePoint(const ZTMaterial* material, const osg::Image* mask, const osg::Vec2d& candidate,
                     osg::Vec2d& jittered, double D, const osg::Vec2d& vertex0, const osg::Vec2d& d1,
                     const osg::Vec2d& d2, const osg::Vec2d& tc0, const osg::Vec2d& dtc1, const osg::Vec2d& dtc2,
                     float xs, float ys, osg::Vec2f& weights) override;
    void placeObject(const osg::Vec3f& position, const osg::Vec3d& up, const osg::Vec3f& normal) override;
    void finish(osg::ref_ptr<ZTReaderWriterOptions> options, osg::ref_ptr<osg::MatrixTransform> transform,
                const ZTGeod& centre) override;

    float getDensityFactor() const { return _densityFactor; }
    const TreeBinList& getBins() const { return _bins; }
    const TreeBin* getCurrentBin() const { return _currentBin; }
    float getCoverageThreshold() const { return _coverageThreshold; }

private:
    float _densityFactor = 1.0f;
    TreeBinList _bins;
    TreeBin* _currentBin = nullptr;
    float _coverageThreshold = 0.0f;
};

// Street and house lights, one light bin drawn as one light geode.
class RandomLightsHandler : public VPBMaterialHandler {
public:
    bool initialize(osg::ref_ptr<ZTReaderWriterOptions> options, osg::ref_ptr<osgTerrain::TerrainTile> tile) override;
    void computeSpacing(const ZTGeod& centre, double latitudeRadius, double longitudeRadius) override;
    bool handleNewMaterial(const ZTMaterial* material) override;
    bool samplePoint(const ZTMaterial* material, const osg::Image* mask, const osg::Vec2d& candidate,
                     osg::Vec2d& jittered, double D, const osg::Vec2d& vertex0, const osg::Vec2d& d1,
                     const osg::Vec2d& d2, const osg::Vec2d& tc0, const osg::Vec2d& dtc1, const osg::Vec2d& dtc2,
                     float xs, float ys, osg::Vec2f& weights) override;
    void placeObject(const osg::Vec3f& position, const osg::Vec3d& up, const osg::Vec3f& normal) override;
    void finish(osg::ref_ptr<ZTReaderWriterOptions> options, osg::ref_ptr<osg::MatrixTransform> transform,
                const ZTGeod& centre) override;

    // The colour of a light from two random values of its spot.
    static osg::Vec4f lightColour(float r6, double r7);

    const LightBin* getLightBin() const { return _lightBin.get(); }
    float getCoverage() const { return _coverage; }

private:
    std::unique_ptr<LightBin> _lightBin;
    float _coverage = 0.0f;
};

// The landclass under a texture coordinate of a tile's landclass raster:
// round(red * 255) of the texel it falls in, rows and columns wrapping.
int landclassAt(const osg::Image& raster, const osg::Vec2d& texCoord);

// The random trees and lights of a tile: the body of
// VPBTechnique::applyMaterials.
void applyMaterialHandlers(const VPBTechnique& technique, BufferData& buffer, osg::ref_ptr<ZTMaterialCache> cache,
                           osg::ref_ptr<ZTReaderWriterOptions> options, osg::ref_ptr<osgTerrain::TerrainTile> tile);

} // namespace zentor
