/*
 * Checks the settings held by the one shared ZTRenderFeatures object: their initial values, the
 * single pointer given to concurrent threads, and the texture format mode chosen from the
 * compression number and two cache flags. The object outlives each test, so tests that write to it
 * hold a FeaturesScope, which saves five settings and writes them back at the end. The test of the
 * initial values has no scope and holds only while nothing before it has left a setting changed.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <osg/Texture2D>

#include <zentor/scene/util/ZTRenderFeatures.hxx>

namespace {

// Puts the settings a test changes back afterwards.
class FeaturesScope {
public:
    FeaturesScope()
        : f(ZTRenderFeatures::instance()),
          _compression(f->getTextureCompression()),
          _active(f->getTextureCacheActive()),
          _compress(f->getTextureCacheCompress()),
          _aniso(ZTRenderFeatures::getTextureAnisotropy()),
          _vpb(f->getVPBActive())
    {
    }
    ~FeaturesScope()
    {
        f->setTextureCompression(_compression);
        f->setTextureCacheActive(_active);
        f->setTextureCacheCompress(_compress);
        ZTRenderFeatures::setTextureAnisotropy(_aniso);
        f->setVPBActive(_vpb);
    }
    // Declared before the saved values because members are initialised in declaration order, and
    // their initialisers read through this pointer.
    ZTRenderFeatures* f;

private:
    int _compression;
    bool _active, _compress;
    int _aniso;
    bool _vpb;
};

} // namespace

TEST(ZTRenderFeatures, StartsWithTheDefaults)
{
    ZTRenderFeatures* f = ZTRenderFeatures::instance();
    EXPECT_EQ(f->getTextureCompression(), 1);
    EXPECT_EQ(f->getMaxTextureSize(), 4096);
    EXPECT_TRUE(f->getTextureCachePath().isNull());
    EXPECT_TRUE(f->getTextureCacheCompress());
    EXPECT_TRUE(f->getTextureCacheCompressTransparent());
    EXPECT_FALSE(f->getTextureCacheActive());
    EXPECT_TRUE(f->getLightsAsTriangles());
    EXPECT_EQ(ZTRenderFeatures::getTextureAnisotropy(), 1);
    EXPECT_FALSE(f->getVPBActive());
    EXPECT_EQ(f->getTerrainMeshParameter(), 0.0f);
    EXPECT_EQ(f->getTerrainSampleRatio(), 1.0f);
    EXPECT_EQ(f->getTerrainVerticalScale(), 1.0f);
}

TEST(ZTRenderFeatures, EveryThreadGetsTheSameObject)
{
    std::vector<ZTRenderFeatures*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // A thread writes only its own element and the vector keeps its size, so no lock is needed;
    // the joins order these writes before the comparison.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ZTRenderFeatures::instance(); });
    for (std::thread& t : threads) t.join();
    for (ZTRenderFeatures* f : seen) EXPECT_EQ(f, ZTRenderFeatures::instance());
}

TEST(ZTRenderFeatures, SettingsStayOnTheOneObject)
{
    FeaturesScope scope;
    ZTRenderFeatures::setTextureAnisotropy(16);
    EXPECT_EQ(ZTRenderFeatures::instance()->getTextureAnisotropy(), 16);
    scope.f->setVPBActive(true);
    EXPECT_TRUE(ZTRenderFeatures::instance()->getVPBActive());
}

TEST(ZTRenderFeatures, TextureCompressionModes)
{
    struct Case {
        bool cacheActive, cacheCompress;
        int compression;
        osg::Texture::InternalFormatMode mode;
    };
    // An active cache that also compresses leaves the format to the image: value 2 then gives
    // USE_IMAGE_DATA_FORMAT, but DXT1 once either flag is off. The values 5 and -1 lie outside 0
    // to 4 and end in the image's format too.
    const Case cases[] = {
        {false, true, 0, osg::Texture::USE_IMAGE_DATA_FORMAT},
        {false, true, 1, osg::Texture::USE_ARB_COMPRESSION},
        {false, true, 2, osg::Texture::USE_S3TC_DXT1_COMPRESSION},
        {false, true, 3, osg::Texture::USE_S3TC_DXT3_COMPRESSION},
        {false, true, 4, osg::Texture::USE_S3TC_DXT5_COMPRESSION},
        {false, true, 5, osg::Texture::USE_IMAGE_DATA_FORMAT},
        {false, true, -1, osg::Texture::USE_IMAGE_DATA_FORMAT},
        {true, true, 2, osg::Texture::USE_IMAGE_DATA_FORMAT},
        {true, false, 2, osg::Texture::USE_S3TC_DXT1_COMPRESSION},
        {false, false, 4, osg::Texture::USE_S3TC_DXT5_COMPRESSION},
    };
    FeaturesScope scope;
    for (const Case& c : cases) {
        scope.f->setTextureCacheActive(c.cacheActive);
        scope.f->setTextureCacheCompress(c.cacheCompress);
        scope.f->setTextureCompression(c.compression);
        osg::ref_ptr<osg::Texture2D> tex = new osg::Texture2D;
        // No row expects this mode, so a call that left the texture untouched would fail even
        // where USE_IMAGE_DATA_FORMAT is wanted.
        tex->setInternalFormatMode(osg::Texture::USE_USER_DEFINED_FORMAT);
        scope.f->applyTextureCompression(tex.get());
        EXPECT_EQ(tex->getInternalFormatMode(), c.mode)
            << c.cacheActive << " " << c.cacheCompress << " " << c.compression;
    }
    // A null texture must be accepted; returning without a crash is the whole check.
    scope.f->applyTextureCompression(nullptr);
}
