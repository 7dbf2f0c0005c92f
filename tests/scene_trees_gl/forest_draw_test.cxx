// Forests and light bins drawn off screen: every band of every cell is one
// instanced draw of its trees, the trees show where their instances
// project, and a light bin's points show in their colours.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include <osg/Geometry>
#include <osg/Viewport>

#include <scene_trees/forest_fixtures.hxx>
#include <support/gl_offscreen.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/LightBin.hxx>
#include <zentor/scene/tgdb/TreeBin.hxx>

using namespace zentor;

namespace {

// Counts the draws of each geometry and the instances each draw asked for.
struct DrawCounter : public osg::Drawable::DrawCallback {
    void drawImplementation(osg::RenderInfo& renderInfo, const osg::Drawable* drawable) const override
    {
        const osg::Geometry* geometry = drawable->asGeometry();
        draws[geometry] += 1;
        instances[geometry] = geometry->getPrimitiveSet(0)->getNumInstances();
        drawable->drawImplementation(renderInfo);
    }
    mutable std::map<const osg::Geometry*, int> draws;
    mutable std::map<const osg::Geometry*, unsigned> instances;
};

void collectCells(osg::Node* node, std::vector<TreeLODNode*>& cells)
{
    if (auto* cell = dynamic_cast<TreeLODNode*>(node)) {
        cells.push_back(cell);
        return;
    }
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) collectCells(group->getChild(i), cells);
}

// Window coordinates of a point of the scene (origin bottom left).
osg::Vec3d project(osg::Camera* camera, const osg::Vec3d& p)
{
    const osg::Matrixd window = camera->getViewMatrix() * camera->getProjectionMatrix() *
                                camera->getViewport()->computeWindowMatrix();
    return p * window;
}

bool isTreeGreen(const osg::Vec4ub& c)
{
    return c.g() > 120 && c.r() < 60 && c.b() < 60;
}

} // namespace

TEST(ForestDraw, EveryBandIsOneInstancedDrawAndTreesShowWhereTheyStand)
{
    zttest::GLOffscreen gl(160, 160);
    ASSERT_TRUE(gl.valid()) << gl.error();
    zttest::ForestData data;
    ASSERT_TRUE(data.loaded);
    installEffectCullVisitor(gl.camera());
    ZTMaterial* material = data.material("MixedForest");
    ASSERT_NE(material, nullptr);

    TreeBinList list;
    list.emplace_back(new TreeBin(ZTPath(zttest::treeData("forest.txt")), material));
    ASSERT_EQ(list.back()->getNumTrees(), 16);
    std::vector<osg::Vec3f> trees;
    for (int i = 0; i < 16; ++i) {
        const osg::Vec4f& p = list.back()->getTree(i).position;
        trees.emplace_back(p.x(), p.y(), p.z());
    }
    osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), data.options.get(), 1);

    // 2 x 2 cells, each with the two bands of its two rows, two trees each.
    std::vector<TreeLODNode*> cells;
    collectCells(forest.get(), cells);
    ASSERT_EQ(cells.size(), 4u);
    osg::ref_ptr<DrawCounter> counter = new DrawCounter;
    std::vector<osg::Geometry*> bands;
    for (TreeLODNode* cell : cells) {
        EXPECT_EQ(cell->getNumChildren(), 2u);
        for (int b = 0; b < TreeLODNode::NumBands; ++b)
            if (osg::Geometry* g = cell->getBandGeometry(b)) {
                g->setDrawCallback(counter.get());
                bands.push_back(g);
            }
    }
    ASSERT_EQ(bands.size(), 8u);

    gl.setScene(forest.get());
    gl.camera()->setViewMatrixAsLookAt(osg::Vec3d(60, -140, 60), osg::Vec3d(60, 60, 5), osg::Vec3d(0, 0, 1));
    gl.camera()->setProjectionMatrixAsPerspective(50, 1, 1, 2000);
    gl.frame();  // validates the techniques
    counter->draws.clear();
    gl.frame();

    for (osg::Geometry* g : bands) {
        EXPECT_EQ(counter->draws[g], 1) << "one draw per band";
        EXPECT_EQ(counter->instances[g], 2u);
    }
    EXPECT_EQ(counter->draws.size(), bands.size());

    // The middle of each tree (18 m high) is tree-coloured; above the
    // forest there is only the clear colour.
    for (const osg::Vec3f& tree : trees) {
        const osg::Vec3d w = project(gl.camera(), osg::Vec3d(tree) + osg::Vec3d(0, 0, 9));
        const osg::Vec4ub c = gl.pixel(int(w.x()), int(w.y()));
        EXPECT_TRUE(isTreeGreen(c)) << "tree at " << tree.x() << " " << tree.y() << ": " << int(c.r()) << " "
                                    << int(c.g()) << " " << int(c.b());
    }
    const osg::Vec3d above = project(gl.camera(), osg::Vec3d(60, 0, 40));
    EXPECT_EQ(gl.pixel(int(above.x()), int(above.y())), osg::Vec4ub(0, 0, 0, 255));
}

TEST(ForestDraw, ShadowsDrawTheThirdQuadOnTheGround)
{
    zttest::GLOffscreen gl(96, 96);
    ASSERT_TRUE(gl.valid()) << gl.error();
    zttest::ForestData data;
    ASSERT_TRUE(data.loaded);
    data.root->setBoolValue("sim/rendering/random-vegetation-shadows", true);
    installEffectCullVisitor(gl.camera());
    gl.camera()->setClearColor(osg::Vec4(1, 1, 1, 1));
    TreeBinList list;
    list.emplace_back(new TreeBin(data.material("MixedForest")));  // 9 m wide, 18 m high
    list.back()->insert(osg::Vec3f(0, 0, 0));
    osg::ref_ptr<osg::Group> forest = createForest(list, osg::Matrix::identity(), data.options.get(), 1);
    gl.setScene(forest.get());
    gl.camera()->setViewMatrixAsLookAt(osg::Vec3d(0, -40, 25), osg::Vec3d(0, 0, 5), osg::Vec3d(0, 0, 1));
    gl.camera()->setProjectionMatrixAsPerspective(60, 1, 1, 500);
    gl.frame();
    gl.frame();
    const osg::Vec3d middle = project(gl.camera(), osg::Vec3d(0, 0, 9));
    EXPECT_TRUE(isTreeGreen(gl.pixel(int(middle.x()), int(middle.y()))));
    // In front of the tree, on the ground: the translucent shadow over the
    // white clear colour; further out the ground is bare.
    const osg::Vec3d shadow = project(gl.camera(), osg::Vec3d(0, -3, 0));
    const osg::Vec4ub s = gl.pixel(int(shadow.x()), int(shadow.y()));
    EXPECT_NEAR(s.r(), 166, 4);
    EXPECT_NEAR(s.g(), 166, 4);
    const osg::Vec3d bare = project(gl.camera(), osg::Vec3d(0, -8, 0));
    EXPECT_EQ(gl.pixel(int(bare.x()), int(bare.y())), osg::Vec4ub(255, 255, 255, 255));
}

TEST(LightDraw, PointsShowInTheirColours)
{
    zttest::GLOffscreen gl(64, 64);
    ASSERT_TRUE(gl.valid()) << gl.error();
    installEffectCullVisitor(gl.camera());
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    LightBin bin;
    bin.insert(osg::Vec3f(-0.5f, 0, 0), 300, 50000, 0, osg::Vec4f(1, 0, 0, 1));
    bin.insert(osg::Vec3f(0.5f, 0, 0), 300, 50000, 0, osg::Vec4f(0, 0, 1, 1));
    osg::ref_ptr<EffectGeode> lights = createLights(bin, osg::Matrixd::identity(), options.get());
    gl.setScene(lights.get());
    gl.frame();
    gl.frame();
    // Ortho view over [-1, 1]: the lights at x = 16 and x = 48.
    EXPECT_EQ(gl.pixel(16, 32), osg::Vec4ub(255, 0, 0, 255));
    EXPECT_EQ(gl.pixel(48, 32), osg::Vec4ub(0, 0, 255, 255));
    EXPECT_EQ(gl.pixel(32, 32), osg::Vec4ub(0, 0, 0, 255));
}
