// vexa against a peer tool (lua5.4, or the sqlite3 tool for the database
// workload) on the same workloads, each run as a child process in
// the same session; prints the time ratio per workload.
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// One workload: the vexa command and the peer tool's command on the same job.
struct Workload {
    std::string name, peer, vexaCmd, peerCmd;
};

double runOnce(const std::string& cmd)
{
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system((cmd + " > /dev/null").c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return std::chrono::duration<double>(t1 - t0).count();
}

void runTool(benchmark::State& state, const std::string& cmd)
{
    for (auto _ : state) state.SetIterationTime(runOnce(cmd));
}

std::string script(const std::string& name) { return std::string(VEXA_BENCH_SCRIPTS) + "/" + name; }

// The SQL the sqlite3 tool runs for the database workload: the same rows as
// scripts/sqlite.vx inserts, then the same select.
std::string writeSqliteWorkload(const std::string& dir)
{
    const std::string path = dir + "/bulk.sql";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return path;
    std::fputs("CREATE TABLE t (id INTEGER, name TEXT, value REAL);\nBEGIN;\n", f);
    for (int i = 0; i < 100000; ++i) std::fprintf(f, "INSERT INTO t VALUES (%d, 'name%d', %.17g);\n", i, i, i * 0.5);
    std::fputs("COMMIT;\nSELECT id, name, value FROM t;\n", f);
    std::fclose(f);
    return path;
}

// Ten functions each holding a 20,000-element list literal, for vexa and
// for lua: the work is compiling the literals (a compiler that walks a long
// list once per item shows here).
std::string writeLiteralWorkload(const std::string& dir, bool lua)
{
    const std::string path = dir + (lua ? "/literal.lua" : "/literal.vx");
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return path;
    for (int k = 0; k < 10; ++k) {
        std::fprintf(f, lua ? "local f%d = function() return {" : "var f%d = func { [", k);
        for (int i = 0; i < 20000; ++i) std::fprintf(f, "%s%d", i ? "," : "", i * 3 + k);
        std::fputs(lua ? "} end\n" : "] };\n", f);
    }
    std::fputs(lua ? "print(#f0() + #f9())\n" : "print(size(f0()) + size(f9()), \"\\n\");\n", f);
    std::fclose(f);
    return path;
}

std::vector<Workload> workloads()
{
    std::vector<Workload> list;
    for (const char* w : {"fib", "loop", "hash", "string", "sort", "sprintf", "split"})
        list.push_back({w, "lua5.4", std::string(VEXA_BIN) + " " + script(std::string(w) + ".vx"),
                        "lua5.4 " + script(std::string(w) + ".lua")});
    char tmpl[] = "/tmp/bench-vexa-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) {
        const std::string d = dir, sql = writeSqliteWorkload(d);
        list.push_back({"sqlite", "sqlite3",
                        "rm -f " + d + "/v.db && " + VEXA_BIN + " " + script("sqlite.vx") + " " + d + "/v.db",
                        "rm -f " + d + "/s.db && sqlite3 " + d + "/s.db < " + sql});
        list.push_back({"literal", "lua5.4", std::string(VEXA_BIN) + " " + writeLiteralWorkload(d, false),
                        "lua5.4 " + writeLiteralWorkload(d, true)});
    }
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<Workload> list = workloads();
    for (const Workload& w : list) {
        benchmark::RegisterBenchmark(("vexa/" + w.name).c_str(),
                                     [w](benchmark::State& s) { runTool(s, w.vexaCmd); })
            ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((w.peer + "/" + w.name).c_str(),
                                     [w](benchmark::State& s) { runTool(s, w.peerCmd); })
            ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nvexa / peer time ratio (1.0 = as fast as the peer, lower is better):\n");
    for (const Workload& w : list) {
        const double v = reporter.seconds("vexa/" + w.name), p = reporter.seconds(w.peer + "/" + w.name);
        if (v > 0 && p > 0)
            std::printf("  %-8s vexa %8.1f ms  %-7s %8.1f ms  ratio %6.2f\n", w.name.c_str(), v * 1e3, w.peer.c_str(),
                        p * 1e3, v / p);
    }
    return 0;
}
