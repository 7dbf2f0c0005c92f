// Conversions and geodesic problems per second, ours against GeographicLib.
#include <zentor/math/ZTGeodesy.hxx>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>

#include <random>
#include <vector>

#include <bench/support/ratio_reporter.hxx>

namespace {

// Times four problems, geodetic to Cartesian, Cartesian to geodetic, inverse and direct, once with
// the project's routines and once with GeographicLib. Two tables of 4096 entries with fixed seeds
// are built on first use and shared, so both sides of a problem work through the same inputs in
// the same order. The loops walk a table with a masked index and hand results to DoNotOptimize,
// without which the compiler could drop the work. One iteration is one item, so the item rate
// reads as problems per second.
struct Pair {
    double lat1, lon1, lat2, lon2;
};

// The size must stay a power of two equal to the mask in the loops plus one: index 4096 & 4095
// gives 0 and starts the table over.
const std::vector<ZTGeod>& positions()
{
    static const std::vector<ZTGeod> p = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> lon(-180, 180), lat(-89, 89), h(-100, 12000);
        std::vector<ZTGeod> v;
        for (int i = 0; i < 4096; ++i) v.push_back(ZTGeod::fromDegM(lon(rng), lat(rng), h(rng)));
        return v;
    }();
    return p;
}

// Pairs up to about 5000 km apart (no near-antipodal ones: both peers
// converge on all of them).
const std::vector<Pair>& pairs()
{
    static const std::vector<Pair> p = [] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> lon(-180, 180), lat(-80, 80), d(-40, 40);
        std::vector<Pair> v;
        for (int i = 0; i < 4096; ++i) {
            const double la = lat(rng), lo = lon(rng);
            // The latitude is clamped short of the poles: 75 + 30 becomes 89. The longitude is not
            // wrapped, so 170 + 30 goes in as 200 and both peers have to take values beyond 180.
            v.push_back({la, lo, std::max(-89.0, std::min(89.0, la + d(rng))), lo + d(rng)});
        }
        return v;
    }();
    return p;
}

void geodToCart_zentor(benchmark::State& state)
{
    const auto& p = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZTGeodesy::geodToCart(p[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}

void geodToCart_geographiclib(benchmark::State& state)
{
    const auto& p = positions();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    std::size_t i = 0;
    double x, y, z;
    for (auto _ : state) {
        const ZTGeod& g = p[i++ & 4095];
        // Latitude comes first here, while fromDegM takes longitude first.
        earth.Forward(g.getLatitudeDeg(), g.getLongitudeDeg(), g.getElevationM(), x, y, z);
        // The sum depends on all three outputs, so one call keeps the whole conversion alive.
        benchmark::DoNotOptimize(x + y + z);
    }
    state.SetItemsProcessed(state.iterations());
}

// Entry i is the Cartesian form of positions()[i], computed with the project's routine for both
// peers, so the reverse conversions start from identical vectors.
std::vector<ZTVec3<double>> carts()
{
    std::vector<ZTVec3<double>> v;
    for (const ZTGeod& g : positions()) v.push_back(ZTGeodesy::geodToCart(g));
    return v;
}

void cartToGeod_zentor(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count; the table is converted once, before the timed loop.
    static const auto c = carts();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ZTGeodesy::cartToGeod(c[i++ & 4095]));
    state.SetItemsProcessed(state.iterations());
}

void cartToGeod_geographiclib(benchmark::State& state)
{
    static const auto c = carts();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    std::size_t i = 0;
    double lat, lon, h;
    for (auto _ : state) {
        const ZTVec3<double>& v = c[i++ & 4095];
        earth.Reverse(v.x(), v.y(), v.z(), lat, lon, h);
        benchmark::DoNotOptimize(lat + lon + h);
    }
    state.SetItemsProcessed(state.iterations());
}

void inverse_zentor(benchmark::State& state)
{
    const auto& p = pairs();
    std::size_t i = 0;
    double a1, a2, s;
    for (auto _ : state) {
        const Pair& q = p[i++ & 4095];
        benchmark::DoNotOptimize(_geo_inverse_wgs_84(q.lat1, q.lon1, q.lat2, q.lon2, &a1, &a2, &s));
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}

void inverse_geographiclib(benchmark::State& state)
{
    const auto& p = pairs();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    std::size_t i = 0;
    double a1, a2, s;
    for (auto _ : state) {
        const Pair& q = p[i++ & 4095];
        // GeographicLib returns the arc length and fills the distance before the two azimuths; the
        // project's routine takes the distance last.
        benchmark::DoNotOptimize(g.Inverse(q.lat1, q.lon1, q.lat2, q.lon2, s, a1, a2));
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}

void direct_zentor(benchmark::State& state)
{
    const auto& p = pairs();
    std::size_t i = 0;
    double lat, lon, az;
    for (auto _ : state) {
        // The index serves twice, for the pair and for the azimuth, so it is advanced only after
        // the call.
        const Pair& q = p[i & 4095];
        // Azimuths run from 0 to 255 * 1.4 = 357 degrees over a distance of 1000 km. As 256
        // divides 4096, a start point meets the same azimuth on each pass: entry 300 gets 44 * 1.4
        // = 61.6.
        benchmark::DoNotOptimize(_geo_direct_wgs_84(q.lat1, q.lon1, (i & 255) * 1.4, 1e6, &lat, &lon, &az));
        ++i;
        benchmark::DoNotOptimize(lat);
    }
    state.SetItemsProcessed(state.iterations());
}

void direct_geographiclib(benchmark::State& state)
{
    const auto& p = pairs();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    std::size_t i = 0;
    double lat, lon, az;
    for (auto _ : state) {
        const Pair& q = p[i & 4095];
        benchmark::DoNotOptimize(g.Direct(q.lat1, q.lon1, (i & 255) * 1.4, 1e6, lat, lon, az));
        ++i;
        benchmark::DoNotOptimize(lat);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(geodToCart_zentor)->Name("geodToCart/zentor");
BENCHMARK(geodToCart_geographiclib)->Name("geodToCart/geographiclib");
BENCHMARK(cartToGeod_zentor)->Name("cartToGeod/zentor");
BENCHMARK(cartToGeod_geographiclib)->Name("cartToGeod/geographiclib");
BENCHMARK(inverse_zentor)->Name("inverse/zentor");
BENCHMARK(inverse_geographiclib)->Name("inverse/geographiclib");
BENCHMARK(direct_zentor)->Name("direct/zentor");
BENCHMARK(direct_geographiclib)->Name("direct/geographiclib");

ZT_BENCHMARK_MAIN_WITH_RATIOS()
