// The console reporter of every benchmark that races a peer: it keeps each
// run's time per iteration (and its counters), so that main() can print the
// time ratios zentor / peer after the runs; those ratios are what the
// benchmarks are for. They never fail: a missing run prints no ratio.
//
//   ztbench::RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.printRatio("gunzip", "BM_ZentorGunzip", "BM_gzip_dc", bytesPerIteration);
//
// Runs are found by their full name ("BM_Get/locking:1/real_time"), by that
// name without "/real_time", and by their function's name. Families named
// "<family>/zentor" and "<family>/<peer>" get their ratios from
// printFamilyRatios (ZT_BENCHMARK_MAIN_WITH_RATIOS is a main() that does it).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ztbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Record {
        std::string name;   // the full name
        std::string label;  // what the benchmark set with SetLabel
        double seconds;     // real (or manual) time per iteration
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
            Record record{run.benchmark_name(), run.report_label,
                          run.real_accumulated_time / static_cast<double>(run.iterations), {}};
            for (const auto& counter : run.counters) record.counters[counter.first] = counter.second;
            _records.push_back(record);
            const std::size_t index = _records.size() - 1;
            std::string shortName = record.name;
            const std::string suffix = "/real_time";
            const std::size_t at = shortName.find(suffix);
            if (at != std::string::npos) shortName.erase(at, suffix.size());
            for (const std::string& key : {record.name, shortName, run.run_name.function_name})
                _byName.emplace(key, index);
        }
    }

    const std::vector<Record>& records() const { return _records; }
    bool has(const std::string& name) const { return _byName.count(name) != 0; }
    // Seconds per iteration; 0 for a benchmark that did not run.
    double seconds(const std::string& name) const
    {
        const Record* r = find(name);
        return r ? r->seconds : 0.0;
    }
    // A counter of the run (items_per_second and the like); 0 when missing.
    double counter(const std::string& name, const std::string& counterName) const
    {
        const Record* r = find(name);
        if (!r) return 0.0;
        auto it = r->counters.find(counterName);
        return it == r->counters.end() ? 0.0 : it->second;
    }

    // "label: <ours> N ns, <peer> M ns, time ratio = R" (microseconds or
    // milliseconds for longer runs).
    void printRatio(const std::string& label, const std::string& ours, const std::string& peer) const
    {
        const Record *a = find(ours), *b = find(peer);
        if (!a || !b || b->seconds <= 0) return;
        std::printf("%s: %s %s, %s %s, time ratio = %.3g\n", label.c_str(), ours.c_str(),
                    duration(a->seconds).c_str(), peer.c_str(), duration(b->seconds).c_str(),
                    a->seconds / b->seconds);
    }
    // The same with the throughput of both over `bytes` per iteration.
    void printRatio(const std::string& label, const std::string& ours, const std::string& peer,
                    double bytes) const
    {
        const Record *a = find(ours), *b = find(peer);
        if (!a || !b || a->seconds <= 0 || b->seconds <= 0) return;
        std::printf("%s: %s %.0f MB/s, %s %.0f MB/s, time ratio = %.3g\n", label.c_str(), ours.c_str(),
                    bytes / a->seconds / 1e6, peer.c_str(), bytes / b->seconds / 1e6,
                    a->seconds / b->seconds);
    }

    // One line per pair "<family>/zentor" and "<family>/<peer>".
    void printFamilyRatios() const
    {
        std::map<std::string, std::map<std::string, double>> families;
        for (const Record& r : _records) {
            std::string name = r.name;
            const std::size_t at = name.find("/real_time");
            if (at != std::string::npos) name.erase(at);
            const std::size_t slash = name.rfind('/');
            if (slash != std::string::npos) families[name.substr(0, slash)][name.substr(slash + 1)] = r.seconds;
        }
        bool header = false;
        for (const auto& family : families) {
            auto ours = family.second.find("zentor");
            if (ours == family.second.end()) continue;
            for (const auto& peer : family.second) {
                if (peer.first == "zentor" || peer.second <= 0) continue;
                if (!header) std::printf("\n%-28s %-16s %14s\n", "benchmark", "peer", "zentor/peer");
                header = true;
                std::printf("%-28s %-16s %14.3f\n", family.first.c_str(), peer.first.c_str(),
                            ours->second / peer.second);
            }
        }
    }

private:
    const Record* find(const std::string& name) const
    {
        auto it = _byName.find(name);
        return it == _byName.end() ? nullptr : &_records[it->second];
    }
    static std::string duration(double seconds)
    {
        char text[32];
        if (seconds < 1e-6) std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
        else if (seconds < 1e-3) std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
        else std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
        return text;
    }

    std::vector<Record> _records;
    std::map<std::string, std::size_t> _byName;
};

} // namespace ztbench

// A main() that runs the benchmarks and prints the family ratios.
#define ZT_BENCHMARK_MAIN_WITH_RATIOS()                                   \
    int main(int argc, char** argv)                                       \
    {                                                                     \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        ztbench::RatioReporter reporter;                                  \
        benchmark::RunSpecifiedBenchmarks(&reporter);                     \
        reporter.printFamilyRatios();                                     \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }
