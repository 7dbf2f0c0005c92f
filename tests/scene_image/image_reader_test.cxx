// The image reader without an image processor: the cache stores
// uncompressed images with their mipmaps.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <new>
#include <thread>

#include <gtest/gtest.h>
#include <osgDB/ReadFile>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <zentor/scene/material/mipmap.hxx>
#include <zentor/scene/model/ImageReader.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/scene/util/ImageUtils.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "../support/file_size_limit.hxx"
#include "../support/gzip_file.hxx"
#include "../support/log_recorder.hxx"
#include "image_cache_support.hxx"
#include "tests/support/image_header_bytes.hxx"

using namespace scene_test;

namespace {

// Nanosecond resolution lets a rewrite within the same second as the first write show up as a
// changed value. A path that cannot be examined gives -1.
int64_t mtimeNs(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    // The cast comes before the multiplication so the product is formed in 64 bits: 2 s and 5 ns
    // give 2000000005.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Compares whole messages, so a changed prefix, number or path makes the check fail. Use
// hasMessageStarting where the tail of a message is not pinned down.
bool hasMessage(zttest::LogRecorder& log, const std::string& text)
{
    for (const auto& e : log.entries())
        if (e.message == text) return true;
    return false;
}

bool hasMessageStarting(zttest::LogRecorder& log, const std::string& text)
{
    // A message shorter than the text is compared in full and so counts as different. Position 0
    // is valid even for an empty message, so compare does not throw.
    for (const auto& e : log.entries())
        if (e.message.compare(0, text.size(), text) == 0) return true;
    return false;
}

} // namespace

// Follows one source through a first load, a repeated load and a load of a copy. The cache file is
// found by the SHA-1 of the contents, so a and b lead to the same DDS file, while each returned
// image carries the name it was asked for.
TEST_F(ImageCacheTest, ConvertsOnceAndSharesByContent)
{
    // The sizes, level counts and messages expected below belong to the path without an image
    // processor, so the test stops if one is installed.
    ASSERT_EQ(zentor::ImageReader::imageProcessor(), nullptr);
    const std::string a = source.path("a.png"), b = source.path("b.png");
    ASSERT_TRUE(writePng(a, 600, 300, 3));
    writeFile(b, readFile(a));
    const std::string dds = cacheFileOf(a);

    osg::ref_ptr<osg::Image> first = read(a);
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first->getFileName(), a);
    // Sides are raised to the next power of two: 600 becomes 1024 and 300 becomes 512.
    EXPECT_EQ(first->s(), 1024);
    EXPECT_EQ(first->t(), 512);
    // The longer side sets the length of the chain: 1024, 512, ... 1 is 11 levels.
    EXPECT_EQ(first->getNumMipmapLevels(), 11u);
    // filesBelow gives names relative to the cache folder, so the folder and its slash are cut
    // from the full path. The exact list also rules out leftover temporary files.
    EXPECT_EQ(filesBelow(cache.path()),
              (std::vector<std::string>{"cache-index.txt", dds.substr(cache.path().size() + 1)}));
    // Reads the cache file directly through osgDB, past the image reader, to see what was really
    // stored.
    osg::ref_ptr<osg::Image> stored = osgDB::readRefImageFile(dds);
    ASSERT_TRUE(stored.valid());
    EXPECT_EQ(stored->s(), 1024);
    EXPECT_EQ(stored->t(), 512);
    EXPECT_EQ(stored->getNumMipmapLevels(), 11u);
    EXPECT_EQ(lines(index()), std::vector<std::string>{a + ", " + dds});

    // A second load writes nothing and names the image after the source.
    const int64_t written = mtimeNs(dds);
    osg::ref_ptr<osg::Image> second = read(a);
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second->getFileName(), a);
    // An unchanged time stamp shows that the second load read the DDS file instead of building it
    // again.
    EXPECT_EQ(mtimeNs(dds), written);
    EXPECT_EQ(lines(index()).size(), 1u);

    // A byte-identical copy reads the same cache file.
    zttest::LogRecorder log(ZT_IO);
    osg::ref_ptr<osg::Image> copy = read(b);
    ASSERT_TRUE(copy.valid());
    EXPECT_EQ(copy->getFileName(), b);
    EXPECT_EQ(copy->s(), 1024);
    EXPECT_EQ(lines(index()).size(), 1u);
    EXPECT_EQ(filesBelow(cache.path()).size(), 2u);
    // The message gives the hash, then the path already known for it, then the path being loaded.
    // It appears because a was loaded first and b is a different path with the same hash.
    EXPECT_TRUE(hasMessage(log, " Already have " + sha1sum(a) + " : " + a + " not " + b));
}

// Each row loads one source under one combination of origin hint and cache switch, then checks two
// separate outcomes: whether anything was written to the cache folder, and whether the image in
// memory has mipmaps. The glass.png row shows that the second does not imply the first.
TEST_F(ImageCacheTest, LoadsThatBuildNoCacheFile)
{
    osg::ref_ptr<osg::Image> rgb = makeRgbImage(64, 64, 3);
    ASSERT_TRUE(osgDB::writeImageFile(*rgb, source.path("x.dds")));
    // The bytes are those of x.dds and only the case of the extension differs. The table expects
    // x.dds to be passed through and y.DDS to be converted, so the extension test is case
    // sensitive.
    writeFile(source.path("y.DDS"), readFile(source.path("x.dds")));
    ASSERT_TRUE(writePng(source.path("x.png"), 64, 64, 3));
    ASSERT_TRUE(writePng(source.path("glass.png"), 64, 64, 4, 128));
    ASSERT_TRUE(writePng(source.path("glass60.png"), 60, 60, 4, 128));
    ASSERT_TRUE(writePng(source.path("tiny.png"), 2, 2, 3));
    zttest::writeGzip(source.path("x.png.gz"), readFile(source.path("x.png")));
    // One luminance channel of one byte makes 8 bits per pixel, the property that keeps this image
    // out of the cache even though its size is fine.
    osg::ref_ptr<osg::Image> grey = new osg::Image;
    grey->allocateImage(64, 64, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(osgDB::writeImageFile(*grey, source.path("grey.png")));

    struct Case {
        const char* file;
        int hint; // -1: no reader options
        bool active;
        bool cached;
        bool mipmaps; // of the returned image
    } cases[] = {
        {"x.dds", -1, true, false, false},
        {"x.png.gz", -1, true, false, false},
        {"y.DDS", -1, true, true, true},
        {"x.png", -1, false, false, false},
        {"x.png", 3, true, false, false},
        {"x.png", 4, true, false, false},
        {"x.png", 5, true, false, false},
        {"glass.png", 1, true, false, true},   // mipmaps made in memory only
        {"glass60.png", 1, true, false, false}, // not a power of two: none
        {"tiny.png", -1, true, false, true},
        {"grey.png", -1, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " hint " + std::to_string(c.hint));
        // Several rows load the same source, so each gets an empty cache folder of its own.
        // Otherwise a file left by one row would count for the next.
        TempDir caseCache;
        ZTRenderFeatures::instance()->setTextureCachePath(ZTPath(caseCache.path()));
        ZTRenderFeatures::instance()->setTextureCacheActive(c.active);
        osg::ref_ptr<zentor::ZTReaderWriterOptions> options;
        // With hint -1 the pointer stays null, which tests a load with no options at all, as
        // distinct from options with some hint set.
        if (c.hint >= 0) {
            options = new zentor::ZTReaderWriterOptions;
            options->setLoadOriginHint(c.hint);
        }
        osg::ref_ptr<osg::Image> image = read(source.path(c.file), options.get());
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(image->getFileName(), source.path(c.file));
        // Any file counts here, the index as well as a DDS file, so an uncached row must leave the
        // folder completely empty.
        EXPECT_EQ(!filesBelow(caseCache.path()).empty(), c.cached);
        EXPECT_EQ(image->isMipmap(), c.mipmaps);
    }
}

// Checks the reason logged for each load that bypasses the cache. One recorder spans all the
// loads, so every expected message includes the path to tie it to its own load.
TEST_F(ImageCacheTest, LogsOfLoadsWithoutCacheFile)
{
    ASSERT_TRUE(writePng(source.path("tiny.png"), 2, 2, 3));
    ASSERT_TRUE(writePng(source.path("glass.png"), 64, 64, 4, 128));
    ASSERT_TRUE(writePng(source.path("glass60.png"), 60, 60, 4, 128));
    osg::ref_ptr<zentor::ZTReaderWriterOptions> effect = new zentor::ZTReaderWriterOptions;
    // Hint 1 is the origin that the log below calls "From effects". Together with an alpha of 128
    // it selects the branch that makes mipmaps without a cache file.
    effect->setLoadOriginHint(1);
    zttest::LogRecorder log(ZT_IO);
    read(source.path("tiny.png"));
    EXPECT_TRUE(hasMessage(log, source.path("tiny.png") + " too small 2,2"));
    read(source.path("glass.png"), effect.get());
    // Two messages are expected for this image: the decision to generate mipmaps only, then the
    // completed work. Seeing just the first would mean the generation stopped in between.
    EXPECT_TRUE(hasMessage(log, "From effects transparent " + source.path("glass.png") + " will generate mipmap only"));
    EXPECT_TRUE(hasMessage(log, "Created zt mipmaps DDS for " + source.path("glass.png")));
    // 60 is not a power of two, so the same branch gives up on mipmaps and says so.
    read(source.path("glass60.png"), effect.get());
    EXPECT_TRUE(hasMessage(log, "mipmapping: texture size not a power-of-two: " + source.path("glass60.png")));
    EXPECT_FALSE(read(source.path("absent.png")).valid());
    EXPECT_TRUE(hasMessage(log, "Cannot find image file \"" + source.path("absent.png") + "\""));
}

// Sides are first raised to powers of two, then both are halved together until they fit the
// maximum: 5000x100 becomes 8192x128 and then 4096x64. A setting of 1024 acts as 2048 in these
// rows: 64x4096 is reduced to 32x2048, and 2048x64 stays as it is.
TEST_F(ImageCacheTest, SizeTable)
{
    struct Case {
        int w, h, maxSetting;
        int outW, outH;
        std::vector<std::string> messages; // "%" stands for the source path
    } cases[] = {
        {3000, 1000, 4096, 4096, 1024, {" not POT: resized width to 4096 not POT: resized height to 1024 %"}},
        {5000, 100, 4096, 4096, 64,
         {" not POT: resized width to 8192 not POT: resized height to 128 %",
          "Image texture too wide (max 4096) 8192,128 %"}},
        {64, 4096, 1024, 32, 2048, {"Image texture too high (max 2048) 64,4096 %"}},
        {2048, 64, 1024, 2048, 64, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ZTRenderFeatures::instance()->setMaxTextureSize(c.maxSetting);
        // A new file name for each row keeps a path from being met twice, so no row is answered
        // from what an earlier one left under the same path.
        const std::string path = source.path("size" + std::to_string(n++) + ".png");
        ASSERT_TRUE(writePng(path, c.w, c.h, 3));
        zttest::LogRecorder log(ZT_IO);
        osg::ref_ptr<osg::Image> image = read(path);
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(image->s(), c.outW);
        EXPECT_EQ(image->t(), c.outH);
        EXPECT_TRUE(image->isMipmap());
        // Counting both kinds of size message catches an unexpected extra one. The loop after it
        // then checks that the expected texts are there.
        size_t sizeMessages = 0;
        for (const auto& e : log.entries())
            if (e.message.find("not POT") != std::string::npos || e.message.find("Image texture too") == 0)
                ++sizeMessages;
        EXPECT_EQ(sizeMessages, c.messages.size());
        // The message is taken by copy because cases are const and the placeholder is replaced in
        // place. Each text in the table holds one '%'.
        for (std::string m : c.messages) {
            m.replace(m.find('%'), 1, path);
            EXPECT_TRUE(hasMessage(log, m)) << m;
        }
    }
}

// Puts an obstacle where the cache needs a folder. The load must still return the image under its
// source name, and the cache folder must hold the obstacle alone: no index line for a file that
// was not made, and no temporary file.
TEST_F(ImageCacheTest, FailedWritesLeaveNothingBehind)
{
    const std::string png = source.path("a.png");
    ASSERT_TRUE(writePng(png, 64, 32, 3));
    // Cache files are grouped in folders named by the first two hex digits of the hash, so that is
    // the name to block.
    const std::string h = sha1sum(png);
    // The hash directory is taken by a file: the cache file cannot be made.
    writeFile(cache.path(h.substr(0, 2)), "in the way");
    osg::ref_ptr<osg::Image> image = read(png);
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 64);
    EXPECT_EQ(image->getFileName(), png);
    EXPECT_EQ(filesBelow(cache.path()), std::vector<std::string>{h.substr(0, 2)});
}

// Plants a damaged file exactly where the cache will look for this source. The load must notice
// that it cannot be read, log it, and go back to the PNG.
TEST_F(ImageCacheTest, UnreadableCacheFileFallsBackToTheSource)
{
    const std::string png = source.path("a.png");
    ASSERT_TRUE(writePng(png, 64, 32, 3));
    const std::string dds = cacheFileOf(png);
    // The folder for the hash has to exist before the damaged file can be written into it.
    ASSERT_EQ(0, ZTPath(dds).create_dir(0755));
    // The text begins with the magic "DDS " but is only 18 bytes long, far short of the 128 bytes
    // of magic and header, so a check of the magic alone would accept it.
    writeFile(dds, "DDS but not really");
    zttest::LogRecorder log(ZT_IO);
    osg::ref_ptr<osg::Image> image = read(png);
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 64);
    EXPECT_EQ(image->t(), 32);
    EXPECT_EQ(image->getFileName(), png);
    EXPECT_TRUE(hasMessageStarting(log, "Cannot read texture cache file " + dds));
}

// Tries two folders that cannot take files, one that cannot be created and one that exists without
// write permission. In both cases the caller must still get the image named after the source.
TEST_F(ImageCacheTest, UnwritableCacheDirectoryStillYieldsTheImage)
{
    const std::string png = source.path("a.png");
    ASSERT_TRUE(writePng(png, 64, 32, 3));
    // Below a regular file no directory can be made, whoever we run as.
    writeFile(source.path("file"), "");
    ZTRenderFeatures::instance()->setTextureCachePath(ZTPath(source.path("file/cache")));
    osg::ref_ptr<osg::Image> image = read(png);
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 64);
    EXPECT_EQ(image->getFileName(), png);

    // A directory without write permission (effective only when not root).
    TempDir locked;
    ASSERT_EQ(0, chmod(locked.path().c_str(), 0555));
    ZTRenderFeatures::instance()->setTextureCachePath(ZTPath(locked.path()));
    image = read(png);
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getFileName(), png);
    // Root is not held back by the permission bits and may write here, so the folder is only
    // required to be empty for other users.
    if (geteuid() != 0) {
        EXPECT_TRUE(filesBelow(locked.path()).empty());
    }
    chmod(locked.path().c_str(), 0755);
}

// With an empty cache path, joining folder and file name would give an absolute path directly
// under "/". The test looks for exactly the names such a join would produce.
TEST_F(ImageCacheTest, NoCacheDirectoryWritesNothingUnderRoot)
{
    const std::string png = source.path("a.png");
    ASSERT_TRUE(writePng(png, 64, 32, 3, 255, 77));
    ZTRenderFeatures::instance()->setTextureCachePath(ZTPath());
    osg::ref_ptr<osg::Image> image = read(png);
    ASSERT_TRUE(image.valid());
    const std::string h = sha1sum(png);
    EXPECT_FALSE(osgDB::fileExists("/" + h.substr(0, 2) + "/" + h + ".cache.dds"));
    EXPECT_FALSE(osgDB::fileExists("/cache-index.txt"));
}

// Exercises the hash table without any images. A lookup renews an entry, a repeated insert leaves
// the stored hash alone, and inserting a fourth path into a table of three drops the one unused
// for longest.
TEST(FileHashCache, EvictsTheLeastRecentlyUsed)
{
    zentor::FileHashCache cache(3);
    cache.insert("/a", "1");
    cache.insert("/b", "2");
    cache.insert("/c", "1");
    EXPECT_EQ(cache.lookup("/a").value_or(""), "1"); // /b is now the oldest
    cache.insert("/a", "9");                         // known: keeps its hash
    // value_or turns a missing entry into an empty string, so a lost path fails the comparison
    // instead of throwing.
    EXPECT_EQ(cache.lookup("/a").value_or(""), "1");
    // The table holds /a, /b and /c, and /a was renewed by the lookup, so /b is the one to go.
    cache.insert("/d", "4");
    EXPECT_FALSE(cache.lookup("/b").has_value());
    EXPECT_EQ(cache.size(), 3u);
    // /a and /c both carry hash "1", and /a is the one returned. An unknown hash gives an empty
    // string, not an error.
    EXPECT_EQ(cache.firstPathWithHash("1"), "/a");
    EXPECT_EQ(cache.firstPathWithHash("7"), "");
}

// Compares the image that went through the cache with the same PNG read directly. 64x32 already
// has power-of-two sides, so no resizing alters the pixels and the rows can be compared byte for
// byte.
TEST_F(ImageCacheTest, CachedImageKeepsTheSourceOrientation)
{
    const std::string png = source.path("a.png");
    ASSERT_TRUE(writePng(png, 64, 32, 4, 255, 3));
    osg::ref_ptr<osg::Image> direct = osgDB::readRefImageFile(png);
    osg::ref_ptr<osg::Image> cached = read(png);
    ASSERT_TRUE(direct.valid() && cached.valid());
    // Makes sure that a cache file really was written. Without it the comparison would only set
    // the source against itself.
    ASSERT_TRUE(osgDB::fileExists(cacheFileOf(png)));
    // Format and height must agree before rows are compared, as the row length and row numbers are
    // taken from the direct image.
    ASSERT_EQ(cached->getPixelFormat(), direct->getPixelFormat());
    ASSERT_EQ(cached->t(), direct->t());
    // Row 0 and row 31 are the two ends of the 32 rows, so a vertical flip would exchange them and
    // show up here.
    for (int t : {0, 1, 31})
        EXPECT_EQ(0, std::memcmp(cached->data(0, t), direct->data(0, t), direct->getRowSizeInBytes())) << t;
    EXPECT_EQ(cached->getOrigin(), direct->getOrigin());
}

namespace {
// A reader whose every read runs out of memory.
class OutOfMemoryReader : public osgDB::ReaderWriter {
public:
    // Claiming an extension of its own makes the registry pick this reader for .ztoom files and
    // leaves the real image plugins untouched.
    OutOfMemoryReader() { supportsExtension("ztoom", "always out of memory"); }
    // The exception leaves through the plugin interface, as it would from a decoder whose
    // allocation failed, so the image reader has to catch it.
    ReadResult readImage(const std::string&, const Options*) const override { throw std::bad_alloc(); }
};
} // namespace

// The exception must come back as a read status and as one failure report, not escape to the
// caller. The reader and the callback are global state, so both are removed before the checks,
// which may leave the test early.
TEST_F(ImageCacheTest, OutOfMemoryIsReportedAsAFailure)
{
    osg::ref_ptr<OutOfMemoryReader> reader = new OutOfMemoryReader;
    osgDB::Registry::instance()->addReaderWriter(reader.get());
    const std::string path = source.path("x.ztoom");
    writeFile(path, "x");
    struct Report {
        int code, type;
        std::string details, location;
    };
    std::vector<Report> reports;
    // The callback refers to the local vector of reports, so it must be cleared before this
    // function returns.
    zentor::setFailureReportCallback([&](int code, int type, const std::string& details, const zt_location& loc) {
        reports.push_back({code, type, details, loc.getPath()});
    });
    ZTRenderFeatures::instance()->setTextureCacheActive(false);
    // Called directly and not through read(), because the status of the result is needed and not
    // just the image.
    osgDB::ReaderWriter::ReadResult rr = zentor::ImageReader::readImage(path, nullptr);
    zentor::setFailureReportCallback(nullptr);
    osgDB::Registry::instance()->removeReaderWriter(reader.get());
    EXPECT_EQ(rr.status(), osgDB::ReaderWriter::ReadResult::INSUFFICIENT_MEMORY_TO_LOAD);
    // The checks below index the first report, so the test stops here if there is none. A count of
    // two would mean that one failure was reported twice.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, zentor::Error::OutOfMemory);
    EXPECT_EQ(reports[0].type, zentor::Failure::ThreeDModelLoad);
    EXPECT_EQ(reports[0].details, "Out of memory loading texture");
    EXPECT_EQ(reports[0].location, path);
    EXPECT_TRUE(ztThreadFlag());
}

// Eight threads each load four sources three times, 96 loads in all, with the cache empty at the
// start. Two of the sources have equal contents, so three cache files must remain, and none of the
// loads may see a half-written one.
TEST_F(ImageCacheTest, ThreadsShareOneCacheFilePerContent)
{
    struct Source {
        std::string path;
        int w, h;
    };
    std::vector<Source> sources;
    for (int i = 0; i < 3; ++i) {
        // The sizes are 60x30, 68x34 and 76x38, which become 64x32, 128x64 and 128x64.
        sources.push_back({source.path("s" + std::to_string(i) + ".png"), 60 + 8 * i, 30 + 4 * i});
        ASSERT_TRUE(writePng(sources.back().path, sources.back().w, sources.back().h, 3, 255, i));
    }
    // A fourth file with the contents of the first.
    sources.push_back({source.path("copy.png"), 60, 30});
    writeFile(sources.back().path, readFile(sources[0].path));

    // The threads only count faults in this atomic, and the verdict is given on the main thread
    // once all have ended.
    std::atomic<int> wrong{0};
    zttest::LogRecorder log(ZT_IO);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (size_t k = 0; k < sources.size(); ++k) {
                    // The offset t starts the threads at different sources. With four sources,
                    // threads 0 and 4 begin with the same one and compete to build its cache file.
                    const Source& s = sources[(k + t) % sources.size()];
                    osg::ref_ptr<osg::Image> image = read(s.path);
                    // The null test comes first, so a failed load is counted without the later
                    // conditions touching the image.
                    if (!image || image->s() != zentor::nextPowerOfTwo(s.w) ||
                        image->t() != zentor::nextPowerOfTwo(s.h) || image->getFileName() != s.path ||
                        !image->isMipmap()) {
                        ++wrong;
                        std::fprintf(stderr, "%s: %s %dx%d %s mip %d\n", s.path.c_str(), image ? "image" : "none",
                                     image ? image->s() : 0, image ? image->t() : 0,
                                     image ? image->getFileName().c_str() : "", image ? int(image->isMipmap()) : 0);
                    }
                }
        });
    // The threads use the sources, the counter and the fixture by reference, so all must end
    // before the results are read.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    if (wrong.load())
        for (const auto& e : log.entries())
            if (e.priority >= ZT_WARN) std::fprintf(stderr, "LOG %d %s\n", e.priority, e.message.c_str());
    std::vector<std::string> files = filesBelow(cache.path());
    size_t dds = 0;
    for (const std::string& f : files) {
        EXPECT_EQ(f.find(".tmp."), std::string::npos) << f;
        // ".cache.dds" is 10 characters long. The length test comes first so that the start
        // position passed to compare cannot wrap below zero.
        if (f.size() > 10 && f.compare(f.size() - 10, 10, ".cache.dds") == 0) ++dds;
    }
    EXPECT_EQ(dds, 3u);
}

// The reverse of the order in ConvertsOnceAndSharesByContent: here the path that sorts later is
// loaded first. The second load finds its own path for the hash, so there is no other file to
// name. The single index line shows that the cache file was still shared.
TEST_F(ImageCacheTest, AlreadyHaveOnlyForAnEarlierPath)
{
    const std::string a = source.path("a.png"), b = source.path("b.png");
    ASSERT_TRUE(writePng(b, 32, 32, 3, 255, 91));
    writeFile(a, readFile(b));
    zttest::LogRecorder log(ZT_IO);
    ASSERT_TRUE(read(b).valid());
    ASSERT_TRUE(read(a).valid()); // a sorts before b: it finds itself first
    for (const auto& e : log.entries()) EXPECT_EQ(e.message.find(" Already have "), std::string::npos) << e.message;
    EXPECT_EQ(lines(index()).size(), 1u);
}

// A 64x64 image is large enough, so the refusal comes from its 8 bits per pixel alone. Neither a
// DDS file nor an index line may be written.
TEST_F(ImageCacheTest, LowPixelDensityIsNotCached)
{
    osg::ref_ptr<osg::Image> grey = new osg::Image;
    grey->allocateImage(64, 64, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    std::memset(grey->data(), 9, grey->getTotalSizeInBytes());
    const std::string path = source.path("grey.png");
    ASSERT_TRUE(osgDB::writeImageFile(*grey, path));
    zttest::LogRecorder log(ZT_IO);
    ASSERT_TRUE(read(path).valid());
    EXPECT_TRUE(hasMessage(log, "Ignoring " + path +
                                    " for inclusion into the texture cache because pixel density too low at 8 bits per pixel"));
    EXPECT_TRUE(filesBelow(cache.path()).empty());
}

// Appends to an index that ends in a torn line, first under a file size limit and then without it.
// The failed append must leave the index byte for byte as it was, and the next one must not join
// its text to the torn line.
TEST_F(ImageCacheTest, IndexLinesAreWholeOrAbsentWhenTheDiskFills)
{
    const std::string a = source.path("a.png"), b = source.path("b.png");
    ASSERT_TRUE(writePng(a, 64, 32, 3, 255, 11));
    ASSERT_TRUE(writePng(b, 64, 32, 3, 255, 12));
    // An index of earlier runs, the last of which ended inside a line.
    std::string earlier;
    while (earlier.size() < 60000) earlier += "/old/source.png, /old/cache.dds\n";
    // There is no newline at the end. The whole lines are 32 bytes each and stop at 60000, and
    // these 14 bytes bring the index to 60014.
    earlier += "/old/half-writ";
    writeFile(cache.path("cache-index.txt"), earlier);
    {
        // Room for the cache file (about 8 KB), not for the index line.
        zttest::FileSizeLimit full(earlier.size() + 20);
        zttest::LogRecorder log(ZT_IO);
        osg::ref_ptr<osg::Image> image = read(a);
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(image->getFileName(), a);
        // The cache file was written even though its index line was not, so a missing line does
        // not mean a missing file.
        EXPECT_TRUE(osgDB::fileExists(cacheFileOf(a)));
        EXPECT_EQ(log.count("Cannot append to texture cache index " + cache.path("cache-index.txt") +
                            ": File too large; no index line for " + a + ", " + cacheFileOf(a)),
                  1);
    }
    // Even a partial line that fitted into the last 20 bytes would show up in this comparison.
    EXPECT_EQ(index(), earlier);
    // With room again the next line is whole, after the earlier one ended.
    ASSERT_TRUE(read(b).valid());
    // The newline before the path closes the torn line, which is itself kept.
    EXPECT_EQ(index(), earlier + "\n" + b + ", " + cacheFileOf(b) + "\n");
}

// Sets several spellings of "/" as the cache path and loads the same image twice with each. The
// load must succeed, nothing may appear under "/", and the warning must come once and not per
// load.
TEST_F(ImageCacheTest, RootFolderAsCachePathIsNoCache)
{
    const std::string png = source.path("a.png");
    ASSERT_TRUE(writePng(png, 64, 32, 3, 255, 78));
    const std::string h = sha1sum(png);
    std::string previous;
    for (const char* root : {"/", "//", "/./", "/tmp/.."}) {
        SCOPED_TRACE(root);
        ZTRenderFeatures::instance()->setTextureCachePath(ZTPath(root));
        zttest::LogRecorder log(ZT_IO);
        ASSERT_TRUE(read(png).valid());
        ASSERT_TRUE(read(png).valid());
        // Said once for each path set ("//" may be "/" again).
        const std::string set = ZTPath(root).utf8Str();
        EXPECT_EQ(log.count("Texture cache path \"" + set + "\" is the root folder: the texture cache is off"),
                  set == previous ? 0 : 1);
        previous = set;
        EXPECT_FALSE(osgDB::fileExists("/" + h.substr(0, 2) + "/" + h + ".cache.dds"));
        EXPECT_FALSE(osgDB::fileExists("/cache-index.txt"));
    }
    // A cache path with a trailing '/' is the folder itself.
    ZTRenderFeatures::instance()->setTextureCachePath(ZTPath(cache.path() + "/"));
    ASSERT_TRUE(read(png).valid());
    // The index must hold the path without a doubled slash, in the same form as when the folder
    // was set without one.
    EXPECT_EQ(lines(index()), std::vector<std::string>{png + ", " + cacheFileOf(png)});
}

namespace {

// Builds reader options carrying the largest texture size as a string, as a plugin would receive
// it. A null size leaves the key out, which makes the reader use its default.
osg::ref_ptr<osgDB::Options> withTextureLimit(const char* size)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    if (size) options->setPluginStringData(zentor::pluginkeys::MAXTEXTURESIZE, size);
    return options;
}

// A 256 x 256 DXT1 image, with its mipmap chain or without.
osg::ref_ptr<osg::Image> makeDxt1(bool mipmaps) { return header_bytes::dxt1Image(256, 256, mipmaps); }

} // namespace

// Images beyond the largest texture the renderer can use ("a 20000 x 20000
// PNG") are made smaller when they load, or refused, and say so.
TEST_F(ImageCacheTest, ImagesLargerThanTheTextureLimit)
{
    // With the cache on, sides would first be raised to powers of two, and the sizes in this table
    // would no longer show the effect of the limit alone.
    ZTRenderFeatures::instance()->setTextureCacheActive(false);
    using effect_mipmap = zentor::effect::MipmapControl;
    osg::ref_ptr<osg::Image> chain = zentor::effect::computeMipmap(
        makeRgbImage(256, 256, 4).get(),
        effect_mipmap(zentor::effect::MIPMAP_AVERAGE, zentor::effect::MIPMAP_AVERAGE, zentor::effect::MIPMAP_AVERAGE,
                      zentor::effect::MIPMAP_AVERAGE));
    ASSERT_TRUE(osgDB::writeImageFile(*chain, source.path("chain.dds")));
    ASSERT_TRUE(osgDB::writeImageFile(*makeDxt1(true), source.path("dxt-chain.dds")));
    ASSERT_TRUE(osgDB::writeImageFile(*makeDxt1(false), source.path("dxt-alone.dds")));
    // Expected both when the key is absent and when its value is not a number, as with "lots".
    const std::string beyondDefault = " (the default: the reader options give no usable Zentor::MAXTEXTURESIZE)";
    struct Case {
        std::string file;
        int w, h;          // of a PNG to write; 0: a file made above
        const char* limit; // Zentor::MAXTEXTURESIZE, or none
        int outW, outH;    // 0: refused
        unsigned levels;
        std::string message; // after "Image <path> is "
    } cases[] = {
        {"wide.png", 300, 150, "128", 128, 64, 1, "300x150, larger than the largest texture size 128: loaded as 128x64"},
        {"tall.png", 50, 400, "100", 12, 100, 1, "50x400, larger than the largest texture size 100: loaded as 12x100"},
        {"fits.png", 128, 100, "128", 128, 100, 1, ""},
        {"long.png", 9000, 10, nullptr, 8192, 9, 1,
         "9000x10, larger than the largest texture size 8192" + beyondDefault + ": loaded as 8192x9"},
        {"words.png", 9000, 4, "lots", 8192, 3, 1,
         "9000x4, larger than the largest texture size 8192" + beyondDefault + ": loaded as 8192x3"},
        {"chain.dds", 0, 0, "64", 64, 64, 7, "256x256, larger than the largest texture size 64: loaded as 64x64"},
        {"dxt-chain.dds", 0, 0, "100", 64, 64, 7, "256x256, larger than the largest texture size 100: loaded as 64x64"},
        {"dxt-alone.dds", 0, 0, "64", 0, 0, 0,
         "256x256, larger than the largest texture size 64, and cannot be made smaller: not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = source.path(c.file);
        if (c.w) {
            ASSERT_TRUE(writePng(path, c.w, c.h, 3));
        }
        // Read through osgDB directly, which gives the unreduced image to compare with.
        osg::ref_ptr<osg::Image> original = osgDB::readRefImageFile(path, withTextureLimit(nullptr).get());
        ASSERT_TRUE(original.valid());
        zttest::LogRecorder log(ZT_IO);
        osgDB::ReaderWriter::ReadResult rr = zentor::ImageReader::readImage(path, withTextureLimit(c.limit).get());
        if (c.message.empty()) {
            EXPECT_EQ(log.count(" larger than the largest texture size "), 0);
        } else {
            EXPECT_EQ(log.count("Image " + path + " is " + c.message), 1);
        }
        // A refused image must give its reason to the caller in the result as well as in the log,
        // in the same words.
        if (!c.outW) {
            EXPECT_FALSE(rr.validImage());
            EXPECT_EQ(rr.message(), "Image " + path + " is " + c.message);
            continue;
        }
        ASSERT_TRUE(rr.validImage());
        const osg::Image* image = rr.getImage();
        EXPECT_EQ(image->s(), c.outW);
        EXPECT_EQ(image->t(), c.outH);
        EXPECT_EQ(image->getNumMipmapLevels(), c.levels);
        EXPECT_EQ(image->getFileName(), path);
        if (c.levels > 1) {
            // The smaller levels of the file as they are.
            const unsigned dropped = original->getNumMipmapLevels() - c.levels;
            // The levels lie one after another in a single buffer, so one comparison from the new
            // base covers all that remain.
            EXPECT_EQ(0, std::memcmp(image->data(), original->getMipmapData(dropped),
                                     image->getTotalSizeInBytesIncludingMipmaps()));
            EXPECT_EQ(image->getPixelFormat(), original->getPixelFormat());
        }
    }
}

// With the texture cache on, the cache file keeps the cache's own size
// clamp; what is returned fits the renderer.
TEST_F(ImageCacheTest, CachedImagesFitTheTextureLimitToo)
{
    const std::string path = source.path("wide.png");
    ASSERT_TRUE(writePng(path, 3000, 1000, 3));
    osg::ref_ptr<osg::Image> image = read(path, withTextureLimit("1024").get());
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 1024);
    EXPECT_EQ(image->t(), 256);
    EXPECT_EQ(image->getNumMipmapLevels(), 11u);
    osg::ref_ptr<osg::Image> stored = osgDB::readRefImageFile(cacheFileOf(path));
    ASSERT_TRUE(stored.valid());
    EXPECT_EQ(stored->s(), 4096);
}

// An image whose header says it decodes far beyond what the texture limit
// can use is refused before any of it is decoded (the files hold a header
// and a few bytes: no pixels to decode), for the cache as for the caller.
TEST_F(ImageCacheTest, HugeImagesAreRefusedBeforeDecoding)
{
    using namespace header_bytes;
    const std::string byDefault = " (the default: the reader options give no usable Zentor::MAXTEXTURESIZE)";
    struct Case {
        std::string file, bytes;
        const char* limit;
        std::string message; // after "Image <path> is "; empty: not refused before decoding
    } cases[] = {
        {"huge.png", pngHeader(30000, 30000, 2), nullptr,
         "30000x30000, 2575 MiB decoded, beyond the 512 MiB the largest texture size 8192" + byDefault +
             " can use: not loaded"},
        // Below 2048 the budget stays that of 2048.
        {"grey.png", pngHeader(20000, 20000, 0), "16",
         "20000x20000, 381 MiB decoded, beyond the 32 MiB the largest texture size 16 can use: not loaded"},
        {"tied.png", pngHeader(5000, 5000, 2), "2048",
         "5000x5000, 72 MiB decoded, beyond the 32 MiB the largest texture size 2048 can use: not loaded"},
        {"tied-more.png", pngHeader(5000, 5000, 2), "4096", ""},
        {"huge.jpg", jpegHeader(60000, 50000, 3), "8192",
         "60000x50000, 8583 MiB decoded, beyond the 512 MiB the largest texture size 8192 can use: not loaded"},
        {"huge.tga", tgaHeader(65535, 40000, 32), "8192",
         "65535x40000, 10000 MiB decoded, beyond the 512 MiB the largest texture size 8192 can use: not loaded"},
        {"frames.gif", gifHeader(4000, 4000, 100), "8192",
         "4000x4000 (100 images), 6104 MiB decoded, beyond the 512 MiB the largest texture size 8192 can use: "
         "not loaded"},
        {"flat.dds", ddsHeader(16384, 16384, 1, false), "8192",
         "16384x16384, 1024 MiB decoded, beyond the 512 MiB the largest texture size 8192 can use: not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = source.path(c.file);
        writeFile(path, c.bytes);
        zttest::LogRecorder log(ZT_IO);
        osgDB::ReaderWriter::ReadResult rr = zentor::ImageReader::readImage(path, withTextureLimit(c.limit).get());
        EXPECT_FALSE(rr.validImage());
        // tied-more.png needs 72 MiB and a limit of 4096 allows 128 MiB, so it passes the budget
        // check. It still yields no image, because the file has no pixels, and only the absence of
        // the budget message is tested.
        if (c.message.empty()) {
            EXPECT_EQ(log.count(" decoded, beyond the "), 0);
            continue;
        }
        const std::string message = "Image " + path + " is " + c.message;
        EXPECT_EQ(rr.message(), message);
        EXPECT_EQ(log.count(message), 1) << ::testing::PrintToString(log.messages());
        // The count above shows that the message is there, and this loop checks that it was logged
        // as an alert.
        for (const auto& e : log.entries())
            if (e.message == message) {
                EXPECT_EQ(e.priority, ZT_ALERT);
            }
        EXPECT_EQ(filesBelow(cache.path()), std::vector<std::string>{});
    }
    // Through gzip; and an image that fits still reads.
    zttest::writeGzip(source.path("huge.png.gz"), pngHeader(30000, 30000, 2));
    // The compressed file is tiny, so the size must be judged from the header inside the gzip
    // stream. Null options also check that the default limit applies.
    EXPECT_FALSE(zentor::ImageReader::readImage(source.path("huge.png.gz"), nullptr).validImage());
    ASSERT_TRUE(writePng(source.path("fits.png"), 300, 200, 3));
    zttest::LogRecorder log(ZT_IO);
    // The limit of 16 is far below 300x200, but the 180000 decoded bytes are well within the 32
    // MiB budget, so the image is decoded and not refused.
    EXPECT_TRUE(read(source.path("fits.png"), withTextureLimit("16").get()).valid());
    EXPECT_EQ(log.count(" decoded, beyond the "), 0);
}

// A DDS file beyond the budget, with mipmap levels, is read from the first
// level that fits, the larger levels never read: here they are a hole in a
// sparse file.
TEST_F(ImageCacheTest, HugeDdsIsReadFromALevelThatFits)
{
    using namespace header_bytes;
    for (const bool dxt1 : {false, true}) {
        SCOPED_TRACE(dxt1 ? "DXT1" : "RGBA");
        const std::string small = source.path(dxt1 ? "small-dxt1.dds" : "small-rgba.dds");
        const osg::ref_ptr<osg::Image> made = dxt1 ? dxt1Image(64, 64) : withMipmaps(makeRgbImage(64, 64, 4).get());
        ASSERT_TRUE(osgDB::writeImageFile(*made, small));
        osg::ref_ptr<osg::Image> expected = osgDB::readRefImageFile(small);
        ASSERT_TRUE(expected.valid());
        ASSERT_EQ(expected->getNumMipmapLevels(), 7u);
        uint64_t skipped = 0;
        // Adds up the seven levels from 8192 down to 128 that lie before the 64x64 one. DXT1 takes
        // half a byte per texel and RGBA takes four bytes.
        for (uint64_t side = 8192; side > 64; side /= 2) skipped += dxt1 ? side * side / 2 : side * side * 4;
        const std::string path = source.path(dxt1 ? "huge-dxt1.dds" : "huge-rgba.dds");
        {
            // The inner scope closes the stream, so the data is on disk before the image is read.
            std::ofstream out(path, std::ios::binary);
            out << ddsHeader(8192, 8192, 14, dxt1);
            // Seeking past the end and writing there leaves the hole. The 128 bytes are the DDS
            // magic and header.
            out.seekp(std::streamoff(128 + skipped));
            // The small file's own 128-byte header is cut off, as the large header written above
            // replaces it.
            out << readFile(small).substr(128);
        }
        zttest::LogRecorder log(ZT_IO);
        osgDB::ReaderWriter::ReadResult rr = zentor::ImageReader::readImage(path, withTextureLimit("64").get());
        ASSERT_TRUE(rr.validImage());
        const osg::Image* image = rr.getImage();
        EXPECT_EQ(image->s(), 64);
        EXPECT_EQ(image->t(), 64);
        EXPECT_EQ(image->getFileName(), path);
        EXPECT_EQ(image->getPixelFormat(), expected->getPixelFormat());
        ASSERT_EQ(image->getTotalSizeInBytesIncludingMipmaps(), expected->getTotalSizeInBytesIncludingMipmaps());
        EXPECT_EQ(0, std::memcmp(image->data(), expected->data(), expected->getTotalSizeInBytesIncludingMipmaps()));
        // The whole chain is about 4/3 of its first level: 32 MiB becomes 43 for DXT1 and 256 MiB
        // becomes 341 for RGBA. For DXT1, level 1 at about 11 MiB would already fit the budget,
        // yet level 7 is expected, so the limit of 64 decides too.
        EXPECT_EQ(log.count("Image " + path + " is 8192x8192, " + (dxt1 ? "43 MiB" : "341 MiB") +
                            " decoded, beyond the 32 MiB the largest texture size 64 can use: read from mipmap level "
                            "7 as 64x64"),
                  1)
            << ::testing::PrintToString(log.messages());
    }
}

// A cache path that leads to the root folder through a link is no cache
// either: the folder is judged on its real path. Each path is refused
// before anything is read with it, so a fault writes nothing into "/".
TEST_F(ImageCacheTest, CachePathLinkedToTheRootIsNoCache)
{
    const std::string png = source.path("a.png");
    ASSERT_TRUE(writePng(png, 64, 32, 3, 255, 91));
    const std::string h = sha1sum(png);
    TempDir links;
    ASSERT_EQ(::symlink("/", links.path("root").c_str()), 0);
    ASSERT_EQ(::symlink(links.path("root").c_str(), links.path("again").c_str()), 0);
    ASSERT_EQ(::symlink("/tmp/..", links.path("up").c_str()), 0);
    ASSERT_EQ(::symlink(cache.path().c_str(), links.path("cache").c_str()), 0);
    // A real folder, needed so that "dir/../root" can be resolved step by step.
    ASSERT_EQ(::mkdir(links.path("dir").c_str(), 0755), 0);
    struct {
        std::string path;
        bool root;
    } cases[] = {
        {links.path("root"), true},
        {links.path("root/"), true},
        {links.path("root/."), true},
        {links.path("again"), true},
        {links.path("up"), true},
        {links.path("dir/../root"), true},
        {links.path("root/not-there/.."), true},
        {links.path("root/tmp/.."), true},
        {links.path("cache"), false},
        {links.path("root/not-there"), false},
    };
    std::string previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        zttest::LogRecorder log(ZT_IO);
        // Asks for the decision alone, without loading anything. An empty string means that there
        // is no cache.
        const std::string dir = zentor::ImageReader::textureCacheDirectory(ZTPath(c.path));
        // These rows end with the decision: "root/not-there" names a folder directly under "/",
        // and loading with it could create that folder.
        if (!c.root) {
            EXPECT_FALSE(dir.empty());
            continue;
        }
        // An assertion that ends the test, because the loads below would otherwise use "/" as a
        // cache.
        ASSERT_EQ(dir, "");
        ZTRenderFeatures::instance()->setTextureCachePath(ZTPath(c.path));
        ASSERT_TRUE(read(png).valid());
        // Said once for each path set ("root/" may be "root" again).
        const std::string set = ZTPath(c.path).utf8Str();
        EXPECT_EQ(log.count("Texture cache path \"" + set + "\" is the root folder: the texture cache is off"),
                  set == previous ? 0 : 1);
        previous = set;
        EXPECT_FALSE(osgDB::fileExists("/" + h.substr(0, 2) + "/" + h + ".cache.dds"));
        EXPECT_FALSE(osgDB::fileExists("/cache-index.txt"));
    }
    // Through a link to a real folder the cache is that folder.
    ZTRenderFeatures::instance()->setTextureCachePath(ZTPath(links.path("cache")));
    ASSERT_TRUE(read(png).valid());
    // The index keeps the path as it was set, through the link, so the expected name is put
    // together here instead of taken from cacheFileOf.
    EXPECT_EQ(lines(index()), std::vector<std::string>{png + ", " + links.path("cache") + "/" + h.substr(0, 2) + "/" +
                                                       h + ".cache.dds"});
}
