/*
 * Small osg scenes are built by hand, run through BoundingVolumeBuildVisitor and checked for which
 * nodes end up with a bounding volume tree and what it contains. geode() supplies a known number
 * of triangles, build() runs a new visitor over a root, and treeOf() and trianglesOf() read the
 * result back from the node's ZTSceneUserData. Leaf mode hangs the trees on the geodes; group mode
 * gathers triangles at the start node and at transforms, while terrain tiles get a tree of their
 * own in both modes. The last test builds a second tree directly with BVHStaticGeometryBuilder and
 * requires the same vertices and indices.
 */
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>

#include <gtest/gtest.h>

#include <osg/Billboard>
#include <osg/Camera>
#include <osg/CoordinateSystemNode>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/Switch>
#include <osg/observer_ptr>
#include <osgTerrain/TerrainTechnique>
#include <osgTerrain/TerrainTile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/scene/bvh/BVHTerrainTileOSG.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

using namespace zentor;

namespace {

// Counts the triangles of a tree of any node kind.
class TriangleCount : public BVHVisitor {
public:
    unsigned triangles = 0;
    // One entry per visited triangle, in tree order and with repeats, null where the triangle has
    // no material. The pointers are borrowed from the tree's data, so they take no part in
    // reference counts.
    std::vector<const BVHMaterial*> materials;
    void apply(const BVHStaticTriangle& t, const BVHStaticData& data) override
    {
        ++triangles;
        materials.push_back(data.getMaterial(t.getMaterialIndex()));
    }
    // Static nodes are visited together with their data, because a triangle stores only indices
    // into it. The same data therefore has to be handed down to both children.
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override
    {
        node.getLeftChild()->accept(*this, data);
        node.getRightChild()->accept(*this, data);
    }
    void apply(BVHTerrainTile& node) override { node.traverse(*this); }
    // Here the walk changes from group nodes to static nodes: the geometry holds both the root of
    // the static tree and the data that its indices refer to.
    void apply(BVHStaticGeometry& node) override { node.getStaticNode()->accept(*this, *node.getStaticData()); }
    void apply(BVHLineGeometry&) override {}
    void apply(BVHTransform& node) override { node.traverse(*this); }
    void apply(BVHPageNode& node) override { node.traverse(*this); }
    void apply(BVHGroup& node) override { node.traverse(*this); }
};

// A geode with `count` separate triangles along x, starting at `x`.
osg::ref_ptr<osg::Geode> geode(int count, float x = 0, GLenum mode = GL_TRIANGLES)
{
    // Triangle i covers x0 to x0 + 1 with x0 = x + 2i, so neighbours share no corner. geode(2, 10)
    // gives triangles over x 10 to 11 and 12 to 13, with six vertices in all.
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (int i = 0; i < count; ++i) {
        const float x0 = x + 2.0f * float(i);
        v->push_back(osg::Vec3(x0, 0, 0));
        v->push_back(osg::Vec3(x0 + 1, 0, 0));
        v->push_back(osg::Vec3(x0, 1, 0));
    }
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v.get());
    // With GL_LINES the same vertices are read in pairs and give no triangle, which makes a geode
    // that has geometry but nothing for a static tree.
    g->addPrimitiveSet(new osg::DrawArrays(mode, 0, static_cast<GLsizei>(v->size())));
    osg::ref_ptr<osg::Geode> node = new osg::Geode;
    node->addDrawable(g.get());
    return node;
}

BVHNode* treeOf(osg::Node* node)
{
    // Null stands for both cases, a node without scene user data and a record without a tree. The
    // pointer is borrowed from the node's record.
    ZTSceneUserData* data = ZTSceneUserData::find(node);
    return data ? data->getBVHNode() : nullptr;
}

// The triangles of a node's tree; -1 for no tree.
int trianglesOf(osg::Node* node)
{
    // No tree must stay distinct from an empty one: a bare BVHGroup is a tree and gives 0, not -1.
    BVHNode* tree = treeOf(node);
    if (!tree) return -1;
    TriangleCount count;
    tree->accept(count);
    return static_cast<int>(count.triangles);
}

// A technique that draws the tile's children as they are (osgTerrain's
// default technique needs layers and a locator).
class ChildrenTechnique : public osgTerrain::TerrainTechnique {
public:
    void init(int, bool) override {}
    void traverse(osg::NodeVisitor& nv) override
    {
        // The call names Group::traverse because TerrainTile::traverse hands the visitor to the
        // technique, which would come straight back here and never end.
        if (_terrainTile) _terrainTile->osg::Group::traverse(nv);
    }
};

osg::ref_ptr<osgTerrain::TerrainTile> terrainTile()
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setTerrainTechnique(new ChildrenTechnique);
    return tile;
}

void build(osg::Node& root, bool leafs)
{
    // The visitor lives for one run only, so a second build() can learn of the first one just from
    // what is stored on the nodes.
    BoundingVolumeBuildVisitor visitor(leafs);
    root.accept(visitor);
}

} // namespace

TEST(BoundingVolumeBuildVisitor, Construction)
{
    BoundingVolumeBuildVisitor visitor(true);
    EXPECT_EQ(visitor.getTraversalMode(), osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    // A node is visited when its mask shares a bit with this one. The scene below relies on that:
    // a geode with mask 0xfffffffe has bit 0 clear and is skipped.
    EXPECT_EQ(visitor.getTraversalMask(), 1u);
    EXPECT_STREQ(visitor.className(), "BoundingVolumeBuildVisitor");
}

TEST(BoundingVolumeBuildVisitor, SingleTriangleGroupInGroupMode)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    osg::ref_ptr<osg::Geode> leaf = geode(1);
    group->addChild(leaf.get());
    build(*group, false);

    // In group mode the tree belongs to the group the run started at. One triangle needs no binary
    // node above it, so the static root can be cast to the triangle type directly.
    auto* geometry = dynamic_cast<BVHStaticGeometry*>(treeOf(group.get()));
    ASSERT_NE(geometry, nullptr);
    const auto* triangle = dynamic_cast<const BVHStaticTriangle*>(geometry->getStaticNode());
    ASSERT_NE(triangle, nullptr) << "the root is the one triangle itself";
    EXPECT_EQ(geometry->getStaticData()->getNumVertices(), 3u);
    EXPECT_EQ(ZTSceneUserData::find(leaf.get()), nullptr) << "the geode gets no user data";
}

// One scene, both modes: which nodes get trees, and how many triangles each.
TEST(BoundingVolumeBuildVisitor, ModesAndTreeRoots)
{
    // Geodes that should be entered have 1, 2, 4 up to 128 triangles, so a sum shows exactly which
    // of them went into a tree. Those that must be left out have 3, which would upset the sum if
    // one slipped in.
    struct Expect {
        const char* node;
        int groupMode, leafMode;  // triangles, -1 for no tree
    };
    const Expect expected[] = {
        {"root", 1 + 2, -1},
        {"rootGeode", -1, 1},
        {"plain", -1, -1},
        {"plainGeode", -1, 2},
        {"transform", 4, -1},
        {"transformGeode", -1, 4},
        {"innerTransform", 8, -1},
        {"innerGeode", -1, 8},
        {"nested", 16, -1},
        {"nestedGeode", -1, 16},
        {"preRender", -1, -1},
        {"preRenderGeode", -1, -1},
        {"paged", -1, -1},
        {"pagedGeode", -1, -1},
        {"switchOn", -1, 32},
        {"switchOff", -1, -1},
        {"masked", -1, -1},
        {"billboard", -1, 64},
        {"lines", -1, -1},
        {"csn", -1, -1},
        {"csnGeode", -1, 128},
    };
    // The scene is made anew for each mode, since trees left on the nodes by the first run would
    // be kept by the second.
    for (bool leafs : {false, true}) {
        std::map<std::string, osg::ref_ptr<osg::Node>> n;
        auto add = [&n](osg::Group* parent, const char* name, osg::Node* node) {
            // The map takes its reference first, while the caller's temporary ref_ptr still holds
            // the node, and keeps it for the checks after the build.
            n[name] = node;
            parent->addChild(node);
            return node;
        };
        osg::ref_ptr<osg::Group> root = new osg::Group;
        n["root"] = root;
        add(root.get(), "rootGeode", geode(1).get());
        auto* plain = static_cast<osg::Group*>(add(root.get(), "plain", new osg::Group));
        add(plain, "plainGeode", geode(2, 10).get());
        auto* transform = static_cast<osg::Group*>(add(root.get(), "transform", new osg::MatrixTransform));
        add(transform, "transformGeode", geode(4, 20).get());
        auto* inner = static_cast<osg::Group*>(add(transform, "innerTransform", new osg::MatrixTransform));
        add(inner, "innerGeode", geode(8, 30).get());
        auto* nested = new osg::Camera;
        // A nested camera acts like a transform here: in group mode it gathers the 16 triangles
        // below it, and they do not count towards the root. The pre-render camera further down is
        // not entered at all.
        nested->setRenderOrder(osg::Camera::NESTED_RENDER);
        add(root.get(), "nested", nested);
        add(nested, "nestedGeode", geode(16, 50).get());
        auto* pre = new osg::Camera;
        pre->setRenderOrder(osg::Camera::PRE_RENDER);
        add(root.get(), "preRender", pre);
        add(pre, "preRenderGeode", geode(3, 90).get());
        auto* paged = new osg::PagedLOD;
        add(root.get(), "paged", paged);
        add(paged, "pagedGeode", geode(3, 100).get());  // already loaded, still not entered
        auto* sw = new osg::Switch;
        // The switch is added without a name, so the table has no row for it. Its enabled child
        // shows the result: 32 triangles on the geode in leaf mode, or in the root's tree in group
        // mode.
        root->addChild(sw);
        n["switchOn"] = geode(32, 110);
        n["switchOff"] = geode(3, 200);
        sw->addChild(n["switchOn"].get(), true);
        sw->addChild(n["switchOff"].get(), false);
        add(root.get(), "masked", geode(3, 300).get())->setNodeMask(0xfffffffe);
        auto* billboard = new osg::Billboard;
        // The temporary geode dies at the end of this statement; the billboard's own reference
        // keeps the drawable alive.
        billboard->addDrawable(geode(64, 400)->getDrawable(0));
        add(root.get(), "billboard", billboard);
        add(root.get(), "lines", geode(3, 600, GL_LINES).get());
        auto* csn = static_cast<osg::Group*>(add(root.get(), "csn", new osg::CoordinateSystemNode));
        add(csn, "csnGeode", geode(128, 700).get());

        // In group mode the triangles of the switch, the billboard and the
        // coordinate system node join the root's.
        const int extraInRoot = leafs ? 0 : 32 + 64 + 128;
        build(*root, leafs);
        for (const Expect& e : expected) {
            // In group mode the root's row holds only 1 + 2. Adding 32 + 64 + 128 gives the 227
            // triangles that its tree must have.
            int want = leafs ? e.leafMode : e.groupMode;
            if (!leafs && std::string(e.node) == "root") want += extraInRoot;
            EXPECT_EQ(trianglesOf(n[e.node].get()), want) << e.node << (leafs ? " leaf mode" : " group mode");
        }
        EXPECT_EQ(ZTSceneUserData::find(n["lines"].get()), nullptr) << "no tree, no user data";
        EXPECT_EQ(ZTSceneUserData::find(n["plain"].get()), nullptr);
    }
}

TEST(BoundingVolumeBuildVisitor, StartNodesGetTheirOwnTree)
{
    // A geode or coordinate system node passes its triangles up in group mode only when a
    // collecting node is above it. As the start node it has none, so the tree is stored on the
    // node itself.
    osg::ref_ptr<osg::Geode> leaf = geode(5);
    build(*leaf, false);
    EXPECT_EQ(trianglesOf(leaf.get()), 5);

    osg::ref_ptr<osg::CoordinateSystemNode> csn = new osg::CoordinateSystemNode;
    csn->addChild(geode(3).get());
    build(*csn, false);
    EXPECT_EQ(trianglesOf(csn.get()), 3);

    // Being the start node does not help a post-render camera: its subtree is still left out and
    // no tree is made.
    osg::ref_ptr<osg::Camera> post = new osg::Camera;
    post->setRenderOrder(osg::Camera::POST_RENDER);
    post->addChild(geode(3).get());
    build(*post, false);
    EXPECT_EQ(trianglesOf(post.get()), -1);
}

TEST(BoundingVolumeBuildVisitor, ExistingTreesAreKeptTerrainTilesRebuilt)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> a = geode(2), b = geode(3, 10);
    osg::ref_ptr<osgTerrain::TerrainTile> tile = terrainTile();
    osg::ref_ptr<osg::Geode> inTile = geode(4, 20);
    tile->addChild(inTile.get());
    root->addChild(a.get());
    root->addChild(b.get());
    root->addChild(tile.get());

    // b carries a tree of its own already: it is not entered.
    ZTSharedPtr<BVHNode> mark(new BVHGroup);
    // The mark is an empty group, so a rebuilt tree could not be mistaken for it: the pointer
    // would differ, and the three triangles of b would appear.
    ZTSceneUserData::getOrCreate(b.get())->setBVHNode(mark.get());
    build(*root, true);
    EXPECT_EQ(trianglesOf(a.get()), 2);
    EXPECT_EQ(treeOf(b.get()), mark.get());
    auto* bvhTile = dynamic_cast<BVHTerrainTileOSG*>(treeOf(tile.get()));
    ASSERT_NE(bvhTile, nullptr);
    EXPECT_EQ(bvhTile->getTile(), tile.get());
    EXPECT_EQ(bvhTile->getNumChildren(), 0u) << "leaf mode: the tile's triangles went to its geode";
    EXPECT_EQ(trianglesOf(inTile.get()), 4);

    // The node a still holds its tree during the second run, so an equal pointer afterwards means
    // the very same tree and not a new one.
    BVHNode* first = treeOf(a.get());
    build(*root, true);
    EXPECT_EQ(treeOf(a.get()), first) << "a second run changes nothing";
    EXPECT_NE(treeOf(tile.get()), bvhTile) << "terrain tiles are rebuilt";

    // Group mode: the tile gathers its geometry in one static child.
    osg::ref_ptr<osgTerrain::TerrainTile> tile2 = terrainTile();
    tile2->addChild(geode(6).get());
    osg::ref_ptr<osg::Group> root2 = new osg::Group;
    root2->addChild(tile2.get());
    root2->addChild(geode(1, 50).get());
    // Tile triangles stay out of the enclosing group's tree. The root above holds 1 triangle, not
    // 1 + 6.
    build(*root2, false);
    auto* bvhTile2 = dynamic_cast<BVHTerrainTileOSG*>(treeOf(tile2.get()));
    ASSERT_NE(bvhTile2, nullptr);
    ASSERT_EQ(bvhTile2->getNumChildren(), 1u);
    EXPECT_EQ(trianglesOf(tile2.get()), 6);
    EXPECT_EQ(trianglesOf(root2.get()), 1);

    // The tile holds its tree; the tree only watches the tile.
    osg::observer_ptr<osgTerrain::TerrainTile> watch(tile2.get());
    // Without this reference the tree would die with the tile's user data, and bvhTile2 could not
    // be asked for its tile at the end. Both root2 and tile2 must be dropped, since each of them
    // holds the tile.
    ZTSharedPtr<BVHNode> keep(bvhTile2);
    root2 = nullptr;
    tile2 = nullptr;
    EXPECT_FALSE(watch.valid()) << "a tile and its tree do not keep each other alive";
    EXPECT_FALSE(bvhTile2->getTile());
}

TEST(BoundingVolumeBuildVisitor, ForeignUserDataIsReplaced)
{
    osg::ref_ptr<osg::Geode> leaf = geode(1);
    // Foreign user data gives way only when there is a tree to store. The second half shows the
    // other side: a geode of lines keeps the object it had.
    leaf->setUserData(new osg::Group);
    build(*leaf, true);
    EXPECT_EQ(trianglesOf(leaf.get()), 1);

    // Without triangles nothing is touched.
    osg::ref_ptr<osg::Geode> lines = geode(2, 0, GL_LINES);
    osg::ref_ptr<osg::Group> other = new osg::Group;
    lines->setUserData(other.get());
    build(*lines, true);
    EXPECT_EQ(lines->getUserData(), other.get());
}

TEST(BoundingVolumeBuildVisitor, NonFiniteVerticesAndEmptyDrawables)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(osg::Vec3(0, 0, 0));
    v->push_back(osg::Vec3(1, 0, 0));
    v->push_back(osg::Vec3(0, 1, 0));
    v->push_back(osg::Vec3(nan, 0, 0));
    v->push_back(osg::Vec3(1, 1, std::numeric_limits<float>::infinity()));
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v.get());
    // Five triangles, of which only 0 1 2 is finite. Vertex 3 has a NaN and spoils 0 3 1, 3 1 2
    // and 3 3 3; vertex 4 is infinite and spoils 4 1 2. One triangle and its three vertices must
    // remain.
    const GLuint indices[] = {0, 1, 2, 0, 3, 1, 3, 1, 2, 4, 1, 2, 3, 3, 3};
    g->addPrimitiveSet(new osg::DrawElementsUInt(GL_TRIANGLES, 15, indices));
    // A primitive set without a vertex array. It goes into the geode ahead of the good geometry,
    // so the visitor has to pass over it and carry on.
    osg::ref_ptr<osg::Geometry> noVertices = new osg::Geometry;
    noVertices->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> leaf = new osg::Geode;
    leaf->addDrawable(noVertices.get());
    leaf->addDrawable(g.get());
    build(*leaf, true);
    auto* geometry = dynamic_cast<BVHStaticGeometry*>(treeOf(leaf.get()));
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(trianglesOf(leaf.get()), 1);
    EXPECT_EQ(geometry->getStaticData()->getNumVertices(), 3u);
    // A single NaN or infinity taken into the bounds would make the radius non-finite, so this
    // also shows that the dropped vertices left no trace there.
    EXPECT_TRUE(std::isfinite(geometry->getBoundingSphere().getRadius()));
}

namespace {

// Terrain materials by geode name.
class MaterialBuildVisitor : public BoundingVolumeBuildVisitor {
public:
    explicit MaterialBuildVisitor(bool leafs) : BoundingVolumeBuildVisitor(leafs) {}
    // Holds plain pointers and adds no references, so the materials must outlive the visitor and
    // the count checked at the end of the test is not affected.
    std::map<std::string, const BVHMaterial*> byName;

protected:
    // The hook by which the base visitor learns the material for a geode's triangles. A name that
    // is not in the map gives null, meaning no material.
    const BVHMaterial* terrainMaterial(osg::Geode& geode) const override
    {
        auto found = byName.find(geode.getName());
        return found == byName.end() ? nullptr : found->second;
    }
};

// A node without a tree gives an empty list, which differs from a list of nulls: that one means
// triangles without material.
std::vector<const BVHMaterial*> materialsOf(osg::Node* node)
{
    TriangleCount count;
    if (BVHNode* tree = treeOf(node)) tree->accept(count);
    return count.materials;
}

} // namespace

TEST(BoundingVolumeBuildVisitor, TrianglesCarryTheirGeodesMaterial)
{
    ZTSharedPtr<BVHMaterial> grass(new BVHMaterial), rock(new BVHMaterial);
    for (bool leafs : {false, true}) {
        osg::ref_ptr<osg::Group> root = new osg::Group;
        osg::ref_ptr<osg::Geode> g = geode(2), plain = geode(1, 10), r = geode(1, 20);
        g->setName("grass");
        r->setName("rock");
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
        transform->addChild(r.get());
        root->addChild(g.get());
        root->addChild(plain.get());  // after the grass: back to no material
        root->addChild(transform.get());

        MaterialBuildVisitor visitor(leafs);
        visitor.byName = {{"grass", grass.get()}, {"rock", rock.get()}};
        root->accept(visitor);

        using M = std::vector<const BVHMaterial*>;
        if (leafs) {
            EXPECT_EQ(materialsOf(g.get()), (M{grass.get(), grass.get()}));
            EXPECT_EQ(materialsOf(plain.get()), (M{nullptr}));
            EXPECT_EQ(materialsOf(r.get()), (M{rock.get()}));
        } else {
            // The order of triangles in a tree is the builder's business, so both lists are sorted
            // and compared as sets with repeats. The rock triangle is missing here because the
            // transform keeps it in its own tree.
            M root3 = materialsOf(root.get());
            std::sort(root3.begin(), root3.end());
            M want{grass.get(), grass.get(), nullptr};
            std::sort(want.begin(), want.end());
            EXPECT_EQ(root3, want);
            EXPECT_EQ(materialsOf(transform.get()), (M{rock.get()}));
        }
    }
    // Root and visitor go out of scope in each round. A count of 1 means that only the local
    // pointer is left, so no tree still holds the material.
    EXPECT_EQ(ZTReferenced::referenceCount(grass.get()), 1u) << "trees released with their nodes";
}

namespace {

// Feeds every corner to a builder as a vertex of its own: the tables that
// a tree of the same triangles must have.
class CornerCollector : public PrimitiveCollector {
public:
    BVHStaticGeometryBuilder builder;

protected:
    void addPoint(const ZTVec3<double>&) override {}
    void addLine(const ZTVec3<double>&, const ZTVec3<double>&) override {}
    void addTriangle(const ZTVec3<double>& a, const ZTVec3<double>& b, const ZTVec3<double>& c) override
    {
        // Only positions are passed on, narrowed from double to float, so numbering the vertices
        // and sharing equal ones is left entirely to the builder.
        builder.addTriangle(ZTVec3<float>(a), ZTVec3<float>(b), ZTVec3<float>(c));
    }
};

// The triangles of a static tree in the order of the tree, by vertex indices.
class TriangleIndices : public TriangleCount {
public:
    std::vector<unsigned> indices;
    void apply(const BVHStaticTriangle& t, const BVHStaticData& data) override
    {
        // Three entries per triangle, in corner order. Comparing the lists therefore checks the
        // shape of the tree's leaf order and the winding as well as the numbering.
        for (int k = 0; k < 3; ++k) indices.push_back(t.getIndex(k));
        TriangleCount::apply(t, data);
    }
};

} // namespace

// Drawables whose vertex lists repeat positions (at other places, with the
// other zero), reuse entries across primitive sets and hold a vertex that is
// not finite: the tree has the vertex table and triangles that the corners
// one by one give.
TEST(BoundingVolumeBuildVisitor, TreesIndexVerticesAsTheCornersCome)
{
    const float inf = std::numeric_limits<float>::infinity();
    osg::ref_ptr<osg::Geode> leaf = new osg::Geode;
    // Vertices 0 to 8 get z = d and differ between the two drawables, but 9 and 10 lie at the
    // origin in both. They repeat vertex 0 of the first drawable, once with a negative zero in y,
    // so sharing has to work across drawables too.
    for (int d = 0; d < 2; ++d) {
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        for (int i = 0; i < 12; ++i) v->push_back(osg::Vec3(float(i % 5), float((i * 7) % 3) * -0.0f + float(i % 2), float(d)));
        (*v)[9] = osg::Vec3(0, 0, 0);
        (*v)[10] = osg::Vec3(0, -0.0f, 0);
        (*v)[11] = osg::Vec3(inf, 0, 0);
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        g->setVertexArray(v.get());
        // For the first drawable 10 1 2 repeats the positions of 0 1 2, and 2 1 0 is the same
        // triangle wound the other way. 11 5 6 uses the infinite vertex.
        const GLushort triangles[] = {0, 1, 2, 9, 3, 4, 10, 1, 2, 11, 5, 6, 2, 1, 0, 7, 8, 9};
        g->addPrimitiveSet(new osg::DrawElementsUShort(GL_TRIANGLES, 18, triangles));
        // The strip runs over vertices 3 to 11 and gives seven triangles that reuse entries of the
        // first set. In 8 9 10 two corners coincide, and 9 10 11 is not finite.
        g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 3, 9));
        leaf->addDrawable(g.get());
    }
    build(*leaf, true);
    auto* geometry = dynamic_cast<BVHStaticGeometry*>(treeOf(leaf.get()));
    ASSERT_NE(geometry, nullptr);

    CornerCollector corners;
    // The drawables are fed in the geode's order. Vertices are numbered as they first appear, so
    // another order would give other indices for the same shape.
    for (unsigned i = 0; i < leaf->getNumDrawables(); ++i) corners.collect(*leaf->getDrawable(i));
    ZTSharedPtr<BVHStaticData> data(corners.builder.getStaticData());
    ZTSharedPtr<const BVHStaticNode> root = corners.builder.buildSubtree();
    ASSERT_TRUE(root);

    const BVHStaticData& built = *geometry->getStaticData();
    ASSERT_EQ(built.getNumVertices(), data->getNumVertices());
    // Compared byte by byte, because == takes 0 and -0 as equal and would not notice if the other
    // zero had been stored.
    for (unsigned i = 0; i < built.getNumVertices(); ++i)
        EXPECT_EQ(std::memcmp(&built.getVertex(i), &data->getVertex(i), sizeof(ZTVec3<float>)), 0) << i;
    TriangleIndices expected, got;
    root->accept(expected, *data);
    geometry->getStaticNode()->accept(got, built);
    // Guards against a comparison that passes because both trees are nearly empty.
    EXPECT_GT(expected.triangles, 10u);
    EXPECT_EQ(got.indices, expected.indices);
}
