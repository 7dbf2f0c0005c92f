// The station table: loading it, and finding the closest station on the
// busiest channel with the core geodesy and with GeographicLib's geodesic.
#include "ovcom_stations.hxx"

#include <zentor/debug/logstream.hxx>

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>

#include <cstdio>
#include <map>
#include <string>

using namespace ovcom;

namespace {

const StationMap& stations()
{
    static const StationMap map = getAirportsData();
    return map;
}

int busiestChannel()
{
    int best = -1;
    size_t most = 0;
    for (auto it = stations().begin(); it != stations().end(); it = stations().upper_bound(it->first)) {
        size_t n = stations().count(it->first);
        if (n > most && !isSpecialChannel(it->first)) {
            most = n;
            best = it->first;
        }
    }
    return best;
}

double geographicLibNm(double lon1, double lat1, double lon2, double lat2)
{
    double s12 = 0.0;
    GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, s12);
    return s12 / 1852.0;
}

void closest(benchmark::State& state, DistanceFunction distance)
{
    int channel = busiestChannel();
    StationFinder finder(stations(), std::move(distance));
    finder.currentChannel = channel;
    double f = channel / 1000.0;
    // An aircraft over the middle of the United States, where that channel
    // is crowded.
    std::string found;
    for (auto _ : state) {
        found = finder.getClosestAirportForFreq(f, 39.0, -95.0, 3000.0);
        benchmark::DoNotOptimize(found);
    }
    state.counters["stations"] = static_cast<double>(stations().count(channel));
    state.SetLabel(found);
}

void BM_LoadStationTable(benchmark::State& state)
{
    for (auto _ : state) {
        StationMap map = getAirportsData();
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_LoadStationTable)->Unit(benchmark::kMillisecond);

void BM_ClosestOnBusiestChannel_ZTGeodesy(benchmark::State& state)
{
    closest(state, ellipsoidDistanceNm);
}
BENCHMARK(BM_ClosestOnBusiestChannel_ZTGeodesy)->Unit(benchmark::kMicrosecond);

void BM_ClosestOnBusiestChannel_GeographicLib(benchmark::State& state)
{
    closest(state, geographicLibNm);
}
BENCHMARK(BM_ClosestOnBusiestChannel_GeographicLib)->Unit(benchmark::kMicrosecond);

// Keeps the time of each run so that the ratio can be printed at the end.

} // namespace

int main(int argc, char** argv)
{
    ztlog().setLogLevels(ZT_ALL, ZT_ALERT);
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("closest station, ZTGeodesy against GeographicLib", "BM_ClosestOnBusiestChannel_ZTGeodesy",
                        "BM_ClosestOnBusiestChannel_GeographicLib");
    return 0;
}
