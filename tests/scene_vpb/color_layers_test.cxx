// The colour layers of a tile build (landclass raster, orthophoto, coastline
// texture, atlas, uniforms) and the landclass material of ground queries,
// on tiles made in code with the data tree's material library.
#include <zentor/scene/tgdb/VPBTechnique.hxx>

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <osg/Texture2DArray>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>
#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>
#include <zentor/scene/tgdb/VPBRasterRenderer.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include "tests/support/image_header_bytes.hxx"
#include "tests/support/log_recorder.hxx"
#include "tests/support/temp_dir.hxx"
#include "vpb_tiles.hxx"

using namespace zentor;
using namespace vpbtest;

namespace {

// Away from the tiles of the coastline tests, inside one scenery tile.
constexpr double kLon0 = 20.01, kLat0 = 40.01, kLon1 = 20.06, kLat1 = 40.06;

// Fixture for tests that go through one path: makeTile gives a tile over a raster made in code,
// build runs its technique, and the returned BufferData, the raster itself and the terrain log are
// then checked. Each test gets a fresh fixture, so changes to the options or the property tree end
// with it; the VPB switch does not, hence TearDown.
class ColourLayers : public testing::Test {
protected:
    // The library and the options share one property tree, and the data directory is put on the
    // database path. The VPB switch has to be on for the build to get an atlas; WithoutAnAtlas
    // turns it off again to show the other case.
    void SetUp() override
    {
        lib = new ZTMaterialLib;
        lib->load(ZTPath(ZT_DATA_DIR), ZTPath(std::string(ZT_DATA_DIR) + "/Materials/default/materials.xml"),
                  root.get());
        options = new ZTReaderWriterOptions;
        options->setPropertyRoot(root.get());
        options->setMaterialLib(lib.get());
        options->getDatabasePathList().push_back(ZT_DATA_DIR);
        ZTRenderFeatures::instance()->setVPBActive(true);
    }
    // The switch sits in a singleton and outlives the fixture. googletest also runs TearDown after
    // a failed ASSERT, so a test that stops early does not leave VPB on for the tests after it.
    void TearDown() override { ZTRenderFeatures::instance()->setVPBActive(false); }

    // Makes a tile of level 5, X0 Y0, flat at the given height, with its own VPBTechnique. Tests
    // that change the database paths after this call set a new technique before they build.
    osg::ref_ptr<osgTerrain::TerrainTile> makeTile(osg::Image* image, osgTerrain::Locator* locator = nullptr,
                                                   float height = 100)
    {
        // The ref_ptr takes its reference before the temporary from geocentricLocator ends with
        // this statement. A raw pointer kept here instead would be left dangling.
        osg::ref_ptr<osgTerrain::Locator> l = locator ? locator : geocentricLocator(kLon0, kLat0, kLon1, kLat1).get();
        return tile(l.get(), 9, height, image, 5, new VPBTechnique(options.get(), "tq_test.osgb"));
    }
    // The cast gives null for a tile with some other technique, and callers use the result
    // unchecked, so this is for tiles from makeTile or with a VPBTechnique set by hand.
    static VPBTechnique* technique(osgTerrain::TerrainTile* t)
    {
        return dynamic_cast<VPBTechnique*>(t->getTerrainTechnique());
    }
    // Calls init directly, with no viewer or frame, and takes the buffer right after it. The
    // caller's ref_ptr keeps the buffer when the technique or the tile is replaced later.
    static osg::ref_ptr<BufferData> build(osgTerrain::TerrainTile* t)
    {
        technique(t)->init(osgTerrain::TerrainTile::ALL_DIRTY, false);
        return technique(t)->getCurrentBufferData();
    }
    // The atlas the tile's material cache has (the library shares it).
    Atlas* atlasAt(const BufferData& buffer)
    {
        // The translation of the tile's transform is a geocentric position, so it can be turned
        // into the geodetic point the library wants. A tile on a projected locator has no such
        // position; do not use this for one.
        const osg::Vec3d c = buffer.transform->getMatrix().getTrans();
        cache = lib->generateMatCacheAtGeod(ZTGeodesy::cartToGeod(ZTVec3<double>(c.x(), c.y(), c.z())),
                                            options.get(), true);
        return cache->getAtlas();
    }

    // Shared by the library and the options, so a property that a test sets after SetUp, such as
    // the photoscenery switch, is seen through either of them.
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib;
    osg::ref_ptr<ZTReaderWriterOptions> options;
    // Keeps the material cache alive for as long as the fixture, because atlasAt hands out a raw
    // Atlas pointer from it. The next atlasAt call replaces it.
    osg::ref_ptr<ZTMaterialCache> cache;
};

// Compares all four channels as floats. The tolerance is far below 1/255, about 0.0039, so
// neighbouring landclasses or atlas indices cannot pass for each other.
void expectTexel(const osg::Image& image, int s, int t, const osg::Vec4& expected)
{
    const osg::Vec4 c = image.getColor(unsigned(s), unsigned(t), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], expected[i], 1e-6) << s << "," << t << " channel " << i;
}

// Gives null when the state set has no such uniform. Tests use that both ways: to show that a
// uniform is absent, and as a check before they read its value.
const osg::Uniform* uniform(const osg::StateSet& stateSet, const char* name)
{
    return stateSet.getUniform(name);
}

// Anything that is not a ZTMaterial is named "(default)", and so is a null pointer, since the cast
// of null is null. Where the two must be told apart, the pointer is asserted first.
std::string name(const BVHMaterial* material)
{
    const auto* m = dynamic_cast<const ZTMaterial*>(material);
    return m ? m->get_first_name() : std::string("(default)");
}

} // namespace

// Each texel gets its atlas index and water flag beside its landclass; one
// alert for all the values out of range, one summary line per landclass.
TEST_F(ColourLayers, TheLandclassRasterIsRewritten)
{
    // Landclasses 1 Grass, 3 Water, 255 and 42 (unmapped), 6 Ocean; one
    // texel of red 2.0 (landclass 510).
    const float red[2][4] = {{landclass(1), landclass(3), 1.0f, 2.0f},
                             {landclass(6), landclass(42), landclass(1), landclass(1)}};
    // The array is indexed by row first, so t comes before s. The 0.5 starts in the blue channel,
    // as the Photoscenery test shows for an untouched raster; the rewrite moves it to alpha,
    // because blue is needed for the water flag.
    osg::ref_ptr<osg::Image> image = raster(4, 2, [&](int s, int t) { return red[t][s]; }, 0.5f);
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(image.get());
    zttest::LogRecorder log(ZT_TERRAIN);
    osg::ref_ptr<BufferData> buffer = build(t.get());
    ASSERT_TRUE(buffer);
    Atlas* atlas = atlasAt(*buffer);
    ASSERT_TRUE(atlas);

    // The table is filled from the whole atlas and not just from the landclasses in this raster,
    // and its keys are atlas indices, not landclass numbers.
    ASSERT_EQ(buffer->landclassMaterials.size(), atlas->getMaterialCount());
    const unsigned water = atlas->getIndex(3), ocean = atlas->getIndex(6);
    EXPECT_EQ(buffer->landclassMaterials.at(water)->get_first_name(), "Water");
    expectTexel(*image, 0, 0, {landclass(1), float(atlas->getIndex(1)) / 255.0f, 0, 0.5f});
    expectTexel(*image, 1, 0, {landclass(3), float(water) / 255.0f, 1, 0.5f});
    // Landclass 255 is red 1.0, the top of the range: it has no material and gets index 0, but
    // raises no alert. The 2.0 in the next texel is out of range and is still left as it was in
    // red.
    expectTexel(*image, 2, 0, {1.0f, 0, 0, 0.5f});
    expectTexel(*image, 3, 0, {2.0f, 0, 0, 0.5f});
    expectTexel(*image, 0, 1, {landclass(6), float(ocean) / 255.0f, 1, 0.5f});
    expectTexel(*image, 1, 1, {landclass(42), 0, 0, 0.5f});

    // Red 2.0 times 255 gives the 510 in the message, and the 4 x 2 raster gives the 8 texels.
    EXPECT_EQ(log.matching("Raster value out of range").size(), 1u);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::VPBTechnique::applyColorLayers",
                        "Raster value out of range: 2 510 (1 of 8 texels)"));
    EXPECT_TRUE(log.has(ZT_DEBUG, "zentor::VPBTechnique::applyColorLayers", "Landclass Raster tq_test.osgb Level 5 X0 Y0"));
    ASSERT_EQ(log.matching("Raster Information:4x2 (8 pixels) mipmaps:1 format:").size(), 1u);
    const ZTMaterial* grass = lib->findAtLonLat("Grass", float(kLon0), float(kLat0));
    ASSERT_TRUE(grass);
    // The three grass texels are (0,0), (2,1) and (3,1). Unmapped landclasses still get a summary
    // line, but the value out of range gets none: it is told by the alert alone.
    EXPECT_EQ(log.matching("  Landclass: 1 Material Grass " + grass->get_one_texture(0, 0) + " count: 3").size(), 1u);
    EXPECT_EQ(log.matching("  Landclass: 42 NO MATERIAL FOUND count : 1").size(), 1u);
    EXPECT_EQ(log.matching("  Landclass: 255 NO MATERIAL FOUND count : 1").size(), 1u);
    EXPECT_EQ(log.matching("Landclass: 510").size(), 0u);

    const osg::StateSet& stateSet = *buffer->landGeode->getStateSet();
    const auto* landclassTexture =
        dynamic_cast<const osg::Texture2D*>(stateSet.getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(landclassTexture);
    EXPECT_EQ(landclassTexture->getImage(), image.get());
    // Red and green hold codes, not amounts. Blending landclass 1 with landclass 3 would give 2, a
    // different landclass, so both filters have to pick a single texel.
    EXPECT_EQ(landclassTexture->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST_MIPMAP_NEAREST);
    EXPECT_EQ(landclassTexture->getFilter(osg::Texture::MAG_FILTER), osg::Texture::NEAREST);
    EXPECT_EQ(landclassTexture->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(landclassTexture->getMaxAnisotropy(), 16.0f);
    EXPECT_EQ(stateSet.getTextureAttribute(1, osg::StateAttribute::TEXTURE), atlas->getTextureArray());
    ASSERT_TRUE(buffer->coastlineTexture);
    EXPECT_EQ(stateSet.getTextureAttribute(7, osg::StateAttribute::TEXTURE), buffer->coastlineTexture.get());

    // Starts as true, the opposite of the expected value, so the check fails if get writes
    // nothing.
    bool photo = true;
    ASSERT_TRUE(uniform(stateSet, "ov_photoScenery"));
    uniform(stateSet, "ov_photoScenery")->get(photo);
    EXPECT_FALSE(photo);
    osg::Vec3f offset;
    ASSERT_TRUE(uniform(stateSet, "ov_modelOffset"));
    uniform(stateSet, "ov_modelOffset")->get(offset);
    // The uniform holds floats, which at geocentric coordinates of several million metres are up
    // to half a metre apart. One metre is therefore about as tight as this check can sensibly be.
    EXPECT_LT((osg::Vec3d(offset) - buffer->transform->getMatrix().getTrans()).length(), 1.0);
    // The z-up transform turns the tile centre's vertical into +z.
    osg::Matrixf zUp;
    ASSERT_TRUE(uniform(stateSet, "ov_zUpTransform"));
    uniform(stateSet, "ov_zUpTransform")->get(zUp);
    const double lon = (kLon0 + kLon1) / 2, lat = (kLat0 + kLat1) / 2;
    // Two points one metre apart in height give a unit vector straight up at the tile's centre.
    // transform3x3 then applies only the rotation, so a translation in the matrix could not spoil
    // the comparison.
    const osg::Vec3d vertical = cart(lon, lat, 1) - cart(lon, lat, 0);
    const osg::Vec3d turned = osg::Matrixd::transform3x3(vertical, osg::Matrixd(zUp));
    EXPECT_LT((turned - osg::Vec3d(0, 0, 1)).length(), 1e-4);
    EXPECT_TRUE(uniform(stateSet, "ov_textureLookup1"));
}

// Without an atlas (the VPB switch off, or no material library at all):
// index 0 everywhere, no water, nothing on unit 1, no atlas uniforms, and
// ground queries get the default material.
TEST_F(ColourLayers, WithoutAnAtlas)
{
    // The order of the passes matters: the second one takes the library out of the options and
    // nothing puts it back. The VPB switch is off in both.
    for (bool withLibrary : {true, false}) {
        SCOPED_TRACE(withLibrary);
        ZTRenderFeatures::instance()->setVPBActive(false);
        if (!withLibrary) options->setMaterialLib(nullptr);
        // Made anew in each pass, since a build rewrites the texels of the image it is given.
        osg::ref_ptr<osg::Image> image = raster(2, 2, [](int s, int) { return landclass(s ? 3 : 1); }, 0.25f);
        osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(image.get());
        zttest::LogRecorder log(ZT_TERRAIN);
        osg::ref_ptr<BufferData> buffer = build(t.get());
        ASSERT_TRUE(buffer);
        EXPECT_TRUE(buffer->landclassMaterials.empty());
        // Landclass 3 is water when there is an atlas, as the test above shows; here its flag
        // stays 0. The value from blue still moves to alpha, so the raster is rewritten even
        // without an atlas.
        expectTexel(*image, 1, 1, {landclass(3), 0, 0, 0.25f});
        const osg::StateSet& stateSet = *buffer->landGeode->getStateSet();
        EXPECT_TRUE(stateSet.getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        EXPECT_FALSE(stateSet.getTextureAttribute(1, osg::StateAttribute::TEXTURE));
        EXPECT_TRUE(stateSet.getTextureAttribute(7, osg::StateAttribute::TEXTURE));
        EXPECT_TRUE(uniform(stateSet, "ov_photoScenery"));
        EXPECT_FALSE(uniform(stateSet, "ov_textureLookup1"));
        // The names in the summary come from the library, not from the atlas. With the library
        // present Grass is still named, although its texel has index 0.
        EXPECT_EQ(log.matching(withLibrary ? "  Landclass: 1 Material Grass" : "  Landclass: 1 NO MATERIAL FOUND")
                      .size(),
                  1u);

        osg::Vec3d model;
        // getMaterial takes a point in the model frame, so the place inside the tile goes through
        // the buffer's locator first. With an empty material table even index 0 is unknown, which
        // is why one alert is expected.
        buffer->masterLocator->convertLocalToModel(osg::Vec3d(0.25, 0.25, 0), model);
        ZTSharedPtr<const BVHMaterial> material = technique(t.get())->getMaterial(
            ZTVec3<double>(model.x(), model.y(), model.z()));
        ASSERT_TRUE(material);
        EXPECT_EQ(name(material.get()), "(default)");
        EXPECT_EQ(log.matching("Unexpected Landclass index in landclass texture: 0 original texture value: 0 at point")
                      .size(),
                  1u);
    }
}

// The column and row of a query wrap at the far edge: x = 1 reads column 0.
TEST_F(ColourLayers, MaterialUnderAPoint)
{
    osg::ref_ptr<osg::Image> image = raster(4, 4, [](int s, int) { return landclass(s == 0 ? 1 : 2); });
    // On this locator the tile spans 0 to 100 in x and y, so a fraction of the tile times 100 is
    // the model coordinate used in the queries below.
    osg::ref_ptr<osgTerrain::Locator> locator = projectedLocator(100);
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(image.get(), locator.get());
    VPBTechnique* tech = technique(t.get());
    // No buffer yet: the default material, never null.
    ASSERT_TRUE(tech->getMaterial(ZTVec3<double>(10, 10, 0)));
    // The returned buffer can be dropped here: the technique holds its own, and the queries read
    // that one.
    build(t.get());
    struct Case {
        double x, y;
        const char* material;
    };
    // With four columns, 0.3 gives 1.2 and so column 1, and 0.999 gives 3.996 and so column 3. At
    // 1.0 the result is 4, which wraps to 0. Just outside, -0.1 gives -0.4, which is cut towards
    // zero to column 0, hence Grass; rounding down would give -1 and wrap to Sand. All rows are
    // alike, so the case with y at 1.0 only shows that the far row can be read.
    for (const Case c : {Case{0.1, 0.5, "Grass"}, Case{0.3, 0.5, "Sand"}, Case{0.999, 0.5, "Sand"},
                         Case{1.0, 0.5, "Grass"}, Case{0.1, 1.0, "Grass"}, Case{-0.1, 0.5, "Grass"}, Case{-0.3, 0.5, "Sand"}}) {
        ZTSharedPtr<const BVHMaterial> m = tech->getMaterial(ZTVec3<double>(c.x * 100, c.y * 100, 0));
        EXPECT_EQ(name(m.get()), c.material) << c.x << " " << c.y;
    }
    // An index the atlas does not know: an alert and a solid default.
    image->setColor(osg::Vec4(landclass(2), 200.0f / 255.0f, 0, 0), 2, 2, 0);
    zttest::LogRecorder log(ZT_TERRAIN);
    ZTSharedPtr<const BVHMaterial> unknown = tech->getMaterial(ZTVec3<double>(60, 60, 0));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(name(unknown.get()), "(default)");
    EXPECT_TRUE(unknown->get_solid());
    EXPECT_EQ(unknown->get_load_resistance(), 1e30);
    EXPECT_EQ(log.matching("Unexpected Landclass index in landclass texture: 200 original texture value: ").size(), 1u);
    // Looking up an unknown index must not add an entry for it. Access with operator[] on a
    // standard map would do that and leave an empty material behind.
    EXPECT_EQ(tech->getCurrentBufferData()->landclassMaterials.count(200), 0u);
    // Points that are no numbers find no texel.
    EXPECT_EQ(name(tech->getMaterial(ZTVec3<double>(std::nan(""), 0, 0)).get()), "(default)");
    // A finite number, but far outside the range of int. Converting it, or a NaN, to an integer is
    // undefined in C++, so the lookup has to turn such points away before it works out a column.
    EXPECT_EQ(name(tech->getMaterial(ZTVec3<double>(1e300, 0, 0)).get()), "(default)");
}

// Calls generateWaterTexture directly. The build before it has already rewritten the raster, but
// landclasses stay in red, so the mask can still be made from them.
TEST_F(ColourLayers, WaterTexture)
{
    // The sides differ in length and the one water texel lies off the diagonal's start, so a mask
    // with s and t swapped would fail on its size.
    osg::ref_ptr<osg::Image> image = raster(3, 2, [](int s, int t) { return landclass(s == 1 && t == 1 ? 4 : 1); });
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(image.get());
    osg::ref_ptr<BufferData> buffer = build(t.get());
    Atlas* atlas = atlasAt(*buffer);
    ASSERT_TRUE(atlas);
    osg::ref_ptr<osg::Image> water = technique(t.get())->generateWaterTexture(atlas);
    ASSERT_EQ(water->s(), 3);
    ASSERT_EQ(water->t(), 2);
    EXPECT_EQ(water->getPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(water->getDataType(), GLenum(GL_FLOAT));
    for (int s = 0; s < 3; ++s)
        for (int r = 0; r < 2; ++r) expectTexel(*water, s, r, {s == 1 && r == 1 ? 1.0f : 0.0f, 0, 0, 0});
    // Without an atlas nothing is known to be water, and the texel that was 1 above is now 0.
    osg::ref_ptr<osg::Image> none = technique(t.get())->generateWaterTexture(nullptr);
    expectTexel(*none, 1, 1, {0, 0, 0, 0});
    // No raster, or one a read-file callback left empty: an empty image.
    osg::ref_ptr<osgTerrain::TerrainTile> bare = makeTile(nullptr);
    // No build is needed first: generateWaterTexture works from the tile's raster, and returns an
    // image of width 0, not null, when there is none.
    EXPECT_EQ(technique(bare.get())->generateWaterTexture(atlas)->s(), 0);
    osg::ref_ptr<osgTerrain::TerrainTile> empty = makeTile(new osg::Image);
    EXPECT_EQ(technique(empty.get())->generateWaterTexture(atlas)->s(), 0);
    // A build with an empty raster still gives a buffer. Unit 0 stays free, while the material
    // table is filled all the same, because it comes from the atlas.
    osg::ref_ptr<BufferData> emptyBuffer = build(empty.get());
    ASSERT_TRUE(emptyBuffer);
    EXPECT_FALSE(emptyBuffer->landGeode->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    EXPECT_FALSE(emptyBuffer->landclassMaterials.empty());
}

// The orthophoto of the tile under the second database path: the raster
// keeps its values, the water mask goes to unit 7.
TEST_F(ColourLayers, Photoscenery)
{
    zttest::TempDir first("photo-a"), second("photo-b");
    root->setBoolValue("/sim/rendering/photoscenery/enabled", true);
    osg::ref_ptr<osg::Image> image = raster(2, 2, [](int s, int) { return landclass(s ? 3 : 1); }, 0.5f);
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(image.get());

    // Where the tile looks for its orthophoto.
    osg::Vec3d centre;
    t->getLocator()->convertLocalToModel(osg::Vec3d(0.5, 0.5, 0), centre);
    // The orthophoto's path depends on the bucket under the tile's centre and on level 5, X0 and
    // Y0, the same numbers the tile has. A change to makeTile's tile has to be made here as well.
    const ZTBucket bucket(ZTGeodesy::cartToGeod(ZTVec3<double>(centre.x(), centre.y(), centre.z())));
    const std::string relative = "Orthophotos/" + bucket.tq_root_path(5, 0, 0, "subtile") + ".dds";
    osg::ref_ptr<osg::Image> photo = new osg::Image;
    // Four texels wide where the raster has two, so the width of the image on unit 0 tells which
    // of the two was bound.
    photo->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(photo->data(), photo->data() + photo->getTotalSizeInBytes(), 0x80);
    osgDB::makeDirectoryForFile(second / relative);
    ASSERT_TRUE(osgDB::writeImageFile(*photo, second / relative));

    options->getDatabasePathList() = {first.path(), second.path(), ZT_DATA_DIR};
    t->setTerrainTechnique(new VPBTechnique(options.get(), "tq_test.osgb"));
    zttest::LogRecorder log(ZT_TERRAIN);
    osg::ref_ptr<BufferData> buffer = build(t.get());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(log.matching("Using Photoscenery for tq_test.osgb 5 X0 Y0").size(), 1u);
    // The paths are tried in order: the first directory has no photo, the second has it, and the
    // search ends there without reaching the data directory.
    EXPECT_EQ(log.matching("Looking for phototexture Path \"").size(), 2u);
    EXPECT_TRUE(log.has(ZT_DEBUG, "zentor::VPBTechnique::applyColorLayers",
                        "Found phototexture Path \"" + (second / relative) + "\""));

    const osg::StateSet& stateSet = *buffer->landGeode->getStateSet();
    const auto* unit0 = dynamic_cast<const osg::Texture2D*>(stateSet.getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(unit0);
    ASSERT_TRUE(unit0->getImage());
    EXPECT_EQ(unit0->getImage()->s(), 4);
    // Clamping keeps linear filtering at the tile's edge from mixing in texels of the opposite
    // edge, which would show as a seam.
    EXPECT_EQ(unit0->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(unit0->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP_TO_EDGE);
    const auto* unit7 = dynamic_cast<const osg::Texture2D*>(stateSet.getTextureAttribute(7, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(unit7);
    // Unlike the landclass codes, the mask is an amount between 0 and 1, so blending neighbouring
    // texels gives a soft shore and not a wrong class.
    EXPECT_EQ(unit7->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
    // The mask has the size of the raster, not of the photo.
    ASSERT_EQ(unit7->getImage()->s(), 2);
    expectTexel(*unit7->getImage(), 1, 0, {1, 0, 0, 0});
    expectTexel(*unit7->getImage(), 0, 0, {0, 0, 0, 0});
    EXPECT_TRUE(stateSet.getTextureAttribute(1, osg::StateAttribute::TEXTURE));
    bool isPhoto = false;
    uniform(stateSet, "ov_photoScenery")->get(isPhoto);
    EXPECT_TRUE(isPhoto);
    // Unit 7 holds the water mask here, so no coastline texture is made. Code that uses
    // coastlineTexture has to allow for null on photo tiles.
    EXPECT_FALSE(buffer->coastlineTexture);
    // The raster as loaded: ground queries take its green as the index.
    expectTexel(*image, 1, 0, {landclass(3), 0, 0.5f, 0});
    expectTexel(*image, 0, 0, {landclass(1), 0, 0.5f, 0});

    // No database path: the last path tried is empty, the landclass path runs.
    options->getDatabasePathList().clear();
    t->setTerrainTechnique(new VPBTechnique(options.get(), "tq_test.osgb"));
    zttest::LogRecorder again(ZT_TERRAIN);
    buffer = build(t.get());
    EXPECT_TRUE(again.has(ZT_DEBUG, "zentor::VPBTechnique::applyColorLayers", "Unable to find Path \"\""));
    EXPECT_EQ(again.matching("Landclass Raster tq_test.osgb").size(), 1u);
    ASSERT_TRUE(buffer->coastlineTexture);
}

// A prepared coastline image is used upside down; read again (now from the
// object cache) it is still the right way round for the next tile.
TEST_F(ColourLayers, CoastlineImageFromAFile)
{
    zttest::TempDir dir("coastline-file");
    osg::ref_ptr<osg::Image> image = raster(2, 2, [](int, int) { return landclass(1); });
    // This tile is not built. It only supplies the locator from which the file names are worked
    // out; the tiles that are built lie at the same place.
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(image.get());
    osg::Vec3d centre;
    t->getLocator()->convertLocalToModel(osg::Vec3d(0.5, 0.5, 0), centre);
    const ZTBucket bucket(ZTGeodesy::cartToGeod(ZTVec3<double>(centre.x(), centre.y(), centre.z())));
    const std::string rootName = "vpb/" + bucket.tq_root_path(5, 0, 0, "coastline") + ".png";
    const std::string archiveName = "vpb/" + bucket.tq_archive_path(5, 0, 0, "coastline") + ".png";

    osg::ref_ptr<osg::Image> coast = new osg::Image;
    coast->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    // Row 0 is red and row 1 is green, so one look at either row tells whether the image was
    // turned over. Both columns are the same, which leaves a left-right swap unseen.
    coast->setColor(osg::Vec4(1, 0, 0, 1), 0, 0, 0);
    coast->setColor(osg::Vec4(1, 0, 0, 1), 1, 0, 0);
    coast->setColor(osg::Vec4(0, 1, 0, 1), 0, 1, 0);
    coast->setColor(osg::Vec4(0, 1, 0, 1), 1, 1, 0);
    osgDB::makeDirectoryForFile(dir / rootName);
    ASSERT_TRUE(osgDB::writeImageFile(*coast, dir / rootName));

    options->getDatabasePathList() = {dir.path(), ZT_DATA_DIR};
    options->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    // The second pass gets the image from the object cache. Had the first build flipped that
    // shared image in place, the second would flip it back, and row 0 would be red instead of
    // green.
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        osg::ref_ptr<osgTerrain::TerrainTile> next = makeTile(raster(2, 2, [](int, int) { return landclass(1); }));
        zttest::LogRecorder log(ZT_TERRAIN);
        // The loop counter is also called build and hides the method, hence the class name in
        // front.
        osg::ref_ptr<BufferData> buffer = ColourLayers::build(next.get());
        ASSERT_TRUE(buffer->coastlineTexture);
        EXPECT_EQ(log.matching("Looking for coastline texture in " + rootName + " and " + archiveName).size(), 1u);
        EXPECT_EQ(log.matching("Loaded coastline texture from " + rootName + " or " + archiveName + " ").size(), 1u);
        const osg::Image* used = buffer->coastlineTexture->getImage();
        ASSERT_TRUE(used);
        EXPECT_EQ(used->getColor(0, 0, 0).g(), 1.0f);
        EXPECT_EQ(used->getColor(1, 1, 0).r(), 1.0f);
        EXPECT_EQ(buffer->coastlineTexture->getFilter(osg::Texture::MAG_FILTER), osg::Texture::NEAREST);
    }

    // A file no reader can read is final: the raster renderer makes the
    // texture (here the blank one: no coastlines queued for this tile).
    dir.write(rootName, "not an image");
    // Without this the good image from the passes above would still come from the cache, and the
    // broken file would not be opened.
    osgDB::Registry::instance()->clearObjectCache();
    osg::ref_ptr<osgTerrain::TerrainTile> broken = makeTile(raster(2, 2, [](int, int) { return landclass(1); }));
    zttest::LogRecorder log(ZT_TERRAIN);
    osg::ref_ptr<BufferData> buffer = build(broken.get());
    EXPECT_EQ(log.matching("Loaded coastline texture").size(), 0u);
    // Compares pointers: the blank texture is one shared object, so the same object shows that
    // nothing was drawn for this tile.
    EXPECT_EQ(buffer->coastlineTexture, VPBRasterRenderer::getDefaultTexture());

    // So is one whose header says it would decode into gigabytes: it is
    // refused unread, with the file and its size told.
    dir.write(rootName, scene_test::header_bytes::pngHeader(30000, 30000, 6));
    osgDB::Registry::instance()->clearObjectCache();
    zttest::LogRecorder all;
    // The tile lives only until the end of this statement. The buffer, and the coastline texture
    // compared below, stay alive through the ref_ptr that build returns.
    buffer = build(makeTile(raster(2, 2, [](int, int) { return landclass(1); })).get());
    EXPECT_EQ(all.matching("Image " + dir / rootName + " is 30000x30000").size(), 1u);
    EXPECT_EQ(buffer->coastlineTexture, VPBRasterRenderer::getDefaultTexture());
}

// Not under the tile's own name, but in its cell's archive: the second
// name is tried and named in the message.
TEST_F(ColourLayers, CoastlineImageFromTheArchive)
{
    zttest::TempDir dir("coastline-zip");
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(raster(2, 2, [](int, int) { return landclass(1); }));
    osg::Vec3d centre;
    t->getLocator()->convertLocalToModel(osg::Vec3d(0.5, 0.5, 0), centre);
    const ZTBucket bucket(ZTGeodesy::cartToGeod(ZTVec3<double>(centre.x(), centre.y(), centre.z())));
    const std::string rootName = "vpb/" + bucket.tq_root_path(5, 0, 0, "coastline") + ".png";
    const std::string archiveName = "vpb/" + bucket.tq_archive_path(5, 0, 0, "coastline") + ".png";
    // Points just past ".zip". For "vpb/a.zip/b.png" find gives 5 and cut is 9: the first 9
    // characters are the archive, "vpb/a.zip", and what follows the slash, from 10 on, is the
    // entry, "b.png".
    const std::size_t cut = archiveName.find(".zip/") + 4;

    osg::ref_ptr<osg::Image> coast = new osg::Image;
    coast->allocateImage(1, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    coast->setColor(osg::Vec4(1, 0, 0, 1), 0, 0, 0);
    coast->setColor(osg::Vec4(0, 1, 0, 1), 0, 1, 0);
    // Written under a name the build does not look for, just to get the PNG's bytes. The image can
    // then only be found through the archive.
    ASSERT_TRUE(osgDB::writeImageFile(*coast, dir / "entry.png"));
    std::ifstream in(dir / "entry.png", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string png = bytes.str();
    osgDB::makeDirectoryForFile(dir / archiveName.substr(0, cut));
    zipFile zip = zipOpen64((dir / archiveName.substr(0, cut)).c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zip);
    zip_fileinfo info = {};
    ASSERT_EQ(zipOpenNewFileInZip(zip, archiveName.substr(cut + 1).c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, png.data(), unsigned(png.size())), ZIP_OK);
    // The entry has to be closed before the archive, and zipClose writes the central directory,
    // without which a reader cannot find the entry.
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

    options->getDatabasePathList() = {dir.path(), ZT_DATA_DIR};
    t->setTerrainTechnique(new VPBTechnique(options.get(), "tq_test.osgb"));
    zttest::LogRecorder log(ZT_TERRAIN);
    osg::ref_ptr<BufferData> buffer = build(t.get());
    EXPECT_EQ(log.matching("Loaded coastline texture from " + rootName + " or " + archiveName + " ").size(), 1u);
    ASSERT_TRUE(buffer->coastlineTexture && buffer->coastlineTexture->getImage());
    // An image from the archive is turned over just like one from a plain file: the green of row 1
    // is now in row 0.
    EXPECT_EQ(buffer->coastlineTexture->getImage()->getColor(0, 0, 0).g(), 1.0f);
}

// A ground query on the flat 100 m tile: land at 100 m with the land's
// material, sea points at 0 m with the sea's.
TEST_F(ColourLayers, GroundQueriesThroughTheBoundingVolumes)
{
    // Columns 0 to 3 are grass and 4 to 7 ocean. A query at 0.2 of the width falls in column 1
    // (1.6), one at 0.8 in column 6 (6.4), both well away from the shore.
    osg::ref_ptr<osg::Image> image = raster(8, 8, [](int s, int) { return landclass(s < 4 ? 1 : 6); });
    osg::ref_ptr<osgTerrain::TerrainTile> t = makeTile(image.get());
    osg::ref_ptr<BufferData> buffer = build(t.get());
    ASSERT_TRUE(buffer);

    // The visitor hangs its trees on the scene as user data: the tile's own node on the tile, the
    // mesh's on the buffer's transform. The test joins the two by hand below.
    BoundingVolumeBuildVisitor visitor(false);
    t->accept(visitor);
    const ZTSceneUserData* tileData = ZTSceneUserData::find(t.get());
    ASSERT_TRUE(tileData);
    auto* bvhTile = dynamic_cast<BVHTerrainTile*>(tileData->getBVHNode());
    ASSERT_TRUE(bvhTile);
    const ZTSceneUserData* meshData = ZTSceneUserData::find(buffer->transform.get());
    ASSERT_TRUE(meshData && meshData->getBVHNode());
    // The mesh's tree is in the frame of the tile's transform.
    const osg::Vec3d origin = buffer->transform->getMatrix().getTrans();
    bvhTile->addChild(meshData->getBVHNode());
    // The tree works relative to the origin, while the technique looks up materials by geocentric
    // point. This transform leads from one to the other; without it the lookup would land far from
    // the tile.
    ASSERT_TRUE(bvhTile->setToModelTransform(ZTMatrix4d::translate(ZTVec3<double>(origin.x(), origin.y(), origin.z()))));

    struct Case {
        double x, y;
        double elevation;
        const char* material;
        bool solid;
    };
    for (const Case c : {Case{0.2, 0.5, 100, "Grass", true}, Case{0.8, 0.5, 0, "Ocean", false}}) {
        SCOPED_TRACE(c.material);
        const double lon = kLon0 + c.x * (kLon1 - kLon0), lat = kLat0 + c.y * (kLat1 - kLat0);
        // The segment runs straight down from 1000 m to -1000 m, so it crosses both the land at
        // 100 m and the sea at 0 m. The origin is taken off to get into the tree's frame and added
        // back to the hit below.
        const osg::Vec3d start = cart(lon, lat, 1000) - origin, end = cart(lon, lat, -1000) - origin;
        BVHLineSegmentVisitor query(ZTVec3<double>(start.x(), start.y(), start.z()),
                                    ZTVec3<double>(end.x(), end.y(), end.z()));
        bvhTile->accept(query);
        ASSERT_TRUE(query.hasHit());
        const ZTVec3<double> hit = query.getPoint() + ZTVec3<double>(origin.x(), origin.y(), origin.z());
        EXPECT_NEAR(ZTGeodesy::cartToGeod(hit).getElevationM(), c.elevation, 0.05);
        ASSERT_TRUE(query.getMaterial());
        EXPECT_EQ(name(query.getMaterial()), c.material);
        EXPECT_EQ(query.getMaterial()->get_solid(), c.solid);
    }
}
