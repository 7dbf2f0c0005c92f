// Digest throughput of the core library's MD5 and SHA-1 against md5sum and
// sha1sum on the same 64 MiB file (in the page cache for both), printed as
// ratios of the times (above 1: the system tool is faster).
#include <zentor/misc/md5.hxx>
#include <zentor/misc/sha1.hxx>

#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// posix_spawnp takes the child's environment explicitly, and POSIX leaves this declaration to the
// program.
extern char** environ;

namespace {

// An exact multiple of the 1 MiB chunk in writeFile, so 64 writes give this size.
constexpr std::size_t kFileSize = 64u << 20;
// Set by main before the benchmarks start; both the in-process readers and the tools open it.
std::string g_file;

void writeFile(const std::string& path)
{
    std::vector<unsigned char> chunk(1u << 20);
    // A fixed seed gives the same bytes in every run. It must not be zero: the shifts and xors
    // below would then yield zero forever.
    std::uint32_t x = 2463534242u;
    FILE* out = std::fopen(path.c_str(), "wb");
    for (std::size_t written = 0; out && written < kFileSize; written += chunk.size()) {
        for (auto& byte : chunk) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<unsigned char>(x);
        }
        std::fwrite(chunk.data(), 1, chunk.size(), out);
    }
    if (out)
        std::fclose(out);
}

// Hands the file to add in order, in pieces of up to 1 MiB, so a digest is built up without
// holding the file in memory. The static buffer is allocated once, not in each timed pass.
template <typename Add>
void readFile(Add add)
{
    static std::vector<char> buffer(1u << 20);
    int fd = ::open(g_file.c_str(), O_RDONLY);
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
        add(buffer.data(), static_cast<std::size_t>(n));
    if (fd >= 0)
        ::close(fd);
}

void runTool(const char* tool)
{
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 goes to /dev/null so the tool's digest line stays out of the benchmark's own
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>(g_file.c_str()), nullptr};
    if (posix_spawnp(&pid, tool, &actions, nullptr, argv, environ) == 0) {
        int status;
        // Waiting keeps the tool's whole run inside the timed pass and reaps the child.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_ZentorSha1(benchmark::State& state)
{
    for (auto _ : state) {
        ZTSha1Context context;
        // Each pass needs its own start: the context carries the running digest from one add to
        // the next, and the result is taken after the last.
        ztSha1Start(&context);
        readFile([&](const char* data, std::size_t n) { ztSha1Add(&context, data, n); });
        benchmark::DoNotOptimize(ztSha1Result(&context));
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ZentorMd5(benchmark::State& state)
{
    for (auto _ : state) {
        ZTMd5Context context;
        std::uint8_t digest[ZT_MD5_DIGEST_LENGTH];
        ztMd5Start(&context);
        readFile([&](const char* data, std::size_t n) { ztMd5Add(&context, data, n); });
        ztMd5Finish(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_sha1sum(benchmark::State& state)
{
    for (auto _ : state)
        runTool("sha1sum");
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_md5sum(benchmark::State& state)
{
    for (auto _ : state)
        runTool("md5sum");
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_ZentorSha1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time, since the tool's CPU time is spent in another process.
BENCHMARK(BM_sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZentorMd5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string& dir = ztbench::scratchDir("zt-digest-bench");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    g_file = dir + "/data.bin";
    writeFile(g_file);

    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These are the registered function names, so renaming a benchmark means changing it here too.
    reporter.printRatio("SHA-1", "BM_ZentorSha1", "BM_sha1sum", kFileSize);
    reporter.printRatio("MD5", "BM_ZentorMd5", "BM_md5sum", kFileSize);

    benchmark::Shutdown();
    return 0;
}
