// The log stream against plain stdio and iostreams on the same work:
//   - a suppressed log call (the level check only) against an iostream whose
//     error state makes it drop output;
//   - queued messages per second from 1 and 8 threads, counted when the
//     worker has handed them to a callback, against the same threads calling
//     fprintf on /dev/null with the standard-error line format.
// Prints the ratio of each pair after the runs.
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <zentor/debug/LogCallback.hxx>
#include <zentor/debug/logstream.hxx>

namespace {

constexpr int kMessagesPerThread = 20000;

// Takes every entry and drops it.
class NullCallback : public zentor::LogCallback {
public:
    NullCallback() : LogCallback(ZT_ALL, 0) {}
    long long count = 0;

protected:
    bool doProcessEntry(const zentor::LogEntry&) override
    {
        ++count;
        return true;
    }
};

void setUpStream()
{
    ztlog().clearCallbacks();
    ztlog().addCallback(new NullCallback);
    ztlog().setLogLevels(ZT_ALL, ZT_ALERT);
}

void BM_SuppressedLogCall(benchmark::State& state)
{
    setUpStream();
    int i = 0;
    for (auto _ : state) {
        ZT_LOG(ZT_GENERAL, ZT_DEBUG, "value " << i);
        ++i;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SuppressedLogCall);

void BM_SuppressedPeer_ostream(benchmark::State& state)
{
    std::ostream out(nullptr); // no buffer: badbit set, every insertion is dropped
    int i = 0;
    for (auto _ : state) {
        out << "value " << i;
        ++i;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SuppressedPeer_ostream);

template <class F>
void runThreads(int threads, F f)
{
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(f, t);
    for (std::thread& t : pool) t.join();
}

void BM_QueuedMessages(benchmark::State& state)
{
    setUpStream();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        runThreads(threads, [](int t) {
            for (int i = 0; i < kMessagesPerThread; ++i)
                ZT_LOG(ZT_GENERAL, ZT_INFO, "thread " << t << " message " << i);
        });
        ztlog().flush(); // every message has reached the callback
    }
    state.SetItemsProcessed(state.iterations() * threads * kMessagesPerThread);
}
BENCHMARK(BM_QueuedMessages)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueuedPeer_fprintf(benchmark::State& state)
{
    std::FILE* null = std::fopen("/dev/null", "w");
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        runThreads(threads, [null](int t) {
            for (int i = 0; i < kMessagesPerThread; ++i) {
                const std::string message = "thread " + std::to_string(t) + " message " + std::to_string(i);
                std::fprintf(null, "%8.2f [%.8s]:%-10s %s\n", 0.0, "INFO", "general", message.c_str());
                std::fflush(null);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * threads * kMessagesPerThread);
    std::fclose(null);
}
BENCHMARK(BM_QueuedPeer_fprintf)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration (ns) and rate, to print the ratios.

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    reporter.printRatio("suppressed log call against a dropped ostream insertion", "BM_SuppressedLogCall",
                        "BM_SuppressedPeer_ostream");
    for (const char* threads : {"1", "8"}) {
        const std::string ours = std::string("BM_QueuedMessages/") + threads + "/real_time";
        const std::string peer = std::string("BM_QueuedPeer_fprintf/") + threads + "/real_time";
        const double rate = reporter.counter(ours, "items_per_second");
        const double peerRate = reporter.counter(peer, "items_per_second");
        if (rate > 0 && peerRate > 0)
            std::printf("queued messages, %s thread(s): %.2f M/s, fprintf to /dev/null: %.2f M/s, ratio %.2f\n",
                        threads, rate / 1e6, peerRate / 1e6, rate / peerRate);
    }
    benchmark::Shutdown();
    return 0;
}
