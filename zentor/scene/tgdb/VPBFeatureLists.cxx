#include <zentor/scene/tgdb/VPBFeatureLists.hxx>

#include <mutex>

namespace zentor {

namespace {

template <class List>
struct TileQueues {
    std::mutex mutex;
    std::map<ZTBucket, List> lists;

    void add(const ZTBucket& bucket, const List& list)
    {
        std::lock_guard<std::mutex> lock(mutex);
        List& queued = lists[bucket];
        queued.insert(queued.end(), list.begin(), list.end());
    }
    List get(const ZTBucket& bucket)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = lists.find(bucket);
        return it == lists.end() ? List() : it->second;
    }
};

TileQueues<LineFeatureBinList>& lineFeatureQueues()
{
    static TileQueues<LineFeatureBinList> queues;
    return queues;
}

TileQueues<CoastlineBinList>& coastlineQueues()
{
    static TileQueues<CoastlineBinList> queues;
    return queues;
}

} // namespace

void VPBLineFeatureRenderer::addLineFeatureList(const ZTBucket& bucket, const LineFeatureBinList& list)
{
    lineFeatureQueues().add(bucket, list);
}

LineFeatureBinList VPBLineFeatureRenderer::getLineFeatureList(const ZTBucket& bucket)
{
    return lineFeatureQueues().get(bucket);
}

void VPBRasterRenderer::addCoastlineList(const ZTBucket& bucket, const CoastlineBinList& list)
{
    coastlineQueues().add(bucket, list);
}

CoastlineBinList VPBRasterRenderer::getCoastlineList(const ZTBucket& bucket)
{
    return coastlineQueues().get(bucket);
}

} // namespace zentor
