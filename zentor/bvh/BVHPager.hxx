#pragma once

#include <memory>

namespace zentor {

class BVHPageNode;

// Decides when page nodes get their children and when they lose them again.
// A traversal that reaches a page node calls `use`; between traversals the
// owner advances the use stamp and calls `update`, which attaches what the
// worker loaded and expires the nodes not used for a while. Without the
// worker every load happens inside `use`. All calls but `start` and `stop`
// belong to the thread that traverses the tree.
class BVHPager {
public:
    BVHPager();
    BVHPager(const BVHPager&) = delete;
    BVHPager& operator=(const BVHPager&) = delete;
    // Stops the worker; what it loaded and nobody inserted is dropped, and
    // every node the pager still lists is expired.
    virtual ~BVHPager();

    // Starts the worker unless it runs; whether it runs afterwards.
    bool start();
    // Ends the worker after the requests already queued; nothing when it does
    // not run.
    void stop();

    // Stamps the node as used and, when its children were not requested yet,
    // requests them: loaded at once without the worker, else queued.
    void use(BVHPageNode& node);
    // Attaches what the worker loaded, then clears every node whose last use
    // lies more than `expiry` stamps back (the difference read in wrapping
    // arithmetic). A load for a node expired since its request is dropped.
    void update(unsigned expiry);

    unsigned getUseStamp() const;
    void setUseStamp(unsigned stamp);

private:
    struct _PrivateData;
    std::unique_ptr<_PrivateData> _privateData;
};

} // namespace zentor
