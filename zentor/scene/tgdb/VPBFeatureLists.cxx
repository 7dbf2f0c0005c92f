/*
 * Parses road and coastline list files into bins of earth-centred points and keeps the road bins
 * per tile bucket. Both bin constructors go through readLines and readNodes and finish their
 * features before anyone else sees them. The static methods of VPBLineFeatureRenderer are thin
 * wrappers around one process-wide TileQueues object, whose mutex guards each access to its map.
 */
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>

#include <functional>
#include <mutex>
#include <sstream>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/scene/tgdb/ZTListFile.hxx>
#include <zentor/math/ZTGeodesy.hxx>

namespace zentor {

namespace {

// Reads lon/lat pairs up to the first value that does not parse; an
// unpaired last value is dropped.
std::vector<osg::Vec3d> readNodes(std::istream& in)
{
    std::vector<osg::Vec3d> nodes;
    double lon, lat;
    while (in >> lon >> lat) {
        const ZTVec3<double> c = ZTGeodesy::geodToCart(
            ZTGeod::fromRadM(lon * DEG_TO_RAD, lat * DEG_TO_RAD, 0));
        nodes.emplace_back(c.x(), c.y(), c.z());
    }
    return nodes;
}

// Each line of a list file; a file that cannot be opened is logged.
void readLines(const ZTPath& path, const std::function<void(const std::string&)>& line)
{
    // Failure is only logged and not passed on, so the constructor that called this carries on.
    if (!readListFile(path, line)) ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to open " << path);
}

template <class List>
struct TileQueues {
    std::mutex mutex;
    std::map<ZTBucket, List> lists;

    void add(const ZTBucket& bucket, const List& list)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lists[bucket] = list;
    }
    // Copying the list under the lock also takes a reference to each bin, so a later release can't
    // destroy bins the caller still holds. An unknown bucket gives an empty list and, unlike
    // operator[], adds no entry.
    List get(const ZTBucket& bucket)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = lists.find(bucket);
        return it == lists.end() ? List() : it->second;
    }
    // Empties the bucket's entry; false when it has none.
    bool release(const ZTBucket& bucket)
    {
        // Locals are destroyed in reverse order, so this must stay declared before the lock.
        List released;  // the bins go after the lock is given up
        std::lock_guard<std::mutex> lock(mutex);
        auto it = lists.find(bucket);
        if (it == lists.end()) return false;
        released.swap(it->second);
        // Also true for an entry emptied earlier, since entries are never removed from the map.
        return true;
    }
};

TileQueues<LineFeatureBinList>& lineFeatureQueues()
{
    // Built on the first call, which C++ makes safe between threads.
    static TileQueues<LineFeatureBinList> queues;
    return queues;
}

} // namespace

// Turns each line into one road: "6 1 0 0 0 0 10.0 50.0 10.1 50.1" gives width 6, attributes 1, a
// to d zero and two nodes.
LineFeatureBin::LineFeatureBin(const ZTPath& path, const std::string& material) : material(material)
{
    readLines(path, [&](const std::string& text) {
        std::istringstream in(text);
        // A new stream takes the global locale, which may expect a decimal comma; the classic one
        // reads "10.5" the same everywhere.
        in.imbue(std::locale::classic());
        LineFeature feature;
        if (!(in >> feature.width >> feature.attributes >> feature.a >> feature.b >> feature.c >> feature.d)) {
            ZT_LOG(ZT_TERRAIN, ZT_WARN, "Error parsing road entry in: " << path << " line: \"" << text << "\"");
            return;
        }
        feature.nodes = readNodes(in);
        // A line needs two points to have a direction; a return here leaves out this entry only.
        if (feature.nodes.size() < 2) {
            ZT_LOG(ZT_TERRAIN, ZT_WARN,
                   "LineFeature definition with fewer than two lon/lat nodes : " << path << " line: \"" << text << "\"");
            return;
        }
        features.push_back(std::move(feature));
    });
}

CoastlineBin::CoastlineBin(const ZTPath& path)
{
    readLines(path, [&](const std::string& text) {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        Coastline coastline;
        // No fields precede the coordinates here, so the first number is already a longitude.
        coastline.nodes = readNodes(in);
        if (coastline.nodes.size() < 2) {
            ZT_LOG(ZT_TERRAIN, ZT_WARN,
                   "Coastline definition with fewer than two lon/lat nodes : " << path << " line: \"" << text << "\"");
            return;
        }
        features.push_back(std::move(coastline));
    });
}

void VPBLineFeatureRenderer::addLineFeatureList(const ZTBucket& bucket, const LineFeatureBinList& list)
{
    // TileQueues::add overwrites, so an empty list passed on would wipe the tile's roads.
    if (list.empty()) return;
    lineFeatureQueues().add(bucket, list);
}

void VPBLineFeatureRenderer::unloadFeatures(const ZTBucket& bucket)
{
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Erasing all features with entry " << bucket);
    if (lineFeatureQueues().release(bucket)) ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Unloading  line feature for " << bucket);
}

LineFeatureBinList VPBLineFeatureRenderer::getLineFeatureList(const ZTBucket& bucket)
{
    return lineFeatureQueues().get(bucket);
}

} // namespace zentor
