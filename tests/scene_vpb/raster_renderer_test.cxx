/*
 * Tests for drawing coastlines into a tile's raster and for the textures made from it. Coastline
 * bins are stored under a scenery tile's bucket, and a renderer for a terrain tile looks them up
 * by position, draws them and returns either a raster or the shared blank texture. Some tests call
 * the drawing steps directly on an empty image, others go through generateImage or
 * generateTexture. Settings and coastline lists are static, so the fixture restores the default
 * settings around each test, and makeTile has to run before its bucket is used.
 */
#include <zentor/scene/tgdb/VPBRasterRenderer.hxx>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/log_recorder.hxx"
#include "tests/support/temp_dir.hxx"
#include "vpb_tiles.hxx"

using namespace zentor;
using namespace vpbtest;

namespace {

// The tile of these tests: 0.05 degrees square inside one scenery tile.
constexpr double kLon0 = 10.01, kLat0 = 50.01, kLon1 = 10.06, kLat1 = 50.06;

// Reads four bytes as RGBA without a range check, so the callers stay inside the image and use it
// only on byte images.
osg::Vec4ub pixel(const osg::Image& image, int s, int t)
{
    const unsigned char* p = image.data(unsigned(s), unsigned(t));
    return osg::Vec4ub(p[0], p[1], p[2], p[3]);
}

// allocateImage does not clear its memory, so the image is zeroed by hand. Checks for untouched
// pixels rely on this.
osg::ref_ptr<osg::Image> blank(int size)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    return image;
}

// A coastline list file of the lines (lon, lat in degrees), read back.
osg::ref_ptr<CoastlineBin> bin(const std::vector<std::vector<std::pair<double, double>>>& lines)
{
    // Static, so the directory outlives the individual tests. The counter gives each call its own
    // file name.
    static const zttest::TempDir dir("raster-renderer");
    static int files = 0;
    std::ostringstream text;
    // Seventeen digits bring a double back unchanged. The default of six would turn 50.0350122
    // into 50.035 and move a line from the middle of row 1024 to its lower edge.
    text.precision(17);
    for (const auto& line : lines) {
        for (const auto& p : line) text << p.first << " " << p.second << " ";
        text << "\n";
    }
    return new CoastlineBin(ZTPath(dir.write("coast" + std::to_string(++files) + ".txt", text.str())));
}

// Settings as a property tree gives them; every renderer made with it
// takes them over.
ZTSharedPtr<ZTPropertyNode> settingsTree(int size, int level, float width)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // Zero means that the property is not set, so a real zero cannot be passed this way and has to
    // be written to the tree afterwards.
    if (size) root->setIntValue("/sim/rendering/static-lod/water-texture-size", size);
    if (level) root->setIntValue("/sim/rendering/static-lod/coastline-lod-level", level);
    if (width) root->setFloatValue("/sim/rendering/static-lod/coastline-width", width);
    // Creates the static-lod node even when none of the three values was given.
    root->getNode("/sim/rendering/static-lod", true);
    return root;
}

// Keeps the renderer's static settings from leaking between tests and holds the position data that
// makeTile works out.
class RasterRenderer : public testing::Test {
protected:
    void SetUp() override { restoreDefaults(); }
    void TearDown() override { restoreDefaults(); }
    static void restoreDefaults()
    {
        // The temporary renderer is made only for its constructor, which copies the tree's values
        // into the static settings. The zero tile size does not matter, as nothing is drawn.
        VPBRasterRenderer(settingsTree(2048, 4, 150).get(), nullptr, osg::Vec3d(), 0, 0);
    }

    // Also sets locator, centre and bucket, so call it before storing coastlines under bucket or
    // passing centre to a renderer.
    osg::ref_ptr<osgTerrain::TerrainTile> makeTile(int level = 5)
    {
        locator = geocentricLocator(kLon0, kLat0, kLon1, kLat1);
        osg::ref_ptr<osgTerrain::TerrainTile> t = tile(locator.get(), 5, 0, nullptr, level);
        // Local (0.5, 0.5) is the middle of the tile. The bucket is taken from that point, so it
        // is the scenery tile that contains the terrain tile's centre.
        locator->convertLocalToModel(osg::Vec3d(0.5, 0.5, 0), centre);
        bucket = ZTBucket(ZTGeodesy::cartToGeod(ZTVec3<double>(centre.x(), centre.y(), centre.z())));
        return t;
    }
    // The latitude of raster row position y (of 2048).
    static double latitudeOf(double y) { return kLat0 + y / 2048.0 * (kLat1 - kLat0); }

    osg::ref_ptr<osgTerrain::Locator> locator;
    osg::Vec3d centre;
    ZTBucket bucket;
};

} // namespace

// Worked numbers of one cross-section: width in pixels from the diagonal,
// 30 % of it (whole pixels) on the left, the marker one pixel beyond.
TEST_F(RasterRenderer, CrossSectionWidths)
{
    struct Case {
        int tile, size;
        float width;
        int left, right;
    };
    // For 5000 m the diagonal is 7071 m, so 150 m of 2048 pixels is 43.4, cut to 43. 30 % of that
    // is 12 on the left, and 31 remain on the right. For 1000 m and 1024 pixels it is 108, split
    // into 32 and 76. Width 0 leaves only the middle pixel and the marker.
    for (const Case c : {Case{5000, 2048, 150, 12, 31}, Case{1000, 1024, 150, 32, 76}, Case{5000, 2048, 0, 0, 0}}) {
        SCOPED_TRACE(c.tile);
        VPBRasterRenderer renderer(nullptr, nullptr, osg::Vec3d(), c.tile, c.tile);
        const float diagonal = float(std::sqrt(2.0 * c.tile * c.tile));
        osg::ref_ptr<osg::Image> image = blank(c.size);
        const int x = 500, y = 500;
        // Running east: the right-hand side lies at smaller rows.
        renderer.writeLine(image.get(), unsigned(c.size), diagonal, c.width, x + 0.5f, y + 0.5f, 0, -1);
        // The green marker sits one pixel beyond the band, and the pixel between it and the solid
        // blue stays empty.
        EXPECT_EQ(pixel(*image, x, y + c.left + 1), osg::Vec4ub(0, 255, 0, 255));
        for (int k = 1; k < c.left; ++k) EXPECT_EQ(pixel(*image, x, y + k), osg::Vec4ub(0, 0, 255, 255)) << k;
        if (c.left > 0) {
            EXPECT_EQ(pixel(*image, x, y + c.left), osg::Vec4ub(0, 0, 0, 0));
        }
        for (int i = 1; i < c.right; ++i) {
            // The fade falls linearly and is cut to a byte: with 31 pixels, the tenth has 21/31 of
            // 255, which is 172. It reaches zero at the full width.
            const unsigned char strength = static_cast<unsigned char>(float(c.right - i) / float(c.right) * 255.0f);
            EXPECT_EQ(pixel(*image, x, y - i), osg::Vec4ub(0, 0, strength, strength)) << i;
        }
        // For width 0 there is no fade, and max moves the check to the first pixel beside the line
        // and not the line itself.
        EXPECT_EQ(pixel(*image, x, y - std::max(c.right, 1)), osg::Vec4ub(0, 0, 0, 0));
        // One call draws a single column. A coastline is made up of many such cross-sections.
        EXPECT_EQ(pixel(*image, x + 1, y), osg::Vec4ub(0, 0, 0, 0));
    }
}

// The stored colour is the greatest written, whatever the order; nothing
// lands outside the raster.
TEST_F(RasterRenderer, PixelsKeepTheGreatestColour)
{
    // Listed by kind, not by rank. The cases show the marker beating the band, the band beating
    // the fade, and the stronger fade beating the weaker.
    const osg::Vec4f marker(0, 1, 0, 1), band(0, 0, 1, 1), weak(0, 0, 0.4f, 0.4f), strong(0, 0, 0.7f, 0.7f);
    struct Case {
        osg::Vec4f first, second;
        osg::Vec4ub expected;
    };
    // 0.7 of 255 is 178.5, cut to 178.
    const osg::Vec4ub strongBytes(0, 0, 178, 178);
    for (const Case& c : {Case{marker, band, {0, 255, 0, 255}}, Case{band, marker, {0, 255, 0, 255}},
                          Case{band, strong, {0, 0, 255, 255}}, Case{weak, strong, strongBytes},
                          Case{strong, weak, strongBytes}}) {
        VPBRasterRenderer renderer(nullptr, nullptr, osg::Vec3d(), 1000, 1000);
        osg::ref_ptr<osg::Image> image = blank(8);
        // Both positions, (3.9, 2.1) and (3.2, 2.9), are cut to pixel (3, 2), so the second write
        // competes with the first.
        renderer.writePixel(image.get(), 8, c.first, 3.9f, 2.1f);
        renderer.writePixel(image.get(), 8, c.second, 3.2f, 2.9f);
        EXPECT_EQ(pixel(*image, 3, 2), c.expected);
    }
    VPBRasterRenderer renderer(nullptr, nullptr, osg::Vec3d(), 1000, 1000);
    osg::ref_ptr<osg::Image> image = blank(8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // -0.5 would become column 0 if it were cut to an integer before the range check. 8 is the
    // first column past the edge, and NaN and 1e30 have no valid integer value at all.
    for (const osg::Vec2f p : {osg::Vec2f(-0.5f, 1), osg::Vec2f(8, 1), osg::Vec2f(1, 8.5f), osg::Vec2f(nan, 1),
                               osg::Vec2f(1e30f, -1e30f)})
        renderer.writePixel(image.get(), 8, marker, p.x(), p.y());
    // A size larger than the image given stays inside the image.
    renderer.writePixel(image.get(), 64, marker, 20, 20);
    // Fatal, so that one stray write reports its first byte and not a long run of failures.
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i) ASSERT_EQ(image->data()[i], 0) << i;
}

// A coastline running due east has its band and marker to the north
// (larger rows), its fade to the south; one running west the mirror image.
TEST_F(RasterRenderer, BandsLieLeftOfTheDirectionOfTravel)
{
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile();
    // 1024.5 is the middle of row 1024, so both directions of travel have the line in that same
    // row.
    const double lat = latitudeOf(1024.5);
    struct Case {
        double fromLon, toLon;
        int side;  // +1: band at larger rows
    };
    for (const Case c : {Case{10.0, 10.07, 1}, Case{10.07, 10.0, -1}}) {
        SCOPED_TRACE(c.side);
        // The first and last nodes lie outside the tile and the middle one inside, so the line is
        // kept and spans the full width. The second pass replaces the first list under the same
        // bucket, or both bands would show.
        VPBRasterRenderer::addCoastlineList(bucket, {bin({{{c.fromLon, lat}, {10.035, lat}, {c.toLon, lat}}})});
        VPBRasterRenderer renderer(nullptr, t, centre, 5000, 5000);
        osg::ref_ptr<osg::Image> image = renderer.generateImage();
        ASSERT_TRUE(image);
        ASSERT_EQ(image->s(), 2048);
        ASSERT_EQ(image->t(), 2048);
        // The first and last columns show that the line reaches both edges of the raster.
        for (int column : {0, 700, 2047}) {
            const int line = 1024;
            // The offsets are those of the cross-section for 5000 m: 12 pixels of band with the
            // marker at 13 on the left, and 31 pixels of fade on the right. side mirrors them.
            EXPECT_EQ(pixel(*image, column, line + c.side * 13), osg::Vec4ub(0, 255, 0, 255)) << column;
            EXPECT_EQ(pixel(*image, column, line + c.side * 12), osg::Vec4ub(0, 0, 0, 0)) << column;
            EXPECT_EQ(pixel(*image, column, line + c.side * 5), osg::Vec4ub(0, 0, 255, 255)) << column;
            EXPECT_EQ(pixel(*image, column, line), osg::Vec4ub(0, 0, 255, 255)) << column;
            const osg::Vec4ub fade = pixel(*image, column, line - c.side * 10);
            EXPECT_EQ(fade.b(), static_cast<unsigned char>(21.0f / 31.0f * 255.0f)) << column;
            EXPECT_EQ(pixel(*image, column, line - c.side * 31), osg::Vec4ub(0, 0, 0, 0)) << column;
        }
    }
}

TEST_F(RasterRenderer, TheRasterIsTheSameInAnyDrawingOrder)
{
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile();
    osg::ref_ptr<CoastlineBin> a = bin({{{10.0, 50.03}, {10.04, 50.035}, {10.07, 50.02}}});
    osg::ref_ptr<CoastlineBin> b = bin({{{10.03, 50.07}, {10.035, 50.03}, {10.02, 50.0}},
                                        {{10.02, 50.02}, {10.05, 50.05}}});
    // Stores the bins in the order given and draws with a new renderer, so the two images differ
    // only in drawing order.
    auto draw = [&](const CoastlineBinList& bins) {
        VPBRasterRenderer::addCoastlineList(bucket, bins);
        VPBRasterRenderer renderer(nullptr, t, centre, 3600, 5600);
        return renderer.generateImage();
    };
    osg::ref_ptr<osg::Image> ab = draw({a, b}), ba = draw({b, a});
    ASSERT_TRUE(ab && ba);
    ASSERT_EQ(ab->getTotalSizeInBytes(), ba->getTotalSizeInBytes());
    EXPECT_EQ(std::memcmp(ab->data(), ba->data(), ab->getTotalSizeInBytes()), 0);
    unsigned drawn = 0;
    // Counts pixels with some alpha. Without this check two blank rasters would also compare
    // equal.
    for (unsigned i = 0; i < ab->getTotalSizeInBytes(); i += 4) drawn += ab->data()[i + 3] != 0;
    EXPECT_GT(drawn, 10000u);
}

// Only coastlines with a node inside the tile make a raster.
TEST_F(RasterRenderer, NodesInsideTheTileDecide)
{
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile();
    const double lat = latitudeOf(1024.5);
    // Both nodes lie outside the tile, which runs from 10.01 to 10.06. The line crosses it, but
    // nodes decide and not segments, so there is no raster.
    VPBRasterRenderer::addCoastlineList(bucket, {bin({{{10.0, lat}, {10.07, lat}}})});
    EXPECT_FALSE(VPBRasterRenderer(nullptr, t, centre, 5000, 5000).generateImage());
    EXPECT_EQ(VPBRasterRenderer(nullptr, t, centre, 5000, 5000).generateTexture(),
              VPBRasterRenderer::getDefaultTexture());
    // One node inside: the clipped course, with the outside nodes around
    // it, crosses the whole raster.
    VPBRasterRenderer::addCoastlineList(bucket, {bin({{{10.0, lat}, {10.03, lat}, {10.07, lat}}})});
    osg::ref_ptr<osg::Image> image = VPBRasterRenderer(nullptr, t, centre, 5000, 5000).generateImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(pixel(*image, 0, 1024).b(), 255);
    EXPECT_EQ(pixel(*image, 2047, 1024).b(), 255);
    // Another scenery tile's coastlines are not this tile's.
    VPBRasterRenderer::addCoastlineList(ZTBucket(11.0, 50.0), {bin({{{10.0, lat}, {10.03, lat}}})});
    EXPECT_TRUE(VPBRasterRenderer(nullptr, t, centre, 5000, 5000).generateImage());
}

TEST_F(RasterRenderer, LevelsAndSettingsFromTheProperties)
{
    const double lat = latitudeOf(1024.5);
    // Needed only for the bucket and centre it sets. The loop makes its own tiles at the same
    // place, so the stored list fits them too.
    osg::ref_ptr<osgTerrain::TerrainTile> probe = makeTile();
    VPBRasterRenderer::addCoastlineList(bucket, {bin({{{10.0, lat}, {10.03, lat}, {10.07, lat}}})});
    struct Case {
        int level;
        bool withTree;  // coastline-lod-level 6, no water-texture-size
        bool raster;
    };
    // The cases without a tree come first because they depend on the default level 4. Once the
    // tree with level 6 has been seen, its value stays in the static settings.
    for (const Case c : {Case{3, false, false}, Case{4, false, true}, Case{5, true, false}, Case{6, true, true}}) {
        SCOPED_TRACE(c.level);
        osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(c.level);
        // Size and width are left unset, and the checks below expect 2048 and 150 for them.
        ZTSharedPtr<ZTPropertyNode> tree = settingsTree(0, 6, 0);
        VPBRasterRenderer renderer(c.withTree ? tree.get() : nullptr, t, centre, 5000, 5000);
        osg::ref_ptr<osg::Texture2D> texture = renderer.generateTexture();
        ASSERT_TRUE(texture);
        if (!c.raster) {
            EXPECT_EQ(texture, VPBRasterRenderer::getDefaultTexture());
            continue;
        }
        ASSERT_NE(texture, VPBRasterRenderer::getDefaultTexture());
        EXPECT_EQ(texture->getImage()->s(), 2048);
        EXPECT_EQ(renderer.getSettings().coastlineWidth, 150.0f);
        // The raster's colours carry meaning, and a linear filter would blend the green marker
        // with the blue band beside it.
        EXPECT_EQ(texture->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST_MIPMAP_NEAREST);
        EXPECT_EQ(texture->getFilter(osg::Texture::MAG_FILTER), osg::Texture::NEAREST);
        EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
        EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP_TO_EDGE);
        EXPECT_EQ(texture->getMaxAnisotropy(), 16.0f);
        EXPECT_FALSE(texture->getResizeNonPowerOfTwoHint());
    }
    // The settings stay with the last tree seen.
    EXPECT_EQ(VPBRasterRenderer::getCurrentSettings().coastlineLodLevel, 6);
    osg::ref_ptr<osg::Texture2D> blankTexture = VPBRasterRenderer::getDefaultTexture();
    const osg::Image* image = blankTexture->getImage();
    ASSERT_TRUE(image);
    // The blank texture is a single transparent pixel, which reads as no coast anywhere on the
    // tile.
    EXPECT_EQ(image->s(), 1);
    EXPECT_EQ(pixel(*image, 0, 0), osg::Vec4ub(0, 0, 0, 0));
    EXPECT_EQ(blankTexture->getFilter(osg::Texture::MAG_FILTER), osg::Texture::NEAREST);
}

// A tile without extent, or a raster size the GL cannot take, gets the
// blank texture instead of a division by zero or a huge allocation.
TEST_F(RasterRenderer, NoRasterForZeroSizeTilesOrBadSizes)
{
    const double lat = latitudeOf(1024.5);
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile();
    // A coastline that would be drawn at valid sizes, so the blank texture below can only come
    // from the tile's extent or the raster size.
    VPBRasterRenderer::addCoastlineList(bucket, {bin({{{10.0, lat}, {10.03, lat}, {10.07, lat}}})});
    struct Case {
        int width, height, size;
        bool warns;
    };
    zttest::LogRecorder log(ZT_TERRAIN);
    // A tile without extent is passed over silently. A bad raster size also logs one warning,
    // which names the size.
    for (const Case c : {Case{0, 5000, 2048, false}, Case{5000, 0, 2048, false}, Case{-3, -3, 2048, false},
                         Case{5000, 5000, 0, true}, Case{5000, 5000, -1, true}, Case{5000, 5000, 8192, true}}) {
        SCOPED_TRACE(c.size);
        ZTSharedPtr<ZTPropertyNode> tree = settingsTree(c.size, 0, 0);
        // settingsTree takes 0 as not set, so a real zero has to be written here.
        if (c.size == 0) tree->setIntValue("/sim/rendering/static-lod/water-texture-size", 0);
        VPBRasterRenderer renderer(tree.get(), t, centre, c.width, c.height);
        EXPECT_EQ(renderer.generateTexture(), VPBRasterRenderer::getDefaultTexture());
        EXPECT_EQ(log.matching("Coastline water-texture-size " + std::to_string(c.size)).size(),
                  c.warns ? 1u : 0u);
    }
    // A second renderer with the same bad size says nothing more.
    ZTSharedPtr<ZTPropertyNode> tree = settingsTree(8192, 0, 0);
    // The warning is tied to the size and not to the renderer. The count stays at 1 from the loop
    // above, with the same recorder still running.
    VPBRasterRenderer again(tree.get(), t, centre, 5000, 5000);
    EXPECT_EQ(log.matching("Coastline water-texture-size 8192").size(), 1u);
}

TEST_F(RasterRenderer, BrokenCoastlines)
{
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile();
    VPBRasterRenderer renderer(nullptr, t, centre, 5000, 5000);
    zttest::LogRecorder log(ZT_TERRAIN);
    osg::ref_ptr<osg::Image> image = blank(2048);
    // Built by hand, because a list file with a one-node line would be rejected while reading and
    // never reach addCoastline.
    LineFeatureBin::LineFeature one;
    one.nodes = {cart(10.03, 50.03)};
    // 7071.068 is the diagonal of the 5000 by 5000 tile, the scale from which the width in pixels
    // is worked out.
    renderer.addCoastline(image.get(), one, 2048, 7071.068f, 150);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::VPBRasterRenderer::addCoastline",
                        "Coding error - LineFeatureBin::LineFeature with fewer than two nodes"));

    // A segment of no length draws one cross-section at its start; a node
    // at no number or absurdly far away draws nothing and ends.
    const double lat = latitudeOf(1024.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    LineFeatureBin::LineFeature still, broken;
    still.nodes = {cart(10.03, lat), cart(10.03, lat)};
    renderer.addCoastline(image.get(), still, 2048, 7071.068f, 150);
    broken.nodes = {cart(10.03, lat), osg::Vec3d(nan, 0, 0), osg::Vec3d(0, nan, 1)};
    renderer.addCoastline(image.get(), broken, 2048, 7071.068f, 150);
    unsigned columns = 0;
    // Counts the columns with blue in the row of the line. A single column means that the segment
    // of no length drew its one cross-section and no stray line was left in this row.
    for (int s = 0; s < 2048; ++s) columns += pixel(*image, s, 1024).b() != 0;
    EXPECT_EQ(columns, 1u);
}

TEST_F(RasterRenderer, UnloadingEmptiesTheTilesEntry)
{
    // Two scenery tiles away from the fixture's own, so lists stored by other tests cannot affect
    // the results.
    const ZTBucket tile(10.5, 51.5), other(10.5, 52.5);
    VPBRasterRenderer::addCoastlineList(tile, {bin({{{10.5, 51.5}, {10.6, 51.5}}})});
    // Adding an empty list leaves the earlier entry in place, unlike a list with content, which
    // replaces it.
    VPBRasterRenderer::addCoastlineList(tile, {});
    EXPECT_EQ(VPBRasterRenderer::getCoastlineList(tile).size(), 1u);
    zttest::LogRecorder log(ZT_TERRAIN);
    VPBRasterRenderer::unloadFeatures(other);
    std::ostringstream name, otherName;
    name << tile;
    otherName << other;
    // A tile without an entry logs the erasing message and nothing more. The message about
    // unloading an area feature appears only when there is something to unload.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Erasing all features with entry " + otherName.str()});
    VPBRasterRenderer::unloadFeatures(tile);
    EXPECT_TRUE(log.has(ZT_DEBUG, "zentor::VPBRasterRenderer::unloadFeatures", "Unloading  area feature for " +
                                                                                    name.str()));
    // Asking for an unloaded tile gives an empty list and not an error.
    EXPECT_TRUE(VPBRasterRenderer::getCoastlineList(tile).empty());
}
