// What the query loop of ovelev loads: pages whose own bound a query's
// segment reaches, and on the paged earth only the tiles it reaches.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHPageRequest.hxx>
#include <zentor/bvh/BVHPager.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/SceneStartup.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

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

namespace {

// ovelev's reader options on the bundled data, recording the index files
// read through them.
class Recording : public OptionsReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readImage(const std::string&, const osgDB::Options*) override
    {
        return osgDB::ReaderWriter::ReadResult(new osg::Image, osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    }
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".stg") == 0) indexFiles.push_back(name);
        return OptionsReadFileCallback::readNode(name, options);
    }
    std::vector<std::string> indexFiles;
};

struct PagedEarth {
    explicit PagedEarth(bool tilePages)
    {
        const std::string data = ZT_DATA_DIR;
        const ZTPath root(data);
        ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
        static ZTSharedPtr<ZTMaterialLib> materials = startSceneLibraries(root, data, props.get());
        options = sceneReaderOptions(data, root / "Scenery", materials.get(), props.get());
        options->setReadFileCallback(recording.get());
        options->setPluginStringData(pluginkeys::OV_ONLY_TERRAIN, "ON");
        if (tilePages) options->setPluginStringData(pluginkeys::ZPT_TILE_PAGES, "ON");
        options->setScenerySuffixes({"Terrain"});
        props->setBoolValue("sim/rendering/random-objects", false);
        props->setBoolValue("sim/rendering/random-vegetation", false);
        earth = BVHPageNodeOSG::load("w180s90-360x180.zpt", osg::ref_ptr<const osg::Referenced>(options.get()), false);
    }
    osg::ref_ptr<Recording> recording = new Recording;
    osg::ref_ptr<ZTReaderWriterOptions> options;
    ZTSharedPtr<BVHNode> earth;
};

} // namespace

// The bundled tile 3088960 (8-8.25° E, 47-47.125° N) has sea all round it.
// Read as pages of their own, a query inside the tile reads its index file
// alone, not all eight of its half-degree page; the answers stay the same,
// at the tile's edges and on the sea beside it too.
TEST(OvelevPaging, TilesOfThePagedEarthAreReadWhereQueriesReachThem)
{
    const std::string inside = "T 8.1 47.06\n";
    const std::string queries = inside +
                                "E 8.2499 47.06\nW 8.0001 47.1\nS 8.13 47.0001\nN 8.05 47.1249\n"
                                "C 8.0 47.0\nSea 8.4 47.3\nSouthSea 8.1 46.99\n";
    PagedEarth pages(true), whole(false);
    ASSERT_TRUE(pages.earth);
    ASSERT_TRUE(whole.earth);

    BVHPager pagesPager, wholePager;
    EXPECT_EQ(answers(*pages.earth, pagesPager, inside), answers(*whole.earth, wholePager, inside));
    EXPECT_EQ(pages.recording->indexFiles, std::vector<std::string>{"3088960.stg"});
    // The page's eight, and maybe those of a page whose sphere the point
    // lies in.
    EXPECT_GE(whole.recording->indexFiles.size(), 8u);
    EXPECT_NE(std::find(whole.recording->indexFiles.begin(), whole.recording->indexFiles.end(), "3088960.stg"),
              whole.recording->indexFiles.end());

    BVHPager pagesAgain, wholeAgain;
    const std::string paged = answers(*pages.earth, pagesAgain, queries);
    EXPECT_EQ(paged, answers(*whole.earth, wholeAgain, queries));
    // Sea (not solid) beside the tile.
    EXPECT_NE(paged.find(" -\nSouthSea: "), std::string::npos) << paged;
}

// The sea north of the bundled tile, read by a query on it, expires while
// queries stay in the south of the tile; a query in the tile's north then
// reaches the sphere of the sea's page but not the sea itself, and does not
// read it again. A query on the sea does.
TEST(OvelevPaging, AnExpiredPageIsReadAgainOnlyWhereItsContentsCanBeHit)
{
    const std::string sea = ZTBucket(8.1, 47.2).index_string() + ".stg";
    std::string queries = "Sea 8.1 47.2\n";
    for (int i = 0; i < 12; ++i) queries += "South" + std::to_string(i) + " 8.1 47.03\n";
    queries += "North 8.1 47.115\nSeaAgain 8.1 47.2\n";

    PagedEarth pages(true), whole(false);
    BVHPager pagesPager, wholePager;
    const std::string paged = answers(*pages.earth, pagesPager, queries);
    EXPECT_EQ(paged, answers(*whole.earth, wholePager, queries));
    const std::vector<std::string>& read = pages.recording->indexFiles;
    EXPECT_EQ(std::count(read.begin(), read.end(), sea), 2) << paged;

    // Without the last query the sea is read once.
    PagedEarth once(true);
    BVHPager oncePager;
    answers(*once.earth, oncePager, queries.substr(0, queries.rfind("SeaAgain")));
    const std::vector<std::string>& readOnce = once.recording->indexFiles;
    EXPECT_EQ(std::count(readOnce.begin(), readOnce.end(), sea), 1);
}
