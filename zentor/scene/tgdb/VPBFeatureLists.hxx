// The road and coastline lists that STG files name for VirtualPlanetBuilder
// terrain, and the per-tile queues the renderers of that terrain draw from.
//
// Threads: the STG reader queues a tile's lists on one database pager
// thread while another builds a VPB tile from them. The line-feature queue
// (here) and the coastline queue (VPBRasterRenderer) each have their own
// mutex and hand out copies of a tile's list, so the bins stay alive while
// a renderer draws from them. A bin is filled when it is made and only read
// afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <osg/Array>
#include <osg/Referenced>
#include <osg/Vec3d>
#include <osg/ref_ptr>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/misc/ZTPath.hxx>

namespace zentor {
class ZTReaderWriterOptions;
}
class ZTMaterialCache;

namespace osgTerrain {
class TerrainTile;
}

namespace zentor {

class BufferData;

// The roads of one line-feature list file, drawn with one material. Each
// line of the file is "width attributes a b c d lon lat lon lat ...";
// positions become earth-centred points at elevation 0.
class LineFeatureBin : public osg::Referenced {
public:
    struct LineFeature {
        std::vector<osg::Vec3d> nodes;  // at least two
        float width = 0;
        int attributes = 0;  // 1: the road is lit
        float a = 0, b = 0, c = 0, d = 0;
    };

    // Reads the whole file (plain or gzip, also under the name with ".gz");
    // bad lines are logged and skipped.
    LineFeatureBin(const ZTPath& path, const std::string& material);

    std::vector<LineFeature> features;
    std::string material;
};

// The coastlines of one coastline list file: "lon lat lon lat ..." lines.
class CoastlineBin : public osg::Referenced {
public:
    struct Coastline {
        std::vector<osg::Vec3d> nodes;  // at least two
    };

    explicit CoastlineBin(const ZTPath& path);

    std::vector<Coastline> features;
};

using LineFeatureBinList = std::vector<osg::ref_ptr<LineFeatureBin>>;
using CoastlineBinList = std::vector<osg::ref_ptr<CoastlineBin>>;

// Drapes the roads queued for a tile's bucket over one VirtualPlanetBuilder
// tile while the tile is built, and puts street lights along lit roads.
//
//   VPBLineFeatureRenderer(tile).applyLineFeatures(*buffer, options, cache);
//
// Each road is clipped to the tile, dropped onto its mesh and follows the
// terrain's profile between its points: a ribbon of the road's width,
// raised by the material's "line-feature-offset-m", one geode per list file.
class VPBLineFeatureRenderer {
public:
    explicit VPBLineFeatureRenderer(const osg::ref_ptr<osgTerrain::TerrainTile>& tile);

    // Adds one road geode per line-feature bin of the tile's bucket to the
    // buffer's transform, and one light node when lit roads exist. Roads
    // need the tile's level to reach "line-features-lod-level" and to be
    // wider than the "line-features-min-width" of the tile's "lod-level"
    // (both under "/sim/rendering/static-lod").
    virtual void applyLineFeatures(BufferData& buffer, const ZTReaderWriterOptions* options,
                                   ZTMaterialCache* materialCache);
    // Appends the triangles of one road (six vertices per accepted
    // segment) and its light positions, all relative to the tile centre.
    // One texture repeat covers texLength metres (at least one).
    virtual void generateLineFeature(BufferData& buffer, LineFeatureBin::LineFeature road, osg::Vec3d centre,
                                     osg::Vec3Array* vertices, osg::Vec2Array* texCoords, osg::Vec3Array* normals,
                                     osg::Vec3Array* lightPositions, double texX0, double texX1, int texLength,
                                     double lightSpacing, double lightHeight, bool lightOffset, double offsetM);
    // The lowest point of the tile mesh on the vertical line through the
    // point (from 100 m below to 8000 m above); the point itself when the
    // line misses the mesh.
    virtual osg::Vec3d intersectTerrain(BufferData& buffer, osg::Vec3d point, osg::Vec3d up);

    int getLevel() const { return _level; }

    // Sets the tile's line features, under the renderer's mutex: a tile
    // paged in again replaces its entry instead of drawing its roads twice.
    // An empty list changes nothing.
    static void addLineFeatureList(const ZTBucket& bucket, const LineFeatureBinList& list);
    // A copy of the tile's queue.
    static LineFeatureBinList getLineFeatureList(const ZTBucket& bucket);
    // Releases the bins of the bucket's entry; the entry stays, empty.
    static void unloadFeatures(const ZTBucket& bucket);

private:
    int _level;
};

} // namespace zentor
