// The console reporter of the benchmarks that race a system tool: keeps the
// time per iteration of every run so that main() can print the ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ztbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration)
                seconds[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
        ConsoleReporter::ReportRuns(runs);
    }

    // "label: zentor N MB/s, tool M MB/s, time ratio zentor/tool = R" for the
    // benchmarks `ours` and `peer` ("BM_" + tool) over `bytes` per iteration.
    void printRatio(const char* ours, const char* peer, const char* label, double bytes) const
    {
        auto a = seconds.find(ours), b = seconds.find(peer);
        if (a == seconds.end() || b == seconds.end()) return;
        const char* tool = peer + 3;
        std::printf("%s: zentor %.0f MB/s, %s %.0f MB/s, time ratio zentor/%s = %.2f\n", label,
                    bytes / a->second / 1e6, tool, bytes / b->second / 1e6, tool, a->second / b->second);
    }

    std::map<std::string, double> seconds;
};

} // namespace ztbench
