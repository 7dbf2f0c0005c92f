// The road and coastline lists that STG files name for VirtualPlanetBuilder
// terrain, and the per-tile queues the renderers of that terrain draw from.
//
// For now a bin keeps its list file's path (and material word) without
// reading the file, and the queues only collect the bins per tile; the
// renderers that consume them come with the VirtualPlanetBuilder terrain.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <osg/Referenced>
#include <osg/ref_ptr>

#include <zentor/bucket/ZTBucket.hxx>

namespace zentor {

class LineFeatureBin : public osg::Referenced {
public:
    LineFeatureBin(const std::string& path, const std::string& material)
        : _path(path), _material(material)
    {
    }
    const std::string& getPath() const { return _path; }
    const std::string& getMaterial() const { return _material; }

private:
    std::string _path, _material;
};

class CoastlineBin : public osg::Referenced {
public:
    explicit CoastlineBin(const std::string& path) : _path(path) {}
    const std::string& getPath() const { return _path; }

private:
    std::string _path;
};

using LineFeatureBinList = std::vector<osg::ref_ptr<LineFeatureBin>>;
using CoastlineBinList = std::vector<osg::ref_ptr<CoastlineBin>>;

class VPBLineFeatureRenderer {
public:
    // Queues the tile's line features (appended to those queued before),
    // under the renderer's mutex.
    static void addLineFeatureList(const ZTBucket& bucket, const LineFeatureBinList& list);
    // A copy of the tile's queue.
    static LineFeatureBinList getLineFeatureList(const ZTBucket& bucket);
};

class VPBRasterRenderer {
public:
    static void addCoastlineList(const ZTBucket& bucket, const CoastlineBinList& list);
    static CoastlineBinList getCoastlineList(const ZTBucket& bucket);
};

} // namespace zentor
