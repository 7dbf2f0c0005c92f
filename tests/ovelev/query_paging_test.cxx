// What the query loop of ovelev loads: pages whose own bound a query's
// segment reaches.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHPageRequest.hxx>
#include <zentor/bvh/BVHPager.hxx>
#include <zentor/math/ZTGeodesy.hxx>

#include "Queries.hxx"

using namespace zentor;

namespace {

// A page without contents at a fixed sphere; counts its requests.
class CountedPage : public BVHPageNode {
public:
    explicit CountedPage(const ZTBoundingSphere& sphere) : _sphere(sphere) {}
    ZTBoundingSphere computeBoundingSphere() const override { return _sphere; }
    void invalidateBound() override {}
    ZTSharedPtr<BVHPageRequest> newRequest() override;
    int requests = 0;

private:
    ZTBoundingSphere _sphere;
};

class NoContents : public BVHPageRequest {
public:
    explicit NoContents(CountedPage* page) : _page(page) {}
    void load() override {}
    void insert() override {}
    BVHPageNode* getPageNode() override { return _page.get(); }

private:
    ZTSharedPtr<CountedPage> _page;
};

ZTSharedPtr<BVHPageRequest> CountedPage::newRequest()
{
    ++requests;
    return new NoContents(this);
}

std::string answers(BVHNode& root, BVHPager& pager, const std::string& queries)
{
    std::istringstream in(queries);
    std::ostringstream out, err;
    ovelev::answerQueries(in, out, err, root, pager, 10, true);
    return out.str();
}

ZTVec3<double> ground(double lon, double lat) { return ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, 0)); }

} // namespace

// Two pages 5 km apart under one group: the segment reaches the group's
// sphere and only the sphere of the page below it.
TEST(OvelevPaging, APageLoadsOnlyWhenTheSegmentReachesItsOwnSphere)
{
    ZTSharedPtr<CountedPage> below(new CountedPage(ZTBoundingSphere(ground(8.1, 47.05), 1000)));
    ZTSharedPtr<CountedPage> beside(new CountedPage(ZTBoundingSphere(ground(8.1666, 47.05), 1000)));
    ZTSharedPtr<BVHGroup> root(new BVHGroup);
    root->addChild(below.get());
    root->addChild(beside.get());
    BVHPager pager;
    EXPECT_EQ(answers(*root, pager, "A 8.1 47.05\nB 8.1 47.05\n"), "A: -1000\nB: -1000\n");
    EXPECT_EQ(below->requests, 1);
    EXPECT_EQ(beside->requests, 0);
    EXPECT_FALSE(beside->getRequested());
}
