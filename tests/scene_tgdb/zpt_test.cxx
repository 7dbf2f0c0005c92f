// The paged whole-earth database: box names, the grid levels, the tree a
// read builds and its paging down to the scenery tiles.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osg/ValueObject>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>
#include <zentor/scene/util/ZTDataFileCache.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/earth_box_sphere.hxx>
#include <tests/support/temp_dir.hxx>

using zentor::ReaderWriterZPT;
using zentor::ZTEarthBox;
using zentor::ZTPagedEarthSettings;

namespace {

// The file names of the paged children of every paged LOD, in traversal order.
class PagedNames : public osg::NodeVisitor {
public:
    // TRAVERSE_ALL_CHILDREN makes the walk ignore the LOD ranges, so children are visited whatever
    // the eye distance; the default mode would not descend at all.
    PagedNames() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& lod) override
    {
        // A slot filled by a ready-made child, such as a sea-level tile or a coarse model, has an
        // empty file name. Skipping it leaves just the names that can be paged.
        for (unsigned i = 0; i < lod.getNumFileNames(); ++i)
            if (!lod.getFileName(i).empty()) names.push_back(lod.getFileName(i));
        // Descends after the names are taken, so the names of an outer LOD come before those of
        // LODs nested under it.
        traverse(lod);
    }
    std::vector<std::string> names;
};

// Lists the names in a tree without loading them: the visitor has no database request handler, so
// walking a paged LOD triggers no read. A null node gives an empty list, which lets the tests pass
// a failed read straight in.
std::vector<std::string> pagedNames(osg::Node* node)
{
    PagedNames v;
    if (node) node->accept(v);
    return v.names;
}

// Records the names read through the options and reads ".zpt" names on.
class Recorder : public osgDB::ReadFileCallback {
public:
    // Put into the options as the read callback, this stands in for the file system. Box names go
    // straight to the ZPT reader with the same options, so reads made further down are recorded
    // too; other names are recorded and then reported as missing.
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name,
                                             const osgDB::Options* options) override
    {
        {
            // The lock ends with this inner block, before the nested read below. That read can
            // call this method again on the same thread, and a plain std::mutex held across it
            // would deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(name);
        }
        // The length test keeps the subtraction from wrapping on short names and also leaves out a
        // bare ".zpt".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zpt") == 0)
            return ReaderWriterZPT().readNode(name, options);
        return osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND;
    }
    std::mutex mutex;
    std::vector<std::string> names;
};

// Reads through a reader made on the spot, so no plugin has to be registered. The raw pointer from
// getNode() is put into the returned ref_ptr before the temporary result dies, which keeps the
// node alive. A failed read returns null.
osg::ref_ptr<osg::Node> readBox(const std::string& name, const osgDB::Options* options = nullptr)
{
    return ReaderWriterZPT().readNode(name, options).getNode();
}

} // namespace

// Checks both directions on the same table. Boxes count in cells of an eighth of a degree, columns
// from 180° W and rows from 90° S.
TEST(ZTEarthBox, NamesReadAndWriteBack)
{
    struct Case {
        const char* name;
        ZTEarthBox box;
    };
    // Worked case: "e008.250n47.125-0.250x0.125" gives column (8.25 + 180) * 8 = 1506, row (47.125
    // + 90) * 8 = 1097, width 0.25 * 8 = 2 and height 0.125 * 8 = 1. The names are in the exact
    // form the writer uses, decimals included, since they are compared as text on the way back.
    const Case cases[] = {
        {"w180s90-360x180", {0, 0, 2880, 1440}},
        {"e000n42-12x12", {1440, 1056, 96, 96}},
        {"e008n46-2x2", {1504, 1088, 16, 16}},
        {"e008.5n47.5-0.5x0.5", {1508, 1100, 4, 4}},
        {"e008.250n47.125-0.250x0.125", {1506, 1097, 2, 1}},
        {"e008.125n00.500-0.125x0.125", {1505, 724, 1, 1}},
        {"w010s05-1x1", {1360, 680, 8, 8}},
    };
    for (const Case& c : cases) {
        ZTEarthBox box;
        ASSERT_TRUE(ZTEarthBox::parse(c.name, box)) << c.name;
        EXPECT_EQ(box, c.box) << c.name;
        EXPECT_EQ(c.box.name(), c.name);
    }
}

namespace {

// A box name written the way a stream writes fixed-point numbers.
std::string streamName(const ZTEarthBox& box)
{
    // The smaller side in degrees picks the number of decimals for all four numbers: 1 cell
    // (0.125°) gives three, 2 cells give two, 3 or 4 cells give one and larger sides none. A box
    // of 96 x 1 cells is therefore written with three decimals throughout.
    const double m = std::min(box.width, box.height) / 8.0;
    const int precision = m <= 0.125 ? 3 : m <= 0.25 ? 2 : m <= 0.5 ? 1 : 0;
    // Field widths count the decimal point: with one decimal, a longitude takes 5 characters
    // ("008.5") and a latitude 4 ("47.5"). Without decimals there is no point, hence the separate
    // values 3 and 2.
    const int width = precision == 0 ? 3 : precision + 4, latWidth = precision == 0 ? 2 : precision + 3;
    std::ostringstream text;
    text << std::fixed << std::setfill('0') << std::setprecision(precision);
    const double west = box.lon / 8.0 - 180;
    // The letter carries the sign, so the number is written as a magnitude; exactly 0 counts as
    // east. setw holds for the next output alone, so it comes after the letter and is given again
    // for the latitude. The two sizes at the end get no padding.
    text << (west < 0 ? 'w' : 'e') << std::setw(width) << std::fabs(west);
    const double south = std::clamp(box.lat / 8.0 - 90, -90.0, 90.0);
    text << (south < 0 ? 's' : 'n') << std::setw(latWidth) << std::fabs(south);
    text << '-' << box.width / 8.0 << 'x' << box.height / 8.0;
    return text.str();
}

} // namespace

// Compares the box's own formatting with a plain stream version over a wide spread of boxes. Just
// the text is compared, not a read back: a side of 3 cells is 0.375° but is written with one
// decimal, so such a name does not keep the exact size.
TEST(ZTEarthBox, NamesAreTheStreamFormOfTheirNumbers)
{
    int boxes = 0;
    // The steps 37 and 23 share no factor with 8, so starts fall on every eighth of a degree
    // instead of on whole degrees alone. Widths 3 and 5 are there for sizes that lie between the
    // limits where the number of decimals changes.
    for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 8u, 16u, 96u, 2880u})
        for (uint32_t height : {1u, 2u, 4u, 8u, 16u, 96u, 1440u})
            for (uint32_t lon = 0; lon < 2880; lon += 37)
                for (uint32_t lat = 0; lat + height <= 1440; lat += 23) {
                    // The loop bound keeps the top edge at or below the pole. Columns have no such
                    // bound, so a box may start late and run past the date line; its name still
                    // depends on its start and size alone.
                    const ZTEarthBox box(lon, lat, width, height);
                    ASSERT_EQ(box.name(), streamName(box));
                    std::ostringstream out;
                    out << box;
                    ASSERT_EQ(out.str(), box.name());
                    ++boxes;
                }
    // Guards against a changed loop that tests little or nothing; the present bounds give 262548
    // boxes.
    EXPECT_GT(boxes, 100000);
}

TEST(ZTEarthBox, ReadingWrapsClampsAndRefuses)
{
    struct Case {
        const char* name;
        bool ok;
        ZTEarthBox box;
    };
    // Columns wrap while rows are clamped. 350° E gives (350 + 180) * 8 = 4240, less 2880 is 1360.
    // 89° N with 5° of height starts at row 1432 and keeps the 8 rows left below 1440. 95° S is
    // moved up to row 0 with its height unchanged. A negative width becomes 0, so a name that
    // parses can still give an empty box, and callers have to check for that.
    const Case cases[] = {
        {"e350n10-1x1", true, {1360, 800, 8, 8}},       // 10° W
        // West of 180° W wraps to the east (the column is rounded toward zero).
        {"w200n10-1x1", true, {2721, 800, 8, 8}},
        {"w540n10-1x1", true, {1, 800, 8, 8}},
        {"e000n89-1x5", true, {1440, 1432, 8, 8}},      // cut at the pole
        {"e000n95-1x1", true, {1440, 1440, 8, 0}},      // above the pole: no height
        {"e000s95-1x1", true, {1440, 0, 8, 8}},
        {"e000n00-400x1", true, {1440, 720, 2880, 8}},  // at most 360°
        {"e000n00--1x1", true, {1440, 720, 0, 8}},
        {" e008 n46 - 2 x 2", true, {1504, 1088, 16, 16}},
        {"e1e400n10-1x1", false, {}},                   // not finite
        {"enann10-1x1", false, {}},
        {"e008n46-2", false, {}},
        {"q008n46-2x2", false, {}},
        {"e008x46-2x2", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        ZTEarthBox box;
        EXPECT_EQ(ZTEarthBox::parse(c.name, box), c.ok) << c.name;
        // The box is compared just for accepted names; the test makes no promise about what a
        // refused name leaves in it.
        if (c.ok) {
            EXPECT_EQ(box, c.box) << c.name;
        }
    }
}

TEST(ZTEarthBox, LevelsAndBuckets)
{
    // Sides of 12°, 2° and 0.5° start at levels 3, 5 and 7, the same three levels that are paged
    // by default. A box read from a page name therefore starts at the level that page was made
    // for.
    EXPECT_EQ(ZTEarthBox(0, 0, 2880, 1440).startLevel(), 0);
    EXPECT_EQ(ZTEarthBox(1440, 1056, 96, 96).startLevel(), 3);
    EXPECT_EQ(ZTEarthBox(1504, 1088, 16, 16).startLevel(), 5);
    EXPECT_EQ(ZTEarthBox(1508, 1100, 4, 4).startLevel(), 7);
    // Tiles are 1° wide at 80° N and 2° at 85° N.
    EXPECT_TRUE(ZTEarthBox(0, 1360, 8, 1).fitsOneBucket());
    // One cell more than the tile width at that latitude is enough to fail: 8 cells make the 1°
    // tile, 9 do not fit. The limit depends on the row, so 16 cells fit at 85° N.
    EXPECT_FALSE(ZTEarthBox(0, 1360, 9, 1).fitsOneBucket());
    EXPECT_TRUE(ZTEarthBox(0, 1400, 16, 1).fitsOneBucket());
    EXPECT_FALSE(ZTEarthBox(0, 1400, 17, 1).fitsOneBucket());

    // The earth splits into 2 columns of 180° by 3 rows of 60°, in cells 1440 x 480. The checks on
    // the first and last entry fix the order: south-west part first, north-east part last.
    const std::vector<ZTEarthBox> earth = ZTEarthBox(0, 0, 2880, 1440).subdivide();
    ASSERT_EQ(earth.size(), 6u);
    EXPECT_EQ(earth[0], ZTEarthBox(0, 0, 1440, 480));
    EXPECT_EQ(earth[5], ZTEarthBox(1440, 960, 1440, 480));
    EXPECT_EQ(ZTEarthBox(0, 960, 1440, 480).subdivide().size(), 25u);
    // Accepts either outcome for a box of one tile's size: no parts, or a box that already fits
    // one bucket. Either one gives a descent a place to stop.
    EXPECT_TRUE(ZTEarthBox(1506, 1097, 2, 1).subdivide().empty() ||
                ZTEarthBox(1506, 1097, 2, 1).fitsOneBucket());
}

TEST(ZTEarthBox, SeaLevelCellsTouchingAPoleHaveOneTriangle)
{
    struct Case {
        uint32_t b;
        std::size_t vertices;
    };
    // A cell is normally two triangles, six vertices. At row 0 the lower edge shrinks to a point
    // at the south pole, and at 1424 the upper edge does the same at the north pole since 1424 +
    // 16 = 1440; one triangle is left in both cases.
    for (const Case c : {Case{0, 3}, Case{1424, 3}, Case{700, 6}}) {
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array, n = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
        ZTEarthBox::seaLevelTriangles(1440, c.b, 16, 16, osg::Vec3f(), *v, *n, *t);
        EXPECT_EQ(v->size(), c.vertices) << c.b;
        // The arrays are parallel, one texture coordinate to each vertex.
        EXPECT_EQ(t->size(), c.vertices);
        for (const osg::Vec3f& normal : *n) EXPECT_NEAR(normal.length(), 1.0f, 1e-5f);
    }
    // At 0° E, 0° N the up direction is the earth-centred x axis.
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array, n = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    ZTEarthBox::seaLevelTriangles(1440, 720, 16, 16, osg::Vec3f(), *v, *n, *t);
    // Entry 0 is taken to be the corner at column 1440, row 720. Its texture coordinates are 1440
    // / 2880 = 0.5 and 720 / 1440 = 0.5, so one texture spans the whole earth.
    EXPECT_NEAR((*n)[0].x(), 1.0f, 1e-6f);
    EXPECT_NEAR((*t)[0].x(), 0.5f, 1e-6f);
    EXPECT_NEAR((*t)[0].y(), 0.5f, 1e-6f);
}

TEST(ZTPagedEarthSettings, PageLevelsOutsideTheGridAreIgnored)
{
    struct Case {
        const char* text;
        std::vector<int> levels;
    };
    // Levels 1 to 9 are accepted. Bad entries are dropped one by one, so "12 5 99" keeps the 5;
    // the defaults come back just when nothing usable is left, as with "0 10 -3" or "x". The order
    // given is kept and not sorted, as "9 1" shows.
    const Case cases[] = {{"", {3, 5, 7}},       {"4 6", {4, 6}},   {"0 10 -3", {3, 5, 7}},
                          {"12 5 99", {5}},      {"x", {3, 5, 7}},  {"9 1", {9, 1}}};
    for (const Case& c : cases) {
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        options->setPluginStringData("Zentor::ZPT_PAGE_LEVELS", c.text);
        EXPECT_EQ(ZTPagedEarthSettings(options.get()).pageLevels(), c.levels) << c.text;
    }
    // Null options are valid and mean the defaults throughout.
    EXPECT_EQ(ZTPagedEarthSettings(nullptr).pageLevels(), (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(ZTPagedEarthSettings(nullptr).rangeMultiplier(), 2.0f);
}

TEST(ZTPagedEarthSettings, LodPaths)
{
    // The path has one folder for each paged level above the box, then the box itself. Column 1504
    // and row 1088 lie in the 12° cell that starts at 1440 and 1056, which gives the first folder.
    EXPECT_EQ(ZTPagedEarthSettings(nullptr).lodPath(ZTEarthBox(1504, 1088, 16, 16)),
              "LOD/e000n42-12x12/e008n46-2x2");
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // Other page levels change the folders: level 4 cells are 4° wide and level 6 cells 1°, so
    // column 1512 falls in the cell starting at 1504, or 8° E.
    options->setPluginStringData("Zentor::ZPT_PAGE_LEVELS", "4 6");
    EXPECT_EQ(ZTPagedEarthSettings(options.get()).lodPath(ZTEarthBox(1512, 1096, 8, 8)),
              "LOD/e008n46-4x4/e009n47-1x1");
}

TEST(ReaderWriterZPT, WholeEarthIsSixGroupsAndFourHundredFiftyPagedLods)
{
    osg::ref_ptr<osg::Node> earth = readBox("w180s90-360x180.zpt");
    ASSERT_TRUE(earth.valid());
    osg::Group* group = earth->asGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getNumChildren(), 6u);
    const std::vector<std::string> names = pagedNames(earth.get());
    // The whole earth is built down to the first paged level, 12° cells: 2880 / 96 = 30 columns by
    // 1440 / 96 = 15 rows make 450 pages. The levels above it are plain groups and add no names.
    EXPECT_EQ(names.size(), 450u);
    EXPECT_NE(std::find(names.begin(), names.end(), "e000n42-12x12.zpt"), names.end());
    // "earth.zpt" is another name for the whole earth, and its folder is ignored.
    EXPECT_EQ(pagedNames(readBox("/any/where/earth.zpt").get()), names);
}

// 170° E is column 2800 and 20° is 160 cells, which would end at 2960. The box is cut at column
// 2880 into 80 cells on the east side and 80 that start again at column 0.
TEST(ReaderWriterZPT, BoxAcrossTheDateLineIsCut)
{
    osg::ref_ptr<osg::Node> node = readBox("e170n10-20x5.zpt");
    ASSERT_TRUE(node.valid());
    ASSERT_NE(node->asGroup(), nullptr);
    EXPECT_EQ(node->asGroup()->getNumChildren(), 2u);
    std::vector<std::string> expected = pagedNames(readBox("e170n10-10x5.zpt").get());
    const std::vector<std::string> west = pagedNames(readBox("w180n10-10x5.zpt").get());
    // The order counts: the part up to the date line comes first, then the part beyond it.
    expected.insert(expected.end(), west.begin(), west.end());
    // Without this check, two failed reads would compare equal as empty lists.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(pagedNames(node.get()), expected);
}

TEST(ReaderWriterZPT, NamesThatAreNoBoxAreNotFound)
{
    ReaderWriterZPT reader;
    // Four ways to fail: a box left without height by clamping, one without width, a name that
    // does not parse, and the state object's name, which is no node. They are reported as not
    // found because the extension is this reader's own.
    for (const char* name : {"e000n95-1x1.zpt", "e000n00-0x1.zpt", "nonsense.zpt", "state.zpt"})
        EXPECT_EQ(reader.readNode(name, nullptr).status(),
                  osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND)
            << name;
    // A foreign extension gives "not handled" instead, the status that lets the registry go on to
    // other readers.
    EXPECT_EQ(reader.readNode("e000n00-1x1.osg", nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
}

TEST(ReaderWriterZPT, StateObjectIsTheWholeNameStateZpt)
{
    ReaderWriterZPT reader;
    osgDB::ReaderWriter::ReadResult r = reader.readObject("state.zpt", nullptr);
    ASSERT_EQ(r.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    EXPECT_NE(dynamic_cast<osg::StateSet*>(r.getObject()), nullptr);
    // Unlike "earth.zpt", the state object is matched with its folder, so a path in front of the
    // name makes it a different file.
    EXPECT_EQ(reader.readObject("dir/state.zpt", nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
    EXPECT_EQ(reader.readObject("state.osg", nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
}

// The bundled data root carries the world texture: NASA's picture of the
// earth, 2048 x 1024.
TEST(ReaderWriterZPT, StateObjectTexturesTheEarthWithTheBundledWorld)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->setPluginStringData("Zentor::OV_ROOT", ZT_DATA_DIR);
    osgDB::ReaderWriter::ReadResult r = ReaderWriterZPT().readObject("state.zpt", options.get());
    // The casts give plain pointers into the object that r holds, so r has to outlive the checks
    // below.
    auto* stateSet = dynamic_cast<osg::StateSet*>(r.getObject());
    ASSERT_NE(stateSet, nullptr);
    auto* texture = dynamic_cast<osg::Texture2D*>(stateSet->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->getImage(), nullptr);
    EXPECT_EQ(texture->getImage()->s(), 2048);
    EXPECT_EQ(texture->getImage()->t(), 1024);
}

TEST(ReaderWriterZPT, PagedLodHasASeaLevelTileOnlyWithOvEarth)
{
    const ZTEarthBox box(1440, 1056, 96, 96);
    // With no sea-level tile the page is the first slot and there is no child yet. It is wanted
    // from distance 0 up to twice the radius, the default multiplier.
    osg::ref_ptr<osg::PagedLOD> plain = ReaderWriterZPT::buildPagedLOD(box, ZTPagedEarthSettings(nullptr));
    EXPECT_EQ(plain->getNumChildren(), 0u);
    EXPECT_EQ(plain->getFileName(0), "e000n42-12x12.zpt");
    EXPECT_FLOAT_EQ(plain->getMaxRange(0), plain->getRadius() * 2);
    const auto* database = dynamic_cast<const osgDB::Options*>(plain->getDatabaseOptions());
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->getPluginStringData("Zentor::PARTICLESYSTEM"), "OFF");

    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->setPluginStringData("Zentor::OV_EARTH", "ON");
    options->setPluginStringData("Zentor::ZPT_RANGE_MULTIPLIER", "3");
    // A texture path that leads nowhere keeps the test free of image files; the sea-level tile has
    // to be built all the same.
    options->setPluginStringData("Zentor::OV_WORLD_TEXTURE", "/nonexistent/world.png");
    osg::ref_ptr<osg::PagedLOD> sea = ReaderWriterZPT::buildPagedLOD(box, ZTPagedEarthSettings(options.get()));
    ASSERT_EQ(sea->getNumChildren(), 1u);
    EXPECT_NE(dynamic_cast<osg::MatrixTransform*>(sea->getChild(0)), nullptr);
    EXPECT_EQ(sea->getFileName(1), "e000n42-12x12.zpt");
    // The two ranges meet at radius * 3: the sea-level tile shows from there outward and the page
    // replaces it nearer in. A gap between them would leave a hole, an overlap would draw both.
    EXPECT_FLOAT_EQ(sea->getMinRange(0), sea->getRadius() * 3);
    EXPECT_FLOAT_EQ(sea->getMaxRange(1), sea->getRadius() * 3);
}

TEST(ReaderWriterZPT, PagingAPointReadsDownToItsTile)
{
    osg::ref_ptr<Recorder> recorder = new Recorder;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setReadFileCallback(recorder.get());
    // Page down: at each level read the paged name whose box holds the point.
    const double lon = (8.125 + 180) * 8, lat = (47.0625 + 90) * 8;
    std::vector<std::string> path;
    osg::ref_ptr<osg::Node> node = readBox("earth.zpt", options.get());
    // Three reads are expected. The limit of 4 leaves one more round, in which the last page has
    // no paged children and the loop breaks; it also stops a tree that would page without end.
    for (int depth = 0; depth < 4 && node; ++depth) {
        std::string next;
        for (const std::string& name : pagedNames(node.get())) {
            ZTEarthBox box;
            ASSERT_TRUE(ZTEarthBox::parse(name.substr(0, name.size() - 4), box));
            // Lower edges belong to a box and upper edges do not, so a point on a shared edge is
            // claimed by one neighbour and not by both.
            if (box.lon <= lon && lon < box.lon + box.width && box.lat <= lat &&
                lat < box.lat + box.height)
                next = name;
        }
        if (next.empty()) break;
        path.push_back(next);
        // Goes through osgDB, which hands the read to the callback in the options, so these pages
        // are recorded. The first read above calls the reader directly and is not.
        node = osgDB::readRefNodeFile(next, options.get());
    }
    EXPECT_EQ(path, (std::vector<std::string>{"e000n42-12x12.zpt", "e008n46-2x2.zpt",
                                              "e008.0n47.0-0.5x0.5.zpt"}));
    EXPECT_NE(std::find(recorder->names.begin(), recorder->names.end(), "3088960.stg"),
              recorder->names.end());
}

// With "Zentor::ZPT_TILE_PAGES" = "ON" the tiles of a box are paged LODs of
// their own, read when asked for, each bounded by its whole bucket.
TEST(ReaderWriterZPT, TilePagesNameEachTileInsteadOfReadingIt)
{
    // Keeps the tile index files and drops the other names a read asks for.
    auto indexFiles = [](const std::vector<std::string>& names) {
        std::vector<std::string> stg;
        for (const std::string& n : names)
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".stg") == 0) stg.push_back(n);
        return stg;
    };
    for (const bool tilePages : {false, true}) {
        SCOPED_TRACE(tilePages ? "tile pages" : "tiles read with their page");
        osg::ref_ptr<Recorder> recorder = new Recorder;
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        options->setReadFileCallback(recorder.get());
        if (tilePages) options->setPluginStringData("Zentor::ZPT_TILE_PAGES", "ON");
        osg::ref_ptr<osg::Node> node = readBox("e008.0n47.0-0.5x0.5.zpt", options.get());
        const std::vector<std::string> paged = pagedNames(node.get());
        if (!tilePages) {
            // The page is 4 x 4 cells and a tile here is 2 x 1, so there are 2 * 4 = 8 tiles. All
            // are asked for during the read itself; the recorder finds none of them, and no paged
            // node is left in the tree.
            EXPECT_EQ(indexFiles(recorder->names).size(), 8u);
            EXPECT_TRUE(paged.empty());
            continue;
        }
        // With tile pages the same eight files are named in the tree and none is read.
        EXPECT_TRUE(indexFiles(recorder->names).empty());
        ASSERT_EQ(paged.size(), 8u);
        EXPECT_NE(std::find(paged.begin(), paged.end(), "3088960.stg"), paged.end());

        class Find : public osg::NodeVisitor {
        public:
            Find() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::PagedLOD& lod) override
            {
                // Does not traverse further, since a tile page has no children before it is
                // loaded. The stored pointer is not counted as a reference and relies on node
                // staying alive.
                if (lod.getFileName(0) == "3088960.stg") found = &lod;
            }
            osg::PagedLOD* found = nullptr;
        } find;
        node->accept(find);
        ASSERT_NE(find.found, nullptr);
        const osg::PagedLOD& lod = *find.found;
        // 8-8.25° E, 47-47.125° N.
        const osg::BoundingSpheref bucket = ZTEarthBox(1504, 1096, 2, 1).boundingSphere();
        EXPECT_EQ(lod.getCenter(), osg::Vec3(bucket.center()));
        EXPECT_EQ(lod.getRadius(), bucket.radius());
        EXPECT_EQ(lod.getNumChildren(), 0u);
        // The range from 0 to FLT_MAX means distance plays no part: the tile is wanted as soon as
        // its LOD is reached.
        EXPECT_EQ(lod.getMinRange(0), 0.0f);
        EXPECT_EQ(lod.getMaxRange(0), FLT_MAX);
        bool keepStructure = false;
        // Both checks are needed: the first shows that the value was set, the second that it is
        // true.
        EXPECT_TRUE(lod.getUserValue(zentor::BVHPageNodeOSG::KEEP_STRUCTURE, keepStructure));
        EXPECT_TRUE(keepStructure);
        const auto* database = dynamic_cast<const osgDB::Options*>(lod.getDatabaseOptions());
        ASSERT_NE(database, nullptr);
        // The page's options carry the callback on, so a later load of the tile passes through the
        // same recorder.
        EXPECT_EQ(database->getReadFileCallback(), recorder.get());
    }
}

namespace {

class EyeVisitor : public osg::NodeVisitor {
public:
    explicit EyeVisitor(const osg::Vec3& eye) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _eye(eye) {}
    // The cull callback takes the eye from the visitor; the base class would answer with the
    // origin.
    osg::Vec3 getEyePoint() const override { return _eye; }
    // Counting geodes shows whether the callback went on into the children: a node that was culled
    // leaves the count at 0.
    void apply(osg::Geode&) override { ++reached; }
    int reached = 0;

private:
    osg::Vec3 _eye;
};

} // namespace

TEST(ReaderWriterZPT, CullCallbackDropsWhatLiesBeyondTheHorizon)
{
    // A node on the surface at 0° E, 0° N, and one on the far side.
    auto nodeAt = [](const osg::Vec3& centre) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        // The geode has no drawables and so no extent of its own. The initial bound gives it a
        // 1000 m sphere, which the group above takes over as its bound.
        geode->setInitialBound(osg::BoundingSphere(centre, 1000));
        group->addChild(geode.get());
        return group;
    };
    const osg::Vec3 near(6378137, 0, 0), far(-6378137, 0, 0);
    ReaderWriterZPT::CullCallback cull;
    struct Case {
        osg::Vec3 eye, centre;
        int reached;
    };
    // The eye is 1500 m above the surface at 0° E, 0° N. The near node is right below it, while
    // the far one is a whole earth diameter away with the globe between. With the eye at the
    // earth's centre even the near node is dropped.
    for (const Case& c : {Case{osg::Vec3(6379637, 0, 0), near, 1},
                          Case{osg::Vec3(6379637, 0, 0), far, 0},
                          Case{osg::Vec3(0, 0, 0), near, 0}}) {
        osg::ref_ptr<osg::Group> node = nodeAt(c.centre);
        EyeVisitor visitor(c.eye);
        cull(node.get(), &visitor);
        EXPECT_EQ(visitor.reached, c.reached);
    }
}

// Every point of the box from -1000 m to 10000 m, sampled on a grid of
// 256 x 256 cells at three heights, lies inside its local box; for a bucket
// the box stands less than 5 m beyond those points.
TEST(ZTEarthBox, LocalBoxHoldsEveryPointOfTheBox)
{
    struct Case {
        ZTEarthBox box;
        bool tight;
    };
    const Case cases[] = {
        {{1504, 1096, 2, 1}, true},     // a bucket at 47° N
        {{1264, 1359, 8, 1}, false},    // a 1°-wide bucket at 79.875° N
        {{0, 1439, 2880, 1}, false},    // the polar bucket, all round the pole
        {{1440, 716, 2, 8}, false},     // across the equator
        {{1203, 331, 81, 161}, false},  // ten by twenty degrees
    };
    constexpr int N = 256;
    for (const Case& c : cases) {
        const ZTEarthBox& box = c.box;
        SCOPED_TRACE(box.name());
        osg::Matrixd toLocal;
        // Fills toLocal as well as returning the box, so it has to run before any sample is
        // transformed.
        const osg::BoundingBoxd local = box.localBox(toLocal);
        osg::BoundingBoxd points;
        int outside = 0;
        // Both ends are included, so the edges and corners of the box are among the samples, where
        // the extremes are likely to lie.
        for (int i = 0; i <= N; ++i)
            for (int j = 0; j <= N; ++j)
                for (const double h : {-1000.0, 4321.0, 10000.0}) {
                    const double lon = (box.lon + box.width * double(i) / N) / 8.0 - 180;
                    const double lat = (box.lat + box.height * double(j) / N) / 8.0 - 90;
                    const ZTVec3<double> p = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, h));
                    // OSG multiplies a row vector from the left, so the point stands before the
                    // matrix.
                    const osg::Vec3d q = osg::Vec3d(p.x(), p.y(), p.z()) * toLocal;
                    points.expandBy(q);
                    if (!local.contains(q)) ++outside;
                }
        EXPECT_EQ(outside, 0);
        // The larger boxes need just to contain their points; the margin is measured for the
        // bucket, on all six faces.
        if (!c.tight) continue;
        for (int k = 0; k < 3; ++k) {
            EXPECT_LT(points._min[k] - local._min[k], 5.0) << k;
            EXPECT_LT(local._max[k] - points._max[k], 5.0) << k;
        }
    }
}

TEST(ZTEarthBox, BoundingSphereIsThatOfEverySample)
{
    const ZTEarthBox boxes[] = {
        {0, 0, 2880, 1440},     // the whole earth
        {0, 0, 480, 480},       // at the south pole
        {2400, 960, 480, 480},  // at the north pole, to the date line
        {2879, 1439, 1, 1},     // the last cell
        {2856, 700, 24, 40},    // west of the date line
        {0, 700, 24, 40},       // east of it
        {1440, 720, 1, 1},      // at 0°, 0°
        {1504, 1096, 2, 1},     // a tile's row
        {1203, 331, 81, 161},   // sides one past a sample
        {100, 1000, 79, 0},     // no height
    };
    for (const ZTEarthBox& box : boxes) {
        SCOPED_TRACE(box.name());
        // The result is compared with exact equality against a sphere built from samples, so a
        // faster way of computing it has to give the same floats, not just close ones. The box
        // without height has to match too.
        const osg::BoundingSpheref got = box.boundingSphere(), want = zttest::sampledEarthBoxSphere(box);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(got.center()[i], want.center()[i]);
        EXPECT_EQ(got.radius(), want.radius());
    }
}

TEST(ReaderWriterZPT, PagesOfOneReadShareOptionsNoReadChanges)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setPluginStringData("Zentor::ZPT_RANGE_MULTIPLIER", "3");
    osg::ref_ptr<osg::Node> box = readBox("e000n42-12x12.zpt", options.get());
    ASSERT_TRUE(box.valid());

    struct Lods : osg::NodeVisitor {
        Lods() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::PagedLOD& lod) override { list.push_back(&lod); }
        std::vector<osg::PagedLOD*> list;
    } lods;
    box->accept(lods);
    ASSERT_GT(lods.list.size(), 1u);
    const auto* shared = dynamic_cast<const osgDB::Options*>(lods.list.front()->getDatabaseOptions());
    ASSERT_NE(shared, nullptr);
    // The pages get a copy of the caller's options with their own setting added, and one copy
    // serves all pages of the read: the loop compares pointers, not contents.
    EXPECT_NE(shared, options.get());
    for (osg::PagedLOD* lod : lods.list) {
        EXPECT_EQ(lod->getDatabaseOptions(), shared);
        // The last range belongs to the page file, so it ends at radius * 3 with the multiplier
        // set above.
        EXPECT_FLOAT_EQ(lod->getRangeList().back().second, lod->getRadius() * 3);
    }
    EXPECT_EQ(shared->getPluginStringData("Zentor::PARTICLESYSTEM"), "OFF");
    EXPECT_EQ(shared->getPluginStringData("Zentor::ZPT_RANGE_MULTIPLIER"), "3");
    EXPECT_FALSE(options->getPluginData("Zentor::PARTICLESYSTEM"));

    // A page read with the shared options makes its own copy for its pages.
    osg::PagedLOD* first = lods.list.front();
    // The page file is in the last slot whether or not a ready-made child comes before it. Passing
    // the shared options to this read is what the pager would do with them.
    osg::ref_ptr<osg::Node> child = readBox(first->getFileName(first->getNumFileNames() - 1), shared);
    ASSERT_TRUE(child.valid());
    Lods inner;
    child->accept(inner);
    ASSERT_FALSE(inner.list.empty());
    EXPECT_NE(inner.list.front()->getDatabaseOptions(), shared);
    // Looks at the shared options again after the nested read: other pages may still be using
    // them, so that read must leave them as they were.
    EXPECT_EQ(shared->getPluginStringData("Zentor::PARTICLESYSTEM"), "OFF");
    EXPECT_EQ(shared->getPluginStringData("Zentor::ZPT_RANGE_MULTIPLIER"), "3");
}

namespace {

// Serves every coarse-level file it is asked for as an empty group named by
// the path it was given, except files whose name holds `refused`; records
// the names asked for.
class CoarseFiles : public osgDB::ReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name);
        // The empty test is needed because find("") matches at position 0, which would refuse
        // every file.
        if (!refused.empty() && name.find(refused) != std::string::npos)
            return osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE;
        osg::ref_ptr<osg::Group> node = new osg::Group;
        // The name lets a test tell which file a child came from.
        node->setName(name);
        return osgDB::ReaderWriter::ReadResult(node.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    }
    std::mutex mutex;
    std::string refused;
    std::vector<std::string> names;
};

} // namespace

// A page's coarse child is the first of its ".bqx.gz" and ".flt" files that
// the search paths find (the path under "LOD/", else the file's own name)
// and that reads; without one the page has no coarse child.
TEST(ReaderWriterZPT, CoarseLevelsComeFromTheFirstLodFileFoundThatReads)
{
    zttest::TempDir a, b;
    const std::string lod = "LOD/e000n42-12x12/e008n46-2x2";
    struct Case {
        const char* what;
        std::vector<std::string> inA, inB;
        std::vector<std::string> paths;  // "a", "b": the search paths in order
        std::string refused;
        std::string coarse;                 // the child's file: "a/...", "b/..." or "" for none
        std::vector<std::string> read;      // every file read, as "a/..." or "b/..."
    };
    // The search runs by suffix first: a ".bqx.gz" in the second path wins over a ".flt" in the
    // first. For one suffix, the path under "LOD/" wins over the bare name even if the bare name
    // sits in an earlier search path. A file that is found but does not read is passed over for
    // the next suffix, so both appear in the list of reads.
    const Case cases[] = {
        {"in the first path", {lod + ".bqx.gz"}, {}, {"a", "b"}, "", "a/" + lod + ".bqx.gz", {"a/" + lod + ".bqx.gz"}},
        {"gzipped tile first", {lod + ".flt", lod + ".bqx.gz"}, {}, {"a"}, "", "a/" + lod + ".bqx.gz",
         {"a/" + lod + ".bqx.gz"}},
        {"suffix before path", {lod + ".flt"}, {lod + ".bqx.gz"}, {"a", "b"}, "", "b/" + lod + ".bqx.gz",
         {"b/" + lod + ".bqx.gz"}},
        {"unreadable tile", {lod + ".bqx.gz", lod + ".flt"}, {}, {"a"}, ".bqx.gz", "a/" + lod + ".flt",
         {"a/" + lod + ".bqx.gz", "a/" + lod + ".flt"}},
        {"own name", {}, {"e008n46-2x2.flt"}, {"a", "b"}, "", "b/e008n46-2x2.flt", {"b/e008n46-2x2.flt"}},
        {"path before own name", {lod + ".flt"}, {"e008n46-2x2.flt"}, {"b", "a"}, "", "a/" + lod + ".flt",
         {"a/" + lod + ".flt"}},
        {"other cell", {"LOD/e000n36-12x6/e008n46-2x2.bqx.gz", "LOD/e008n46-2x2.flt", "e008n46-2x2.osg"}, {},
         {"a"}, "", "", {}},
        {"nothing reads", {lod + ".bqx.gz", lod + ".flt"}, {}, {"a"}, "e008n46", "",
         {"a/" + lod + ".bqx.gz", "a/" + lod + ".flt"}},
        {"no paths", {lod + ".bqx.gz"}, {"e008n46-2x2.flt"}, {}, "", "", {}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Folders of their own for each case, made before the look-ups list
        // them (files are taken not to come while a run lasts).
        zentor::ztForgetDataFiles();
        const std::string caseDir = std::to_string(round++);
        // Turns a marked name into a real path: in the first case "a/LOD/..." becomes folder "0"
        // of directory a with "/LOD/..." behind it, and a bare "a" becomes that folder alone, for
        // use as a search path. The name must not be empty, as its first letter picks the
        // directory.
        auto place = [&](const std::string& marked) {
            const std::string folder = (marked[0] == 'a' ? a : b).file(caseDir);
            return marked.size() == 1 ? folder : folder + marked.substr(1);
        };
        a.mkdir(caseDir);
        b.mkdir(caseDir);
        for (const std::string& f : c.inA) a.write(caseDir + "/" + f);
        for (const std::string& f : c.inB) b.write(caseDir + "/" + f);
        osg::ref_ptr<CoarseFiles> files = new CoarseFiles;
        // Has to be set before the LOD is built, because building it reads the coarse file at
        // once.
        files->refused = c.refused;
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        options->setReadFileCallback(files.get());
        for (const std::string& p : c.paths) options->getDatabasePathList().push_back(place(p));
        osg::ref_ptr<osg::PagedLOD> lod = ReaderWriterZPT::buildPagedLOD(ZTEarthBox(1504, 1088, 16, 16),
                                                                           ZTPagedEarthSettings(options.get()));
        std::vector<std::string> read;
        for (const std::string& r : c.read) read.push_back(place(r));
        // Compares the order and number of reads as well as the names, so a needless attempt fails
        // the test even when the right child is chosen.
        EXPECT_EQ(files->names, read);
        // Handled before place() is used below, which cannot take an empty name.
        if (c.coarse.empty()) {
            EXPECT_EQ(lod->getNumChildren(), 0u);
            EXPECT_EQ(lod->getFileName(0), "e008n46-2x2.zpt");
            continue;
        }
        ASSERT_EQ(lod->getNumChildren(), 1u);
        EXPECT_EQ(lod->getChild(0)->getName(), place(c.coarse));
        // The coarse model shows from twice the radius outward without limit, and the page takes
        // over inside that distance.
        EXPECT_FLOAT_EQ(lod->getMinRange(0), lod->getRadius() * 2);
        EXPECT_EQ(lod->getMaxRange(0), FLT_MAX);
        EXPECT_EQ(lod->getFileName(1), "e008n46-2x2.zpt");
        EXPECT_FLOAT_EQ(lod->getMaxRange(1), lod->getRadius() * 2);
    }
}

// A read of a box looks for the coarse file of each page it makes, through
// the registry's data file paths too.
TEST(ReaderWriterZPT, PagesOfAReadFindTheirOwnCoarseFiles)
{
    zentor::ztForgetDataFiles();
    zttest::TempDir dir;
    dir.write("LOD/e000n42-12x12/e008n46-2x2.bqx.gz");
    dir.write("LOD/e000n42-12x12/e010n44-2x2.flt");
    dir.write("LOD/e000n42-12x12/e000n42-2x2.flt");
    osg::ref_ptr<CoarseFiles> files = new CoarseFiles;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setReadFileCallback(files.get());
    osgDB::FilePathList& registryPaths = osgDB::Registry::instance()->getDataFilePathList();
    // A copy, not a reference, so the global list can be put back. That happens before the
    // assertion below, which could otherwise leave the temporary folder in the list for later
    // tests.
    const osgDB::FilePathList saved = registryPaths;
    registryPaths.push_back(dir.path());
    osg::ref_ptr<osg::Node> box = readBox("e000n42-12x12.zpt", options.get());
    registryPaths = saved;
    ASSERT_TRUE(box.valid());

    struct Coarse : osg::NodeVisitor {
        Coarse() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::PagedLOD& lod) override
        {
            ++pages;
            // Pairs the page's own name with the coarse file it got, so a file attached to the
            // wrong page would show up.
            for (unsigned i = 0; i < lod.getNumChildren(); ++i)
                found.push_back(lod.getFileName(lod.getNumFileNames() - 1) + " " + lod.getChild(i)->getName());
        }
        int pages = 0;
        std::vector<std::string> found;
    } coarse;
    box->accept(coarse);
    // Sorting keeps the comparison free of the order in which the pages were built.
    std::sort(coarse.found.begin(), coarse.found.end());
    // A 12° box holds 96 / 16 = 6 by 6 pages of 2°, and the three files match three of them.
    EXPECT_EQ(coarse.pages, 36);
    EXPECT_EQ(coarse.found, (std::vector<std::string>{
                                "e000n42-2x2.zpt " + dir.file("LOD/e000n42-12x12/e000n42-2x2.flt"),
                                "e008n46-2x2.zpt " + dir.file("LOD/e000n42-12x12/e008n46-2x2.bqx.gz"),
                                "e010n44-2x2.zpt " + dir.file("LOD/e000n42-12x12/e010n44-2x2.flt")}));
    // The other 33 pages cause no read: a coarse file is asked for just when the search has found
    // it.
    EXPECT_EQ(files->names.size(), 3u);
}

// The sea-level tiles of a read, and of the reads after it, share the one
// state set the object cache holds.
TEST(ReaderWriterZPT, SeaLevelTilesShareOneStateSet)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->setPluginStringData("Zentor::OV_EARTH", "ON");
    options->setPluginStringData("Zentor::OV_WORLD_TEXTURE", "/nonexistent/world.png");
    struct StateSets : osg::NodeVisitor {
        StateSets() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override { found.push_back(geode.getStateSet()); }
        std::vector<const osg::StateSet*> found;
    } sets;
    // The visitor collects across both reads. The first tree is released at the end of its round,
    // and its state set stays alive through the object cache, so the stored pointers can still be
    // compared.
    for (const char* name : {"e000n42-12x12.zpt", "e012n42-12x12.zpt"}) {
        osg::ref_ptr<osg::Node> box = readBox(name, options.get());
        ASSERT_TRUE(box.valid());
        box->accept(sets);
    }
    // Two boxes of 6 x 6 pages with one sea-level geode each.
    ASSERT_EQ(sets.found.size(), 72u);
    // Otherwise 72 null pointers would pass as one shared state set.
    ASSERT_NE(sets.found.front(), nullptr);
    for (const osg::StateSet* s : sets.found) EXPECT_EQ(s, sets.found.front());
    EXPECT_EQ(ReaderWriterZPT::seaLevelStateSet(options.get()).get(), sets.found.front());
    // The cache belongs to the process, so the state set made here without its picture would
    // otherwise be there for later tests.
    osgDB::Registry::instance()->clearObjectCache();
}
