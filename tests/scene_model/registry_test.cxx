// Model loads through the model registry: axis rotation, bounding-volume
// trees, the object cache, substitutes, the AC fallback of XML models, the
// guard against exceptions and against loads that come back to a file they
// read, and the load options of the model library.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include <support/temp_dir.hxx>

#include "capture.hxx"
#include "tests/support/log_recorder.hxx"
#include "model_helpers.hxx"

namespace {

using zentor::ModelRegistry;
using zentor::ZTSceneUserData;

// Loads small models through ModelRegistry and ZTModelLib and judges the loads by the nodes that
// come back, the log lines and the reported failures. The ModelLoad fixture points the library at
// the test data once and empties the object cache before each test. Log and failure captures are
// set up before the loads they watch. Tests that need a special reader add it to osgDB's registry
// and take it out at the end. The last group checks which options the library hands to a reader,
// or leaves on paged and proxy nodes for a later load.
const std::string kDataDir = std::string(ZT_TEST_DATA_DIR) + "/scene_model";

// Loads in these tests use names relative to the data directory, such as tri.ac. The library
// starts with no default property root, which the tests on options at the end replace for
// themselves and then reset.
class ModelLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZTModelLib::init(kDataDir, nullptr); }
    // osgDB has one object cache for the whole program. Without this, a model loaded by an earlier
    // test could come straight from it, and the checks that count "Reading model" lines would
    // depend on the order of the tests.
    void SetUp() override { osgDB::Registry::instance()->clearObjectCache(); }
};

using scenetest::geodesOf;
using scenetest::hasVertex;

// Whether any geode of the model carries a static bounding-volume tree.
bool hasStaticTree(osg::Node* node)
{
    // A geode counts when it has a record and that record holds a BVHStaticGeometry; another kind
    // of tree is passed over. For a null model geodesOf returns an empty list, and the answer is
    // false.
    for (osg::Geode* geode : geodesOf(node)) {
        const ZTSceneUserData* data = ZTSceneUserData::find(geode);
        if (data && dynamic_cast<zentor::BVHStaticGeometry*>(data->getBVHNode())) return true;
    }
    return false;
}

// Options that start from the registry's own but make a load read its file instead of looking in
// the cache. The model read is still stored there, so a later load with caching allowed can find
// it.
osg::ref_ptr<zentor::ZTReaderWriterOptions> uncachedOptions()
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
        zentor::ZTReaderWriterOptions::createFrom(osgDB::Registry::instance()->getOptions());
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    return options;
}

TEST_F(ModelLoad, AcModelIsTurnedZUpAndGetsATreeOnItsGeode)
{
    osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel("tri.ac", nullptr);
    ASSERT_TRUE(node);
    // AC files are +Y up: (x, y, z) comes back as (x, -z, y).
    EXPECT_TRUE(hasVertex(node.get(), osg::Vec3(1, -3, 2)));
    // The unturned vertex must also be gone. Finding the turned one alone would not rule out a
    // model that holds both.
    EXPECT_FALSE(hasVertex(node.get(), osg::Vec3(1, 2, 3)));
    const auto geodes = geodesOf(node.get());
    ASSERT_EQ(geodes.size(), 1u);
    const ZTSceneUserData* data = ZTSceneUserData::find(geodes[0]);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(dynamic_cast<zentor::BVHStaticGeometry*>(data->getBVHNode()), nullptr);
}

TEST_F(ModelLoad, SecondLoadComesFromTheCacheWithoutANewTree)
{
    scenetest::LogCapture log;
    osg::ref_ptr<osg::Node> first = ZTModelLib::loadModel("tri.ac", nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(log.count("Reading model \"tri.ac\""), 1);
    EXPECT_EQ(log.count("Building leaf attached boundingvolume tree for \"tri.ac\"."), 1);
    // Cleared so that the counts below belong to the second load alone; otherwise the tree line of
    // the first load would make the zero check fail.
    log.clear();

    osg::ref_ptr<osg::Node> second = ZTModelLib::loadModel("tri.ac", nullptr);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(log.count("Got cached model \"tri.ac\""), 1);
    EXPECT_EQ(log.count("boundingvolume tree"), 0);
    for (const auto& line : log.entries())
        if (line.message == "Got cached model \"tri.ac\"") {
            // The count above has shown that there is one such line, so these checks do run and do
            // not pass merely because nothing matched.
            EXPECT_EQ(line.function, "zentor::DefaultCachePolicy::find");
            EXPECT_EQ(line.priority, ZT_BULK);
        }
}

// CACHE_NONE skips the lookup but not the store. Node a is read and stored, then b is read and
// stored over it under the same key, so the third load, which may look, returns b.
TEST_F(ModelLoad, CacheHintZeroReadsAgainButStillFillsTheCache)
{
    scenetest::LogCapture log;
    auto options = uncachedOptions();
    osg::ref_ptr<osg::Node> a = osgDB::readRefNodeFile("tri.ac", options.get());
    osg::ref_ptr<osg::Node> b = osgDB::readRefNodeFile("tri.ac", options.get());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(log.count("Reading model \"tri.ac\""), 2);
    // A load that may use the cache finds the last one.
    osg::ref_ptr<zentor::ZTReaderWriterOptions> cached =
        zentor::ZTReaderWriterOptions::createFrom(osgDB::Registry::instance()->getOptions());
    EXPECT_EQ(osgDB::readRefNodeFile("tri.ac", cached.get()).get(), b.get());
}

TEST_F(ModelLoad, CacheKeyKeepsLoadsWithDifferentEffectStepsApart)
{
    // Loads one file with the four settings that go into the cache key. The cache stays on, since
    // the test is about which loads share an entry.
    auto load = [](bool effects, bool materialEffects, const std::string& material,
                   const std::string& defaultEffect) {
        osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
            zentor::ZTReaderWriterOptions::createFrom(osgDB::Registry::instance()->getOptions());
        options->setMakeEffects(effects);
        options->setMakeMaterialEffects(materialEffects);
        options->setMaterialName(material);
        options->setDefaultEffect(defaultEffect);
        return osgDB::readRefNodeFile("tri.ac", options.get());
    };
    const std::string def = "Effects/model-default";
    osg::ref_ptr<osg::Node> plain = load(false, false, "", def);
    osg::ref_ptr<osg::Node> effects = load(true, false, "", def);
    osg::ref_ptr<osg::Node> otherDefault = load(true, false, "", "Effects/other");
    osg::ref_ptr<osg::Node> granite = load(false, true, "granite", def);
    osg::ref_ptr<osg::Node> sand = load(false, true, "sand", def);
    // Five loads give ten pairs, and no pair may share a node. The ref_ptrs above keep the models
    // alive, so an address cannot be reused and equal pointers would mean one shared model.
    const std::vector<osg::Node*> all = {plain.get(), effects.get(), otherDefault.get(),
                                         granite.get(), sand.get()};
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_NE(all[i], nullptr) << i;
        for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
    }
    // The same switches find their own model again; the location plays no part.
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
        zentor::ZTReaderWriterOptions::createFrom(osgDB::Registry::instance()->getOptions());
    // The default effect is left as the options come, so this load can match only if that equals
    // the value in def. The location set next differs from the earlier load and must not change
    // the key.
    options->setMakeEffects(true);
    options->setLocation(ZTGeod::fromDegM(10, 50, 100));
    EXPECT_EQ(osgDB::readRefNodeFile("tri.ac", options.get()).get(), effects.get());
    EXPECT_EQ(load(false, false, "", def).get(), plain.get());
}

struct BoundingVolumeCase {
    const char* value; // null: the key is not set
    bool tree;
};

TEST_F(ModelLoad, BoundingVolumesOffOnlyWhenExactlyOFF)
{
    // The value is compared as a whole and by case. "OFF " with a blank at the end, "off" and the
    // empty string all still build the tree, just like a key that is not set.
    const BoundingVolumeCase cases[] = {
        {nullptr, true}, {"OFF", false}, {"off", true}, {"Off", true},
        {"OFF ", true},  {"ON", true},   {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Each case has to read the file anew, because a model from the cache would bring along
        // whatever tree the earlier load had built.
        auto options = uncachedOptions();
        if (c.value) options->setPluginStringData("Zentor::BOUNDINGVOLUMES", c.value);
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile("tri.ac", options.get());
        ASSERT_TRUE(node);
        EXPECT_EQ(hasStaticTree(node.get()), c.tree);
    }
}

TEST_F(ModelLoad, OsgTwinReplacesTheAcFileAndGetsTheAcTreatment)
{
    scenetest::LogCapture log;
    osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel("twin/box.ac", nullptr);
    ASSERT_TRUE(node);
    const auto geodes = geodesOf(node.get());
    ASSERT_EQ(geodes.size(), 1u);
    // The geode's name tells which of the two files was read.
    EXPECT_EQ(geodes[0]->getName(), "osg-twin");
    // An .osg file loaded under its own name keeps its axes, as the unnamed.osg test shows. The
    // turn here comes from the load having been asked for as .ac.
    EXPECT_TRUE(hasVertex(node.get(), osg::Vec3(1, -3, 2)));
    EXPECT_TRUE(hasStaticTree(node.get()));
    // The tree and the cache go by the AC name.
    EXPECT_EQ(log.count("Building leaf attached boundingvolume tree for \"twin/box.ac\"."), 1);
    log.clear();
    EXPECT_EQ(ZTModelLib::loadModel("twin/box.ac", nullptr).get(), node.get());
    EXPECT_EQ(log.count("Got cached model \"twin/box.ac\""), 1);
}

TEST_F(ModelLoad, OsgTwinIsReadEvenWithoutTheAcFile)
{
    // Here the .osg twin exists and the .ac file does not. The load still succeeds, so the
    // substitute has to be looked for before a missing .ac file counts as a failure.
    osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel("twin/only.ac", nullptr);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getName(), "osg-only");
    EXPECT_TRUE(hasVertex(node.get(), osg::Vec3(1, -3, 2)));
}

TEST_F(ModelLoad, UnnamedModelIsNamedAfterItsPath)
{
    osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel("unnamed.osg", nullptr);
    ASSERT_TRUE(node);
    // The name is given only when the root has none: the model in the test above keeps its own
    // "osg-only".
    EXPECT_EQ(node->getName(), "Direct loaded model \"unnamed.osg\"");
    // Other formats keep their axes.
    EXPECT_TRUE(hasVertex(node.get(), osg::Vec3(1, 2, 3)));
}

struct XmlFallbackCase {
    const char* name;
    const char* acName; // null: no fallback
};

TEST_F(ModelLoad, MissingXmlUnderModelsIsRetriedAsAc)
{
    // The first case has a dot in its directory, a.b, so the suffix must be taken from the end of
    // the name: Models/a.b/c.xml becomes Models/a.b/c.ac and the directory is left alone.
    const XmlFallbackCase cases[] = {
        {"Models/a.b/c.xml", "Models/a.b/c.ac"},
        {"Models/Sign/marker.XML", nullptr},  // the suffix is case-sensitive
        {"Aircraft/Models/x.xml", nullptr},   // the name must begin with Models/
        {"models/a.b/c.xml", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both captures are made anew for each case, so the counts below start from nothing.
        scenetest::LogCapture log;
        scenetest::FailureCapture failures;
        osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel(c.name, nullptr);
        const std::string warning = "Couldn't find XML model, found via .AC instead:";
        if (c.acName) {
            ASSERT_TRUE(node);
            EXPECT_EQ(log.count(warning + c.acName), 1);
            for (const auto& line : log.entries()) {
                if (line.message == warning + c.acName) {
                    EXPECT_EQ(line.function, "zentor::ModelRegistry::readNode");
                    EXPECT_EQ(line.priority, ZT_DEV_WARN);
                }
            }
            // A load that the fallback rescues leaves a warning in the log but is not reported as
            // a failure.
            EXPECT_TRUE(failures.reports().empty());
        } else {
            EXPECT_FALSE(node);
            EXPECT_EQ(log.count(warning), 0);
            const auto reports = failures.reports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].code, zentor::Error::BadData);
            EXPECT_EQ(reports[0].type, zentor::Failure::ThreeDModelLoad);
            // The details must begin with this text; what follows it is left open here, and the
            // message prints it when the check fails.
            EXPECT_EQ(reports[0].details.rfind("Failed to load 3D model:", 0), 0u)
                << reports[0].details;
            EXPECT_EQ(reports[0].path, c.name);
        }
    }
}

TEST_F(ModelLoad, EmptyNameIsNotHandledAndNotReported)
{
    scenetest::FailureCapture failures;
    const auto result = ModelRegistry::instance()->readNode("", nullptr);
    // An empty name is turned down rather than treated as a missing file. A missing file is
    // reported, as the XML cases above show, while this one is not.
    EXPECT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(ModelLoad, OptionsReadFileCallbackSendsLoadsToTheRegistry)
{
    scenetest::LogCapture log;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // osgDB asks the callback in the options before the one set on its registry. The load should
    // still pass through the model registry once, which is why "Reading model" is counted below.
    options->setReadFileCallback(new zentor::OptionsReadFileCallback);
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile("tri.ac", options.get());
    ASSERT_TRUE(node);
    EXPECT_TRUE(hasVertex(node.get(), osg::Vec3(1, -3, 2)));
    EXPECT_EQ(log.count("Reading model \"tri.ac\""), 1);
}

// Supplies one context pair, aircraft and c172. The other methods do the least the interface
// allows, because the test looks at the error context alone.
class ContextModelData : public ZTModelData {
public:
    void modelLoaded(const std::string&, ZTPropertyNode*, osg::Node*) override {}
    ZTModelData* clone() const override { return new ContextModelData; }
    ErrorContext errorContext() const override { return {{"aircraft", "c172"}}; }
};

TEST_F(ModelLoad, ErrorContextOfModelDataAndOptionsIsPushedAndPopped)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    Pairs seen;
    // The callback hears of pushes and pops alike; a pop arrives as the key with the value "POP".
    zentor::setErrorContextCallback(
        [&seen](const std::string& key, const std::string& value) { seen.emplace_back(key, value); });
    auto options = uncachedOptions();
    options->setErrorContextValue("terrain-stg", "w010n50/3072816.stg");
    options->setModelData(new ContextModelData);
    EXPECT_TRUE(osgDB::readRefNodeFile("tri.ac", options.get()));
    // The pair from the model data and the pair from the options are both in place before either
    // is popped. The pops follow in the same order as the pushes, not reversed.
    const Pairs expected = {{"aircraft", "c172"},
                            {"terrain-stg", "w010n50/3072816.stg"},
                            {"aircraft", "POP"},
                            {"terrain-stg", "POP"}};
    EXPECT_EQ(seen, expected);

    // Plain options bring no context.
    seen.clear();
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options;
    plain->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    EXPECT_TRUE(osgDB::readRefNodeFile("tri.ac", plain.get()));
    EXPECT_TRUE(seen.empty());
    // The callback holds a reference to the local variable seen, so it must be taken off before
    // this function returns, or a later load would write to a vector that is gone.
    zentor::setErrorContextCallback(nullptr);
}

TEST_F(ModelLoad, CachedModelComesBackAsLoaded)
{
    osg::ref_ptr<osgDB::Options> options = zentor::ZTReaderWriterOptions::createFrom(nullptr);
    auto first = ModelRegistry::instance()->readNode("tri.ac", options.get());
    auto second = ModelRegistry::instance()->readNode("tri.ac", options.get());
    ASSERT_TRUE(first.validNode() && second.validNode());
    // osgDB has a separate status for results from its cache. The registry answers FILE_LOADED for
    // both loads, so a caller that compares with that value treats them alike.
    EXPECT_EQ(second.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    EXPECT_EQ(second.getNode(), first.getNode());
}

// ---- no exception leaves the registry --------------------------------------

class ThrowingReader : public osgDB::ReaderWriter {
public:
    ThrowingReader() { supportsExtension("ztthrow", "throws while reading"); }
    // The name picks the exception: "zt_" throws a zt_exception, "int_" a plain int, which belongs
    // to no exception class, and other names a std::runtime_error.
    ReadResult readNode(const std::string& name, const osgDB::Options*) const override
    {
        if (name.find("zt_") != std::string::npos)
            throw zt_exception("broken model", "ThrowingReader");
        if (name.find("int_") != std::string::npos) throw 42;
        throw std::runtime_error("reader gave up");
    }
};

class ThrowingImageCallback : public osgDB::ReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readImage(const std::string&, const osgDB::Options*) override
    {
        throw std::bad_alloc();
    }
};

TEST_F(ModelLoad, ExceptionsBecomeReportedFailures)
{
    // Static, so this reference keeps the reader alive after it has been taken out of osgDB's
    // registry at the end.
    static osg::ref_ptr<ThrowingReader> reader = new ThrowingReader;
    osgDB::Registry::instance()->addReaderWriter(reader.get());
    struct Case {
        const char* name;
        const char* message;
    };
    // The first two carry a text that must reach the result and the report. A thrown int has none,
    // so a fixed "unknown exception" stands in for it.
    const Case cases[] = {
        {"std_model.ztthrow", "reader gave up"},
        {"zt_model.ztthrow", "broken model"},
        {"int_model.ztthrow", "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenetest::FailureCapture failures;
        // Starts with a status other than the one expected, so a call that left the result
        // untouched would be noticed.
        osgDB::ReaderWriter::ReadResult result(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
        EXPECT_NO_THROW(result = ModelRegistry::instance()->readNode(c.name, nullptr));
        EXPECT_FALSE(result.validNode());
        EXPECT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
        EXPECT_NE(result.message().find(c.message), std::string::npos) << result.message();
        const auto reports = failures.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].details.find(c.message), std::string::npos);
        // Through osgDB as well.
        EXPECT_NO_THROW(EXPECT_FALSE(osgDB::readRefNodeFile(c.name)));
    }
    osgDB::Registry::instance()->removeReaderWriter(reader.get());
}

TEST_F(ModelLoad, ImageCallbackExceptionBecomesAFailure)
{
    // The callback stays registered after this test. The out-of-memory test registers another for
    // the same extension, and whichever of the two is kept throws std::bad_alloc.
    ModelRegistry::instance()->registerImageCallback("ztthrowimg", new ThrowingImageCallback);
    scenetest::FailureCapture failures;
    osgDB::ReaderWriter::ReadResult result(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    EXPECT_NO_THROW(result = ModelRegistry::instance()->readImage("a.ztthrowimg", nullptr));
    EXPECT_FALSE(result.validImage());
    EXPECT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
    ASSERT_EQ(failures.reports().size(), 1u);
    // An image that fails is reported as a texture problem, not as ThreeDModelLoad, the type used
    // for models.
    EXPECT_EQ(failures.reports()[0].type, zentor::Failure::LoadingTexture);
}

// A reader (or an image reader) out of memory fails that read, with an
// alert naming the file, on the main thread and on any other (the pager's);
// the program goes on and reads the next file.
TEST_F(ModelLoad, OutOfMemoryInAReaderIsAFailedReadWithAnAlert)
{
    class OutOfMemoryReader : public osgDB::ReaderWriter {
    public:
        OutOfMemoryReader() { supportsExtension("ztoom", "runs out of memory"); }
        ReadResult readNode(const std::string&, const osgDB::Options*) const override { throw std::bad_alloc(); }
    };
    static osg::ref_ptr<OutOfMemoryReader> reader = new OutOfMemoryReader;
    osgDB::Registry::instance()->addReaderWriter(reader.get());
    ModelRegistry::instance()->registerImageCallback("ztthrowimg", new ThrowingImageCallback);
    using Result = osgDB::ReaderWriter::ReadResult;
    struct Case {
        const char* name;
        // Model and image reads sit behind one signature so that the loop can treat them alike.
        std::function<Result(const std::string&)> read;
        const char* file;
        bool onOtherThread;
    };
    const auto node = [](const std::string& file) { return ModelRegistry::instance()->readNode(file, nullptr); };
    const auto image = [](const std::string& file) { return ModelRegistry::instance()->readImage(file, nullptr); };
    const Case cases[] = {
        {"a model", node, "big.ztoom", false},
        {"a model on another thread", node, "big.ztoom", true},
        {"an image", image, "big.ztthrowimg", false},
        {"an image on another thread", image, "big.ztthrowimg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zttest::LogRecorder log;
        bool threw = false;
        Result result(Result::FILE_NOT_HANDLED);
        // Catches everything on the thread that does the read. An exception that left the function
        // of a std::thread would end the whole program instead of failing one check.
        auto run = [&] {
            try {
                result = c.read(c.file);
            } catch (...) {
                threw = true;
            }
        };
        if (c.onOtherThread) {
            std::thread reading(run);
            // Joined before threw and result are looked at, so the two threads do not use them at
            // the same time.
            reading.join();
        } else {
            run();
        }
        EXPECT_FALSE(threw);
        EXPECT_FALSE(result.success());
        EXPECT_EQ(log.count("Out of memory reading " + std::string(c.file) + ": the read failed, going on without it"),
                  1);
        // The count above looks at the text alone. This goes through the entries again to make
        // sure that the message was logged at ZT_ALERT.
        bool alert = false;
        for (const auto& entry : log.entries())
            alert = alert || (entry.priority == ZT_ALERT && entry.message.rfind("Out of memory reading ", 0) == 0);
        EXPECT_TRUE(alert);
    }
    EXPECT_NO_THROW(EXPECT_FALSE(osgDB::readRefNodeFile("big.ztoom")));
    osg::ref_ptr<osgDB::Options> options = zentor::ZTReaderWriterOptions::createFrom(nullptr);
    // The registry must still work after the failures: an ordinary model loads on the same thread.
    EXPECT_TRUE(ModelRegistry::instance()->readNode("tri.ac", options.get()).validNode());
    osgDB::Registry::instance()->removeReaderWriter(reader.get());
}

TEST_F(ModelLoad, FirstRegistrationForAnExtensionStays)
{
    // The test holds a reference to both callbacks. Once the second is turned down its count must
    // be back at 1, the test's own, which shows that the registry did not hold on to it.
    osg::ref_ptr<osgDB::ReadFileCallback> first = new ThrowingImageCallback;
    osg::ref_ptr<osgDB::ReadFileCallback> second = new ThrowingImageCallback;
    ModelRegistry::instance()->registerNodeCallback("ztfirst", first.get());
    ModelRegistry::instance()->registerNodeCallback("ztfirst", second.get());
    EXPECT_EQ(ModelRegistry::instance()->getNodeCallback("ztfirst"), first.get());
    // The registry keeps a reference to the one it kept only.
    EXPECT_EQ(second->referenceCount(), 1);
}

// Reads "<name>.ztloop" files: each word of the file names another one, read
// through osgDB below this read, on this thread, or with a leading '@' on a
// thread of its own (as a pager thread would, while this read waits). The
// result holds what those reads gave.
class LoopingReader : public osgDB::ReaderWriter {
public:
    LoopingReader() { supportsExtension("ztloop", "test files that name others"); }
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override
    {
        {
            // The lock guards the map, since a file with an '@' word is read on two threads. It is
            // released at the end of this block, before the nested reads: a read below this one on
            // the same thread would otherwise lock the mutex a second time and hang.
            std::lock_guard<std::mutex> lock(mutex);
            ++entries[osgDB::getSimpleFileName(fileName)];
        }
        std::ifstream in(fileName);
        if (!in) return ReadResult::FILE_NOT_FOUND;
        osg::ref_ptr<osg::Group> group = new osg::Group;
        std::string word;
        while (in >> word) {
            const bool apart = word[0] == '@';
            const std::string name = osgDB::getFilePath(fileName) + "/" + word.substr(apart ? 1 : 0);
            osg::ref_ptr<osg::Node> node;
            // On the extra thread an '@' word matches neither branch, so node stays null. For
            // "@a.ztloop" the first read starts a thread, that thread reads the file once more and
            // skips the word, and the chain ends after two reads.
            if (apart && !t_apart) {
                std::thread reader([&] {
                    t_apart = true;
                    node = osgDB::readRefNodeFile(name, options);
                });
                // The outer read waits here with its file still open for reading in the registry's
                // eyes, which is the situation that the "another thread" case needs.
                reader.join();
            } else if (!apart) {
                node = osgDB::readRefNodeFile(name, options);
            }
            // A refused or failed read gives null and adds nothing, so the number of children
            // tells how many nested reads succeeded.
            if (node) group->addChild(node.get());
        }
        return ReadResult(group.get(), ReadResult::FILE_LOADED);
    }
    // Each thread has its own copy, which starts as false. Setting it on the extra thread leaves
    // the thread that started it unchanged.
    static thread_local bool t_apart; // a thread of its own reads no more threads
    mutable std::mutex mutex;
    mutable std::map<std::string, int> entries;
};
thread_local bool LoopingReader::t_apart = false;

// A load that comes back, on its thread, to a file it is reading (under any
// name) is refused with a message; reading a file again after its read, or on
// another thread while it is read, is no loop.
TEST_F(ModelLoad, LoadsThatComeBackToAFileTheyReadAreRefused)
{
    static osg::ref_ptr<LoopingReader> reader = new LoopingReader;
    osgDB::Registry::instance()->addReaderWriter(reader.get());
    // When a names b and b names a, a is read, then b, and the way back to a is refused. Both
    // files are entered once, b comes back as an empty group, and a has that one child. The
    // refused name is the one written in the file, so a link or another spelling is reported as it
    // stands there.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // "link:" makes a link
        std::map<std::string, int> entries;                      // reads of each file
        std::size_t children;                                    // of the top node
        std::string refused;                                     // the name refused, "" for none
    } const cases[] = {
        {"names itself", {{"a.ztloop", "a.ztloop"}}, {{"a.ztloop", 1}}, 0, "a.ztloop"},
        {"names itself by a link", {{"a.ztloop", "l.ztloop"}, {"l.ztloop", "link:a.ztloop"}}, {{"a.ztloop", 1}}, 0,
         "l.ztloop"},
        {"names itself by another spelling", {{"a.ztloop", "./a.ztloop"}}, {{"a.ztloop", 1}}, 0, "./a.ztloop"},
        {"a names b, b names a",
         {{"a.ztloop", "b.ztloop"}, {"b.ztloop", "a.ztloop"}},
         {{"a.ztloop", 1}, {"b.ztloop", 1}},
         1,
         "a.ztloop"},
        {"names b twice in a row", {{"a.ztloop", "b.ztloop b.ztloop"}, {"b.ztloop", ""}},
         {{"a.ztloop", 1}, {"b.ztloop", 2}}, 2, ""},
        {"another thread reads it meanwhile", {{"a.ztloop", "@a.ztloop"}}, {{"a.ztloop", 2}}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zttest::TempDir dir("zt-scene-model");
        dir.writeAll(c.files);
        // The reader is static and serves the whole table, so the counts of the case before must
        // go.
        reader->entries.clear();
        scenetest::LogCapture log;
        scenetest::FailureCapture failures;
        // The reader passes these options on to its nested reads. With the cache on, the second
        // read of b in "b.ztloop b.ztloop" could come from the cache, and b would be entered once
        // instead of twice.
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(dir / "a.ztloop", uncachedOptions().get());
        ASSERT_TRUE(node);
        ASSERT_TRUE(node->asGroup());
        EXPECT_EQ(node->asGroup()->getNumChildren(), c.children);
        EXPECT_EQ(reader->entries, c.entries);
        // The slash binds tighter than the plus, so directory and file name are joined before the
        // text is put together.
        const std::string text = "Refused to read " + dir / c.refused +
                                 ": the load comes back to a file it is reading (" + dir / "a.ztloop" + ")";
        EXPECT_EQ(log.count("the load comes back to a file it is reading"), c.refused.empty() ? 0 : 1);
        if (c.refused.empty()) continue;
        EXPECT_TRUE(log.has(ZT_ALERT, "zentor::ModelRegistry::readNode", text));
        bool reported = false;
        for (const auto& r : failures.reports()) reported = reported || r.details == "Failed to load 3D model:" + text;
        EXPECT_TRUE(reported);
    }
    osgDB::Registry::instance()->removeReaderWriter(reader.get());
}

// ---- options of the model library's loads ---------------------------------

TEST(ModelLibLoads, LoadFileSetsMakeEffectsForAcAndObjEndingsOnly)
{
    struct Case {
        const char* path;
        bool effects;
    };
    // The last extension decides, whatever its case. "model.ac.gz" ends in gz, and "ac" has no dot
    // and so no extension, which leaves the switch off for both.
    const Case cases[] = {{"MODEL.AC", true},     {"m.obj", true},  {"m.Obj", true},
                          {"model.ac.gz", false}, {"m.osg", false}, {"ac", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
        scenetest::FailureCapture quiet; // the files do not exist
        ZTModelLib::loadFile(std::string("no-such-dir/") + c.path, options.get());
        // Read from the caller's own options object: loadFile sets the switch there, and it stays
        // set although the load itself failed.
        EXPECT_EQ(options->getMakeEffects(), c.effects);
    }
}

// Keeps the options of the last load it served.
class OptionsRecorder : public osgDB::ReaderWriter {
public:
    OptionsRecorder() { supportsExtension("ztopts", "records the options of its loads"); }
    ReadResult readNode(const std::string&, const osgDB::Options* options) const override
    {
        // Keeps a reference, so the options can be looked at after the load has returned. It
        // becomes null if the load came with plain osgDB options.
        last = dynamic_cast<const zentor::ZTReaderWriterOptions*>(options);
        // The group has no name, which lets the test see the name that loadModel gives it.
        return new osg::Group;
    }
    mutable osg::ref_ptr<const zentor::ZTReaderWriterOptions> last;
};

// Serves by its address alone: the test compares the pointer found in the options and does not
// build a panel.
osg::Node* testPanel(ZTPropertyNode*) { return nullptr; }

class RecordingModelData : public ZTModelData {
public:
    void modelLoaded(const std::string&, ZTPropertyNode*, osg::Node*) override {}
    ZTModelData* clone() const override { return new RecordingModelData; }
    ErrorContext errorContext() const override { return {}; }
};

TEST(ModelLibLoads, LoadModelFillsItsOwnOptions)
{
    static osg::ref_ptr<OptionsRecorder> recorder = new OptionsRecorder;
    osgDB::Registry::instance()->addReaderWriter(recorder.get());
    ZTSharedPtr<ZTPropertyNode> defaultRoot = new ZTPropertyNode;
    // A second root beside the default one, so that the checks can tell which of the two a load
    // was given.
    ZTSharedPtr<ZTPropertyNode> given = new ZTPropertyNode;
    ZTModelLib::init(kDataDir, defaultRoot.get());
    ZTModelLib::setPanelLoader(testPanel);
    osg::ref_ptr<ZTModelData> data = new RecordingModelData;

    // The two switches turn on panels and tooltips, and 7 is the tooltip limit, as the checks
    // below read them back.
    osg::ref_ptr<osg::Node> node =
        ZTModelLib::loadModel("some/dir/a.ztopts", given.get(), data.get(), true, true, 7);
    ASSERT_TRUE(node && recorder->last);
    EXPECT_EQ(node->getName(), "Direct loaded model \"some/dir/a.ztopts\"");
    const zentor::ZTReaderWriterOptions* options = recorder->last.get();
    EXPECT_EQ(options->getPropertyRoot(), given.get());
    EXPECT_EQ(options->getModelData(), data.get());
    EXPECT_EQ(options->getPanelLoader(), &testPanel);
    EXPECT_TRUE(options->getAutoTooltips());
    EXPECT_EQ(options->getAutoTooltipLimit(), 7);
    // The extension ztopts is neither ac nor obj, so the effects switch stays off.
    EXPECT_FALSE(options->getMakeEffects());
    ASSERT_FALSE(options->getDatabasePathList().empty());
    // The model's own directory stands first in the search path, ahead of other places where a
    // file it names might be found.
    EXPECT_EQ(options->getDatabasePathList().front(), "some/dir");

    // Without a root the library's default one; no panels unless asked for.
    ZTModelLib::loadModel("other/b.ztopts", nullptr);
    // Fetched again, because the recorder now holds the options of the second load and the earlier
    // pointer may refer to an object that has been freed.
    options = recorder->last.get();
    EXPECT_EQ(options->getPropertyRoot(), defaultRoot.get());
    EXPECT_EQ(options->getModelData(), nullptr);
    EXPECT_EQ(options->getPanelLoader(), nullptr);
    EXPECT_FALSE(options->getAutoTooltips());

    // Root and panel loader are settings of the library as a whole, so they are cleared for the
    // tests that follow.
    ZTModelLib::init(kDataDir, nullptr);
    ZTModelLib::setPanelLoader(nullptr);
    osgDB::Registry::instance()->removeReaderWriter(recorder.get());
}

// Gives null when the node carries no options or plain osgDB ones, so callers assert on it before
// they read from it.
const zentor::ZTReaderWriterOptions* optionsOf(const osg::PagedLOD* plod)
{
    return dynamic_cast<const zentor::ZTReaderWriterOptions*>(plod->getDatabaseOptions());
}

TEST(ModelLibLoads, PagedModelMakesEffectsOnlyWhenAllEntriesArePlainModels)
{
    // One entry that is not a plain model is enough to turn the switch off for the whole node:
    // b.OBJ passes whatever its case, b.xml does not. The empty list further down has no such
    // entry and counts as plain.
    auto plain = ZTModelLib::loadPagedModel(std::vector<std::string>{"a.ac", "b.OBJ"}, nullptr, nullptr);
    auto mixed = ZTModelLib::loadPagedModel(std::vector<std::string>{"a.ac", "b.xml"}, nullptr, nullptr);
    auto none = ZTModelLib::loadPagedModel(nullptr, nullptr, ZTModelLib::PagedLodList{});
    ASSERT_TRUE(optionsOf(plain.get()) && optionsOf(mixed.get()) && optionsOf(none.get()));
    EXPECT_TRUE(optionsOf(plain.get())->getMakeEffects());
    EXPECT_FALSE(optionsOf(mixed.get())->getMakeEffects());
    EXPECT_TRUE(optionsOf(none.get())->getMakeEffects());

    ASSERT_EQ(mixed->getNumFileNames(), 2u);
    EXPECT_EQ(mixed->getFileName(1), "b.xml");
    // With two entries the node is named after the last one.
    EXPECT_EQ(mixed->getName(), "Paged LOD for \"b.xml\"");
    EXPECT_FLOAT_EQ(mixed->getMaxRange(0), 92600.0f);
    // No property root was given, so the library's own default of 180 seconds applies. The test
    // below sets 30 through the property.
    EXPECT_DOUBLE_EQ(mixed->getMinimumExpiryTime(1), 180.0);
    EXPECT_EQ(optionsOf(mixed.get())->getObjectCacheHint(), osgDB::Options::CACHE_ALL);
}

TEST(ModelLibLoads, RenderingCacheSwitchSelectsTheCacheHint)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // A false value turns caching off in the options. Without a root, as in the last load of this
    // test, the hint is CACHE_ALL.
    root->setBoolValue("/sim/rendering/cache", false);
    root->setDoubleValue("/sim/rendering/plod-minimum-expiry-time-secs", 30.0);
    auto plod = ZTModelLib::loadPagedModel("x.ac", root.get(), nullptr);
    EXPECT_EQ(optionsOf(plod.get())->getObjectCacheHint(), osgDB::Options::CACHE_NONE);
    EXPECT_DOUBLE_EQ(plod->getMinimumExpiryTime(0), 30.0);
    EXPECT_EQ(optionsOf(plod.get())->getPropertyRoot(), root.get());

    // The proxy follows the same cache switch and the same rule for effects as the paged node, and
    // takes the model's directory into its path.
    auto proxy = ZTModelLib::loadDeferredModel("dir/x.ac", root.get(), nullptr);
    auto proxyOptions = dynamic_cast<const zentor::ZTReaderWriterOptions*>(proxy->getDatabaseOptions());
    ASSERT_TRUE(proxyOptions);
    EXPECT_EQ(proxyOptions->getObjectCacheHint(), osgDB::Options::CACHE_NONE);
    EXPECT_TRUE(proxyOptions->getMakeEffects());
    // Asserted first, because front() on an empty list is undefined.
    ASSERT_FALSE(proxyOptions->getDatabasePathList().empty());
    EXPECT_EQ(proxyOptions->getDatabasePathList().front(), "dir");
    EXPECT_EQ(proxy->getLoadingExternalReferenceMode(),
              osg::ProxyNode::DEFER_LOADING_TO_DATABASE_PAGER);

    auto deferred = ZTModelLib::loadDeferredModel("x.xml", nullptr, nullptr);
    auto deferredOptions = dynamic_cast<const zentor::ZTReaderWriterOptions*>(deferred->getDatabaseOptions());
    ASSERT_TRUE(deferredOptions);
    EXPECT_EQ(deferredOptions->getObjectCacheHint(), osgDB::Options::CACHE_ALL);
    EXPECT_FALSE(deferredOptions->getMakeEffects());
}

} // namespace
