// The console reporter of every benchmark that races a peer: it keeps each
// run's time per iteration (and its counters), so that main() can print the
// time ratios zentor / peer after the runs; those ratios are what the
// benchmarks are for. They never fail: a missing run prints no ratio.
//
//   ztbench::RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.printRatio("gunzip", "BM_ZentorGunzip", "BM_gzip_dc", bytesPerIteration);
//
// With --benchmark_repetitions=N every value it gives (seconds, counters, the
// ratios) is the median over the repetitions it saw; when only aggregates are
// reported (--benchmark_report_aggregates_only, ..._display_aggregates_only)
// it takes the "median" aggregate instead. Runs that ended in an error count
// for nothing.
//
// Runs are found by their full name ("BM_Get/locking:1/real_time"), by that
// name without "/real_time", and by their function's name. Families named
// "<family>/zentor" and "<family>/<peer>" get their ratios from
// printFamilyRatios (ZT_BENCHMARK_MAIN_WITH_RATIOS is a main() that does it).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ztbench {

// The median of the values (the mean of the middle two for an even count);
// 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    const double upper = values[mid];
    if (values.size() % 2) return upper;
    return (*std::max_element(values.begin(), values.begin() + mid) + upper) / 2;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Record {
        std::string name;      // the full name
        std::string label;     // what the benchmark set with SetLabel
        double seconds = 0;    // real (or manual) time per iteration: the median over the repetitions
        std::map<std::string, double> counters;  // the median of each
        int repetitions = 0;   // how many repetitions the medians are of
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            const bool medianAggregate = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                                         run.aggregate_unit == benchmark::kTime;
            if (run.run_type != Run::RT_Iteration && !medianAggregate) continue;
            Samples& samples = entry(run);
            Sample sample{run.real_accumulated_time / static_cast<double>(run.iterations), {}};
            for (const auto& counter : run.counters) sample.counters[counter.first] = counter.second;
            if (medianAggregate) {
                samples.aggregate = sample;
                samples.aggregateOf = static_cast<int>(run.iterations);
                samples.hasAggregate = true;
            } else {
                samples.runs.push_back(sample);
            }
            update(samples, _records[samples.record]);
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
    // milliseconds for longer runs), with how many repetitions the medians
    // are of when there were several.
    void printRatio(const std::string& label, const std::string& ours, const std::string& peer) const
    {
        const Record *a = find(ours), *b = find(peer);
        if (!a || !b || b->seconds <= 0) return;
        std::printf("%s: %s %s, %s %s, time ratio = %.3g%s\n", label.c_str(), ours.c_str(),
                    duration(a->seconds).c_str(), peer.c_str(), duration(b->seconds).c_str(),
                    a->seconds / b->seconds, medians(*a, *b).c_str());
    }
    // The same with the throughput of both over `bytes` per iteration.
    void printRatio(const std::string& label, const std::string& ours, const std::string& peer,
                    double bytes) const
    {
        const Record *a = find(ours), *b = find(peer);
        if (!a || !b || a->seconds <= 0 || b->seconds <= 0) return;
        std::printf("%s: %s %.0f MB/s, %s %.0f MB/s, time ratio = %.3g%s\n", label.c_str(), ours.c_str(),
                    bytes / a->seconds / 1e6, peer.c_str(), bytes / b->seconds / 1e6,
                    a->seconds / b->seconds, medians(*a, *b).c_str());
    }

    // One line per pair "<family>/zentor" and "<family>/<peer>" (the name
    // without its "/real_time", "/repeats:N" and like parts), with the
    // number of repetitions the medians are of.
    void printFamilyRatios() const
    {
        std::map<std::string, std::map<std::string, const Record*>> families;
        for (const Record& r : _records) {
            const std::string name = baseName(r.name);
            const std::size_t slash = name.rfind('/');
            if (slash != std::string::npos) families[name.substr(0, slash)][name.substr(slash + 1)] = &r;
        }
        bool header = false;
        for (const auto& family : families) {
            auto ours = family.second.find("zentor");
            if (ours == family.second.end()) continue;
            for (const auto& peer : family.second) {
                if (peer.first == "zentor" || peer.second->seconds <= 0) continue;
                if (!header)
                    std::printf("\n%-28s %-16s %14s %12s\n", "benchmark", "peer", "zentor/peer", "repetitions");
                header = true;
                std::printf("%-28s %-16s %14.3f %12d\n", family.first.c_str(), peer.first.c_str(),
                            ours->second->seconds / peer.second->seconds,
                            std::min(ours->second->repetitions, peer.second->repetitions));
            }
        }
    }

    // The name without the parts the library adds for how it was run:
    // "/real_time", "/manual_time", "/repeats:N", "/iterations:N",
    // "/min_time:X", "/threads:N".
    static std::string baseName(const std::string& name)
    {
        std::string base, part;
        std::size_t from = 0;
        while (from <= name.size()) {
            std::size_t slash = name.find('/', from);
            if (slash == std::string::npos) slash = name.size();
            part = name.substr(from, slash - from);
            const bool added = part == "real_time" || part == "manual_time" || part.rfind("repeats:", 0) == 0 ||
                               part.rfind("iterations:", 0) == 0 || part.rfind("min_time:", 0) == 0 ||
                               part.rfind("threads:", 0) == 0;
            if (!added && !base.empty()) base += '/';
            if (!added) base += part;
            from = slash + 1;
        }
        return base;
    }

private:
    struct Sample {
        double seconds;
        std::map<std::string, double> counters;
    };
    // What a benchmark reported: each repetition, and the median aggregate.
    struct Samples {
        std::size_t record = 0;
        std::vector<Sample> runs;
        Sample aggregate{0, {}};
        int aggregateOf = 0;
        bool hasAggregate = false;
    };

    Samples& entry(const Run& run)
    {
        const std::string name = run.run_name.str();  // an aggregate's benchmark_name() ends in "_median"
        auto it = _samples.find(name);
        if (it != _samples.end()) return it->second;
        _records.push_back(Record{name, run.report_label, 0, {}, 0});
        const std::size_t index = _records.size() - 1;
        std::string shortName = name;
        const std::string suffix = "/real_time";
        const std::size_t at = shortName.find(suffix);
        if (at != std::string::npos) shortName.erase(at, suffix.size());
        for (const std::string& key : {name, shortName, baseName(name), run.run_name.function_name})
            _byName.emplace(key, index);
        Samples& made = _samples[name];
        made.record = index;
        return made;
    }

    // The record's values: the medians of the repetitions seen, or the
    // median aggregate when no repetition was reported.
    static void update(const Samples& samples, Record& record)
    {
        if (samples.runs.empty()) {
            record.seconds = samples.aggregate.seconds;
            record.counters = samples.aggregate.counters;
            record.repetitions = samples.aggregateOf;
            return;
        }
        std::vector<double> values;
        for (const Sample& s : samples.runs) values.push_back(s.seconds);
        record.seconds = median(values);
        record.counters.clear();
        std::map<std::string, std::vector<double>> counters;
        for (const Sample& s : samples.runs)
            for (const auto& c : s.counters) counters[c.first].push_back(c.second);
        for (const auto& c : counters) record.counters[c.first] = median(c.second);
        record.repetitions = static_cast<int>(samples.runs.size());
    }

    const Record* find(const std::string& name) const
    {
        auto it = _byName.find(name);
        return it == _byName.end() ? nullptr : &_records[it->second];
    }
    // " (medians of N repetitions)" when there were several.
    static std::string medians(const Record& a, const Record& b)
    {
        const int n = std::min(a.repetitions, b.repetitions);
        if (n <= 1) return "";
        return " (medians of " + std::to_string(n) + " repetitions)";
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
    std::map<std::string, Samples> _samples;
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
