// Eight threads ask for the same noise texture at once: all get the one
// texture of that size, and the noise tables are never used by two image
// builds at a time.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zentor/scene/material/StateAttributeFactory.hxx>

using namespace zentor;

TEST(StateAttributeFactoryThreads, EightThreadsShareOneNoiseTexturePerSize)
{
    constexpr int kThreads = 8;
    std::vector<osg::Texture3D*> got(kThreads, nullptr), other(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &got, &other] {
            StateAttributeFactory* f = StateAttributeFactory::instance();
            // Half the threads start on the other size, so two image builds
            // compete for the noise tables.
            if (t % 2) other[t] = f->getNoiseTexture(32);
            got[t] = f->getNoiseTexture(64);
            if (!(t % 2)) other[t] = f->getNoiseTexture(32);
            (void)f->cullFaceBack()->getMode();
        });
    for (std::thread& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    ASSERT_NE(other[0], nullptr);
    EXPECT_NE(got[0], other[0]);
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(got[t], got[0]);
        EXPECT_EQ(other[t], other[0]);
    }
    EXPECT_EQ(got[0]->getImage()->getTotalSizeInBytes(), 1048576u);
}
