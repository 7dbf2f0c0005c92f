// Binary terrain tiles through their reader: which files it takes, how it
// fails, and the tile's local frame.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/temp_dir.hxx>

using zentor::ZTReaderWriterBQX;
using Result = osgDB::ReaderWriter::ReadResult;

namespace {

const std::string TILE = std::string(ZT_DATA_DIR) + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";

struct SurfaceHook {
    SurfaceHook() : saved(ZTReaderWriterBQX::getHooks())
    {
        ZTReaderWriterBQX::Hooks h;
        h.surface = [this](ZTBinObject& tile, const ZTReaderWriterOptions*, bool) -> osg::ref_ptr<osg::Node> {
            local = tile.get_wgs84_nodes();
            ortho = tile.get_orthophoto_texcoords().size();
            return new osg::Geode;
        };
        ZTReaderWriterBQX::setHooks(h);
    }
    ~SurfaceHook() { ZTReaderWriterBQX::setHooks(saved); }
    ZTReaderWriterBQX::Hooks saved;
    std::vector<ZTVec3<double>> local;
    std::size_t ortho = 0;
};

} // namespace

TEST(ZTReaderWriterBQX, ClaimsTilesAndCompressedTilesOnly)
{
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
    zentor::setFailureReportCallback([&reports](int, int, const std::string& text, const zt_location&) {
        reports.push_back(text);
    });
    zttest::TempDir dir("zt-bqx");
    dir.write("bad.bqx", "not a terrain tile at all");
    const Result r = ZTReaderWriterBQX().readNode(dir / "bad.bqx", nullptr);
    zentor::setFailureReportCallback(nullptr);
    EXPECT_EQ(r.status(), Result::ERROR_IN_READING_FILE);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Failed to load BQX file:", 0), 0u) << reports[0];
}

TEST(ZTReaderWriterBQX, TileWithoutMaterialLibraryHasGeodesWithoutEffects)
{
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
    ASSERT_EQ(hook.local.size(), hook.ortho);

    ZTBinObject original;
    ASSERT_TRUE(original.read_bin(ZTPath(TILE)));
    const ZTVec3<double> c = original.get_gbs_center();
    for (std::size_t k : {std::size_t(0), std::size_t(16 * 33 + 16), std::size_t(33 * 33 - 1)}) {
        const ZTVec3<double>& l = hook.local[k];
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
    EXPECT_NEAR(hook.local[0].z(), 0, 30);
}

TEST(ZTReaderWriterBQX, OrientationAtTheOrigin)
{
    const osg::Quat q = zentor::tileOrientation(0, 0);
    const osg::Vec3d x = q * osg::Vec3d(1, 0, 0), z = q * osg::Vec3d(0, 0, 1);
    EXPECT_NEAR(x.z(), 1, 1e-12);
    EXPECT_NEAR(z.x(), 1, 1e-12);
}
