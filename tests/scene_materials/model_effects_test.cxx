// Effects on loaded models: the default effect, effects by object name,
// shared geodes, and the effect of a terrain material at the model's place.
#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/Material>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/model/modellib.hxx>

#include <support/partial_data_root.hxx>

#include "material_support.hxx"

using namespace mattest;
using zentor::EffectGeode;

namespace {

std::string modelFile() { return std::string(ZT_TEST_DATA_DIR) + "/scene_materials/twogroups.ac"; }

// Every effect geode below the node, once each.
void collect(osg::Node* node, std::vector<EffectGeode*>& out)
{
    // The walk stops at an effect geode and does not enter it. A geode reached through two parents
    // is found again in the list and skipped, so the sizes the tests check count distinct geodes,
    // in the order they are first met.
    if (auto* eg = dynamic_cast<EffectGeode*>(node)) {
        if (std::find(out.begin(), out.end(), eg) == out.end()) out.push_back(eg);
        return;
    }
    if (osg::Group* g = node->asGroup())
        for (unsigned i = 0; i < g->getNumChildren(); ++i) collect(g->getChild(i), out);
}

std::vector<EffectGeode*> effectGeodes(osg::Node* node)
{
    std::vector<EffectGeode*> out;
    // A null node gives an empty list, so a failed load shows up as a wrong count instead of a
    // crash.
    if (node) collect(node, out);
    return out;
}

// The texture unit of the terrain effect is in the merged tree.
// Which base an effect was derived from, told by the vertex shader of its
// first technique.
bool usesShader(const zentor::Effect* effect, const std::string& shader)
{
    // A null effect, or one without a property tree, gives false. The path has no indices, so each
    // step takes the first child of that name, here the first pass of the first technique.
    return effect && effect->root &&
           effect->root->getStringValue("technique/pass/program/vertex-shader") == shader;
}

bool isTerrainEffect(const zentor::Effect* effect)
{
    return usesShader(effect, "Shaders/terrain-default.vert");
}

bool isModelDefault(const zentor::Effect* effect)
{
    return usesShader(effect, "Shaders/model-default.vert");
}

ZTSharedPtr<ZTPropertyNode> tree(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> node = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), node.get(), 0, true);
    return node;
}

// The state set with its material matters: a geode without any state set is left alone by
// instantiateEffects, as the bare model in ObjectNamesDefaultsAndSharedGeodes shows. The single
// empty geometry gives the geode something to carry over.
osg::ref_ptr<osg::Geode> litGeode()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::Geometry);
    geode->getOrCreateStateSet()->setAttribute(new osg::Material);
    return geode;
}

class ModelEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& paths = osgDB::Registry::instance()->getDataFilePathList();
        // The registry and its path list last for the whole process while SetUp runs before each
        // test, so the search keeps the data directory from being added again every time.
        if (std::find(paths.begin(), paths.end(), ZT_DATA_DIR) == paths.end()) paths.push_back(ZT_DATA_DIR);
        root = new ZTPropertyNode;
        ZTModelLib::setPropertyRoot(root.get());
        options = dataOptions(root.get());
        // Without the object cache each read builds a new model. A cached one could carry effects
        // made under another test's options.
        options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    }
    ZTSharedPtr<ZTPropertyNode> root;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options;
};

} // namespace

TEST_F(ModelEffects, LoadedModelsDrawWithTheModelDefault)
{
    // This call gets only the property root, not the fixture's options, so no material library or
    // material name is involved. That is why materialOfNode finds nothing for the geodes below.
    osg::ref_ptr<osg::Node> model = ZTModelLib::loadModel(modelFile(), root.get());
    ASSERT_TRUE(model.valid());
    const auto geodes = effectGeodes(model.get());
    ASSERT_EQ(geodes.size(), 2u);
    for (EffectGeode* eg : geodes) {
        EXPECT_TRUE(isModelDefault(eg->getEffect()));
        EXPECT_EQ(ZTMaterialLib::materialOfNode(eg), nullptr);
    }
}

TEST_F(ModelEffects, MaterialEffectsOfTheOptionsMaterial)
{
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    options->setMaterialLib(lib.get());
    options->setMaterialName("Grass");
    // The library, the name and the location only say which material is wanted; this switch asks
    // the reader to apply its effect. The file is the same as in the test above, so the change
    // from the model shaders to the terrain shaders comes from these options.
    options->setMakeMaterialEffects(true);
    options->setLocation(ZTGeod::fromDeg(1, 2));
    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(modelFile(), options.get());
    ASSERT_TRUE(model.valid());
    const auto geodes = effectGeodes(model.get());
    ASSERT_EQ(geodes.size(), 2u);
    for (EffectGeode* eg : geodes) EXPECT_TRUE(isTerrainEffect(eg->getEffect()));
}

TEST_F(ModelEffects, AnUnknownMaterialIsLoggedAndReported)
{
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    options->setMaterialLib(lib.get());
    options->setMaterialName("granite");
    std::vector<std::pair<int, std::string>> reports;
    zentor::setFailureReportCallback(
        [&](zentor::ErrorCode code, zentor::FailureType type, const std::string& details, const zt_location&) {
            // Code and type are packed into one integer so that a single comparison checks both.
            // The expected value further down is built with the same formula, so the two must
            // change together.
            reports.emplace_back(code * 100 + type, details);
        });
    zttest::LogRecorder log;
    osg::ref_ptr<osg::Node> group = new osg::Group;
    static_cast<osg::Group*>(group.get())->addChild(litGeode());
    osg::ref_ptr<osg::Node> result = zentor::instantiateMaterialEffects(group.get(), options.get(), ZTPath());
    // The callback holds a reference to the local list of reports, so it is removed before the
    // first ASSERT, which could leave the function early.
    zentor::setFailureReportCallback(nullptr);
    EXPECT_TRUE(hasExact(log, ZT_ALERT, "Unable to get effect for granite"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, zentor::Error::NotFound * 100 + zentor::Failure::ShaderEffect);
    // The report names the material with a "material:" prefix that the log line does not have, so
    // the two texts are checked separately.
    EXPECT_EQ(reports[0].second, "Unable to get effect for material:granite");
    const auto geodes = effectGeodes(result.get());
    ASSERT_EQ(geodes.size(), 1u);
    // An unknown material does not cost the geode its effect: it falls back to the model default.
    EXPECT_TRUE(isModelDefault(geodes[0]->getEffect()));
}

TEST_F(ModelEffects, ObjectNamesDefaultsAndSharedGeodes)
{
    // Two named groups sharing one geode, and a third group with its own.
    osg::ref_ptr<osg::Geode> shared = litGeode();
    osg::ref_ptr<osg::Geode> own = litGeode();
    // The geode carries the name "third" but its parent group stays unnamed, although the first
    // tree lists that name. This separates matching by group name from matching by geode name.
    own->setName("third");
    osg::ref_ptr<osg::Group> model = new osg::Group;
    osg::ref_ptr<osg::Group> left = new osg::Group, right = new osg::Group, third = new osg::Group;
    left->setName("left");
    right->setName("right");
    left->addChild(shared);
    right->addChild(shared);
    third->addChild(own);
    model->addChild(left);
    model->addChild(right);
    model->addChild(third);

    // Both trees name "left", and the first one wins, giving it the terrain effect. The false
    // default keeps that first tree from becoming the fallback as well; otherwise the third geode
    // would end up with terrain too.
    PropertyList trees = {
        tree("<inherits-from>Effects/terrain-default</inherits-from><object-name>left</object-name>"
             "<object-name>third</object-name><default>false</default>"),
        tree("<inherits-from>Effects/model-default</inherits-from><object-name>left</object-name>"),
    };
    osg::ref_ptr<osg::Node> result = zentor::instantiateEffects(model.get(), trees, options.get(), ZTPath());
    ASSERT_TRUE(result.valid());
    // The effects go into a new tree with a root of its own, so callers must go on with the
    // returned node and not with the model they passed in.
    EXPECT_NE(result.get(), model.get());
    // The trees lose their "default" and "object-name" children.
    EXPECT_FALSE(trees[0]->hasChild("default"));
    EXPECT_FALSE(trees[0]->hasChild("object-name"));
    EXPECT_FALSE(trees[1]->hasChild("object-name"));

    osg::Group* top = result->asGroup();
    ASSERT_EQ(top->getNumChildren(), 3u);
    auto* leftGeode = dynamic_cast<EffectGeode*>(top->getChild(0)->asGroup()->getChild(0));
    auto* rightGeode = dynamic_cast<EffectGeode*>(top->getChild(1)->asGroup()->getChild(0));
    auto* thirdGeode = dynamic_cast<EffectGeode*>(top->getChild(2)->asGroup()->getChild(0));
    ASSERT_TRUE(leftGeode && rightGeode && thirdGeode);
    // Replaced once: the first group to reach it decides its effect.
    EXPECT_EQ(leftGeode, rightGeode);
    EXPECT_TRUE(isTerrainEffect(leftGeode->getEffect()));
    // A named geode under an unnamed group keeps the default.
    EXPECT_TRUE(isModelDefault(thirdGeode->getEffect()));

    // A model without state sets comes back as it is.
    osg::ref_ptr<osg::Group> bare = new osg::Group;
    bare->addChild(new osg::Geode);
    PropertyList none;
    // With no state set below it there is nothing to turn into an effect, so the very same pointer
    // is returned and not a copy.
    EXPECT_EQ(zentor::instantiateEffects(bare.get(), none, options.get(), ZTPath()).get(), bare.get());
}

TEST_F(ModelEffects, TheLaterDefaultWinsAndNullOptionsUseTheModelDefault)
{
    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->addChild(litGeode());
    // Neither tree names an object, so both compete only for the role of fallback. The second
    // replaces the first, and the geode gets the terrain shaders.
    PropertyList trees = {
        tree("<inherits-from>Effects/model-default</inherits-from><default>true</default>"),
        tree("<inherits-from>Effects/terrain-default</inherits-from><default>true</default>"),
    };
    osg::ref_ptr<osg::Node> result = zentor::instantiateEffects(model.get(), trees, options.get(), ZTPath());
    // The at call throws on an empty list, so a missing geode fails the test instead of reading
    // past the end.
    EXPECT_TRUE(isTerrainEffect(effectGeodes(result.get()).at(0)->getEffect()));

    osg::ref_ptr<osg::Group> other = new osg::Group;
    other->addChild(litGeode());
    PropertyList none;
    osg::ref_ptr<osg::Node> plain = zentor::instantiateEffects(other.get(), none, nullptr, ZTPath());
    const auto geodes = effectGeodes(plain.get());
    ASSERT_EQ(geodes.size(), 1u);
    EXPECT_TRUE(isModelDefault(geodes[0]->getEffect()));
}

// A data root without the shaders of its effects (only the effect files):
// a model keeps its geometry, its geodes without effects, and so does a
// wrapper that gives one object an effect of its own.
TEST(ModelEffectsWithoutShaders, ModelsLoadWithTheirGeometry)
{
    zttest::PartialDataRoot root({"Effects/schemes.xml", "Effects/model-default.eff", "Effects/chrome.eff"}, "");
    // The model is copied next to the wrapper inside the partial root, because the wrapper names
    // it by the bare file name "twogroups.ac".
    const std::string model = root.dir.write("Models/twogroups.ac", zttest::readFile(modelFile()));
    const std::string wrapper = root.dir.write("Models/wrapped.xml", R"(<?xml version="1.0"?>
<PropertyList>
  <path>twogroups.ac</path>
  <effect><inherits-from>Effects/chrome</inherits-from><object-name>left</object-name></effect>
</PropertyList>)");
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = root.options;
    options->setMakeEffects(true);
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    std::vector<std::string> reports;
    zentor::setFailureReportCallback(
        [&](zentor::ErrorCode, zentor::FailureType, const std::string& details, const zt_location&) {
            reports.push_back(details);
        });
    for (const std::string& file : {model, wrapper}) {
        SCOPED_TRACE(file);
        // Clearing per file makes the plain model and the wrapper each prove that a missing shader
        // is reported. Otherwise the reports of the first would satisfy the check for the second.
        reports.clear();
        osg::ref_ptr<osg::Node> loaded = osgDB::readRefNodeFile(file, options.get());
        ASSERT_TRUE(loaded.valid());
        const auto geodes = effectGeodes(loaded.get());
        ASSERT_EQ(geodes.size(), 2u);
        for (EffectGeode* eg : geodes) {
            // The geodes are still replaced by effect geodes, which is why two are found, but they
            // hold no effect. The drawable count shows that the geometry was carried over all the
            // same.
            EXPECT_EQ(eg->getEffect(), nullptr);
            EXPECT_EQ(eg->getNumDrawables(), 1u);
        }
        bool shaderReported = false;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Other reports may appear as well; one with this prefix is enough.
        for (const std::string& text : reports) shaderReported |= text.rfind("Couldn't locate shader:", 0) == 0;
        EXPECT_TRUE(shaderReported) << testing::PrintToString(reports);
    }
    zentor::setFailureReportCallback(nullptr);
}

TEST(LoadTexture2D, WrapsAndCompression)
{
    const std::string file = std::string(ZT_DATA_DIR) + "/Textures/Terrain/grass.png";
    // The last two arguments differ on purpose: true has to show in the S wrap and false in the T
    // wrap, so a mix-up of the two would be noticed below.
    osg::ref_ptr<osg::Texture2D> texture = zentor::loadTexture2DFromFile(true, file, nullptr, true, false);
    ASSERT_TRUE(texture.valid());
    EXPECT_NE(texture->getImage(), nullptr);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), 0x2901);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_T), 0x2900);
    EXPECT_EQ(texture->getDataVariance(), osg::Object::STATIC);
    // An 8 x 8 image stays uncompressed.
    EXPECT_EQ(texture->getInternalFormatMode(), osg::Texture::USE_IMAGE_DATA_FORMAT);
    osg::ref_ptr<osg::Texture2D> missing =
        zentor::loadTexture2DFromFile(false, "no/such/file.png", nullptr, false, false);
    // A missing file gives a texture without an image, not a null pointer, so callers have to look
    // at the image to notice the failure.
    ASSERT_TRUE(missing.valid());
    EXPECT_EQ(missing->getImage(), nullptr);
}
