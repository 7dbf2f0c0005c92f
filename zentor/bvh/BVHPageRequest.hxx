#pragma once

#include <zentor/structure/ZTReferenced.hxx>

namespace zentor {

class BVHPageNode;

// The loading of one page node's children, in two steps: `load` produces them
// (on the pager's worker thread when it runs), `insert` attaches them (on
// the thread that traverses the tree). A request keeps its node alive.
class BVHPageRequest : public ZTReferenced {
public:
    virtual ~BVHPageRequest() = default;
    // Must touch nothing the traversing thread changes.
    virtual void load() = 0;
    virtual void insert() = 0;
    virtual BVHPageNode* getPageNode() = 0;
};

} // namespace zentor
