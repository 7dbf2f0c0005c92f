// Roads on VirtualPlanetBuilder tiles: the ribbon of one road, its street
// lights, the per-tile settings, materials and queues, and roads on a tile
// built by the technique.
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgTerrain/Layer>
#include <osgTerrain/TerrainTile>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "../scene_buildings/building_fixtures.hxx"
#include "road_fixtures.hxx"
#include "tests/support/log_recorder.hxx"

using namespace zentor;

namespace {

const double R = zttest::kFlatTileRadius;
// Copies a constant that the included header defines earlier in the same translation unit, so it
// is already initialised when this line runs.
const osg::Vec3d CENTRE = zttest::kFlatTileCentre;

// Builds a new buffer on each call, so a test may change its buffer, as TerrainUnderAPoint does,
// without touching another test.
osg::ref_ptr<BufferData> flatBuffer() { return zttest::flatBuffer(); }

// A road along local y = 100 through the given x positions.
LineFeatureBin::LineFeature road(std::vector<double> xs, float width = 10, int attributes = 0)
{
    // Nodes are geocentric. The flat tile's transform is a pure translation, so adding CENTRE
    // turns local metres into earth coordinates: x = 25 gives (25, 100, 6378137). The default
    // width of 10 puts the ribbon's edges at y = 105 and y = 95.
    LineFeatureBin::LineFeature f;
    for (double x : xs) f.nodes.push_back(CENTRE + osg::Vec3d(x, 100, 0));
    f.width = width;
    f.attributes = attributes;
    return f;
}

// Receives what generateLineFeature writes. The first three arrays run in parallel with six
// entries per segment; the lights have an array of their own, whose length depends on the spacing.
struct Ribbon {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array, normals = new osg::Vec3Array,
                                 lights = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
};

// With the default spacing of 0 no lights are made, so a lights test has to set a spacing as well
// as the road's attribute.
struct RibbonParameters {
    int texLength = 20;
    double spacing = 0, height = 5;
    bool offset = true;
};

Ribbon ribbon(const LineFeatureBin::LineFeature& f, const RibbonParameters& p = {})
{
    osg::ref_ptr<BufferData> buffer = flatBuffer();
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    Ribbon r;
    VPBLineFeatureRenderer(tile).generateLineFeature(*buffer, f, CENTRE, r.vertices.get(), r.texCoords.get(),
                                                     r.normals.get(), r.lights.get(), 0.25, 0.75, p.texLength,
                                                     p.spacing, p.height, p.offset, 1.0);
    return r;
}

// Compares by distance, with a millimetre allowed. A NaN coordinate fails too, since no comparison
// with NaN is true.
void expectNear(const osg::Vec3f& a, const osg::Vec3f& b, const char* what)
{
    EXPECT_LT((a - b).length(), 1e-3) << what << ": (" << a.x() << ", " << a.y() << ", " << a.z() << ") against ("
                                      << b.x() << ", " << b.y() << ", " << b.z() << ")";
}

// The x positions of lights of one row (y of the row's edge).
std::vector<float> row(const osg::Vec3Array& lights, float y)
{
    // Rounding to whole millimetres lets the callers compare the lists with ==, so 9.99997 counts
    // as 10. The lights keep their order in the array, so a row written out of order fails as
    // well.
    std::vector<float> xs;
    for (const osg::Vec3f& p : lights)
        if (std::fabs(p.y() - y) < 1e-3f) xs.push_back(std::round(p.x() * 1000) / 1000);
    return xs;
}

// The buildings tests' helper takes the child elements first and the name second, the reverse of
// the order here.
ZTSharedPtr<ZTMaterial> roadMaterial(const std::string& name, const std::string& children)
{
    return zttest::buildingMaterial(children, name);
}

const ZTBucket& flatBucket() { return zttest::flatBucket(); }

// A bare tile with no layers: the level in its ID is what the tests vary, and the mesh comes from
// the buffer instead.
osg::ref_ptr<osgTerrain::TerrainTile> tileOfLevel(int level)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setTileID(osgTerrain::TileID(level, 0, 0));
    return tile;
}

// The pointers are owned by the buffer's scene graph, so the caller must hold the buffer for as
// long as it uses them. A child that is no EffectGeode stays in the list as null and still counts;
// a buffer without a road group gives an empty list.
std::vector<EffectGeode*> roadGeodes(const BufferData& buffer)
{
    std::vector<EffectGeode*> out;
    if (!buffer.lineFeatures) return out;
    for (unsigned i = 0; i < buffer.lineFeatures->getNumChildren(); ++i)
        out.push_back(dynamic_cast<EffectGeode*>(buffer.lineFeatures->getChild(i)));
    return out;
}

// Needs a non-null geode whose first drawable is a geometry; callers check for an empty list
// first.
std::size_t vertexCount(EffectGeode* geode)
{
    return geode->getDrawable(0)->asGeometry()->getVertexArray()->getNumElements();
}

} // namespace

TEST(RoadRibbon, StraightRoadOverFlatGround)
{
    // Nodes 20 m apart: with ysize 20 each edge's v grows by 1 per segment.
    const Ribbon r = ribbon(road({0, 20, 40}));
    // Three nodes make two segments, each of two separate triangles: 2 * 6 = 12 entries, with no
    // vertices shared.
    ASSERT_EQ(r.vertices->size(), 12u);
    ASSERT_EQ(r.texCoords->size(), 12u);
    ASSERT_EQ(r.normals->size(), 12u);
    // A, B, C, B, D, C: left edge at y = 105, right at y = 95, 1 m up.
    const osg::Vec3f corners[] = {{0, 105, 1}, {0, 95, 1}, {20, 105, 1}, {0, 95, 1}, {20, 95, 1}, {20, 105, 1}};
    for (int k = 0; k < 6; ++k) {
        expectNear((*r.vertices)[k], corners[k], "first segment");
        expectNear((*r.vertices)[k + 6], corners[k] + osg::Vec3f(20, 0, 0), "second segment");
        expectNear((*r.normals)[k], osg::Vec3f(0, 0, 1), "normal");
    }
    const osg::Vec2f uv[] = {{0.25f, 0}, {0.75f, 0}, {0.25f, 1}, {0.75f, 0}, {0.75f, 1}, {0.25f, 1}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR((*r.texCoords)[k].x(), uv[k].x(), 1e-6);
        EXPECT_NEAR((*r.texCoords)[k].y(), uv[k].y(), 1e-5) << k;
        // The second segment goes from v = 1 to v = 2 and does not start again at 0, so the
        // texture runs on across the node without a seam.
        EXPECT_NEAR((*r.texCoords)[k + 6].y(), uv[k].y() + 1, 1e-5) << k;
    }
    // Both triangles face up (counter-clockwise seen from above).
    for (int t = 0; t < 4; ++t) {
        const osg::Vec3f& a = (*r.vertices)[3 * t];
        // The sign of the cross product's z gives the winding. For A (0, 105), B (0, 95), C (20,
        // 105) it is (0, -10, 0) ^ (20, 0, 0), with z = 200, so the triangle faces up. Swapping
        // two corners would make it negative.
        const osg::Vec3f n = ((*r.vertices)[3 * t + 1] - a) ^ ((*r.vertices)[3 * t + 2] - a);
        EXPECT_GT(n.z(), 0) << t;
    }
    // The road has no lit attribute and the spacing is 0; either is enough to leave the lights
    // out.
    EXPECT_TRUE(r.lights->empty());
}

TEST(RoadRibbon, PointsCloserThanAMetreAreDropped)
{
    // Profile points 0.6 m apart: only 0, 1.2 and 2.4 m are kept.
    const Ribbon r = ribbon(road({0, 0.6, 1.2, 1.8, 2.4, 3.0}));
    // Distance counts from the last point kept, not from the neighbour: 0.6 is dropped, 1.2 kept,
    // 1.8 dropped, 2.4 kept. The node at 3.0 is only 0.6 m past 2.4 and goes too, which leaves two
    // segments.
    ASSERT_EQ(r.vertices->size(), 12u);
    // Steps one segment at a time. Vertices k and k + 2 are the start and end of its left edge, so
    // their difference in x is the segment's length, 1.2 m here; the small allowance is for single
    // precision.
    for (std::size_t k = 0; k < r.vertices->size(); k += 6)
        EXPECT_GE((*r.vertices)[k + 2].x() - (*r.vertices)[k].x(), 1.0f - 1e-4f);
    // A road with every point within a metre of its start draws nothing.
    EXPECT_TRUE(ribbon(road({0, 0.5, 0.9})).vertices->empty());
}

TEST(RoadRibbon, RoadsOffTheTileDrawNothing)
{
    // Both nodes beyond the tile's east side; and one node only.
    EXPECT_TRUE(ribbon(road({600, 700})).vertices->empty());
    // A single node spans no segment, even though this one lies on the tile.
    EXPECT_TRUE(ribbon(road({10})).vertices->empty());
    // Across the east side: drawn up to the outside node.
    const Ribbon across = ribbon(road({400, 600}));
    // The mesh ends at x = 500, so the first node is over it and the second is 100 m past its
    // edge. One node on the tile is enough for the road to be drawn.
    ASSERT_FALSE(across.vertices->empty());
}

TEST(RoadRibbon, ShortTextureRepeatsCountWholeMetres)
{
    // 25 m of road: v ends at 25 / texLength; below one metre it repeats
    // every metre instead of dividing by zero.
    struct Case {
        int texLength;
        float v;
    };
    for (const Case c : {Case{20, 1.25f}, Case{1, 25}, Case{0, 25}, Case{-3, 25}}) {
        RibbonParameters p;
        p.texLength = c.texLength;
        const Ribbon r = ribbon(road({0, 25}), p);
        ASSERT_EQ(r.texCoords->size(), 6u);
        // Vertex 2 is the far end of the left edge, so its v covers the whole 25 m: 25 / 20 =
        // 1.25. Lengths of 0 and -3 count as 1 and give 25.
        EXPECT_NEAR((*r.texCoords)[2].y(), c.v, 1e-4) << c.texLength;
        // Vertex 4 is the far end of the right edge; a division by zero would show up here as
        // infinity or NaN.
        EXPECT_TRUE(std::isfinite((*r.texCoords)[4].y()));
    }
}

TEST(RoadRibbon, StreetLightsAlongLitRoads)
{
    struct Case {
        std::vector<double> xs;
        int attributes;
        double spacing;
        bool offset;
        std::vector<float> left, right;  // x of the lights, left edge y = 105, right y = 95
    };
    // A light at a segment's far end is left to the next segment: a lone 25 m segment has none at
    // 25 on the right, while with a second segment the one at the shared node appears once.
    // Attribute values 0 and 2 stay dark and 1 is lit. The spacing 1e-50 is below the smallest
    // float and becomes 0 in single precision.
    const Case cases[] = {
        {{0, 25}, 1, 10, true, {0, 10, 20}, {5, 15}},
        {{0, 25}, 1, 10, false, {0, 10, 20}, {0, 10, 20}},
        // The second segment starts its left row at fmodf(30 + 25, 10) = 5
        // m, its right row half a spacing on.
        {{0, 25, 50}, 1, 10, true, {0, 10, 20, 30, 40}, {5, 15, 25, 35, 45}},
        {{0, 25}, 0, 10, true, {}, {}},
        {{0, 25}, 2, 10, true, {}, {}},
        {{0, 25}, 1, 0, true, {}, {}},
        {{0, 25}, 1, -10, true, {}, {}},
        // Too small to advance a light in single precision: none, and the
        // rows end.
        {{0, 25}, 1, 1e-7, true, {}, {}},
        {{0, 25}, 1, 1e-50, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << c.attributes << " spacing " << c.spacing << " offset "
                                        << c.offset << " nodes " << c.xs.size());
        RibbonParameters p;
        p.spacing = c.spacing;
        p.offset = c.offset;
        const Ribbon r = ribbon(road(c.xs, 10, c.attributes), p);
        EXPECT_EQ(row(*r.lights, 105), c.left);
        EXPECT_EQ(row(*r.lights, 95), c.right);
        // Catches lights that lie on neither edge, which the two row checks would pass over.
        EXPECT_EQ(r.lights->size(), c.left.size() + c.right.size());
        // Light height 5, one metre more, over the raised edge.
        for (const osg::Vec3f& l : *r.lights) EXPECT_NEAR(l.z(), 7, 1e-3);
    }
}

TEST(RoadRibbon, TerrainUnderAPoint)
{
    osg::ref_ptr<BufferData> buffer = flatBuffer();
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    VPBLineFeatureRenderer renderer(tile);
    const osg::Vec3d up(0, 0, 1);
    // Points are in the tile's local metres. The search works both ways along the up vector: from
    // 50 m above it goes down to the mesh, from 90 m below it goes up. On a miss the point comes
    // back unchanged, as the later cases show.
    expectNear(renderer.intersectTerrain(*buffer, osg::Vec3d(10, 20, 50), up), osg::Vec3f(10, 20, 0), "above");
    expectNear(renderer.intersectTerrain(*buffer, osg::Vec3d(10, 20, -90), up), osg::Vec3f(10, 20, 0), "below");
    // Missed: more than 100 m above, off the mesh, or no mesh at all.
    expectNear(renderer.intersectTerrain(*buffer, osg::Vec3d(10, 20, 150), up), osg::Vec3f(10, 20, 150), "high");
    // The mesh ends at x = 500, so the line through x = 900 meets no triangle.
    expectNear(renderer.intersectTerrain(*buffer, osg::Vec3d(900, 20, 0), up), osg::Vec3f(900, 20, 0), "off");
    buffer->landGeometry = nullptr;
    expectNear(renderer.intersectTerrain(*buffer, osg::Vec3d(10, 20, 5), up), osg::Vec3f(10, 20, 5), "none");
}

// Runs applyLineFeatures as a whole, from the listed bins to the nodes under the tile's transform.
// Each test lists its bins for the flat bucket first and then calls apply, which looks them up.
class RoadTiles : public testing::Test {
protected:
    void SetUp() override
    {
        cache = new ZTMaterialCache;
        cache->insert("Road", roadMaterial("Road", "<ysize>20</ysize><line-feature-tex-x1>1</line-feature-tex-x1>"
                                                   "<light-edge-spacing-m>10</light-edge-spacing-m>"));
        // Its texture length of 0.5 m is below the one metre minimum, which
        // TextureRepeatsBelowAMetreRepeatEveryMetre relies on.
        cache->insert("Path", roadMaterial("Path", "<ysize>0.5</ysize>"));
    }
    // The feature lists are static and outlive the fixture, so without this the roads of one test
    // would turn up in the next when both run in one process. Unloading a bucket a second time
    // only logs a line, so a test may unload it itself.
    void TearDown() override { VPBLineFeatureRenderer::unloadFeatures(flatBucket()); }

    // Starts from a fresh buffer whose transform has no children, so the tests can count children
    // from zero.
    osg::ref_ptr<BufferData> apply(int level, const ZTReaderWriterOptions* options, ZTMaterialCache* materials)
    {
        osg::ref_ptr<BufferData> buffer = flatBuffer();
        VPBLineFeatureRenderer(tileOfLevel(level)).applyLineFeatures(*buffer, options, materials);
        return buffer;
    }
    // Uses the fixture's cache. A test without materials calls the longer form and passes nullptr.
    osg::ref_ptr<BufferData> apply(int level, const ZTReaderWriterOptions* options)
    {
        return apply(level, options, cache.get());
    }

    // Holds "Road" and "Path" only; "Gravel" is left out on purpose of the missing material test.
    osg::ref_ptr<ZTMaterialCache> cache;
};

TEST_F(RoadTiles, LevelsAndMinimumWidths)
{
    VPBLineFeatureRenderer::addLineFeatureList(flatBucket(),
                                               {zttest::roadBin("Road", {road({0, 25}, 4), road({0, 25}, 4.5f), road({0, 25}, 9)})});
    // The index is the tile level: 4 m at level 6 and 8 m at level 7. The comparison is strict, so
    // the road of exactly 4 m is not drawn at level 6.
    const std::vector<float> widths{0, 0, 0, 0, 0, 0, 4, 8};
    struct Case {
        int level;
        osg::ref_ptr<ZTReaderWriterOptions> options;
        std::size_t vertices;  // 6 per drawn road
        bool silent;           // below the lowest level: not a word
    };
    const Case cases[] = {
        {5, nullptr, 0, true},                      // below the default lowest level
        {6, nullptr, 0, false},                     // no settings: wider than 9999.9 m only
        {6, zttest::roadSettings({}), 0, false},       // no lod-level child for level 6
        {6, zttest::roadSettings(widths), 12, false},  // wider than 4 m: 4.5 and 9
        {7, zttest::roadSettings(widths), 6, false},   // wider than 8 m
        {8, zttest::roadSettings(widths), 0, false},   // beyond the children
        {5, zttest::roadSettings(widths, 7), 0, true}, // below the configured lowest level
        {6, zttest::roadSettings(widths, 7), 0, true},
        {7, zttest::roadSettings(widths, 7), 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.options ? " with settings" : ""));
        // Has to exist before apply runs, as it is what catches the messages of that call.
        zttest::LogRecorder log;
        osg::ref_ptr<BufferData> buffer = apply(c.level, c.options.get());
        const std::vector<EffectGeode*> geodes = roadGeodes(*buffer);
        // The three roads share one bin and so one geode, which makes the first geode's vertex
        // count the total: two roads drawn at level 6 give 12.
        EXPECT_EQ(geodes.empty() ? 0 : vertexCount(geodes[0]), c.vertices);
        // When no road passes, no empty group is left under the transform. The roads are unlit, so
        // a drawn bin adds the road group and no light node.
        EXPECT_EQ(buffer->transform->getNumChildren(), c.vertices ? 1u : 0u);
        if (c.silent) {
            EXPECT_TRUE(log.entries().empty());
        }
    }
}

TEST_F(RoadTiles, OneGeodePerBinWithTheTileState)
{
    // The 0.5 m road in the first bin is under the 1 m minimum, so that geode has 6 vertices and
    // not 12. Two bins of the same material still get a geode each.
    VPBLineFeatureRenderer::addLineFeatureList(
        flatBucket(), {zttest::roadBin("Road", {road({0, 20}), road({0, 20}, 0.5f)}), zttest::roadBin("Road", {road({-20, 0})}),
                       zttest::roadBin("Road", {road({600, 700})})});
    osg::ref_ptr<BufferData> buffer = apply(6, zttest::roadSettings({0, 0, 0, 0, 0, 0, 1}));
    ASSERT_TRUE(buffer->lineFeatures);
    // The third bin's road lies off the tile: no geode for it.
    const std::vector<EffectGeode*> geodes = roadGeodes(*buffer);
    ASSERT_EQ(geodes.size(), 2u);
    EXPECT_EQ(buffer->transform->getChild(0), buffer->lineFeatures.get());
    for (EffectGeode* geode : geodes) {
        ASSERT_TRUE(geode);
        // Compares pointers: the geode must carry the cache's own material object.
        EXPECT_EQ(geode->getMaterial(), cache->find("Road"));
        EXPECT_EQ(geode->getNodeMask(), ~0x2004u);
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        const osg::Geometry* g = geode->getDrawable(0)->asGeometry();
        EXPECT_EQ(g->getVertexArray()->getNumElements(), 6u);
        // Both texture units must share one array; an equal copy would fail.
        EXPECT_EQ(g->getTexCoordArray(0), g->getTexCoordArray(1));
        EXPECT_EQ(g->getNormalArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
        EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
        EXPECT_FALSE(g->getUseDisplayList());
        EXPECT_TRUE(g->getUseVertexBufferObjects());
        ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
        EXPECT_EQ(g->getPrimitiveSet(0)->getMode(), GLenum(GL_TRIANGLES));
        const osg::StateSet* state = geode->getStateSet();
        ASSERT_TRUE(state);
        osg::Vec3f offset;
        // Checked before the read below, since a missing uniform comes back as a null pointer.
        ASSERT_TRUE(state->getUniform("ov_modelOffset"));
        state->getUniform("ov_modelOffset")->get(offset);
        // 6378137 is a whole number below 2^24, so a float holds it exactly and the millimetre
        // tolerance still works at this size.
        expectNear(offset, CENTRE, "model offset");
        osg::Matrixf zUp;
        ASSERT_TRUE(state->getUniform("ov_zUpTransform"));
        state->getUniform("ov_zUpTransform")->get(zUp);
        // The expected matrix is worked out in double precision from the tile's centre, while the
        // uniform holds floats, hence the tolerance on each element.
        const osg::Matrixd expected = osg::Matrixd::inverse(
            makeLocalUpRotation(ZTGeodesy::cartToGeod(ZTVec3<double>(CENTRE.x(), CENTRE.y(), CENTRE.z()))));
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(zUp.ptr()[i], expected.ptr()[i], 1e-6);
    }
    // Unlit roads: no light node.
    EXPECT_EQ(buffer->transform->getNumChildren(), 1u);
}

TEST_F(RoadTiles, LitRoadsGetOneLightNode)
{
    VPBLineFeatureRenderer::addLineFeatureList(flatBucket(), {zttest::roadBin("Road", {road({0, 25}, 10, 1)})});
    osg::ref_ptr<BufferData> buffer = apply(6, zttest::roadSettings({0, 0, 0, 0, 0, 0, 1}));
    // The road group comes first and the light node second; the index in the next line depends on
    // that order.
    ASSERT_EQ(buffer->transform->getNumChildren(), 2u);
    auto* lights = dynamic_cast<EffectGeode*>(buffer->transform->getChild(1));
    ASSERT_TRUE(lights);
    ASSERT_EQ(lights->getNumDrawables(), 1u);
    // 0, 10, 20 m on the left and 5, 15 m on the right.
    EXPECT_EQ(lights->getDrawable(0)->asGeometry()->getVertexArray()->getNumElements(), 5u);
}

TEST_F(RoadTiles, TextureRepeatsBelowAMetreRepeatEveryMetre)
{
    VPBLineFeatureRenderer::addLineFeatureList(flatBucket(), {zttest::roadBin("Path", {road({0, 25})})});
    osg::ref_ptr<BufferData> buffer = apply(6, zttest::roadSettings({0, 0, 0, 0, 0, 0, 1}));
    const std::vector<EffectGeode*> geodes = roadGeodes(*buffer);
    ASSERT_EQ(geodes.size(), 1u);
    const auto* uv = static_cast<const osg::Vec2Array*>(geodes[0]->getDrawable(0)->asGeometry()->getTexCoordArray(0));
    // One repeat per metre gives 25 over 25 m, where a repeat of 0.5 m taken as it is would give
    // 50.
    EXPECT_NEAR((*uv)[2].y(), 25, 1e-4);
}

TEST_F(RoadTiles, MissingMaterialsAndCaches)
{
    VPBLineFeatureRenderer::addLineFeatureList(
        flatBucket(), {zttest::roadBin("Gravel", {road({0, 20})}), zttest::roadBin("Gravel", {road({0, 20})}), zttest::roadBin("Road", {road({0, 20})})});
    const osg::ref_ptr<ZTReaderWriterOptions> options = zttest::roadSettings({0, 0, 0, 0, 0, 0, 1});
    {
        zttest::LogRecorder log;
        osg::ref_ptr<BufferData> buffer = apply(6, options.get());
        const std::vector<std::string> missing = log.matching("Unable to find material Gravel at lon = ");
        // One message per bin, not per material name: both Gravel bins report.
        ASSERT_EQ(missing.size(), 2u);
        std::ostringstream bucket;
        // The expected tail of the message is the elevation's unit followed by the bucket as its
        // stream operator prints it, so the test needs no fixed bucket text.
        bucket << "m " << flatBucket();
        EXPECT_NE(missing[0].find("deg, elev = "), std::string::npos) << missing[0];
        EXPECT_EQ(missing[0].substr(missing[0].size() - bucket.str().size()), bucket.str());
        // The other bin is drawn.
        EXPECT_EQ(roadGeodes(*buffer).size(), 1u);
    }
    {
        zttest::LogRecorder log;
        // Calls the three-argument form to pass no cache. The bins are still listed, so the empty
        // result comes from the missing materials alone.
        osg::ref_ptr<BufferData> buffer = apply(6, options.get(), nullptr);
        EXPECT_TRUE(log.has(ZT_ALERT, "zentor::VPBLineFeatureRenderer::applyLineFeatures",
                            "Unable to get materials library to generate roads"));
        EXPECT_FALSE(buffer->lineFeatures);
        EXPECT_EQ(buffer->transform->getNumChildren(), 0u);
    }
}

TEST_F(RoadTiles, UnloadedBucketsDrawNothing)
{
    VPBLineFeatureRenderer::addLineFeatureList(flatBucket(), {zttest::roadBin("Road", {road({0, 20})})});
    // An empty list leaves the entry as it was.
    VPBLineFeatureRenderer::addLineFeatureList(flatBucket(), {});
    EXPECT_EQ(VPBLineFeatureRenderer::getLineFeatureList(flatBucket()).size(), 1u);
    const osg::ref_ptr<ZTReaderWriterOptions> options = zttest::roadSettings({0, 0, 0, 0, 0, 0, 1});
    // Shows that the road is drawn before the unload, so the empty result further down is due to
    // the unload. The temporary buffer lives to the end of the statement, long enough for the
    // count.
    EXPECT_EQ(roadGeodes(*apply(6, options.get())).size(), 1u);
    {
        zttest::LogRecorder log;
        VPBLineFeatureRenderer::unloadFeatures(flatBucket());
        EXPECT_EQ(log.matching("Erasing all features with entry ").size(), 1u);
        EXPECT_EQ(log.matching("Unloading  line feature for ").size(), 1u);
    }
    EXPECT_TRUE(VPBLineFeatureRenderer::getLineFeatureList(flatBucket()).empty());
    EXPECT_TRUE(roadGeodes(*apply(6, options.get())).empty());
    // A bucket never listed logs the first line only.
    zttest::LogRecorder log;
    VPBLineFeatureRenderer::unloadFeatures(ZTBucket::fromIndex(3088961));
    EXPECT_EQ(log.matching("Erasing all features with entry ").size(), 1u);
    EXPECT_TRUE(log.matching("Unloading").empty());
}

namespace {

// Keeps the options next to the tile built from them, so they live as long as the technique that
// was handed their raw pointer.
struct GeocentricTile {
    explicit GeocentricTile(int level)
        : options(zttest::roadOptions(level)), tile(zttest::geocentricTile(level, 0, options.get()))
    {
    }
    // The buffer exists only after init has run, so the order of the two calls matters. The dirty
    // mask asks for a build of the whole tile.
    osg::ref_ptr<BufferData> build()
    {
        zttest::technique(tile.get())->init(osgTerrain::TerrainTile::ALL_DIRTY, false);
        return zttest::technique(tile.get())->getCurrentBufferData();
    }

    // Must stay declared before the tile: members are initialised in the order of declaration, and
    // the tile's initialiser reads this one.
    osg::ref_ptr<ZTReaderWriterOptions> options;
    osg::ref_ptr<osgTerrain::TerrainTile> tile;
};

// The points are at height 0, 100 m under the fixture's terrain, so the heights the tests find
// come from the mesh and not from the nodes.
osg::Vec3d at(double lon, double lat) { return zttest::roadPoint(lon, lat); }

// Takes earth coordinates. Vertices of a built tile are relative to its centre, so callers add the
// centre first.
ZTGeod geodOf(const osg::Vec3d& p)
{
    return ZTGeodesy::cartToGeod(ZTVec3<double>(p.x(), p.y(), p.z()));
}

} // namespace

TEST(RoadsOnBuiltTiles, TheTechniqueDrapesTheBucketsRoadsOverTheMesh)
{
    // The point is the middle of tile 0, which spans 10.00 to 10.02 E and 50.00 to 50.02 N, so the
    // bins go to the bucket in which the technique looks for them.
    const ZTBucket bucket(10.01, 50.01);
    LineFeatureBin::LineFeature lit;
    // The first node is 0.01 degrees west of the tile, so the ribbon has to be cut at the edge;
    // the last node is inside, so the road ends there.
    lit.nodes = {at(9.99, 50.01), at(10.005, 50.01), at(10.012, 50.011)};
    lit.width = 8;
    lit.attributes = 1;
    // The roads are added while the tile is built, so the bins must be listed before build is
    // called.
    VPBLineFeatureRenderer::addLineFeatureList(bucket, {zttest::roadBin("Road", {lit})});

    GeocentricTile built(6);
    osg::ref_ptr<BufferData> buffer = built.build();
    // Comes before the first ASSERT, which can leave the test early and would otherwise leave the
    // roads listed for the next test on this bucket. The buffer already holds its geometry and
    // does not need the list.
    VPBLineFeatureRenderer::unloadFeatures(bucket);
    ASSERT_TRUE(buffer);
    const std::vector<EffectGeode*> geodes = roadGeodes(*buffer);
    ASSERT_EQ(geodes.size(), 1u);
    ASSERT_EQ(buffer->transform->getNumChildren(), 3u);  // land, roads, lights
    const osg::Vec3d centre = buffer->transform->getMatrix().getTrans();

    // The ribbon lies 1 m over the 100 m terrain, within 4 m of the road's
    // line, from the tile's west edge (10.0 E) to the last node.
    const auto& vertices = *static_cast<const osg::Vec3Array*>(geodes[0]->getDrawable(0)->asGeometry()->getVertexArray());
    ASSERT_GE(vertices.size(), 12u);
    // Both start beyond the values expected, so the first vertex replaces each of them.
    double west = 180, east = -180;
    for (const osg::Vec3f& v : vertices) {
        const ZTGeod g = geodOf(osg::Vec3d(v) + centre);
        EXPECT_NEAR(g.getElevationM(), 101, 0.5);
        west = std::min(west, g.getLongitudeDeg());
        east = std::max(east, g.getLongitudeDeg());
        // 0.0001 degrees of latitude is about 11 m, which leaves room for the road's half width of
        // 4 m.
        EXPECT_GT(g.getLatitudeDeg(), 50.01 - 0.0001);
        EXPECT_LT(g.getLatitudeDeg(), 50.011 + 0.0001);
    }
    // At 50 N, 1e-4 degrees of longitude is about 7 m, enough for corners that the half width
    // shifts sideways.
    EXPECT_NEAR(west, 10.0, 1e-4);
    EXPECT_NEAR(east, 10.012, 1e-4);

    // Street lights every 10 m along both edges, 6 m over the road.
    auto* lights = dynamic_cast<EffectGeode*>(buffer->transform->getChild(2));
    ASSERT_TRUE(lights);
    const auto& points = *static_cast<const osg::Vec3Array*>(lights->getDrawable(0)->asGeometry()->getVertexArray());
    // About 870 m of road: some 87 lights a side.
    EXPECT_GE(points.size(), 160u);
    // Two rows of some 87 lights make about 174. The upper bound would catch rows that start again
    // with extra lights at the nodes or run on past the tile's edge.
    EXPECT_LT(points.size(), 180u);
    for (const osg::Vec3f& p : points) EXPECT_NEAR(geodOf(osg::Vec3d(p) + centre).getElevationM(), 107, 0.5);
}

TEST(RoadsOnBuiltTiles, ARebuildOfTheEdgesKeepsTheRoadsOut)
{
    const ZTBucket bucket(10.01, 50.01);
    LineFeatureBin::LineFeature road;
    road.nodes = {at(10.005, 50.01), at(10.015, 50.01)};
    road.width = 8;
    VPBLineFeatureRenderer::addLineFeatureList(bucket, {zttest::roadBin("Road", {road})});
    GeocentricTile built(6);
    // Confirms that a full build does draw this road, so the empty result after the edge pass says
    // something.
    EXPECT_EQ(roadGeodes(*built.build()).size(), 1u);
    auto* technique = static_cast<VPBTechnique*>(built.tile->getTerrainTechnique());
    technique->init(osgTerrain::TerrainTile::LEFT_EDGE_DIRTY, false);
    // Asks the technique for its buffer again, since the one from the first build is not what the
    // tile holds after the second init.
    EXPECT_TRUE(roadGeodes(*technique->getCurrentBufferData()).empty());
    // Below the lowest level the tile gets none either.
    GeocentricTile coarse(5);
    EXPECT_TRUE(roadGeodes(*coarse.build()).empty());
    // Left until the end so that the road is still listed while the level 5 tile is built;
    // unloaded earlier, that tile would have no roads whatever its level.
    VPBLineFeatureRenderer::unloadFeatures(bucket);
}
