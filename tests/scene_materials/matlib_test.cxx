// The material library: our data file, regions with areas and conditions,
// the lookup rule, landclasses and caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <zentor/math/ZTGeod.hxx>
#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "material_support.hxx"

using namespace mattest;

TEST(MaterialLibrary, DataFileFindsEveryTexture)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // Created before the load, because the misses counted below are reported while the file is
    // being read.
    zttest::LogRecorder log;
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    EXPECT_EQ(countContaining(log, "Cannot find texture"), 0);
    EXPECT_EQ(countContaining(log, "Unable to find material"), 0);
    // These names must be found at longitude and latitude 0 with no season set, so they cannot
    // depend on a local region or on the winter condition.
    for (const char* name : {"Grass", "Sand", "Water", "Lake", "Asphalt", "Ocean"})
        EXPECT_NE(lib->findAtLonLat(name, 0, 0), nullptr) << name;
}

TEST(MaterialLibrary, DataFileRegionsByPlaceAndCondition)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // One load serves the whole table. Season and place are applied at lookup time, so nothing has
    // to be read again between the cases.
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    // One lookup and the region expected to answer it. Grass at 5, 45 lies on the edge of the
    // winter region and still belongs to it, while 10.5, 46 lies outside. GrassCover and Sand at
    // 7, 46 come from the global region even in winter, because a region answers just for the
    // names it defines.
    struct Case {
        const char* name;
        float lon, lat;
        bool winter;
        const char* region; // nullptr: none
    } cases[] = {
        {"Grass", 7, 46, true, "alps-winter"},  {"Grass", 7, 46, false, "global"},
        {"Grass", 5, 45, true, "alps-winter"},  {"Grass", 10.5f, 46, true, "global"},
        {"Grass", 0, 0, true, "global"},        {"GrassCover", 7, 46, true, "global"},
        {"Sand", 7, 46, true, "global"},        {"Granite", 7, 46, true, nullptr},
        // The coast `make run` draws as VirtualPlanetBuilder tiles.
        {"Grass", -90, 64, true, "vpb-coast"},  {"tq30land", -90, 64, false, "vpb-coast"},
        {"tq30land", 7, 46, false, "global"},   {"Rock", -90.1f, 63.95f, false, "vpb-coast"},
        {"Rock", 7, 46, false, nullptr},
    };
    for (const Case& c : cases) {
        root->setBoolValue("/environment/season/winter", c.winter);
        ZTMaterial* m = lib->findAtLonLat(c.name, c.lon, c.lat);
        // Cases that expect no material end here, as the checks that follow dereference the
        // result.
        if (!c.region) {
            EXPECT_EQ(m, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->get_region_name(), c.region) << c.name << " " << c.lon << " " << c.winter;
        // The geodetic form converts radians to degrees.
        EXPECT_EQ(lib->find(c.name, ZTGeod::fromDeg(c.lon, c.lat)), m);
    }
    // The last case of the table left winter off, so it is switched on again. Landclass 1 leads to
    // Grass and then follows the same rule of place and season as a lookup by name.
    root->setBoolValue("/environment/season/winter", true);
    EXPECT_EQ(lib->findByLandclassAtLonLat(1, 7, 46), lib->findAtLonLat("Grass", 7, 46));
    // A landclass number missing from the mapping gives null, not a substitute material.
    EXPECT_EQ(lib->findByLandclassAtLonLat(99, 7, 46), nullptr);
}

namespace {

// Regions overlap here on purpose: Field exists both everywhere and within an area, and Twice
// appears two times in one region. One area gives its longitudes in descending order, and another
// runs from 170 to -170. In the mapping, landclasses 8 and 9 are listed twice, to show which entry
// counts, and Nowhere names no material of the library.
const char* const kEdgeLibrary = R"(
  <material><name>RootLevel</name></material>
  <region>
    <name>first</name>
    <material><name>Field</name><friction-factor>0.1</friction-factor></material>
    <material><name>Twice</name><friction-factor>0.1</friction-factor></material>
    <material><name>Twice</name><friction-factor>0.2</friction-factor></material>
  </region>
  <region>
    <name>second</name>
    <area><lon1>10</lon1><lon2>5</lon2><lat1>40</lat1><lat2>50</lat2></area>
    <material><name>Field</name><friction-factor>0.2</friction-factor></material>
  </region>
  <region>
    <name>wide</name>
    <area><lon1>170</lon1><lon2>-170</lon2></area>
    <material><name>Wide</name></material>
  </region>
  <region>
    <name>switched</name>
    <condition><property>/switch</property></condition>
    <material><name>Switched</name></material>
  </region>
  <landclass-mapping>
    <map><landclass>-3</landclass><material-name>Field</material-name></map>
    <map><landclass>7</landclass><material-name>Nowhere</material-name></map>
    <map><landclass>8</landclass><material-name>Nowhere</material-name></map>
    <map><landclass>8</landclass><material-name>Twice</material-name></map>
    <map><landclass>9</landclass><material-name>Field</material-name></map>
    <map><landclass>9</landclass><material-name>Wide</material-name></map>
    <map><landclass>10</landclass><material-name>Switched</material-name></map>
  </landclass-mapping>
)";

} // namespace

TEST(MaterialLibrary, EdgeCasesOfRegionsAreasAndMapping)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    zttest::LogRecorder log;
    ZTSharedPtr<ZTMaterialLib> lib = load(writeLibrary("matlib_edges.xml", kEdgeLibrary), root.get());

    EXPECT_TRUE(hasExact(log, ZT_ALERT, "Unable to find material Nowhere for landclass 7"));
    // A material placed directly under the root, outside a region, is not picked up.
    EXPECT_EQ(lib->findAtLonLat("RootLevel", 0, 0), nullptr);

    // The friction tells which definition answered: 0.1 is the first region, 0.2 the second region
    // or the later Twice, and 1.0 the default of a material that sets none. At 10.01, 45 the
    // second area is just missed and Field falls back to the first region. Wide covers -170 to 170
    // through 0 once its corners are ordered, not the strip across the date line, so 179.5 finds
    // nothing.
    struct Case {
        const char* name;
        float lon, lat;
        double friction; // < 0: none
    } cases[] = {
        {"Field", 7, 45, 0.2},  {"Field", 5, 40, 0.2},   {"Field", 10, 50, 0.2}, {"Field", 10.01f, 45, 0.1},
        {"Field", 0, 0, 0.1},   {"Twice", 0, 0, 0.2},    {"Wide", 0, 0, 1.0},    {"Wide", 179.5f, 0, -1},
        {"Wide", -170, 0, 1.0}, {"Switched", 0, 0, -1},
    };
    for (const Case& c : cases) {
        ZTMaterial* m = lib->findAtLonLat(c.name, c.lon, c.lat);
        if (c.friction < 0) {
            EXPECT_EQ(m, nullptr) << c.name << " " << c.lon;
        } else {
            ASSERT_NE(m, nullptr) << c.name << " " << c.lon;
            EXPECT_DOUBLE_EQ(m->get_friction_factor(), c.friction) << c.name << " " << c.lon;
        }
    }
    // Conditions are evaluated on every lookup.
    root->setBoolValue("/switch", true);
    EXPECT_NE(lib->findAtLonLat("Switched", 0, 0), nullptr);
    root->setBoolValue("/switch", false);

    // The number is appended as it stands, so a negative landclass keeps its minus sign in the
    // name.
    EXPECT_EQ(ZTMaterialLib::landclassName(-3), "TQ30_-3");
    const auto landclasses = lib->landclasses();
    // An entry whose material is unknown is left out of the mapping altogether, so it cannot be
    // met later as a landclass without a material.
    EXPECT_EQ(landclasses.count(7), 0u);
    // The entry with the unknown name does not block the later one for the same landclass.
    EXPECT_EQ(landclasses.at(8).mat, "Twice");
    // Both materials listed for landclass 9 exist, and the later entry wins.
    EXPECT_EQ(landclasses.at(9).mat, "Wide");

    // A cache holds every name and every mapped landclass, null included.
    zttest::LogRecorder cacheLog;
    // The place is chosen outside the area of Wide, and /switch is off again, so the cache has to
    // hold names and landclasses for which no material applies.
    osg::ref_ptr<ZTMaterialCache> cache = lib->generateMatCache(179.5f, 0, nullptr);
    EXPECT_EQ(cache->getAtlas(), nullptr);
    // Four material names, Field, Twice, Wide and Switched, plus four landclasses, -3, 8, 9 and
    // 10. RootLevel and landclass 7 were never taken in and so do not count.
    EXPECT_EQ(cache->size(), 4u + 4u);
    EXPECT_EQ(cache->findByLandclass(-3), lib->findAtLonLat("Field", 179.5f, 0));
    // Landclasses are also filed under their generated names, so a lookup by that name and one by
    // number must end at the same material.
    EXPECT_EQ(cache->find("TQ30_-3"), cache->findByLandclass(-3));
    // Null has two causes here: landclass 9 is mapped to Wide, which does not apply at this place,
    // whereas landclass 7 has no mapping at all.
    EXPECT_EQ(cache->findByLandclass(9), nullptr);
    EXPECT_EQ(cache->findByLandclass(7), nullptr);
    EXPECT_EQ(cache->find("Wide"), nullptr);
    // A landclass whose material does not apply here shows "(none)".
    EXPECT_TRUE(hasExact(cacheLog, ZT_DEBUG, "MatCache Landclass mapping: 9 : (none)"));
    EXPECT_TRUE(hasExact(cacheLog, ZT_DEBUG, "MatCache Landclass mapping: 8 : Twice"));
}

TEST(MaterialLibrary, ManyLandclassesWarnAndStillBuildAnAtlas)
{
    std::string body = "<region><material><name>Only</name><texture>Terrain/grass.png</texture></material></region>"
                       "<landclass-mapping>";
    // The count of 65 is one more than the 64 entries the uniform arrays take. Each landclass uses
    // the same material, which applies everywhere, so none drops out before the limit is reached.
    for (int lc = 0; lc < 65; ++lc)
        body += "<map><landclass>" + std::to_string(lc) + "</landclass><material-name>Only</material-name></map>";
    body += "</landclass-mapping>";
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = load(writeLibrary("matlib_65.xml", body), root.get());
    EXPECT_EQ(lib->landclasses().size(), 65u);

    // The switch sits in an object shared by the whole process, and it must be on when the cache
    // is generated, or no atlas is built.
    ZTRenderFeatures::instance()->setVPBActive(true);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions(root.get());
    zttest::LogRecorder log;
    osg::ref_ptr<ZTMaterialCache> cache = lib->generateMatCache(1, 2, options.get(), true);
    // Switched off before the checks, because a failing assertion leaves the test at once and
    // would otherwise leave the switch on for tests run later in the same process.
    ZTRenderFeatures::instance()->setVPBActive(false);
    EXPECT_TRUE(hasExact(log, ZT_ALERT, "Too many landclass entries for uniform arrays:  65 > 64"));
    ASSERT_NE(cache->getAtlas(), nullptr);
    // Every landclass got its index; no element past the arrays is written.
    EXPECT_EQ(cache->getAtlas()->getIndex(64), 64u);
    // The count goes beyond the arrays' 64: the limit holds back array elements, not the materials
    // the atlas knows.
    EXPECT_EQ(cache->getAtlas()->getMaterialCount(), 65u);
}

// The data file's atlas: the coast of `make run` has ten landclasses, in
// its own textures; elsewhere the landclasses whose materials only the
// coast has take no place, quietly, and the six others keep theirs.
TEST(MaterialLibrary, DataFileAtlasOfTheCoastAndElsewhere)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions(root.get());
    // Both caches are generated in one stretch with the switch on, from the same library and
    // options, so the differences checked below come from the place alone.
    ZTRenderFeatures::instance()->setVPBActive(true);
    zttest::LogRecorder log;
    osg::ref_ptr<ZTMaterialCache> coast = lib->generateMatCache(-90, 64, options.get(), true);
    osg::ref_ptr<ZTMaterialCache> elsewhere = lib->generateMatCache(8, 47, options.get(), true);
    ZTRenderFeatures::instance()->setVPBActive(false);
    // The recorder covers both caches, so this also proves that landclasses without a material
    // elsewhere are passed over without a message.
    EXPECT_EQ(countContaining(log, "undefined material"), 0);
    EXPECT_EQ(countContaining(log, "Cannot find texture"), 0);
    ASSERT_NE(coast->getAtlas(), nullptr);
    ASSERT_NE(elsewhere->getAtlas(), nullptr);
    EXPECT_EQ(coast->getAtlas()->getMaterialCount(), 10u);
    EXPECT_EQ(elsewhere->getAtlas()->getMaterialCount(), 6u);
    // Two steps are checked together: getIndex turns landclass 10 into its place in the atlas, and
    // getMaterial turns that place back into a material, which must be the very object a direct
    // lookup returns.
    EXPECT_EQ(coast->getAtlas()->getMaterial(coast->getAtlas()->getIndex(10)), lib->findAtLonLat("Rock", -90, 64));
    // The same name leads to different effects in the two caches, because the coast region defines
    // its own tq30land over the global one.
    EXPECT_EQ(coast->find("tq30land")->get_effect_name(), "Effects/vpb-terrain-lit");
    EXPECT_EQ(elsewhere->find("tq30land")->get_effect_name(), "Effects/vpb-terrain");
    EXPECT_EQ(coast->findByLandclass(1)->get_one_texture(0, 0),
              std::string(ZT_DATA_DIR) + "/Textures/Terrain/coast-grass.png");
    // Landclass 7 is mapped, but its material does not apply here; it is one of the four that
    // account for the step from ten to six.
    EXPECT_EQ(elsewhere->findByLandclass(7), nullptr);
}

TEST(MaterialLibrary, NoAtlasWithoutTheSwitchOrWithoutOptions)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions(root.get());
    // Here the options are given and an atlas is asked for, but the switch is off, and that alone
    // is enough for there to be none.
    EXPECT_EQ(lib->generateMatCache(3, 3, options.get(), true)->getAtlas(), nullptr);
    ZTRenderFeatures::instance()->setVPBActive(true);
    // A key nobody built yet: the grass of the winter region.
    root->setBoolValue("/environment/season/winter", true);
    // The reverse case: the switch is on and an atlas is asked for, but there are no options to
    // read textures with.
    EXPECT_EQ(lib->generateMatCache(7, 46, nullptr, true)->getAtlas(), nullptr);
    ZTRenderFeatures::instance()->setVPBActive(false);
}

TEST(MaterialLibrary, UnreadableFileIsThrownOnAndAddsNothing)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    // The material element is never closed, so the text is not well-formed XML and reading it has
    // to fail.
    const std::string bad = writeLibrary("matlib_bad.xml", "<region><material><name>X</name></region>");
    EXPECT_THROW(lib->load(ZTPath(ZT_DATA_DIR), ZTPath(bad), root.get()), zt_exception);
    // The exception must leave the library as it was, with no name taken in from the part of the
    // file before the error.
    EXPECT_EQ(lib->materialNameCount(), 0u);
}

// A library built for ground queries answers every ground question as the
// drawing one does and says the same about textures it cannot find, but
// holds no effect and no object mask.
TEST(MaterialLibrary, GroundQueriesKeepTheGroundAndBuildNoEffects)
{
    // Meadow and Field are two names of one material inside the area, and Meadow is defined again
    // for everywhere with other values. Pond names a missing overlay and a missing mask, which
    // gives the two misses counted below while its first texture is found.
    const std::string file = writeLibrary(
        "matlib_ground_only.xml",
        "<region><name>r</name><area><lon1>0</lon1><lon2>10</lon2><lat1>40</lat1><lat2>50</lat2></area>"
        "<material><name>Meadow</name><name>Field</name><texture>Terrain/grass.png</texture>"
        "<object-mask>Terrain/grass-mask.png</object-mask><xsize>500</xsize><ysize>400</ysize>"
        "<friction-factor>0.7</friction-factor><bumpiness>0.2</bumpiness></material>"
        "<material><name>Pond</name><texture-set><texture>Terrain/water.png</texture>"
        "<texture n=\"1\">Terrain/missing-overlay.png</texture></texture-set><solid>false</solid>"
        "<object-mask>Terrain/missing-mask.png</object-mask></material></region>"
        "<region><name>g</name><material><name>Meadow</name><texture>Terrain/sand.png</texture>"
        "<rolling-friction>0.1</rolling-friction></material></region>"
        "<landclass-mapping><map><landclass>3</landclass><material-name>Pond</material-name>"
        "<water>true</water></map></landclass-mapping>");
    // One loaded library with its own root, and the messages of its load. They are copied out as
    // strings because the recorder ends with the lambda that fills this.
    struct Loaded {
        ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
        ZTSharedPtr<ZTMaterialLib> lib;
        std::vector<std::string> messages;
    };
    // Loads the same file for the given use. Since both uses pass through this one function, a
    // difference in the results can come from the use alone.
    auto read = [&](ZTMaterialUse use) {
        Loaded l;
        zttest::LogRecorder log;
        l.lib = new ZTMaterialLib(use);
        EXPECT_TRUE(l.lib->load(ZTPath(ZT_DATA_DIR), ZTPath(file), l.root.get()));
        // Messages of lower priority are left out, so the two uses may differ in their debug
        // output without failing the comparison.
        for (const auto& e : log.entries())
            if (e.priority >= ZT_WARN) l.messages.push_back(e.message);
        return l;
    };
    const Loaded drawing = read(ZTMaterialUse::Drawing), ground = read(ZTMaterialUse::GroundQueries);
    EXPECT_EQ(drawing.lib->use(), ZTMaterialUse::Drawing);
    EXPECT_EQ(ground.lib->use(), ZTMaterialUse::GroundQueries);
    // Both say which textures and masks are missing, the same way.
    EXPECT_EQ(ground.messages, drawing.messages);
    // The two are the overlay and the mask of Pond: a missing mask is reported with the same
    // opening words as a missing texture.
    EXPECT_EQ(std::count_if(ground.messages.begin(), ground.messages.end(),
                            [](const std::string& m) { return m.find("Cannot find texture") == 0; }),
              2);
    EXPECT_EQ(ground.lib->materialNameCount(), drawing.lib->materialNameCount());
    EXPECT_EQ(ground.lib->landclasses().size(), 1u);

    // The places cover both outcomes. Meadow at 20, 45 lies outside the area and comes from the
    // second region, while Field there has no such fallback and must be null in both libraries.
    const struct {
        const char* name;
        float lon, lat;
    } places[] = {{"Meadow", 5, 45}, {"Meadow", 20, 45}, {"Field", 5, 45}, {"Pond", 5, 45}, {"Field", 20, 45}};
    for (const auto& p : places) {
        ZTMaterial* d = drawing.lib->findAtLonLat(p.name, p.lon, p.lat);
        ZTMaterial* g = ground.lib->findAtLonLat(p.name, p.lon, p.lat);
        // Both libraries must agree on whether a material exists before its values are compared;
        // where neither has one, the next line moves on.
        ASSERT_EQ(d == nullptr, g == nullptr) << p.name << " " << p.lon;
        if (!d) continue;
        EXPECT_EQ(g->get_names(), d->get_names()) << p.name;
        EXPECT_EQ(g->get_region_name(), d->get_region_name()) << p.name;
        EXPECT_EQ(g->get_solid(), d->get_solid()) << p.name;
        EXPECT_EQ(g->get_friction_factor(), d->get_friction_factor()) << p.name;
        EXPECT_EQ(g->get_rolling_friction(), d->get_rolling_friction()) << p.name;
        EXPECT_EQ(g->get_bumpiness(), d->get_bumpiness()) << p.name;
        EXPECT_EQ(g->get_load_resistance(), d->get_load_resistance()) << p.name;
        EXPECT_EQ(g->get_xsize(), d->get_xsize()) << p.name;
        EXPECT_EQ(g->get_ysize(), d->get_ysize()) << p.name;
        ASSERT_EQ(g->get_num_texture_sets(), d->get_num_texture_sets()) << p.name;
        // The sizes were asserted equal just before, so one index serves both lists. The paths
        // must match although the ground library makes no effect from them.
        for (std::size_t k = 0; k < d->get_num_texture_sets(); ++k)
            EXPECT_EQ(g->get_texture_sets()[k].texture_paths, d->get_texture_sets()[k].texture_paths) << p.name;
        // Drawing builds an effect per set and reads the masks it finds.
        EXPECT_NE(d->get_one_effect(0), nullptr) << p.name;
        // The ground library keeps its texture sets but leaves their effects null, so code that
        // uses it must be ready for a null effect.
        EXPECT_EQ(g->get_one_effect(0), nullptr) << p.name;
        EXPECT_EQ(g->get_effect(), nullptr) << p.name;
        EXPECT_EQ(g->get_num_object_masks(), 0u) << p.name;
        // The link from the user data back to the material does not depend on effects, so it has
        // to work for ground queries too.
        ASSERT_NE(g->get_user_data(), nullptr) << p.name;
        EXPECT_EQ(g->get_user_data()->getMaterial(), g) << p.name;
    }
    // Makes sure the zero masks of the ground library mean something: the same material does have
    // a mask when loaded for drawing.
    EXPECT_EQ(drawing.lib->findAtLonLat("Field", 5, 45)->get_num_object_masks(), 1u);
    // The caches a tile read asks for name the same materials.
    osg::ref_ptr<ZTMaterialCache> d = drawing.lib->generateMatCache(5, 45, nullptr);
    osg::ref_ptr<ZTMaterialCache> g = ground.lib->generateMatCache(5, 45, nullptr);
    ASSERT_EQ(g->size(), d->size());
    // The last name is the one generated for landclass 3, which the mapping leads to Pond.
    for (const char* name : {"Meadow", "Field", "Pond", "TQ30_3"})
        EXPECT_EQ(g->find(name)->get_names(), d->find(name)->get_names()) << name;
}

// Materials of one load that name the same files: each finds them (or says
// it misses them) as a material alone would, and a later load looks again.
TEST(MaterialLibrary, MaterialsOfOneLoadShareFileLookupsAndEachReportsItsMisses)
{
    // A separate folder takes the place of the data tree here, so a file exists for the library
    // just when this test has written it.
    const zttest::TempDir data{"zt-matlib-lookups"};
    const std::string grass = data.write("Textures/Terrain/grass.png");
    // One and Two name the same existing texture and the same missing building texture. Three
    // names a texture that is missing and no building texture, so it falls back to the default
    // one, which is not in this folder either.
    const std::string body =
        "<region><name>r</name>"
        "<material><name>One</name><texture>Terrain/grass.png</texture>"
        "<building-texture>Textures/Buildings/late.png</building-texture></material>"
        "<material><name>Two</name><texture>Terrain/grass.png</texture>"
        "<building-texture>Textures/Buildings/late.png</building-texture></material>"
        "<material><name>Three</name><texture>Terrain/gone.png</texture></material></region>";
    const std::string file = data.write("materials.xml", "<?xml version=\"1.0\"?>\n<PropertyList>" + body +
                                                             "</PropertyList>\n");
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib(ZTMaterialUse::GroundQueries);
    // Loads into the same library on each call, with a recorder of its own, so the misses returned
    // belong to that load alone. Inside this test the name hides the load helper of the support
    // header.
    auto load = [&] {
        zttest::LogRecorder log;
        EXPECT_TRUE(lib->load(ZTPath(data.path()), ZTPath(file), root.get()));
        std::vector<std::string> misses;
        for (const auto& e : log.entries())
            if (e.message.find("Cannot find texture") == 0) misses.push_back(e.message);
        return misses;
    };
    // Compares whole messages. The building textures are therefore listed below with their exact
    // text, which has no closing quote.
    auto count = [](const std::vector<std::string>& misses, const std::string& text) {
        return std::count(misses.begin(), misses.end(), text);
    };

    const std::vector<std::string> first = load();
    // Each miss is reported once per material that needs the file: late.png by One and Two, the
    // default building texture by Three, and the light, normal and reflection maps by each of the
    // three materials.
    const struct {
        const char* message;
        long times;
    } expected[] = {
        {"Cannot find texture \"Textures/Buildings/late.png", 2},
        {"Cannot find texture \"Textures/Buildings/buildings.png", 1},
        {"Cannot find texture \"Textures/Buildings/buildings-lightmap.png", 3},
        {"Cannot find texture \"Textures/Buildings/buildings-normalmap.png", 3},
        {"Cannot find texture \"Textures/Buildings/buildings-reflectionmap.png", 3},
        {"Cannot find texture \"Terrain/gone.png\" in Textures folders.", 1},
    };
    for (const auto& e : expected) EXPECT_EQ(count(first, e.message), e.times) << e.message;
    // The sum of the table, 2 + 1 + 3 + 3 + 3 + 1 = 13, which shows that no other miss was
    // reported.
    EXPECT_EQ(first.size(), 13u);
    for (const char* name : {"One", "Two"}) {
        ZTMaterial* m = lib->findAtLonLat(name, 0, 0);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->get_one_texture(0, 0), grass) << name;
        // A building texture that cannot be found ends as an empty path, not as the name that was
        // asked for.
        EXPECT_EQ(m->get_building_texture(), "") << name;
    }
    // The missing texture costs Three its only set, but the material itself is still in the
    // library.
    EXPECT_EQ(lib->findAtLonLat("Three", 0, 0)->get_num_texture_sets(), 0u);

    // The file is there for the next load: its materials find it.
    const std::string late = data.write("Textures/Buildings/late.png");
    const std::vector<std::string> second = load();
    // A miss remembered from the first load would still be reported here, so what a load learns
    // about files must not outlast it.
    EXPECT_EQ(count(second, expected[0].message), 0);
    // The first load's 13 less the two misses of late.png; the other files are still absent and
    // are reported again.
    EXPECT_EQ(second.size(), 11u);
    // The library now holds materials from both loads under these names, and the lookup has to
    // return those of the later one.
    for (const char* name : {"One", "Two"}) EXPECT_EQ(lib->findAtLonLat(name, 0, 0)->get_building_texture(), late);
}
