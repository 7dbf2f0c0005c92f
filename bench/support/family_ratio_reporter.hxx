// A console reporter that also prints, for every benchmark family run as
// "<name>/zentor" and "<name>/<peer>", the time ratio zentor / peer.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// Collects times while the normal console output goes on, and prints the ratios once at the end,
// when both sides of each family have been run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Leaves out aggregates such as means and medians, and runs that completed no
            // iteration.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            // Benchmarks set to wall-clock time get this ending. It is cut off so that
            // "a/zentor/real_time" still splits into "a" and "zentor".
            const std::string suffix = "/real_time";
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                name.erase(name.size() - suffix.size());
            // Splits at the last slash, so a family name may hold slashes itself; a name without
            // one is left out of the table.
            const std::string::size_type slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            // Time per iteration in the run's own unit, so both sides of a family must use the
            // same unit. A repeated run replaces the earlier time.
            _times[name.substr(0, slash)][name.substr(slash + 1)] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %-16s %14s\n", "benchmark", "peer", "zentor/peer");
        for (const auto& family : _times) {
            auto ours = family.second.find("zentor");
            if (ours == family.second.end()) continue;
            for (const auto& peer : family.second) {
                // A peer time of zero would be divided by below.
                if (peer.first == "zentor" || peer.second <= 0) continue;
                // Below 1 means zentor was faster: 2 ms against 4 ms prints 0.500.
                std::printf("%-28s %-16s %14.3f\n", family.first.c_str(), peer.first.c_str(),
                            ours->second / peer.second);
            }
        }
    }

private:
    // Family, then peer, to time; the maps sort by name, so the table is in alphabetical order,
    // not in the order of the runs.
    std::map<std::string, std::map<std::string, double>> _times;
};

#define ZT_BENCHMARK_MAIN_WITH_RATIOS()                                   \
    int main(int argc, char** argv)                                       \
    {                                                                     \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        RatioReporter reporter;                                           \
        benchmark::RunSpecifiedBenchmarks(&reporter);                     \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }
