// A 4096 x 4096 PNG through the image reader with the DDS texture cache on:
// the first load (hash, mipmaps, DDS write into an empty cache) and a cache
// hit, each against the png plug-in reading the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <osg/Image>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <zentor/scene/model/ImageReader.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "../support/ratio_reporter.hxx"
#include "../support/scratch_dir.hxx"

namespace {

// Before any benchmark runs, main makes the source folder and writes one synthetic PNG, which the
// three benchmarks then read through g_png. The two cache benchmarks each direct the
// ZTRenderFeatures singleton to a folder of their own; that setting is process-wide and is not put
// back afterwards. The reporter collects the timings, and main sets each cache case against the
// plain read.
std::string g_dir, g_png;
// 16,777,216 pixels, the work done by one iteration.
double g_pixels = 4096.0 * 4096.0;

// A new empty folder in the program's scratch folder.
std::string makeDir()
{
    // Numbers the folders 0, 1, 2 and so on through the whole run, so no call gets a folder that
    // an earlier call has filled.
    static int made = 0;
    const std::string dir = ztbench::scratchDir("zt-bench-image") + "/" + std::to_string(made++);
    std::filesystem::create_directory(dir);
    return dir;
}

// Needs g_png to be set, since that is where the picture goes.
void writeSource()
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4096, 4096, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < 4096; ++t)
        for (int s = 0; s < 4096; ++s) {
            unsigned char* p = image->data(s, t);
            // Maps 0..4095 onto 0..255 in steps 16 pixels wide: s = 4095 gives 255, s = 31 gives
            // 1.
            p[0] = (unsigned char)(s >> 4);
            p[1] = (unsigned char)(t >> 4);
            // Changes from pixel to pixel, unlike the two slow ramps: s = 5, t = 3 gives 6.
            p[2] = (unsigned char)((s ^ t) & 0xFF);
        }
    osgDB::writeImageFile(*image, g_png);
}

void useCache(const std::string& dir)
{
    ZTRenderFeatures* rf = ZTRenderFeatures::instance();
    rf->setTextureCacheActive(true);
    rf->setTextureCachePath(ZTPath(dir));
}

void BM_ZentorCacheFirst(benchmark::State& state)
{
    for (auto _ : state) {
        // Making the folder and switching the cache over is setup and stays out of the measured
        // time.
        state.PauseTiming();
        const std::string cache = makeDir();
        useCache(cache);
        state.ResumeTiming();
        auto rr = zentor::ImageReader::readImage(g_png, nullptr);
        if (!rr.validImage()) state.SkipWithError("no image");
        state.PauseTiming();
        // Cleaned up with the clock stopped; the next iteration makes a folder with a new number.
        std::filesystem::remove_all(cache);
        state.ResumeTiming();
    }
}

void BM_ZentorCacheHit(benchmark::State& state)
{
    const std::string cache = makeDir();
    useCache(cache);
    zentor::ImageReader::readImage(g_png, nullptr); // builds the cache file
    for (auto _ : state) {
        auto rr = zentor::ImageReader::readImage(g_png, nullptr);
        if (!rr.validImage()) state.SkipWithError("no image");
    }
    std::filesystem::remove_all(cache);
}

void BM_png(benchmark::State& state)
{
    for (auto _ : state) {
        // The Implementation call goes past any read callback installed in the osgDB registry, so
        // the plug-in does the reading.
        auto rr = osgDB::Registry::instance()->readImageImplementation(g_png, nullptr);
        if (!rr.validImage()) state.SkipWithError("no image");
    }
}

} // namespace

// With a fixed iteration count the library makes no trial runs to find one. Wall-clock time is
// used for all three cases.
BENCHMARK(BM_ZentorCacheFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZentorCacheHit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_png)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    g_dir = makeDir();
    g_png = g_dir + "/big.png";
    writeSource();
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // "MB/s" here is millions of pixels per second.
    reporter.printRatio("4096^2 PNG, first load through the cache (Mpixel/s)", "BM_ZentorCacheFirst", "BM_png", g_pixels);
    reporter.printRatio("4096^2 PNG, cache hit (Mpixel/s)", "BM_ZentorCacheHit", "BM_png", g_pixels);
    return 0;
}
