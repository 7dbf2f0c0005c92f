// The texture builders by type, reached through texture-unit elements as
// effect passes reach them: caching by key, the 3D slicer, the cube cross,
// the light sprite, the shared textures and the state-set parameters.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <osg/Texture1D>
#include <osg/Texture2D>
#include <osg/Texture2DArray>
#include <osg/Texture3D>
#include <osg/TextureCubeMap>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <support/failure_recorder.hxx>
#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/material/TextureBuilder.hxx>

#include "texture_test_support.hxx"

using namespace zentor;
using zttest::buildUnit;

namespace {

// Builds textures from short texture-unit elements and checks which object ends up on the pass,
// comparing pointers to tell a shared texture from a new one. The suite writes its images once
// into a temporary directory; apart from the compressed one, their pixel values tell which column,
// row or square they came from, so a test can see what was cut from where. A texture is found
// again by its key while something still holds it, so tests that watch loads or releases use keys
// of their own. The last tests call the key, state-set and region-copy functions directly.
class TextureBuilders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new zttest::TempDir("zt-textures");
        auto gradient = [](int x, int y, int c) { return (unsigned char)(c == 0 ? x * 60 : c == 1 ? y * 60 : 7); };
        zttest::writeImage(dir->path(), "grid.png", zttest::makeImage(4, 4, GL_RGB, gradient).get());
        // Has the same pixels as grid.png, so two textures made from the pair can differ only
        // through the file name.
        zttest::writeImage(dir->path(), "other.png", zttest::makeImage(4, 4, GL_RGB, gradient).get());
        // A strip of four 64 x 64 squares, square i filled with 10 * (i + 1).
        zttest::writeImage(dir->path(), "strip.png",
                           zttest::makeImage(256, 64, GL_LUMINANCE,
                                             [](int x, int, int) { return (unsigned char)(10 * (x / 64 + 1)); })
                               .get());
        // 100 columns hold one whole 64-wide square and a remainder. The remainder has the value
        // 2, so it would show if it leaked into the slice.
        zttest::writeImage(dir->path(), "wide.png",
                           zttest::makeImage(100, 64, GL_LUMINANCE,
                                             [](int x, int, int) { return (unsigned char)(x < 64 ? 1 : 2); })
                               .get());
        // Each texel of the cross holds its own column and row.
        zttest::writeImage(dir->path(), "cross.png",
                           zttest::makeImage(300, 400, GL_RGB, [](int x, int y, int c) {
                               // Columns and rows go beyond a byte, so blue keeps their upper
                               // parts: texel (299, 399) is stored as 43, 143 and 17, where 17 is
                               // 1 * 16 + 1.
                               return (unsigned char)(c == 0 ? x % 256 : c == 1 ? y % 256 : (x / 256) * 16 + y / 256);
                           }).get());
        // A block-compressed image, written by the scene graph's DDS writer.
        osg::ref_ptr<osg::Image> dxt = new osg::Image;
        dxt->allocateImage(64, 64, 1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE);
        std::memset(dxt->data(), 0x55, dxt->getTotalSizeInBytes());
        dxt->setInternalTextureFormat(GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
        zttest::writeImage(dir->path(), "block.dds", dxt.get());
        options = zttest::optionsFor(dir->path()).release();
    }
    static void TearDownTestSuite()
    {
        osg::ref_ptr<ZTReaderWriterOptions> released(options);
        options = nullptr;
        delete dir;
    }

    // Gives null when the unit has no texture. The pointer is borrowed from the pass, so the
    // caller must keep the built unit, or another owner of the texture, for as long as it is used.
    static osg::Texture* texture(const zttest::BuiltUnit& built, unsigned unit = 0)
    {
        return dynamic_cast<osg::Texture*>(built.pass->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
    }

    static zttest::TempDir* dir;
    static ZTReaderWriterOptions* options;
};

zttest::TempDir* TextureBuilders::dir = nullptr;
ZTReaderWriterOptions* TextureBuilders::options = nullptr;

// The unit a stays alive through the whole test. Were it released, a later texture could be placed
// at the same address and the comparison of pointers would mean nothing.
TEST_F(TextureBuilders, EqualKeysShareOneTextureAndAnyDifferenceMakesAnother)
{
    const std::string unit = "<image>grid.png</image><filter>nearest</filter><wrap-s>repeat</wrap-s>";
    auto a = buildUnit(unit, options);
    auto b = buildUnit(unit, options);
    ASSERT_NE(texture(a), nullptr);
    EXPECT_NE(dynamic_cast<osg::Texture2D*>(texture(a)), nullptr);
    EXPECT_EQ(texture(a), texture(b));
    EXPECT_EQ(texture(a)->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST);
    EXPECT_EQ(texture(a)->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    // The element gives no wrap-t, so this is the default.
    EXPECT_EQ(texture(a)->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP);

    // Each row departs from the first unit in one part of the key. The added elements carry values
    // other than the defaults, for a row that spelled out a default would give the same key and
    // share the texture.
    const std::string differing[] = {
        unit + "<wrap-t>repeat</wrap-t>",
        unit + "<mag-filter>nearest</mag-filter>",
        unit + "<internal-format>normalized</internal-format>",
        unit + "<mipmap-control><function-r>max</function-r><function-g>max</function-g>"
               "<function-b>max</function-b></mipmap-control>",
        "<type>1d</type>" + unit,
        "<image>other.png</image><filter>nearest</filter><wrap-s>repeat</wrap-s>",
    };
    for (const std::string& other : differing) {
        SCOPED_TRACE(other);
        auto c = buildUnit(other, options);
        ASSERT_NE(texture(c), nullptr);
        EXPECT_NE(texture(c), texture(a));
    }
}

TEST_F(TextureBuilders, ReleasedTexturesAreBuiltAfresh)
{
    // The wrap-r value makes a key that no other test uses, so nothing else can keep this texture
    // alive.
    const std::string unit = "<image>grid.png</image><wrap-r>mirror</wrap-r>";
    auto a = buildUnit(unit, options);
    ASSERT_NE(texture(a), nullptr);
    // An observer does not own the texture. It turns invalid once the unit is dropped, which shows
    // that the cache holds no owning reference either.
    osg::observer_ptr<osg::Texture> first = texture(a);
    a = {};
    EXPECT_FALSE(first.valid());
    auto b = buildUnit(unit, options);
    ASSERT_NE(texture(b), nullptr);
    EXPECT_EQ(texture(b)->getWrap(osg::Texture::WRAP_R), osg::Texture::MIRROR);
    EXPECT_EQ(texture(b), texture(buildUnit(unit, options)));
}

TEST_F(TextureBuilders, FailedLoadsGiveNoTextureAndAreNotCached)
{
    zttest::TempDir local("zt-textures-late");
    // The file exists but cannot be read as an image, which is reported differently from a name
    // that is not found, tried at the end of this test.
    local.write("late.png", "not an image");
    auto localOptions = zttest::optionsFor(local.path());
    zttest::LogRecorder log;
    zttest::FailureRecorder failures;
    auto missing = buildUnit("<image>late.png</image>", localOptions.get());
    EXPECT_TRUE(missing.error.empty());
    EXPECT_EQ(texture(missing), nullptr); // not the white texture either
    EXPECT_EQ(log.count("failed to load effect texture file " + local.file("late.png")), 1);
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].code, Error::BadData);
    EXPECT_EQ(failures.reports()[0].type, Failure::LoadingTexture);
    // A result of 0 from rfind with start 0 means that the text begins with this prefix.
    EXPECT_EQ(failures.reports()[0].details.rfind("osgDB::readRefImageFile failed:", 0), 0u);

    // Puts a real image under the same name. The next unit has the same key as the failed one, so
    // it gets a texture only if the failure was not remembered.
    zttest::writeImage(local.path(), "late.png",
                       zttest::makeImage(2, 2, GL_RGB, [](int, int, int) { return 9; }).get());
    auto found = buildUnit("<image>late.png</image>", localOptions.get());
    EXPECT_NE(texture(found), nullptr);

    auto nowhere = buildUnit("<image>nowhere.png</image>", localOptions.get());
    EXPECT_EQ(texture(nowhere), nullptr);
    EXPECT_EQ(log.count("Texture file not found: 'nowhere.png'"), 1);
}

// The load origin travels on a copy: the options of the caller, which
// other loads may share, never change.
TEST_F(TextureBuilders, LoadOriginGoesOnACopyOfTheOptions)
{
    // Stands between the registry and its readers: it notes the options of each image read and
    // then passes the call on, so the images still load as usual. Options of another class are
    // noted as -1.
    struct Recorder : osgDB::Registry::ReadFileCallback {
        osgDB::ReaderWriter::ReadResult readImage(const std::string& file, const osgDB::Options* o) override
        {
            const auto* zo = dynamic_cast<const ZTReaderWriterOptions*>(o);
            origins.push_back(zo ? zo->getImageLoadOrigin() : -1);
            seen.push_back(o);
            return osgDB::Registry::instance()->readImageImplementation(file, o);
        }
        std::vector<int> origins;
        // These pointers are only compared with the caller's options and never followed, as the
        // copies they point to may be gone by then.
        std::vector<const osgDB::Options*> seen;
    };
    osg::ref_ptr<Recorder> recorder = new Recorder;
    osgDB::Registry::instance()->setReadFileCallback(recorder.get());
    auto shared = zttest::optionsFor(dir->path());
    auto plain = buildUnit("<image>grid.png</image><wrap-t>mirror</wrap-t>", shared.get());
    auto normalized = buildUnit(
        "<image>grid.png</image><wrap-t>mirror</wrap-t><internal-format>normalized</internal-format>", shared.get());
    // The value is matched by case, so "Normalized" counts as not normalized. That gives the first
    // unit's key, and its texture is returned without a third read.
    auto otherCase = buildUnit(
        "<image>grid.png</image><wrap-t>mirror</wrap-t><internal-format>Normalized</internal-format>", shared.get());
    EXPECT_EQ(texture(otherCase), texture(plain));
    // The callback is global to the process and has to be removed before the ASSERT below, which
    // would leave the test early and keep it installed for the tests that follow.
    osgDB::Registry::instance()->setReadFileCallback(nullptr);
    ASSERT_EQ(recorder->origins.size(), 2u); // the third shares the first's key
    EXPECT_EQ(recorder->origins[0], ZTReaderWriterOptions::ORIGIN_EFFECTS);
    EXPECT_EQ(recorder->origins[1], ZTReaderWriterOptions::ORIGIN_EFFECTS_NORMALIZED);
    for (const osgDB::Options* o : recorder->seen) EXPECT_NE(o, shared.get());
    EXPECT_EQ(shared->getImageLoadOrigin(), ZTReaderWriterOptions::ORIGIN_MODEL);
}

// The slices are squares as high as the strip, and the depth is the number of whole squares that
// fit its width. The 256 x 64 strip gives 256 / 64 = 4 slices, and slice 2 holds 10 * (2 + 1) =
// 30; the 100 x 64 image gives just one.
TEST_F(TextureBuilders, StripsSliceIntoVolumes)
{
    auto strip = buildUnit("<type>3d</type><image>strip.png</image>", options);
    auto* volume = dynamic_cast<osg::Texture3D*>(texture(strip));
    ASSERT_NE(volume, nullptr);
    const osg::Image* image = volume->getImage();
    EXPECT_EQ(image->s(), 64);
    EXPECT_EQ(image->t(), 64);
    EXPECT_EQ(image->r(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(*image->data(5, 7, i), 10 * (i + 1)) << i;
    EXPECT_EQ(volume, texture(buildUnit("<type>3d</type><image>strip.png</image>", options)));

    auto wide = buildUnit("<type>3d</type><image>wide.png</image>", options);
    ASSERT_NE(texture(wide), nullptr);
    const osg::Image* single = dynamic_cast<osg::Texture3D*>(texture(wide))->getImage();
    EXPECT_EQ(single->r(), 1);
    EXPECT_EQ(single->s(), 64);
    EXPECT_EQ(*single->data(63, 0, 0), 1); // columns 64 to 99 left out

    // A volume without an image gives no texture at all, unlike the cube map, which turns white.
    EXPECT_EQ(texture(buildUnit("<type>3d</type>", options)), nullptr);
}

// Both builders have to cut the image into pieces, and both report BadData for this one. The
// results differ: the slicer leaves the unit without a texture, while the cube map falls back to
// the white one. The reports are read in the order in which the units were built.
TEST_F(TextureBuilders, BlockCompressedImagesAreRefusedBySlicerAndCross)
{
    zttest::FailureRecorder failures;
    auto sliced = buildUnit("<type>3d</type><image>block.dds</image>", options);
    EXPECT_EQ(texture(sliced), nullptr);
    auto cross = buildUnit("<type>cubemap</type><image>" + dir->file("block.dds") + "</image>", options);
    EXPECT_EQ(texture(cross), StateAttributeFactory::instance()->whiteTexture2D());
    const auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) EXPECT_EQ(r.code, Error::BadData);
    EXPECT_NE(reports[0].details.find("block-compressed"), std::string::npos);
    EXPECT_EQ(reports[1].details.rfind("Could not load cube-map image:", 0), 0u);
}

TEST_F(TextureBuilders, CrossImagesCutIntoSixFaces)
{
    const std::string unit = "<type>cubemap</type><image>" + dir->file("cross.png") + "</image>";
    auto built = buildUnit(unit, options);
    auto* cube = dynamic_cast<osg::TextureCubeMap*>(texture(built));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube, texture(buildUnit(unit, options)));
    EXPECT_EQ(cube->getWrap(osg::Texture::WRAP_R), osg::Texture::CLAMP_TO_EDGE);
    // Texel (x, y) of the read image holds its column and row; the faces
    // come from the image flipped upside down, so flipped row j is row
    // 399 - j.
    auto origin = [](const osg::Image* face, int i, int j) {
        // Undoes the packing of cross.png: blue / 16 is the upper part of the column and blue % 16
        // that of the row. The bytes 43, 143 and 17 give back (299, 399).
        const unsigned char* p = face->data(i, j);
        return std::make_pair(p[0] + 256 * (p[2] / 16), p[1] + 256 * (p[2] % 16));
    };
    // The column and row are where the face's 100 x 100 square starts in the flipped image.
    struct Face {
        osg::TextureCubeMap::Face face;
        int column, row;
    } faces[] = {{osg::TextureCubeMap::POSITIVE_Y, 100, 0}, {osg::TextureCubeMap::NEGATIVE_X, 0, 100},
                 {osg::TextureCubeMap::POSITIVE_Z, 100, 100}, {osg::TextureCubeMap::POSITIVE_X, 200, 100},
                 {osg::TextureCubeMap::NEGATIVE_Y, 100, 200}, {osg::TextureCubeMap::NEGATIVE_Z, 100, 300}};
    for (const Face& f : faces) {
        SCOPED_TRACE(f.face);
        const osg::Image* image = cube->getImage(f.face);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->s(), 100);
        EXPECT_EQ(image->t(), 100);
        // The corners have equal coordinates and look the same in a face with its axes swapped, so
        // the third point has unequal ones. On POSITIVE_X, texel (37, 61) must come from column
        // 200 + 37 = 237 and row 399 - (100 + 61) = 238.
        for (auto [i, j] : {std::make_pair(0, 0), std::make_pair(99, 99), std::make_pair(37, 61)})
            EXPECT_EQ(origin(image, i, j), std::make_pair(f.column + i, 399 - (f.row + j)));
    }
}

// Only one face has a file that exists; another names a missing file and four are not mentioned.
// The result is still a cube map with the loaded face in place, and the same key finds it again.
TEST_F(TextureBuilders, CubeMapsOfSixImagesAreCachedWhateverTheirFacesGave)
{
    const std::string unit = "<type>cubemap</type><images><positive-x>grid.png</positive-x>"
                             "<negative-y>nowhere.png</negative-y></images>";
    auto built = buildUnit(unit, options);
    auto* cube = dynamic_cast<osg::TextureCubeMap*>(texture(built));
    ASSERT_NE(cube, nullptr);
    EXPECT_NE(cube->getImage(osg::TextureCubeMap::POSITIVE_X), nullptr);
    // Face 0 is POSITIVE_X, so this goes through the other five.
    for (unsigned face = 1; face < 6; ++face) EXPECT_EQ(cube->getImage(face), nullptr) << face;
    EXPECT_EQ(cube->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(cube, texture(buildUnit(unit, options)));
}

TEST_F(TextureBuilders, CubeMapWithoutImagesIsWhiteWithOneReport)
{
    zttest::LogRecorder log;
    zttest::FailureRecorder failures;
    auto built = buildUnit("<type>cubemap</type>", options);
    EXPECT_TRUE(built.error.empty());
    EXPECT_EQ(texture(built), StateAttributeFactory::instance()->whiteTexture2D());
    const auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Error::NotFound);
    EXPECT_EQ(reports[0].details, "No images defined for cube map");
    // The log line names the texture type and the pass, while the failure report has only the
    // reason. The line must also end with the path of the unit's property node, checked below.
    const auto lines = log.matching("using white for type 'cubemap' on 'p0', in ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no images defined for cube map"), std::string::npos);
    const std::string path = " in /texture-unit[0]";
    EXPECT_EQ(lines[0].substr(lines[0].size() - path.size()), path);
}

TEST_F(TextureBuilders, ArraysLoadEveryLayerOrNone)
{
    // Layer 0 names its file directly and layer 1 takes it from the parameter "layer", so the
    // array is complete only when that parameter is defined.
    const std::string layers = "<image n=\"0\">grid.png</image><image n=\"1\"><use>layer</use></image>";
    auto built = buildUnit("<type>2d-array</type>" + layers, options, "<layer>other.png</layer>");
    auto* array = dynamic_cast<osg::Texture2DArray*>(texture(built));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->getNumImages(), 2u);
    EXPECT_EQ(array, texture(buildUnit("<type>2d-array</type>" + layers, options, "<layer>other.png</layer>")));

    // A layer that "use"s no parameter fails the array.
    zttest::LogRecorder log;
    zttest::FailureRecorder failures;
    // The parameters define "other" but not "layer", so layer 1 has no file. Layer 0 could still
    // be loaded, yet the whole array is given up and the unit gets neither a partial array nor the
    // white texture.
    auto missing = buildUnit("<type>2d-array</type>" + layers, options, "<other>x</other>");
    EXPECT_EQ(texture(missing), nullptr);
    EXPECT_EQ(log.count("failed to load effect texture file ''"), 1);
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].code, Error::BadData);
    EXPECT_NE(failures.reports()[0].details.find("layer 1 names no image"), std::string::npos);
}

TEST_F(TextureBuilders, LightSpriteIsOneImageOfSevenLevels)
{
    osg::Texture* a = texture(buildUnit("<type>light-sprite</type>"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, texture(buildUnit("<type>light-sprite</type>")));
    EXPECT_EQ(a->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP);

    // The argument is the power of two of the side: 6 gives 64 x 64 texels of one byte, 4096 in
    // all. The levels below add 1024 + 256 + 64 + 16 + 4 + 1, which makes 5461 bytes in seven
    // levels.
    osg::ref_ptr<osg::Image> image = makeLightSpriteImage(6);
    EXPECT_EQ(image->getTotalSizeInBytes(), 4096u);
    EXPECT_EQ(image->getTotalSizeInBytesIncludingMipmaps(), 5461u);
    EXPECT_EQ(image->getNumMipmapLevels(), 7u);
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_ALPHA));
    // With an even side the centre falls between texels 31 and 32, so both are at full strength.
    EXPECT_EQ(*image->data(31, 31), 255);
    EXPECT_EQ(*image->data(32, 32), 255);
    EXPECT_EQ(*image->data(0, 0), 0);
    EXPECT_EQ(*image->data(0, 31), 0); // past two thirds of the half-size
    EXPECT_GT(*image->data(20, 31), 0);
    EXPECT_EQ(image->getMipmapData(6)[0], 255); // the 1 x 1 level
}

TEST_F(TextureBuilders, SharedTexturesComeFromTheFactory)
{
    StateAttributeFactory* shared = StateAttributeFactory::instance();
    EXPECT_EQ(texture(buildUnit("<type>white</type>")), shared->whiteTexture2D());
    EXPECT_EQ(texture(buildUnit("<type>transparent</type>")), shared->transparentTexture2D());
    EXPECT_EQ(texture(buildUnit("<type>null-normalmap</type>")), shared->flatNormalMapTexture2D());
    // Without a size element the noise texture is 64 wide; the next check gets 32 through the
    // parameter "n".
    EXPECT_EQ(texture(buildUnit("<type>noise</type>")), shared->getNoiseTexture(64));
    EXPECT_EQ(texture(buildUnit("<type>noise</type><size><use>n</use></size>", nullptr, "<n>32</n>")),
              shared->getNoiseTexture(32));
    // An unknown type leaves the unit empty instead of turning it white.
    EXPECT_EQ(texture(buildUnit("<type>no-such-type</type>")), nullptr);
}

// Filter, wrap and mipmap function names are matched by case, and one unknown name is enough to
// replace the whole texture with white, although the image itself could be loaded. The internal
// format is more lenient: there an unknown word just counts as not normalized.
TEST_F(TextureBuilders, BadNamesGiveWhite)
{
    for (const char* unit : {"<image>grid.png</image><filter>Linear</filter>",
                             "<image>grid.png</image><wrap-t>Repeat</wrap-t>",
                             "<image>grid.png</image><mipmap-control><function-g>mean</function-g></mipmap-control>"}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(texture(buildUnit(unit, options)), StateAttributeFactory::instance()->whiteTexture2D());
    }
}

// Calls makeTexTuple itself, so that the fields can be read before any texture is made from them.
// Wrap-t goes through a parameter, the mipmap function and the format are given in place, and the
// wrap-s and filter values expected here are the defaults for elements left out.
TEST_F(TextureBuilders, KeysReadEveryFieldThroughParameters)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    osg::ref_ptr<Effect> effect = new Effect;
    effect->parametersProp = root->getNode("parameters", true);
    effect->parametersProp->setStringValue("wrap", "clamp-to-border");
    ZTPropertyNode* unit = root->getNode("unit", true);
    unit->getNode("wrap-t/use", true)->setStringValue("wrap");
    unit->setStringValue("mipmap-control/function-r", "sum");
    unit->setStringValue("internal-format", "normalized");
    TextureKey key = makeTexTuple(effect.get(), unit, nullptr, "2d");
    EXPECT_EQ(key.wrapT, GLenum(GL_CLAMP_TO_BORDER));
    EXPECT_EQ(key.wrapS, GLenum(GL_CLAMP));
    EXPECT_EQ(key.minFilter, GLenum(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(key.magFilter, GLenum(GL_LINEAR));
    EXPECT_EQ(key.mipmap, effect::MipmapControl(effect::MIPMAP_SUM, 0, 0, 0));
    EXPECT_TRUE(key.normalized);
    EXPECT_TRUE(key.image.empty());
    EXPECT_EQ(key.type, "2d");
}

TEST_F(TextureBuilders, StateSetTexturesBecomeParameters)
{
    struct Case {
        const char* name;
        osg::ref_ptr<osg::Texture> texture;
        bool result;
        const char* type;
    };
    osg::ref_ptr<osg::Texture2D> withImage = new osg::Texture2D(new osg::Image);
    withImage->getImage()->setFileName("Textures/wood.png");
    withImage->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    withImage->setWrap(osg::Texture::WRAP_T, osg::Texture::MIRROR);
    // This is no wrap mode that has a name, and is there to see what is written for such a value.
    withImage->setWrap(osg::Texture::WRAP_R, osg::Texture::WrapMode(0x1234));
    const Case cases[] = {{"none", nullptr, false, ""},
                          {"1d", new osg::Texture1D, false, ""},
                          {"2d without image", new osg::Texture2D, false, "white"},
                          {"2d", withImage, true, "2d"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
        if (c.texture) ss->setTextureAttribute(0, c.texture.get());
        ZTSharedPtr<ZTPropertyNode> params = new ZTPropertyNode;
        EXPECT_EQ(buildTextureParametersFromStateSet(params.get(), ss.get()), c.result);
        // The fallback of -1 tells a unit that was written as 0 from one that was not written,
        // also in the rows that return false.
        EXPECT_EQ(params->getIntValue("texture/unit", -1), 0);
        // The fallback is the opposite of what is expected, so a missing "active" node fails: for
        // "none" it would read true where false is wanted.
        EXPECT_EQ(params->getBoolValue("texture/active", !c.result), c.result);
        // A 2D texture without an image is given the type "white" although the function returns
        // false.
        EXPECT_EQ(params->getStringValue("texture/type"), c.type);
    }
    ZTSharedPtr<ZTPropertyNode> params = new ZTPropertyNode;
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    ss->setTextureAttribute(0, withImage.get());
    buildTextureParametersFromStateSet(params.get(), ss.get());
    EXPECT_EQ(params->getStringValue("texture/image"), "Textures/wood.png");
    EXPECT_EQ(params->getStringValue("texture/filter"), "nearest");
    EXPECT_EQ(params->getStringValue("texture/mag-filter"), "linear");
    EXPECT_EQ(params->getStringValue("texture/wrap-s"), "clamp");
    EXPECT_EQ(params->getStringValue("texture/wrap-t"), "mirror");
    EXPECT_EQ(params->getStringValue("texture/wrap-r"), "");
    // An empty string is also what a missing node would read as, so the node's presence is checked
    // separately: an unnamed mode leaves a node with an empty value.
    EXPECT_TRUE(params->getNode("texture/wrap-r") != nullptr);
}

TEST(CopyImageRegion, RegionsBeyondEitherImageCopyNothing)
{
    auto source = zttest::makeImage(4, 4, GL_LUMINANCE, [](int x, int y, int) { return (unsigned char)(y * 4 + x); });
    osg::ref_ptr<osg::Image> target = zttest::makeImage(2, 2, GL_LUMINANCE, [](int, int, int) { return 99; });
    // The arguments are the source corner, the size and then the target corner. Texel (x, y) holds
    // y * 4 + x, so the region from (2, 1) starts with 1 * 4 + 2 = 6 and ends at (3, 2) with 2 * 4
    // + 3 = 11.
    EXPECT_TRUE(copyImageRegion(source.get(), 2, 1, 2, 2, target.get(), 0, 0));
    EXPECT_EQ(*target->data(0, 0), 6);
    EXPECT_EQ(*target->data(1, 1), 11);
    // Columns 3 and 4 are asked of a source that ends at column 3. In the next call it is the
    // target that is too narrow, as 1 + 2 goes past its width of 2.
    EXPECT_FALSE(copyImageRegion(source.get(), 3, 0, 2, 2, target.get(), 0, 0));
    EXPECT_FALSE(copyImageRegion(source.get(), 0, 0, 2, 2, target.get(), 1, 0));
}

} // namespace
