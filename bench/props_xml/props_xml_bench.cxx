// Property lists and expressions, against their floors.
//
// Reading: readProperties on a generated 10 MB property list (nested
// branches, typed leaves, kept attributes, indexes) against expat alone with
// no handlers (the parsing floor) and `xmllint --noout` on the same file (in
// the page cache for all; the tool also pays for starting a process).
//
// Evaluating: a 20-node expression tree read from XML, before and after
// simplify, against the same formula written in C++.
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/run_tool.hxx>
#include <bench/support/scratch_dir.hxx>

#include <expat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/ZTExpression.hxx>

namespace {

// main sets the directory first, then writeInput fills in the file's path and size, which the
// reading benchmarks use for input and throughput.
std::string g_dir, g_xml;
std::size_t g_xmlSize = 0;

// Builds the whole document in memory and then writes it in one go. The generator starts from a
// fixed seed, so every run parses the same text.
void writeInput()
{
    std::string xml = "<?xml version=\"1.0\"?>\n<PropertyList>\n";
    std::uint32_t x = 2463534242u;
    // The limit is 10485760 bytes and is tested only between records, so the file ends slightly
    // above it, always with a complete aircraft element.
    for (int i = 0; xml.size() < (10u << 20); ++i) {
        // One xorshift step on 32 bits. A nonzero state never turns into zero, so the sequence
        // does not get stuck.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        xml += "  <aircraft n=\"" + std::to_string(i) + "\">\n";
        xml += "    <name>model-" + std::to_string(x % 9973) + "</name>\n";
        // std::to_string prints six decimals: a remainder of 1234 gives 456.58 and is written as
        // 456.580000.
        xml += "    <mass-kg type=\"double\">" + std::to_string((x % 100000) * 0.37) + "</mass-kg>\n";
        xml += "    <engines type=\"int\">" + std::to_string(x % 4 + 1) + "</engines>\n";
        xml += "    <gear retractable=\"" + std::string(x & 1 ? "yes" : "no") + "\">\n";
        // The three wheels get x-m values of -2.25, -0.75 and 0.75, and only the first has its
        // brake set to false.
        for (int g = 0; g < 3; ++g)
            xml += "      <wheel><x-m type=\"float\">" + std::to_string(g * 1.5 - 2.25) +
                   "</x-m><brake type=\"bool\">" + (g ? "true" : "false") + "</brake></wheel>\n";
        xml += "    </gear>\n  </aircraft>\n";
    }
    xml += "</PropertyList>\n";
    g_xmlSize = xml.size();
    g_xml = g_dir + "/aircraft.xml";
    // Binary mode keeps the byte count on disk equal to g_xmlSize, and the temporary stream closes
    // here, before a benchmark opens the file.
    std::ofstream(g_xml, std::ios::binary) << xml;
}

void BM_ZentorReadProperties(benchmark::State& state)
{
    for (auto _ : state) {
        // The root is made inside the loop, so each pass fills an empty tree, and releasing it at
        // the end of the pass is timed too.
        ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
        readProperties(ZTPath(g_xml), root.get());
        benchmark::DoNotOptimize(root->childCount());
    }
    state.SetBytesProcessed(state.iterations() * g_xmlSize);
}

void BM_expat(benchmark::State& state)
{
    for (auto _ : state) {
        std::ifstream in(g_xml, std::ios::binary);
        XML_Parser parser = XML_ParserCreate(nullptr);
        char buffer[16384];
        // The last read usually comes up short and sets the stream's fail state, but gcount()
        // still gives the bytes it delivered, so they are parsed before the loop ends.
        while (in) {
            in.read(buffer, sizeof buffer);
            XML_Parse(parser, buffer, static_cast<int>(in.gcount()), XML_FALSE);
        }
        // The empty final call tells expat that the document is complete, which is when it would
        // report unclosed elements.
        XML_Parse(parser, buffer, 0, XML_TRUE);
        benchmark::DoNotOptimize(XML_GetCurrentLineNumber(parser));
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(state.iterations() * g_xmlSize);
}

void BM_xmllint(benchmark::State& state)
{
    // The --huge option lifts the parser's built-in size limits.
    for (auto _ : state) ztbench::runTool({"xmllint", "--noout", "--huge", g_xml});
    state.SetBytesProcessed(state.iterations() * g_xmlSize);
}

// clip(sum(a * rad2deg(1), b / (2 + 3), sin(0.5 * 3), abs(a - 4), max(b, 1)), 0, 1000): 20 nodes.
const char* const Formula =
    "<PropertyList><clip><clipMin>0</clipMin><clipMax>1000</clipMax><sum>"
    "<product><property>a</property><rad2deg><value>1</value></rad2deg></product>"
    "<div><property>b</property><sum><value>2</value><value>3</value></sum></div>"
    "<sin><product><value>0.5</value><value>3</value></product></sin>"
    "<abs><difference><property>a</property><value>4</value></difference></abs>"
    "<max><property>b</property><value>1</value></max>"
    "</sum></clip></PropertyList>";

// inputs owns the nodes that a and b point to, so the raw pointers are valid only as long as the
// fixture lives.
struct ExpressionFixture {
    ZTSharedPtr<ZTPropertyNode> inputs{new ZTPropertyNode};
    ZTSharedPtr<ZTExpression<double>> tree;
    ZTPropertyNode* a;
    ZTPropertyNode* b;

    explicit ExpressionFixture(bool simplify)
    {
        ZTSharedPtr<ZTPropertyNode> config(new ZTPropertyNode);
        // Parses from memory, so the length is passed along. The PropertyList element becomes
        // config itself, which makes clip its first child and the root of the expression.
        readProperties(Formula, static_cast<int>(std::char_traits<char>::length(Formula)),
                       config.get());
        a = inputs->getNode("a", true);
        b = inputs->getNode("b", true);
        // With a = 3 and b = 7 the sum is about 171.887 + 1.4 + 0.997 + 1 + 7 = 182.285, inside
        // the clip range, so neither limit changes the result.
        a->setDoubleValue(3.0);
        b->setDoubleValue(7.0);
        tree = ztReadDoubleExpression(inputs.get(), config->getChild(0));
        // simplify returns the expression to use from here on, so its result has to replace the
        // old pointer.
        if (simplify) tree = tree->simplify();
    }
};

void evaluateTree(benchmark::State& state, bool simplify)
{
    ExpressionFixture f(simplify);
    double sum = 0;
    for (auto _ : state) {
        double v = 0;
        f.tree->eval(v, nullptr);
        sum += v;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_ZentorExpression(benchmark::State& state) { evaluateTree(state, false); }
void BM_ZentorExpressionSimplified(benchmark::State& state) { evaluateTree(state, true); }

void BM_cxx(benchmark::State& state)
{
    ExpressionFixture f(false);
    double sum = 0;
    for (auto _ : state) {
        // The same reads of the property nodes as the tree makes.
        const double a = f.a->getDoubleValue(), b = f.b->getDoubleValue();
        // The formula names a and b twice each, so the second pair of reads serves the abs and max
        // terms and brings the count to four.
        const double a2 = f.a->getDoubleValue(), b2 = f.b->getDoubleValue();
        // The first factor is 180 / pi, the value of rad2deg(1). The compiler may fold the
        // constant parts, such as 2 + 3, ahead of time.
        double v = a * 57.29577951308232 + b / (2.0 + 3.0) + std::sin(0.5 * 3.0) +
                   std::fabs(a2 - 4.0) + (b2 > 1.0 ? b2 : 1.0);
        v = v > 1000.0 ? 1000.0 : v;
        v = v < 0.0 ? 0.0 : v;
        benchmark::DoNotOptimize(v);
        sum += v;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ZentorReadProperties)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_expat)->Unit(benchmark::kMillisecond)->UseRealTime();
// The wall clock matters here because the work happens in a child process, whose CPU time is not
// counted as this process's own.
BENCHMARK(BM_xmllint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZentorExpression);
BENCHMARK(BM_ZentorExpressionSimplified);
BENCHMARK(BM_cxx);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ztlog().setLogLevels(ZT_ALL, ZT_ALERT);
    g_dir = ztbench::scratchDir("zt-props-bench");
    // Stops before writeInput, which with an empty directory would aim at /aircraft.xml in the
    // file system root.
    if (g_dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    writeInput();

    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Only the parsing pairs pass a byte count; the expression pairs have no input size to relate
    // their times to.
    const double bytes = static_cast<double>(g_xmlSize);
    reporter.printRatio("property list against expat alone", "BM_ZentorReadProperties", "BM_expat", bytes);
    reporter.printRatio("property list against xmllint", "BM_ZentorReadProperties", "BM_xmllint", bytes);
    reporter.printRatio("20-node tree against C++", "BM_ZentorExpression", "BM_cxx");
    reporter.printRatio("simplified tree against C++", "BM_ZentorExpressionSimplified", "BM_cxx");
    reporter.printRatio("tree before against after simplify", "BM_ZentorExpression",
                        "BM_ZentorExpressionSimplified");

    benchmark::Shutdown();
    return 0;
}
