// Property node speed against plain peers in the same run:
// - a double behind std::shared_mutex (the same locking a node does),
// - std::atomic<double> (no lock at all),
// - std::map<std::string, double> keyed by the whole path.
// Prints the time ratio node / peer for each pair at the end.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>

#include <zentor/props/ZTPropertyLock.hxx>
#include <zentor/props/props.hxx>

namespace {

using Node = ZTPropertyNode;

// Readers take the mutex shared and can overlap, while a writer takes it alone. The mutex is
// mutable because get() is const but still has to lock.
struct LockedDouble {
    mutable std::shared_mutex mutex;
    double value = 1.0;
    double get() const
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        return value;
    }
    void set(double v)
    {
        std::unique_lock<std::shared_mutex> lock(mutex);
        value = v;
    }
};

// Sets the property lock switch for one scope and puts the former value back at the end. The
// switch is global, so scopes have to nest, and changing it while other threads use nodes would
// affect them too.
class Locking {
public:
    // The old value is read in the initializer list, before the body overwrites the switch; the
    // destructor depends on that order.
    explicit Locking(bool on) : _was(zentor::props::detail::lockingSwitch.load())
    {
        zentor::props::detail::lockingSwitch = on;
    }
    ~Locking() { zentor::props::detail::lockingSwitch = _was; }

private:
    bool _was;
};

// Uncontended reads and writes

void Node_GetDouble(benchmark::State& state)
{
    // Declared before the node, so the chosen setting covers the node's construction and, as
    // locals are destroyed in reverse order, its destruction as well.
    Locking locking(state.range(0) != 0);
    Node node;
    node.setDoubleValue(1.0);
    for (auto _ : state) benchmark::DoNotOptimize(node.getDoubleValue());
}
BENCHMARK(Node_GetDouble)->Arg(1)->Arg(0)->ArgName("locking");

void Node_SetDouble(benchmark::State& state)
{
    Locking locking(state.range(0) != 0);
    Node node;
    double v = 0.0;
    // The value grows by one per pass, so each write stores something different from what the node
    // already holds.
    for (auto _ : state) benchmark::DoNotOptimize(node.setDoubleValue(v += 1.0));
}
BENCHMARK(Node_SetDouble)->Arg(1)->Arg(0)->ArgName("locking");

void Node_TiedGet(benchmark::State& state)
{
    // The tie keeps a pointer to this variable, so it is declared before the node and outlives it.
    double variable = 2.0;
    Node node;
    node.tie(ZTRawValuePointer<double>(&variable), false);
    for (auto _ : state) benchmark::DoNotOptimize(node.getDoubleValue());
}
BENCHMARK(Node_TiedGet);

void SharedMutex_Get(benchmark::State& state)
{
    LockedDouble d;
    for (auto _ : state) benchmark::DoNotOptimize(d.get());
}
BENCHMARK(SharedMutex_Get);

void SharedMutex_Set(benchmark::State& state)
{
    LockedDouble d;
    double v = 0.0;
    for (auto _ : state) {
        d.set(v += 1.0);
        // set() returns nothing to hand to DoNotOptimize, so the barrier makes the compiler treat
        // the stored value as observed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SharedMutex_Set);

void Atomic_Get(benchmark::State& state)
{
    std::atomic<double> d{1.0};
    for (auto _ : state) benchmark::DoNotOptimize(d.load());
}
BENCHMARK(Atomic_Get);

void Atomic_Set(benchmark::State& state)
{
    std::atomic<double> d{1.0};
    double v = 0.0;
    // A store without an order argument is sequentially consistent, which is the strictest and
    // often the dearest kind of atomic write.
    for (auto _ : state) d.store(v += 1.0);
}
BENCHMARK(Atomic_Set);

// 8 readers and 1 writer on one value

Node contendedNode;
// The contended values live at namespace scope because the benchmark function runs once on each
// thread; a local would give every thread its own copy and no contention.
LockedDouble contendedLocked;
std::atomic<double> contendedAtomic{1.0};

void Node_Contended(benchmark::State& state)
{
    double v = 0.0;
    for (auto _ : state) {
        // Thread 0 is the one writer and threads 1 to 8 read. v is local to a thread, and only the
        // writer's copy changes.
        if (state.thread_index() == 0) contendedNode.setDoubleValue(v += 1.0);
        else benchmark::DoNotOptimize(contendedNode.getDoubleValue());
    }
}
// UseRealTime measures by the wall clock and also puts "/real_time" into the benchmark's name,
// which printRatios has to spell out.
BENCHMARK(Node_Contended)->Threads(9)->UseRealTime();

void SharedMutex_Contended(benchmark::State& state)
{
    double v = 0.0;
    for (auto _ : state) {
        if (state.thread_index() == 0) contendedLocked.set(v += 1.0);
        else benchmark::DoNotOptimize(contendedLocked.get());
    }
}
BENCHMARK(SharedMutex_Contended)->Threads(9)->UseRealTime();

void Atomic_Contended(benchmark::State& state)
{
    double v = 0.0;
    for (auto _ : state) {
        if (state.thread_index() == 0) contendedAtomic.store(v += 1.0);
        else benchmark::DoNotOptimize(contendedAtomic.load());
    }
}
BENCHMARK(Atomic_Contended)->Threads(9)->UseRealTime();

// Paths: "a/b[3]/c/d" with siblings before b[3]

const char* const kPath = "a/b[3]/c/d";

// The siblings a/s[0] ... before the node at kPath, which holds 4.
void buildTree(Node& root, int siblings)
{
    // The siblings are created first, so they are already under a when b[3] is added: 10 gives
    // s[0] to s[9], then b[3].
    for (int i = 0; i < siblings; ++i) root.getNode("a/s", i, true);
    root.setDoubleValue(kPath, 4.0);
}

// Shared body of the two by-path read benchmarks. The tree is built before the timed loop and
// under the same lock setting as the reads. Each pass adds 4 to the sum, which depends on the
// value read and so keeps the lookup alive.
double readPath(benchmark::State& state, bool locking)
{
    Locking lock(locking);
    Node root;
    buildTree(root, int(state.range(0)));
    double sum = 0.0;
    for (auto _ : state) benchmark::DoNotOptimize(sum += root.getDoubleValue(kPath));
    return sum;
}

void Node_GetByPath(benchmark::State& state) { readPath(state, true); }
BENCHMARK(Node_GetByPath)->Arg(10)->Arg(10000)->ArgName("siblings");

// The walk itself, without the node locks.
void Node_GetByPathUnlocked(benchmark::State& state) { readPath(state, false); }
BENCHMARK(Node_GetByPathUnlocked)->Arg(10)->Arg(10000)->ArgName("siblings");

void Node_SetByPath(benchmark::State& state)
{
    Locking locking(state.range(0) != 0);
    Node root;
    buildTree(root, 10);
    double v = 0.0;
    for (auto _ : state) benchmark::DoNotOptimize(root.setDoubleValue(kPath, v += 1.0));
}
BENCHMARK(Node_SetByPath)->Arg(1)->Arg(0)->ArgName("locking");

void Map_SetByPath(benchmark::State& state)
{
    std::map<std::string, double> values;
    // Ten siblings, as in the tree of Node_SetByPath, so both sides search among the same number
    // of entries.
    for (int i = 0; i < 10; ++i) values["a/s[" + std::to_string(i) + "]"] = 0.0;
    values[kPath] = 4.0;
    double v = 0.0;
    for (auto _ : state) {
        // The key is a C string, so each find builds a temporary std::string, and that cost is
        // part of the peer's time. The entry was inserted above, so find does not return end().
        values.find(kPath)->second = (v += 1.0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Map_SetByPath);

void Node_GetNode(benchmark::State& state)
{
    Node root;
    buildTree(root, int(state.range(0)));
    // Without the create argument this is the path walk alone, with no value read at the end.
    for (auto _ : state) benchmark::DoNotOptimize(root.getNode(kPath));
}
BENCHMARK(Node_GetNode)->Arg(10)->Arg(10000)->ArgName("siblings");

void Map_GetByPath(benchmark::State& state)
{
    std::map<std::string, double> values;
    // With 10000 siblings the map holds 10001 keys, and a find costs on the order of 14 string
    // comparisons, so the peer's time grows only slowly with the sibling count.
    for (int i = 0; i < state.range(0); ++i) values["a/s[" + std::to_string(i) + "]"] = 0.0;
    values[kPath] = 4.0;
    for (auto _ : state) benchmark::DoNotOptimize(values.find(kPath)->second);
}
BENCHMARK(Map_GetByPath)->Arg(10)->Arg(10000)->ArgName("siblings");

// Node operations against the plain containers doing the same.
void printRatios(const ztbench::RatioReporter& reporter)
{
    // Names must equal the registered ones including their suffixes: Arg(1) with
    // ArgName("locking") becomes "/locking:1". Renaming a benchmark or changing its arguments
    // means changing this table too.
    static const std::pair<const char*, const char*> pairs[] = {
        {"Node_GetDouble/locking:1", "SharedMutex_Get"},
        {"Node_GetDouble/locking:0", "Atomic_Get"},
        {"Node_GetDouble/locking:1", "Atomic_Get"},
        {"Node_SetDouble/locking:1", "SharedMutex_Set"},
        {"Node_SetDouble/locking:0", "Atomic_Set"},
        {"Node_TiedGet", "SharedMutex_Get"},
        {"Node_Contended/real_time/threads:9", "SharedMutex_Contended/real_time/threads:9"},
        {"Node_Contended/real_time/threads:9", "Atomic_Contended/real_time/threads:9"},
        {"Node_GetByPath/siblings:10", "Map_GetByPath/siblings:10"},
        {"Node_GetByPath/siblings:10000", "Map_GetByPath/siblings:10000"},
        {"Node_GetByPathUnlocked/siblings:10", "Map_GetByPath/siblings:10"},
        {"Node_GetByPathUnlocked/siblings:10000", "Map_GetByPath/siblings:10000"},
        {"Node_SetByPath/locking:1", "Map_SetByPath"},
        {"Node_SetByPath/locking:0", "Map_SetByPath"},
    };
    std::printf("\n");
    for (const auto& pair : pairs) reporter.printRatio("node against peer", pair.first, pair.second);
}


} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
