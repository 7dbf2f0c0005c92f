// Two races, each printed as the time ratio zentor / peer after the run:
// - the whole "average" mipmap chain of a 2048 x 2048 RGBA image built by
//   computeMipmap, against a chain of osg::Image::scaleImage halvings;
// - a texture-cache hit of the "2d" builder (the unit's key made, the live
//   texture found), against osgDB::readRefImageFile answered from the
//   registry's object cache.
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>

#include <string>

#include <osg/Image>
#include <osg/Texture>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/TextureBuilder.hxx>
#include <zentor/scene/material/mipmap.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// Fills the image from a linear congruential generator with a fixed seed, so equal sizes give
// equal pixels and both mipmap benchmarks start from the same input.
osg::ref_ptr<osg::Image> noiseImage(int size)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    unsigned state = 12345;
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i) {
        state = state * 1103515245u + 12345u;
        // The byte comes from bits 16 to 23, because the low bits of a generator that wraps at a
        // power of two repeat after very short periods.
        image->data()[i] = static_cast<unsigned char>(state >> 16);
    }
    return image;
}

void BM_ComputeMipmap(benchmark::State& state)
{
    osg::ref_ptr<osg::Image> image = noiseImage(2048);
    const zentor::effect::MipmapControl average(1, 1, 1, 1);
    for (auto _ : state) {
        osg::ref_ptr<osg::Image> chain = zentor::effect::computeMipmap(image.get(), average);
        benchmark::DoNotOptimize(chain->data());
    }
}

void BM_ScaleImageHalvings(benchmark::State& state)
{
    osg::ref_ptr<osg::Image> image = noiseImage(2048);
    for (auto _ : state) {
        // scaleImage overwrites the image it is called on, so each pass needs a fresh deep copy.
        // The copy is made inside the timed loop and counts towards this side's time.
        osg::ref_ptr<osg::Image> level = new osg::Image(*image, osg::CopyOp::DEEP_COPY_ALL);
        // Eleven levels, 1024 down to 1, each scaled from the level before it; halving 1 gives 0
        // and ends the loop.
        for (int s = 1024; s >= 1; s /= 2) {
            level->scaleImage(s, s, 1);
            benchmark::DoNotOptimize(level->data());
        }
    }
}

// A small PNG in the program's scratch directory.
struct Scratch {
    Scratch() : dir(ztbench::scratchDir("zt-bench-textures")), file(dir + "/tile.png")
    {
        osgDB::writeImageFile(*noiseImage(256), file);
    }
    // The order matters: members are initialised as declared, and the initialiser of file reads
    // dir.
    std::string dir, file;
};

// The PNG is written on the first call, which both cache benchmarks make before their timed loops.
Scratch& scratch()
{
    static Scratch s;
    return s;
}

void BM_TextureCacheHit(benchmark::State& state)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(scratch().dir);
    ZTSharedPtr<ZTPropertyNode> unit = new ZTPropertyNode;
    unit->setStringValue("image", "tile.png");
    unit->setStringValue("filter", "nearest");
    osg::ref_ptr<zentor::Effect> effect = new zentor::Effect;
    // This reference is held for the whole run, so the texture stays alive between passes, after
    // the loop's own reference is dropped.
    osg::ref_ptr<osg::Texture> held = zentor::TextureBuilder::buildForType(effect.get(), "2d", unit.get(), options.get());
    for (auto _ : state) {
        osg::ref_ptr<osg::Texture> texture =
            zentor::TextureBuilder::buildForType(effect.get(), "2d", unit.get(), options.get());
        benchmark::DoNotOptimize(texture.get());
    }
    if (!held) state.SkipWithError("texture not built");
}

void BM_ObjectCacheHit(benchmark::State& state)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->getDatabasePathList().push_back(scratch().dir);
    options->setObjectCacheHint(osgDB::Options::CACHE_IMAGES);
    // The first read decodes the PNG and, with CACHE_IMAGES set, leaves it in the registry's cache
    // for the loop to find.
    osg::ref_ptr<osg::Image> held = osgDB::readRefImageFile("tile.png", options.get());
    for (auto _ : state) {
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile("tile.png", options.get());
        benchmark::DoNotOptimize(image.get());
    }
    if (!held) state.SkipWithError("image not read");
    // The registry is shared by the whole process, so the cache is emptied to make the next call
    // of this function begin with a real read.
    osgDB::Registry::instance()->clearObjectCache();
}

BENCHMARK(BM_ComputeMipmap)->Name("MipmapAverage2048/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleImageHalvings)->Name("MipmapAverage2048/osg::Image::scaleImage")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureCacheHit)->Name("TextureCacheHit/zentor");
BENCHMARK(BM_ObjectCacheHit)->Name("TextureCacheHit/osgDB::readRefImageFile");

} // namespace

ZT_BENCHMARK_MAIN_WITH_RATIOS();
