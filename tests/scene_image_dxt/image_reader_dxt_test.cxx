// The texture cache with an image processor: the compression format follows
// translucency and the load-origin hint.
#include <gtest/gtest.h>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/scene/model/ImageReader.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "../scene_image/image_cache_support.hxx"
#include "recording_processor.hxx"

using namespace scene_test;

namespace {
// Installed before main, so before the reader fetches the processor.
RecordingProcessor* const recorder = installRecordingProcessor();
} // namespace

TEST_F(ImageCacheTest, FormatByTranslucencyAndHint)
{
    // The call counts below mean something only if the reader holds this very recorder; with
    // another processor they would stay at zero whatever format was chosen.
    ASSERT_EQ(zentor::ImageReader::imageProcessor(), recorder);
    ASSERT_TRUE(writePng(source.path("opaque.png"), 64, 64, 3));
    ASSERT_TRUE(writePng(source.path("glass.png"), 64, 64, 4, 128));
    // A file of its own, so the cache file left by the glass.png case cannot answer for the case
    // with the hint.
    ASSERT_TRUE(writePng(source.path("glass2.png"), 64, 64, 4, 100));
    osg::ref_ptr<zentor::ZTReaderWriterOptions> normalized = new zentor::ZTReaderWriterOptions;
    normalized->setLoadOriginHint(2);
    struct Case {
        const char* file;
        const osgDB::Options* options;
        osg::Texture::InternalFormatMode format;
    } cases[] = {
        {"opaque.png", nullptr, osg::Texture::USE_S3TC_DXT1_COMPRESSION},
        {"glass.png", nullptr, osg::Texture::USE_S3TC_DXT3_COMPRESSION},
        {"glass2.png", normalized.get(), osg::Texture::USE_S3TC_DXT5_COMPRESSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The recorder is shared by the whole program, so it is emptied for the count to cover
        // this case alone.
        recorder->clear();
        const std::string path = source.path(c.file);
        osg::ref_ptr<osg::Image> image = read(path, c.options);
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(image->getFileName(), path);
        EXPECT_TRUE(image->isMipmap());
        std::vector<RecordingProcessor::Call> calls = recorder->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].format, c.format);
        EXPECT_TRUE(calls[0].mipmaps);
        EXPECT_TRUE(calls[0].resizeToPowerOfTwo);
        EXPECT_TRUE(osgDB::fileExists(cacheFileOf(path)));
        // Read again: the cache file, no second conversion.
        ASSERT_TRUE(read(path, c.options).valid());
        // calls() returns a copy, so the count is fetched afresh rather than taken from the
        // earlier vector.
        EXPECT_EQ(recorder->calls().size(), 1u);
    }
}

TEST_F(ImageCacheTest, LargeOpaqueImageResizedBeforeCompression)
{
    const std::string path = source.path("wide.png");
    ASSERT_TRUE(writePng(path, 3000, 1000, 3));
    recorder->clear();
    osg::ref_ptr<osg::Image> image = read(path);
    ASSERT_TRUE(image.valid());
    std::vector<RecordingProcessor::Call> calls = recorder->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].format, osg::Texture::USE_S3TC_DXT1_COMPRESSION);
    // 3000 lies between 2048 and 4096 and becomes 4096; 1000 becomes 1024. The recorder notes the
    // size on entry and does no resizing itself, so the image was already resized when it arrived.
    EXPECT_EQ(calls[0].width, 4096);
    EXPECT_EQ(calls[0].height, 1024);
    EXPECT_EQ(image->s(), 4096);
    EXPECT_EQ(image->t(), 1024);
    // 4096 is 2 to the 12th: the base level and 12 halvings down to 1 make 13. The shorter side
    // reaches 1 after 10 halvings and stays there.
    EXPECT_EQ(image->getNumMipmapLevels(), 13u);
}

// The object cache hands the source image read for a cache build to every
// other load of that file: the compressor works on a copy, so those loads
// get the file's own pixels, not the converted ones.
TEST_F(ImageCacheTest, CompressionLeavesTheObjectCachedSourceAlone)
{
    const std::string path = source.path("shared.png");
    ASSERT_TRUE(writePng(path, 64, 64, 3, 255, 5));
    osgDB::ReaderWriter::ReadResult plain = osgDB::Registry::instance()->readImageImplementation(path, nullptr);
    ASSERT_TRUE(plain.validImage());
    osg::ref_ptr<osg::Image> pixels = plain.getImage();
    osg::ref_ptr<osgDB::Options> cached = new osgDB::Options;
    cached->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    recorder->clear();
    ASSERT_TRUE(read(path, cached.get()).valid());
    // Shows the compressor did run; without a conversion the comparison below would prove nothing.
    ASSERT_EQ(recorder->calls().size(), 1u);

    osgDB::ReaderWriter::ReadResult again = osgDB::Registry::instance()->readImageImplementation(path, cached.get());
    // The registry outlives this test, so its cached images are dropped here; the read result
    // keeps its own reference to the image.
    osgDB::Registry::instance()->clearObjectCache();
    ASSERT_TRUE(again.validImage());
    const osg::Image* other = again.getImage();
    // The recorder gives the image it compresses a mipmap chain, so a chain here would mean it had
    // worked on the shared image.
    EXPECT_FALSE(other->isMipmap());
    ASSERT_EQ(other->s(), 64);
    // Equal sizes keep the memcmp below within both buffers.
    ASSERT_EQ(other->getTotalSizeInBytes(), pixels->getTotalSizeInBytes());
    EXPECT_EQ(0, std::memcmp(other->data(), pixels->data(), pixels->getTotalSizeInBytes()));
}
