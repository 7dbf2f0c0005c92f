// Binary terrain tiles through their reader: which files it takes, how it
// fails, and the tile's local frame.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osg/Uniform>
#include <osgDB/ReadFile>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>
#include <zentor/scene/util/Orthophoto.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/read_file.hxx>
#include <tests/support/temp_dir.hxx>

using zentor::ZTReaderWriterBQX;
using Result = osgDB::ReaderWriter::ReadResult;

namespace {

const std::string TILE = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";

// While it lives, stands in for the reader's surface builder and keeps what that builder is
// handed. The hooks are shared by all loads, so the old ones are put back on destruction. The
// lambda holds `this`: the object must stay where it was built and outlive the loads it watches.
struct SurfaceHook {
    SurfaceHook() : saved(ZTReaderWriterBQX::getHooks())
    {
        // Starts from default hooks, not from `saved`, so a details hook set earlier is not in
        // force meanwhile.
        ZTReaderWriterBQX::Hooks h;
        h.surface = [this](ZTBinObject& tile, const zentor::ZTReaderWriterOptions*, bool) -> osg::ref_ptr<osg::Node> {
            // Copied into the members, so that the tests can look at the lists after the tile
            // object of the load is gone.
            local = tile.get_wgs84_nodes();
            ortho = tile.get_orthophoto_texcoords().size();
            orthoCoords = tile.get_orthophoto_texcoords();
            return new osg::Geode;
        };
        ZTReaderWriterBQX::setHooks(h);
    }
    ~SurfaceHook() { ZTReaderWriterBQX::setHooks(saved); }
    ZTReaderWriterBQX::Hooks saved;
    std::vector<ZTVec3<double>> local;
    std::size_t ortho = 0;
    std::vector<ZTVec2<float>> orthoCoords;
};

// An orthophoto of one tile made of a 4 x 4 image.
osg::ref_ptr<zentor::Orthophoto> photoOf(const ZTBucket& bucket)
{
    // The pixels are never filled in: the tests compare texture pointers and coordinates, not
    // colours.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    // The caller gets the reference that keeps the photo alive and must hold it for as long as a
    // load is to find the photo.
    return new zentor::Orthophoto(texture.get(), zentor::OrthophotoBounds::fromBucket(bucket));
}

// Each call makes its own property root, so switching photos off for one load leaves the options
// of another as they were.
osg::ref_ptr<zentor::ZTReaderWriterOptions> photoOptions(bool enabled)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->setPropertyRoot(new ZTPropertyNode);
    options->getPropertyRoot()->setBoolValue("/sim/rendering/photoscenery/enabled", enabled);
    return options;
}

// The state set of the tile's surface node.
osg::StateSet* surfaceState(osg::Node* node)
{
    // Goes from the transform to its first child, the terrain group, and on to that group's first
    // child, the surface. A null node, another type of node or a missing child gives null instead
    // of a crash.
    auto* transform = dynamic_cast<osg::MatrixTransform*>(node);
    if (!transform || transform->getNumChildren() == 0) return nullptr;
    osg::Group* terrain = transform->getChild(0)->asGroup();
    return terrain && terrain->getNumChildren() ? terrain->getChild(0)->getStateSet() : nullptr;
}

// A missing uniform fails the test as well as giving false, so a check for false cannot pass just
// because the uniform was never set. EXPECT is used since ASSERT returns without a value, which a
// function returning bool does not allow.
bool orthophotoAvailable(osg::Node* node)
{
    osg::StateSet* state = surfaceState(node);
    osg::Uniform* uniform = state ? state->getUniform("orthophotoAvailable") : nullptr;
    bool value = false;
    EXPECT_NE(uniform, nullptr);
    if (uniform) uniform->get(value);
    return value;
}

const std::string AIRPORT = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/ZTST.bqx";
// The bucket whose index is the file name of TILE.
const ZTBucket MAIN_TILE = ZTBucket::fromIndex(3088960);

} // namespace

TEST(ZTReaderWriterBQX, ClaimsTilesAndCompressedTilesOnly)
{
    // The extension "gz" is claimed whatever the file holds, so readNode has to look at the name
    // before it: model.osgt.gz exists below and is still turned down. A missing tile gets the same
    // status, not an error.
    ZTReaderWriterBQX reader;
    for (const char* ext : {"bqx", "gz", "GZ"}) EXPECT_TRUE(reader.acceptsExtension(ext)) << ext;
    EXPECT_FALSE(reader.acceptsExtension("osgt"));
    zttest::TempDir dir("zt-bqx");
    dir.write("model.osgt.gz", "x");
    EXPECT_EQ(reader.readNode(dir / "model.osgt.gz", nullptr).status(), Result::FILE_NOT_HANDLED);
    EXPECT_EQ(reader.readNode(dir / "missing.bqx", nullptr).status(), Result::FILE_NOT_HANDLED);
    EXPECT_EQ(reader.readNode(dir / "missing.bqx.gz", nullptr).status(), Result::FILE_NOT_HANDLED);
}

TEST(ZTReaderWriterBQX, MalformedTileIsReportedAsBadData)
{
    std::vector<std::string> reports;
    // The callback writes to a local vector by reference. It is taken away right after the read,
    // before any ASSERT could leave the test and let a later report reach a vector that is gone.
    zentor::setFailureReportCallback([&reports](int, int, const std::string& text, const zt_location&) {
        reports.push_back(text);
    });
    zttest::TempDir dir("zt-bqx");
    dir.write("bad.bqx", "not a terrain tile at all");
    const Result r = ZTReaderWriterBQX().readNode(dir / "bad.bqx", nullptr);
    zentor::setFailureReportCallback(nullptr);
    EXPECT_EQ(r.status(), Result::ERROR_IN_READING_FILE);
    ASSERT_EQ(reports.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the text free.
    EXPECT_EQ(reports[0].rfind("Failed to load BQX file:", 0), 0u) << reports[0];
}

TEST(ZTReaderWriterBQX, TileWithoutMaterialLibraryHasGeodesWithoutEffects)
{
    // The result owns the node; the plain pointers taken from it below are valid while `r` lives.
    Result r = ZTReaderWriterBQX().readNode(TILE, nullptr);
    ASSERT_EQ(r.status(), Result::FILE_LOADED);
    auto* transform = dynamic_cast<osg::MatrixTransform*>(r.getNode());
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getName(), TILE);
    EXPECT_EQ(transform->getNodeMask(), 0xffffdffbu);
    // The terrain, then the paged LOD of the deferred details.
    ASSERT_EQ(transform->getNumChildren(), 2u);
    EXPECT_EQ(transform->getChild(1)->getName(), "pagedObjectLOD");
    osg::Group* terrain = transform->getChild(0)->asGroup();
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(terrain->getNumChildren(), 1u);
    osg::Group* surface = terrain->getChild(0)->asGroup();
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->getNumChildren(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        auto* geode = dynamic_cast<zentor::EffectGeode*>(surface->getChild(i));
        ASSERT_NE(geode, nullptr);
        // Without a library there is no effect to attach, yet each material still has its geode
        // and its drawable.
        EXPECT_EQ(geode->getEffect(), nullptr);
        EXPECT_EQ(geode->getNumDrawables(), 1u);
    }
}

TEST(ZTReaderWriterBQX, LocalFrameIsNorthWestUp)
{
    SurfaceHook hook;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(TILE);  // through the model registry
    auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
    ASSERT_NE(transform, nullptr);
    ASSERT_EQ(transform->getNumChildren(), 2u);
    EXPECT_EQ(transform->getChild(0)->getName(), "BQXTerrainGroup");
    // There is one orthophoto coordinate for each vertex, even when no photo is in play.
    ASSERT_EQ(hook.local.size(), hook.ortho);

    ZTBinObject original;
    ASSERT_TRUE(original.read_bin(ZTPath(TILE)));
    const ZTVec3<double> c = original.get_gbs_center();
    // The grid has 33 vertices a side, stored row by row from the south-west: index 0 is the first
    // corner, 16 * 33 + 16 = 544 the middle and 33 * 33 - 1 = 1088 the opposite corner.
    for (std::size_t k : {std::size_t(0), std::size_t(16 * 33 + 16), std::size_t(33 * 33 - 1)}) {
        const ZTVec3<double>& l = hook.local[k];
        // OSG multiplies a row vector by the matrix on its right, so this takes the local point to
        // earth-centred coordinates.
        const osg::Vec3d world = osg::Vec3d(l.x(), l.y(), l.z()) * transform->getMatrix();
        const ZTVec3<double> expected = original.get_wgs84_nodes()[k] + c;
        EXPECT_NEAR(world.x(), expected.x(), 1e-3);
        EXPECT_NEAR(world.y(), expected.y(), 1e-3);
        EXPECT_NEAR(world.z(), expected.z(), 1e-3);
    }
    // The tile centre's grid vertex is at the origin; the south-west corner
    // lies south (x < 0) and west (y > 0), at the height of the centre.
    EXPECT_NEAR(hook.local[16 * 33 + 16].x(), 0, 1e-6);
    EXPECT_LT(hook.local[0].x(), -6000);
    EXPECT_GT(hook.local[0].y(), 9000);
    // The local frame is flat and the earth is not: at 6 km by 9 km from the centre, about 10.8
    // km, level ground already lies some 9 m below the plane (d * d / 2R), hence the 30 m allowed.
    EXPECT_NEAR(hook.local[0].z(), 0, 30);
}

TEST(ZTReaderWriterBQX, OrientationAtTheOrigin)
{
    // At longitude and latitude 0, north is the earth's z axis and up is its x axis, so local x
    // (north) must turn into z and local z (up) into x.
    const osg::Quat q = zentor::tileOrientation(0, 0);
    const osg::Vec3d x = q * osg::Vec3d(1, 0, 0), z = q * osg::Vec3d(0, 0, 1);
    EXPECT_NEAR(x.z(), 1, 1e-12);
    EXPECT_NEAR(z.x(), 1, 1e-12);
}

TEST(ZTReaderWriterBQX, RegisteredOrthophotoCoversTheTile)
{
    // Held until the end of the test, because registering a photo does not keep it alive.
    osg::ref_ptr<zentor::Orthophoto> photo = photoOf(MAIN_TILE);
    zentor::OrthophotoManager::instance()->registerOrthophoto(MAIN_TILE.gen_index(), photo);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> on = photoOptions(true);
    {
        // The inner scope ends the hook before the next load, which needs the real surface with
        // its state set and not the hook's bare geode.
        SurfaceHook hook;
        ASSERT_NE(zentor::ZTLoadBQX(TILE, on.get()), nullptr);
        ASSERT_EQ(hook.orthoCoords.size(), hook.local.size());
        ASSERT_GE(hook.orthoCoords.size(), 33u * 33u);
        // The grid comes first: its south-west corner, centre and north-east corner of the grid.
        for (auto [k, s, t] : {std::tuple{0, 0.0f, 1.0f}, {16 * 33 + 16, 0.5f, 0.5f}, {33 * 33 - 1, 1.0f, 0.0f}}) {
            // s grows from west to east and t from north to south: the south-west corner has (0,
            // 1), the north-east one (1, 0).
            EXPECT_NEAR(hook.orthoCoords[k].x(), s, 1e-4) << k;
            EXPECT_NEAR(hook.orthoCoords[k].y(), t, 1e-4) << k;
        }
    }
    osg::ref_ptr<osg::Node> tile = zentor::ZTLoadBQX(TILE, on.get());
    ASSERT_NE(surfaceState(tile.get()), nullptr);
    EXPECT_TRUE(orthophotoAvailable(tile.get()));
    // The surface must bind the registered photo's own texture object on unit 15, not a copy of
    // it.
    EXPECT_EQ(surfaceState(tile.get())->getTextureAttribute(15, osg::StateAttribute::TEXTURE), photo->getTexture());
    EXPECT_EQ(surfaceState(tile.get())->getTextureMode(15, GL_TEXTURE_2D), osg::StateAttribute::ON);

    // An airport's name is no tile index: its vertices find the photo.
    osg::ref_ptr<osg::Node> airport = zentor::ZTLoadBQX(AIRPORT, on.get());
    EXPECT_TRUE(orthophotoAvailable(airport.get()));

    // Switched off: zeros and no texture, the photo notwithstanding.
    SurfaceHook hook;
    ASSERT_NE(zentor::ZTLoadBQX(TILE, photoOptions(false).get()), nullptr);
    ASSERT_GE(hook.orthoCoords.size(), 33u * 33u);
    // Exact comparison is right here, as these are plain zeros and not computed values.
    for (const ZTVec2<float>& c : hook.orthoCoords) ASSERT_TRUE(c.x() == 0 && c.y() == 0);
}

TEST(ZTReaderWriterBQX, OrthophotoLookupByNameOrByVertices)
{
    // The main tile's own photo, and one registered under 12 that only a
    // tile named by that index finds.
    osg::ref_ptr<zentor::Orthophoto> own = photoOf(MAIN_TILE);
    // Both photos cover the same area, so only the texture pointer tells which one a load picked.
    osg::ref_ptr<zentor::Orthophoto> twelve = photoOf(MAIN_TILE);
    zentor::OrthophotoManager::instance()->registerOrthophoto(MAIN_TILE.gen_index(), own);
    zentor::OrthophotoManager::instance()->registerOrthophoto(12, twelve);
    zttest::TempDir dir("zt-bqx");
    // The same compressed bytes go under each name: the vertices are equal throughout and the file
    // name alone decides the outcome.
    const std::string data = zttest::readFile(TILE + ".gz");
    struct Case {
        const char* name;
        zentor::Orthophoto* expected;
    };
    // "12" and "+12" read as the index 12. "12a", "ZTST" and the empty name are not whole numbers,
    // and 2147483659 is above 2147483647, the largest signed 32-bit value; for these the vertices
    // decide, and they lie in the main tile.
    for (const Case& c : {Case{"12", twelve.get()}, Case{"+12", twelve.get()}, Case{"12a", own.get()},
                          Case{"ZTST", own.get()}, Case{"2147483659", own.get()}, Case{"", own.get()}}) {
        const std::string path = dir.write(std::string(c.name) + ".bqx.gz", data);
        // Drops the three characters of ".gz", so "12.bqx.gz" is asked for as "12.bqx" and the
        // loader has to find the compressed file itself.
        osg::ref_ptr<osg::Node> tile = zentor::ZTLoadBQX(path.substr(0, path.size() - 3), photoOptions(true).get());
        ASSERT_NE(surfaceState(tile.get()), nullptr) << c.name;
        EXPECT_EQ(surfaceState(tile.get())->getTextureAttribute(15, osg::StateAttribute::TEXTURE),
                  c.expected->getTexture())
            << c.name;
    }
}

TEST(ZTReaderWriterBQX, NoOrthophotoFoundLeavesZerosAndTheUniformFalse)
{
    // Nothing alive is registered for the tile once its photo is gone.
    zentor::OrthophotoManager::instance()->registerOrthophoto(MAIN_TILE.gen_index(), photoOf(MAIN_TILE));
    // The photo registered above was a temporary and died with its statement, so photos are
    // switched on here but the lookup finds none.
    osg::ref_ptr<zentor::ZTReaderWriterOptions> on = photoOptions(true);
    osg::ref_ptr<osg::Node> tile = zentor::ZTLoadBQX(TILE, on.get());
    EXPECT_FALSE(orthophotoAvailable(tile.get()));
    EXPECT_EQ(surfaceState(tile.get())->getTextureAttribute(15, osg::StateAttribute::TEXTURE), nullptr);
    // Set up only now, since the checks above need the real surface. The airport's name is no
    // index, so this load covers the lookup by vertices; its coordinates must still be there, all
    // zero.
    SurfaceHook hook;
    ASSERT_NE(zentor::ZTLoadBQX(AIRPORT, on.get()), nullptr);
    ASSERT_FALSE(hook.orthoCoords.empty());
    for (const ZTVec2<float>& c : hook.orthoCoords) ASSERT_TRUE(c.x() == 0 && c.y() == 0);
}

// The reason a tile is bad travels with the result, so that the load that
// asked for it can tell it too (the registry's "Failed to load 3D model:...").
TEST(ZTReaderWriterBQX, ABadTileSaysWhyInItsResult)
{
    // The header below is given with its length, 10, because it contains zero bytes; without the
    // length the string would end after its first byte.
    zttest::TempDir dir("zt-bqx");
    // A version-7 header that announces 65535 objects, and nothing after it.
    const std::string path = dir.write("bad.bqx", std::string("\x07\x00\x54\x5a\x00\x00\x00\x00\xff\xff", 10));
    std::vector<std::string> reports;
    zentor::setFailureReportCallback([&reports](int, int, const std::string& text, const zt_location&) {
        reports.push_back(text);
    });
    const Result r = ZTReaderWriterBQX().readNode(path, nullptr);
    zentor::setFailureReportCallback(nullptr);
    EXPECT_EQ(r.status(), Result::ERROR_IN_READING_FILE);
    // The header uses up all ten bytes, which leaves 0, and its last two bytes, ff ff, are the
    // count of 65535.
    EXPECT_EQ(r.message().rfind("Bad BQX data in " + path + ": 65535 objects cannot fit in the 0 bytes left", 0), 0u)
        << r.message();
    ASSERT_EQ(reports.size(), 1u);
    // The report is the result's message behind a fixed prefix, so both tell the same reason, and
    // it is made once.
    EXPECT_EQ(reports[0], "Failed to load BQX file:" + r.message());
}
