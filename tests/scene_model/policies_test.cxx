// The load policies on their own: archive paths and substitutes, texture
// names, data variance and compression, unwrapping, and tile databases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgTerrain/Terrain>

#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include "capture.hxx"
#include "model_helpers.hxx"
#include "tests/support/temp_dir.hxx"

namespace {

using namespace zentor;

// Tests the steps of a model load one by one, then some of them together through osgDB. Functions
// on names are run over tables of input and expected text. Process, optimise and tree policies are
// called directly on nodes built in memory by textureWithImage and triangleGeode. The remaining
// tests write or copy a model into a scratch directory and read it back, so the result shows what
// the callback for that extension does. ZTRenderFeatures is shared by the whole program, so a test
// that changes it saves the old values and puts them back.
TEST(ArchivePath, MissingFilesAreLookedForInTheDirectoryArchive)
{
    // The text up to the last slash becomes the archive and the rest is the entry in it:
    // a/b/c/d.osgb splits into a/b/c and d.osgb and gives a/b/c.zip/d.osgb. The outer directories
    // a and b stay plain.
    const std::pair<const char*, const char*> cases[] = {
        {"Models/Foo/bar.ive", "Models/Foo.zip/bar.ive"},
        {"Models/Foo/bar.ac", "Models/Foo.zip/bar.ac"},
        {"a/b/c/d.osgb", "a/b/c.zip/d.osgb"},
        {"Models/Foo.zip/bar.ac", "Models/Foo.zip/bar.ac"}, // names a zip already
        {"x.zipper/y.ac", "x.zipper/y.ac"},                 // ".zip" anywhere counts
    };
    for (const auto& [name, archive] : cases)
        EXPECT_EQ(registry_detail::archivePathFor(name), archive) << name;
}

TEST(SpelledFunctionName, TemplateParametersBecomeTheirArguments)
{
    // The pretty text has GCC's form, with the bindings in "[with ...]" parted by semicolons. The
    // comma in ns::Y<int, 2> therefore belongs to the argument of B and must not end it. The
    // return type and parameter list of the pretty text do not reach the result.
    const struct {
        const char* qualified;
        const char* pretty;
        const char* spelled;
    } cases[] = {
        {"ns::C<A, B>::f", "static int ns::C<A, B>::f(int) [with A = ns::X; B = ns::Y<int, 2>]",
         "ns::C<ns::X, ns::Y<int, 2>>::f"},
        {"ns::C<A>::f", "void ns::C<A>::f() [with A = ns::X; std::string = std::basic_string<char>]",
         "ns::C<ns::X>::f"},
        {"ns::plain", "void ns::plain()", "ns::plain"},                 // no template
        {"ns::C<A>::f", "void ns::C<A>::f() [with B = int]", "ns::C<A>::f"}, // unbound stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry_detail::spelledFunctionName(c.qualified, c.pretty), c.spelled) << c.pretty;
}

TEST(ArchiveSubstitutePolicy, TileDatabasePathsLoseTheirRootDirectory)
{
    ArchiveSubstitutePolicy policy("osgb");
    // A path is converted when it has the three markers tq_, .zip and _root_L0_X0_Y0. The
    // directory that ends in the root marker is dropped and what follows it is kept, so
    // d/tq_a.zip/a_root_L0_X0_Y0/b/c.osgb becomes d/tq_a.zip/b/c.osgb. An empty result means that
    // there is no substitute.
    const std::pair<const char*, const char*> cases[] = {
        {"tq_w010n50.zip/tq_w010n50_root_L0_X0_Y0/tile.osgb", "tq_w010n50.zip/tile.osgb"},
        {"d/tq_a.zip/a_root_L0_X0_Y0/b/c.osgb", "d/tq_a.zip/b/c.osgb"},
        {"tq_w010n50.zip/tile.osgb", ""},                  // no root marker
        {"tq_w010n50/x_root_L0_X0_Y0/tile.osgb", ""},      // no archive
        {"w010n50.zip/x_root_L0_X0_Y0/tile.osgb", ""},     // no tq_
        {"TQ_w.zip/x_root_L0_X0_Y0/tile.osgb", ""},        // markers are case-sensitive
    };
    scenetest::LogCapture log;
    for (const auto& [name, result] : cases) EXPECT_EQ(policy.substitute(name, nullptr), result) << name;
    EXPECT_EQ(log.count("Converted path tq_w010n50.zip/tq_w010n50_root_L0_X0_Y0/tile.osgb to "
                        "tq_w010n50.zip/tile.osgb"),
              1);
}

TEST(ModelCacheKey, PlainLoadsUseTheNameAlone)
{
    EXPECT_EQ(modelCacheKey("a.ac", nullptr), "a.ac");
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options;
    EXPECT_EQ(modelCacheKey("a.ac", plain.get()), "a.ac");
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setMaterialName("granite"); // unused without material effects
    EXPECT_EQ(modelCacheKey("a.ac", options.get()), "a.ac");
    // From here the key must differ from the bare name, or a model built with effects could be
    // served to a load that asked for none.
    options->setMakeEffects(true);
    EXPECT_NE(modelCacheKey("a.ac", options.get()), "a.ac");
}

// Makes a texture whose size and image name the caller picks. The size matters to the compression
// test and the name to the naming test. Variance is set to UNSPECIFIED so that a later STATIC can
// be put down to the policy.
osg::ref_ptr<osg::Texture2D> textureWithImage(int s, int t, const std::string& file)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    image->setFileName(file);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    texture->setDataVariance(osg::Object::UNSPECIFIED);
    return texture;
}

TEST(DefaultProcessPolicy, UnnamedTexturesTakeTheirImageName)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geode->addDrawable(geometry);
    auto onGeode = textureWithImage(4, 4, "geode.png");
    auto onDrawable = textureWithImage(4, 4, "drawable.png");
    auto named = textureWithImage(4, 4, "image.png");
    named->setName("keep");
    osg::ref_ptr<osg::Texture2D> imageless = new osg::Texture2D;
    // The textures are spread over the state sets of the geode and of its drawable, so both places
    // have to be visited. On the drawable the texture without an image sits in unit 0, before the
    // one in unit 1, and must not end the walk early.
    geode->getOrCreateStateSet()->setTextureAttribute(0, onGeode);
    geode->getStateSet()->setTextureAttribute(2, named);
    geometry->getOrCreateStateSet()->setTextureAttribute(1, onDrawable);
    geometry->getStateSet()->setTextureAttribute(0, imageless);

    DefaultProcessPolicy policy("");
    EXPECT_EQ(policy.process(geode.get(), "x", nullptr), geode.get());
    EXPECT_EQ(onGeode->getName(), "geode.png");
    EXPECT_EQ(onDrawable->getName(), "drawable.png");
    EXPECT_EQ(named->getName(), "keep");
    // With no image there is no file name to take, so the name stays empty.
    EXPECT_EQ(imageless->getName(), "");
}

TEST(OptimizeModelPolicy, TexturesGetStaticVarianceAndCompressionFrom32Pixels)
{
    ZTRenderFeatures* features = ZTRenderFeatures::instance();
    const int32_t oldCompression = features->getTextureCompression();
    features->setTextureCompression(2); // DXT1
    struct Case {
        int s, t;
        bool compressed;
    };
    // Both sides have to reach 32: 16x64 fails on its width although its height is ample, 64x16
    // fails the other way round, and 31x32 is one pixel short.
    const Case cases[] = {{16, 64, false}, {64, 16, false}, {32, 32, true}, {31, 32, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.s) + "x" + std::to_string(c.t));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(new osg::Geometry);
        auto texture = textureWithImage(c.s, c.t, "t.png");
        geode->getOrCreateStateSet()->setTextureAttribute(0, texture);
        OptimizeModelPolicy policy("");
        policy.optimize(geode.get(), "model", nullptr);
        EXPECT_EQ(texture->getDataVariance(), osg::Object::STATIC);
        EXPECT_EQ(geode->getStateSet()->getDataVariance(), osg::Object::STATIC);
        EXPECT_EQ(texture->getInternalFormatMode(), c.compressed
                                                        ? osg::Texture::USE_S3TC_DXT1_COMPRESSION
                                                        : osg::Texture::USE_IMAGE_DATA_FORMAT);
    }
    // Dynamic textures are left alone.
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // At 64x64 this texture is large enough for compression, so an unchanged format can only be
    // due to its DYNAMIC variance.
    auto dynamicTexture = textureWithImage(64, 64, "d.png");
    dynamicTexture->setDataVariance(osg::Object::DYNAMIC);
    geode->getOrCreateStateSet()->setTextureAttribute(0, dynamicTexture);
    OptimizeModelPolicy("").optimize(geode.get(), "model", nullptr);
    EXPECT_EQ(dynamicTexture->getDataVariance(), osg::Object::DYNAMIC);
    EXPECT_EQ(dynamicTexture->getInternalFormatMode(), osg::Texture::USE_IMAGE_DATA_FORMAT);
    // The checks above are EXPECTs, which carry on after a failure, so the old setting is put back
    // even when one of them fails. An ASSERT there would return first and leave DXT1 on for later
    // tests.
    features->setTextureCompression(oldCompression);
}

// The first vertex, (1, 2, 3), has three different coordinates so that a change of axes shows.
// Turned from y-up to z-up it becomes (1, -3, 2), the value the tests below look for.
osg::ref_ptr<osg::Geode> triangleGeode(const std::string& name)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back({1, 2, 3});
    vertices->push_back({4, 2, 3});
    vertices->push_back({1, 5, 3});
    geometry->setVertexArray(vertices);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(geometry);
    return geode;
}

TEST(OSGOptimizePolicy, TileDatabaseTerrainGetsTheTechniqueAndNoOptimizer)
{
    zttest::TempDir dir("zt-scene-model");
    osg::ref_ptr<osgTerrain::Terrain> terrain = new osgTerrain::Terrain;
    terrain->addChild(triangleGeode("in-terrain"));
    const std::string path = dir.path() + "/tq_w010n50.osgt";
    ASSERT_TRUE(osgDB::writeNodeFile(*terrain, path));

    ZTRenderFeatures* features = ZTRenderFeatures::instance();
    const float oldRatio = features->getTerrainSampleRatio();
    const float oldScale = features->getTerrainVerticalScale();
    features->setTerrainSampleRatio(0.5f);
    features->setTerrainVerticalScale(2.0f);
    // Ratio and scale are put back right after this read, before the checks. The loaded terrain
    // must therefore have taken 0.5 and 2.0 during the load, not when it is asked for them later.
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
    features->setTerrainSampleRatio(oldRatio);
    features->setTerrainVerticalScale(oldScale);

    // No optimiser: unwrapping takes the axis rotation off again.
    auto* loaded = dynamic_cast<osgTerrain::Terrain*>(node.get());
    // The terrain itself has to be the top node. A transform left above it would make this cast
    // fail, and the message then prints the class that came back.
    ASSERT_NE(loaded, nullptr) << (node ? node->className() : "null");
    EXPECT_FLOAT_EQ(loaded->getSampleRatio(), 0.5f);
    EXPECT_FLOAT_EQ(loaded->getVerticalScale(), 2.0f);
    auto* technique = dynamic_cast<VPBTechnique*>(loaded->getTerrainTechniquePrototype());
    ASSERT_NE(technique, nullptr);
    // The technique keeps the path of the file it came from together with load options of its own,
    // both checked here because they outlast the read.
    EXPECT_EQ(technique->getFileName(), path);
    ASSERT_NE(technique->getOptions(), nullptr);
    EXPECT_EQ(technique->getOptions()->getLocation().getElevationM(), 0.0);
}

TEST(OSGOptimizePolicy, OtherOsgtModelsAreTurnedAndOptimised)
{
    zttest::TempDir dir("zt-scene-model");
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->setName("kept");
    root->addChild(triangleGeode("a"));
    const std::string path = dir.path() + "/model.osgt";
    ASSERT_TRUE(osgDB::writeNodeFile(*root, path));
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
    ASSERT_TRUE(node);
    // The named root stops the unwrapping; the rotation went into the vertices.
    EXPECT_EQ(node->getName(), "kept");
    // The geode is looked for directly under the root. A transform left between the two would make
    // asGeode return null.
    osg::Geode* geode = node->asGroup()->getChild(0)->asGeode();
    ASSERT_TRUE(geode);
    auto* vertices =
        dynamic_cast<osg::Vec3Array*>(geode->getDrawable(0)->asGeometry()->getVertexArray());
    ASSERT_TRUE(vertices);
    // The vertex (1, 2, 3) is now (1, -3, 2): the new y is the old z negated and the new z is the
    // old y. The tolerance allows for rounding in the rotation.
    EXPECT_NEAR((*vertices)[0].y(), -3.0f, 1e-5f);
    EXPECT_NEAR((*vertices)[0].z(), 2.0f, 1e-5f);
}

TEST(OSGOptimizePolicy, GroupWithTwoChildrenIsNotUnwrapped)
{
    zttest::TempDir dir("zt-scene-model");
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(triangleGeode("a"));
    root->addChild(triangleGeode("b"));
    const std::string path = dir.path() + "/two.osgt";
    ASSERT_TRUE(osgDB::writeNodeFile(*root, path));
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
    ASSERT_TRUE(node && node->asGroup());
    // This root has no name, unlike the one in the test above, so the name cannot be what saves
    // it. Taking it off would leave two nodes where a load returns one.
    EXPECT_EQ(node->asGroup()->getNumChildren(), 2u);
}

// What each extension's callback does with the same triangle: the axis
// rotation of AC, IVE and the native formats, and the object cache.
TEST(ModelRegistryCallbacks, EachFormatGetsItsPolicies)
{
    // rotated tells whether the triangle comes back turned, cached whether a second read returns
    // the very same node.
    struct Case {
        const char* ext;
        bool rotated;
        bool cached;
    };
    const Case cases[] = {
        {"osgt", true, false}, {"osgb", true, false}, {"ive", true, true},
        {"obj", true, true}, // the obj plug-in turns its files itself; we add nothing
        {"osg", false, true},
    };
    zttest::TempDir dir("zt-scene-model");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        // The extension is part of the path, so the formats do not find each other's models in the
        // object cache.
        const std::string path = dir.path() + "/tri." + c.ext;
        osg::ref_ptr<osg::Group> root = new osg::Group;
        root->setName("root");
        root->addChild(triangleGeode("tri"));
        ASSERT_TRUE(osgDB::writeNodeFile(*root, path));
        osg::ref_ptr<osg::Node> first = osgDB::readRefNodeFile(path);
        ASSERT_TRUE(first);
        EXPECT_EQ(scenetest::hasVertex(first.get(), osg::Vec3(1, -3, 2)), c.rotated);
        // Checked together with the line above, so that exactly one of the two forms is present: a
        // model holding both the turned and the unturned triangle would fail.
        EXPECT_EQ(scenetest::hasVertex(first.get(), osg::Vec3(1, 2, 3)), !c.rotated);
        osg::ref_ptr<osg::Node> second = osgDB::readRefNodeFile(path);
        EXPECT_EQ(second.get() == first.get(), c.cached);
    }
}

TEST(BVHPolicies, LeafTreesOnGeodesGroupTreesAtTheRoot)
{
    // Builds a new model for each policy, since the policies attach records to the nodes they are
    // given and a leftover one would spoil the next check.
    auto model = [] {
        osg::ref_ptr<osg::Group> root = new osg::Group;
        root->addChild(triangleGeode("a"));
        root->addChild(triangleGeode("b"));
        return root;
    };
    scenetest::LogCapture log;
    osg::ref_ptr<osg::Group> leaf = model();
    BuildLeafBVHPolicy("").buildBVH("leaf.ac", leaf.get());
    EXPECT_EQ(ZTSceneUserData::find(leaf.get()), nullptr);
    for (unsigned i = 0; i < 2; ++i) {
        const ZTSceneUserData* data = ZTSceneUserData::find(leaf->getChild(i));
        EXPECT_TRUE(data && data->getBVHNode()) << i;
    }
    osg::ref_ptr<osg::Group> group = model();
    BuildGroupBVHPolicy("").buildBVH("tile.bqx", group.get());
    const ZTSceneUserData* rootData = ZTSceneUserData::find(group.get());
    EXPECT_TRUE(rootData && rootData->getBVHNode());
    // The reverse of the leaf policy: the tree hangs at the root and the child has no record,
    // whereas above the geodes had records and the root had none.
    EXPECT_EQ(ZTSceneUserData::find(group->getChild(0)), nullptr);

    osg::ref_ptr<osg::Group> none = model();
    NoBuildBVHPolicy("").buildBVH("none.ac", none.get());
    EXPECT_EQ(ZTSceneUserData::find(none->getChild(0)), nullptr);

    EXPECT_EQ(log.count("Building leaf attached boundingvolume tree for \"leaf.ac\"."), 1);
    EXPECT_EQ(log.count("Building group attached boundingvolume tree for \"tile.bqx\"."), 1);
    EXPECT_EQ(log.count("Omitting boundingvolume tree for \"none.ac\"."), 1);
    for (const auto& line : log.entries()) {
        // rfind with position 0 can match only at the start of the text, so this tests for a
        // prefix.
        if (line.message.rfind("Building group", 0) == 0) {
            EXPECT_EQ(line.function, "zentor::BuildGroupBVHPolicy::buildBVH");
        }
    }
}

TEST(ModelRegistryCallbacks, UpperCaseAcGoesThroughTheDefaultCallback)
{
    zttest::TempDir dir("zt-scene-model");
    const std::string tri = std::string(ZT_TEST_DATA_DIR) + "/scene_model/tri.ac";
    const std::string upper = dir.path() + "/TRI.AC";
    // The paths stand in single quotes so that the shell takes a directory with spaces as one
    // word.
    ASSERT_EQ(std::system(("cp '" + tri + "' '" + upper + "'").c_str()), 0);
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(upper);
    ASSERT_TRUE(node);
    // No axis rotation outside the "ac" callback.
    const auto vertices = scenetest::verticesOf(node.get());
    ASSERT_FALSE(vertices.empty());
    // Compared exactly, without a tolerance, because no rotation has touched the numbers. The same
    // data read under the ac extension would start with (1, -3, 2).
    EXPECT_EQ(vertices[0], osg::Vec3(1, 2, 3));
}

} // namespace
