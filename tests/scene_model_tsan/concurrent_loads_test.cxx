// Eight threads load AC models and PNG images through the model registry
// while the database pager pages in the children of paged models, the way
// the viewer's main thread and the pager thread share the registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/PagedLOD>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include <scene_model/model_helpers.hxx>
#include <support/run_process.hxx>
#include <support/temp_dir.hxx>

namespace {

const std::string kDataDir = std::string(ZT_TEST_DATA_DIR) + "/scene_model";
const char* const kModels[] = {"tri.ac", "Models/a.b/c.ac", "twin/box.ac", "Models/Sign/marker.ac"};

struct ImageFile {
    std::string path;
    int s, t; // the size the cache makes of it: powers of two
};

int powerOfTwoAtLeast(int n)
{
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// The cache files below dir, and whether anything else (a temporary file
// left behind) is there besides the index.
std::vector<std::string> cacheFiles(const std::string& dir, bool& strays)
{
    std::vector<std::string> found;
    strays = false;
    const auto r = zttest::runProcess("/usr/bin/find", {dir, "-type", "f"});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 10 && line.compare(line.size() - 10, 10, ".cache.dds") == 0)
            found.push_back(line);
        else if (line.find("cache-index.txt") == std::string::npos)
            strays = true;
    }
    return found;
}

// PNG files of a few sizes, two of them with the same content.
std::vector<ImageFile> writeImages(const std::string& dir)
{
    std::vector<ImageFile> files;
    const int sizes[][2] = {{64, 64}, {600, 300}, {32, 128}, {600, 300}};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(sizes[i][0], sizes[i][1], 1, GL_RGB, GL_UNSIGNED_BYTE);
        unsigned char* data = image->data();
        const int seed = i == 3 ? 1 : int(i); // the last one repeats the second's content
        for (unsigned k = 0; k < image->getTotalSizeInBytes(); ++k)
            data[k] = static_cast<unsigned char>((k * 31 + seed * 17) & 0xff);
        const std::string path = dir + "/image" + std::to_string(i) + ".png";
        EXPECT_TRUE(osgDB::writeImageFile(*image, path));
        files.push_back({path, powerOfTwoAtLeast(sizes[i][0]), powerOfTwoAtLeast(sizes[i][1])});
    }
    return files;
}

TEST(ConcurrentLoads, ThreadsAndThePagerShareTheRegistry)
{
    zttest::TempDir scratch("zt-scene-model"), cache("zt-scene-model");
    // The log stream is made before any thread logs: this program's core
    // archive is not instrumented, so its first-use guard is not seen.
    ztlog();
    ZTModelLib::init(kDataDir, nullptr);
    const auto images = writeImages(scratch.path());
    ZTRenderFeatures* features = ZTRenderFeatures::instance();
    features->setTextureCachePath(ZTPath(cache.path()));
    features->setTextureCacheActive(true);

    // Paged models for the pager.
    osg::ref_ptr<osg::Group> root = new osg::Group;
    std::vector<osg::ref_ptr<osg::PagedLOD>> paged;
    for (const char* model : kModels) {
        osg::ref_ptr<osg::PagedLOD> plod = ZTModelLib::loadPagedModel(model, nullptr);
        root->addChild(plod.get());
        paged.push_back(plod);
    }
    osg::ref_ptr<osgDB::DatabasePager> pager = new osgDB::DatabasePager;
    pager->setUpThreads(2, 0);

    std::atomic<bool> go{false};
    std::atomic<int> badModels{0}, badImages{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < 6; ++round) {
                const char* model = kModels[(t + round) % std::size(kModels)];
                osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel(model, nullptr);
                if (!node || !scenetest::hasVertex(node.get(), osg::Vec3(1, -3, 2))) ++badModels;
                const ImageFile& file = images[(t * 3 + round) % images.size()];
                osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(file.path);
                // Never a partial cache file: the whole converted image.
                if (!image || image->s() != file.s || image->t() != file.t || !image->data())
                    ++badImages;
            }
        });

    // Frame by frame, as the viewer does: the cull traversal asks again for
    // every child not yet there, the update traversal merges what was read.
    osg::ref_ptr<osg::FrameStamp> frame = new osg::FrameStamp;
    go = true;
    for (int n = 1; n < 20000; ++n) {
        frame->setFrameNumber(n);
        pager->signalBeginFrame(frame.get());
        bool all = true;
        for (auto& plod : paged) {
            if (plod->getNumChildren() == 1) continue;
            all = false;
            osg::NodePath path{root.get(), plod.get()};
            pager->requestNodeFile(plod->getFileName(0), path, 1.0f, frame.get(),
                                   plod->getDatabaseRequest(0), plod->getDatabaseOptions());
        }
        pager->signalEndFrame();
        if (all) break;
        pager->updateSceneGraph(*frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& thread : threads) thread.join();
    pager->cancel();
    pager = nullptr;

    features->setTextureCacheActive(false);
    EXPECT_EQ(badModels, 0);
    EXPECT_EQ(badImages, 0);
    // One cache file per content: two of the four images are the same bytes.
    bool strays = false;
    EXPECT_EQ(cacheFiles(cache.path(), strays).size(), 3u);
    EXPECT_FALSE(strays);
    for (auto& plod : paged) {
        ASSERT_EQ(plod->getNumChildren(), 1u) << plod->getFileName(0);
        EXPECT_TRUE(scenetest::hasVertex(plod->getChild(0), osg::Vec3(1, -3, 2)))
            << plod->getFileName(0);
    }
}

} // namespace
