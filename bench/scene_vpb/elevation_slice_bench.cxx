// A terrain profile across a 128 x 128 cell height field: our elevation
// slice against osgSim::ElevationSlice on the same mesh and the same ends.
#include <random>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgSim/ElevationSlice>

#include <zentor/scene/tgdb/VPBElevationSlice.hxx>

#include <bench/support/ratio_reporter.hxx>
#include <tests/support/height_grid.hxx>

namespace {

// Builds the mesh once from a generator with a fixed seed, with heights between 0 and 20, so both
// benchmarks cut the same surface in every run.
osg::ref_ptr<osg::Node> mesh()
{
    static osg::ref_ptr<osg::Node> node = [] {
        std::mt19937 rng(4);
        std::uniform_real_distribution<float> h(0, 20);
        // The new reference is taken while the one heightGrid returned still exists, so the node
        // is never without an owner.
        return osg::ref_ptr<osg::Node>(zttest::heightGrid(128, [&] { return h(rng); }).get());
    }();
    return node;
}

// The line runs 1265 units in x and 1186 in y, so it crosses the cells at a slant instead of
// following a grid line.
const osg::Vec3d A(5, 17, 0), B(1270, 1203, 0);

void slice_zentor(benchmark::State& state)
{
    osg::ref_ptr<osg::Node> node = mesh();
    for (auto _ : state)
        benchmark::DoNotOptimize(zentor::computeElevationSlice(node.get(), A, B, osg::Vec3d(0, 0, 1)));
}

void slice_osgSim(benchmark::State& state)
{
    osg::ref_ptr<osg::Node> node = mesh();
    for (auto _ : state) {
        // A new object for each pass, so no intersections are carried over from the last one.
        osgSim::ElevationSlice slice;
        slice.setStartPoint(A);
        slice.setEndPoint(B);
        slice.computeIntersections(node.get());
        benchmark::DoNotOptimize(slice.getIntersections());
    }
}

} // namespace

BENCHMARK(slice_zentor)->Name("elevationSlice/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(slice_osgSim)->Name("elevationSlice/osgSim")->Unit(benchmark::kMillisecond);

ZT_BENCHMARK_MAIN_WITH_RATIOS()
