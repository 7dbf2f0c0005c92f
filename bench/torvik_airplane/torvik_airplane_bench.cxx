// Speed of the Torvik airplane: the time to load and trim each bundled
// aircraft, and the model steps per second after the trim, printed as a
// multiple of real time at the model's 30 steps a second (the budget a host
// gives it; the peer of this benchmark is the wall clock).

#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>

#include <cstdio>
#include <map>
#include <string>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/xml/XMLVisitor.hxx>

#include <FDM/Torvik/Airplane.hxx>
#include <FDM/Torvik/OVFDM.hxx>

namespace {

const char* const kAircraft[] = {"Kestrel/kestrel.xml", "Swift/swift.xml", "Heron/heron.xml",
                                 "Petrel/petrel.xml", "Kite/kite.xml"};

std::string path(int i) { return std::string(ZT_DATA_DIR) + "/Aircraft/" + kAircraft[i]; }

void BM_Solve(benchmark::State& state)
{
    const std::string file = path(static_cast<int>(state.range(0)));
    int iterations = 0;
    for (auto _ : state) {
        torvik::OVFDM fdm;
        readXML(ZTPath(file), fdm);
        fdm.getAirplane()->compile();
        iterations = fdm.getAirplane()->getIterations();
    }
    state.SetLabel(kAircraft[state.range(0)]);
    state.counters["solver_iterations"] = iterations;
}
BENCHMARK(BM_Solve)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_Step(benchmark::State& state)
{
    torvik::OVFDM fdm;
    readXML(ZTPath(path(static_cast<int>(state.range(0)))), fdm);
    torvik::Airplane* a = fdm.getAirplane();
    a->compile();
    a->setupState(torvik::Configuration::CRUISE);
    torvik::Model* model = a->getModel();
    for (auto _ : state) {
        model->iterate();
        benchmark::DoNotOptimize(model->getState());
    }
    state.SetLabel(kAircraft[state.range(0)]);
    state.SetItemsProcessed(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / 30, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Step)->DenseRange(0, 4);


} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& r : reporter.records())
        if (r.name.rfind("BM_Step", 0) == 0 && r.seconds > 0)
            std::printf("%s: model time / wall time = %.0f (30 steps a second)\n", r.label.c_str(),
                        1.0 / 30.0 / r.seconds);
    benchmark::Shutdown();
    return 0;
}
