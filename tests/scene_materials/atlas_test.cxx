// The landclass atlas of our data file, and of fixtures for its limits.
#include <cstring>

#include <gtest/gtest.h>

#include <osg/Image>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "material_support.hxx"

using namespace mattest;

namespace {

// Atlases are built here both through a material library's cache and by adding materials directly,
// then checked by layer, by landclass index and by uniform element. Landclasses take consecutive
// indices in the order they are added, and an index selects the same element in each of the
// per-material uniform arrays. The standard textures fill layers 0 to 7, so the first texture of a
// material lands in layer 8. Log recorders tell whether an atlas was generated or a material
// turned down.
const char* const kStandard[] = {
    "Textures/Terrain/water.png",           "Textures/Water/water-reflection-tq30.png",
    "Textures/Water/waves-ver10-nm-tq30.png", "Textures/Water/water_sine_nmap-tq30.png",
    "Textures/Water/water-reflection-grey-tq30.png", "Textures/Water/sea_foam-tq30.png",
    "Textures/Water/perlin-noise-nm.png",   "Textures/Terrain/packice-overlay.png",
};

// Ties the shared feature switch to a scope, so it goes off again even when a failed ASSERT
// returns early. The end sets it to false whatever it was before, so guards should not be nested.
struct VpbOn {
    VpbOn() { ZTRenderFeatures::instance()->setVPBActive(true); }
    ~VpbOn() { ZTRenderFeatures::instance()->setVPBActive(false); }
};

// v starts as zeros and stays so if element i can't be read; compare with zeros only for an index
// known to exist.
osg::Vec4f element(osg::Uniform* u, unsigned i)
{
    osg::Vec4f v;
    u->getElement(i, v);
    return v;
}

} // namespace

TEST(Atlas, DataFileLayersLookupsAndShore)
{
    VpbOn vpb;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions(root.get());
    osg::ref_ptr<ZTMaterialCache> cache = lib->generateMatCache(-20, -30, options.get(), true);
    zentor::Atlas* atlas = cache->getAtlas();
    ASSERT_NE(atlas, nullptr);

    osg::Texture2DArray* array = atlas->getTextureArray();
    // Order matters: each standard texture is expected at its own position in kStandard. The name
    // is searched for as a part, because the stored file name may carry a directory in front.
    for (unsigned layer = 0; layer < 8; ++layer) {
        ASSERT_NE(array->getImage(layer), nullptr) << layer;
        EXPECT_NE(array->getImage(layer)->getFileName().find(kStandard[layer]), std::string::npos) << layer;
        EXPECT_EQ(array->getImage(layer)->s(), 2048);
        EXPECT_EQ(array->getImage(layer)->t(), 2048);
    }
    EXPECT_EQ(array->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    EXPECT_FALSE(array->getResizeNonPowerOfTwoHint());

    // Landclasses 1 to 6 in order: Grass 0, Sand 1, Water 2, Lake 3, Asphalt 4, Ocean 5.
    EXPECT_EQ(atlas->getIndex(1), 0u);
    EXPECT_EQ(atlas->getIndex(2), 1u);
    EXPECT_EQ(atlas->getIndex(6), 5u);
    // Landclass 42 is not mapped and yields 0, the same index as landclass 1, so the index alone
    // can't reveal an unknown landclass.
    EXPECT_EQ(atlas->getIndex(42), 0u);
    // Landclass 3 is Water and 6 is Ocean: water need not be sea.
    EXPECT_TRUE(atlas->isWater(3));
    EXPECT_FALSE(atlas->isSea(3));
    EXPECT_TRUE(atlas->isSea(6));
    EXPECT_FALSE(atlas->isWater(42));
    // The argument is an atlas index and not a landclass: index 1 is Sand, which belongs to
    // landclass 2.
    EXPECT_EQ(atlas->getMaterial(1), lib->findAtLonLat("Sand", -20, -30));

    int shore = -1;
    atlas->getShoreAtlasIndex()->get(shore);
    // The shore takes the index of Sand, 1 here.
    EXPECT_EQ(shore, 1);

    // Grass's texture 0 is the first layer after the standard ones; its slot 2
    // texture never reaches a lookup, the defaults do.
    const osg::Vec4f grass = element(atlas->getTextureLookup1(), 0);
    // A lookup stores the layer number divided by 255, so layer 8 becomes about 0.0314.
    EXPECT_FLOAT_EQ(grass.x(), static_cast<float>(8 / 255.0));
    EXPECT_NE(array->getImage(8)->getFileName().find("Terrain/grass.png"), std::string::npos);
    const osg::Vec4f sand = element(atlas->getTextureLookup1(), 1);
    EXPECT_EQ(grass.y(), sand.y());  // slot 11: the void texture, one layer
    EXPECT_EQ(grass.w(), sand.w());  // slot 13: the rock texture
    // Two different defaults must have different layers; otherwise the equalities above would also
    // hold for a lookup filled with one value.
    EXPECT_NE(grass.y(), grass.w());
    // Element 2 is Water and element 1 is Sand, so this component tells them apart.
    EXPECT_EQ(element(atlas->getMaterialParams3(), 2).x(), 1.0f);
    EXPECT_EQ(element(atlas->getMaterialParams3(), 1).x(), 0.0f);
    EXPECT_FLOAT_EQ(element(atlas->getDimensions(), 0).x(), 1000.0f);
    EXPECT_FLOAT_EQ(element(atlas->getDimensions(), 0).w(), 0.5f);
    EXPECT_FLOAT_EQ(element(atlas->getMaterialParams1(), 0).z(), 0.3f);
    EXPECT_FLOAT_EQ(element(atlas->getDiffuse(), 5).w(), 0.9f);

    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    atlas->addUniforms(ss.get());
    EXPECT_EQ(ss->getUniformList().size(), 10u);
    EXPECT_NE(ss->getUniform("ov_textureLookup1"), nullptr);

    // A second place with the same first textures shares the atlas.
    zttest::LogRecorder log;
    osg::ref_ptr<ZTMaterialCache> other = lib->generateMatCache(20, 30, options.get(), true);
    EXPECT_EQ(other->getAtlas(), atlas);
    EXPECT_EQ(countContaining(log, "Generating atlas"), 0);
}

TEST(Atlas, LargeImagesAndTooManyTextures)
{
    VpbOn vpb;
    const std::string dir = std::string(ZT_BINARY_DIR) + "/atlastex";
    osg::ref_ptr<osg::Image> wide = new osg::Image;
    // Neither side is 2048 and the image is not square, so it has to grow by 2 in one direction
    // and by 4 in the other.
    wide->allocateImage(1024, 512, 1, GL_RGB, GL_UNSIGNED_BYTE);
    memset(wide->data(), 90, wide->getTotalSizeInBytes());
    osgDB::makeDirectory(dir + "/Textures/Fixture");
    ASSERT_TRUE(osgDB::writeImageFile(*wide, dir + "/Textures/Fixture/wide.png"));

    std::string many = "<texture-set>";
    // Slots 0 to 22 make 23 textures, one over the maximum. They all name one file, so it is the
    // number of entries that is limited, not that of distinct images.
    for (int n = 0; n < 23; ++n)
        many += "<texture n=\"" + std::to_string(n) + "\">Terrain/grass.png</texture>";
    many += "</texture-set>";
    const std::string file = writeLibrary(
        "atlas_limits.xml",
        "<region><material><name>Wide</name><texture>Fixture/wide.png</texture></material>"
        "<material><name>Many</name>" + many + "</material>"
        "<material><name>Sand</name><texture>Terrain/sand.png</texture></material></region>"
        "<landclass-mapping><map><landclass>1</landclass><material-name>Wide</material-name></map>"
        "<map><landclass>2</landclass><material-name>Many</material-name></map>"
        "<map><landclass>3</landclass><material-name>Sand</material-name></map></landclass-mapping>");

    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    lib->load(ZTPath(dir), ZTPath(file), root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions(root.get());
    // The fixture directory is searched first, while the Terrain textures still come from the data
    // directory behind it.
    options->getDatabasePathList().push_front(dir);
    zttest::LogRecorder log;
    osg::ref_ptr<ZTMaterialCache> cache = lib->generateMatCache(0, 0, options.get(), true);
    zentor::Atlas* atlas = cache->getAtlas();
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(countContaining(log, "Generating atlas"), 1);
    EXPECT_EQ(countContaining(log, "too many textures: 23 (maximum 22)"), 1);

    // Wide is the first material added, so its texture follows straight after the eight standard
    // layers.
    const osg::Image* layer8 = atlas->getTextureArray()->getImage(8);
    ASSERT_NE(layer8, nullptr);
    EXPECT_NE(layer8->getFileName().find("wide.png"), std::string::npos);
    EXPECT_EQ(layer8->s(), 2048);
    EXPECT_EQ(layer8->t(), 2048);

    // The rejected material used up its index like a null one: Sand is 2.
    EXPECT_EQ(atlas->getIndex(2), 1u);
    EXPECT_EQ(atlas->getIndex(3), 2u);
    // Index 1 exists but has no material, and its lookup keeps its zeros.
    EXPECT_EQ(atlas->getMaterial(1), nullptr);
    EXPECT_EQ(element(atlas->getTextureLookup1(), 1), osg::Vec4f(0, 0, 0, 0));
    int shore = -1;
    atlas->getShoreAtlasIndex()->get(shore);
    // The shore index follows Sand: 2 here, because the rejected material sits in front of it.
    EXPECT_EQ(shore, 2);
}

TEST(Atlas, NullMaterialsTakeAnIndexAndStayZero)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions(root.get());
    osg::ref_ptr<zentor::Atlas> atlas = new zentor::Atlas(options.get());
    // The standard layers are there from construction, before any material is added.
    EXPECT_EQ(atlas->getLayerCount(), 8u);
    zttest::LogRecorder log;
    atlas->addMaterial(1, false, false, lib->findAtLonLat("Grass", 0, 0));
    // A null material is reported and still uses index 1, so the landclasses after it keep their
    // places.
    atlas->addMaterial(2, false, false, nullptr);
    atlas->addMaterial(3, false, false, lib->findAtLonLat("Asphalt", 0, 0));
    EXPECT_TRUE(hasExact(log, ZT_ALERT, "Attempt to add undefined material to Material Atlas: 2"));
    EXPECT_EQ(atlas->getIndex(3), 2u);
    EXPECT_EQ(element(atlas->getTextureLookup1(), 1), osg::Vec4f(0, 0, 0, 0));
    // Shows that the entry after the gap is filled in, at its own index.
    EXPECT_NE(element(atlas->getTextureLookup1(), 2), osg::Vec4f(0, 0, 0, 0));
}

// Layers are scaled copies: the images the object cache hands to every
// other load of those files (a model using a terrain texture) keep their
// size and pixels. The layer is the texture enlarged as osg::Image's box
// filter does: neighbours blend, and the edges wrap round.
TEST(Atlas, LayersLeaveObjectCachedImagesAlone)
{
    const std::string dir = std::string(ZT_BINARY_DIR) + "/atlasshared";
    const std::string file = dir + "/Textures/Fixture/checker.png";
    osg::ref_ptr<osg::Image> pristine = new osg::Image;
    pristine->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < 8; ++t)
        for (int s = 0; s < 8; ++s) {
            unsigned char* p = pristine->data(s, t);
            // Red and green rise by 30 per pixel up to 210, which fits a byte, and blue jumps
            // between 20 and 220, so any blending or shift of pixels changes the values.
            p[0] = (unsigned char)(s * 30);
            p[1] = (unsigned char)(t * 30);
            p[2] = (unsigned char)((s + t) % 2 ? 220 : 20);
        }
    osgDB::makeDirectory(dir + "/Textures/Fixture");
    ASSERT_TRUE(osgDB::writeImageFile(*pristine, file));
    const std::string library = writeLibrary(
        "atlas_shared.xml", "<region><material><name>Checker</name><texture>Fixture/checker.png</texture>"
                            "</material></region>");
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    lib->load(ZTPath(dir), ZTPath(library), root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions(root.get());
    options->getDatabasePathList().push_front(dir);
    // With this hint the reads go through the registry's object cache, so the image loaded here,
    // the one the atlas works from and the one read afterwards can be the same object.
    options->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    osg::ref_ptr<osg::Image> before = osgDB::readRefImageFile(file, options.get());
    ASSERT_TRUE(before.valid());

    osg::ref_ptr<zentor::Atlas> atlas = new zentor::Atlas(options.get());
    atlas->addMaterial(1, false, false, lib->findAtLonLat("Checker", 0, 0));
    osg::ref_ptr<osg::Image> after = osgDB::readRefImageFile(file, options.get());
    // Cleared only after the second read; clearing earlier would fetch a fresh copy from disk and
    // hide a change to the cached image. The reference in after keeps its image alive.
    osgDB::Registry::instance()->clearObjectCache();
    ASSERT_TRUE(after.valid());
    EXPECT_EQ(after->s(), 8);
    EXPECT_EQ(after->t(), 8);
    // Equal sizes are required first, because memcmp reads that many bytes from both images.
    ASSERT_EQ(after->getTotalSizeInBytes(), pristine->getTotalSizeInBytes());
    EXPECT_EQ(0, std::memcmp(after->data(), pristine->data(), pristine->getTotalSizeInBytes()));

    const osg::Image* layer = atlas->getTextureArray()->getImage(8);
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer->getFileName().find("checker.png"), std::string::npos);
    // The checks below read texels up to 128 + 256 * 7 = 1920 and three bytes of each, so size and
    // format must hold before them.
    ASSERT_EQ(layer->s(), 2048);
    ASSERT_EQ(layer->t(), 2048);
    ASSERT_EQ(layer->getPixelFormat(), GLenum(GL_RGB));
    // Texel 128 + 256 k lies on the centre of source pixel k: that pixel (and
    // 1/512 of its neighbour). Texel 0 is half pixel 0, half pixel 7, across
    // the edge.
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(layer->data(128 + 256 * k, 128 + 256 * k)[c], pristine->data(k, k)[c], 1) << k;
    // For red, pixel 0 has 0 and pixel 7 has 210, so 105 is expected; for blue, 20 and 220 give
    // 120. An edge that did not wrap would leave red at 0.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(layer->data(0, 128)[c], (pristine->data(0, 0)[c] + pristine->data(7, 0)[c]) / 2.0, 1.5) << c;
}
