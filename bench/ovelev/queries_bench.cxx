// Ground queries on the bundled tile 3088960: our BVH with its segment
// visitor against osgUtil's LineSegmentIntersector on the scene graph of the
// same file, plain and over osg::KdTreeBuilder trees, with the same
// segments. Then the whole program on 10^4 queries against a peer program
// that answers them with osgDB and osgUtil.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <osg/KdTree>
#include <osgDB/ReadFile>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/math/ZTGeodesy.hxx>

#include <bench/support/ratio_reporter.hxx>

#include "tests/support/run_process.hxx"

namespace {

const std::string TILE = ZT_DATA_DIR "/Scenery/Terrain/e000n40/e008n47/3088960.bqx.gz";

struct Segment {
    ZTVec3<double> start, end;
};

const std::vector<Segment>& segments()
{
    static const std::vector<Segment> all = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> lon(8.01, 8.24), lat(47.01, 47.115);
        std::vector<Segment> s;
        for (int i = 0; i < 1000; ++i) {
            const double x = lon(rng), y = lat(rng);
            s.push_back({ZTGeodesy::geodToCart(ZTGeod::fromDegM(x, y, 10000)),
                         ZTGeodesy::geodToCart(ZTGeod::fromDegM(x, y, -1000))});
        }
        return s;
    }();
    return all;
}

void queries_zentor(benchmark::State& state)
{
    ZTSharedPtr<zentor::BVHNode> root = zentor::BVHPageNodeOSG::load(TILE, nullptr, false);
    if (!root) {
        state.SkipWithError("tile not loaded");
        return;
    }
    int hits = 0;
    for (auto _ : state)
        for (const Segment& s : segments()) {
            zentor::BVHLineSegmentVisitor visitor(s.start, s.end);
            root->accept(visitor);
            hits += visitor.hasHit();
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * segments().size());
}

void queries_osg(benchmark::State& state, bool kdTrees)
{
    osg::ref_ptr<osg::Node> scene = osgDB::readRefNodeFile(TILE);
    if (!scene) {
        state.SkipWithError("tile not loaded");
        return;
    }
    if (kdTrees) {
        osg::ref_ptr<osg::KdTreeBuilder> builder = new osg::KdTreeBuilder;
        scene->accept(*builder);
    }
    int hits = 0;
    for (auto _ : state)
        for (const Segment& s : segments()) {
            osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(
                osg::Vec3d(s.start.x(), s.start.y(), s.start.z()), osg::Vec3d(s.end.x(), s.end.y(), s.end.z()));
            osgUtil::IntersectionVisitor visitor(intersector.get());
            scene->accept(visitor);
            hits += intersector->containsIntersections();
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * segments().size());
}

std::string queryLines(int n)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> lon(8.01, 8.24), lat(47.01, 47.115);
    std::ostringstream text;
    text.precision(10);
    for (int i = 0; i < n; ++i) text << "Q" << i << " " << lon(rng) << " " << lat(rng) << "\n";
    return text.str();
}

void program(benchmark::State& state, bool ours)
{
    static const std::string input = queryLines(10000);
    zttest::ProcessOptions options;
    options.input = input;
    options.env = {{"OV_ROOT", ZT_DATA_DIR}};
    options.timeoutMs = 600000;
    for (auto _ : state) {
        const zttest::ProcessResult r =
            ours ? zttest::runProcess(OVELEV_PROGRAM, {"--tile-file", TILE}, options)
                 : zttest::runProcess(OVELEV_PEER, {TILE}, options);
        if (r.status != 0) state.SkipWithError("the program failed");
    }
}

} // namespace

BENCHMARK(queries_zentor)->Name("warmQueries/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(queries_osg, plain, false)->Name("warmQueries/osgUtil")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(queries_osg, kd, true)->Name("warmQueries/osgUtilKdTree")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(program, ours, true)->Name("program10k/zentor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(program, peer, false)->Name("program10k/osgDB+osgUtil")->Unit(benchmark::kMillisecond)->UseRealTime();

ZT_BENCHMARK_MAIN_WITH_RATIOS()
