// Throughput of the gzip streams and the XML reader against the system tools
// on the same files (in the page cache for both): zt_gzifstream::readAll
// against `gzip -dc`, zt_gzofstream against `gzip -9c`, and readXML against
// `xmllint --noout`. Printed as ratios of the times (above 1: the tool is
// faster). The tools also pay for starting a process, a few milliseconds.
#include <zentor/io/iostreams/ztstream.hxx>
#include <zentor/xml/XMLVisitor.hxx>

#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/run_tool.hxx>
#include <bench/support/scratch_dir.hxx>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes a text file, its gzip form and an XML file to a scratch directory, then times the
// project's streams and XML reader on them against gzip and xmllint. main fills these globals
// before the benchmarks run, and the benchmarks only read them. Rates count uncompressed bytes, in
// both gzip directions too, so the two sides of a pair compare directly.
std::string g_dir, g_text, g_gz, g_xml;
std::size_t g_textSize = 0, g_xmlSize = 0;

// Scenery-like text: numbers in lines, about 4:1 under gzip -9.
void writeInputs()
{
    std::string text;
    std::uint32_t x = 2463534242u;
    while (text.size() < (24u << 20)) {
        // A xorshift step: it needs 32-bit unsigned wraparound and a nonzero start, since zero
        // would stay zero. The fixed start makes the text the same on each run.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        text += "OBJECT_SHARED Models/obj" + std::to_string(x % 997) + ".ac " + std::to_string(x % 360) +
                "." + std::to_string(x % 100000) + " 47." + std::to_string(x % 7919) + " 0\n";
    }
    // The loop ends with the first line that reaches 24 MiB, so the true size is taken here and
    // not assumed.
    g_textSize = text.size();
    g_text = g_dir + "/objects.stg";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // benchmark opens it.
    std::ofstream(g_text, std::ios::binary) << text;
    { zt_gzofstream(ZTPath(g_dir + "/objects.stg.gz")) << text; }
    g_gz = g_dir + "/objects.stg.gz";

    std::string xml = "<?xml version=\"1.0\"?>\n<PropertyList>\n";
    for (int i = 0; xml.size() < (32u << 20); ++i)
        xml += "  <entry n=\"" + std::to_string(i) + "\" type=\"double\"><ind>" + std::to_string(i * 0.25) +
               "</ind><dep>" + std::to_string(i % 977) + "</dep></entry>\n";
    xml += "</PropertyList>\n";
    g_xmlSize = xml.size();
    g_xml = g_dir + "/table.xml";
    std::ofstream(g_xml, std::ios::binary) << xml;
}

void BM_ZentorGunzip(benchmark::State& state)
{
    for (auto _ : state) {
        // Opened inside the loop, so opening the file is timed, as it is for the tool.
        zt_gzifstream in{ZTPath(g_gz)};
        benchmark::DoNotOptimize(in.readAll().size());
    }
    state.SetBytesProcessed(state.iterations() * g_textSize);
}

void BM_gzip_dc(benchmark::State& state)
{
    for (auto _ : state) ztbench::runTool({"gzip", "-dc", g_gz});
    state.SetBytesProcessed(state.iterations() * g_textSize);
}

void BM_ZentorGzip(benchmark::State& state)
{
    zt_ifstream source{ZTPath(g_text), std::ios::binary};
    // Read before the loop: this side times compression and writing only, while gzip also reads
    // its input within the timing.
    const std::string text = source.readAll();
    for (auto _ : state) {
        // Destroyed at the end of each iteration, which puts the final flush and close inside the
        // timing.
        zt_gzofstream out{ZTPath(g_dir + "/out.gz")};
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    state.SetBytesProcessed(state.iterations() * g_textSize);
}

void BM_gzip_9c(benchmark::State& state)
{
    for (auto _ : state) ztbench::runTool({"gzip", "-9c", g_text});
    state.SetBytesProcessed(state.iterations() * g_textSize);
}

void BM_ZentorReadXML(benchmark::State& state)
{
    struct Counter : XMLVisitor {
        // Counts the element plus its attributes, so an entry with n and type adds 3; the total
        // gives the parse a result to keep.
        void startElement(const char*, const XMLAttributes& atts) override { n += atts.size() + 1; }
        std::size_t n = 0;
    };
    for (auto _ : state) {
        Counter v;
        readXML(ZTPath(g_xml), v);
        benchmark::DoNotOptimize(v.n);
    }
    state.SetBytesProcessed(state.iterations() * g_xmlSize);
}

void BM_xmllint(benchmark::State& state)
{
    // The huge option lifts libxml2's built-in parser limits.
    for (auto _ : state) ztbench::runTool({"xmllint", "--noout", "--huge", g_xml});
    state.SetBytesProcessed(state.iterations() * g_xmlSize);
}

// Wall-clock time is needed for a fair pair: the tools work in a child process, whose CPU time
// would not show up in this one's.
BENCHMARK(BM_ZentorGunzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gzip_dc)->Unit(benchmark::kMillisecond)->UseRealTime();
// Both compression runs are fixed at two iterations instead of letting the library choose a count.
BENCHMARK(BM_ZentorGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_gzip_9c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZentorReadXML)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_xmllint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Has to come before writeInputs, which builds its paths from g_dir; on failure the program
    // ends with 1 before writing anything.
    g_dir = ztbench::scratchDir("zt-io-bench");
    if (g_dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    writeInputs();

    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("gunzip", "BM_ZentorGunzip", "BM_gzip_dc", static_cast<double>(g_textSize));
    reporter.printRatio("gzip -9", "BM_ZentorGzip", "BM_gzip_9c", static_cast<double>(g_textSize));
    reporter.printRatio("XML parse", "BM_ZentorReadXML", "BM_xmllint", static_cast<double>(g_xmlSize));

    benchmark::Shutdown();
    return 0;
}
