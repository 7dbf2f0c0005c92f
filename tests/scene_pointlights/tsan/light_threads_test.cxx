// Tile loader threads building light nodes at once: surface-light effects
// of shared parameter sets, the animated light builders (while another
// thread reseeds and draws from the process-wide generator) and the ground
// light manager's first use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <osg/Sequence>

#include <zentor/math/ZTRandom.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/tgdb/GroundLightManager.hxx>
#include <zentor/scene/tgdb/pt_lights.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

using namespace zentor;

namespace {

// Twice the number of keys, so in each round two threads begin with the same key and may ask for
// it at the same moment.
constexpr int kThreads = 8;
// With three sets of lists, six rounds take every thread through each set twice.
constexpr int kRounds = 6;

struct Key {
    float size;
    osg::Vec3f attenuation;
    bool directional;
};
// The second key is the one the flasher and REIL builders use for their strobes, so the direct
// calls and the sequence builders compete for one effect. Keys that share an attenuation still
// differ in size.
const Key kKeys[] = {
    {16.0f, {1.0f, 0.001f, 0.0002f}, true},
    {24.0f, {1.0f, 0.0001f, 0.000001f}, true},
    {20.0f, {1.0f, 0.0001f, 0.000001f}, false},
    {12.0f, {1.0f, 0.001f, 0.0002f}, true},
};
constexpr int kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// Only x varies, since the first x alone seeds the timing.
DirectionalLightList directional(float x0, int count)
{
    DirectionalLightList lights;
    for (int i = 0; i < count; ++i)
        lights.push_back({osg::Vec3f(x0 + i, 0, 0), osg::Vec3f(1, 0, 0), osg::Vec4f(1, 1, 1, 1)});
    return lights;
}

PointLightList points(float x0, int count)
{
    PointLightList lights;
    for (int i = 0; i < count; ++i) lights.push_back({osg::Vec3f(x0 + i, 0, 0), osg::Vec4f(1, 1, 1, 1)});
    return lights;
}

// The default time goes first, so the list is one longer than the number of children. A null
// sequence gives an empty list.
std::vector<double> timesOf(const osg::Sequence* s)
{
    std::vector<double> times;
    if (!s) return times;
    times.push_back(s->getDefaultTime());
    for (unsigned i = 0; i < s->getNumChildren(); ++i) times.push_back(s->getTime(i));
    return times;
}

// The times of every animated builder for one set of light lists.
std::vector<std::vector<double>> animatedTimes(int set, const ZTReaderWriterOptions* options)
{
    // Gives 0.5, 100.5 and 200.5, which truncate to the seeds 0, 100 and 200. Each set thus has
    // timings of its own, and a mix-up between threads would show. The list sizes below meet the
    // minimum of each builder.
    const float x = 100.0f * set + 0.5f;
    return {timesOf(makeGuardLightSequence(directional(x, 3), options).get()),
            timesOf(makePulseLightSequence(directional(x, 2), options).get()),
            timesOf(makeReilSequence(directional(x, 2), options).get()),
            timesOf(makeFlasherSequence(directional(x, 5), options).get()),
            timesOf(makeOmniApproachSequence(points(x, 6), options).get())};
}

} // namespace

TEST(LightThreads, OneEffectPerKeyAndEqualTimings)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);

    constexpr int kSets = 3;
    std::vector<std::vector<std::vector<double>>> expected;
    // Computed on one thread before the others start, as the reference for all of them.
    for (int set = 0; set < kSets; ++set) expected.push_back(animatedTimes(set, options.get()));

    // Every vector is sized in advance and each thread writes only the element at its own id. That
    // makes a lock unnecessary; growing the outer vectors inside the threads would be a race.
    std::vector<std::vector<osg::ref_ptr<Effect>>> effects(kThreads);
    std::vector<std::vector<std::vector<std::vector<double>>>> timings(kThreads);
    std::vector<GroundLightManager*> managers(kThreads);
    std::vector<osg::StateSet*> pointStates(kThreads);
    std::atomic<int> ready{0};
    std::atomic<bool> building{true};

    auto loader = [&](int id) {
        // Each thread reports in and then waits for all eight, so the first calls below collide
        // instead of running one after another.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        // This test makes no earlier call to instance(), so the threads race for it here.
        managers[id] = GroundLightManager::instance();
        pointStates[id] = pointLightStateSet();
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < kKeyCount; ++k) {
                // Rotated by the thread id: thread 1 asks for keys 1, 2, 3, 0.
                const Key& key = kKeys[(k + id) % kKeyCount];
                // The references are kept until the end, so the effects stay alive and can be
                // compared by address after the join.
                effects[id].push_back(
                    makeSurfaceLightEffect(key.size, key.attenuation, 1.0f, key.size, key.directional, options.get()));
            }
            const int set = (round + id) % kSets;
            timings[id].push_back(animatedTimes(set, options.get()));
        }
    };
    // Someone else using the process-wide generator meanwhile.
    std::thread other([&] {
        // Keeps reseeding and drawing while the loaders run. A builder that took its timing from
        // the process-wide generator would then miss the expected values.
        unsigned seed = 1;
        while (building.load()) {
            ztSrandom(seed++);
            ztRandom();
        }
    });
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) threads.emplace_back(loader, id);
    // The loaders are joined before the flag is cleared, so the generator is disturbed during all
    // of their work. The joins also make their results visible to this thread.
    for (std::thread& t : threads) t.join();
    building = false;
    other.join();

    for (int id = 0; id < kThreads; ++id) {
        EXPECT_EQ(managers[id], GroundLightManager::instance());
        EXPECT_EQ(pointStates[id], pointLightStateSet());
        ASSERT_EQ(effects[id].size(), static_cast<size_t>(kRounds * kKeyCount));
        for (size_t i = 0; i < effects[id].size(); ++i) {
            // Undoes the order of the push_back calls: entry 6 belongs to round 1, k = 2. For
            // thread 3 that is key (2 + 3) % 4 = 1.
            const int round = static_cast<int>(i) / kKeyCount, k = static_cast<int>(i) % kKeyCount;
            const Key& key = kKeys[(k + id) % kKeyCount];
            ASSERT_TRUE(effects[id][i].valid());
            // Every holder of a key holds the one effect of that key.
            EXPECT_EQ(effects[id][i],
                      makeSurfaceLightEffect(key.size, key.attenuation, 1.0f, key.size, key.directional, options.get()))
                << "thread " << id << " round " << round;
        }
        // Compared exactly, without a tolerance: the same seed has to give the same doubles on any
        // thread.
        for (int round = 0; round < kRounds; ++round)
            EXPECT_EQ(timings[id][round], expected[(round + id) % kSets]) << "thread " << id << " round " << round;
    }
    // Distinct keys, distinct effects.
    for (int a = 0; a < kKeyCount; ++a)
        for (int b = a + 1; b < kKeyCount; ++b) EXPECT_NE(effects[0][a], effects[0][b]);
}
