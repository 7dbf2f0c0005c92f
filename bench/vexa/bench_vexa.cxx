// vexa against a peer tool (lua5.4, or the sqlite3 tool for the database
// workload) on the same workloads, each run as a child process in
// the same session; prints the time ratio per workload.
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>
#include <vexa/vexa.h>
#include <vexa/vexalib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One workload: the vexa command and the peer tool's command on the same job.
struct Workload {
    std::string name, peer, vexaCmd, peerCmd;
};

std::map<std::string, long> peaks; // "<workload>/<tool>" -> most resident KiB of a run

// Runs cmd through the shell; returns the seconds it took and raises peakKb
// to the child's peak resident size.
double runOnce(const std::string& cmd, long& peakKb)
{
    auto t0 = std::chrono::steady_clock::now();
    // The shell's own peak includes the children it waited for.
    const std::string line = "{ " + cmd + "; } > /dev/null";
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) status = -1;
    auto t1 = std::chrono::steady_clock::now();
    if (status != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    if (ru.ru_maxrss > peakKb) peakKb = ru.ru_maxrss;
    return std::chrono::duration<double>(t1 - t0).count();
}

void runTool(benchmark::State& state, const std::string& key, const std::string& cmd)
{
    long& peak = peaks[key];
    for (auto _ : state) state.SetIterationTime(runOnce(cmd, peak));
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
    // calls: 10^6 calls of a function with parameters and locals; build: a
    // string from 200,000 pieces, one concatenation at a time;
    // sortcmp: the built-in sort with a script comparator; startup: an
    // empty script; marks: collections while a large vector of numbers lives.
    for (const char* w : {"fib", "calls", "loop", "hash", "string", "build", "sort", "sortcmp", "startup", "marks",
                          "sprintf", "split"})
        list.push_back({w, "lua5.4", std::string(VEXA_BIN) + " " + script(std::string(w) + ".vx"),
                        "lua5.4 " + script(std::string(w) + ".lua")});
    const std::string& d = ztbench::scratchDir("bench-vexa");
    if (!d.empty()) {
        const std::string sql = writeSqliteWorkload(d);
        list.push_back({"sqlite", "sqlite3",
                        "rm -f " + d + "/v.db && " + VEXA_BIN + " " + script("sqlite.vx") + " " + d + "/v.db",
                        "rm -f " + d + "/s.db && sqlite3 " + d + "/s.db < " + sql});
        list.push_back({"literal", "lua5.4", std::string(VEXA_BIN) + " " + writeLiteralWorkload(d, false),
                        "lua5.4 " + writeLiteralWorkload(d, true)});
    }
    return list;
}

// fib(22) and 10^5 calls run inside this process, with each of the
// interpreter's switchable mechanisms on, or one of them off: pool objects
// taken in batched runs or one at a time under the lock, calls through the
// short path or the general set-up, predecoded forms of the combined
// sequences or the general ones, locals hashes taken when something can see
// them or at every call, variables reached at their regular places or by
// name.
const char* const kInProcess =
    "var fib = func(n) { n < 2 ? n : fib(n - 1) + fib(n - 2) }; fib(22);\n"
    "var f = func(a, b, c = 1) { var d = a + b; var e = d * c; e - a };\n"
    "var s = 0; for (var i = 0; i < 100000; i += 1) s += f(i, 2); s";

struct Mechanisms {
    bool batch = true, quickCalls = true, predecoded = true, onDemand = true, regular = true;
};

void setMechanisms(const Mechanisms& m)
{
    vxSetPoolBatch(m.batch);
    vxSetQuickCalls(m.quickCalls);
    vxSetPredecoded(m.predecoded);
    vxSetLocalsOnDemand(m.onDemand);
    vxSetRegularPlaces(m.regular);
}

void runInProcess(benchmark::State& state, const Mechanisms& m)
{
    static vxContext* c = vxNewContext();
    setMechanisms(m);
    // Compiled for each run: the predecoded forms and the regular places
    // are chosen as code is first prepared.
    int line = 0;
    vxRef code = vxParseCode(c, vxNewStr(c, "<bench>"), 1, kInProcess, int(std::strlen(kInProcess)), &line);
    vxSave(c, code);
    for (auto _ : state) {
        vxRef r = vxCall(c, vxBindFunction(c, code, vxNewHash(c)), 0, nullptr, vxNil(), vxNil());
        benchmark::DoNotOptimize(r);
    }
    setMechanisms(Mechanisms());
}

// Each mechanism's benchmark name and what it is called in the summary.
struct Mechanism {
    const char* name;
    const char* on;
    const char* off;
    bool Mechanisms::*flag;
};
const Mechanism kMechanisms[] = {
    {"inprocess/single", "pool runs batched", "one object at a time", &Mechanisms::batch},
    {"inprocess/setupcalls", "quick calls", "general call set-up", &Mechanisms::quickCalls},
    {"inprocess/generalforms", "predecoded forms", "general combined sequences", &Mechanisms::predecoded},
    {"inprocess/hashatcall", "locals on demand", "a locals hash at every call", &Mechanisms::onDemand},
    {"inprocess/bynames", "regular places", "variables by name", &Mechanisms::regular},
};

// Compiling one function of a 20,000-number list literal in this process,
// the list read as one token or (the peer) as a token per number and comma.
void compileLiteral(benchmark::State& state, bool lists)
{
    static vxContext* c = vxNewContext();
    std::string src = "var f = func { [";
    for (int i = 0; i < 20000; ++i) src += (i ? "," : "") + std::to_string(i * 3);
    src += "] };";
    vxSetNumberLists(lists);
    for (auto _ : state) {
        int line = 0;
        vxRef code = vxParseCode(c, vxNewStr(c, "<literal>"), 1, src.c_str(), int(src.size()), &line);
        benchmark::DoNotOptimize(code);
    }
    vxSetNumberLists(1);
}

// 300,000 number keys stored in a hash and read back, in a stride and in
// none (a multiplicative sequence), run inside this process in the core
// library's namespace with the keys of a stride fetched ahead and without.
const char* const kStrideKeys =
    "var h = {}; for (var i = 0; i < 300000; i += 1) h[i * 1.5] = i;\n"
    "var s = 0; for (var i = 0; i < 300000; i += 1) s += h[i * 1.5]; s";
const char* const kScatteredKeys =
    "var next = func(x) { var y = x * 48271; y - int(y / 2147483647) * 2147483647 };\n"
    "var h = {}; var x = 1; for (var i = 0; i < 300000; i += 1) { x = next(x); h[x] = i; }\n"
    "var s = 0; x = 1; for (var i = 0; i < 300000; i += 1) { x = next(x); s += h[x]; } s";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration runs src once with the keys of a stride fetched ahead and
// once without, in alternating order (so that both see the machine's load
// alike); the counters keep the median of each, in milliseconds.
void raceKeysAhead(benchmark::State& state, const char* src)
{
    static vxContext* c = vxNewContext();
    static const vxRef lib = [] {
        vxRef l = vxInitCoreLib(c);
        vxSave(c, l);
        return l;
    }();
    int line = 0;
    vxRef code = vxParseCode(c, vxNewStr(c, "<keys>"), 1, src, int(std::strlen(src)), &line);
    vxSave(c, code);
    std::vector<double> times[2]; // [1]: fetched ahead
    for (auto _ : state) {
        const bool first = times[1].size() % 2 == 0;
        for (bool ahead : {first, !first}) {
            vxSetKeysAhead(ahead);
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(vxCall(c, vxBindFunction(c, code, lib), 0, nullptr, vxNil(), vxNil()));
            times[ahead].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    vxSetKeysAhead(1);
    state.counters["ahead_ms"] = median(times[1]) * 1e3;
    state.counters["plain_ms"] = median(times[0]) * 1e3;
}

// Each race's benchmark name and what its summary line calls it.
struct KeysAhead {
    const char* name;
    const char* src;
    const char* what;
};
const KeysAhead kKeysAhead[] = {
    {"hashkeys/stride", kStrideKeys, "hash keys in a stride"},
    {"hashkeys/scattered", kScatteredKeys, "hash keys in no stride"},
};

} // namespace

int main(int argc, char** argv)
{
    const std::vector<Workload> list = workloads();
    for (const Workload& w : list) {
        benchmark::RegisterBenchmark(("vexa/" + w.name).c_str(),
                                     [w](benchmark::State& s) { runTool(s, w.name + "/vexa", w.vexaCmd); })
            ->UseManualTime()->Iterations(w.name == "build" ? 1 : 3)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((w.peer + "/" + w.name).c_str(),
                                     [w](benchmark::State& s) { runTool(s, w.name + "/peer", w.peerCmd); })
            ->UseManualTime()->Iterations(w.name == "build" ? 1 : 3)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("inprocess/batched", [](benchmark::State& s) { runInProcess(s, Mechanisms()); })
        ->Unit(benchmark::kMillisecond);
    for (const Mechanism& m : kMechanisms)
        benchmark::RegisterBenchmark(m.name, [m](benchmark::State& s) {
            Mechanisms off;
            off.*m.flag = false;
            runInProcess(s, off);
        })->Unit(benchmark::kMillisecond);
    for (const KeysAhead& k : kKeysAhead)
        benchmark::RegisterBenchmark(k.name, [k](benchmark::State& s) { raceKeysAhead(s, k.src); })
            ->Iterations(9)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compile/numberlists", [](benchmark::State& s) { compileLiteral(s, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compile/tokens", [](benchmark::State& s) { compileLiteral(s, false); })
        ->Unit(benchmark::kMillisecond);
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
    for (const Mechanism& m : kMechanisms) {
        const double b = reporter.seconds("inprocess/batched"), o = reporter.seconds(m.name);
        if (b > 0 && o > 0)
            std::printf("  %s %.1f ms, %s %.1f ms: ratio %.2f\n", m.on, b * 1e3, m.off, o * 1e3, b / o);
    }
    for (const KeysAhead& k : kKeysAhead) {
        const double a = reporter.counter(k.name, "ahead_ms"), n = reporter.counter(k.name, "plain_ms");
        if (a > 0 && n > 0)
            std::printf("  %s fetched ahead %.1f ms, not fetched %.1f ms (medians of 9 alternating runs): ratio %.2f\n",
                        k.what, a, n, a / n);
    }
    {
        const double l = reporter.seconds("compile/numberlists"), t = reporter.seconds("compile/tokens");
        if (l > 0 && t > 0)
            std::printf("  a 20,000-number literal compiled as one list %.2f ms, as its tokens %.2f ms: ratio %.2f\n",
                        l * 1e3, t * 1e3, l / t);
    }
    std::printf("\nvexa / peer peak memory ratio (lower is better):\n");
    for (const Workload& w : list) {
        long v = peaks[w.name + "/vexa"], p = peaks[w.name + "/peer"];
        if (v > 0 && p > 0)
            std::printf("  %-8s vexa %8.1f MB  %-7s %8.1f MB  ratio %6.2f\n", w.name.c_str(), v / 1024.0,
                        w.peer.c_str(), p / 1024.0, double(v) / double(p));
    }
    return 0;
}
