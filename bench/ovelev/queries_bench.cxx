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
// - aroundHole: 10^4 queries over a block of 3 x 3 buckets whose middle one
//   has no tile;
// - the peak resident set of each run, printed after the time ratios.
// A fifth of the queries of the rows with many lie within 100 m of a bucket
// edge or corner, on either side. twoTiles10k runs five repetitions; the
// start-up rows and the long ones (twoTiles100k, scattered320, aroundHole)
// run both programs in turn (41 times for start-up, five, three for
// scattered320, or --rounds=N); every printed ratio is one of medians.
// The answers of both programs are checked once per row (see the answer
// check below); answers that differ, or a program that fails, fail the run
// (exit status 1) after everything was printed.
//
// A tile read: BVHPageNodeOSG::load of one of these tiles through the model
// registry with ovelev's reader options (file to BVH, and its tear-down)
// against the peer's read of the same file with its KdTree build.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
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
    std::string root;  // empty: the bundled data as ovelev finds it by default
    ovelevbench::Block block;
};

// What makes the run fail: answers that differ, a program that failed, a
// scenery that could not be written.
std::vector<std::string>& failures()
{
    static std::vector<std::string> all;
    return all;
}

Scenery written(const std::string& name, const ovelevbench::Block& block)
{
    Scenery made{ztbench::scratchDir("zt-bench-ovelev") + "/" + name, block};
    if (!ovelevbench::writeScenery(made.root, made.block)) failures().push_back("cannot write " + made.root);
    return made;
}

const Scenery& twoTiles()
{
    static const Scenery s = written("two", ovelevbench::Block(11.75, 47.0, 2, 1));
    return s;
}

const Scenery& manyTiles()
{
    static const Scenery s = written("many", ovelevbench::Block(8.0, 46.0, 16, 20));
    return s;
}

// Eight tiles around a bucket without one (ovelev answers there from the
// ocean tile it builds).
const Scenery& aroundHole()
{
    static const Scenery s = [] {
        ovelevbench::Block block(13.0, 46.5, 3, 3);
        block.leaveOut(1, 1);
        return written("hole", block);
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

// The share of the queries of the rows with many that lie within 100 m of a
// bucket edge.
constexpr double EDGE_SHARE = 0.2;

struct Workload {
    const Scenery& scenery;
    int queries;
    double edgeShare;
};

const std::string& input(const Workload& w)
{
    static std::map<std::tuple<const Scenery*, int, double>, std::string> inputs;
    std::string& text = inputs[{&w.scenery, w.queries, w.edgeShare}];
    if (text.empty()) text = w.scenery.block.queries(w.queries, 7, w.edgeShare);
    return text;
}

zttest::ProcessResult runProgram(bool ours, const Workload& w)
{
    zttest::ProcessOptions options;
    options.input = input(w);
    options.env = {{"OV_ROOT", ZT_DATA_DIR}};
    options.timeoutMs = 1800000;
    std::vector<std::string> args = {"--print-solidness"};
    if (!w.scenery.root.empty()) args.insert(args.end(), {"--ov-scenery", w.scenery.root});
    return zttest::runProcess(ours ? OVELEV_PROGRAM : OVELEV_PEER, args, options);
}

void programFailed(const std::string& family, bool ours, const zttest::ProcessResult& r)
{
    static std::map<std::string, bool> told;
    const std::string what = family + (ours ? ": ovelev" : ": ovelev-peer");
    if (told[what]) return;
    told[what] = true;
    failures().push_back(what + " ended with status " + std::to_string(r.status) +
                         (r.signal ? " (signal " + std::to_string(r.signal) + ")" : std::string()) +
                         (r.err.empty() ? std::string() : ": " + r.err.substr(0, r.err.find('\n'))));
}

// ---- the answer check ----
//
// Both programs answer every query of a row once before it is timed. The
// peer reads only the tile of the bucket under the point and builds no ocean
// tiles, so these rules, taken in turn, leave out the points where it cannot
// give ovelev's answer:
// 1. the point's bucket has no tile (no index file naming one): ovelev answers
//    from the ocean tile it builds there, the peer finds nothing;
// 2. the point lies within EDGE_MARGIN of its bucket's edge: ovelev's segment
//    may meet the ground of a neighbour's tile reaching over the edge, which
//    the peer never reads. 50 m: in the sceneries written here only an ocean
//    tile's apron reaches over (40 m out), and the hole search moves the
//    segment at most 1 m sideways; the 9 m more leave room without hiding
//    much (half of the queries across an edge lie 50..100 m from it);
// 3. the peer finds no ground (-1000).
// Every other point must get the same answer from both: elevations within
// 2 mm of each other in the printed millimetres, the same solidness.

constexpr double EDGE_MARGIN = 50;  // metres

// Metres from the point to the nearest edge of its bucket.
double metresFromEdge(double lon, double lat)
{
    const ZTBucket b(lon, lat);
    const double west = b.get_center_lon() - b.width_deg() / 2, east = west + b.width_deg();
    const double south = b.get_center_lat() - b.height_deg() / 2, north = south + b.height_deg();
    const ZTVec3<double> p = ZTGeodesy::geodToCart(ZTGeod::fromDeg(lon, lat));
    double d = 1e30;
    for (double edge : {west, east}) d = std::min(d, dist(p, ZTGeodesy::geodToCart(ZTGeod::fromDeg(edge, lat))));
    for (double edge : {south, north}) d = std::min(d, dist(p, ZTGeodesy::geodToCart(ZTGeod::fromDeg(lon, edge))));
    return d;
}

// Whether the scenery has a tile for the point's bucket: its index file
// names one (the lines the peer reads).
bool hasTile(const Scenery& scenery, double lon, double lat)
{
    static std::map<std::pair<const Scenery*, long>, bool> known;
    const ZTBucket b(lon, lat);
    auto found = known.find({&scenery, b.index()});
    if (found != known.end()) return found->second;
    const std::string root = scenery.root.empty() ? std::string(ZT_DATA_DIR "/Scenery") : scenery.root;
    std::ifstream stg(root + "/Terrain/" + b.base_path() + "/" + b.index_string() + ".stg");
    bool tile = false;
    std::string line, token;
    while (!tile && std::getline(stg, line)) {
        std::istringstream words(line);
        tile = words >> token && (token == "OBJECT_BASE" || token == "OBJECT");
    }
    return known[{&scenery, b.index()}] = tile;
}

struct Answer {
    std::string id, elevation, solidness;
};

std::vector<Answer> answers(const std::string& out)
{
    std::vector<Answer> all;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Answer a;
        words >> a.id >> a.elevation >> a.solidness;
        if (!a.id.empty() && a.id.back() == ':') a.id.pop_back();
        all.push_back(a);
    }
    return all;
}

// Checks once per row that both programs give the same answers where the
// rules above let them be compared; prints what was compared and left out.
void checkAnswers(const std::string& family, const Workload& w)
{
    static std::map<std::string, bool> done;
    if (done[family]) return;
    done[family] = true;
    const zttest::ProcessResult ours = runProgram(true, w), peer = runProgram(false, w);
    if (ours.status != 0) programFailed(family, true, ours);
    if (peer.status != 0) programFailed(family, false, peer);
    const std::vector<Answer> a = answers(ours.out), b = answers(peer.out);
    std::istringstream queries(input(w));
    int count = 0, compared = 0, ocean = 0, nearEdge = 0, noGround = 0, differ = 0;
    double worst = 0;
    std::vector<std::string> shown;
    std::string id;
    double lon, lat;
    while (queries >> id >> lon >> lat) {
        const std::size_t i = static_cast<std::size_t>(count++);
        if (i >= a.size() || i >= b.size()) continue;
        if (!hasTile(w.scenery, lon, lat)) {
            ++ocean;
            continue;
        }
        if (metresFromEdge(lon, lat) < EDGE_MARGIN) {
            ++nearEdge;
            continue;
        }
        if (b[i].elevation == "-1000") {
            ++noGround;
            continue;
        }
        ++compared;
        // In the printed millimetres, so that 2 mm is 2 mm, not 2.0000000001.
        const long long mm = std::llabs(std::llround(std::atof(a[i].elevation.c_str()) * 1000) -
                                        std::llround(std::atof(b[i].elevation.c_str()) * 1000));
        worst = std::max(worst, mm / 1000.0);
        if (a[i].id == id && b[i].id == id && mm <= 2 && a[i].solidness == b[i].solidness) continue;
        ++differ;
        if (shown.size() < 8) {
            char text[256];
            std::snprintf(text, sizeof text, "  %s (%.7f, %.7f), %.1f m from its bucket's edge: ovelev %s %s, peer %s %s",
                          id.c_str(), lon, lat, metresFromEdge(lon, lat), a[i].elevation.c_str(),
                          a[i].solidness.c_str(), b[i].elevation.c_str(), b[i].solidness.c_str());
            shown.push_back(text);
        }
    }
    std::printf("%s answers: %d queries, %d compared, %d differ (largest elevation difference %.3f m); left out: "
                "%d in buckets without a tile, %d within %.0f m of a bucket edge, %d where the peer finds no ground\n",
                family.c_str(), count, compared, differ, worst, ocean, nearEdge, EDGE_MARGIN, noGround);
    for (const std::string& line : shown) std::printf("%s\n", line.c_str());
    if (differ) failures().push_back(family + ": " + std::to_string(differ) + " of " + std::to_string(compared) +
                                     " compared answers differ from the peer's");
    if (a.size() != static_cast<std::size_t>(count) || b.size() != static_cast<std::size_t>(count))
        failures().push_back(family + ": " + std::to_string(count) + " queries, ovelev gave " + std::to_string(a.size()) +
                             " answers, the peer " + std::to_string(b.size()));
}

// ---- timing ----

// The peak resident set of every run of a row of the family benchmarks.
std::map<std::string, std::vector<double>>& peakKb()
{
    static std::map<std::string, std::vector<double>> kb;
    return kb;
}

void program(benchmark::State& state, const std::string& family, bool ours, const Workload& w)
{
    checkAnswers(family, w);
    long kb = 0;
    for (auto _ : state) {
        const zttest::ProcessResult r = runProgram(ours, w);
        if (r.status != 0) {
            programFailed(family, ours, r);
            state.SkipWithError("the program failed");
            break;
        }
        kb = std::max(kb, r.maxRssKb);
        peakKb()[family + (ours ? "/zentor" : "/peer")].push_back(static_cast<double>(r.maxRssKb));
    }
    state.counters["peakMB"] = kb / 1024.0;
}

// The start-up and long rows run both programs in turn, `rounds` times each
// (41 for start-up, five, three for scattered320, whose runs take a
// minute), the side that goes first
// alternating so that warm-up falls on neither; the row's time is our
// median, and main() prints both medians.
int roundsAsked = 0;  // --rounds=N; 0: the row's own

struct Turns {
    std::vector<double> seconds[2], kb[2];  // [0] ovelev, [1] the peer
};

std::map<std::string, Turns>& interleavedRuns()
{
    static std::map<std::string, Turns> runs;
    return runs;
}

void interleaved(benchmark::State& state, const std::string& family, const Workload& w, int rounds = 5)
{
    if (roundsAsked > 0) rounds = roundsAsked;
    checkAnswers(family, w);
    Turns& turns = interleavedRuns()[family];
    for (auto _ : state) {
        std::vector<double> ours;
        bool failed = false;
        for (int round = 0; round < rounds && !failed; ++round)
            for (int turn = 0; turn < 2 && !failed; ++turn) {
                const bool isOurs = (round + turn) % 2 == 0;
                const auto start = std::chrono::steady_clock::now();
                const zttest::ProcessResult r = runProgram(isOurs, w);
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (r.status != 0) {
                    programFailed(family, isOurs, r);
                    failed = true;
                    break;
                }
                turns.seconds[isOurs ? 0 : 1].push_back(seconds);
                turns.kb[isOurs ? 0 : 1].push_back(static_cast<double>(r.maxRssKb));
                if (isOurs) ours.push_back(seconds);
            }
        if (failed) {
            state.SkipWithError("the program failed");
            break;
        }
        state.SetIterationTime(ztbench::median(ours));
    }
    state.counters["zentor_ms"] = ztbench::median(turns.seconds[0]) * 1e3;
    state.counters["peer_ms"] = ztbench::median(turns.seconds[1]) * 1e3;
    state.SetLabel("ovelev's median of " + std::to_string(turns.seconds[0].size()) + " interleaved runs");
}

// Start-up runs are short and a loaded machine moves them by a third:
// many turns each.
void startup(benchmark::State& s) { interleaved(s, "startup", {twoTiles(), 1, 0}, 41); }
void startupBundled(benchmark::State& s) { interleaved(s, "startupBundled", {bundled(), 1, 0}, 41); }
void two10k(benchmark::State& s, bool ours) { program(s, "twoTiles10k", ours, {twoTiles(), 10000, EDGE_SHARE}); }
void two100k(benchmark::State& s) { interleaved(s, "twoTiles100k", {twoTiles(), 100000, EDGE_SHARE}); }
void scattered(benchmark::State& s) { interleaved(s, "scattered320", {manyTiles(), 10000, EDGE_SHARE}, 3); }
void hole(benchmark::State& s) { interleaved(s, "aroundHole", {aroundHole(), 10000, EDGE_SHARE}); }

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

// The short rows run five repetitions each; their ratios are of the medians.
#define ZT_REPEATED(b) b->Repetitions(5)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond)
ZT_REPEATED(BENCHMARK(queries_zentor)->Name("warmQueries/zentor"));
ZT_REPEATED(BENCHMARK_CAPTURE(queries_osg, plain, false)->Name("warmQueries/osgUtil"));
ZT_REPEATED(BENCHMARK_CAPTURE(queries_osg, kd, true)->Name("warmQueries/osgUtilKdTree"));
ZT_REPEATED(BENCHMARK(tileRead_zentor)->Name("tileRead/zentor"));
ZT_REPEATED(BENCHMARK(tileRead_peer)->Name("tileRead/peer"));
ZT_REPEATED(BENCHMARK_CAPTURE(two10k, ours, true)->Name("twoTiles10k/zentor")->UseRealTime());
ZT_REPEATED(BENCHMARK_CAPTURE(two10k, peer, false)->Name("twoTiles10k/peer")->UseRealTime());
BENCHMARK(startup)->Name("startup/interleaved")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(startupBundled)->Name("startupBundled/interleaved")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(two100k)->Name("twoTiles100k/interleaved")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(scattered)->Name("scattered320/interleaved")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(hole)->Name("aroundHole/interleaved")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Besides the library's flags: --rounds=N, the turns of each side in every
// interleaved row.
int main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rounds=", 0) == 0) roundsAsked = std::max(1, std::atoi(a.c_str() + 9));
        else argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printFamilyRatios();

    bool header = false;
    for (const auto& [family, turns] : interleavedRuns()) {
        const double a = ztbench::median(turns.seconds[0]), b = ztbench::median(turns.seconds[1]);
        const double ka = ztbench::median(turns.kb[0]), kb = ztbench::median(turns.kb[1]);
        if (a <= 0 || b <= 0) continue;
        if (!header)
            std::printf("\n%-28s %7s %10s %10s %11s %10s %10s %11s\n", "interleaved (medians)", "runs", "zentor ms",
                        "peer ms", "time ratio", "zentor MB", "peer MB", "peak ratio");
        header = true;
        std::printf("%-28s %7zu %10.1f %10.1f %11.3f %10.1f %10.1f %11.3f\n", family.c_str(),
                    std::min(turns.seconds[0].size(), turns.seconds[1].size()), a * 1e3, b * 1e3, a / b,
                    ka / 1024, kb / 1024, kb > 0 ? ka / kb : 0.0);
    }

    header = false;
    for (const auto& [name, kb] : peakKb()) {
        const std::string family = name.substr(0, name.rfind('/'));
        if (name != family + "/zentor") continue;
        auto peer = peakKb().find(family + "/peer");
        if (peer == peakKb().end()) continue;
        const double ours = ztbench::median(kb), theirs = ztbench::median(peer->second);
        if (theirs <= 0) continue;
        if (!header) std::printf("\n%-28s %10s %10s %14s\n", "peak memory (medians)", "zentor MB", "peer MB", "zentor/peer");
        header = true;
        std::printf("%-28s %10.1f %10.1f %14.3f\n", family.c_str(), ours / 1024, theirs / 1024, ours / theirs);
    }
    benchmark::Shutdown();

    if (failures().empty()) return 0;
    std::printf("\nbench_ovelev FAILED:\n");
    for (const std::string& f : failures()) std::printf("  %s\n", f.c_str());
    return 1;
}
