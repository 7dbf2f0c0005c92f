// The orthophoto manager shared by tile loads on several threads, and
// object instance bins read on several threads at once.
#include <gtest/gtest.h>

#include <osg/Image>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/tgdb/ObjectInstanceBin.hxx>
#include <zentor/scene/util/Orthophoto.hxx>

using namespace zentor;

namespace {

// The log stream is made before the threads start: its first-use creation
// lives in the uninstrumented core archive, whose ordering ThreadSanitizer
// cannot see.
const bool logReady = (ztlog(), true);

// Every byte gets the tag, so each channel carries it.
osg::ref_ptr<Orthophoto> photo(const ZTBucket& bucket, unsigned char tag)
{
    osg::ref_ptr<osg::Image> im = new osg::Image;
    im->allocateImage(16, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (unsigned i = 0; i < im->getTotalSizeInBytes(); ++i) im->data()[i] = tag;
    return new Orthophoto(new osg::Texture2D(im.get()), OrthophotoBounds::fromBucket(bucket));
}

} // namespace

// The vertices lie at 8.3 in the west and 8.7 in the east. The four even threads register both
// tiles before they look, and nothing else is registered for these tiles while threads run, so
// their 4 x 50 look-ups must give composites. Odd threads may come too early and find no tile or
// only one, hence a lower bound instead of an equality.
TEST(OrthophotoManagerThreads, RegistrationsAndLookUpsFromEightThreads)
{
    ASSERT_TRUE(logReady);
    OrthophotoManager* manager = OrthophotoManager::instance();
    const ZTBucket west(8.4, 47.3), east(8.6, 47.3);
    const ZTVec3<double> centre = ZTGeodesy::geodToCart(ZTGeod::fromDeg(8.5, 47.3));
    const std::vector<ZTVec3<double>> vertices = {
        ZTGeodesy::geodToCart(ZTGeod::fromDeg(8.3, 47.3)) - centre,
        ZTGeodesy::geodToCart(ZTGeod::fromDeg(8.7, 47.3)) - centre};
    // Held here for the whole run, because the manager's own references are weak.
    osg::ref_ptr<Orthophoto> westPhoto = photo(west, 1), eastPhoto = photo(east, 2);

    std::atomic<int> composites{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 50; ++i) {
                if (t % 2 == 0) {
                    manager->registerOrthophoto(static_cast<int32_t>(west.gen_index()), westPhoto);
                    manager->registerOrthophoto(static_cast<int32_t>(east.gen_index()), eastPhoto);
                }
                // The new photo has no lasting holder, so it is released at the end of this
                // statement while other threads use the manager, and the next line looks up an
                // entry whose photo is gone.
                manager->registerOrthophoto(700000 + t * 100 + i, photo(west, 3));
                manager->getOrthophoto(700000 + t * 100 + i);
                osg::ref_ptr<Orthophoto> both = manager->getOrthophoto(vertices, centre);
                // Two tiles of 16 columns make 32; a single tile would give 16.
                if (both && both->getTexture() && both->getTexture()->getImage()->s() == 32) ++composites;
            }
        });
    for (std::thread& t : threads) t.join();
    // The even threads registered both before their first look-up.
    EXPECT_GE(composites.load(), 200);
    manager->registerOrthophoto(static_cast<int32_t>(west.gen_index()), nullptr);
    manager->registerOrthophoto(static_cast<int32_t>(east.gen_index()), nullptr);
}

// The plain, gzip and CRLF lists must give the same bin. (t + i) % 3 starts neighbouring threads
// on different files and takes each thread through all three; 8 x 20 bins make the 160.
TEST(ObjectInstanceBinThreads, ListsReadOnEightThreadsGiveEqualBins)
{
    ASSERT_TRUE(logReady);
    const std::string dir = std::string(ZT_TEST_DATA_DIR) + "/instancing/";
    std::atomic<int> equal{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t]() {
            const char* lists[] = {"instances.txt", "instances.txt.gz", "instances-crlf.txt"};
            for (int i = 0; i < 20; ++i) {
                ObjectInstanceBin bin("one.ac", "default", ZTPath("1.stg"), ZTPath(dir + lists[(t + i) % 3]));
                // The count is tested first, so a shorter bin is never asked for its fourth
                // instance.
                if (bin.getNumInstances() == 4 && bin.getInstance(3).scale == 0.5f) ++equal;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(equal.load(), 160);
}
