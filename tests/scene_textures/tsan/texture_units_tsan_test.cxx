// Eight threads build equal texture units at once (an image texture, the
// 64 noise texture and the light sprite): every thread gets the one
// texture of each key, and the caches are never raced.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <support/temp_dir.hxx>

#include "../texture_test_support.hxx"

namespace {

TEST(TextureUnitThreads, EightThreadsShareOneTexturePerKey)
{
    zttest::TempDir dir("zt-textures-tsan");
    zttest::writeImage(dir.path(), "tile.png",
                       zttest::makeImage(8, 8, GL_RGB, [](int x, int y, int c) { return (unsigned char)(x + y + c); })
                           .get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = zttest::optionsFor(dir.path());
    const std::string units[3] = {"<image>tile.png</image><filter>nearest</filter>", "<type>noise</type>",
                                  "<type>light-sprite</type>"};
    // The property reader's own start-up (its tables, made once) runs here,
    // in the uninstrumented archive, where the sanitizer cannot see it
    // synchronised.
    zttest::buildUnit("<type>white</type>");
    constexpr int kThreads = 8;
    std::vector<std::vector<zttest::BuiltUnit>> built(kThreads);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // All start together, so the first builds of each key overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int k = 0; k < 3; ++k) built[t].push_back(zttest::buildUnit(units[(k + t) % 3], options.get()));
        });
    for (std::thread& t : threads) t.join();

    auto texture = [&](int t, int key) {
        const zttest::BuiltUnit& unit = built[t][(key - t % 3 + 3) % 3];
        return unit.pass->getTextureAttribute(0, osg::StateAttribute::TEXTURE);
    };
    for (int key = 0; key < 3; ++key) {
        ASSERT_NE(texture(0, key), nullptr) << key;
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(texture(t, key), texture(0, key)) << key << " " << t;
    }
}

} // namespace
