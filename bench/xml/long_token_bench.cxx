// The XML reader on a document that is one long token (a 50 MB comment),
// against expat given the whole document in one call (the floor: it scans the
// token once). The reader streams the file in blocks; its time must stay a
// small multiple of the floor, not grow with the square of the token.
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>

#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/xml/XMLVisitor.hxx>

namespace {

std::string g_dir, g_file, g_text;

void writeInput()
{
    g_text = "<?xml version=\"1.0\"?>\n<PropertyList><!--";
    g_text.append(50u << 20, 'c');
    g_text += "--><a>1</a></PropertyList>\n";
    g_file = g_dir + "/comment.xml";
    std::ofstream(g_file, std::ios::binary) << g_text;
}

class Count : public XMLVisitor {
public:
    int elements = 0;
    void startElement(const char*, const XMLAttributes&) override { ++elements; }
};

void BM_ZentorReadXML(benchmark::State& state)
{
    for (auto _ : state) {
        Count visitor;
        readXML(ZTPath(g_file), visitor);
        benchmark::DoNotOptimize(visitor.elements);
    }
    state.SetBytesProcessed(state.iterations() * g_text.size());
}

void BM_expat(benchmark::State& state)
{
    for (auto _ : state) {
        std::ifstream in(g_file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
        benchmark::DoNotOptimize(XML_GetCurrentLineNumber(parser));
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(state.iterations() * g_text.size());
}

BENCHMARK(BM_ZentorReadXML)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_expat)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    g_dir = ztbench::scratchDir("zt-xml-bench");
    if (g_dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    writeInput();

    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("50 MB comment against expat in one call", "BM_ZentorReadXML", "BM_expat",
                        static_cast<double>(g_text.size()));

    benchmark::Shutdown();
    return 0;
}
