// Four threads load the bundled tile and build its details, and the details
// of a tile whose material scatters a model that does not load: every thread
// gets the same details, and each random-object model is loaded once.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/io_utils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <support/bundled_materials.hxx>
#include <support/find_named.hxx>
#include <support/log_recorder.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/ZTTileDetailsCallback.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <scene_tgdb/surface_records.hxx>

using namespace zentor;

namespace {

// Runs the tile details callback on several threads and compares what they built: places and
// ranges as text, models by node address. Each thread fills a slot of its own without a lock, and
// the slots are read only after the joins. The first test takes the callback out of the loaded
// tile's PagedLOD and also builds one by hand in each thread; the second has two threads read a
// single hand-made callback. Materials and properties are set up before the threads start.
const std::string TILE = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";

// The random objects' places and ranges.
void describeObjects(osg::Node* node, std::ostream& out)
{
    // The walk writes a node before its children, in child order, so two texts match only if the
    // order matches too. The node must not be null.
    if (auto* lod = dynamic_cast<osg::LOD*>(node))
        for (unsigned i = 0; i < lod->getNumChildren(); ++i) out << "range " << lod->getMaxRange(i) << "\n";
    if (auto* t = dynamic_cast<osg::MatrixTransform*>(node)) out << t->getMatrix().getTrans() << "\n";
    if (osg::Group* g = node->asGroup())
        for (unsigned i = 0; i < g->getNumChildren(); ++i) describeObjects(g->getChild(i), out);
}

// The details callback of a tile of one triangle of the material.
osg::ref_ptr<ZTTileDetailsCallback> hutsCallback(ZTMaterial* huts, ZTMaterialLib* lib, ZTPropertyNode* root)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setMaterial(huts);
    // The record is a temporary that dies at the end of this statement; the geometry lives on
    // because the geode takes its own reference.
    geode->addDrawable(zttest::record(zttest::flatTriangles(3000)).geometries.front().get());
    osg::ref_ptr<ZTTileDetailsCallback> callback = new ZTTileDetailsCallback;
    callback->options = new ZTReaderWriterOptions;
    callback->options->setMaterialLib(lib);
    callback->options->setPropertyRoot(root);
    callback->surfaceNode = geode;
    callback->fileName = "huts";
    return callback;
}

// What one thread saw. A thread that gives up early leaves the defaults, and the references keep
// the models alive after the thread's scene is gone, so no address can be reused before the
// comparison.
struct Result {
    std::string objects;
    unsigned detailChildren = 0;
    osg::ref_ptr<osg::Node> hut, missing;
};

// The test materials with random objects and buildings (Huts among them),
// or null when they cannot be read.
ZTSharedPtr<ZTMaterialLib> randomMaterials(ZTPropertyNode* root)
{
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    const ZTPath list(std::string(ZT_TEST_DATA_DIR) + "/scene_tgdb/random-materials.xml");
    return lib->load(ZTPath(ZT_DATA_DIR), list, root) ? lib : ZTSharedPtr<ZTMaterialLib>();
}

} // namespace

TEST(DetailsThreads, FourThreadsShareEachModelLoadedOnce)
{
    zttest::BundledMaterials bundled;
    ASSERT_TRUE(bundled.loaded);
    for (const char* name : {"random-objects", "random-vegetation", "random-buildings"})
        bundled.root->setBoolValue(std::string("/sim/rendering/") + name, true);
    osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
    // The registry's path list is shared by the whole process, so the folder is added only if it
    // is not there yet.
    if (std::find(paths.begin(), paths.end(), ZT_DATA_DIR) == paths.end()) paths.push_back(ZT_DATA_DIR);

    const ZTSharedPtr<ZTMaterialLib> fixtures = randomMaterials(bundled.root.get());
    ASSERT_TRUE(fixtures);
    ZTMaterial* huts = fixtures->findAtLonLat("Huts", 0, 0);
    ASSERT_NE(huts, nullptr);

    zttest::LogRecorder log;
    // Sized once and never grown, as the threads hold references to its elements.
    std::vector<Result> results(4);
    std::vector<std::thread> threads;
    // The capture refers to the vector's element, not to the loop variable, so it stays valid
    // after the iteration ends.
    for (Result& result : results)
        threads.emplace_back([&, huts] {
            osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
            options->setMaterialLib(bundled.lib.get());
            options->setPropertyRoot(bundled.root.get());
            osg::ref_ptr<osg::Node> tile = osgDB::readRefNodeFile(TILE, options.get());
            auto* lod = zttest::findNamed<osg::PagedLOD>(tile.get(), "pagedObjectLOD");
            // Giving up here leaves detailChildren at 0, which the checks after the join report
            // against the expected 3.
            if (!lod) return;
            auto* databaseOptions = dynamic_cast<const osgDB::Options*>(lod->getDatabaseOptions());
            auto* callback = databaseOptions ? dynamic_cast<ZTTileDetailsCallback*>(databaseOptions->getReadFileCallback())
                                             : nullptr;
            if (!callback) return;
            // The callback is called directly, with no pager involved. The pointers found below
            // point into this graph, so details must stay in scope while they are used.
            osg::ref_ptr<osg::Node> details = callback->readNode(lod->getFileName(0), databaseOptions).getNode();
            auto* random = zttest::findNamed<osg::LOD>(details.get(), "Tile_details_LOD_");
            if (!random) return;
            result.detailChildren = random->getNumChildren();
            std::ostringstream objects;
            // Only the first child's objects are compared as text; the others just count in
            // detailChildren.
            describeObjects(random->getChild(0), objects);
            result.objects = objects.str();
            if (auto* t = zttest::findNamed<osg::MatrixTransform>(random, "positionRandomModel"))
                result.hut = t->getNumChildren() ? t->getChild(0) : nullptr;

            // A tile of one Huts triangle, whose model is missing.
            osg::ref_ptr<ZTTileDetailsCallback> own = hutsCallback(huts, fixtures.get(), bundled.root.get());
            // This callback belongs to one thread; the threads share only the material, its
            // library and the properties behind it.
            osg::ref_ptr<osg::Node> hutDetails = own->readNode("", nullptr).getNode();
            if (auto* t = zttest::findNamed<osg::MatrixTransform>(hutDetails.get(), "positionRandomModel"))
                result.missing = t->getNumChildren() ? t->getChild(0) : nullptr;
        });
    for (std::thread& t : threads) t.join();

    // Slot 0 is checked first, because four threads that all failed would have equal, empty
    // results.
    ASSERT_EQ(results[0].detailChildren, 3u);
    ASSERT_FALSE(results[0].objects.empty());
    ASSERT_TRUE(results[0].hut.valid());
    ASSERT_TRUE(results[0].missing.valid());
    for (const Result& r : results) {
        EXPECT_EQ(r.detailChildren, results[0].detailChildren);
        EXPECT_TRUE(r.objects == results[0].objects);
        // Compares addresses: an equal copy of the model loaded by another thread would fail.
        EXPECT_EQ(r.hut, results[0].hut);
        EXPECT_EQ(r.missing, results[0].missing);
    }
    // The missing model was tried once, for all four threads.
    EXPECT_EQ(log.matching("Failed to load object Models/no-such-hut.ac").size(), 1u);
}

// The pager may ask one tile's callback for its details again while another
// thread still builds them (a second viewer, a tile dropped and asked for
// at once): reading a callback changes nothing of it.
TEST(DetailsThreads, TwoThreadsReadOneCallbackAtOnce)
{
    zttest::BundledMaterials bundled;
    ASSERT_TRUE(bundled.loaded);
    for (const char* name : {"random-objects", "random-buildings"})
        bundled.root->setBoolValue(std::string("/sim/rendering/") + name, true);
    const ZTSharedPtr<ZTMaterialLib> fixtures = randomMaterials(bundled.root.get());
    ASSERT_TRUE(fixtures);
    ZTMaterial* huts = fixtures->findAtLonLat("Huts", 0, 0);
    ASSERT_NE(huts, nullptr);

    // Unlike the first test, both threads use this same object.
    osg::ref_ptr<ZTTileDetailsCallback> callback = hutsCallback(huts, fixtures.get(), bundled.root.get());

    std::string objects[2];
    std::vector<std::thread> threads;
    for (std::string& out : objects)
        threads.emplace_back([&callback, &out] {
            osg::ref_ptr<osg::Node> details = callback->readNode("", nullptr).getNode();
            std::ostringstream text;
            // Starts at the LOD itself, so its own ranges and all its children are in the text.
            if (auto* random = zttest::findNamed<osg::LOD>(details.get(), "Tile_details_LOD_"))
                describeObjects(random, text);
            out = text.str();
        });
    for (std::thread& t : threads) t.join();
    // Without this, two reads that found nothing would pass as equal.
    EXPECT_FALSE(objects[0].empty());
    EXPECT_EQ(objects[0], objects[1]);
}
