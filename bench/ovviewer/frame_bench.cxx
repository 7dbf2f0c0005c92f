// Frame time of ovviewer against osgviewer: the bundled block in a 640 x 480
// window, each program run for a short and a long number of frames
// (OSG_RUN_FRAME_COUNT); the difference over the extra frames is the time
// of one frame, without start-up. Without DISPLAY every run gets its own
// X server from xvfb-run, whose start-up the difference also cancels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <support/ratio_reporter.hxx>
#include <support/run_tool.hxx>

namespace {

constexpr int kShort = 20;
constexpr int kLong = 220;

double runSeconds(std::vector<std::string> args, int frames)
{
    setenv("OSG_RUN_FRAME_COUNT", std::to_string(frames).c_str(), 1);
    setenv("OV_ROOT", OVVIEWER_DATA_DIR, 1);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        args.insert(args.begin(), {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"});
    const auto start = std::chrono::steady_clock::now();
    ztbench::runTool(args);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void frameTime(benchmark::State& state, const std::vector<std::string>& args)
{
    for (auto _ : state) {
        const double shortRun = runSeconds(args, kShort);
        const double longRun = runSeconds(args, kLong);
        state.SetIterationTime(std::max(0.0, longRun - shortRun) / (kLong - kShort));
    }
}

void BM_OvviewerFrame(benchmark::State& state)
{
    frameTime(state, {OVVIEWER_PROGRAM, "--config", OVVIEWER_BENCH_WINDOW, OVVIEWER_BENCH_MODEL});
}
BENCHMARK(BM_OvviewerFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OsgviewerFrame(benchmark::State& state)
{
    frameTime(state, {"osgviewer", "--window", "0", "0", "640", "480", OVVIEWER_BENCH_MODEL});
}
BENCHMARK(BM_OsgviewerFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("frame time, 640x480, grass-block.ac", "BM_OvviewerFrame", "BM_OsgviewerFrame");
    benchmark::Shutdown();
    return 0;
}
