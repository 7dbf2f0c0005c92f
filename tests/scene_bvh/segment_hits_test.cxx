// Ground queries against the trees the build hangs on a loaded model must
// find what the scene graph's own intersector finds.
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Transform>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHNode.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include <tests/support/bvh_trees.hxx>

using namespace zentor;
using zttest::castThroughTrees;
using zttest::Hit;
using zttest::TreeCollector;

namespace {

// An AC model: a rough 16 x 16 heightfield and, moved by its "loc", a cloud
// of random triangles above it (the loader moves its vertices by the "loc").
std::string randomModel(std::mt19937& rng)
{
    // Ground heights stay within 0 to 4. A cloud vertex is a centre at 5 to 15, up to 3 of spread
    // and 2 from the "loc", so it ends between 4 and 20, at or above the ground.
    std::uniform_real_distribution<double> height(0, 4), any(-20, 20), up(5, 15);
    std::ostringstream ac;
    ac.precision(9);
    ac << "AC3Db\n"
       << "MATERIAL \"m\" rgb 1 1 1  amb 1 1 1  emis 0 0 0  spec 0 0 0  shi 0  trans 0\n"
       << "OBJECT world\nkids 2\n";

    // 16 cells of 2.5 span -20 to 20 on each axis, which takes 17 x 17 = 289 vertices and 512
    // triangles.
    const int n = 16;
    ac << "OBJECT poly\nname \"ground\"\nnumvert " << (n + 1) * (n + 1) << "\n";
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) ac << (i * 2.5 - 20) << " " << height(rng) << " " << (j * 2.5 - 20) << "\n";
    ac << "numsurf " << 2 * n * n << "\n";
    // Writes one triangle: each corner is a vertex index followed by texture coordinates of zero.
    auto tri = [&ac](int a, int b, int c) {
        ac << "SURF 0x10\nmat 0\nrefs 3\n" << a << " 0 0\n" << b << " 0 0\n" << c << " 0 0\n";
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // p is the cell's first corner; a row holds n + 1 = 17 vertices. For i = 2, j = 1, p
            // is 19 and the cell becomes triangles 19, 36, 20 and 20, 36, 37, which share the
            // diagonal from 20 to 36 and leave no gap.
            const int p = j * (n + 1) + i;
            tri(p, p + n + 1, p + 1);
            tri(p + 1, p + n + 1, p + n + 2);
        }
    ac << "kids 0\n";

    const int m = 60;
    ac << "OBJECT poly\nname \"cloud\"\nloc 1.5 2 -3\nnumvert " << 3 * m << "\n";
    // Each triangle has three vertices of its own, scattered at most 3 per axis around a common
    // centre, so the triangles are small and face in random directions.
    for (int k = 0; k < m; ++k) {
        const double cx = any(rng), cy = up(rng), cz = any(rng);
        std::uniform_real_distribution<double> d(-3, 3);
        for (int v = 0; v < 3; ++v) ac << cx + d(rng) << " " << cy + d(rng) << " " << cz + d(rng) << "\n";
    }
    ac << "numsurf " << m << "\n";
    for (int k = 0; k < m; ++k) tri(3 * k, 3 * k + 1, 3 * k + 2);
    ac << "kids 0\n";
    return ac.str();
}

// The reference answer. The intersector keeps its intersections sorted by their distance along the
// segment, so the first is the nearest to start. The point is taken in world coordinates because
// half of the scene hangs below a transform.
Hit castThroughScene(osg::Node& root, const osg::Vec3d& start, const osg::Vec3d& end)
{
    osg::ref_ptr<osgUtil::LineSegmentIntersector> lsi = new osgUtil::LineSegmentIntersector(start, end);
    osgUtil::IntersectionVisitor iv(lsi.get());
    root.accept(iv);
    Hit hit;
    if (lsi->containsIntersections()) hit = {true, lsi->getFirstIntersection().getWorldIntersectPoint()};
    return hit;
}

} // namespace

// Each model file is read afresh for both build modes, so trees hung on the nodes in the first
// mode cannot turn up in the second.
TEST(BoundingVolumeBuildVisitor, SegmentHitsEqualTheSceneIntersector)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(ZT_BINARY_DIR) / "tests" / "scene_bvh" / "segment_hits";
    fs::create_directories(dir);

    // A fixed seed makes a failing segment come up again on the next run.
    std::mt19937 rng(2718);
    for (int model = 0; model < 2; ++model) {
        const fs::path file = dir / ("model" + std::to_string(model) + ".ac");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the plug-in reads it.
        std::ofstream(file) << randomModel(rng);
        for (bool leafs : {true, false}) {
            // Straight from the AC plug-in, past any read-file callback (the
            // model registry would build trees of its own).
            osgDB::ReaderWriter* ac = osgDB::Registry::instance()->getReaderWriterForExtension("ac");
            ASSERT_NE(ac, nullptr);
            osg::ref_ptr<osg::Node> model = ac->readNode(file.string()).getNode();
            ASSERT_TRUE(model.valid()) << file;
            // The model twice: as loaded, and turned and moved by a transform.
            osg::ref_ptr<osg::Group> root = new osg::Group;
            root->addChild(model.get());
            // OSG matrices apply from left to right: the copy is turned first and then shifted by
            // (30, -2, 5).
            osg::ref_ptr<osg::MatrixTransform> moved = new osg::MatrixTransform(
                osg::Matrixd::rotate(0.3, osg::Vec3d(0.2, 1, 0.1)) * osg::Matrixd::translate(30, -2, 5));
            moved->addChild(model.get());
            root->addChild(moved.get());
            BoundingVolumeBuildVisitor build(leafs);
            root->accept(build);
            TreeCollector collector;
            root->accept(collector);
            ASSERT_FALSE(collector.trees.empty());

            // The range -25 to 55 covers both copies. Starts at 20 or higher lie at or above the
            // top of the unturned one, and its ground is at 0 or higher, so a vertical segment
            // over that ground passes right through it.
            std::uniform_real_distribution<double> xz(-25, 55), high(20, 30), low(-5, 0);
            int hits = 0;
            for (int k = 0; k < 400; ++k) {
                // Half straight down like a ground query, half slanting up or down.
                const osg::Vec3d start(xz(rng), high(rng), xz(rng));
                // In each run of four, k = 1 and 3 go straight down, k = 2 slants down, and k = 0
                // ends at 20 to 30, above the unturned copy, which supplies misses as well as
                // hits.
                const osg::Vec3d end = k % 2 ? osg::Vec3d(start.x(), low(rng), start.z())
                                             : osg::Vec3d(xz(rng), k % 4 ? low(rng) : high(rng), xz(rng));
                const Hit ours = castThroughTrees(collector.trees, start, end);
                const Hit theirs = castThroughScene(*root, start, end);
                ASSERT_EQ(ours.hit, theirs.hit) << "model " << model << " segment " << k << (leafs ? " leafs" : " groups");
                if (!ours.hit) continue;
                ++hits;
                // The two casts need not round alike, so the nearest points are compared with a
                // tolerance.
                EXPECT_LT((ours.point - theirs.point).length(), 1e-4)
                    << "model " << model << " segment " << k << (leafs ? " leafs" : " groups");
            }
            // Without this, two casts that both missed everything would pass.
            EXPECT_GT(hits, 100);
            // The two objects of the model are each reached along two paths, giving 2 x 2 = 4
            // trees in leaf mode.
            EXPECT_EQ(collector.trees.size(), leafs ? 4u : 2u) << "each geode, or the root and the transform";
        }
    }
}
