// ovelev run as a child on the bundled scenery and on small fixtures.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/ProxyNode>
#include <osgDB/Options>
#include <osgDB/WriteFile>

#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/util/GeodeticFrame.hxx>

#include "tests/support/refused_scenery.hxx"
#include "tests/support/run_process.hxx"
#include "tests/support/temp_dir.hxx"

using namespace zentor;

namespace {

const std::string DATA = ZT_DATA_DIR;

zttest::ProcessResult ovelev(const std::vector<std::string>& args, const std::string& input)
{
    zttest::ProcessOptions options;
    options.input = input;
    options.env = {{"OV_ROOT", DATA}};
    options.unsetEnv = {"OV_SCENERY"};
    options.timeoutMs = 120000;
    return zttest::runProcess(OVELEV_PROGRAM, args, options);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

struct Point {
    std::string id;
    double lon, lat, elevation;
};

// Vertices of the bundled tile's triangles, read back from the tile itself
// (its point lights stand above the ground).
std::vector<Point> tileVertices(std::size_t count)
{
    ZTBinObject tile;
    EXPECT_TRUE(tile.read_bin(ZTPath(DATA + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx.gz")));
    std::vector<int> indices;
    for (const auto& group : tile.get_tri_vertices()) indices.insert(indices.end(), group.begin(), group.end());
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    const auto& nodes = tile.get_wgs84_nodes();
    std::vector<Point> points;
    const std::size_t step = std::max<std::size_t>(1, indices.size() / count);
    for (std::size_t k = 0; k < indices.size() && points.size() < count; k += step) {
        const int i = indices[k];
        const ZTGeod g = ZTGeodesy::cartToGeod(tile.get_gbs_center() + nodes[i]);
        // Only the tile's inside: its border meets tiles of plain sea.
        if (g.getLongitudeDeg() < 8.01 || g.getLongitudeDeg() > 8.24) continue;
        if (g.getLatitudeDeg() < 47.01 || g.getLatitudeDeg() > 47.115) continue;
        points.push_back({"V" + std::to_string(i), g.getLongitudeDeg(), g.getLatitudeDeg(),
                          g.getElevationM()});
    }
    return points;
}

std::string queryText(const std::vector<Point>& points)
{
    std::ostringstream text;
    text.precision(17);
    for (const Point& p : points) text << p.id << " " << p.lon << " " << p.lat << "\n";
    return text.str();
}

// Writes the scene as an .osg file: the ASCII writer keeps 6 digits unless
// told, not enough for an earth-centred translation.
bool writePrecise(const osg::Node& scene, const std::string& file)
{
    osg::ref_ptr<osgDB::Options> precise = new osgDB::Options("precision 17");
    return osgDB::writeNodeFile(scene, file, precise.get());
}

} // namespace

TEST(Ovelev, HelpPrintsTheUsageAndExitsOne)
{
    const zttest::ProcessResult r = ovelev({"--help"}, "A 8.1 47.1\n");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 12u) << r.out;
    EXPECT_EQ(out[0], "Usage: ovelev [Options...]");
    EXPECT_EQ(out[1], "");
    EXPECT_EQ(out[2], "Query the elevation of lon/lat points in the scenery.");
    EXPECT_EQ(out[3], "Input is read from STDIN line by line in the format <id> <lon> <lat>.  Output "
                      "is to STDOUT in the format <id>: <elevation-m> [solid|-]");
    EXPECT_EQ(out[4], "");
    EXPECT_EQ(out[5], "Optional arguments:");
    EXPECT_EQ(out[6], "\t[--expire N]\t\tExpire items in the cache after N requests (default 10). Use "
                      "to control memory occupancy.");
    EXPECT_EQ(out[10], "\t[--use-vpb]\t\tUse VirtualPlanetBuilder (aka TQ3.0); needs --tile-file.");
    EXPECT_EQ(out[11], "\t[--tile-file <file>]\t\tSet the VPB (TQ3.0) tile to read.");
}

// An expiry outside 1 ... 2^31 - 1 would expire every page at every query
// (the pager's stamps are 32-bit): it is refused with the usage text before
// any input is read; 2^31 - 1 itself is taken.
TEST(Ovelev, ExpiryOutsideItsRangeIsRefusedWithTheUsage)
{
    struct Case {
        std::vector<std::string> args;
        bool refused;
    };
    const Case cases[] = {
        {{"--expire", "0"}, true},
        {{"--expire", "-1"}, true},
        {{"--expire", "2147483648"}, true},
        {{"--expire", "4294967296"}, true},
        {{"--expire", "99999999999999999999"}, true},
        {{"--expire", "ten"}, true},
        {{"--expire", "5x"}, true},
        {{"--expire", "1.5"}, true},
        {{"--expire"}, true},
        {{"--expire", "7", "--expire", "0"}, true},
        {{"--expire", "2147483647"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--tile-file", "3088960.stg"});
        SCOPED_TRACE(testing::Message() << args[0] << " " << (args.size() > 3 ? args[1] : ""));
        const zttest::ProcessResult r = ovelev(args, "A 8.1 47.1\n");
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("--expire needs a whole number from 1 to 2147483647"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Usage: ovelev [Options...]"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(lines(r.out).size(), 1u) << r.out;
        }
    }
}

// The paged earth names binary tiles only and the scenery index reader
// skips those for VirtualPlanetBuilder terrain: without a tile file no
// terrain loads, and the program says so.
TEST(Ovelev, UseVpbWithoutATileFileSaysItNeedsOne)
{
    const zttest::ProcessResult r = ovelev({"--use-vpb"}, "sea -30 0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sea: -1000\n");
    EXPECT_NE(r.err.find("--use-vpb needs --tile-file"), std::string::npos) << r.err;
}

// Every answer at a vertex of the bundled tile is that vertex's height.
TEST(Ovelev, VerticesOfTheBundledTileAnswerTheirHeights)
{
    const std::vector<Point> points = tileVertices(40);
    ASSERT_GE(points.size(), 20u);
    const zttest::ProcessResult r = ovelev({"--print-solidness"}, queryText(points)); std::cerr << "QQ" << queryText(points);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), points.size()) << r.out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(out[i]);
        std::istringstream answer(out[i]);
        std::string id, solid;
        double elevation = 0;
        answer >> id >> elevation >> solid;
        EXPECT_EQ(id, points[i].id + ":");
        EXPECT_NEAR(elevation, points[i].elevation, 0.002);
        EXPECT_EQ(solid, "solid");
    }
}

TEST(Ovelev, ExitStatusTellsWhetherTheInputEndedAtAQueryBoundary)
{
    struct Case {
        const char* input;
        int status;
        std::size_t answers;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"\n\n", 0, 0},
        {"A 8.1 47.1\n", 0, 1},
        {"A 8.1 47.1", 0, 1},
        {"A 8.1 47.1 extra words\nB 8.2 47.05\n", 0, 2},
        {"A\n8.1\n47.1\n", 0, 1},
        {"A 8.1 47.1\nB 8.2 north\nC 8.1 47.1\n", 1, 1},
        {"A 8.1 47.1\nB 8.2", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input '" << c.input << "'");
        const zttest::ProcessResult r = ovelev({"--tile-file", "3088960.stg"}, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(lines(r.out).size(), c.answers) << r.out;
    }
}

TEST(Ovelev, MissingTileFileIsNoDataLoaded)
{
    const zttest::ProcessResult r = ovelev({"--tile-file", "/nonexistent/tile.osg"}, "A 8.1 47.1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(": No data loaded"), std::string::npos) << r.err;
}

// What the scenery's files refuse reaches the default output once per file
// and reason, however often the file is named, and says why; an STG file
// that is there but refused is not "not found"; the ground that is not
// refused still answers (at vertices of its grid, which stand at 300 m).
TEST(Ovelev, RefusalsAreToldOncePerFile)
{
    zttest::TempDir dir("ovelev-refusals");
    const zttest::RefusedScenery s = zttest::writeRefusedScenery(dir);
    ASSERT_FALSE(s.stg.empty());
    const zttest::ProcessResult r = ovelev({"--ov-scenery", s.scenery, "--tile-file", "3088960.stg"},
                                           "A 8.125 47.0625\nB 8.0625 47.09375\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A: 300.000\nB: 300.000\n") << r.err;
    EXPECT_EQ(zttest::notToldOnce(r.err, s.refusals), std::vector<std::string>{}) << r.err;
    EXPECT_EQ(r.err.find("file not found"), std::string::npos) << r.err;
}

TEST(Ovelev, APointOutsideTheNamedTileFindsNoGround)
{
    const zttest::ProcessResult r = ovelev({"--print-solidness", "--tile-file", "3088960.stg"}, "X 9 47\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "X: -1000\n");
    EXPECT_NE(r.err.find("Found hole of minimum diameter 1.31072m at lon = 9deg lat = 47deg"),
              std::string::npos)
        << r.err;
}

// A plane with a square hole 0.4 m wide around the query point: the
// shifted segments first hit at 0.32768 m, and twice that is reported.
TEST(Ovelev, HoleInTheGroundIsReportedWithTheShiftThatFoundGround)
{
    const double lon = 8.3, lat = 47.3, half = 0.2, size = 50;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    auto quad = [&](double x0, double y0, double x1, double y1) {
        v->push_back(osg::Vec3(x0, y0, 0));
        v->push_back(osg::Vec3(x1, y0, 0));
        v->push_back(osg::Vec3(x1, y1, 0));
        v->push_back(osg::Vec3(x0, y0, 0));
        v->push_back(osg::Vec3(x1, y1, 0));
        v->push_back(osg::Vec3(x0, y1, 0));
    };
    quad(-size, -size, size, -half);
    quad(-size, half, size, size);
    quad(-size, -half, -half, half);
    quad(half, -half, size, half);
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(v.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, v->size()));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    osg::ref_ptr<osg::MatrixTransform> placed =
        new osg::MatrixTransform(makeGeodeticFrame(ZTGeod::fromDegM(lon, lat, 300)));
    placed->addChild(geode.get());

    zttest::TempDir dir("ovelev-hole");
    const std::string file = dir.path() + "/hole.osg";
    ASSERT_TRUE(writePrecise(*placed, file));

    const zttest::ProcessResult r = ovelev({"--tile-file", file}, queryText({{"H", lon, lat, 0}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "H: 300.000\n") << r.err;
    EXPECT_NE(r.err.find("Found hole of minimum diameter 0.65536m"), std::string::npos) << r.err;
}

// A model's text labels are ground like any other geometry (their glyphs'
// quads), its particle systems are none: a query through a label placed at
// 300 m answers the label, one through a model of smoke finds no ground.
TEST(Ovelev, TextLabelsOfModelsAreGroundAndParticlesAreNot)
{
    const double lon = 8.3, lat = 47.3;
    struct Case {
        const char* model;
        const char* answer;
    } const cases[] = {
        {"<text><type>literal</type><text>M</text><character-size>40</character-size>"
         "<axis-alignment>xy-plane</axis-alignment><alignment>center-center</alignment></text>",
         "Q: 300.000\n"},
        {"<particlesystem><placer><type>point</type></placer>"
         "<counter><particles-per-sec><value>5</value></particles-per-sec></counter>"
         "<particle><life-sec><value>2</value></life-sec></particle></particlesystem>",
         "Q: -1000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        zttest::TempDir dir("ovelev-extras");
        const std::string model =
            dir.write("model.xml", std::string("<?xml version=\"1.0\"?>\n<PropertyList>") + c.model +
                                       "</PropertyList>\n");
        osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
        proxy->setFileName(0, model);
        osg::ref_ptr<osg::MatrixTransform> placed =
            new osg::MatrixTransform(makeGeodeticFrame(ZTGeod::fromDegM(lon, lat, 300)));
        placed->addChild(proxy.get());
        // A little ground a kilometre away, so that there is ground to load
        // whatever the model adds.
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        v->push_back(osg::Vec3(1000, 0, 0));
        v->push_back(osg::Vec3(1010, 0, 0));
        v->push_back(osg::Vec3(1010, 10, 0));
        osg::ref_ptr<osg::Geometry> aside = new osg::Geometry;
        aside->setVertexArray(v.get());
        aside->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(aside.get());
        placed->addChild(geode.get());
        const std::string file = dir.path() + "/placed.osg";
        ASSERT_TRUE(writePrecise(*placed, file));

        const zttest::ProcessResult r = ovelev({"--tile-file", file}, queryText({{"Q", lon, lat, 0}}));
        EXPECT_EQ(r.out, c.answer) << r.err;
    }
}

// Expiring after every query or almost never gives the same answers, in any
// order of the queries.
TEST(Ovelev, ExpiryAndOrderDoNotChangeTheAnswers)
{
    std::vector<Point> points = tileVertices(12);
    points.push_back({"T2", 8.1875, 47.03125, 0});
    const std::string forward = queryText(points);
    std::reverse(points.begin(), points.end());
    const std::string backward = queryText(points);

    std::vector<std::string> reference;
    for (const char* expire : {"1", "1000"}) {
        for (const std::string* input : {&forward, &backward}) {
            const zttest::ProcessResult r = ovelev({"--expire", expire, "--print-solidness"}, *input);
            EXPECT_EQ(r.status, 0) << r.err;
            std::vector<std::string> answers = lines(r.out);
            std::sort(answers.begin(), answers.end());
            if (reference.empty())
                reference = answers;
            else
                EXPECT_EQ(answers, reference) << "--expire " << expire;
        }
    }
    EXPECT_EQ(reference.size(), points.size());
}

// Where no STG file exists the reader makes an ocean tile: water at sea
// level, not solid ground.
TEST(Ovelev, OpenSeaIsWaterAtSeaLevel)
{
    const zttest::ProcessResult r = ovelev({"--print-solidness"}, "sea -30 0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sea: 0.000 -\n");
}

// The ocean tiles at the poles have rows of vertices that are all the pole:
// the slivers between them are no ground, the sea is.
TEST(Ovelev, ThePolesAreSeaLevel)
{
    const zttest::ProcessResult r = ovelev({"--print-solidness"}, "N 0 90\nN2 45 90\nS 0 -90\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "N: 0.000 -\nN2: 0.000 -\nS: 0.000 -\n");
}

// The queries of the main job on the bundled showcase tile 1482880 (terrain
// and the airport ZTSC drawn over it): the hill top high above the valley,
// the lake's water at its level and not solid, the runway on the airport's
// level ground.
TEST(Ovelev, TheShowcaseAnswersItsHillTopValleyLakeAndRunway)
{
    const zttest::ProcessResult r = ovelev({"--print-solidness"},
                                           "hilltop -89.885549 40.073307\n"
                                           "valley -89.871484 40.062950\n"
                                           "lake -89.880860 40.062500\n"
                                           "runway -89.880860 40.048090\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> answers = lines(r.out);
    ASSERT_EQ(answers.size(), 4u) << r.out;
    struct Answer {
        double elevation;
        std::string solid;
    };
    std::vector<Answer> parsed;
    for (const std::string& line : answers) {
        std::istringstream in(line.substr(line.find(':') + 1));
        Answer a;
        in >> a.elevation >> a.solid;
        parsed.push_back(a);
    }
    const Answer &hill = parsed[0], &valley = parsed[1], &runway = parsed[3];
    EXPECT_GT(hill.elevation, 650) << r.out;
    EXPECT_EQ(hill.solid, "solid");
    EXPECT_GT(valley.elevation, 188);
    EXPECT_LT(valley.elevation, 230);
    EXPECT_EQ(valley.solid, "solid");
    EXPECT_EQ(answers[2], "lake: 188.000 -");
    EXPECT_NEAR(runway.elevation, 205.4, 0.1);
    EXPECT_EQ(runway.solid, "solid");
    EXPECT_GT(hill.elevation - valley.elevation, 400);
}

// A VirtualPlanetBuilder tile database converted whole: land at the height
// field's 100 m on solid Grass, the sea landclass at sea level and not solid
// (the tile answers its landclass after the scene graph read for the
// conversion is gone).
TEST(Ovelev, VirtualPlanetBuilderTilesAnswerLandAndSea)
{
    zttest::TempDir dir("ovelev-vpb");
    const std::string file = dir.path() + "/tq_test.osgb";
    const zttest::ProcessResult made = zttest::runProcess(ZT_MAKE_VPB_TILE, {file});
    ASSERT_EQ(made.status, 0) << made.err;
    // Grid vertices (17 a side over 0.1°): west tile land, east tile's
    // eastern half sea.
    const zttest::ProcessResult r =
        ovelev({"--print-solidness", "--use-vpb", "--tile-file", file}, "land 10.05 46.05\nsea 10.1875 46.05\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0], "land: 100.000 solid");
    EXPECT_EQ(out[1], "sea: 0.000 -");
}

// Points on the database's outer edges and on the seam between its tiles
// answer the ground there, never a skirt hanging below an edge.
TEST(Ovelev, VirtualPlanetBuilderEdgesAnswerTheSurfaceNotItsSkirts)
{
    zttest::TempDir dir("ovelev-vpb-edges");
    const std::string file = dir.path() + "/tq_edges.osgb";
    const zttest::ProcessResult made = zttest::runProcess(ZT_MAKE_VPB_TILE, {file});
    ASSERT_EQ(made.status, 0) << made.err;
    // Land everywhere but in the eastern half of the east tile (sea from
    // 10.15625 E); the chords between grid points lie up to 1 cm low.
    std::vector<Point> points;
    for (int i = 0; i <= 40; ++i) {
        const double f = i / 40.0;
        points.push_back({"W" + std::to_string(i), 10.0, 46.0 + 0.1 * f, 100});
        points.push_back({"M" + std::to_string(i), 10.1, 46.0 + 0.1 * f, 100});
        points.push_back({"E" + std::to_string(i), 10.2, 46.0 + 0.1 * f, 0});
        points.push_back({"S" + std::to_string(i), 10.0 + 0.14 * f, 46.0, 100});
        points.push_back({"N" + std::to_string(i), 10.0 + 0.14 * f, 46.1, 100});
    }
    points.push_back({"reported", 10.0, 46.0145, 100});
    const zttest::ProcessResult r = ovelev({"--use-vpb", "--tile-file", file}, queryText(points));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), points.size()) << r.out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::istringstream answer(out[i]);
        std::string id;
        double elevation = 0;
        answer >> id >> elevation;
        EXPECT_EQ(id, points[i].id + ":");
        EXPECT_NEAR(elevation, points[i].elevation - 0.005, 0.006) << out[i];
    }
}
