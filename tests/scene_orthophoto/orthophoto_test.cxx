/*
 * Tests how orthophotos are loaded for a bucket, joined into a composite and handed out by the
 * shared manager. Images with a known green value are made in memory or read from fixture
 * directories, and that value then shows which source ended up where. A composite takes its
 * resolution and pixel format from its first member, and is shrunk or refused when it would grow
 * too big. The manager is a singleton that outlives each test, so the tests compare against a
 * baseline, use index ranges of their own or clear the entries they made.
 */
#include <zentor/scene/util/Orthophoto.hxx>

#include <gtest/gtest.h>

#include <osg/Image>

#include <atomic>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include <tests/support/log_recorder.hxx>
#include <tests/support/temp_dir.hxx>

using namespace zentor;

namespace {

const std::string DATA = std::string(ZT_TEST_DATA_DIR) + "/orthophotos/";
// WEST covers longitude 8.25 to 8.5 and EAST 8.5 to 8.75, both from latitude 47.25 to 47.375. They
// share the edge at 8.5, so a composite of the two has no gap.
const ZTBucket WEST(8.4, 47.3), EAST(8.6, 47.3);  // side by side, 0.25 x 0.125 degrees each

// The green channel of the fixtures tells them apart.
int tagOf(const Orthophoto* photo)
{
    // A null photo, a missing texture, a missing image and an image without pixels give -1, so a
    // failed load shows up as a wrong tag instead of a crash.
    const osg::Image* image = photo && photo->getTexture() ? photo->getTexture()->getImage() : nullptr;
    return image && image->data() ? image->data(0, 0)[1] : -1;
}

osg::ref_ptr<osg::Image> image(int w, int h, GLenum format, unsigned char red, unsigned char green)
{
    osg::ref_ptr<osg::Image> im = new osg::Image;
    im->allocateImage(w, h, 1, format, GL_UNSIGNED_BYTE);
    const unsigned components = osg::Image::computeNumComponents(format);
    for (int t = 0; t < h; ++t)
        for (int s = 0; s < w; ++s) {
            unsigned char* p = im->data(s, t);
            p[0] = red;
            p[1] = green;
            p[2] = 0;
            // Only a four-component format has this byte. Writing it for GL_RGB would run past the
            // buffer at the last pixel.
            if (components == 4) p[3] = 255;
        }
    return im;
}

osg::ref_ptr<Orthophoto> photo(osg::Image* im, const OrthophotoBounds& bounds)
{
    // The texture takes its own reference to the image. Callers may therefore pass .get() of a
    // temporary ref_ptr: the temporary lives until the end of the full expression, and by then the
    // texture holds the image.
    return new Orthophoto(new osg::Texture2D(im), bounds);
}

// The earth-centred position of a point, and it relative to a centre.
ZTVec3<double> cart(double lon, double lat) { return ZTGeodesy::geodToCart(ZTGeod::fromDeg(lon, lat)); }

struct MaxTextureSize {
    // The old limit is saved in the initializer, before the body changes it. The limit belongs to
    // a shared instance, so without the restore in the destructor a small value such as 20 would
    // go on shrinking composites in later tests.
    explicit MaxTextureSize(int size) : saved(ZTRenderFeatures::instance()->getMaxTextureSize())
    {
        ZTRenderFeatures::instance()->setMaxTextureSize(size);
    }
    ~MaxTextureSize() { ZTRenderFeatures::instance()->setMaxTextureSize(saved); }
    int saved;
};

} // namespace

// The tag tells the DDS in "first" (10) from the PNG in "second" (30). Swapping the list swaps the
// result, so the order of directories outranks the file type: a PNG in an earlier directory beats
// a DDS in a later one.
TEST(Orthophoto, FromBucketPrefersTheFirstDirectoryAndItsDds)
{
    zttest::LogRecorder log;
    osg::ref_ptr<Orthophoto> dds = Orthophoto::fromBucket(WEST, {ZTPath(DATA + "first"), ZTPath(DATA + "second")});
    ASSERT_TRUE(dds.valid());
    EXPECT_EQ(tagOf(dds.get()), 10);
    EXPECT_TRUE(log.has(ZT_WARN, "zentor::Orthophoto::fromBucket",
                        "Loading uncompressed DDS orthophoto. This is known to cause problems on some systems."));
    const OrthophotoBounds& b = dds->getBounds();
    EXPECT_DOUBLE_EQ(b.getMinPosLon(), 8.25);
    EXPECT_DOUBLE_EQ(b.getMaxLat(), 47.375);
    osg::Texture2D* texture = dds->getTexture();
    // Clamping keeps texture filtering from blending the opposite edge into the border pixels,
    // which would show as a seam between neighbouring tiles.
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_R), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(texture->getMaxAnisotropy(), static_cast<float>(ZTRenderFeatures::getTextureAnisotropy()));

    // A PNG is turned so that its first row is the northern edge: red.
    osg::ref_ptr<Orthophoto> png = Orthophoto::fromBucket(WEST, {ZTPath(DATA + "second"), ZTPath(DATA + "first")});
    EXPECT_EQ(tagOf(png.get()), 30);
    EXPECT_EQ(png->getTexture()->getImage()->data(0, 0)[0], 255);
    EXPECT_EQ(png->getTexture()->getImage()->data(0, 7)[0], 0);

    EXPECT_EQ(tagOf(Orthophoto::fromBucket(EAST, {ZTPath(DATA + "first"), ZTPath(DATA + "second")}).get()), 40);
    // No fixture covers this bucket, and the next line has no directory to search. Both give null,
    // not an orthophoto without a texture.
    EXPECT_EQ(Orthophoto::fromBucket(ZTBucket(9.6, 47.3), {ZTPath(DATA + "first"), ZTPath(DATA + "second")}), nullptr);
    EXPECT_EQ(Orthophoto::fromBucket(WEST, {}), nullptr);
}

// The DDS exists but its content cannot be parsed. Loading has to go on to the PNG in the same
// directory, a copy of the fixture tagged 30; if it stopped at the first file that exists, the tag
// would be -1.
TEST(Orthophoto, AnUnreadableDdsFallsThroughToThePngBesideIt)
{
    zttest::TempDir dir;
    const std::string base = dir.path() + "/Orthophotos/" + WEST.base_path() + "/" + std::to_string(WEST.gen_index());
    // The path is passed relative to the temporary directory, so that directory and the slash
    // after it are cut off base.
    dir.write(base.substr(dir.path().size() + 1) + ".dds", "not a DDS file");
    dir.write(base.substr(dir.path().size() + 1) + ".png",
              zttest::readFile(DATA + "second/Orthophotos/" + WEST.base_path() + "/" + std::to_string(WEST.gen_index()) +
                               ".png"));
    EXPECT_EQ(tagOf(Orthophoto::fromBucket(WEST, {ZTPath(dir.path())}).get()), 30);
}

// Both sides are divided by the same whole number, the smallest that brings the longer side within
// the limit, and remainders are dropped. For 1000 x 9000 and 4096 that is 3, giving 333 x 3000.
// 12289 is one more than 3 x 4096, so it needs 4 and gives 3072. A side equal to the limit is left
// alone, and a limit of 0 means no scaling.
TEST(Orthophoto, FittingIntoTheMaximumTextureSize)
{
    struct Case {
        int w, h, max, fw, fh;
    } cases[] = {
        {5000, 3000, 4096, 2500, 1500},
        {4096, 4096, 4096, 4096, 4096},
        {4097, 100, 4096, 2048, 50},
        {1000, 9000, 4096, 333, 3000},
        {12289, 12289, 4096, 3072, 3072},
        {100, 50, 0, 100, 50},
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        Orthophoto::fitToTextureSize(w, h, c.max);
        EXPECT_EQ(w, c.fw) << c.w << " x " << c.h;
        EXPECT_EQ(h, c.fh) << c.w << " x " << c.h;
    }
}

// The first tile sets the scale: 16 pixels over 0.25 degrees and 8 over 0.125 are both 64 pixels a
// degree. The union is 0.5 x 0.125 degrees, hence 32 x 8 pixels, with the western tile in columns
// 0 to 15 and the eastern one in 16 to 31.
TEST(Orthophoto, CompositeOfTwoTiles)
{
    const OrthophotoBounds west = OrthophotoBounds::fromBucket(WEST), east = OrthophotoBounds::fromBucket(EAST);
    zttest::LogRecorder log;
    // The second at half the resolution and with an alpha channel: scaled and
    // converted to the first one's size and format.
    osg::ref_ptr<Orthophoto> composite = new Orthophoto(std::vector<osg::ref_ptr<Orthophoto>>{
        photo(image(16, 8, GL_RGB, 200, 1).get(), west), photo(image(8, 4, GL_RGBA, 100, 2).get(), east)});
    ASSERT_NE(composite->getTexture(), nullptr);
    const osg::Image* im = composite->getTexture()->getImage();
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->s(), 32);
    EXPECT_EQ(im->t(), 8);
    EXPECT_EQ(im->getPixelFormat(), static_cast<GLenum>(GL_RGB));
    EXPECT_EQ(im->data(0, 0)[1], 1);
    // Columns 15 and 16 lie on either side of the join, so a tile placed one pixel off would show
    // here.
    EXPECT_EQ(im->data(15, 7)[1], 1);
    EXPECT_EQ(im->data(16, 0)[1], 2);
    EXPECT_EQ(im->data(31, 7)[0], 100);
    EXPECT_DOUBLE_EQ(composite->getBounds().getWidth(), 0.5);
    EXPECT_EQ(composite->getTexture()->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(log.count("Orthophoto resolution mismatch. Automatic scaling will be performed."), 1);
    EXPECT_EQ(log.count("Pixel format or data type mismatch. Attempting to convert component of composite orthophoto."), 1);
    EXPECT_EQ(log.count("Failed"), 0);
}

TEST(Orthophoto, CompositeBeyondTheMaximumTextureSizeIsScaled)
{
    // Has to be in place before the composite is built, as the limit is applied during
    // construction. The full size would be 32 x 8; 32 exceeds 20, so both sides are halved to 16 x
    // 4.
    MaxTextureSize max(20);
    zttest::LogRecorder log;
    osg::ref_ptr<Orthophoto> composite = new Orthophoto(std::vector<osg::ref_ptr<Orthophoto>>{
        photo(image(16, 8, GL_RGB, 200, 1).get(), OrthophotoBounds::fromBucket(WEST)),
        photo(image(16, 8, GL_RGB, 100, 2).get(), OrthophotoBounds::fromBucket(EAST))});
    const osg::Image* im = composite->getTexture()->getImage();
    EXPECT_EQ(im->s(), 16);
    EXPECT_EQ(im->t(), 4);
    EXPECT_EQ(log.count("Composite orthophoto exceeds the maximum texture size of your GPU. Automatic scaling will be "
                        "performed."),
              1);
}

// A composite that would take more memory than a composite may is built at
// a whole fraction of the first orthophoto's resolution, not allocated whole
// and scaled afterwards.
TEST(Orthophoto, CompositeBeyondItsMemoryCapIsBuiltAtAFractionOfTheResolution)
{
    // The union is 64.25 x 64.075 degrees. At 64 pixels a degree that is 4112 x 4100 pixels, which
    // is wider than 4096 as well as over the byte cap; at 32 it is 2056 x 2050. The half-size
    // result fits the texture limit, so the log must not report a second scaling.
    MaxTextureSize max(4096);
    auto floatImage = [](int w, int h, float green) {
        osg::ref_ptr<osg::Image> im = new osg::Image;
        im->allocateImage(w, h, 1, GL_RGBA, GL_FLOAT);
        // Four floats make 16 bytes a pixel and the rows are packed without padding, so one
        // pointer can walk through the whole image.
        float* p = reinterpret_cast<float*>(im->data());
        for (int i = 0; i < w * h; ++i, p += 4) {
            p[0] = 0.5f;
            p[1] = green;
            p[2] = 0;
            p[3] = 1;
        }
        return im;
    };
    // 64 pixels a degree from the first; the second, east of it, spans 64
    // degrees a side: about 4100 x 4100 pixels of 16 bytes, just beyond the cap.
    OrthophotoBounds wide;
    // The wide tile starts at the eastern edge of WEST and ends at its northern edge, so the two
    // lie side by side along the top of the composite.
    wide.expandToInclude(8.5, -16.7);
    wide.expandToInclude(72.5, 47.375);
    zttest::LogRecorder log;
    osg::ref_ptr<Orthophoto> composite = new Orthophoto(std::vector<osg::ref_ptr<Orthophoto>>{
        photo(floatImage(16, 8, 0.25f).get(), OrthophotoBounds::fromBucket(WEST)),
        photo(floatImage(4, 4, 0.75f).get(), wide)});
    ASSERT_NE(composite->getTexture(), nullptr);
    const osg::Image* im = composite->getTexture()->getImage();
    const OrthophotoBounds& bounds = composite->getBounds();
    EXPECT_GT(std::trunc(bounds.getWidth() * 64) * std::trunc(bounds.getHeight() * 64) * 16,
              Orthophoto::MAX_COMPOSITE_BYTES);
    // The fraction applies to the scale, 64 / 2 = 32 pixels a degree, and a part of a pixel is cut
    // off: 64.075 x 32 = 2050.4 gives 2050 rows.
    EXPECT_EQ(im->s(), static_cast<int>(bounds.getWidth() * 32));
    EXPECT_EQ(im->t(), static_cast<int>(bounds.getHeight() * 32));
    EXPECT_EQ(log.count("it is built at 1/2 of the resolution"), 1);
    EXPECT_EQ(log.count("Composite orthophoto exceeds the maximum texture size"), 0);
    // The first tile at the north-west corner, the wide one elsewhere.
    EXPECT_NEAR(reinterpret_cast<const float*>(im->data(0, 0))[1], 0.25f, 1e-3);
    // Row 0 is the north, so the last pixel is the south-east corner, which only the wide tile
    // covers. The tolerance leaves room for rounding when the tiles are scaled.
    EXPECT_NEAR(reinterpret_cast<const float*>(im->data(im->s() - 1, im->t() - 1))[1], 0.75f, 1e-3);
}

// A refused composite is still an object, but its texture stays null, so users have to test
// getTexture(). In the "too large" case the scale is 16 / 1e-9 = 1.6e10 pixels a degree, or about
// 8e9 columns over the half degree from 8.0 to 8.5, which is more than an int can hold.
TEST(Orthophoto, CompositesThatCannotBeMadeAreRefusedBeforeAllocating)
{
    const OrthophotoBounds tiny = []() {
        OrthophotoBounds b;
        b.expandToInclude(8.0, 47.0);
        b.expandToInclude(8.0 + 1e-9, 47.0 + 1e-9);
        return b;
    }();
    // One included point gives bounds without any extent, so 16 pixels are divided by a width of
    // 0. That differs from the default-made bounds further down, into which no point has been put.
    const OrthophotoBounds point = []() {
        OrthophotoBounds b;
        b.expandToInclude(8.0, 47.0);
        return b;
    }();
    const OrthophotoBounds west = OrthophotoBounds::fromBucket(WEST);
    struct Case {
        const char* name;
        std::vector<osg::ref_ptr<Orthophoto>> members;
    } cases[] = {
        {"no members", {}},
        {"invalid bounds", {photo(image(4, 4, GL_RGB, 1, 1).get(), OrthophotoBounds()),
                            photo(image(4, 4, GL_RGB, 1, 1).get(), OrthophotoBounds())}},
        {"no image", {new Orthophoto(new osg::Texture2D, west), photo(image(4, 4, GL_RGB, 1, 1).get(), west)}},
        // 16 pixels over a billionth of a degree: far too many for the tile.
        {"too large", {photo(image(16, 8, GL_RGB, 1, 1).get(), tiny), photo(image(16, 8, GL_RGB, 1, 1).get(), west)}},
        // No width at all: endless pixels per degree.
        {"not finite", {photo(image(16, 8, GL_RGB, 1, 1).get(), point), photo(image(16, 8, GL_RGB, 1, 1).get(), west)}},
        // An empty first image: no pixels per degree.
        {"zero", {photo(new osg::Image, west), photo(image(16, 8, GL_RGB, 1, 1).get(), west)}},
    };
    for (const Case& c : cases) {
        // A recorder for each case keeps the counts apart, so every case has to log its own
        // refusal, and only once.
        zttest::LogRecorder log;
        osg::ref_ptr<Orthophoto> composite = new Orthophoto(c.members);
        EXPECT_EQ(composite->getTexture(), nullptr) << c.name;
        EXPECT_EQ(log.count("Composite orthophoto refused"), 1) << c.name;
    }
}

TEST(OrthophotoManager, RegistrationAndLookUpByIndex)
{
    OrthophotoManager* manager = OrthophotoManager::instance();
    EXPECT_EQ(manager, OrthophotoManager::instance());
    const int32_t index = 123456;
    // Other tests may have left entries in the singleton, so only the difference is checked.
    const std::size_t entries = manager->getNumEntries();
    // Looking up an unknown index adds an empty entry, which is why the count grows by one. Such
    // an entry does not count as registered: the first real registration below must not warn.
    EXPECT_EQ(manager->getOrthophoto(index), nullptr);
    EXPECT_EQ(manager->getNumEntries(), entries + 1);

    zttest::LogRecorder log;
    osg::ref_ptr<Orthophoto> first = photo(image(4, 4, GL_RGB, 1, 1).get(), OrthophotoBounds::fromBucket(WEST));
    manager->registerOrthophoto(index, first);
    EXPECT_EQ(manager->getOrthophoto(index), first);
    EXPECT_EQ(log.count("already has"), 0);
    EXPECT_TRUE(log.has(ZT_INFO, "zentor::OrthophotoManager::registerOrthophoto",
                        "Registered orthophoto for bucket index 123456"));

    osg::ref_ptr<Orthophoto> second = photo(image(4, 4, GL_RGB, 1, 2).get(), OrthophotoBounds::fromBucket(WEST));
    // A second registration for the same index warns, but it still replaces the first.
    manager->registerOrthophoto(index, second);
    EXPECT_EQ(manager->getOrthophoto(index), second);
    EXPECT_TRUE(log.has(ZT_WARN, "zentor::OrthophotoManager::registerOrthophoto",
                        "OrthophotoManager::registerOrthophoto(): Bucket index 123456 already has a registered "
                        "orthophoto."));

    // Held weakly: once its holders let go, the entry reads as empty.
    second = nullptr;
    EXPECT_EQ(manager->getOrthophoto(index), nullptr);

    // Null is accepted with a warning and leaves the entry empty, which is how other tests clear
    // what they registered.
    manager->registerOrthophoto(index, nullptr);
    EXPECT_TRUE(log.has(ZT_WARN, "zentor::OrthophotoManager::registerOrthophoto",
                        "OrthophotoManager::registerOrthophoto(): Registering null orthophoto for bucket index 123456"));
    EXPECT_EQ(manager->getOrthophoto(index), nullptr);
}

TEST(OrthophotoManager, LookUpByVertices)
{
    OrthophotoManager* manager = OrthophotoManager::instance();
    osg::ref_ptr<Orthophoto> west = photo(image(16, 8, GL_RGB, 1, 1).get(), OrthophotoBounds::fromBucket(WEST));
    osg::ref_ptr<Orthophoto> east = photo(image(16, 8, GL_RGB, 2, 2).get(), OrthophotoBounds::fromBucket(EAST));
    manager->registerOrthophoto(static_cast<int32_t>(WEST.gen_index()), west);
    manager->registerOrthophoto(static_cast<int32_t>(EAST.gen_index()), east);

    const ZTVec3<double> centre = cart(8.5, 47.3);
    // The look-up takes vertices relative to a centre, as a tile's mesh holds them, and needs that
    // same centre to get back to positions on the earth.
    auto relative = [&centre](double lon, double lat) { return cart(lon, lat) - centre; };

    // All in the western tile: its own orthophoto.
    EXPECT_EQ(manager->getOrthophoto({relative(8.3, 47.3), relative(8.4, 47.32), relative(8.45, 47.28)}, centre), west);
    // Across both: a new composite each time, in the order found.
    osg::ref_ptr<Orthophoto> both =
        manager->getOrthophoto({relative(8.6, 47.3), relative(8.3, 47.3), relative(8.7, 47.3)}, centre);
    ASSERT_TRUE(both.valid());
    EXPECT_NE(both, west);
    EXPECT_NE(both, east);
    const osg::Image* im = both->getTexture()->getImage();
    // Longitude 8.6 comes first, so the eastern tile is found before the western one. Both are 16
    // x 8 over equal bounds, so the width is 32 whichever of them sets the resolution.
    EXPECT_EQ(im->s(), 32);
    EXPECT_EQ(im->data(0, 0)[1], 1);   // the composite's pixels follow the map, not the order
    EXPECT_EQ(im->data(31, 0)[1], 2);
    // The first composite is still held by both, so a new one cannot be given its address and
    // comparing the pointers is meaningful.
    EXPECT_NE(manager->getOrthophoto({relative(8.6, 47.3), relative(8.3, 47.3)}, centre), both);
    // Nothing registered there.
    EXPECT_EQ(manager->getOrthophoto({relative(20.1, 47.3)}, centre), nullptr);
    EXPECT_EQ(manager->getOrthophoto({}, centre), nullptr);

    manager->registerOrthophoto(static_cast<int32_t>(WEST.gen_index()), nullptr);
    manager->registerOrthophoto(static_cast<int32_t>(EAST.gen_index()), nullptr);
}

// Each thread has its own block of indices from 500000 + t * 1000, and i stays below 200, so the
// blocks never meet and each look-up must return what that thread has just registered. 8 x 200
// rounds give the 1600 hits.
TEST(OrthophotoManager, ThreadsRegisterAndLookUpAtOnce)
{
    OrthophotoManager* manager = OrthophotoManager::instance();
    osg::ref_ptr<Orthophoto> shared = photo(image(4, 4, GL_RGB, 1, 1).get(), OrthophotoBounds::fromBucket(WEST));
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 200; ++i) {
                const int32_t index = 500000 + t * 1000 + i;
                manager->registerOrthophoto(index, shared);
                if (manager->getOrthophoto(index) == shared) ++found;
                // Adds the empty entry that the next round registers into, so registration meets
                // new and existing entries while other threads change the same manager.
                manager->getOrthophoto(index + 1);
            }
        });
    // The threads use shared, found and manager by reference, so they have to end before these go
    // out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(found.load(), 1600);
}
