/*
 * Builds small terrain tiles with known heights and checks the meshes, ground queries and buffers
 * that a VPBTechnique makes of them. The helper tile() makes a tile with its own technique,
 * build() runs init() with everything marked dirty and returns the buffer being drawn, and
 * update() sends the traversal that swaps in a waiting buffer and marks neighbours. Tiles lie in
 * projected metres, so a height is a plain z. Constraint models, render features and load
 * statistics are shared by all techniques, so the test that changes the first two puts them back.
 */
#include <zentor/scene/tgdb/VPBTechnique.hxx>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgTerrain/Layer>
#include <osgTerrain/Terrain>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/scene/bvh/PrimitiveCollector.hxx>
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

using namespace zentor;

namespace {

// Compares the nine elements exactly, with no tolerance: the callers expect a matrix that was left
// alone or copied, not one computed afresh.
bool sameMatrix(const osg::Matrix3& a, const osg::Matrix3& b)
{
    for (int i = 0; i < 9; ++i)
        if (a.ptr()[i] != b.ptr()[i]) return false;
    return true;
}

// A projected tile of size x size metres at the origin, heights from `h`.
template <typename Height>
osg::ref_ptr<osgTerrain::TerrainTile> tile(int n, double size, Height h, float skirt = 0, int x = 0,
                                           osgTerrain::Terrain* terrain = nullptr)
{
    // The field has n samples a side and so n - 1 cells: n = 5 over 100 m puts the samples 25 m
    // apart.
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(n, n);
    field->setSkirtHeight(skirt);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) field->setHeight(c, r, h(c, r));
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::PROJECTED);
    // x moves the tile east by whole widths, so tiles 0 and 1 share an edge: at 100 m they cover 0
    // to 100 and 100 to 200. The same x goes into the tile ID.
    locator->setTransformAsExtents(x * size, 0, (x + 1) * size, size);
    osg::ref_ptr<osgTerrain::HeightFieldLayer> layer = new osgTerrain::HeightFieldLayer(field.get());
    layer->setLocator(locator.get());
    osg::ref_ptr<osgTerrain::TerrainTile> t = new osgTerrain::TerrainTile;
    t->setTileID(osgTerrain::TileID(5, x, 0));
    t->setElevationLayer(layer.get());
    // A terrain keeps its tiles by ID, so tiles in the same terrain need different x. Without a
    // terrain the tile stands alone.
    if (terrain) {
        terrain->addChild(t.get());
        t->setTerrain(terrain);
    }
    t->setTerrainTechnique(new VPBTechnique);
    return t;
}

// Gives null for a tile with no technique or one of another class. The callers use the result
// unchecked, which holds because tile() sets a VPBTechnique.
VPBTechnique* technique(osgTerrain::TerrainTile* t) { return dynamic_cast<VPBTechnique*>(t->getTerrainTechnique()); }

// Returns the current buffer, not the pending one. That is the new mesh for a first build or with
// multiThreaded false; a later build on many threads would still show the old buffer until
// update() runs.
osg::ref_ptr<BufferData> build(osgTerrain::TerrainTile* t, bool multiThreaded = false)
{
    technique(t)->init(osgTerrain::TerrainTile::ALL_DIRTY, multiThreaded);
    return technique(t)->getCurrentBufferData();
}

// What the terrain does for its tiles each frame: an update traversal
// straight into the tile.
void update(osgTerrain::TerrainTile* t)
{
    osg::NodeVisitor visitor(osg::NodeVisitor::UPDATE_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    t->accept(visitor);
}

// Vertices are stored relative to the transform's origin, so its z has to be added back. The index
// counts along a row first: column c of row r in an n-wide grid is r * n + c.
double heightAt(const BufferData& buffer, int index)
{
    const auto& v = *static_cast<const osg::Vec3Array*>(buffer.landGeometry->getVertexArray());
    return v[index].z() + buffer.transform->getMatrix().getTrans().z();
}

} // namespace

TEST(VPBMesh, GridSkirtsAndIndexWidths)
{
    struct Case {
        int n;
        std::size_t vertices;
        bool shortIndices;
    };
    // Each edge adds n skirt vertices to the n * n of the grid, so 33 gives 1089 + 4 * 33. With
    // 254 the total is 65532, which 16-bit indices can still address; 257 gives 67077, which they
    // cannot.
    for (const Case c : {Case{33, 1089 + 132, true}, Case{254, 64516 + 1016, true}, Case{257, 66049 + 1028, false}}) {
        SCOPED_TRACE(c.n);
        osg::ref_ptr<osgTerrain::TerrainTile> t = tile(c.n, 1000, [](int, int) { return 10.0f; }, 20);
        osg::ref_ptr<BufferData> buffer = build(t.get());
        ASSERT_TRUE(buffer);
        const osg::Geometry& g = *buffer->landGeometry;
        EXPECT_EQ(g.getVertexArray()->getNumElements(), c.vertices);
        ASSERT_EQ(g.getNumPrimitiveSets(), 5u);
        // Two triangles of three indices for each cell: n = 33 has 32 * 32 cells and 6144 indices.
        // The skirts are not in this set but in the four after it.
        EXPECT_EQ(g.getPrimitiveSet(0)->getNumIndices(), std::size_t(c.n - 1) * (c.n - 1) * 6);
        for (unsigned k = 1; k < 5; ++k) {
            EXPECT_EQ(g.getPrimitiveSet(k)->getMode(), GLenum(GL_QUAD_STRIP));
            // A strip takes a top and a bottom vertex for each of the n edge samples.
            EXPECT_EQ(g.getPrimitiveSet(k)->getNumIndices(), std::size_t(c.n) * 2);
        }
        // The index width shows only in the class of the primitive set, hence the cast.
        const bool isShort = dynamic_cast<const osg::DrawElementsUShort*>(g.getPrimitiveSet(0)) != nullptr;
        EXPECT_EQ(isShort, c.shortIndices);
        EXPECT_EQ(g.getTexCoordArray(0)->getNumElements(), c.vertices);
    }
}

// Skirts hang from a tile's edges to close the seams between tiles drawn
// at different levels: they are drawn, but a ground query never hits them.
TEST(VPBMesh, SkirtsAreDrawnButAreNoGround)
{
    osg::ref_ptr<osgTerrain::TerrainTile> t = tile(5, 100, [](int, int) { return 10.0f; }, 20);
    osg::ref_ptr<BufferData> buffer = build(t.get());
    ASSERT_TRUE(buffer);
    const osg::Geometry& g = *buffer->landGeometry;
    ASSERT_EQ(g.getNumPrimitiveSets(), 5u);
    EXPECT_FALSE(PrimitiveCollector::isSkirt(*g.getPrimitiveSet(0)));
    for (unsigned k = 1; k < 5; ++k) EXPECT_TRUE(PrimitiveCollector::isSkirt(*g.getPrimitiveSet(k))) << k;

    // Ground queries run on a bounding-volume tree, which this visitor builds and hangs on the
    // transform as user data. It must run before the lookup below.
    BoundingVolumeBuildVisitor visitor(false);
    t->accept(visitor);
    const ZTSceneUserData* meshData = ZTSceneUserData::find(buffer->transform.get());
    ASSERT_TRUE(meshData && meshData->getBVHNode());
    const osg::Vec3d origin = buffer->transform->getMatrix().getTrans();
    // The tree is in the transform's local coordinates, so both ends are moved by the origin on
    // the way in and the hit point is moved back. `point` keeps its old value on a miss.
    auto cast = [&](const osg::Vec3d& from, const osg::Vec3d& to, osg::Vec3d& point) {
        const osg::Vec3d s = from - origin, e = to - origin;
        BVHLineSegmentVisitor query(ZTVec3<double>(s.x(), s.y(), s.z()), ZTVec3<double>(e.x(), e.y(), e.z()));
        meshData->getBVHNode()->accept(query);
        if (query.hasHit())
            point = osg::Vec3d(query.getPoint().x(), query.getPoint().y(), query.getPoint().z()) + origin;
        return query.hasHit();
    };
    struct Case {
        const char* name;
        osg::Vec3d from, to;
        bool hit;
        double z;
    };
    // The ground is at 10 and the skirts reach down 20 m, to -10. The two level segments at z = 0
    // therefore pass through a skirt but stay below the ground, and would hit only if skirts were
    // in the tree. The edge and corner lines check that leaving the skirts out does not lose the
    // border of the ground itself.
    const Case cases[] = {
        {"down the west edge", {0, 50, 100}, {0, 50, -100}, true, 10},
        {"down a corner", {100, 100, 100}, {100, 100, -100}, true, 10},
        {"across under the west edge", {-10, 50, 0}, {50, 50, 0}, false, 0},
        {"across under the south edge", {50, -10, 0}, {50, 50, 0}, false, 0},
        {"down beside the east edge", {100.5, 50, 100}, {100.5, 50, -100}, false, 0},
    };
    for (const Case& c : cases) {
        osg::Vec3d point;
        EXPECT_EQ(cast(c.from, c.to, point), c.hit) << c.name << " at " << point.x() << " " << point.z();
        if (c.hit) {
            EXPECT_NEAR(point.z(), c.z, 1e-3) << c.name;
        }
    }
}

TEST(VPBMesh, FlatCellsSplitAlongTheSameDiagonal)
{
    // Heights are equal, so nothing in the terrain favours one diagonal and the order of the six
    // indices is fixed.
    osg::ref_ptr<osgTerrain::TerrainTile> t = tile(3, 100, [](int, int) { return 0.0f; });
    osg::ref_ptr<BufferData> buffer = build(t.get());
    const osg::PrimitiveSet& p = *buffer->landGeometry->getPrimitiveSet(0);
    // Cell (0, 0): i00 = 0, i01 = 3, i10 = 1, i11 = 4 -> (3, 0, 1), (3, 1, 4).
    const unsigned expected[] = {3, 0, 1, 3, 1, 4};
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(p.index(k), expected[k]);
    EXPECT_FLOAT_EQ(buffer->width, 100);
    EXPECT_FLOAT_EQ(buffer->height, 100);
}

TEST(VPBMesh, ConstraintModelsKeepTheTerrainBelowThem)
{
    ZTRenderFeatures::instance()->setTerrainMeshParameter(2);
    // A plate over the middle of the tile, 300 m up.
    osg::ref_ptr<osg::Geode> plate = new osg::Geode;
    // The box is 1 m thick around 300.5, so its underside is at 300, and the expected 298 is 2 m
    // below that. It spans 45 to 55 in x and y, while samples are 10 m apart: only (5, 5) is
    // directly beneath it.
    plate->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(50, 50, 300.5f), 10, 10, 1)));
    VPBTechnique::addConstraintModel(plate.get());
    osg::ref_ptr<osgTerrain::TerrainTile> t = tile(11, 100, [](int, int) { return 1000.0f; });
    osg::ref_ptr<BufferData> buffer = build(t.get());
    // The model list and the render feature outlive this tile. Both are reset before the first
    // expectation, so later builds in the same process do not see them.
    VPBTechnique::removeConstraintModel(plate.get());
    ZTRenderFeatures::instance()->setTerrainMeshParameter(0);
    // Grid point (5, 5) lies under the plate; it and its neighbours at 298.
    for (int r = 4; r <= 6; ++r)
        for (int c = 4; c <= 6; ++c) EXPECT_NEAR(heightAt(*buffer, r * 11 + c), 298, 1e-3) << c << " " << r;
    // The corner is far from the plate and keeps its height.
    EXPECT_NEAR(heightAt(*buffer, 0), 1000, 1e-3);
    // Heights above 9999 m meet the initial constraint height.
    osg::ref_ptr<osgTerrain::TerrainTile> high = tile(3, 100, [](int, int) { return 12000.0f; });
    EXPECT_NEAR(heightAt(*build(high.get()), 0), 9999, 1e-3);
}

TEST(VPBMesh, SeamsMeetTheNeighbourHalfWay)
{
    // Both tiles must be in the terrain before the right one is built, or it would have no
    // neighbour to average with: (10 + 20) / 2 = 15.
    osg::ref_ptr<osgTerrain::Terrain> terrain = new osgTerrain::Terrain;
    terrain->setEqualizeBoundaries(true);
    osg::ref_ptr<osgTerrain::TerrainTile> left = tile(5, 100, [](int, int) { return 10.0f; }, 0, 0, terrain.get());
    osg::ref_ptr<osgTerrain::TerrainTile> right = tile(5, 100, [](int, int) { return 20.0f; }, 0, 1, terrain.get());
    osg::ref_ptr<BufferData> buffer = build(right.get());
    // Column 0 of the right tile meets column 4 of the left one: 15 m.
    EXPECT_NEAR(heightAt(*buffer, 0), 15, 1e-3);
    // Column 2 is inside the tile, so the averaging leaves it at 20.
    EXPECT_NEAR(heightAt(*buffer, 2), 20, 1e-3);
    // The left tile did not know its neighbour: it gets the left-edge bit
    // at the next update traversal.
    left->setDirtyMask(0);
    update(right.get());
    EXPECT_EQ(left->getDirtyMask(), int(osgTerrain::TerrainTile::LEFT_EDGE_DIRTY));
    EXPECT_TRUE(technique(right.get())->containsNeighbour(left.get()));
    EXPECT_FALSE(technique(left.get())->containsNeighbour(right.get()));
    // Built in turn, the left tile knows the right one, which knew it
    // already and is asked for nothing.
    build(left.get());
    // Cleared first, so that a bit set by the update would show.
    right->setDirtyMask(0);
    update(left.get());
    EXPECT_TRUE(technique(left.get())->containsNeighbour(right.get()));
    EXPECT_EQ(right->getDirtyMask(), 0);
    // A build replaces the set: a tile gone from the terrain is forgotten.
    osg::ref_ptr<osgTerrain::TerrainTile> stranger = tile(5, 100, [](int, int) { return 0.0f; }, 0, 5);
    technique(right.get())->addNeighbour(stranger.get());
    EXPECT_TRUE(technique(right.get())->containsNeighbour(stranger.get()));
    build(right.get());
    EXPECT_FALSE(technique(right.get())->containsNeighbour(stranger.get()));
    EXPECT_TRUE(technique(right.get())->containsNeighbour(left.get()));
    technique(right.get())->removeNeighbour(left.get());
    EXPECT_FALSE(technique(right.get())->containsNeighbour(left.get()));
    technique(left.get())->clearNeighbours();
    EXPECT_FALSE(technique(left.get())->containsNeighbour(right.get()));
}

TEST(VPBTechnique, BuffersSwapInOnTheNextUpdate)
{
    osg::ref_ptr<osgTerrain::TerrainTile> t = tile(5, 100, [](int, int) { return 0.0f; });
    VPBTechnique* tech = technique(t.get());
    // With no dirty bits init() builds nothing, and there is still no buffer.
    tech->init(0, false);
    EXPECT_FALSE(tech->getCurrentBufferData());
    // The first build is drawn at once, even on many threads.
    tech->init(osgTerrain::TerrainTile::ALL_DIRTY, true);
    osg::ref_ptr<BufferData> first = tech->getCurrentBufferData();
    ASSERT_TRUE(first);
    // Two builds with no update between them. What is pending after both is what the update has to
    // install, while the first buffer stays drawn. Holding `first` and `second` by reference keeps
    // them alive, so comparing pointers is sound.
    tech->init(osgTerrain::TerrainTile::ALL_DIRTY, true);
    tech->init(osgTerrain::TerrainTile::ALL_DIRTY, true);
    osg::ref_ptr<BufferData> second = tech->getPendingBufferData();
    ASSERT_TRUE(second);
    EXPECT_EQ(tech->getCurrentBufferData(), first);
    update(t.get());
    EXPECT_EQ(tech->getCurrentBufferData(), second);
    EXPECT_FALSE(tech->getPendingBufferData());
    // An edge change keeps the drawn state set.
    tech->init(osgTerrain::TerrainTile::LEFT_EDGE_DIRTY, false);
    EXPECT_EQ(tech->getCurrentBufferData()->landGeode->getStateSet(), second->landGeode->getStateSet());
}

TEST(VPBTechnique, FiltersClonesAndStatistics)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    options->setPropertyRoot(root.get());
    osg::ref_ptr<VPBTechnique> tech = new VPBTechnique(options.get(), "tq_test.osgb");
    // A copy, so that later changes to the technique's matrix cannot show in it.
    const osg::Matrix3 before = tech->getFilterMatrix();
    // 3 leaves the matrix as it was, while 1 below writes 0.2 to the centre and its four direct
    // neighbours, which add up to 1.
    tech->setFilterMatrixAs(3);
    EXPECT_TRUE(sameMatrix(tech->getFilterMatrix(), before));
    tech->setFilterMatrixAs(1);
    for (int i : {1, 3, 4, 5, 7}) EXPECT_FLOAT_EQ(tech->getFilterMatrix().ptr()[i], 0.2f);
    tech->setFilterBias(0.5f);

    osg::ref_ptr<VPBTechnique> copy = static_cast<VPBTechnique*>(tech->clone(osg::CopyOp::SHALLOW_COPY));
    EXPECT_EQ(copy->getFilterBias(), 0.5f);
    EXPECT_TRUE(sameMatrix(copy->getFilterMatrix(), tech->getFilterMatrix()));
    EXPECT_EQ(copy->getFileName(), "tq_test.osgb");
    EXPECT_FALSE(copy->getCurrentBufferData());

    // Level 17 keeps these samples apart from the level 5 tiles above: three loads, average (1 + 2
    // + 3) / 3 = 2.
    for (float s : {1.0f, 2.0f, 3.0f}) VPBTechnique::updateLoadStatistics(17, s);
    const ZTPropertyNode* level = root->getNode("/sim/rendering/statistics/tq30/loading/level[17]");
    if (level) {  // the first technique with a property root names the node
        EXPECT_EQ(level->getIntValue("count"), 3);
        EXPECT_FLOAT_EQ(level->getFloatValue("average-load-time-s"), 2.0f);
    }
}

// The tile answers ground queries through the bounding-volume tile: its
// sphere from the drawn buffer.
TEST(VPBTechnique, BoundsOfTheDrawnBuffer)
{
    osg::ref_ptr<osgTerrain::TerrainTile> t = tile(5, 100, [](int, int) { return 100.0f; });
    // A negative radius marks an empty sphere, as nothing has been built.
    EXPECT_LT(technique(t.get())->getBoundingSphere().getRadius(), 0);
    build(t.get());
    const ZTBoundingSphere sphere = technique(t.get())->getBoundingSphere();
    EXPECT_NEAR(sphere.getCenter().z(), 100, 1e-3);
    // Half the diagonal of a flat 100 m square, about 70.7.
    EXPECT_NEAR(sphere.getRadius(), 50 * std::sqrt(2.0), 1);
    EXPECT_TRUE(technique(t.get())->getMaterial(ZTVec3<double>(50, 50, 100)));
}
