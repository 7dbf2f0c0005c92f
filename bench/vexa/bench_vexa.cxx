// vexa against lua5.4 on the same workloads, each run as a child process in
// the same session; prints the time ratio per workload.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

const char* const kWorkloads[] = {"fib", "loop", "hash", "string", "sort"};
std::map<std::string, double> totals; // "<workload>/<tool>" -> seconds per run

double runOnce(const std::string& cmd)
{
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system((cmd + " > /dev/null").c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return std::chrono::duration<double>(t1 - t0).count();
}

void runTool(benchmark::State& state, const std::string& workload, bool lua)
{
    const std::string script = std::string(VEXA_BENCH_SCRIPTS) + "/" + workload + (lua ? ".lua" : ".vx");
    const std::string cmd = lua ? "lua5.4 " + script : std::string(VEXA_BIN) + " " + script;
    double sum = 0;
    int n = 0;
    for (auto _ : state) {
        double t = runOnce(cmd);
        state.SetIterationTime(t);
        sum += t;
        ++n;
    }
    totals[workload + (lua ? "/lua" : "/vexa")] = n ? sum / n : 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (const char* w : kWorkloads) {
        std::string name = w;
        benchmark::RegisterBenchmark(("vexa/" + name).c_str(), [name](benchmark::State& s) { runTool(s, name, false); })
            ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("lua5.4/" + name).c_str(), [name](benchmark::State& s) { runTool(s, name, true); })
            ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nvexa / lua5.4 time ratio (1.0 = as fast as Lua, lower is better):\n");
    for (const char* w : kWorkloads) {
        double v = totals[std::string(w) + "/vexa"], l = totals[std::string(w) + "/lua"];
        if (v > 0 && l > 0) std::printf("  %-8s vexa %8.1f ms  lua %8.1f ms  ratio %6.2f\n", w, v * 1e3, l * 1e3, v / l);
    }
    return 0;
}
