#include <zentor/bvh/BVHPager.hxx>

#include <cassert>
#include <list>
#include <mutex>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHPageRequest.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>
#include <zentor/threads/ZTThread.hxx>

namespace zentor {

namespace {

// A request with the generation of its node when it was made; a null
// request tells the worker to end.
struct Queued {
    ZTSharedPtr<BVHPageRequest> request;
    unsigned generation;
};

} // namespace

struct BVHPager::_PrivateData : public ZTThread {
    ~_PrivateData() override = default;

    void run() override
    {
        for (;;) {
            Queued item;
            {
                std::unique_lock<std::mutex> lock(requestMutex);
                while (requests.empty()) requestCondition.wait(requestMutex);
                item = std::move(requests.front());
                requests.pop_front();
            }
            if (!item.request) return;
            item.request->load();
            std::lock_guard<std::mutex> lock(doneMutex);
            done.push_back(std::move(item));
        }
    }

    void enqueue(Queued item)
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        const bool wasEmpty = requests.empty();
        requests.push_back(std::move(item));
        if (wasEmpty) requestCondition.broadcast();
    }

    bool started = false;
    unsigned useStamp = 0;

    std::mutex requestMutex;
    ZTWaitCondition requestCondition;
    std::list<Queued> requests;

    std::mutex doneMutex;
    std::list<Queued> done;

    BVHPageNodeList used;
};

BVHPager::BVHPager() : _privateData(new _PrivateData) {}

BVHPager::~BVHPager()
{
    stop();
    // A node outliving the pager goes back to idle: it must not keep a
    // position in a list that is gone.
    for (const ZTSharedPtr<BVHPageNode>& node : _privateData->used) {
        node->clear();
        node->_requested = false;
        ++node->_requestGeneration;
    }
}

bool BVHPager::start()
{
    if (_privateData->started) return true;
    _privateData->started = _privateData->start();
    return _privateData->started;
}

void BVHPager::stop()
{
    if (!_privateData->started) return;
    _privateData->enqueue(Queued{ZTSharedPtr<BVHPageRequest>(), 0});
    _privateData->join();
    _privateData->started = false;
    // The end marker was the last request: nothing is left for a worker.
    assert(_privateData->requests.empty());
}

void BVHPager::use(BVHPageNode& node)
{
    _PrivateData& d = *_privateData;
    if (node._requested) {
        // A requested node is listed, at the entry it keeps.
        assert(node._pagerEntry->get() == &node);
        d.used.splice(d.used.end(), d.used, node._pagerEntry);
    } else {
        ZTSharedPtr<BVHPageRequest> request = node.newRequest();
        if (!request) return;
        assert(request->getPageNode() == &node);
        node._pagerEntry = d.used.insert(d.used.end(), ZTSharedPtr<BVHPageNode>(&node));
        node._requested = true;
        if (d.started) {
            d.enqueue(Queued{request, node._requestGeneration});
        } else {
            request->load();
            request->insert();
        }
    }
    node._useStamp = d.useStamp;
}

void BVHPager::update(unsigned expiry)
{
    _PrivateData& d = *_privateData;
    for (;;) {
        Queued item;
        {
            std::lock_guard<std::mutex> lock(d.doneMutex);
            if (d.done.empty()) break;
            item = std::move(d.done.front());
            d.done.pop_front();
        }
        // Only the latest request of a node still listed may fill it.
        BVHPageNode* node = item.request->getPageNode();
        // Generations only grow: a request is of the node's latest one or older.
        assert(!node || static_cast<int>(node->_requestGeneration - item.generation) >= 0);
        if (node && node->_requested && node->_requestGeneration == item.generation) item.request->insert();
    }

    const unsigned oldest = d.useStamp - expiry;
    while (!d.used.empty()) {
        const ZTSharedPtr<BVHPageNode> node = d.used.front();
        // The list holds the requested nodes, least recently used first.
        assert(node->_requested && node->_pagerEntry == d.used.begin());
        if (static_cast<int>(node->_useStamp - oldest) >= 0) break;
        node->clear();
        node->_requested = false;
        ++node->_requestGeneration;
        d.used.pop_front();
    }
}

unsigned BVHPager::getUseStamp() const { return _privateData->useStamp; }
void BVHPager::setUseStamp(unsigned stamp) { _privateData->useStamp = stamp; }

} // namespace zentor
