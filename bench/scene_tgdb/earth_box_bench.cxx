// The boxes of the paged earth: their spheres and names, as the page tree
// makes them, against the plain way to the same values (the ellipsoid
// formula at every sample; printf).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>

#include <tests/support/earth_box_sphere.hxx>

using zentor::ZTEarthBox;

namespace {

// The earth's boxes from the whole earth down to 2°.
const std::vector<ZTEarthBox>& boxes()
{
    // Walks the tree of boxes with an explicit stack. Boxes are in eighths of a degree counted
    // from 180° west and 90° south, so the whole earth is 360 * 8 = 2880 by 180 * 8 = 1440.
    static const std::vector<ZTEarthBox> list = [] {
        std::vector<ZTEarthBox> all, open = {ZTEarthBox(0, 0, 2880, 1440)};
        while (!open.empty()) {
            // A copy, not a reference: the pop and the pushes below would leave a reference into
            // the stack dangling.
            const ZTEarthBox box = open.back();
            open.pop_back();
            all.push_back(box);
            // 16 eighths are 2°, so a box whose shorter side is 2° or less is listed but not
            // split.
            if (std::min(box.width, box.height) > 16)
                for (const ZTEarthBox& child : box.subdivide()) open.push_back(child);
        }
        return all;
    }();
    return list;
}


// Prints the corner and size of a box; the whole earth gives "w180s90-360x180".
std::string printedName(const ZTEarthBox& box)
{
    const double m = std::min(box.width, box.height) / 8.0;
    // The decimals follow the shorter side: 0.125° needs three, 0.25° two, 0.5° one, and larger
    // boxes none.
    const int precision = m <= 0.125 ? 3 : m <= 0.25 ? 2 : m <= 0.5 ? 1 : 0;
    // The printf width counts the point and the decimals too: with three decimals, 7 gives
    // "008.125" and 6 gives "47.125".
    const int lonWidth = precision == 0 ? 3 : precision + 4, latWidth = precision == 0 ? 2 : precision + 3;
    const double west = box.lon / 8.0 - 180, south = std::clamp(box.lat / 8.0 - 90, -90.0, 90.0);
    char text[128];
    const int n = std::snprintf(text, sizeof text, "%c%0*.*f%c%0*.*f-%.*fx%.*f", west < 0 ? 'w' : 'e',
                                lonWidth, precision, std::fabs(west), south < 0 ? 's' : 'n', latWidth,
                                precision, std::fabs(south), precision, box.width / 8.0, precision,
                                box.height / 8.0);
    // snprintf returns a negative number on failure, which becomes an empty name here.
    return std::string(text, std::size_t(std::max(n, 0)));
}

void sphere(benchmark::State& state, bool ours)
{
    for (auto _ : state)
        for (const ZTEarthBox& box : boxes())
            benchmark::DoNotOptimize(ours ? box.boundingSphere() : zttest::sampledEarthBoxSphere(box));
    // Counts boxes rather than passes, so the report gives a rate per box.
    state.SetItemsProcessed(int64_t(state.iterations() * boxes().size()));
}

void name(benchmark::State& state, bool ours)
{
    for (auto _ : state)
        for (const ZTEarthBox& box : boxes()) benchmark::DoNotOptimize(ours ? box.name() : printedName(box));
    state.SetItemsProcessed(int64_t(state.iterations() * boxes().size()));
}

} // namespace

BENCHMARK_CAPTURE(sphere, ours, true)->Name("earthBoxSphere/zentor")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sphere, peer, false)->Name("earthBoxSphere/geodToCart")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(name, ours, true)->Name("earthBoxName/zentor")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(name, peer, false)->Name("earthBoxName/snprintf")->Unit(benchmark::kMicrosecond);
