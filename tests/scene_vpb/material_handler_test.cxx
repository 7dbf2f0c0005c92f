// Random trees and lights on VirtualPlanetBuilder tiles: the handlers'
// switches, spacings, bins and colours, and the driver over a real tile
// mesh: materials by landclass, water, roads and constraint models, and the
// same objects on every build and thread.
#include <zentor/scene/tgdb/VPBMaterialHandler.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>
#include <osgTerrain/Layer>

#include <scene_vpb/vpb_tile_fixtures.hxx>
#include <support/log_recorder.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

using namespace zentor;
using namespace vpbtest;

namespace {

// The tile's area over the mesh's lattice cell (1000 m2).
double expectedCells()
{
    // Edge lengths are angle times radius, with the width shrunk by the cosine of the middle
    // latitude. That gives about 717 m by 1113 m, or roughly 798 cells of 1000 m2.
    const double width = 0.01 * DegToRad * 6389377 * std::cos(50.005 * DegToRad);
    const double height = 0.01 * DegToRad * 6375993;
    return width * height / 1000.0;
}

// A square of 6 km in the tangent plane through a tile-local point (the
// tile's ground lies 100 m up).
osg::ref_ptr<osg::Geode> tangentSquare(const osg::Vec3d& up, const osg::Vec3d& at = osg::Vec3d())
{
    // The cross product of the earth's axis and up has the length of the cosine of the latitude,
    // so it must be normalised. It vanishes at the poles, where this helper has no east.
    osg::Vec3d east = osg::Vec3d(0, 0, 1) ^ up;
    east.normalize();
    const osg::Vec3d north = up ^ east;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    // The corners run north-east, north-west, south-west, south-east, so the quad does not cross
    // itself. Each lies 3000 m from the middle along both axes.
    for (const auto& corner : {east + north, north - east, -east - north, east - north})
        v->push_back(osg::Vec3f(at + corner * 3000.0));
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    return geode;
}

osg::Vec3d upOf(const BufferData& buffer)
{
    // The tile's matrix moves it from the earth's centre to its place, so the normalised
    // translation points away from the centre and serves as up.
    osg::Vec3d up = buffer.transform->getMatrix().getTrans();
    up.normalize();
    return up;
}

// An object mask of one colour under Textures of a test tree; its name.
std::string writeMask(const std::string& name, unsigned char green, unsigned char blue)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Sixteen texels of three bytes. Rows of 12 bytes need no padding, so the image can be filled
    // as one flat array.
    for (int i = 0; i < 16; ++i) {
        image->data()[3 * i] = 0;
        image->data()[3 * i + 1] = green;
        image->data()[3 * i + 2] = blue;
    }
    // The file goes into the build tree, but the caller gets the bare name, relative to the
    // Textures directory, to hand to a material.
    const std::string path = std::string(ZT_BINARY_DIR) + "/vpbmasks/Textures/" + name;
    osgDB::makeDirectoryForFile(path);
    osgDB::writeImageFile(*image, path);
    return name;
}

// A 4 by 4 float texture with the same blue everywhere, so the water test gives one answer
// wherever a candidate falls. Floats keep 0.05 and 0.06 from being rounded to byte steps.
osg::ref_ptr<osg::Texture2D> flatWater(float blue)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 4, 1, GL_RGBA, GL_FLOAT);
    auto* f = reinterpret_cast<float*>(image->data());
    for (int i = 0; i < 16; ++i) f[4 * i] = 0, f[4 * i + 1] = 0, f[4 * i + 2] = blue, f[4 * i + 3] = 1;
    return new osg::Texture2D(image.get());
}

} // namespace

// ---- the handlers on their own ----

TEST(VPBMaterialHandlers, WhichHandlersRun)
{
    struct Case {
        const char* name;
        Settings settings;
        int level;
        bool vegetation, lights;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Leaving osm-buildings unset turns the lights off just as switching it on does. Without a
    // property root the lights still run and the vegetation does not. Level 5 stops both handlers
    // and level 6 lets both run. A density that is zero, negative, NaN or infinite stops the
    // vegetation without touching the lights.
    const Case cases[] = {
        {"no property root", {false}, 8, false, true},
        {"no property root, level 5", {false}, 5, false, false},
        {"osm-buildings unset", {true, true, false, false}, 8, true, false},
        {"osm-buildings on", {true, true, true}, 8, true, false},
        {"osm-buildings off, level 5", {true, true, false}, 5, false, false},
        {"level 6", {true, true, false}, 6, true, true},
        {"vegetation off", {true, false, false}, 8, false, true},
        {"density 0", {true, true, false, true, 0.0f}, 8, false, true},
        {"density -1", {true, true, false, true, -1.0f}, 8, false, true},
        {"density NaN", {true, true, false, true, nan}, 8, false, true},
        {"density infinite", {true, true, false, true, inf}, 8, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osgTerrain::TerrainTile> tile = landTile(c.settings, forestWest, c.level);
        // New handlers for each case, so that no switch or density from an earlier initialize can
        // carry over.
        VegetationHandler vegetation;
        RandomLightsHandler lights;
        EXPECT_EQ(vegetation.initialize(makeOptions(c.settings), tile), c.vegetation);
        EXPECT_EQ(lights.initialize(makeOptions(c.settings), tile), c.lights);
    }
}

TEST(VPBMaterialHandlers, LatticeSpacing)
{
    // At latitude 60 degrees the cosine is 0.5, so a step in longitude covers half the metres it
    // would at the equator. The longitude check below multiplies by that 0.5.
    const ZTGeod centre = ZTGeod::fromRadM(0.1, 60.0 * DegToRad, 0);
    osg::ref_ptr<osgTerrain::TerrainTile> tile = landTile({}, forestWest);
    for (float density : {1.0f, 4.0f, 0.25f}) {
        Settings s;
        s.density = density;
        VegetationHandler vegetation;
        ASSERT_TRUE(vegetation.initialize(makeOptions(s), tile));
        vegetation.computeSpacing(centre, 6375993, 6389377);
        // Density counts trees per 1000 m2, so the spacing is the side of one tree's square: 31.6
        // m at density 1, 15.8 m at 4 and 63.2 m at 0.25.
        const double metres = std::sqrt(1000.0 / density);
        EXPECT_NEAR(vegetation.getLatitudeSpacing() * 6375993, metres, 1e-6) << density;
        EXPECT_NEAR(vegetation.getLongitudeSpacing() * 6389377 * 0.5, metres, 1e-6) << density;
    }
    RandomLightsHandler lights;
    lights.computeSpacing(centre, 6375993, 6389377);
    // Lights take no density, and no initialize is needed before computeSpacing. Their spacing is
    // the square root of 1000 m2.
    EXPECT_NEAR(lights.getLatitudeSpacing() * 6375993, 31.622776601683793, 1e-9);
    EXPECT_TRUE(lights.hasUsableSpacing());
    // A zero radius would mean dividing by zero. The handler reports the spacing as unusable, and
    // calling computeSpacing again replaces the usable result from before.
    lights.computeSpacing(centre, 0, 6389377);
    EXPECT_FALSE(lights.hasUsableSpacing());
}

// A density beyond its cap spaces the trees as the cap does, with a warning.
TEST(VPBMaterialHandlers, VegetationDensityBeyondItsCap)
{
    const ZTGeod centre = ZTGeod::fromRadM(0.1, 60.0 * DegToRad, 0);
    osg::ref_ptr<osgTerrain::TerrainTile> tile = landTile({}, forestWest);
    Settings s;
    s.density = 1e6f;
    // Recording starts before initialize, which is where the density is read and capped.
    zttest::LogRecorder log;
    VegetationHandler vegetation;
    ASSERT_TRUE(vegetation.initialize(makeOptions(s), tile));
    EXPECT_FLOAT_EQ(vegetation.getDensityFactor(), MAX_VEGETATION_DENSITY);
    vegetation.computeSpacing(centre, 6375993, 6389377);
    // With the cap of 10 named in the message, the spacing is the square root of 100, or 10 m.
    EXPECT_NEAR(vegetation.getLatitudeSpacing() * 6375993, std::sqrt(1000.0 / MAX_VEGETATION_DENSITY), 1e-6);
    EXPECT_EQ(log.count("/sim/rendering/vegetation-density 1e+06 is above 10; 10 is used"), 1);
}

TEST(VPBMaterialHandlers, TreeBinsPerTreeParameters)
{
    VegetationHandler vegetation;
    // The first argument is the wood coverage and the second the light coverage. The later ones
    // give the tree effect and one tree parameter, which, unlike the coverage, help to decide the
    // bin.
    ZTSharedPtr<ZTMaterial> a = makeMaterial(1000, 0);
    ZTSharedPtr<ZTMaterial> same = makeMaterial(4000, 0);
    ZTSharedPtr<ZTMaterial> nearlySame = makeMaterial(1000, 0, "Effects/tree", 4 + 1e-12);
    ZTSharedPtr<ZTMaterial> otherEffect = makeMaterial(1000, 0, "Effects/tree-other");
    ZTSharedPtr<ZTMaterial> noWood = makeMaterial(0, 1000);

    EXPECT_TRUE(vegetation.handleNewMaterial(a.get()));
    // The threshold follows the material just handled: 1000 gives 2.0 and 4000 gives 0.5,
    // inversely to the coverage.
    EXPECT_FLOAT_EQ(vegetation.getCoverageThreshold(), 2.0f);
    EXPECT_TRUE(vegetation.handleNewMaterial(same.get()));
    EXPECT_FLOAT_EQ(vegetation.getCoverageThreshold(), 0.5f);
    EXPECT_TRUE(vegetation.handleNewMaterial(nearlySame.get()));
    // Three materials share one bin. Coverage does not split bins, and a tree parameter that
    // differs by 1e-12 counts as equal.
    EXPECT_EQ(vegetation.getBins().size(), 1u);
    EXPECT_TRUE(vegetation.handleNewMaterial(otherEffect.get()));
    EXPECT_EQ(vegetation.getBins().size(), 2u);
    // The bin just added becomes the current one, which is where the trees of this material go.
    EXPECT_EQ(vegetation.getCurrentBin(), vegetation.getBins()[1].get());
    // A material without wood is refused and must leave the list of bins as it was.
    EXPECT_FALSE(vegetation.handleNewMaterial(noWood.get()));
    EXPECT_EQ(vegetation.getBins().size(), 2u);

    RandomLightsHandler lights;
    EXPECT_FALSE(lights.handleNewMaterial(a.get()));
    // The light bin is created by the first material that has lights, so a refused material leaves
    // none behind.
    EXPECT_FALSE(lights.getLightBin());
    EXPECT_TRUE(lights.handleNewMaterial(noWood.get()));
    EXPECT_TRUE(lights.getLightBin());
    EXPECT_FLOAT_EQ(lights.getCoverage(), 1000.0f);
}

TEST(VPBMaterialHandlers, LightColours)
{
    struct Case {
        float r6;
        float green, blue;
    };
    // The first argument picks a colour band. 0.6 is yellow, 0.5 and 0.2 share the near-white one,
    // 0.1 is orange, and 0.05 and 0 are red. 0.5 is listed because it already belongs to the lower
    // band. The second argument is held at 0.5, so the alpha stays the same.
    for (const Case c : {Case{0.6f, 0.9f, 0.3f}, Case{0.5f, 0.9f, 0.8f}, Case{0.2f, 0.9f, 0.8f},
                         Case{0.1f, 0.6f, 0.2f}, Case{0.05f, 0.2f, 0.2f}, Case{0.0f, 0.2f, 0.2f}}) {
        const osg::Vec4f colour = RandomLightsHandler::lightColour(c.r6, 0.5);
        EXPECT_FLOAT_EQ(colour.r(), 0.9f) << c.r6;
        EXPECT_FLOAT_EQ(colour.g(), c.green) << c.r6;
        EXPECT_FLOAT_EQ(colour.b(), c.blue) << c.r6;
        EXPECT_FLOAT_EQ(colour.a(), 0.95f) << c.r6;
    }
}

// A candidate at a triangle's first vertex, with every cell passing.
TEST(VPBMaterialHandlers, FlatTrianglesAndMissingLatticesPlaceNothing)
{
    ZTSharedPtr<ZTMaterial> town = makeMaterial(0, 1000);
    // d1 and d2 are the triangle's edges from its first vertex v0, as small steps of angle. The
    // zeros further down stand in for the texture coordinates, which do not matter without a mask.
    const osg::Vec2d d1(1e-4, 0), d2(0, 1e-4), zero;
    const osg::Vec2d v0(0.2, 0.9);
    struct Case {
        const char* name;
        double latitudeRadius;
        osg::Vec2d d2;
        bool placed;
    };
    const Case cases[] = {
        {"plain", 6375993, d2, true},
        {"edge-on triangle", 6375993, osg::Vec2d(2e-4, 0), false},
        // A zero radius leaves the spacing without a finite value.
        {"no lattice", 0, d2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RandomLightsHandler lights;
        lights.computeSpacing(ZTGeod::fromRadM(0.2, 0.9, 0), c.latitudeRadius, 6389377);
        ASSERT_TRUE(lights.handleNewMaterial(town.get()));
        // Twice the triangle's signed area. The plain case gives 1e-4 times 1e-4, or 1e-8, while
        // the edge-on case has parallel edges and gives 0, by which the weights could not be
        // divided.
        const double D = VPBTechnique::crossProduct2d(d1, c.d2);
        // Search a few lattice points of the triangle for one that passes.
        bool placed = false;
        // An 8 by 8 grid of starting points. One point may be jittered out of the triangle, so a
        // single miss proves nothing, whereas the two refusing cases have to fail at all 64.
        for (int k = 0; k < 64 && !placed; ++k) {
            // Offsets reach 7/16 of each edge, so even the farthest point has weights adding up to
            // 7/8 and starts inside the plain triangle. The second step uses the fixed 1e-4 so
            // that the edge-on case tries the same points.
            const osg::Vec2d p(d1.x() * (k % 8) / 16.0, 1e-4 * (k / 8) / 16.0);
            osg::Vec2d jittered;
            osg::Vec2f weights;
            placed = lights.samplePoint(town.get(), nullptr, p, jittered, D, v0, d1, c.d2, zero, zero, zero, 1, 1,
                                        weights);
            if (placed) {
                // The weights belong to d1 and d2. Neither may be negative nor their sum exceed 1,
                // or the object would stand outside its triangle.
                EXPECT_GE(weights.x(), 0);
                EXPECT_GE(weights.y(), 0);
                EXPECT_LE(weights.x() + weights.y(), 1.0f);
            }
        }
        EXPECT_EQ(placed, c.placed);
    }
}

// ---- the driver over a tile ----

TEST(VPBMaterialHandlers, ObjectsFollowTheLandclasses)
{
    // The full counts: every lattice cell of the tile passes the cell test.
    osg::ref_ptr<osgTerrain::TerrainTile> forestTile = landTile({}, [](int, int) { return 10; });
    // In these layouts landclass 10 is forest, 20 is town and 30 has no material. Covering the
    // whole tile with one class gives the full counts that the mixed layouts are measured against.
    const Objects forest = decorate(forestTile.get());
    osg::ref_ptr<osgTerrain::TerrainTile> townTile = landTile({}, [](int, int) { return 20; });
    const Objects town = decorate(townTile.get());
    const double cells = expectedCells();
    // A rough band around the cell count, about 239 to 1196 trees, which catches a wrong spacing
    // without fixing the exact number.
    EXPECT_GT(double(forest.trees.size()), 0.3 * cells);
    EXPECT_LT(double(forest.trees.size()), 1.5 * cells);
    EXPECT_TRUE(forest.lights.empty());
    EXPECT_TRUE(town.trees.empty());
    // At default settings trees and lights share one lattice spacing, so full cover with either
    // class fills the same number of places.
    EXPECT_EQ(town.lights.size(), forest.trees.size());

    struct Case {
        const char* name;
        Layout layout;
        bool trees, lights;
    };
    const Case cases[] = {
        {"no material", [](int, int) { return 30; }, false, false},
        {"forest west, town east", forestWest, true, true},
        // The lookups alternate between a material and none.
        {"forest and nothing", [](int s, int t) { return (s + t) % 2 ? 10 : 30; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osgTerrain::TerrainTile> tile = landTile({}, c.layout);
        const Objects objects = decorate(tile.get());
        // About half the tile's area each.
        if (c.trees) {
            // Half of the full count is expected, and a quarter to three quarters leaves room for
            // cells on the border between classes.
            EXPECT_GT(objects.trees.size(), forest.trees.size() / 4);
            EXPECT_LT(objects.trees.size(), forest.trees.size() * 3 / 4);
        } else {
            EXPECT_TRUE(objects.trees.empty());
        }
        if (c.lights) {
            EXPECT_GT(objects.lights.size(), town.lights.size() / 5);
            EXPECT_LT(objects.lights.size(), town.lights.size() * 4 / 5);
        } else {
            EXPECT_TRUE(objects.lights.empty());
        }
    }
}

TEST(VPBMaterialHandlers, WaterRoadsAndConstraintsStopObjects)
{
    // Declared outside the loop because the callbacks store the registered model here through
    // their capture, and the loop body needs it afterwards to remove it.
    osg::ref_ptr<osg::Node> constraint;
    struct Case {
        const char* name;
        std::function<void(BufferData&)> prepare;
        bool objects;
    };
    // The first case passes an empty function, meaning the buffer is left as built. The two
    // coastline cases put the water limit for blue between 0.05 and 0.06.
    const Case cases[] = {
        {"open land", {}, true},
        {"coastline blue 0.05", [](BufferData& b) { b.coastlineTexture = flatWater(0.05f); }, true},
        {"coastline blue 0.06", [](BufferData& b) { b.coastlineTexture = flatWater(0.06f); }, false},
        {"road over the tile",
         [](BufferData& b) {
             // Roads hang on the buffer in tile-local coordinates, so the square needs no matrix,
             // only the lift of 100 m to ground height.
             b.lineFeatures = new osg::Group;
             b.lineFeatures->addChild(tangentSquare(upOf(b), upOf(b) * 100.0).get());
         },
         false},
        {"constraint model over the tile",
         [&constraint](BufferData& b) {
             // Constraint models are registered globally and not with a tile, so this one carries
             // a copy of the tile's matrix to land in the same place.
             osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(b.transform->getMatrix());
             placed->addChild(tangentSquare(upOf(b), upOf(b) * 100.0).get());
             constraint = placed;
             VPBTechnique::addConstraintModel(placed.get());
         },
         false},
        {"constraint model far below",
         [&constraint](BufferData& b) {
             osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(b.transform->getMatrix());
             // 500 m below the tile's origin is 600 m below its ground, too deep to count as
             // covering it. This shows that a constraint does not act at unlimited depth.
             placed->addChild(tangentSquare(upOf(b), upOf(b) * -500.0).get());
             constraint = placed;
             VPBTechnique::addConstraintModel(placed.get());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osgTerrain::TerrainTile> tile = landTile({}, forestWest);
        const Objects objects = decorate(tile.get(), c.prepare);
        // The list of constraint models is static. A model left in it would still be there for the
        // following cases and tests.
        if (constraint) VPBTechnique::removeConstraintModel(constraint.get());
        constraint = nullptr;
        EXPECT_EQ(!objects.trees.empty(), c.objects);
        EXPECT_EQ(!objects.lights.empty(), c.objects);
    }
    // Checks that the removals balanced the additions.
    EXPECT_EQ(VPBTechnique::getNumConstraintModels(), 0u);
}

// Trees need the mask's green channel, lights its blue one.
TEST(VPBMaterialHandlers, ObjectMasks)
{
    struct Case {
        const char* name;
        std::string mask;
        bool trees, lights;
    };
    // Building this table writes the mask files, so they are on disk before the loop makes a
    // material that refers to them.
    const Case cases[] = {
        {"no mask", "", true, true},
        {"open mask", writeMask("open.png", 255, 255), true, true},
        {"no green", writeMask("nogreen.png", 0, 255), false, true},
        {"no blue", writeMask("noblue.png", 255, 0), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case, so that landclass 10 maps to the material with this case's
        // mask.
        osg::ref_ptr<ZTMaterialCache> cache = new ZTMaterialCache;
        ZTSharedPtr<ZTMaterial> both = makeMaterial(1000, 1000, "Effects/tree", 4, c.mask);
        // Makes sure the mask was really taken up. Otherwise the open-mask case would pass just
        // like the one without a mask.
        ASSERT_EQ(both->get_num_object_masks(), c.mask.empty() ? 0u : 1u);
        cache->insert(10, both);
        osg::ref_ptr<osgTerrain::TerrainTile> tile = landTile({}, [](int, int) { return 10; });
        const Objects objects = decorate(tile.get(), {}, cache);
        EXPECT_EQ(!objects.trees.empty(), c.trees);
        EXPECT_EQ(!objects.lights.empty(), c.lights);
    }
}

TEST(VPBMaterialHandlers, SameObjectsOnEveryBuildAndThread)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = landTile({}, forestWest);
    const Objects first = decorate(tile.get());
    ASSERT_FALSE(first.trees.empty());
    ASSERT_FALSE(first.lights.empty());
    // Building the same tile again must give the same hash, so placement may not depend on random
    // state left over from the first build.
    EXPECT_EQ(decorate(tile.get()).hash, first.hash);

    // Each thread writes its own element, so no lock is needed. The values are read only after the
    // joins.
    std::uint64_t hashes[4] = {};
    std::vector<std::thread> threads;
    std::vector<osg::ref_ptr<osgTerrain::TerrainTile>> tiles;
    // The tiles are made here on the main thread, one per worker, so the threads run just the
    // decoration side by side and share no tile.
    for (int i = 0; i < 4; ++i) tiles.push_back(landTile({}, forestWest));
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { hashes[i] = decorate(tiles[i].get()).hash; });
    for (std::thread& t : threads) t.join();
    for (std::uint64_t h : hashes) EXPECT_EQ(h, first.hash);
}

TEST(VPBMaterialHandlers, NothingWithoutCacheOrRaster)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = landTile({}, forestWest);
    // Builds the mesh without materials, so the call below is the first that could add objects.
    osg::ref_ptr<BufferData> buffer = mesh(tile.get());
    technique(tile.get())->applyMaterials(*buffer, nullptr);
    // The one child is the terrain itself. Trees or lights would be added beside it.
    EXPECT_EQ(buffer->transform->getNumChildren(), 1u);

    // The last argument leaves out the landclass raster, and level 9 reappears as the final number
    // of the expected message.
    osg::ref_ptr<osgTerrain::TerrainTile> bare = landTile({}, forestWest, 9, false);
    zttest::LogRecorder log;
    const Objects objects = decorate(bare.get());
    EXPECT_TRUE(objects.trees.empty());
    EXPECT_TRUE(objects.lights.empty());
    EXPECT_EQ(log.count("No landclass image for 0 0 9"), 1);
}

TEST(VPBMaterialHandlers, LandclassFromTheRedChannel)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // The red value 10 * s + t names its texel, so a wrong column or row shows in the result.
    // Green is 200 throughout to expose a read from the wrong channel.
    image->allocateImage(4, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < 2; ++t)
        for (int s = 0; s < 4; ++s) {
            unsigned char* texel = image->data(s, t);
            texel[0] = static_cast<unsigned char>(10 * s + t);
            texel[1] = 200;
            texel[2] = 0;
        }
    EXPECT_EQ(landclassAt(*image, osg::Vec2d(0.0, 0.0)), 0);
    // 0.3 of 4 columns is 1.2, so column 1, and 0.6 of 2 rows is 1.2, so row 1, which gives 11.
    // Coordinates are cut to the texel and not rounded.
    EXPECT_EQ(landclassAt(*image, osg::Vec2d(0.3, 0.6)), 11);
    // 1.0 wraps to the first column and row.
    EXPECT_EQ(landclassAt(*image, osg::Vec2d(1.0, 1.0)), 0);
    // 0.99 of 4 columns is 3.96, which stays in column 3 and does not round up into the wrap. 0.2
    // of 2 rows is row 0, so the value is 30.
    EXPECT_EQ(landclassAt(*image, osg::Vec2d(0.99, 0.2)), 30);
}
