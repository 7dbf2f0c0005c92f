// A terrain profile across a 128 x 128 cell height field: our elevation
// slice against osgSim::ElevationSlice on the same mesh and the same ends.
#include <random>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgSim/ElevationSlice>

#include <zentor/scene/tgdb/VPBElevationSlice.hxx>

#include <bench/support/ratio_reporter.hxx>

namespace {

osg::ref_ptr<osg::Node> mesh()
{
    static osg::ref_ptr<osg::Node> node = [] {
        const int n = 128;
        std::mt19937 rng(4);
        std::uniform_real_distribution<float> h(0, 20);
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) v->push_back(osg::Vec3(i * 10.0f, j * 10.0f, h(rng)));
        osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const GLuint p = j * (n + 1) + i;
                for (GLuint q : {p, p + 1, p + n + 2, p, p + n + 2, p + n + 1}) triangles->push_back(q);
            }
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(v.get());
        geometry->addPrimitiveSet(triangles.get());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(geometry.get());
        return osg::ref_ptr<osg::Node>(geode.get());
    }();
    return node;
}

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
