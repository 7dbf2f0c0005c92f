// ovelev against peers.
//
// Warm ground queries on the bundled tile 3088960: our BVH with its segment
// visitor against osgUtil's LineSegmentIntersector on the scene graph of the
// same file, plain and over osg::KdTreeBuilder trees, with the same segments.
//
// The whole program in its default configuration (the whole-earth root, the
// default expiry of 10 queries) against ovelev-peer (peer.cxx), which reads
// the same index files and tiles with a reader of its own into a plain OSG
// scene, drops tiles after the same expiry and answers with osgUtil over
// KdTrees, on sceneries written here (bench_scenery.hxx, 16,200 triangles a
// tile):
// - startup: one query, start to answer; startupBundled: the same on the
//   bundled data (its tile 3088960) as ovelev finds it by default;
// - twoTiles10k, twoTiles100k: 10^4 and 10^5 queries over two neighbouring
//   tiles on either side of 12° E (two branches of the whole-earth tree);
// - scattered320: 10^4 queries scattered over 320 tiles (16 x 20 buckets);
// - the peak resident set of each run, printed after the time ratios.
// The answers of both programs are compared once per scenery (elevation
// within 2 mm, the same solidness) and the result printed.
//
// A tile read: BVHPageNodeOSG::load of one of these tiles through the model
// registry with ovelev's reader options (file to BVH, and its tear-down)
// against the peer's read of the same file with its KdTree build.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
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
#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>

#include "bench_scenery.hxx"
#include "peer_tiles.hxx"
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

// ---- the whole program ----

struct Scenery {
    std::string root;
    ovelevbench::Block block;
};

const Scenery& twoTiles()
{
    static const Scenery s = [] {
        Scenery made{ztbench::scratchDir("zt-bench-ovelev") + "/two", ovelevbench::Block(11.75, 47.0, 2, 1)};
        if (!ovelevbench::writeScenery(made.root, made.block)) std::fprintf(stderr, "cannot write %s\n", made.root.c_str());
        return made;
    }();
    return s;
}

const Scenery& manyTiles()
{
    static const Scenery s = [] {
        Scenery made{ztbench::scratchDir("zt-bench-ovelev") + "/many", ovelevbench::Block(8.0, 46.0, 16, 20)};
        if (!ovelevbench::writeScenery(made.root, made.block)) std::fprintf(stderr, "cannot write %s\n", made.root.c_str());
        return made;
    }();
    return s;
}

// The bundled data as ovelev finds it by default (no --ov-scenery): the
// block names only the bundled tile 3088960, where its query falls.
const Scenery& bundled()
{
    static const Scenery s{"", ovelevbench::Block(8.0, 47.0, 1, 1)};
    return s;
}

const std::string& input(const Scenery& scenery, int n)
{
    static std::map<std::pair<const Scenery*, int>, std::string> inputs;
    std::string& text = inputs[{&scenery, n}];
    if (text.empty()) text = scenery.block.queries(n, 7);
    return text;
}

std::map<std::string, long>& peakKb()
{
    static std::map<std::string, long> kb;
    return kb;
}

zttest::ProcessResult runProgram(bool ours, const Scenery& scenery, int queries)
{
    zttest::ProcessOptions options;
    options.input = input(scenery, queries);
    options.env = {{"OV_ROOT", ZT_DATA_DIR}};
    options.timeoutMs = 1800000;
    std::vector<std::string> args = {"--print-solidness"};
    if (!scenery.root.empty()) args.insert(args.end(), {"--ov-scenery", scenery.root});
    return zttest::runProcess(ours ? OVELEV_PROGRAM : OVELEV_PEER, args, options);
}

// Prints once per scenery and input whether both programs gave the same
// answers.
void compareAnswers(const std::string& name, const Scenery& scenery, int queries)
{
    static std::map<std::string, bool> done;
    if (done[name]) return;
    done[name] = true;
    const std::string a = runProgram(true, scenery, queries).out, b = runProgram(false, scenery, queries).out;
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    int lines = 0, differ = 0;
    double worst = 0;
    while (std::getline(ia, la) && std::getline(ib, lb)) {
        ++lines;
        std::istringstream wa(la), wb(lb);
        std::string ida, idb, sa, sb;
        double ea = 0, eb = 0;
        wa >> ida >> ea >> sa;
        wb >> idb >> eb >> sb;
        worst = std::max(worst, std::fabs(ea - eb));
        if (ida != idb || sa != sb || std::fabs(ea - eb) > 0.002) ++differ;
    }
    std::printf("%s: %d answers, %d differ (largest elevation difference %.3f m)%s\n", name.c_str(), lines,
                differ, worst, lines == queries ? "" : ", answer counts differ");
}

void program(benchmark::State& state, const std::string& family, bool ours, const Scenery& scenery, int queries)
{
    compareAnswers(family, scenery, queries);
    long kb = 0;
    for (auto _ : state) {
        const zttest::ProcessResult r = runProgram(ours, scenery, queries);
        if (r.status != 0) state.SkipWithError("the program failed");
        kb = std::max(kb, r.maxRssKb);
    }
    peakKb()[family + (ours ? "/zentor" : "/peer")] = kb;
    state.counters["peakMB"] = kb / 1024.0;
}

void startup(benchmark::State& s, bool ours) { program(s, "startup", ours, twoTiles(), 1); }
void startupBundled(benchmark::State& s, bool ours) { program(s, "startupBundled", ours, bundled(), 1); }
void two10k(benchmark::State& s, bool ours) { program(s, "twoTiles10k", ours, twoTiles(), 10000); }
void two100k(benchmark::State& s, bool ours) { program(s, "twoTiles100k", ours, twoTiles(), 100000); }
void scattered(benchmark::State& s, bool ours) { program(s, "scattered320", ours, manyTiles(), 10000); }

// ---- a tile read ----

class NoImages : public zentor::OptionsReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readImage(const std::string&, const osgDB::Options*) override
    {
        return osgDB::ReaderWriter::ReadResult(new osg::Image, osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    }
};

// ovelev's reader options.
osg::ref_ptr<zentor::ZTReaderWriterOptions> ovelevOptions()
{
    static osg::ref_ptr<zentor::ZTReaderWriterOptions> options = [] {
        zentor::ModelRegistry::instance();
        ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
        props->setBoolValue("sim/rendering/random-objects", false);
        props->setBoolValue("sim/rendering/random-vegetation", false);
        ZTSharedPtr<ZTMaterialLib> matlib = new ZTMaterialLib(ZTMaterialUse::GroundQueries);
        const ZTPath root(ZT_DATA_DIR);
        matlib->load(root, root / "Materials/default/materials.xml", props.get());
        osg::ref_ptr<zentor::ZTReaderWriterOptions> o = new zentor::ZTReaderWriterOptions;
        o->setMaterialLib(matlib.get());
        o->setPropertyRoot(props.get());
        o->setReadFileCallback(new NoImages);
        o->setPluginStringData(zentor::pluginkeys::OV_ROOT, ZT_DATA_DIR);
        o->setPluginStringData(zentor::pluginkeys::BOUNDINGVOLUMES, "OFF");
        o->setPluginStringData(zentor::pluginkeys::OV_ONLY_TERRAIN, "ON");
        o->setScenerySuffixes({"Terrain"});
        return o;
    }();
    return options;
}

// The tile as its index file names it ("<index>.bqx"; the file is that name
// with ".gz"): read through the "bqx" reader, which no object cache holds.
std::string firstTile()
{
    const ZTBucket& b = twoTiles().block.tiles().front();
    return twoTiles().root + "/Terrain/" + b.base_path() + "/" + b.index_string() + ".bqx";
}

void tileRead_zentor(benchmark::State& state)
{
    const std::string file = firstTile();
    const osg::ref_ptr<const osg::Referenced> options(ovelevOptions().get());
    for (auto _ : state) {
        ZTSharedPtr<zentor::BVHNode> node = zentor::BVHPageNodeOSG::load(file, options, false);
        if (!node) state.SkipWithError("tile not loaded");
    }
}

void tileRead_peer(benchmark::State& state)
{
    const std::string file = firstTile();
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = ovelevpeer::readTile(file);
        if (!node) state.SkipWithError("tile not loaded");
    }
}

} // namespace

BENCHMARK(queries_zentor)->Name("warmQueries/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(queries_osg, plain, false)->Name("warmQueries/osgUtil")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(queries_osg, kd, true)->Name("warmQueries/osgUtilKdTree")->Unit(benchmark::kMillisecond);
BENCHMARK(tileRead_zentor)->Name("tileRead/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(tileRead_peer)->Name("tileRead/peer")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, ours, true)->Name("startup/zentor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(startup, peer, false)->Name("startup/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(startupBundled, ours, true)->Name("startupBundled/zentor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(startupBundled, peer, false)->Name("startupBundled/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(two10k, ours, true)->Name("twoTiles10k/zentor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(two10k, peer, false)->Name("twoTiles10k/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(two100k, ours, true)->Name("twoTiles100k/zentor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(two100k, peer, false)->Name("twoTiles100k/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(scattered, ours, true)->Name("scattered320/zentor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(scattered, peer, false)->Name("scattered320/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printFamilyRatios();
    bool header = false;
    for (const auto& [name, kb] : peakKb()) {
        const std::string family = name.substr(0, name.rfind('/'));
        if (name != family + "/zentor") continue;
        auto peer = peakKb().find(family + "/peer");
        if (peer == peakKb().end() || peer->second <= 0) continue;
        if (!header) std::printf("\n%-28s %10s %10s %14s\n", "peak memory", "zentor MB", "peer MB", "zentor/peer");
        header = true;
        std::printf("%-28s %10.1f %10.1f %14.3f\n", family.c_str(), kb / 1024.0, peer->second / 1024.0,
                    double(kb) / double(peer->second));
    }
    benchmark::Shutdown();
    return 0;
}
