// Triangles per second turned into a query tree: our bounding-volume build
// (one tree per geode) against OpenSceneGraph's KdTreeBuilder, over the same
// geometry: a rough heightfield and a cloud of loose triangles.
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/KdTree>

#include <random>

#include <bench/support/ratio_reporter.hxx>
#include <tests/support/height_grid.hxx>

namespace {

// A grid of n x n quads (2 n^2 triangles, shared vertices) or, with loose
// set, as many separate random triangles.
osg::ref_ptr<osg::Geode> scene(int n, bool loose)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> height(0, 30), any(0, float(n) * 10), d(-5, 5);
    if (!loose) return zttest::heightGrid(n, [&] { return height(rng); });
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (int k = 0; k < 2 * n * n; ++k) {
        const osg::Vec3 c(any(rng), any(rng), height(rng));
        for (int i = 0; i < 3; ++i) {
            triangles->push_back(static_cast<GLuint>(v->size()));
            v->push_back(c + osg::Vec3(d(rng), d(rng), d(rng)));
        }
    }
    return zttest::triangleGeode(v.get(), triangles.get());
}

constexpr int kGrid = 160;  // 51200 triangles

void build_zentor(benchmark::State& state, bool loose)
{
    osg::ref_ptr<osg::Geode> geode = scene(kGrid, loose);
    for (auto _ : state) {
        zentor::BoundingVolumeBuildVisitor visitor(true);
        geode->accept(visitor);
        benchmark::DoNotOptimize(geode->getUserData());
        geode->setUserData(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kGrid * kGrid);
}

void build_kdtree(benchmark::State& state, bool loose)
{
    osg::ref_ptr<osg::Geode> geode = scene(kGrid, loose);
    osg::Geometry* geometry = geode->getDrawable(0)->asGeometry();
    for (auto _ : state) {
        osg::ref_ptr<osg::KdTreeBuilder> builder = new osg::KdTreeBuilder;
        geode->accept(*builder);
        benchmark::DoNotOptimize(geometry->getShape());
        geometry->setShape(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kGrid * kGrid);
}

} // namespace

BENCHMARK_CAPTURE(build_zentor, grid, false)->Name("bvhBuild/grid/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build_kdtree, grid, false)->Name("bvhBuild/grid/osgKdTreeBuilder")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build_zentor, loose, true)->Name("bvhBuild/loose/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build_kdtree, loose, true)->Name("bvhBuild/loose/osgKdTreeBuilder")->Unit(benchmark::kMillisecond);

ZT_BENCHMARK_MAIN_WITH_RATIOS()
