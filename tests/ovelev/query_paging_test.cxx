// What the query loop of ovelev loads: pages whose own bound a query's
// segment reaches, and on the paged earth only the tiles it reaches; and
// that a point's answer is the same whatever came before it.
#include <algorithm>
#include <cmath>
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
#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "Queries.hxx"
#include "tests/support/grid_tile.hxx"
#include "tests/support/run_process.hxx"
#include "tests/support/temp_dir.hxx"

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
    // The bundled scenery, or another one read with the bundled materials.
    explicit PagedEarth(bool tilePages, const std::string& scenery = ZT_DATA_DIR "/Scenery")
    {
        const std::string data = ZT_DATA_DIR;
        const ZTPath root(data);
        ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
        static ZTSharedPtr<ZTMaterialLib> materials = startSceneLibraries(root, data, props.get());
        options = sceneReaderOptions(data, ZTPath(scenery), materials.get(), props.get());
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

namespace {

// A scenery of 3 x 3 buckets (8-8.75° E, 46-46.375° N), each with a tile of
// flat "Grass" that covers its bucket to the edges, the one in the middle
// highest: 100 m in the south-west corner, rising by 100 m a bucket to the
// east and 300 m a row to the north, 1000 m in the middle (8.25-8.5° E,
// 46.125-46.25° N).
class BlockScenery {
public:
    static constexpr double WEST = 8.0, SOUTH = 46.0, WIDTH = 0.25, HEIGHT = 0.125;
    static constexpr int GRID = 5;

    BlockScenery()
    {
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) {
                const double height = row == 1 && column == 1 ? 1000 : 100 + 100 * column + 300 * row;
                EXPECT_TRUE(zttest::writeGridTile(
                    _dir.path(), bucket(column, row), GRID, {"Grass"}, [height](double, double) { return height; },
                    [](int, int) { return 0; }));
            }
    }
    std::string scenery() const { return _dir.path(); }
    static ZTBucket bucket(int column, int row)
    {
        return ZTBucket(WEST + (column + 0.5) * WIDTH, SOUTH + (row + 0.5) * HEIGHT);
    }
    // The bucket on the 1/8° grid of the paged earth.
    static ZTEarthBox earthBox(int column, int row)
    {
        return ZTEarthBox(uint32_t((WEST + column * WIDTH + 180) * 8), uint32_t((SOUTH + row * HEIGHT + 90) * 8), 2, 1);
    }

private:
    zttest::TempDir _dir{"zt-ovelev-block"};
};

std::string query(const std::string& id, double lon, double lat)
{
    std::ostringstream text;
    text.precision(17);
    text << id << " " << lon << " " << lat << "\n";
    return text.str();
}

struct Answer {
    std::string id;
    double elevation;
    std::string solid;
};

// "<id>: <elevation> [solid|-]" lines; the id without its colon.
std::vector<Answer> parse(const std::string& answers)
{
    std::vector<Answer> all;
    std::istringstream lines(answers);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Answer a{"", 0, ""};
        words >> a.id >> a.elevation >> a.solid;
        if (!a.id.empty()) a.id.pop_back();
        all.push_back(a);
    }
    return all;
}

} // namespace

// Queries a tenth of a tile inside each side of the middle tile reach the
// spheres of the tile pages beyond that side: the answers are those of
// whole pages, the middle tile's ground.
TEST(OvelevPaging, ASegmentReachingTheTilePagesBeyondASideAnswersAsWholePages)
{
    const BlockScenery block;
    const double west = BlockScenery::WEST + BlockScenery::WIDTH, south = BlockScenery::SOUTH + BlockScenery::HEIGHT;
    struct Case {
        const char* side;
        double lon, lat;
        int column, row;  // the bucket beyond the side
    };
    const Case cases[] = {{"West", west + 0.1 * BlockScenery::WIDTH, south + 0.5 * BlockScenery::HEIGHT, 0, 1},
                          {"East", west + 0.9 * BlockScenery::WIDTH, south + 0.5 * BlockScenery::HEIGHT, 2, 1},
                          {"South", west + 0.5 * BlockScenery::WIDTH, south + 0.1 * BlockScenery::HEIGHT, 1, 0},
                          {"North", west + 0.5 * BlockScenery::WIDTH, south + 0.9 * BlockScenery::HEIGHT, 1, 2}};
    std::string queries, expected;
    for (const Case& c : cases) {
        // The segment passes within the sphere of the page beyond.
        const osg::BoundingSpheref sphere = BlockScenery::earthBox(c.column, c.row).boundingSphere();
        const ZTVec3<double> top = ZTGeodesy::geodToCart(ZTGeod::fromDegM(c.lon, c.lat, 10000));
        const ZTVec3<double> bottom = ZTGeodesy::geodToCart(ZTGeod::fromDegM(c.lon, c.lat, -1000));
        const ZTVec3<double> centre(sphere.center().x(), sphere.center().y(), sphere.center().z());
        const ZTVec3<double> axis = (bottom - top) / norm(bottom - top);
        const double along = std::clamp(dot(centre - top, axis), 0.0, norm(bottom - top));
        ASSERT_LT(dist(top + along * axis, centre), sphere.radius()) << c.side;
        queries += query(c.side, c.lon, c.lat);
    }

    PagedEarth pages(true, block.scenery()), whole(false, block.scenery());
    BVHPager pagesPager, wholePager;
    const std::string paged = answers(*pages.earth, pagesPager, queries);
    EXPECT_EQ(paged, answers(*whole.earth, wholePager, queries));
    // The middle tile's ground (its flat triangles sag below 1000 m between
    // their corners).
    const std::vector<Answer> found = parse(paged);
    ASSERT_EQ(found.size(), std::size(cases));
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].id, cases[i].side);
        EXPECT_NEAR(found[i].elevation, 1000, 1) << cases[i].side;
        EXPECT_EQ(found[i].solid, "solid") << cases[i].side;
    }
}

// Tiles reach the edges of their buckets: a segment a centimetre inside an
// edge or a corner of the middle tile finds it, one a metre outside the tile
// beyond (within a few centimetres the middle tile's edge triangles are hit
// too). The points lie next to corners of the tiles' triangles, where their
// flat ground has its height to the centimetre.
TEST(OvelevPaging, ASegmentAtABucketsEdgeFindsTheTileReachingIt)
{
    const BlockScenery block;
    const double west = BlockScenery::WEST + BlockScenery::WIDTH, south = BlockScenery::SOUTH + BlockScenery::HEIGHT;
    const double east = west + BlockScenery::WIDTH, north = south + BlockScenery::HEIGHT;
    const double midLon = west + BlockScenery::WIDTH / 2, midLat = south + BlockScenery::HEIGHT / 2;
    const double hair = 1e-7, metre = 1e-5;  // 0.8-1.1 cm, 0.8-1.1 m
    struct Case {
        const char* id;
        double lon, lat;
        double elevation;
    };
    // Each point inside the middle tile, and the one beyond its side or corner.
    const Case cases[] = {
        {"W", west + hair, midLat, 1000},        {"WBeyond", west - metre, midLat, 400},
        {"E", east - hair, midLat, 1000},        {"EBeyond", east + metre, midLat, 600},
        {"S", midLon, south + hair, 1000},        {"SBeyond", midLon, south - metre, 200},
        {"N", midLon, north - hair, 1000},        {"NBeyond", midLon, north + metre, 800},
        {"SW", west + hair, south + hair, 1000}, {"SWBeyond", west - metre, south - metre, 100},
        {"NW", west + hair, north - hair, 1000}, {"NWBeyond", west - metre, north + metre, 700},
        {"SE", east - hair, south + hair, 1000}, {"SEBeyond", east + metre, south - metre, 300},
        {"NE", east - hair, north - hair, 1000}, {"NEBeyond", east + metre, north + metre, 900},
    };
    std::string queries;
    for (const Case& c : cases) queries += query(c.id, c.lon, c.lat);
    PagedEarth pages(true, block.scenery()), whole(false, block.scenery());
    BVHPager pagesPager, wholePager;
    const std::string paged = answers(*pages.earth, pagesPager, queries);
    EXPECT_EQ(paged, answers(*whole.earth, wholePager, queries));
    const std::vector<Answer> found = parse(paged);
    ASSERT_EQ(found.size(), std::size(cases));
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].id, cases[i].id);
        EXPECT_NEAR(found[i].elevation, cases[i].elevation, 0.01) << cases[i].id;
        EXPECT_EQ(found[i].solid, "solid") << cases[i].id;
    }
}

namespace {

// Answers of the ovelev program itself, one line a query.
std::vector<std::string> programAnswers(const std::string& scenery, const std::string& queries)
{
    zttest::ProcessOptions options;
    options.input = queries;
    options.env = {{"OV_ROOT", ZT_DATA_DIR}};
    options.unsetEnv = {"OV_SCENERY"};
    options.timeoutMs = 120000;
    const zttest::ProcessResult r =
        zttest::runProcess(OVELEV_PROGRAM, {"--print-solidness", "--ov-scenery", scenery}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct EdgePoint {
    std::string id;
    double lon, lat;
};

std::string queryText(const std::vector<EdgePoint>& points)
{
    std::string text;
    for (const EdgePoint& p : points) text += query(p.id, p.lon, p.lat);
    return text;
}

// Each point's answer is the same in a process of its own, among all the
// points in one run, in the reverse order, and right after a query on the
// other side of the nearest edge; `expected` is the answers of all points in
// one run, in order.
void expectAnswersIndependentOfOrder(const std::string& scenery, const std::vector<EdgePoint>& points,
                                     const std::vector<EdgePoint>& across, std::vector<std::string>& expected)
{
    expected = programAnswers(scenery, queryText(points));
    ASSERT_EQ(expected.size(), points.size());

    std::vector<EdgePoint> reversed(points.rbegin(), points.rend());
    std::vector<std::string> backwards = programAnswers(scenery, queryText(reversed));
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);

    std::vector<EdgePoint> paired;
    for (std::size_t i = 0; i < points.size(); ++i) {
        paired.push_back(across[i]);
        paired.push_back(points[i]);
    }
    const std::vector<std::string> afterOthers = programAnswers(scenery, queryText(paired));
    ASSERT_EQ(afterOthers.size(), paired.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(afterOthers[2 * i + 1], expected[i]) << "after " << across[i].id;
        const std::vector<std::string> alone = programAnswers(scenery, query(points[i].id, points[i].lon, points[i].lat));
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone.front(), expected[i]) << "alone";
    }
}

// Three buckets in a column at 8-8.25° E: the middle one (46.125-46.25° N)
// has a tile of flat "Grass" at 500 m that starts 200 m north of its south
// edge and reaches 333 m into the bucket to the north, as tiles of other
// tools do where an airport or a coast crosses an edge. The buckets south
// and north have no files: they are sea, each an ocean tile with an apron
// that reaches 40 m beyond its bucket, 150 m down. The strip of the middle
// bucket between the southern apron and the tile is a hole.
class EdgeScenery {
public:
    static constexpr double WEST = 8.0, EDGE_SOUTH = 46.125, EDGE_NORTH = 46.25;
    static constexpr double METRE = 1 / 111195.0;  // of latitude, near enough

    EdgeScenery()
    {
        const ZTBucket middle(WEST + 0.125, EDGE_SOUTH + 0.0625);
        const zttest::GridExtent extent{WEST, EDGE_SOUTH + 200 * METRE, 0.25,
                                        EDGE_NORTH - EDGE_SOUTH + 133 * METRE};
        EXPECT_TRUE(zttest::writeGridTile(
            _dir.path(), middle, 9, {"Grass"}, [](double, double) { return 500.0; }, [](int, int) { return 0; },
            extent));
    }
    std::string scenery() const { return _dir.path(); }

private:
    zttest::TempDir _dir{"zt-ovelev-edges"};
};

double elevation(const std::string& answer)
{
    return std::stod(answer.substr(answer.find(": ") + 2));
}

} // namespace

// A tile reaching over its bucket's edge is ground beyond the edge, and an
// ocean tile's apron under a hole is ground too, wherever the query comes.
TEST(OvelevPaging, PointsNearBucketEdgesAnswerTheSameInAnyOrder)
{
    const EdgeScenery edges;
    constexpr double S = EdgeScenery::EDGE_SOUTH, N = EdgeScenery::EDGE_NORTH, M = EdgeScenery::METRE;
    struct Case {
        EdgePoint point;
        EdgePoint across;  // a query on the other side of the edge
        double elevation;  // -1000: no ground
        double tolerance;  // the flat triangles of tile and sea sag between their corners
        bool solid;
    };
    const Case cases[] = {
        {{"SeaSouth", 8.1, S - 100 * M}, {"x", 8.1, S + 0.05}, 0, 1, false},
        {{"SouthApron", 8.1, S + 20 * M}, {"x", 8.1, S - 0.05}, -75, 3, false},
        {{"Hole", 8.1, S + 100 * M}, {"x", 8.1, S - 0.05}, -1000, 0, false},
        {{"TileSouth", 8.1, S + 300 * M}, {"x", 8.1, S - 0.05}, 500, 1, true},
        {{"TileNorth", 8.2, N - 100 * M}, {"x", 8.2, N + 0.05}, 500, 1, true},
        {{"Reach60", 8.1, N + 60 * M}, {"x", 8.1, N + 0.05}, 500, 1, true},
        {{"Reach150", 8.05, N + 150 * M}, {"x", 8.05, N + 0.05}, 500, 1, true},
        {{"Reach220", 8.2, N + 220 * M}, {"x", 8.2, N + 0.1}, 500, 1, true},
        {{"Reach300", 8.15, N + 300 * M}, {"x", 8.15, N + 0.1}, 500, 1, true},
        {{"SeaNorth", 8.1, N + 400 * M}, {"x", 8.1, N - 0.05}, 0, 1, false},
    };
    std::vector<EdgePoint> points, across;
    for (const Case& c : cases) {
        points.push_back(c.point);
        across.push_back(c.across);
    }
    std::vector<std::string> found;
    expectAnswersIndependentOfOrder(edges.scenery(), points, across, found);
    ASSERT_EQ(found.size(), std::size(cases));

    // The answers of whole half-degree pages, read in one run.
    PagedEarth whole(false, edges.scenery());
    BVHPager pager;
    std::istringstream wholeAnswers(answers(*whole.earth, pager, queryText(points)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string line;
        std::getline(wholeAnswers, line);
        EXPECT_EQ(found[i], line) << c.point.id;
        if (c.elevation == -1000) {
            EXPECT_EQ(found[i], c.point.id + ": -1000");
            continue;
        }
        EXPECT_NEAR(elevation(found[i]), c.elevation, c.tolerance) << found[i];
        const std::string solidness = c.solid ? " solid" : " -";
        EXPECT_EQ(found[i].substr(found[i].size() - std::min(found[i].size(), solidness.size())), solidness)
            << found[i];
    }
}

// The two bundled tiles, each with sea around it: points 15 m and 45 m on
// either side of their edges and corners answer alike in every order. The
// one 38 m inside the showcase bucket's north edge has no tile of its own
// there and answers the apron of the sea to the north, some 145 m down.
TEST(OvelevPaging, PointsNearTheBundledBucketsEdgesAnswerTheSameInAnyOrder)
{
    const std::string scenery = ZT_DATA_DIR "/Scenery";
    std::vector<EdgePoint> points, across;
    for (const ZTBucket& b : {ZTBucket(8.1, 47.06), ZTBucket(-89.93089, 40.06)}) {
        const zttest::GridExtent e = zttest::bucketExtent(b);
        const double mLat = 1 / 111195.0, mLon = mLat / std::cos(b.get_center_lat() * M_PI / 180);
        const double east = e.west + e.width, north = e.south + e.height;
        int n = 0;
        auto add = [&](double lon, double lat, double acrossLon, double acrossLat) {
            const std::string id = b.index_string() + "-" + std::to_string(n++);
            points.push_back({id, lon, lat});
            across.push_back({id + "x", acrossLon, acrossLat});
        };
        for (const double d : {-45.0, -15.0, 15.0, 45.0}) {
            for (const double f : {0.3, 0.7}) {
                const double lon = e.west + f * e.width, lat = e.south + f * e.height;
                add(lon, e.south + d * mLat, lon, e.south - 0.1 * d / std::fabs(d) * e.height);
                add(lon, north - d * mLat, lon, north + 0.1 * d / std::fabs(d) * e.height);
                add(e.west + d * mLon, lat, e.west - 0.1 * d / std::fabs(d) * e.width, lat);
                add(east - d * mLon, lat, east + 0.1 * d / std::fabs(d) * e.width, lat);
            }
            add(e.west + d * mLon, e.south + d * mLat, e.west - d * mLon, e.south - d * mLat);
            add(east - d * mLon, north - d * mLat, east + d * mLon, north + d * mLat);
        }
    }
    points.push_back({"ShowcaseNorth", -89.93089, 40.12466});
    across.push_back({"ShowcaseNorthx", -89.93089, 40.13});
    std::vector<std::string> found;
    expectAnswersIndependentOfOrder(scenery, points, across, found);
    ASSERT_FALSE(found.empty());
    const std::string& apron = found.back();
    EXPECT_NEAR(elevation(apron), -145, 5) << apron;
    EXPECT_EQ(apron.substr(apron.size() - 2), " -") << apron;
}
