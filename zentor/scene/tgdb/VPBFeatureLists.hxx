// The road and coastline lists that STG files name for VirtualPlanetBuilder
// terrain, and the per-tile queues the renderers of that terrain draw from.
//
#pragma once

#include <map>
#include <string>
#include <vector>

#include <osg/Referenced>
#include <osg/Vec3d>
#include <osg/ref_ptr>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/misc/ZTPath.hxx>

namespace zentor {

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

class VPBLineFeatureRenderer {
public:
    // Sets the tile's line features, under the renderer's mutex: a tile
    // paged in again replaces its entry instead of drawing its roads twice.
    static void addLineFeatureList(const ZTBucket& bucket, const LineFeatureBinList& list);
    // A copy of the tile's queue.
    static LineFeatureBinList getLineFeatureList(const ZTBucket& bucket);
};

} // namespace zentor
