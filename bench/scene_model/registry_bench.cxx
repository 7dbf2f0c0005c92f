// A 10^5-triangle AC model read through the model registry (the whole load
// chain: axis rotation, optimiser, bounding-volume tree, object cache),
// cold and from the cache, against OpenSceneGraph's ac plug-in (a plain read,
// and osgDB's own object cache).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>

namespace {

// A generated height grid is written to disk as text, and four benchmarks read it back. The cold
// pair does a full load in each iteration; the cached pair fills osgDB's object cache first and
// then checks that every read returns the very same node. The object cache belongs to the global
// osgDB registry and is shared by the benchmarks, so those that depend on its state clear it
// themselves.
constexpr int kGrid = 224; // 224 x 224 squares, two triangles each: 100352 triangles

// Writes the grid as one AC object into a scratch directory, once.
const std::string& modelPath()
{
    // The lambda runs on the first call only. Its stream is closed when it returns, so the file is
    // complete before a caller gets the path.
    static const std::string path = [] {
        const std::string file = ztbench::scratchDir("zt-bench-ac") + "/grid.ac";
        std::ofstream out(file);
        out << "AC3Db\nMATERIAL \"grey\" rgb 0.8 0.8 0.8 amb 0.2 0.2 0.2 emis 0 0 0 "
               "spec 0 0 0 shi 0 trans 0\nOBJECT world\nkids 1\nOBJECT poly\nname \"grid\"\n";
        // One more vertex than squares along each side: 225 * 225 = 50625.
        out << "numvert " << (kGrid + 1) * (kGrid + 1) << "\n";
        // Vertices go out row by row, so vertex (i, j) has the number j * 225 + i, which the
        // surfaces below rely on. The height runs from 0 to 0.4 in steps of 0.1: i = 1, j = 0
        // gives 7 % 5 = 2, so 0.2.
        for (int j = 0; j <= kGrid; ++j)
            for (int i = 0; i <= kGrid; ++i)
                out << i << " " << ((i * 7 + j * 13) % 5) * 0.1 << " " << j << "\n";
        out << "numsurf " << 2 * kGrid * kGrid << "\n";
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                // The corners of one square: a and b on row j, c and d on the next. For i = 1, j =
                // 1 they are 226, 227, 451 and 452.
                const int a = j * (kGrid + 1) + i, b = a + 1, c = a + kGrid + 1, d = c + 1;
                // Both triangles share the diagonal from a to d and run round the square in the
                // same direction.
                out << "SURF 0x10\nmat 0\nrefs 3\n" << a << " 0 0\n" << b << " 0 0\n" << d << " 0 0\n";
                out << "SURF 0x10\nmat 0\nrefs 3\n" << a << " 0 0\n" << d << " 0 0\n" << c << " 0 0\n";
            }
        out << "kids 0\n";
        return file;
    }();
    return path;
}

osg::ref_ptr<osgDB::Options> cachingOptions()
{
    // Called for its side effect and ahead of the next statement, which dereferences the options
    // held by the osgDB registry.
    zentor::ModelRegistry::instance(); // the registry's default options
    // A clone, so that turning the cache on affects only reads given these options and not the
    // registry's defaults.
    osg::ref_ptr<osgDB::Options> options =
        osgDB::Registry::instance()->getOptions()->cloneOptions();
    options->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    return options;
}

void acCold_zentor(benchmark::State& state)
{
    auto options = cachingOptions();
    for (auto _ : state) {
        state.PauseTiming();
        // Drops the node stored by the previous pass, which would otherwise be returned without a
        // load. The clearing itself is not timed.
        osgDB::Registry::instance()->clearObjectCache();
        state.ResumeTiming();
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(modelPath(), options.get());
        if (!node) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(node.get());
    }
}

void acCold_plugin(benchmark::State& state)
{
    zentor::ModelRegistry::instance();
    // Looked up once, so that finding and loading the plug-in stays out of the loop. Calling the
    // plug-in directly also goes past the registry's read callback and object cache.
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("ac");
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result = rw->readNode(modelPath(), nullptr);
        if (!result.validNode()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(result.getNode());
    }
}

void acCached_zentor(benchmark::State& state)
{
    auto options = cachingOptions();
    // Clearing first makes the next read a real load that fills the cache for the loop.
    osgDB::Registry::instance()->clearObjectCache();
    osg::ref_ptr<osg::Node> first = osgDB::readRefNodeFile(modelPath(), options.get());
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(modelPath(), options.get());
        // Comparing pointers proves the hit: a second load would give a different object. Holding
        // `first` keeps that node alive, so its address cannot be reused.
        if (node != first) state.SkipWithError("not from the cache");
        benchmark::DoNotOptimize(node.get());
    }
}

// osgDB's own object cache, without the model registry.
void acCached_plugin(benchmark::State& state)
{
    auto options = cachingOptions();
    osgDB::Registry* registry = osgDB::Registry::instance();
    registry->clearObjectCache();
    // The Implementation call skips the registry's read callback. The temporary result owns the
    // node until the end of this statement, by which time `first` has taken its own reference.
    osg::ref_ptr<osg::Node> first = registry->readNodeImplementation(modelPath(), options.get()).getNode();
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result = registry->readNodeImplementation(modelPath(), options.get());
        if (result.getNode() != first) state.SkipWithError("not from the cache");
        benchmark::DoNotOptimize(result.getNode());
    }
}

} // namespace

BENCHMARK(acCold_zentor)->Name("ac100kTriangles/cold/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(acCold_plugin)->Name("ac100kTriangles/cold/osgdb_ac")->Unit(benchmark::kMillisecond);
// Cached reads are reported in microseconds, cold ones in milliseconds.
BENCHMARK(acCached_zentor)->Name("ac100kTriangles/cached/zentor")->Unit(benchmark::kMicrosecond);
BENCHMARK(acCached_plugin)->Name("ac100kTriangles/cached/osgdb_ac")->Unit(benchmark::kMicrosecond);

ZT_BENCHMARK_MAIN_WITH_RATIOS()
