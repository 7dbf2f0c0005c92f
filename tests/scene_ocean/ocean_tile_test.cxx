/*
 * Checks the generated sea tile: its vertex numbering, its place on the ellipsoid, the sloping
 * aprons around its edge, its effect and its ground-query tree. Tests build a tile with
 * ZTOceanTile, take it apart with partsOf and find vertices through an OceanMesh, which has to be
 * given the same point counts as the tile. Latitude count comes first, then longitude count. The
 * last two tests also get the tile by way of ReaderWriterSTG, and swap its shared hooks for
 * default ones while they read.
 */
#include <zentor/scene/tgdb/ZTOceanTile.hxx>

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/PagedLOD>

#include <cmath>
#include <set>
#include <string>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/ReaderWriterSTG.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/bundled_materials.hxx>
#include <tests/support/bvh_trees.hxx>
#include <tests/support/log_recorder.hxx>
#include <tests/support/partial_data_root.hxx>

using namespace zentor;

namespace {

// Length in metres of an apron's slope, which runs 40 m outward and 150 m down: the root of 1600 +
// 22500, about 155.24.
const double SLANT = std::sqrt(40.0 * 40.0 + 150.0 * 150.0);

// Borrowed pointers into a tile's scene graph. They hold no reference, so the tile's ref_ptr has
// to outlive them.
struct Parts {
    EffectGeode* geode = nullptr;
    osg::Geometry* geometry = nullptr;
    osg::Vec3Array* vertices = nullptr;
    osg::Vec3Array* normals = nullptr;
    osg::Vec2Array* texCoords = nullptr;
    osg::DrawElementsUShort* indices = nullptr;
};

// Walks from the transform through its single geode to the single drawable. It stops at the first
// step that doesn't fit and leaves the remaining members null, so a null tile gives all nulls. A
// non-null vertices or indices therefore also proves that the steps before it succeeded.
Parts partsOf(osg::MatrixTransform* t)
{
    Parts p;
    if (!t || t->getNumChildren() != 1) return p;
    p.geode = dynamic_cast<EffectGeode*>(t->getChild(0));
    if (!p.geode || p.geode->getNumDrawables() != 1) return p;
    p.geometry = p.geode->getDrawable(0)->asGeometry();
    p.vertices = dynamic_cast<osg::Vec3Array*>(p.geometry->getVertexArray());
    p.normals = dynamic_cast<osg::Vec3Array*>(p.geometry->getNormalArray());
    p.texCoords = dynamic_cast<osg::Vec2Array*>(p.geometry->getTexCoordArray(0));
    p.indices = dynamic_cast<osg::DrawElementsUShort*>(p.geometry->getPrimitiveSet(0));
    return p;
}

// Earth-centred coordinates as an OSG vector, so that they can be multiplied by the tile's matrix
// and its inverse.
osg::Vec3d cart(const ZTGeod& g)
{
    const ZTVec3<double> c = ZTGeodesy::geodToCart(g);
    return {c.x(), c.y(), c.z()};
}

} // namespace

TEST(ZTOceanTile, SizesAndVertexLayout)
{
    // With lat x lon grid points there are lat * lon + 2 * (lat + lon) vertices: 25 + 20 = 45 for
    // 5 x 5. The grid has 4 * 4 = 16 quads and the four aprons 4 each, so 32 quads of 6 indices
    // make 192. The top apron starts at lon + lat * (lon + 2), here 5 + 35 = 40.
    struct Case {
        int lat, lon;
        unsigned vertices, indices;
        int topApron;
    } cases[] = {{5, 5, 45, 192, 40}, {3, 6, 36, 144, 30}, {2, 2, 12, 30, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lat) + " x " + std::to_string(c.lon));
        OceanMesh mesh(c.lat, c.lon);
        EXPECT_EQ(mesh.vertexCount(), static_cast<int>(c.vertices));
        // Numbering goes south to north: the bottom apron's lon points, then for each grid row its
        // left apron point, lon grid points and right apron point, and the top apron last. The
        // corners have no apron points of their own.
        EXPECT_EQ(mesh.topApronIndex(0), c.topApron);
        EXPECT_EQ(mesh.bottomApronIndex(c.lon - 1), c.lon - 1);
        EXPECT_EQ(mesh.leftApronIndex(0), c.lon);
        EXPECT_EQ(mesh.gridIndex(0, 0), c.lon + 1);
        EXPECT_EQ(mesh.rightApronIndex(0), 2 * c.lon + 1);

        osg::ref_ptr<osg::DrawElementsUShort> indices = new osg::DrawElementsUShort(GL_TRIANGLES);
        fillOceanIndices(c.lat, c.lon, *indices);
        EXPECT_EQ(indices->size(), c.indices);
        // Every vertex is used, and only those.
        std::set<unsigned> used(indices->begin(), indices->end());
        // As many distinct indices as vertices, with the largest being the count less one, means 0
        // up to that value without a gap.
        EXPECT_EQ(used.size(), c.vertices);
        EXPECT_EQ(*used.rbegin(), c.vertices - 1);

        // The finished tile has to use exactly the layout and the index list checked above on
        // their own.
        osg::ref_ptr<osg::MatrixTransform> tile = ZTOceanTile(ZTBucket(8.4, 47.3), nullptr, c.lat, c.lon);
        const Parts p = partsOf(tile.get());
        ASSERT_NE(p.indices, nullptr);
        EXPECT_EQ(p.vertices->size(), c.vertices);
        EXPECT_EQ(p.normals->size(), c.vertices);
        EXPECT_EQ(p.texCoords->size(), c.vertices);
        EXPECT_EQ(p.indices->asVector(), indices->asVector());
    }
    // The first triangles of a 5 x 5 mesh: the bottom apron strip, then row 0
    // starting at its left apron (5) and grid point (0, 0) (6).
    osg::ref_ptr<osg::DrawElementsUShort> indices = new osg::DrawElementsUShort(GL_TRIANGLES);
    // Rows are 7 apart here: 5 grid points and 2 apron points. The first quad joins bottom apron
    // points 0 and 1 to grid points 6 and 7, and both its triangles run counter-clockwise seen
    // from above.
    fillOceanIndices(5, 5, *indices);
    EXPECT_EQ(std::vector<GLushort>(indices->begin(), indices->begin() + 6), std::vector<GLushort>({0, 1, 6, 6, 1, 7}));
    // The bottom strip's 4 quads take indices 0 to 23, so row 0 starts at 24. Its first quad joins
    // 5 and 6 to 12 and 13, the same columns one row further north.
    EXPECT_EQ(std::vector<GLushort>(indices->begin() + 24, indices->begin() + 30),
              std::vector<GLushort>({5, 6, 12, 12, 6, 13}));
}

TEST(ZTOceanTile, TransformFrameAndGrid)
{
    const ZTBucket bucket(8.4, 47.3);
    zttest::LogRecorder log;
    osg::ref_ptr<osg::MatrixTransform> tile = ZTOceanTile(bucket, nullptr, 5, 5);
    ASSERT_TRUE(tile.valid());
    // Without a material library the tile is still made; it has no effect, and the log says so.
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::ZTOceanTile", "Ack! unknown use material name = Ocean"));
    EXPECT_EQ(tile->getName(), "Ocean");
    // Every bit is set except 0x4 and 0x2000.
    EXPECT_EQ(tile->getNodeMask(), 0xFFFFDFFBu);
    const Parts p = partsOf(tile.get());
    ASSERT_NE(p.geode, nullptr);
    EXPECT_EQ(p.geode->getName(), "Ocean tile");
    EXPECT_EQ(p.geode->getEffect(), nullptr);
    EXPECT_EQ(p.geometry->getDataVariance(), osg::Object::STATIC);
    EXPECT_EQ(p.geometry->getNormalBinding(), osg::Geometry::BIND_PER_VERTEX);
    ASSERT_NE(p.geometry->getColorArray(), nullptr);
    EXPECT_EQ(p.geometry->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);

    // The tile's centre at elevation 0 is the frame's origin and the centre
    // grid point; every grid point lies on the ellipsoid.
    const double centerLat = 47.3125, width = bucket.get_width();
    const double centerLon = 8 + bucket.get_x() * width + width / 2;
    const osg::Matrixd& m = tile->getMatrix();
    const osg::Vec3d center = cart(ZTGeod::fromDeg(centerLon, centerLat));
    // OSG multiplies row vectors from the left, so the origin times the matrix yields the
    // translation. The matrix holds doubles and is held to a micrometre; the vertices are floats
    // and get a millimetre.
    EXPECT_LT((osg::Vec3d(0, 0, 0) * m - center).length(), 1e-6);
    // Grid point (2, 2) is the middle one only because both counts are odd.
    EXPECT_LT((*p.vertices)[OceanMesh(5, 5).gridIndex(2, 2)].length(), 1e-3);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // The float vertex is widened before it is moved into the world frame. At the earth's
            // radius a float resolves only about half a metre, far too coarse for the tolerances
            // below.
            const osg::Vec3d world = osg::Vec3d((*p.vertices)[OceanMesh(5, 5).gridIndex(i, j)]) * m;
            const ZTGeod g = ZTGeodesy::cartToGeod(ZTVec3<double>(world.x(), world.y(), world.z()));
            EXPECT_NEAR(g.getElevationM(), 0, 0.05);
            // Five points span four intervals, so rows lie 0.125 / 4 = 0.03125 degrees apart,
            // starting at the southern edge at 47.25.
            EXPECT_NEAR(g.getLatitudeDeg(), centerLat - 0.0625 + i * 0.125 / 4, 1e-7);
            EXPECT_NEAR(g.getLongitudeDeg(), centerLon - width / 2 + j * width / 4, 1e-7);
        }
    // Local z is up: the centre's normal points along it.
    const osg::Vec3f up = (*p.normals)[OceanMesh(5, 5).gridIndex(2, 2)];
    EXPECT_NEAR(up.z(), 1, 1e-5);
    // The matrix's rotation alone turns local z into a world direction, which is compared with the
    // line from the earth's centre. The two are not quite the same on an ellipsoid: they differ by
    // about 0.19 degrees here, a cosine some 6e-6 below 1, which the tolerance of 1e-5 just
    // allows.
    EXPECT_NEAR(osg::Matrixd::transform3x3(osg::Vec3d(0, 0, 1), m) * center / center.length(), 1, 1e-5);
}

TEST(ZTOceanTile, Aprons)
{
    osg::ref_ptr<osg::MatrixTransform> tile = ZTOceanTile(ZTBucket(8.4, 47.3), nullptr, 5, 5);
    const Parts p = partsOf(tile.get());
    ASSERT_NE(p.vertices, nullptr);
    const OceanMesh layout(5, 5);
    // One apron vertex with the edge point it hangs from and that point's neighbour towards the
    // middle of the tile. texShift gives the axis and sign in which the texture coordinates move
    // from the edge to the apron.
    struct Edge {
        const char* name;
        int apron, grid, inner;
        osg::Vec2f texShift;
    } edges[] = {
        {"bottom 0", layout.bottomApronIndex(0), layout.gridIndex(0, 0), layout.gridIndex(1, 0), {0, -1}},
        {"bottom 3", layout.bottomApronIndex(3), layout.gridIndex(0, 3), layout.gridIndex(1, 3), {0, -1}},
        {"top 4", layout.topApronIndex(4), layout.gridIndex(4, 4), layout.gridIndex(3, 4), {0, 1}},
        {"left 2", layout.leftApronIndex(2), layout.gridIndex(2, 0), layout.gridIndex(2, 1), {-1, 0}},
        {"right 1", layout.rightApronIndex(1), layout.gridIndex(1, 4), layout.gridIndex(1, 3), {1, 0}},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.name);
        const osg::Vec3f apron = (*p.vertices)[e.apron], edge = (*p.vertices)[e.grid];
        const osg::Vec3f n = (*p.normals)[e.grid];
        // With the edge's own normal on the apron, lighting has no break where the slope begins.
        EXPECT_EQ((*p.normals)[e.apron], n);
        const osg::Vec3f d = apron - edge;
        EXPECT_NEAR(d.length(), SLANT, 1e-3);
        // The dot product with the edge's normal is the drop: 150 m below the local horizontal.
        EXPECT_NEAR(d * n, -150, 1e-3);
        // 40 m outward: away from the inner neighbour, across the edge.
        osg::Vec3f outward = edge - (*p.vertices)[e.inner];
        // Taking out the part along the normal leaves the horizontal direction that leads away
        // from the tile.
        outward -= n * (outward * n);
        outward.normalize();
        // Slope length and drop already fix the horizontal distance at 40 m. More than 39.9 m of
        // it pointing outward leaves less than 3 m for sideways drift.
        EXPECT_GT(d * outward, 39.9);
        // Without the material a texture repeats every 1000 m.
        const osg::Vec2f dt = (*p.texCoords)[e.apron] - (*p.texCoords)[e.grid];
        EXPECT_NEAR(dt.x(), e.texShift.x() * SLANT / 1000, 1e-5);
        EXPECT_NEAR(dt.y(), e.texShift.y() * SLANT / 1000, 1e-5);
    }
}

TEST(ZTOceanTile, GroundQueryAtTheCentreHitsSeaLevel)
{
    // The buckets lie in the north-east, the north-west and the south-east, so both signs of
    // latitude and longitude are covered.
    for (const ZTBucket& bucket : {ZTBucket(8.4, 47.3), ZTBucket(-122.3, 37.6), ZTBucket(150.2, -33.9)}) {
        osg::ref_ptr<osg::MatrixTransform> tile = ZTOceanTile(bucket, nullptr, 5, 5);
        ASSERT_TRUE(tile.valid());
        zttest::TreeCollector trees;
        tile->accept(trees);
        ASSERT_EQ(trees.trees.size(), 1u);
        EXPECT_EQ(trees.trees[0].node, ZTSceneUserData::find(tile.get())->getBVHNode());

        const ZTGeod centre = ZTGeod::fromDeg(bucket.get_center_lon(), bucket.get_center_lat());
        // The segment runs straight down from 1000 m above sea level to 1000 m below. With 5 x 5
        // points the centre is itself a vertex, so the hit is at sea level; between vertices the
        // flat triangles dip below the curved surface.
        const zttest::Hit hit =
            zttest::castThroughTrees(trees.trees, cart(ZTGeod::fromDegM(centre.getLongitudeDeg(), centre.getLatitudeDeg(), 1000)),
                                     cart(ZTGeod::fromDegM(centre.getLongitudeDeg(), centre.getLatitudeDeg(), -1000)));
        ASSERT_TRUE(hit.hit);
        const ZTGeod g = ZTGeodesy::cartToGeod(ZTVec3<double>(hit.point.x(), hit.point.y(), hit.point.z()));
        EXPECT_NEAR(g.getElevationM(), 0, 0.01);
    }
}

TEST(ZTOceanTile, TheOceanMaterialGivesTheEffect)
{
    zttest::BundledMaterials materials;
    ASSERT_TRUE(materials.loaded);
    zttest::LogRecorder log;
    osg::ref_ptr<osg::MatrixTransform> tile = ZTOceanTile(ZTBucket(8.4, 47.3), materials.lib.get(), 5, 5);
    EXPECT_EQ(log.count("Ack! unknown use material name"), 0);
    const Parts p = partsOf(tile.get());
    ASSERT_NE(p.geode, nullptr);
    EXPECT_NE(p.geode->getEffect(), nullptr);
    // The bundled material names no texture size: repetitions every 1000 m,
    // not endless ones.
    for (const osg::Vec2f& t : *p.texCoords) {
        // Dividing by a texture size of zero would give infinite or undefined coordinates here.
        EXPECT_TRUE(std::isfinite(t.x()) && std::isfinite(t.y()));
    }
    const osg::Vec2f dt = (*p.texCoords)[0] - (*p.texCoords)[OceanMesh(5, 5).gridIndex(0, 0)];
    EXPECT_NEAR(dt.y(), -SLANT / 1000, 1e-5);
}

// A data root without the terrain effect's shaders: the Ocean material's
// effect cannot be built, and the tile is made all the same, its sea not
// solid ground.
TEST(ZTOceanTile, TheSeaIsMadeWhenItsEffectCannotBeBuilt)
{
    std::vector<std::string> files = zttest::terrainEffectFilesWithoutShaders();
    files.push_back("Textures/Terrain/ocean.png");
    zttest::PartialDataRoot root(
        files, "<region><material><name>Ocean</name><texture>Terrain/ocean.png</texture><solid>false</solid>"
               "<friction-factor>0.1</friction-factor></material></region>");
    // Recording starts after the material library is set up, so the shader message counted below
    // was logged from here on.
    zttest::LogRecorder log;
    osg::ref_ptr<osg::MatrixTransform> tile = ZTOceanTile(ZTBucket(8.4, 47.3), root.lib.get(), 5, 5);
    const Parts p = partsOf(tile.get());
    ASSERT_NE(p.geode, nullptr);
    EXPECT_EQ(p.geode->getEffect(), nullptr);
    EXPECT_GE(log.count("Could not locate shader"), 1);

    zttest::TreeCollector trees;
    tile->accept(trees);
    ASSERT_EQ(trees.trees.size(), 1u);
    const ZTGeod centre = ZTGeod::fromDeg(8.4, 47.3);
    // The tree is stored in the tile's own frame, so both ends of the query segment have to be
    // brought there before it is visited.
    const osg::Matrixd toLocal = osg::Matrixd::inverse(trees.trees[0].toWorld);
    const osg::Vec3d s = cart(ZTGeod::fromDegM(8.4, 47.3, 1000)) * toLocal;
    const osg::Vec3d e = cart(ZTGeod::fromDegM(8.4, 47.3, -1000)) * toLocal;
    BVHLineSegmentVisitor query(ZTVec3<double>(s.x(), s.y(), s.z()), ZTVec3<double>(e.x(), e.y(), e.z()));
    trees.trees[0].node->accept(query);
    ASSERT_TRUE(query.hasHit());
    ASSERT_NE(query.getMaterial(), nullptr);
    // The hit carries the very material object the library returns for this place. That is how the
    // solid flag and friction survive although no effect could be built.
    EXPECT_EQ(query.getMaterial(), root.lib->find("Ocean", centre));
    EXPECT_FALSE(query.getMaterial()->get_solid());
    EXPECT_EQ(query.getMaterial()->get_friction_factor(), 0.1);
}

TEST(ZTOceanTile, PointCountsThatMakeNoMesh)
{
    zttest::LogRecorder log;
    // A single row or column spans no area, and zero or negative counts give no points. 300 x 300
    // would need 90000 + 1200 vertices, more than 16-bit indices can address.
    for (auto counts : {std::pair<int, int>{1, 5}, {5, 1}, {0, 0}, {-3, 4}, {300, 300}})
        EXPECT_EQ(ZTOceanTile(ZTBucket(8.4, 47.3), nullptr, counts.first, counts.second), nullptr);
    EXPECT_EQ(log.count("do not make a mesh"), 5);
    // Two points each way is the smallest grid with a quad in it.
    EXPECT_NE(ZTOceanTile(ZTBucket(8.4, 47.3), nullptr, 2, 2), nullptr);
}

TEST(ZTOceanTile, TheSceneryIndexReaderUsesItForTilesWithoutTerrain)
{
    ReaderWriterSTG::Hooks none;
    const ReaderWriterSTG::Hooks saved = ReaderWriterSTG::getHooks();
    ReaderWriterSTG::setHooks(none);

    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setScenerySuffixes({"Terrain", "Objects"});
    options->getDatabasePathList().push_back(std::string(ZT_DATA_DIR) + "/Scenery");
    ReaderWriterSTG reader;
    osg::ref_ptr<osg::Node> node = reader.readNode("3088961.stg", options.get()).getNode();
    // The hooks are shared by all readers, so they go back right after the read, before an ASSERT
    // below can leave the test early.
    ReaderWriterSTG::setHooks(saved);

    auto* lod = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(lod, nullptr);
    osg::Group* terrain = lod->getChild(0)->asGroup();
    ASSERT_EQ(terrain->getNumChildren(), 1u);
    auto* ocean = dynamic_cast<osg::MatrixTransform*>(terrain->getChild(0));
    ASSERT_NE(ocean, nullptr);
    // A tile made by calling ZTOceanTile directly is named "Ocean"; one that comes through the
    // reader carries this name instead.
    EXPECT_EQ(ocean->getName(), "ZTOceanTile");
    const Parts p = partsOf(ocean);
    ASSERT_NE(p.vertices, nullptr);
    // 45 vertices and 192 indices are the numbers of a 5 x 5 mesh.
    EXPECT_EQ(p.vertices->size(), 45u);
    EXPECT_EQ(p.indices->size(), 192u);
}

// The ground-query tree comes with the sea unless the reader options turn
// bounding volumes off, as they do for loaded models.
TEST(ZTOceanTile, TheTreeFollowsTheBoundingVolumeOption)
{
    ReaderWriterSTG::Hooks none;
    const ReaderWriterSTG::Hooks saved = ReaderWriterSTG::getHooks();
    ReaderWriterSTG::setHooks(none);
    struct Case {
        const char* value;  // "Zentor::BOUNDINGVOLUMES", null for unset
        bool tree;
    };
    for (const Case& c : {Case{nullptr, true}, Case{"ON", true}, Case{"OFF", false}}) {
        const std::string what = c.value ? c.value : "unset";
        osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
        options->setScenerySuffixes({"Terrain", "Objects"});
        options->getDatabasePathList().push_back(std::string(ZT_DATA_DIR) + "/Scenery");
        // The key is left out altogether for the unset case, which has to behave like "ON".
        if (c.value) options->setPluginStringData(pluginkeys::BOUNDINGVOLUMES, c.value);
        ReaderWriterSTG reader;
        osg::ref_ptr<osg::Node> node = reader.readNode("3088961.stg", options.get()).getNode();
        auto* lod = dynamic_cast<osg::PagedLOD*>(node.get());
        ASSERT_NE(lod, nullptr) << what;
        osg::Group* terrain = lod->getChild(0)->asGroup();
        ASSERT_EQ(terrain->getNumChildren(), 1u) << what;
        osg::Node* ocean = terrain->getChild(0);
        zttest::TreeCollector trees;
        ocean->accept(trees);
        // The tree is looked for in two ways, by visiting the node and through its user data.
        // Missing user data counts as no tree.
        EXPECT_EQ(trees.trees.size(), c.tree ? 1u : 0u) << what;
        const ZTSceneUserData* data = ZTSceneUserData::find(ocean);
        EXPECT_EQ(data && data->getBVHNode(), c.tree) << what;
    }
    ReaderWriterSTG::setHooks(saved);

    // The last argument turns the tree off directly. The tile then gets no user data at all, while
    // its mesh stays the same.
    osg::ref_ptr<osg::MatrixTransform> bare = ZTOceanTile(ZTBucket(8.4, 47.3), nullptr, 5, 5, false);
    ASSERT_TRUE(bare.valid());
    EXPECT_EQ(ZTSceneUserData::find(bare.get()), nullptr);
    EXPECT_EQ(partsOf(bare.get()).vertices->size(), 45u);
}
