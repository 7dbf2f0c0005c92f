// Four threads build the texture cache file of one image while four others
// read the same file through the object cache: the image the cache hands
// out is never changed by a build (the compressor here, like a real one,
// replaces the pixels of the image it is given).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <osgDB/Registry>

#include <scene_image/image_cache_support.hxx>
#include <scene_image_dxt/recording_processor.hxx>

using namespace scene_test;

namespace {
// Installed before main, so before the reader fetches the processor.
RecordingProcessor* const recorder = installRecordingProcessor();
} // namespace

TEST_F(ImageCacheTest, BuildsLeaveTheObjectCachedSourceToOtherLoads)
{
    ASSERT_EQ(zentor::ImageReader::imageProcessor(), recorder);
    const std::string path = source.path("shared.png");
    ASSERT_TRUE(writePng(path, 64, 64, 3, 255, 9));
    osgDB::ReaderWriter::ReadResult plain = osgDB::Registry::instance()->readImageImplementation(path, nullptr);
    ASSERT_TRUE(plain.validImage());
    const osg::ref_ptr<osg::Image> pixels = plain.getImage();
    unsigned long expected = 0;
    for (unsigned int i = 0; i < pixels->getTotalSizeInBytes(); ++i) expected += pixels->data()[i];

    osg::ref_ptr<osgDB::Options> cached = new osgDB::Options;
    cached->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            if (t % 2) {
                if (!read(path, cached.get()).valid()) ++wrong;
                return;
            }
            osgDB::ReaderWriter::ReadResult rr =
                osgDB::Registry::instance()->readImageImplementation(path, cached.get());
            if (!rr.validImage()) {
                ++wrong;
                return;
            }
            const osg::Image* image = rr.getImage();
            unsigned long sum = 0;
            for (unsigned int i = 0; i < image->getTotalSizeInBytes(); ++i) sum += image->data()[i];
            if (sum != expected || image->isMipmap()) ++wrong;
        });
    for (std::thread& thread : threads) thread.join();
    osgDB::Registry::instance()->clearObjectCache();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(recorder->calls().size(), 1u);
}
