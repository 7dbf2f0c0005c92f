// STG index files: parsing into the bin, the search along the scenery paths,
// the tile node and its deferred contents.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osgDB/WriteFile>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/util/GeodeticFrame.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>
#include <zentor/scene/tgdb/ReaderWriterSTG.hxx>
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>
#include <zentor/scene/tgdb/VPBRasterRenderer.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include <tests/support/bundled_materials.hxx>
#include <tests/support/failure_recorder.hxx>
#include <tests/support/gzip_file.hxx>
#include <tests/support/log_recorder.hxx>
#include <tests/support/oversized_tile.hxx>
#include <tests/support/read_file.hxx>
#include <tests/support/temp_dir.hxx>

using zentor::ReaderWriterSTG;
using Bin = ReaderWriterSTG::_ModelBin;
using Callback = ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback;

namespace {

// Ten-degree folder, then one-degree folder, relative to a scenery root. The trailing slash lets a
// file name be appended directly.
const std::string TILE_DIR = "Objects/e000n40/e008n47/";

osg::ref_ptr<zentor::ZTReaderWriterOptions> rangeOptions()
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    // The later range checks follow from these numbers: a rough range of 1000 gives the bin a
    // roughRange of 1500, model ranges of 1500, 2250 or 3000, and a farthest tile range of 3000.
    options->setPluginStringData("Zentor::LOD_RANGE_ROUGH", "1000");
    options->setPluginStringData("Zentor::LOD_RANGE_DETAILED", "500");
    return options;
}

// Parses the text as the tile's STG file.
Bin parse(const std::string& text, const osgDB::Options* options = nullptr,
          const std::string& name = "3088960.stg")
{
    zttest::TempDir dir("zt-stg");
    Bin bin;
    // The bin takes its tile from the file name, so the name passed in must hold a tile index; one
    // without an index makes read() return false. The expectation here makes parse() fit for texts
    // that are read successfully, which includes empty ones.
    EXPECT_TRUE(bin.read(ZTPath(dir.write(TILE_DIR + name, text)), options));
    return bin;
}

// Collects failure reports while it lives.
struct Failures {
    // The callback holds a pointer to this object, so the object must stay in place while it
    // lives. It appends without a lock, so it suits reads made on one thread.
    Failures()
    {
        zentor::setFailureReportCallback(
            [this](int, int, const std::string& details, const zt_location&) { texts.push_back(details); });
    }
    // This clears the callback and does not bring back an earlier one. Of two Failures alive
    // together just the later one receives reports, and after it is gone neither does.
    ~Failures() { zentor::setFailureReportCallback(nullptr); }
    std::vector<std::string> texts;
};

// The old hooks are copied before the new ones go in, and the destructor restores them, so a test
// that ends early through an ASSERT does not leave its hooks to the tests after it.
struct Hooked {
    explicit Hooked(const ReaderWriterSTG::Hooks& h) : saved(ReaderWriterSTG::getHooks())
    {
        ReaderWriterSTG::setHooks(h);
    }
    ~Hooked() { ReaderWriterSTG::setHooks(saved); }
    ReaderWriterSTG::Hooks saved;
};

// A translation to the earth-centred point stands in for the local frame.
ReaderWriterSTG::Hooks translationHooks()
{
    ReaderWriterSTG::Hooks h;
    // The matrix has no rotation, so its translation is the earth-centred point itself and a test
    // can compare it directly with geodToCart().
    h.geodeticFrame = [](const ZTGeod& g) {
        const ZTVec3<double> c = ZTGeodesy::geodToCart(g);
        return osg::Matrixd::translate(c.x(), c.y(), c.z());
    };
    return h;
}

osg::ref_ptr<zentor::ZTReaderWriterOptions> sceneryOptions(const std::vector<std::string>& paths)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = rangeOptions();
    // A tile asked for by its bare file name is searched under each scenery path with these
    // suffixes; without suffixes the search gives up. The order of the paths matters, since the
    // search ends at the first one that supplies the tile's terrain.
    options->setScenerySuffixes({"Terrain", "Objects"});
    for (const std::string& p : paths) options->getDatabasePathList().push_back(p);
    return options;
}

const std::string DATA = ZT_DATA_DIR;

Callback* callbackOf(osg::Node* node)
{
    // Null means that the node is no PagedLOD, or that it carries no callback of this type; a tile
    // without deferred entries may be either. The pointer returned belongs to the node's options,
    // so the caller has to keep the node referenced while using it.
    auto* lod = dynamic_cast<osg::PagedLOD*>(node);
    if (!lod) return nullptr;
    auto* options = dynamic_cast<const osgDB::Options*>(lod->getDatabaseOptions());
    return options ? dynamic_cast<Callback*>(options->getReadFileCallback()) : nullptr;
}

std::vector<std::string> childNames(const osg::Group& group)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < group.getNumChildren(); ++i) names.push_back(group.getChild(i)->getName());
    return names;
}

// An "OBJECT_STATIC" entry at 8.1° E, 47.05° N whose file does not exist.
ReaderWriterSTG::ModelEntry missingStaticModel()
{
    // The elevation is left at its default of 0, which the placement test relies on when it
    // computes the expected point.
    ReaderWriterSTG::ModelEntry e;
    e.token = "OBJECT_STATIC";
    e.name = "missing.ac";
    e.deferred = true;
    e.lon = 8.1;
    e.lat = 47.05;
    e.options = new zentor::ZTReaderWriterOptions;
    return e;
}

// A callback of the tile 3088960 without entries.
osg::ref_ptr<Callback> emptyCallback(zentor::ZTReaderWriterOptions* options)
{
    osg::ref_ptr<Callback> callback = new Callback;
    callback->bucket = ZTBucket::fromIndex(3088960);
    // Null is accepted here: the deferred contents are built without options as well, with the
    // lists that need materials left out.
    callback->options = options;
    return callback;
}

osg::ref_ptr<osg::Group> readContents(Callback& callback)
{
    osgDB::ReaderWriter::ReadResult r = callback.readNode("", nullptr);
    // A function that returns a value cannot use ASSERT, so a wrong status is noted and the caller
    // checks the pointer.
    EXPECT_EQ(r.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    // The reference is taken while the read result still holds the node, so the group outlives the
    // result when that goes at the end of this function.
    return r.getNode() ? r.getNode()->asGroup() : nullptr;
}

// The number of drawables and of draw elements below the node.
struct DrawableCount : osg::NodeVisitor {
    // Traversing all children also reaches those that an LOD would hide at the current distance;
    // the default mode of a visitor does not descend at all.
    DrawableCount() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        drawables += geode.getNumDrawables();
        // Without this call the count would stop at the first geode on a path.
        traverse(geode);
    }
    unsigned drawables = 0;
};

unsigned drawablesBelow(osg::Node* node)
{
    DrawableCount count;
    if (node) node->accept(count);
    return count.drawables;
}

} // namespace

TEST(STGModelBin, ModelLinesWithMissingAndBadFields)
{
    // The five lines cover a short line, a "#" that ends the data, a word where a number belongs,
    // a carriage return before the line feed, and a road. In the second line the words after "#"
    // are not read as angles, so the roll stays 0. In the fourth the carriage return must not
    // spoil the radius of 30.
    const Bin bin = parse(
        "OBJECT_STATIC a.ac 8.1 47.05 500 90\n"
        "OBJECT_SHARED Models/b.xml 8.1 47.05 400 # pitch 5 roll 6\n"
        "OBJECT_STATIC c.ac 8.1 north 500 90 1 2 3\n"
        "OBJECT_SHARED_AGL d.ac 8.1 47.05 0 10 1 2 30\r\n"
        "OBJECT_ROAD_DETAILED road.ac 8.1 47.05 500 0 0 0 200\n");
    ASSERT_EQ(bin.modelList.size(), 5u);
    const auto& a = bin.modelList[0];
    EXPECT_TRUE(a.deferred);
    EXPECT_FALSE(a.agl);
    EXPECT_DOUBLE_EQ(a.hdg, 90);
    EXPECT_DOUBLE_EQ(a.pitch, 0);
    EXPECT_DOUBLE_EQ(a.radius, 10);
    const auto& b = bin.modelList[1];
    EXPECT_FALSE(b.deferred);
    EXPECT_DOUBLE_EQ(b.elev, 400);
    EXPECT_DOUBLE_EQ(b.roll, 0);
    // The latitude "north" is no number, and it ends the reading of numbers on that line: the 500,
    // 90, 1, 2 and 3 after it are dropped. Elevation and heading are therefore 0, and the radius
    // keeps its default of 10 instead of becoming 3.
    const auto& c = bin.modelList[2];
    EXPECT_DOUBLE_EQ(c.lat, 0);
    EXPECT_DOUBLE_EQ(c.elev, 0);
    EXPECT_DOUBLE_EQ(c.hdg, 0);
    EXPECT_DOUBLE_EQ(c.radius, 10);
    const auto& d = bin.modelList[3];
    EXPECT_TRUE(d.agl);
    EXPECT_DOUBLE_EQ(d.radius, 30);
    const auto& road = bin.modelList[4];
    EXPECT_TRUE(road.deferred);
    EXPECT_FALSE(road.agl);
}

TEST(STGModelBin, EveryTokenOfTheCommittedTile)
{
    Bin bin;
    // Two reads into one bin add up: the terrain entries come from the Terrain file, and the
    // second read must not clear them. The counts below are for both files together.
    ASSERT_TRUE(bin.read(ZTPath(DATA + "/Scenery/Terrain/e000n40/e008n47/3088960.stg"), nullptr));
    ASSERT_TRUE(bin.read(ZTPath(DATA + "/Scenery/" + TILE_DIR + "3088960.stg"), nullptr));
    EXPECT_TRUE(bin.foundBase);
    ASSERT_EQ(bin.terrainList.size(), 2u);
    EXPECT_EQ(bin.terrainList[0].token, "OBJECT_BASE");
    // The path is the STG file's folder plus the name as written, without the ".gz" that the tile
    // has on disk.
    EXPECT_EQ(bin.terrainList[1].path, DATA + "/Scenery/Terrain/e000n40/e008n47/ZTST.bqx");
    EXPECT_EQ(bin.modelList.size(), 10u);
    EXPECT_EQ(bin.signList.size(), 2u);
    // A sign line without a size gets -1, which tells it apart from a size that was given.
    EXPECT_EQ(bin.signList[1].size, -1);
    EXPECT_EQ(bin.signList[0].definition, "{@L}ZTST");
    ASSERT_EQ(bin.buildingList.size(), 1u);
    EXPECT_EQ(bin.buildingList[0].material, "Town");
    ASSERT_EQ(bin.treeList.size(), 1u);
    ASSERT_EQ(bin.lineFeatureList.size(), 1u);
    EXPECT_EQ(bin.lineFeatureList[0].material, "Road");
    EXPECT_EQ(bin.coastlineList.size(), 1u);
    ASSERT_EQ(bin.lightList.size(), 1u);
    EXPECT_FLOAT_EQ(bin.lightList[0].red, 1.0f);
    EXPECT_FLOAT_EQ(bin.lightList[0].dirZ, 1.0f);
    EXPECT_DOUBLE_EQ(bin.lightList[0].horizontalAngle, 360);
    EXPECT_EQ(bin.lightListList.size(), 1u);
    ASSERT_EQ(bin.objectInstanceList.size(), 1u);
    EXPECT_EQ(bin.objectInstanceList[0].model, "Models/hut.ac");
    EXPECT_EQ(bin.objectInstanceList[0].effect, "default");
    EXPECT_EQ(bin.objectInstanceList[0].instanceListPath,
              DATA + "/Scenery/" + TILE_DIR + "instances.txt");
}

// Each kind of model gets its own copy of the options, set up for how it is found and drawn. The
// entries are a static model, a shared model and a building mesh, in the order of the lines.
TEST(STGModelBin, OptionsOfTheEntries)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = rangeOptions();
    options->setPluginStringData("Zentor::OV_ROOT", "/data");
    options->setPluginStringData("Zentor::KADREL_ROOT", "/kadrel");
    zttest::TempDir dir("zt-stg");
    Bin bin;
    const std::string stg = dir.write(TILE_DIR + "3088960.stg",
                                      "OBJECT_STATIC a.ac 8.1 47.05\n"
                                      "OBJECT_SHARED b.xml 8.1 47.05\n"
                                      "OBJECT_BUILDING_MESH_ROUGH m.AC 8.1 47.05\n");
    ASSERT_TRUE(bin.read(ZTPath(stg), options.get()));
    const std::string tileDir = dir / "Objects/e000n40/e008n47";
    const zentor::ZTReaderWriterOptions& s = *bin.modelList[0].options;
    // A static model is looked up beside its STG file and nowhere else.
    EXPECT_EQ(s.getDatabasePathList(), osgDB::FilePathList{tileDir});
    EXPECT_EQ(s.getObjectCacheHint(), osgDB::Options::CACHE_NONE);
    EXPECT_TRUE(s.getMakeEffects());
    EXPECT_EQ(s.getErrorContext().at("terrain-stg"), stg);
    const zentor::ZTReaderWriterOptions& sh = *bin.modelList[1].options;
    // A shared model is searched from the scenery root first, then in the two configured roots.
    // Three steps up from Objects/e000n40/e008n47 lead to the folder that holds Objects.
    EXPECT_EQ(sh.getDatabasePathList(),
              (osgDB::FilePathList{tileDir + "/../../..", "/kadrel", "/data"}));
    EXPECT_FALSE(sh.getMakeEffects());
    // The mesh's name ends in ".AC", in capitals, and it is still set up as a mesh: effects come
    // from the named material and not from the model, and the entry's position is passed along in
    // the options.
    const zentor::ZTReaderWriterOptions& m = *bin.modelList[2].options;
    EXPECT_FALSE(m.getMakeEffects());
    EXPECT_TRUE(m.getMakeMaterialEffects());
    EXPECT_EQ(m.getMaterialName(), "OSM_Building");
    EXPECT_NEAR(m.getLocation().getLongitudeDeg(), 8.1, 1e-9);
}

TEST(STGModelBin, RangesFollowTheDrawAndRepeatPerFile)
{
    std::string text;
    // Forty equal lines leave the random draw as the one thing that can make the ranges differ.
    for (int i = 0; i < 40; ++i) text += "OBJECT_SHARED a.ac 8.1 47.05\n";
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = rangeOptions();
    const Bin first = parse(text, options.get());
    const Bin second = parse(text, options.get());
    std::set<double> seen;
    for (std::size_t i = 0; i < first.modelList.size(); ++i) {
        // The comparison is exact. The second read follows the first in the same process, so equal
        // ranges show that the draw starts afresh for each file and carries nothing over from the
        // file before.
        EXPECT_EQ(first.modelList[i].range, second.modelList[i].range);
        seen.insert(first.modelList[i].range);
    }
    EXPECT_DOUBLE_EQ(first.roughRange, 1500);
    // The three steps are 1, 1.5 and 2 times the rough range of 1500. More than one of them must
    // turn up among the forty lines, or the draw would have no effect.
    for (double r : seen) EXPECT_TRUE(r == 1500 || r == 2250 || r == 3000) << r;
    EXPECT_GT(seen.size(), 1u);
}

TEST(STGModelBin, FiltersAndTheVirtualPlanetBuilderSwitch)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> terrainOnly = new zentor::ZTReaderWriterOptions;
    terrainOnly->setPluginStringData("Zentor::OV_ONLY_TERRAIN", "ON");
    const std::string text = "OBJECT_BASE 3088960.bqx\nOBJECT ZTST.bqx\nOBJECT zt.bqx\n"
                             "OBJECT_SIGN {@L}A 8.1 47.05 0 0 1\nOBJECT_STATIC a.ac 8.1 47.05\n";
    Bin bin = parse(text, terrainOnly.get());
    // The base and both OBJECT lines are terrain, whatever their names look like; the sign and the
    // static model are dropped.
    EXPECT_EQ(bin.terrainList.size(), 3u);
    EXPECT_TRUE(bin.signList.empty());
    EXPECT_TRUE(bin.modelList.empty());

    osg::ref_ptr<zentor::ZTReaderWriterOptions> airports = new zentor::ZTReaderWriterOptions;
    airports->setPluginStringData("Zentor::OV_ONLY_AIRPORTS", "ON");
    bin = parse(text, airports.get());
    // With airports alone, the base line is still noted in foundBase although its tile is not
    // listed. Of the two OBJECT lines "ZTST.bqx" passes as an airport name and "zt.bqx" does not.
    // Models are not affected by this switch.
    EXPECT_TRUE(bin.foundBase);
    ASSERT_EQ(bin.terrainList.size(), 1u);
    EXPECT_EQ(bin.terrainList[0].token, "OBJECT");
    EXPECT_EQ(bin.modelList.size(), 1u);

    // The switch belongs to one shared instance, so it is turned off straight after the parse,
    // before any check. With it on, the base line is passed over entirely: foundBase stays false
    // and the two OBJECT lines remain.
    ZTRenderFeatures::instance()->setVPBActive(true);
    bin = parse(text);
    ZTRenderFeatures::instance()->setVPBActive(false);
    EXPECT_FALSE(bin.foundBase);
    EXPECT_EQ(bin.terrainList.size(), 2u);
}

TEST(STGModelBin, EmptyFilesBadNamesAndSmallLines)
{
    // A file with nothing but comments and blank lines is read successfully, as the expectation
    // inside parse() shows; it just has no base.
    EXPECT_FALSE(parse("# nothing\n\n   \n").foundBase);
    zttest::TempDir dir("zt-stg");
    Bin bin;
    // "tile.stg" holds no tile index, so the file is refused as a whole and its OBJECT_BASE line
    // is not listed.
    EXPECT_FALSE(bin.read(ZTPath(dir.write("tile.stg", "OBJECT_BASE x.bqx\n")), nullptr));
    EXPECT_TRUE(bin.terrainList.empty());
    EXPECT_FALSE(bin.read(ZTPath(dir / "missing.stg"), nullptr));

    // Fields missing at the end of a line take their defaults: 0 for the light's periods and
    // further values, -1 for the sign's size.
    const Bin small = parse("OBJECT_LIGHT l 8.1 47.05 500 2\nOBJECT_SIGN {@L}A 8.1 47.05 0 90");
    ASSERT_EQ(small.lightList.size(), 1u);
    EXPECT_DOUBLE_EQ(small.lightList[0].size, 2);
    EXPECT_EQ(small.lightList[0].onPeriod, 0);
    EXPECT_FLOAT_EQ(small.lightList[0].further[3], 0);
    ASSERT_EQ(small.signList.size(), 1u);  // the last line has no line feed
    EXPECT_EQ(small.signList[0].size, -1);
}

TEST(STGModelBin, UnknownTokensAndHandlers)
{
    {
        // The block ends this recorder before the next one is made. Tokens are matched with their
        // case, so the lower-case spelling of a known token counts as unknown.
        Failures failures;
        parse("object_static a.ac 8.1 47.05\n");
        EXPECT_EQ(failures.texts, std::vector<std::string>{"Unknown STG token:object_static"});
    }
    std::vector<std::string> calls;
    // The handler is registered for the whole process and refers to a local vector, so it must be
    // gone before the test ends. It removes itself on its first call.
    ReaderWriterSTG::setTokenHandler("ZT_MARKER", [&calls](const std::string& token,
                                                           const std::string& name,
                                                           const ZTGeod& position, double heading,
                                                           const std::vector<std::string>& words) {
        std::string text = token + " " + name + " " + std::to_string(int(position.getElevationM())) +
                           " " + std::to_string(int(heading));
        // The words passed on are those after the heading: "red" and "big", not the name or the
        // numbers before them.
        for (const auto& w : words) text += " " + w;
        calls.push_back(text);
        // Handlers run outside the registry's lock: this does not dead-lock.
        ReaderWriterSTG::removeTokenHandler("ZT_MARKER");
    });
    Failures failures;
    parse("ZT_MARKER m 8.1 47.05 12 90 red big\nZT_MARKER m 8.1 47.05 12 90\n");
    // The first line reaches the handler and the second finds it removed, so there is one call and
    // one report of an unknown token. This also shows that the registry is consulted anew for each
    // line.
    EXPECT_EQ(calls, std::vector<std::string>{"ZT_MARKER m 12 90 red big"});
    EXPECT_EQ(failures.texts, std::vector<std::string>{"Unknown STG token:ZT_MARKER"});
}

TEST(STGModelBin, PositionsOutsideTheTileAreLoggedAndKept)
{
    zttest::LogRecorder log;
    // The tile 3088960 spans 8.0 to 8.25 degrees, so 8.375 is the middle of its eastern neighbour
    // 3088961. The entry stays in the list, and the message names both tiles.
    const Bin bin = parse("OBJECT_STATIC a.ac 8.375 47.0625\n");
    EXPECT_EQ(bin.modelList.size(), 1u);
    const auto lines = log.matching("in incorrect bucket");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": Object at 8.375, 47.0625 in incorrect bucket (8:0, 47:0) - should be "
                            "in 3088961 (8:1, 47:0)"),
              std::string::npos)
        << lines[0];
}

TEST(STGHelpers, AirportNamesAndTilesOfFileNames)
{
    struct Case {
        const char* name;
        bool airport;
    };
    // A name counts as an airport's when its stem is four capital letters. A lower-case stem, a
    // digit among the letters, three letters or a tile index do not, and a ".gz" at the end makes
    // no difference.
    for (const Case& c : {Case{"ZTST.bqx", true}, Case{"ZTST.bqx.gz", true}, Case{"ztst.bqx", false},
                          Case{"ZT1T.bqx", false}, Case{"ZTS.bqx", false}, Case{"3088960.bqx", false}})
        EXPECT_EQ(zentor::isAirportTerrainName(c.name), c.airport) << c.name;
    EXPECT_EQ(zentor::bucketFromFileName("3088960.stg").index_string(), "3088960");
    // A name without a tile index gives an invalid bucket instead of a guess from the degrees in
    // it, so callers have to test is_valid().
    EXPECT_FALSE(zentor::bucketFromFileName("w008n47.stg").is_valid());
    const ZTGeod centre = zentor::bucketCenterGeod(ZTBucket::fromIndex(3088960));
    EXPECT_NEAR(centre.getLongitudeDeg(), 8.125, 1e-12);
    EXPECT_NEAR(centre.getLatitudeDeg(), 47.0625, 1e-12);
}

TEST(ReaderWriterSTG, TileSearchNeedsSuffixes)
{
    ReaderWriterSTG reader;
    // Null options are accepted and give the same result as options without suffixes.
    EXPECT_EQ(reader.readNode("3088960.stg", nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
    // The recorder starts after the first read, so the single message counted below comes from the
    // read with options.
    zttest::LogRecorder log;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    EXPECT_EQ(reader.readNode("3088960.stg", options.get()).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
    EXPECT_EQ(log.count("Loading tile 3088960.stg, no scenery path suffixes were configured so "
                        "giving up"),
              1);
}

TEST(ReaderWriterSTG, TileWithTerrainAndObjects)
{
    ReaderWriterSTG reader;
    // The overlay is searched first. It supplies a model but no terrain, so the search goes on to
    // the main scenery and the entries of both add up: 1 + 10 = 11.
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
        sceneryOptions({DATA + "/SceneryOverlay", DATA + "/Scenery"});
    osgDB::ReaderWriter::ReadResult r = reader.readNode("3088960.stg", options.get());
    ASSERT_EQ(r.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    auto* lod = dynamic_cast<osg::PagedLOD*>(r.getNode());
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->getName(), "pagedObjectLOD 3088960");
    // Just the terrain is loaded with the tile. The second child exists as a file name and a
    // range, and its contents are built by the callback when the pager asks for it.
    ASSERT_EQ(lod->getNumChildren(), 1u);
    EXPECT_EQ(lod->getChild(0)->getName(), "terrain 3088960");
    // A PagedLOD requests a child by its file name, so a name has to be there even though the
    // callback takes what it needs from its own entries and ignores the name.
    EXPECT_EQ(lod->getFileName(1), "Dummy name - use the stored data in the read file callback");
    // Twice the rough range of 1500: the farthest range that a model of the tile can draw, so the
    // contents are loaded before any of them comes into range.
    EXPECT_FLOAT_EQ(lod->getMaxRange(1), 3000.0f);
    EXPECT_DOUBLE_EQ(lod->getMinimumExpiryTime(1), 0);
    EXPECT_FLOAT_EQ(lod->getRadius(), 14000.0f);
    // The callback is owned by the tile, which the read result r keeps alive through the checks
    // below.
    Callback* callback = callbackOf(lod);
    ASSERT_NE(callback, nullptr);
    // The overlay's model and the ten of the tile's Objects file.
    EXPECT_EQ(callback->entries.modelList.size(), 11u);
    EXPECT_EQ(callback->bucket.index_string(), "3088960");

    // With the overlay last the tile's own terrain ends the search first.
    osg::ref_ptr<osg::Node> plain =
        reader.readNode("3088960.stg", sceneryOptions({DATA + "/Scenery", DATA + "/SceneryOverlay"}).get())
            .getNode();
    ASSERT_NE(callbackOf(plain.get()), nullptr);
    // The order of the paths decides the count: the main scenery has the terrain, so the overlay
    // behind it is not read and its one model is missing.
    EXPECT_EQ(callbackOf(plain.get())->entries.modelList.size(), 10u);
}

TEST(ReaderWriterSTG, TileWithoutTerrainGetsTheOceanTile)
{
    ReaderWriterSTG::Hooks h;
    // The hook returns a bare group without a name, so the name checked below must have been given
    // by the reader.
    h.oceanTile = [](const ZTBucket&, ZTMaterialLib*) -> osg::ref_ptr<osg::Node> { return new osg::Group; };
    Hooked hooked(h);
    ReaderWriterSTG reader;
    osg::ref_ptr<osg::Node> node =
        reader.readNode("3088961.stg", sceneryOptions({DATA + "/Scenery"}).get()).getNode();
    // Tile 3088961 has an Objects file but no terrain. It still becomes a PagedLOD, with the ocean
    // tile as the one node of its terrain group.
    auto* lod = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(lod, nullptr);
    auto* terrain = lod->getChild(0)->asGroup();
    ASSERT_EQ(terrain->getNumChildren(), 1u);
    EXPECT_EQ(terrain->getChild(0)->getName(), "ZTOceanTile");
}

TEST(ReaderWriterSTG, DirectlyNamedFileLoadsWithoutSuffixes)
{
    ReaderWriterSTG reader;
    // A name with a folder is opened as it stands, without the search through paths and suffixes,
    // so null options are enough. A name that leads to no file still gives FILE_NOT_FOUND.
    const std::string path = DATA + "/Scenery/" + TILE_DIR + "3088961.stg";
    osg::ref_ptr<osg::Node> node = reader.readNode(path, nullptr).getNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getName(), "pagedObjectLOD 3088961");
    EXPECT_EQ(reader.readNode(DATA + "/Scenery/" + TILE_DIR + "3000000.stg", nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
}

TEST(ReaderWriterSTG, AglModelsStandOnTheTerrain)
{
    // A terrain triangle at 500 m around the tile centre, in coordinates
    // relative to the centre as terrain tiles have them.
    zttest::TempDir dir("zt-stg");
    // Earth-centred coordinates are about 6.4 million metres long, where neighbouring floats lie
    // half a metre apart. The vertices are therefore stored relative to this point, and the
    // transform, which is in double precision, moves them back.
    const ZTVec3<double> origin = ZTGeodesy::geodToCart(ZTGeod::fromDegM(8.125, 47.0625, 500));
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (auto [dlon, dlat] : {std::pair{-0.002, -0.001}, {0.002, -0.001}, {0.0, 0.002}}) {
        const ZTVec3<double> c =
            ZTGeodesy::geodToCart(ZTGeod::fromDegM(8.125 + dlon, 47.0625 + dlat, 500)) - origin;
        v->push_back(osg::Vec3(c.x(), c.y(), c.z()));
    }
    osg::ref_ptr<osg::Geometry> triangle = new osg::Geometry;
    triangle->setVertexArray(v.get());
    triangle->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(triangle.get());
    osg::ref_ptr<osg::MatrixTransform> tile =
        new osg::MatrixTransform(osg::Matrixd::translate(origin.x(), origin.y(), origin.z()));
    tile->addChild(geode.get());
    // This write comes before writeNodeFile() so that the folder exists by then. The model at the
    // tile centre lies over the triangle and the sign at 8.2, 47.1 is far outside it, both within
    // the tile.
    dir.write("Terrain/e000n40/e008n47/3088960.stg",
              "OBJECT_BASE ground.osgb\n"
              "OBJECT_STATIC_AGL a.ac 8.125 47.0625 2.0\n"
              "OBJECT_SIGN_AGL {@L}A 8.2 47.1 3.0\n");
    ASSERT_TRUE(osgDB::writeNodeFile(*tile, dir / "Terrain/e000n40/e008n47/ground.osgb"));
    ReaderWriterSTG reader;
    osg::ref_ptr<osg::Node> node =
        reader.readNode("3088960.stg", sceneryOptions({dir.path()}).get()).getNode();
    Callback* callback = callbackOf(node.get());
    ASSERT_NE(callback, nullptr);
    // The flat triangle lies a little below the curved ground at its centre.
    EXPECT_NEAR(callback->entries.modelList[0].elev, 502.0, 0.01);
    EXPECT_DOUBLE_EQ(callback->entries.signList[0].elev, 3.0);  // no terrain there
}

TEST(ReaderWriterSTG, DeferredContentsBuildTheSameGroupEachTime)
{
    Hooked hooked(translationHooks());
    ReaderWriterSTG reader;
    osg::ref_ptr<osg::Node> node =
        reader.readNode("3088960.stg", sceneryOptions({DATA + "/Scenery"}).get()).getNode();
    Callback* callback = callbackOf(node.get());
    ASSERT_NE(callback, nullptr);
    // Writes the tree out as text, one pair of brackets for each child of the root, and in it
    // name, child name and range of each placed model. Comparing two such texts compares placement
    // order, names and ranges at once.
    auto describe = [](osg::Node* root) {
        std::string text;
        osg::Group* group = root->asGroup();
        for (unsigned q = 0; q < group->getNumChildren(); ++q) {
            osg::Group* quad = group->getChild(q)->asGroup();
            text += "[";
            for (unsigned l = 0; l < quad->getNumChildren(); ++l) {
                // The light and instance transforms are children of the root too, but what they
                // hold is no LOD. The cast then gives null and their brackets stay empty.
                auto* leaf = dynamic_cast<osg::LOD*>(quad->getChild(l));
                for (unsigned m = 0; leaf && m < leaf->getNumChildren(); ++m) {
                    auto* t = dynamic_cast<osg::MatrixTransform*>(leaf->getChild(m));
                    text += t ? t->getName() + ":" + t->getChild(0)->getName() + ":" +
                                    std::to_string(int(leaf->getMaxRange(m))) + " "
                              : "? ";
                }
            }
            text += "]";
        }
        return text;
    };
    // One callback is read twice. The pager may drop the contents and ask for them again, so a
    // read must leave the entries as they were. The file name given is ignored.
    osg::ref_ptr<osg::Node> a = callback->readNode("ignored", nullptr).getNode();
    osg::ref_ptr<osg::Node> b = callback->readNode("ignored", nullptr).getNode();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getName(), "STG-group-A 3088960");
    // Without a material library: no signs, buildings or trees; the four
    // quads, both kinds of lights and the instanced huts.
    EXPECT_EQ(childNames(*a->asGroup()),
              (std::vector<std::string>{"", "", "", "", "rotateLights", "rotateLights", "rotateInstancedObject"}));
    EXPECT_EQ(describe(a.get()), describe(b.get()));
    // The models are placed as proxies to be loaded later, not as loaded models.
    EXPECT_NE(describe(a.get()).find("rotateStaticObject:proxyNode"), std::string::npos);
}

TEST(ReaderWriterSTG, DeferredModelPlacementAndCells)
{
    Hooked hooked(translationHooks());
    osg::ref_ptr<Callback> callback = new Callback;
    callback->bucket = ZTBucket::fromIndex(3088960);
    // Range and radius differ from the defaults, so the checks below show that both travel from
    // the entry to the nodes.
    ReaderWriterSTG::ModelEntry e = missingStaticModel();
    e.range = 1200;
    e.radius = 25;
    callback->entries.modelList = {e};
    osg::ref_ptr<osg::Node> root = callback->readNode("", nullptr).getNode();
    // One model: cell (0, 0) in the first quad.
    osg::Group* first = root->asGroup()->getChild(0)->asGroup();
    ASSERT_EQ(first->getNumChildren(), 1u);
    auto* leaf = dynamic_cast<osg::LOD*>(first->getChild(0));
    ASSERT_NE(leaf, nullptr);
    // The leaf takes its range from the entry as it is; the rough range plays no part at this
    // stage.
    EXPECT_FLOAT_EQ(leaf->getMaxRange(0), 1200.0f);
    auto* t = dynamic_cast<osg::MatrixTransform*>(leaf->getChild(0));
    auto* proxy = dynamic_cast<osg::ProxyNode*>(t->getChild(0));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->getFileName(0), "missing.ac");
    EXPECT_FLOAT_EQ(proxy->getRadius(), 25.0f);
    EXPECT_EQ(proxy->getNodeMask(), ~0x2000u);
    // The entry has no elevation of its own, hence the 0. The hook's matrix is a pure translation,
    // so its x can be compared with the earth-centred x directly.
    const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(8.1, 47.05, 0));
    EXPECT_NEAR(t->getMatrix().getTrans().x(), c.x(), 1e-6);
}

TEST(ReaderWriterSTG, VirtualPlanetBuilderQueuesFeatureLists)
{
    // The switch is process-wide. It goes off right after the read and before the first ASSERT,
    // since an early return would otherwise leave it on for the tests that follow.
    ZTRenderFeatures::instance()->setVPBActive(true);
    ReaderWriterSTG reader;
    osg::ref_ptr<osg::Node> node =
        reader.readNode("3088960.stg", sceneryOptions({DATA + "/Scenery"}).get()).getNode();
    ZTRenderFeatures::instance()->setVPBActive(false);
    ASSERT_NE(node, nullptr);
    const ZTBucket tile = ZTBucket::fromIndex(3088960);
    // In this mode the read puts the road and coastline entries into static lists kept by tile,
    // and they are looked up by bucket, not through the node. back() is the entry queued last.
    const auto roads = zentor::VPBLineFeatureRenderer::getLineFeatureList(tile);
    ASSERT_FALSE(roads.empty());
    EXPECT_EQ(roads.back()->material, "Road");
    EXPECT_FALSE(zentor::VPBRasterRenderer::getCoastlineList(tile).empty());
}

TEST(ReaderWriterSTG, DeferredContentsOfTheBundledTile)
{
    zttest::BundledMaterials materials;
    ASSERT_TRUE(materials.loaded);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = sceneryOptions({DATA + "/Scenery"});
    // With a material library, signs, buildings and trees are built as well, which the test
    // without one leaves out.
    options->setMaterialLib(materials.lib.get());
    ReaderWriterSTG reader;
    osg::ref_ptr<osg::Node> node = reader.readNode("3088960.stg", options.get()).getNode();
    Callback* callback = callbackOf(node.get());
    ASSERT_NE(callback, nullptr);
    osg::ref_ptr<osg::Group> root = readContents(*callback);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getName(), "STG-group-A 3088960");
    const std::vector<std::string> names = childNames(*root);
    // The children come in a fixed order that the indices below depend on: 0 to 3 the quads, 4 the
    // signs, 5 the buildings, 6 the trees, 7 the single light, 8 the light list and 9 the
    // instanced object.
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 5, names.end()),
              (std::vector<std::string>{"rotateBuildings", "rotateTrees", "rotateLights", "rotateLights",
                                        "rotateInstancedObject"}));
    // The signs group: the tile's two signs in the frame of the tile centre.
    auto* signs = dynamic_cast<osg::MatrixTransform*>(root->getChild(4));
    ASSERT_NE(signs, nullptr);
    EXPECT_GT(drawablesBelow(signs), 0u);
    // Signs and single lights hang in one frame at the middle of the tile, and lists with a
    // position of their own in a frame at that position. The matrices are compared exactly, so
    // both sides have to be computed from the same point.
    const osg::Matrixd centreFrame =
        zentor::makeGeodeticFrame(zentor::bucketCenterGeod(ZTBucket::fromIndex(3088960)));
    EXPECT_TRUE(signs->getMatrix() == centreFrame);

    // Buildings and trees carry one instanced geometry per occupied cell.
    EXPECT_GT(drawablesBelow(root->getChild(5)), 0u);
    EXPECT_GT(drawablesBelow(root->getChild(6)), 0u);
    // The single light, then the list's three.
    for (auto [child, lights] : {std::pair{7u, 1u}, {8u, 3u}}) {
        auto* t = dynamic_cast<osg::MatrixTransform*>(root->getChild(child));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->getNumChildren(), 1u);
        auto* geode = dynamic_cast<zentor::EffectGeode*>(t->getChild(0));
        ASSERT_NE(geode, nullptr);
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        auto* geometry = geode->getDrawable(0)->asGeometry();
        ASSERT_NE(geometry, nullptr);
        // A light is one vertex of the geometry, so the number of vertices is the number of
        // lights.
        EXPECT_EQ(geometry->getVertexArray()->getNumElements(), lights) << child;
    }
    // The single light sits where its line put it (single precision on the
    // way: within a metre).
    {
        auto* t = static_cast<osg::MatrixTransform*>(root->getChild(7));
        EXPECT_TRUE(t->getMatrix() == centreFrame);
        auto* geometry = static_cast<osg::Geode*>(t->getChild(0))->getDrawable(0)->asGeometry();
        const osg::Vec3d local = (*static_cast<osg::Vec3Array*>(geometry->getVertexArray()))[0];
        // OSG multiplies a row vector from the left, so the vertex comes before the matrix. The
        // matrix is in double precision; what is lost comes from the float vertex.
        const osg::Vec3d world = local * t->getMatrix();
        const ZTVec3<double> expected = ZTGeodesy::geodToCart(ZTGeod::fromDegM(8.2, 47.1, 501));
        EXPECT_NEAR((world - osg::Vec3d(expected.x(), expected.y(), expected.z())).length(), 0, 1.0);
    }
    auto* instanced = dynamic_cast<osg::MatrixTransform*>(root->getChild(9));
    ASSERT_NE(instanced, nullptr);
    EXPECT_TRUE(instanced->getMatrix() == zentor::makeGeodeticFrame(ZTGeod::fromDegM(8.08, 47.07, 500)));
    EXPECT_EQ(instanced->getNumChildren(), 1u);

    // The models: every one under its own "rotateStaticObject" in a leaf.
    unsigned placed = 0;
    for (unsigned q = 0; q < 4; ++q) {
        osg::Group* quad = root->getChild(q)->asGroup();
        for (unsigned l = 0; l < quad->getNumChildren(); ++l) {
            auto* leaf = dynamic_cast<osg::LOD*>(quad->getChild(l));
            ASSERT_NE(leaf, nullptr);
            for (unsigned m = 0; m < leaf->getNumChildren(); ++m) {
                EXPECT_EQ(leaf->getChild(m)->getName(), "rotateStaticObject");
                ++placed;
            }
        }
    }
    // Counting over all four quads shows that each of the ten model entries was placed once,
    // whichever cell it fell into.
    EXPECT_EQ(placed, 10u);

    // A second read builds the same.
    osg::ref_ptr<osg::Group> again = readContents(*callback);
    EXPECT_EQ(childNames(*again), names);
}

TEST(ReaderWriterSTG, EachDeferredEntryKindAddsItsNode)
{
    zttest::BundledMaterials materials;
    ASSERT_TRUE(materials.loaded);
    zttest::TempDir dir("zt-stg");
    // The instanced entries below name this file as the STG file they come from, so it has to lie
    // at the tile's place in the folders although it holds no entries.
    const std::string stg = dir.write(TILE_DIR + "3088960.stg", "# the lists' index file\n");
    const std::string buildings = dir.write(TILE_DIR + "b.txt", "0 0 0 0 0 10 8 6 0 0 0 2 0 0\n");
    const std::string trees = dir.write(TILE_DIR + "t.txt", "0 0 0\n5 5 0\n");
    const std::string lights = dir.write(TILE_DIR + "l.txt", "0 0 2 2 1000 0 1 1 1 1\n");
    const std::string instances = dir.write(TILE_DIR + "i.txt", "0 0 0\n10 0 0\n");
    // The model goes below the folder that also holds Objects, the scenery root of the index file
    // above. The options are given no search path for it.
    dir.write("Models/hut.ac", zttest::readFile(DATA + "/Scenery/Models/hut.ac"));

    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->setMaterialLib(materials.lib.get());
    struct Case {
        const char* what;
        std::function<void(Bin&)> fill;
        const char* node;  // the node after the four quads, or null for none
    };
    const Case cases[] = {
        {"sign", [](Bin& b) { b.signList.push_back({"{@Y2}A", false, 8.1, 47.05, 500, 90, 2}); }, ""},
        {"building list", [&](Bin& b) { b.buildingList.push_back({buildings, "Town", 8.1, 47.05, 500}); },
         "rotateBuildings"},
        {"tree list", [&](Bin& b) { b.treeList.push_back({trees, "Grass", 8.1, 47.05, 500}); }, "rotateTrees"},
        {"single light",
         [](Bin& b) {
             ReaderWriterSTG::LightEntry e;
             e.lon = 8.1;
             e.lat = 47.05;
             e.elev = 500;
             e.size = 2;
             b.lightList.push_back(e);
         },
         "rotateLights"},
        {"light list", [&](Bin& b) { b.lightListList.push_back({lights, 8.1, 47.05, 500}); }, "rotateLights"},
        {"instanced object",
         [&](Bin& b) {
             b.objectInstanceList.push_back(
                 {ZTPath(stg), "Models/hut.ac", instances, "default", 8.1, 47.05, 500, zentor::ZTReaderWriterOptions::createFrom(nullptr)});
         },
         "rotateInstancedObject"},
        // Failures: the list is skipped with an alert, the instance bin's
        // transform is dropped.
        {"unknown building material",
         [&](Bin& b) { b.buildingList.push_back({buildings, "NoSuchMaterial", 8.1, 47.05, 500}); }, nullptr},
        {"unknown tree material", [&](Bin& b) { b.treeList.push_back({trees, "NoSuchMaterial", 8.1, 47.05, 500}); },
         nullptr},
        {"instances without a model",
         [&](Bin& b) {
             b.objectInstanceList.push_back({ZTPath(stg), "missing.ac", instances, "default", 8.1, 47.05, 500,
                                             zentor::ZTReaderWriterOptions::createFrom(nullptr)});
         },
         nullptr},
    };
    for (const Case& c : cases) {
        // A fresh callback for each case leaves one entry in it, so the node of that entry, if
        // there is one, is child 4, right after the four quads.
        osg::ref_ptr<Callback> callback = emptyCallback(options.get());
        c.fill(callback->entries);
        osg::ref_ptr<osg::Group> root = readContents(*callback);
        ASSERT_NE(root, nullptr) << c.what;
        const std::vector<std::string> names = childNames(*root);
        // A failing entry must leave no empty transform behind: four children for it, five for one
        // that was built.
        ASSERT_EQ(names.size(), c.node ? 5u : 4u) << c.what;
        if (!c.node) continue;
        EXPECT_EQ(names[4], c.node) << c.what;
        EXPECT_GT(drawablesBelow(root->getChild(4)), 0u) << c.what;
        auto* t = dynamic_cast<osg::MatrixTransform*>(root->getChild(4));
        ASSERT_NE(t, nullptr) << c.what;
        if (std::string(c.what) == "sign") continue;  // the sign builder's own group
        EXPECT_EQ(t->getDataVariance(), osg::Object::STATIC) << c.what;
        // The single light is left out of this check because its transform stands at the tile
        // centre, while the others stand at the position of their own entry.
        if (std::string(c.what) != "single light") {
            EXPECT_TRUE(t->getMatrix() == zentor::makeGeodeticFrame(ZTGeod::fromDegM(8.1, 47.05, 500))) << c.what;
        }
    }
}

TEST(ReaderWriterSTG, ListsWithoutMaterialLibraryAreSkippedWithOneAlertEach)
{
    osg::ref_ptr<Callback> callback = emptyCallback(new zentor::ZTReaderWriterOptions);
    // Two lists of each kind, so that an alert per list could be told from an alert per kind.
    for (int i = 0; i < 2; ++i) {
        callback->entries.buildingList.push_back({"b.txt", "Town", 8.1, 47.05, 0});
        callback->entries.treeList.push_back({"t.txt", "Grass", 8.1, 47.05, 0});
    }
    zttest::LogRecorder log;
    osg::ref_ptr<osg::Group> root = readContents(*callback);
    EXPECT_EQ(root->getNumChildren(), 4u);
    EXPECT_EQ(log.count("Unable to get materials definition for buildings"), 1);
    // The two lines are one for the buildings and one for the trees, although four lists were
    // skipped.
    EXPECT_EQ(log.matching("materials definition").size(), 2u);

    // Without options at all the same holds, and the hook still replaces
    // the builders.
    callback->options = nullptr;
    EXPECT_EQ(readContents(*callback)->getNumChildren(), 4u);
    ReaderWriterSTG::Hooks h;
    h.deferredContents = [](osg::Group& root, const Bin& bin) {
        root.addChild(new osg::Group);
        root.getChild(root.getNumChildren() - 1)->setName("hooked " + std::to_string(bin.treeList.size()));
    };
    Hooked hooked(h);
    // The hook sees the bin as it is, with its two tree lists, and its node comes last among the
    // children.
    EXPECT_EQ(childNames(*readContents(*callback)).back(), "hooked 2");
}

TEST(ReaderWriterSTG, ModelsBeyondSinglePrecisionGoToAnEdgeCell)
{
    osg::ref_ptr<Callback> callback = emptyCallback(nullptr);
    const ReaderWriterSTG::ModelEntry e = missingStaticModel();
    // The first model is an ordinary one and gives at least one leaf, so a count of zero would
    // mean that the second had spoilt the sorting for both.
    callback->entries.modelList = {e, e};
    callback->entries.modelList[1].elev = 1e300;  // an earth-centred point beyond float
    osg::ref_ptr<osg::Group> root = readContents(*callback);
    unsigned leaves = 0;
    for (unsigned q = 0; q < 4; ++q) leaves += root->getChild(q)->asGroup()->getNumChildren();
    EXPECT_GE(leaves, 1u);
    // Two leaves if the far model gets a cell of its own, one if it ends up in the cell of the
    // first. What counts is that it does not index a cell outside the grid.
    EXPECT_LE(leaves, 2u);
}

// --- files as others leave them: damaged, nested, naming files elsewhere ---------------

namespace {

const std::string TERRAIN_DIR = "Terrain/e000n40/e008n47/";

// A terrain node of another tool's format: a group named "ground".
void writeGround(const zttest::TempDir& dir, const std::string& rel)
{
    osg::ref_ptr<osg::Group> ground = new osg::Group;
    ground->setName("ground");
    // The empty file is written first so that the folders exist when OSG writes the node over it.
    // OSG picks the format by the extension of rel.
    dir.write(rel, "");
    ASSERT_TRUE(osgDB::writeNodeFile(*ground, dir / rel));
}

// The names of the terrain group's children of a tile node.
std::vector<std::string> terrainOf(osg::Node* node)
{
    osg::Group* group = node ? node->asGroup() : nullptr;
    // A tile with deferred entries is a PagedLOD with the terrain group as its first child; one
    // without them is the terrain group itself. The marker text keeps a failed read apart from a
    // tile with an empty terrain group.
    if (auto* lod = dynamic_cast<osg::PagedLOD*>(node)) group = lod->getChild(0)->asGroup();
    return group ? childNames(*group) : std::vector<std::string>{"<no tile>"};
}

// The gzip form of the text, cut in half or damaged in its middle.
std::string damagedGzip(const zttest::TempDir& dir, const std::string& text, bool cut)
{
    zttest::writeGzip(dir / "whole.gz", text);
    std::string gz = zttest::readFile(dir / "whole.gz");
    if (cut) return gz.substr(0, gz.size() / 2);
    // XOR with a constant other than zero changes each of the 64 bytes for certain, whatever they
    // were. The text has to be long enough that the compressed form reaches 64 bytes past its
    // middle.
    for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) gz[i] = static_cast<char>(gz[i] ^ 0x5a);
    return gz;
}

// Lines of static models m0.ac, m1.ac ... whose elevation is their number.
std::string staticModelLines(int n)
{
    std::string text;
    // Line i has elevation i, so a list that lost, doubled or reordered a line shows it at the
    // first index where the two differ.
    for (int i = 0; i < n; ++i)
        text += "OBJECT_STATIC m" + std::to_string(i) + ".ac 8.1 47.05 " + std::to_string(i) + " 90\n";
    return text;
}

} // namespace

TEST(STGModelBin, AReadFaultKeepsTheLinesBeforeIt)
{
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "gzip cut short" : "gzip damaged");
        zttest::TempDir dir("zt-stg");
        // The compressed bytes go into a file without ".gz" in its name, so the reader has to
        // recognise them by their content.
        const std::string path = dir.write(TILE_DIR + "3088960.stg", damagedGzip(dir, staticModelLines(5000), cut));
        zttest::LogRecorder log;
        Bin bin;
        EXPECT_TRUE(bin.read(ZTPath(path), nullptr));
        // Both bounds matter: above 100 the lines before the fault were kept, and below 5000 the
        // fault was really met.
        EXPECT_GT(bin.modelList.size(), 100u);
        EXPECT_LT(bin.modelList.size(), 5000u);
        // Damaged data decodes to garbage until the check at its end: the
        // first thousand lines are sure to be kept as they were.
        const std::size_t exact = cut ? bin.modelList.size() : 1000;
        // The second condition keeps the loop inside the list if fewer than a thousand lines were
        // read.
        for (std::size_t i = 0; i < exact && i < bin.modelList.size(); ++i)
            ASSERT_EQ(bin.modelList[i].elev, double(i));
        EXPECT_EQ(log.count("Error reading Path \"" + path + "\""), 1);
    }

    // A folder where the file should be: nothing read, the fault told once.
    zttest::TempDir dir("zt-stg");
    const std::string folder = dir.mkdir("3088960.stg");
    zttest::LogRecorder log;
    Bin bin;
    // The result of the read is left open for a folder. The test asks that nothing is thrown, no
    // entry is made and one error is logged.
    EXPECT_NO_THROW(bin.read(ZTPath(folder), nullptr));
    EXPECT_FALSE(bin.hasDeferredEntries());
    EXPECT_TRUE(bin.terrainList.empty());
    EXPECT_EQ(log.count("Error reading Path \"" + folder + "\""), 1);
}

// One damaged STG file of a tile loses nothing of the tile but its own lost
// lines: the terrain still loads, or the ocean tile stands in.
TEST(ReaderWriterSTG, ADamagedSTGFileLosesNothingElseOfTheTile)
{
    ReaderWriterSTG::Hooks h;
    // The ocean tile is built by a hook, so the case without readable terrain needs no materials.
    h.oceanTile = [](const ZTBucket&, ZTMaterialLib*) -> osg::ref_ptr<osg::Node> { return new osg::Group; };
    Hooked hooked(h);
    // The base line comes first and the damage starts at the middle of the compressed bytes, so
    // the terrain is known before the fault is reached.
    const std::string terrain = "OBJECT_BASE ground.osgt\n" + staticModelLines(3000);
    struct Case {
        const char* name;
        std::function<void(const zttest::TempDir&)> write;
        std::vector<std::string> terrain;
        // Whether model entries are expected. The third case has no Objects file at all and gets
        // its models from the lines of the terrain file that came before the damage.
        bool models;
    } cases[] = {
        {"objects file cut short",
         [&](const zttest::TempDir& d) {
             d.write(TERRAIN_DIR + "3088960.stg", "OBJECT_BASE ground.osgt\n");
             d.write(TILE_DIR + "3088960.stg", damagedGzip(d, staticModelLines(5000), true));
         },
         {"ground"}, true},
        {"objects file a folder",
         [&](const zttest::TempDir& d) {
             d.write(TERRAIN_DIR + "3088960.stg", "OBJECT_BASE ground.osgt\n");
             d.mkdir("Objects");
             d.mkdir("Objects/e000n40");
             d.mkdir("Objects/e000n40/e008n47");
             d.mkdir(TILE_DIR + "3088960.stg");
         },
         {"ground"}, false},
        {"terrain file damaged after its first line",
         [&](const zttest::TempDir& d) { d.write(TERRAIN_DIR + "3088960.stg", damagedGzip(d, terrain, false)); },
         {"ground"}, true},
        {"terrain file a folder",
         [&](const zttest::TempDir& d) {
             d.mkdir("Terrain");
             d.mkdir("Terrain/e000n40");
             d.mkdir("Terrain/e000n40/e008n47");
             d.mkdir(TERRAIN_DIR + "3088960.stg");
         },
         {"ZTOceanTile"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zttest::TempDir dir("zt-stg");
        // The ground node is there in all cases, also in the last, where no STG file can name it
        // and the ocean tile has to stand in.
        writeGround(dir, TERRAIN_DIR + "ground.osgt");
        c.write(dir);
        zttest::LogRecorder log;
        ReaderWriterSTG reader;
        osgDB::ReaderWriter::ReadResult r;
        EXPECT_NO_THROW(r = reader.readNode("3088960.stg", sceneryOptions({dir.path()}).get()));
        ASSERT_EQ(r.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
        EXPECT_EQ(terrainOf(r.getNode()), c.terrain);
        Callback* callback = callbackOf(r.getNode());
        // A tile without deferred entries may have no callback, so null and an empty list both
        // count as no models.
        EXPECT_EQ(callback && !callback->entries.modelList.empty(), c.models);
        // One fault gives one message, although the tile read goes over several folders.
        EXPECT_EQ(log.count("Error reading Path \""), 1);
    }
}

// An STG file that is read again below itself (it names itself, or a file
// that names it, under any spelling) is refused with a message instead of
// being read until the stack runs out; so is a chain of nested files deeper
// than the limit. The chain travels with each load, through the registry
// and the deferred contents.
TEST(ReaderWriterSTG, AnSTGFileReadAgainBelowItselfIsRefused)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, instead of going on from a fork of a process that may have threads. The
    // child makes its own temporary folder, so its texts are compared inside the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string self = TERRAIN_DIR + "3088960.stg";
    std::string deep;
    // One "d/" for each level allowed. The file at this depth is the seventeenth of the chain when
    // the limit is 16, and so the first one refused.
    for (std::size_t i = 0; i < Bin::MAX_NESTED_FILES; ++i) deep += "d/";
    const std::string again = "STG file read again while it is being read: ";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string refused;  // the failure text, before the path of the file refused
        std::string file;     // that file
        bool deferred;        // the loop closes in the deferred contents
    } cases[] = {
        {"names itself", {{self, "OBJECT_BASE 3088960.stg\n"}}, again, self, false},
        {"two name each other",
         {{self, "OBJECT_BASE 3088961.stg\n"}, {TERRAIN_DIR + "3088961.stg", "OBJECT_BASE 3088960.stg\n"}},
         again, self, false},
        {"names itself through a link",
         {{self, "OBJECT_BASE ./3088962.stg\n"}, {TERRAIN_DIR + "3088962.stg", "link:3088960.stg"}}, again,
         TERRAIN_DIR + "./3088962.stg", false},
        {"a shared model wrapper names it",
         {{self, "OBJECT_BASE ground.osgt\nOBJECT_SHARED Models/loop.xml 8.1 47.05 0\n"},
          {"Models/loop.xml", "<PropertyList><path>../" + self + "</path></PropertyList>\n"}},
         again, "Models/../" + self, true},
        {"nested too deep", {}, "STG files nested deeper than 16: ", TERRAIN_DIR + deep + "3088960.stg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zttest::TempDir dir("zt-stg");
        writeGround(dir, TERRAIN_DIR + "ground.osgt");
        for (const auto& [rel, text] : c.files) {
            if (text.rfind("link:", 0) == 0) {
                // Writing and removing a file leaves its folder in place and the name free;
                // symlink() fails when the name is taken.
                dir.write(rel, "");
                std::remove((dir / rel).c_str());
                ASSERT_EQ(symlink(text.substr(5).c_str(), (dir / rel).c_str()), 0);
            } else {
                dir.write(rel, text);
            }
        }
        if (c.files.empty()) {
            std::string level = TERRAIN_DIR;
            // Writes MAX_NESTED_FILES + 1 files, at depths 0 to 16 for a limit of 16, and each
            // names the one below it. The last file, one level further down, holds real terrain,
            // so it is the limit that ends the chain and not a missing file.
            for (std::size_t i = 0; i <= Bin::MAX_NESTED_FILES; ++i, level += "d/")
                dir.write(level + "3088960.stg", "OBJECT_BASE d/3088960.stg\n");
            dir.write(level + "3088960.stg", "OBJECT_BASE ground.osgt\n");
        }
        // The refusal keeps the path as it was spelled on the way to the file, such as
        // "./3088962.stg" or "Models/../Terrain", although the loop is recognised through such
        // spellings and through links.
        const std::string expected = c.refused + (dir / c.file);
        const std::string path = dir / self;
        osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
        // The child exits with 0 when the expected text was reported exactly once and the tile
        // still gave a node. In the wrapper case the deferred contents are read too, since the
        // shared model is loaded there.
        options->setPluginStringData("Zentor::OV_ROOT", dir.path());
        // Run apart: before the mend the first cases end the process.
        EXPECT_EXIT(
            {
                Failures failures;
                ReaderWriterSTG reader;
                osg::ref_ptr<osg::Node> node = reader.readNode(path, options.get()).getNode();
                if (c.deferred && callbackOf(node.get())) readContents(*callbackOf(node.get()));
                int found = 0;
                for (const std::string& text : failures.texts) found += text == expected;
                std::fprintf(stderr, "%d report(s): %s\n", found, expected.c_str());
                std::exit(found == 1 && node ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "1 report");
    }
}

// Names that lead out of the folders they are searched in ("..", absolute
// names, links) are refused with a message; the others stay, also when the
// scenery is reached through a link.
TEST(STGModelBin, NamesLeadingOutsideTheirFoldersAreRefused)
{
    zttest::TempDir dir("zt-stg");
    const std::string folder = "Scenery/" + TILE_DIR;
    dir.write(folder + "sub/x.ac");
    dir.write(folder + "trees/t.txt");
    dir.write("Data/Models/hut.ac");
    dir.write("Outside/x.ac");
    dir.write("Outside/list.txt");
    // Three links are tested by where they end: "away.ac" leads out of the STG file's folder,
    // "near.ac" to a file below it, and "trees.txt.gz" leads out although the line names
    // "trees.txt".
    ASSERT_EQ(symlink((dir / "Outside/x.ac").c_str(), (dir / (folder + "away.ac")).c_str()), 0);
    ASSERT_EQ(symlink("sub/x.ac", (dir / (folder + "near.ac")).c_str()), 0);
    ASSERT_EQ(symlink((dir / "Outside/list.txt").c_str(), (dir / (folder + "trees.txt.gz")).c_str()), 0);
    ASSERT_EQ(symlink((dir / "Scenery").c_str(), (dir / "SceneryLink").c_str()), 0);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = rangeOptions();
    // This root holds Models/hut.ac, and the scenery has no Models folder. The shared models that
    // are kept are therefore accepted for lying below this root.
    options->setPluginStringData("Zentor::OV_ROOT", dir / "Data");

    const struct {
        const char* line;
        // Kept means listed in the bin, not loaded: "3088960.bqx" is kept although no such file
        // exists here. A ".." is not refused as such either; "Models/../Models/hut.ac" ends inside
        // its root and stays.
        bool kept;
    } cases[] = {
        {"OBJECT_BASE 3088960.bqx", true},
        {"OBJECT_BASE ../../../../Outside/x.bqx", false},
        {"OBJECT sub/ZTST.bqx", true},
        {"OBJECT_STATIC sub/x.ac 8.1 47.05 0", true},
        {"OBJECT_STATIC near.ac 8.1 47.05 0", true},
        {"OBJECT_STATIC ../x.ac 8.1 47.05 0", false},
        {"OBJECT_STATIC /etc/passwd 8.1 47.05 0", false},
        {"OBJECT_STATIC away.ac 8.1 47.05 0", false},
        {"OBJECT_ROAD_ROUGH ../../road.ac 8.1 47.05 0", false},
        {"OBJECT_SHARED Models/hut.ac 8.1 47.05 0", true},
        {"OBJECT_SHARED_AGL Models/../Models/hut.ac 8.1 47.05 0", true},
        {"OBJECT_SHARED /abs/x.ac 8.1 47.05 0", false},
        {"OBJECT_SHARED ../Outside/x.ac 8.1 47.05 0", false},
        {"TREE_LIST trees/t.txt Grass 8.1 47.05 0", true},
        {"TREE_LIST ../../../etc/passwd Grass 8.1 47.05 0", false},
        {"TREE_LIST trees.txt Grass 8.1 47.05 0", false},  // read as its ".gz" twin, a link out
        {"BUILDING_LIST ../b.txt Town 8.1 47.05 0", false},
        {"LIGHT_LIST ../../l.txt 8.1 47.05 0", false},
        {"LINE_FEATURE_LIST ../roads.txt Road", false},
        {"COASTLINE_LIST ../coast.txt", false},
        {"OBJECT_INSTANCED Models/hut.ac i.txt default 8.1 47.05 0", true},
        {"OBJECT_INSTANCED Models/hut.ac ../i.txt default 8.1 47.05 0", false},
        {"OBJECT_INSTANCED /abs/m.ac i.txt default 8.1 47.05 0", false},
    };
    for (const std::string scenery : {"Scenery/", "SceneryLink/"})
        for (const auto& c : cases) {
            SCOPED_TRACE(scenery + c.line);
            // The file is written through the real folder and read through either spelling, so in
            // the second round the STG file's own folder is reached by a link and must not make
            // its neighbours look as if they were outside.
            const std::string path = dir.write(folder + "3088960.stg", std::string(c.line) + "\n");
            const std::string read = dir / (scenery + TILE_DIR + "3088960.stg");
            zttest::LogRecorder log;
            Bin bin;
            ASSERT_TRUE(bin.read(ZTPath(read), options.get()));
            // The file holds one line, so the sum over the lists is 1 or 0. Signs and single
            // lights are not counted, as no line in the table makes one.
            const std::size_t entries = bin.terrainList.size() + bin.modelList.size() + bin.treeList.size() +
                                        bin.buildingList.size() + bin.lightListList.size() +
                                        bin.lineFeatureList.size() + bin.coastlineList.size() +
                                        bin.objectInstanceList.size();
            EXPECT_EQ(entries, c.kept ? 1u : 0u);
            EXPECT_EQ(log.count(": Refused "), c.kept ? 0 : 1);
        }

    zttest::LogRecorder log;
    Bin bin;
    const std::string path = dir.write(folder + "3088960.stg", "TREE_LIST ../../../etc/passwd Grass 8.1 47.05 0\n");
    bin.read(ZTPath(path), options.get());
    // The message quotes the STG file, the token and the name as written, so the line can be found
    // in the file.
    EXPECT_EQ(log.count("Path \"" + path +
                        "\": Refused TREE_LIST '../../../etc/passwd': it leads outside the STG file's folder"),
              1);
}

// A scenery's Models folder is often a link to the Models of another
// scenery the user has: a shared or instanced model that leads through it
// into another scenery path of the options is kept; a link that leads
// anywhere else is refused as before.
TEST(STGModelBin, SharedModelsLinkedIntoAnotherSceneryPathAreKept)
{
    zttest::TempDir dir("zt-stg");
    // This creates the Custom folder, in which the two links below are made.
    dir.write("Custom/" + TILE_DIR + "placeholder");
    dir.write("TerraSync/Models/hut.ac");
    dir.write("Outside/Models/hut.ac");
    ASSERT_EQ(symlink((dir / "TerraSync/Models").c_str(), (dir / "Custom/Models").c_str()), 0);
    ASSERT_EQ(symlink((dir / "Outside/Models").c_str(), (dir / "Custom/Away").c_str()), 0);
    const struct {
        // The first and third cases hold the same line and differ in the scenery paths: the link
        // to TerraSync/Models is followed while TerraSync is among them and refused when it is
        // not. "Away" leads to a folder that is in no list, and "../Outside" leaves the scenery
        // without a link.
        const char* line;
        std::vector<std::string> sceneryPaths;
        bool kept;
    } cases[] = {
        {"OBJECT_SHARED Models/hut.ac 8.1 47.05 0", {"Custom", "TerraSync"}, true},
        {"OBJECT_INSTANCED Models/hut.ac i.txt default 8.1 47.05 0", {"Custom", "TerraSync"}, true},
        {"OBJECT_SHARED Models/hut.ac 8.1 47.05 0", {"Custom"}, false},
        {"OBJECT_SHARED Away/hut.ac 8.1 47.05 0", {"Custom", "TerraSync"}, false},
        {"OBJECT_SHARED ../Outside/Models/hut.ac 8.1 47.05 0", {"Custom", "TerraSync"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " with " + std::to_string(c.sceneryPaths.size()) + " scenery path(s)");
        osg::ref_ptr<zentor::ZTReaderWriterOptions> options = rangeOptions();
        // This folder is not created, so no model can be found through it and the scenery paths
        // alone decide.
        options->setPluginStringData("Zentor::OV_ROOT", dir / "Data");
        for (const std::string& scenery : c.sceneryPaths) options->getDatabasePathList().push_back(dir / scenery);
        const std::string path = dir.write("Custom/" + TILE_DIR + "3088960.stg", std::string(c.line) + "\n");
        zttest::LogRecorder log;
        Bin bin;
        ASSERT_TRUE(bin.read(ZTPath(path), options.get()));
        EXPECT_EQ(bin.modelList.size() + bin.objectInstanceList.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(log.count(": Refused "), c.kept ? 0 : 1);
    }
}

// The chain of files being read belongs to each load: the same file read
// twice side by side (two suffixes naming one folder) or by several threads
// at once is no loop.
TEST(ReaderWriterSTG, AFileReadSideBySideIsNoLoop)
{
    zttest::TempDir dir("zt-stg");
    writeGround(dir, TERRAIN_DIR + "ground.osgt");
    dir.write(TERRAIN_DIR + "3088960.stg", "OBJECT_BASE ground.osgt\nOBJECT_STATIC a.ac 8.1 47.05 0\n");
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = sceneryOptions({dir.path()});
    // The suffix given twice makes the search read the same file twice, one after the other.
    // Neither read is below the other, so the second is not refused: two models and two ground
    // nodes.
    options->setScenerySuffixes({"Terrain", "Terrain"});
    zttest::FailureRecorder failures;
    ReaderWriterSTG reader;
    osg::ref_ptr<osg::Node> twice = reader.readNode("3088960.stg", options.get()).getNode();
    ASSERT_NE(callbackOf(twice.get()), nullptr);
    EXPECT_EQ(callbackOf(twice.get())->entries.modelList.size(), 2u);
    EXPECT_EQ(terrainOf(twice.get()), (std::vector<std::string>{"ground", "ground"}));

    std::vector<std::thread> threads;
    // The threads share one reader and count their successes in an atomic; the checks wait until
    // all are joined. Four threads with ten reads each make 40.
    std::atomic<int> loaded{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                osg::ref_ptr<osg::Node> node = reader.readNode(dir / (TERRAIN_DIR + "3088960.stg"), nullptr).getNode();
                // A read wrongly taken for a loop would lose its terrain or give no tile, and
                // would be missing from the count.
                if (terrainOf(node.get()) == std::vector<std::string>{"ground"}) ++loaded;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(loaded, 40);
    EXPECT_TRUE(failures.reports().empty());
}

// Files that each name the next one several times ask for a number of reads
// that grows with the power of their depth (three lines in sixteen files of
// a few bytes: 3^15 reads). The reads below one tile read are counted; past
// the limit the rest are refused, reported once, and the tile keeps what was
// read.
TEST(ReaderWriterSTG, FilesNamingTheNextSeveralTimesStopAtTheReadLimit)
{
    zttest::TempDir dir("zt-stg");
    writeGround(dir, TERRAIN_DIR + "ground.osgt");
    // Each file names the next twice, so level k is read 2^k times: 2 + 4 + ... + 1024 = 2046
    // reads below the first file if nothing stopped them. MAX_NESTED_READS has to be smaller than
    // that for the test to reach it. The chain is 11 files deep, below the nesting limit, so that
    // limit is not what stops it.
    const int levels = 10;
    for (int level = 0; level < levels; ++level) {
        const std::string next = "3088960-" + std::to_string(level + 1) + ".stg";
        // The names differ after the index, but each still gives the tile 3088960, as an STG file
        // needs a tile index in its name.
        dir.write(TERRAIN_DIR + (level == 0 ? std::string("3088960.stg") : "3088960-" + std::to_string(level) + ".stg"),
                  "OBJECT_BASE " + next + "\nOBJECT_BASE " + next + "\n");
    }
    dir.write(TERRAIN_DIR + "3088960-" + std::to_string(levels) + ".stg", "OBJECT_BASE ground.osgt\n");

    // Counts the ground nodes and does not look below one. It is a std::function because it calls
    // itself by name. The node must not be null.
    std::function<std::size_t(const osg::Node*)> grounds = [&](const osg::Node* node) -> std::size_t {
        if (node->getName() == "ground") return 1;
        std::size_t n = 0;
        if (const osg::Group* group = node->asGroup())
            for (unsigned i = 0; i < group->getNumChildren(); ++i) n += grounds(group->getChild(i));
        return n;
    };
    zttest::LogRecorder log;
    Failures failures;
    ReaderWriterSTG reader;
    const std::string path = dir / (TERRAIN_DIR + "3088960.stg");
    osgDB::ReaderWriter::ReadResult r = reader.readNode(path, nullptr);
    ASSERT_EQ(r.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    const std::size_t read = grounds(r.getNode());
    EXPECT_GT(read, 0u);
    // A ground node comes from the read of a last-level file, so there cannot be more of them than
    // reads allowed.
    EXPECT_LE(read, ReaderWriterSTG::MAX_NESTED_READS);
    int reports = 0;
    for (const std::string& text : failures.texts)
        reports += text.rfind("More than " + std::to_string(ReaderWriterSTG::MAX_NESTED_READS) +
                                  " STG files read below " + path + ": refused ",
                              0) == 0;
    EXPECT_EQ(reports, 1);
    // The line whose read was refused is told; the lines after it are not tried.
    EXPECT_LE(log.count(": Failed to load OBJECT_BASE"), levels);

    // The next tile read has a limit of its own.
    Failures again;
    // Starting two levels above the last file gives 2 * 2 = 4 ground nodes, far from the limit. A
    // count carried over from the read before would refuse them.
    r = reader.readNode(dir / (TERRAIN_DIR + "3088960-" + std::to_string(levels - 2) + ".stg"), nullptr);
    EXPECT_EQ(grounds(r.getNode()), 4u);
    EXPECT_TRUE(again.texts.empty());
}

namespace {

// Sets the tile reader's hooks while it lives.
struct BQXHooked {
    // The same pattern as Hooked, for the hooks of the terrain tile reader, which are kept apart
    // from those of the STG reader.
    explicit BQXHooked(const zentor::ZTReaderWriterBQX::Hooks& h) : saved(zentor::ZTReaderWriterBQX::getHooks())
    {
        zentor::ZTReaderWriterBQX::setHooks(h);
    }
    ~BQXHooked() { zentor::ZTReaderWriterBQX::setHooks(saved); }
    zentor::ZTReaderWriterBQX::Hooks saved;
};

// The alerts whose text begins with start.
int alertsStartingWith(zttest::LogRecorder& log, const std::string& start)
{
    int n = 0;
    // The comparison yields 0 or 1 and is added up. The priority is checked as well, so the same
    // text logged at a lower level does not count.
    for (const auto& entry : log.entries()) n += entry.priority == ZT_ALERT && entry.message.rfind(start, 0) == 0;
    return n;
}

} // namespace

// An STG file naming a small file that would build gigabytes, six times,
// and a sound tile: each read of the first is refused before its lists are
// made (the refusal told once), and the tile keeps its sound terrain.
TEST(ReaderWriterSTG, TilesBeyondTheBuildBudgetAreRefusedAndTheRestLoads)
{
    zttest::TempDir dir("zt-stg");
    // The path is kept without ".gz", since the messages name the tile as the STG line does, while
    // the file on disk has the extension.
    const std::string huge = dir / (TERRAIN_DIR + "huge.bqx");
    dir.write(TERRAIN_DIR + "huge.bqx.gz", "");
    ASSERT_TRUE(zttest::writeOversizedTile(huge + ".gz", zttest::OversizedTile::TriangleElement));
    dir.write(TERRAIN_DIR + "3088960.bqx.gz", zttest::readFile(DATA + "/Scenery/" + TERRAIN_DIR + "3088960.bqx.gz"));
    std::string text;
    for (int i = 0; i < 6; ++i) text += "OBJECT huge.bqx\n";
    // The sound tile comes last, so it loads after six refusals: a refused tile must not use up
    // what the others may build.
    dir.write(TERRAIN_DIR + "3088960.stg", text + "OBJECT_BASE 3088960.bqx\n");

    zttest::LogRecorder log;
    ReaderWriterSTG reader;
    osgDB::ReaderWriter::ReadResult r = reader.readNode(dir / (TERRAIN_DIR + "3088960.stg"), nullptr);
    ASSERT_EQ(r.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    // The terrain group has one child, named by its path, and nothing in place of the refused
    // tiles.
    EXPECT_EQ(terrainOf(r.getNode()), std::vector<std::string>{dir / (TERRAIN_DIR + "3088960.bqx")});
    EXPECT_EQ(alertsStartingWith(log, "Terrain tile " + huge + " refused: it would build at least "), 1);
    // The reason is told once, but the line that failed is told each time: six lines, six
    // messages.
    EXPECT_EQ(log.count(": Failed to load OBJECT '" + huge + "'"), 6);
}

// The tiles one STG read loads share a budget: once those kept have built
// it, the next is refused with an alert naming the STG file, and the next
// read of the file has a budget of its own.
TEST(ReaderWriterSTG, TheTilesOfOneReadShareItsBudget)
{
    zttest::TempDir dir("zt-stg");
    dir.write(TERRAIN_DIR + "3088960.bqx.gz", zttest::readFile(DATA + "/Scenery/" + TERRAIN_DIR + "3088960.bqx.gz"));
    const std::string stg = dir / (TERRAIN_DIR + "3088960.stg");
    dir.write(TERRAIN_DIR + "3088960.stg", "OBJECT_BASE 3088960.bqx\nOBJECT 3088960.bqx\nOBJECT 3088960.bqx\n");
    // Each tile kept stands for one that built 400 MiB: the third is one
    // too many.
    zentor::ZTReaderWriterBQX::Hooks h;
    // The hook replaces the building of the surface. It charges the budget by hand and returns a
    // group, since a tile without a node would not count as kept.
    h.surface = [](ZTBinObject&, const zentor::ZTReaderWriterOptions*, bool) -> osg::ref_ptr<osg::Node> {
        ZTTileBudget::charge(int64_t(400) << 20);
        return new osg::Group;
    };
    const BQXHooked hooked(h);
    // The second round repeats the first exactly. If the 800 MiB charged by the two tiles kept
    // were carried over, it would keep fewer of them.
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        zttest::LogRecorder log;
        ReaderWriterSTG reader;
        osgDB::ReaderWriter::ReadResult r = reader.readNode(stg, nullptr);
        ASSERT_EQ(r.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
        EXPECT_EQ(terrainOf(r.getNode()).size(), 2u);
        // The alert names the tile refused and the STG file whose read used up the budget, so it
        // differs from the text for a single tile that is too large by itself.
        EXPECT_EQ(alertsStartingWith(log, "Terrain tile " + dir / (TERRAIN_DIR + "3088960.bqx") +
                                              " refused: with the tiles read before it for " + stg + ", which build "),
                  1);
    }
}
