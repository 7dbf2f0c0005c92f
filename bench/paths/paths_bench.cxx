// Paths and text conversions against peers in the same run:
//   status queries: a cached ZTPath against std::filesystem (one stat each time);
//   UTF-8 → UTF-16: strutils against iconv(3);
//   splitting at a separator: strutils::split against boost::split.
// Each pair is printed with the ratio peer time / our time.
#include <zentor/misc/ZTPath.hxx>
#include <zentor/misc/strutils.hxx>

#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>
#include <boost/algorithm/string.hpp>
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace zentor;

namespace {

// The lambda runs once, at the first call, and later calls return the same path. The file holds
// one byte, so its size of 1 counts as true and the && chains in both status benchmarks run to
// their last operand.
const std::string& scratchFile()
{
    static const std::string path = [] {
        std::string p = ztbench::scratchDir("zt-bench-paths") + "/status";
        // The unnamed stream closes at the end of this statement, so the byte is written before
        // the path is handed out.
        std::ofstream(p) << "x";
        return p;
    }();
    return path;
}

// Each of the 200 segments mixes ASCII with two-, three- and four-byte UTF-8 sequences, the last
// of which needs a surrogate pair in UTF-16. The text ends in a separator, so boost::split yields
// 201 pieces, the last one empty.
std::string sampleText()
{
    std::string s;
    for (int i = 0; i < 200; ++i) s += "Scenery/Terrain/w010n40/w005n45/caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x9b\xa9;";
    return s;
}

void Status_ours(benchmark::State& state)
{
    const ZTPath p(scratchFile());
    for (auto _ : state) benchmark::DoNotOptimize(p.isFile() && p.canRead() && p.sizeInBytes());
}

void Status_peer(benchmark::State& state)
{
    const std::filesystem::path p(scratchFile());
    for (auto _ : state) {
        std::error_code ec;
        benchmark::DoNotOptimize(std::filesystem::is_regular_file(p, ec) &&
                                 std::filesystem::file_size(p, ec));
    }
}

void Utf16_ours(benchmark::State& state)
{
    const std::string text = sampleText();
    for (auto _ : state) benchmark::DoNotOptimize(strutils::convertUtf8ToWString(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}

void Utf16_peer(benchmark::State& state)
{
    const std::string text = sampleText();
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    // UTF-16 needs at most two bytes per UTF-8 byte, a ratio ASCII reaches, so four leave room to
    // spare and iconv does not stop for lack of output space.
    std::string out(text.size() * 4, '\0');
    for (auto _ : state) {
        // iconv advances both pointers and lowers both counts, so all four start afresh in each
        // pass; otherwise the second pass would find no input left.
        char* in = const_cast<char*>(text.data());
        char* o = out.data();
        size_t inLeft = text.size(), outLeft = out.size();
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * text.size());
}

void Split_ours(benchmark::State& state)
{
    const std::string text = sampleText();
    for (auto _ : state) benchmark::DoNotOptimize(strutils::split(text, ";"));
}

void Split_peer(benchmark::State& state)
{
    const std::string text = sampleText();
    for (auto _ : state) {
        std::vector<std::string> pieces;
        boost::split(pieces, text, boost::is_any_of(";"));
        benchmark::DoNotOptimize(pieces);
    }
}

BENCHMARK(Status_ours);
BENCHMARK(Status_peer);
BENCHMARK(Utf16_ours);
BENCHMARK(Utf16_peer);
BENCHMARK(Split_ours);
BENCHMARK(Split_peer);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The prefixes must match the function names registered above, since the lookup is by name.
    for (const std::string name : {"Status", "Utf16", "Split"})
        reporter.printRatio(name, name + "_ours", name + "_peer");
    benchmark::Shutdown();
}
