// Scene files converted to pageable bounding-volume trees.
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/ValueObject>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHPageRequest.hxx>
#include <zentor/bvh/BVHPager.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>

#include "tests/support/log_recorder.hxx"
#include "tests/support/temp_dir.hxx"

using namespace zentor;

namespace {

// One triangle around `centre` in the plane z = centre.z.
osg::ref_ptr<osg::Geode> triangleAt(const osg::Vec3d& centre, double size = 10)
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(centre + osg::Vec3d(-size, -size, 0));
    v->push_back(centre + osg::Vec3d(size, -size, 0));
    v->push_back(centre + osg::Vec3d(0, size, 0));
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(v.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// The height of the first hit of a vertical segment through (x, y).
double hitZ(BVHNode& node, double x, double y, const osg::Vec3d& offset = osg::Vec3d())
{
    BVHLineSegmentVisitor visitor(ZTVec3<double>(x + offset.x(), y + offset.y(), offset.z() + 1000),
                                  ZTVec3<double>(x + offset.x(), y + offset.y(), offset.z() - 1000));
    node.accept(visitor);
    return visitor.empty() ? NAN : visitor.getPoint().z() - offset.z();
}

template <typename T>
int count(BVHNode* node)
{
    if (!node) return 0;
    int n = dynamic_cast<T*>(node) ? 1 : 0;
    if (auto* group = dynamic_cast<BVHGroup*>(node))
        for (unsigned i = 0; i < group->getNumChildren(); ++i) n += count<T>(group->getChild(i).get());
    return n;
}

template <typename T>
T* first(BVHNode* node)
{
    if (!node) return nullptr;
    if (auto* t = dynamic_cast<T*>(node)) return t;
    if (auto* group = dynamic_cast<BVHGroup*>(node))
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (T* t = first<T>(group->getChild(i).get())) return t;
    return nullptr;
}

class PageNodes : public testing::Test {
protected:
    std::string write(osg::Node& node, const std::string& name)
    {
        const std::string file = dir.path() + "/" + name;
        EXPECT_TRUE(osgDB::writeNodeFile(node, file));
        return file;
    }
    // A paged LOD with a present child at its centre and one file child of
    // range minimum 0; its bound is the user-defined radius.
    osg::ref_ptr<osg::PagedLOD> pagedLOD(double radius, const std::string& fileChild)
    {
        osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
        lod->addChild(triangleAt(osg::Vec3d(0, 0, 5)).get(), 0, 1e30f);
        lod->setFileName(1, fileChild);
        lod->setRange(1, 0, 1e30f);
        lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
        lod->setCenter(osg::Vec3(0, 0, 0));
        lod->setRadius(radius);
        return lod;
    }
    zttest::TempDir dir{"page-nodes"};
};

} // namespace

// Below 30 km a file is converted whole (its paged children read at once)
// in a frame at its centre; from 30 km on its file children become page
// nodes, loaded by a request.
TEST_F(PageNodes, FilesBelowThirtyKilometresAreConvertedWhole)
{
    const std::string child = write(*triangleAt(osg::Vec3d(100, 0, 7)), "child.osg");
    const ZTSharedPtr<BVHNode> whole = BVHPageNodeOSG::load(write(*pagedLOD(29999, child), "small.osg"), nullptr, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(count<BVHPageNode>(whole.get()), 0);
    EXPECT_NEAR(hitZ(*whole, 0, 0), 5, 1e-4);
    EXPECT_NEAR(hitZ(*whole, 100, 0), 7, 1e-4);

    const ZTSharedPtr<BVHNode> paged = BVHPageNodeOSG::load(write(*pagedLOD(30000, child), "large.osg"), nullptr, false);
    ASSERT_TRUE(paged);
    ASSERT_EQ(count<BVHPageNodeOSG>(paged.get()), 1);
    EXPECT_NEAR(hitZ(*paged, 0, 0), 5, 1e-4);

    // The flag converts the large file whole too.
    const ZTSharedPtr<BVHNode> flat = BVHPageNodeOSG::load(dir.path() + "/large.osg", nullptr, true);
    EXPECT_EQ(count<BVHPageNode>(flat.get()), 0);
    EXPECT_NEAR(hitZ(*flat, 100, 0), 7, 1e-4);
}

// Two placed triangles in a small file: converted whole they share one
// static tree; from a page marked to keep structure each transform keeps a
// tree of its own, as inside a larger file.
TEST_F(PageNodes, PagesMarkedToKeepStructureConvertSmallFilesAsTheyStand)
{
    osg::ref_ptr<osg::Group> file = new osg::Group;
    for (const double x : {-50.0, 50.0}) {
        osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(osg::Matrixd::translate(x, 0, 0));
        placed->addChild(triangleAt(osg::Vec3d(0, 0, 3)).get());
        file->addChild(placed.get());
    }
    const std::string child = write(*file, "placed.osg");
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "whole");
        osg::ref_ptr<osg::PagedLOD> lod = pagedLOD(40000, child);
        if (keep) lod->setUserValue(BVHPageNodeOSG::KEEP_STRUCTURE, true);
        BVHPageNodeOSG::_NodeVisitor visitor(false, osg::Matrixd::identity());
        lod->accept(visitor);
        const ZTSharedPtr<BVHNode> tree = visitor.getNode(osg::Matrixd::identity());
        BVHPageNodeOSG* page = first<BVHPageNodeOSG>(tree.get());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->getKeepStructure(), keep);
        ZTSharedPtr<BVHPageRequest> request = page->newRequest();
        request->load();
        request->insert();
        EXPECT_EQ(count<BVHStaticGeometry>(page), keep ? 2 : 1);
        EXPECT_NEAR(hitZ(*page, 50, 0), 3, 1e-4);
        EXPECT_NEAR(hitZ(*page, -50, 0), 3, 1e-4);
    }
}

TEST_F(PageNodes, RequestsInsertWhatCouldBeRead)
{
    const std::string child = write(*triangleAt(osg::Vec3d(100, 0, 7)), "child.osg");
    ZTSharedPtr<BVHPageNodeOSG> page(new BVHPageNodeOSG(
        BVHPageNodeOSG::FileNames{child, dir.path() + "/missing.osg"},
        ZTBoundingSphere(ZTVec3<double>(0, 0, 0), 200), nullptr));
    ZTSharedPtr<BVHPageRequest> request = page->newRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getPageNode(), page.get());
    request->load();
    EXPECT_EQ(page->getNumChildren(), 0u);
    request->insert();
    EXPECT_EQ(page->getNumChildren(), 1u);
    EXPECT_NEAR(hitZ(*page, 100, 0), 7, 1e-4);
    // The bound stays the stored sphere, children or not.
    EXPECT_EQ(page->getBoundingSphere().getRadius(), 200);
}

// A file read whole whose conversion into trees runs out of memory: left
// out with an alert naming it, whether converted on the main thread or on
// the pager's; the other files of the page are converted and the program
// goes on.
TEST_F(PageNodes, FilesWhoseConversionRunsOutOfMemoryAreLeftOut)
{
    // Out of memory where its trees are made, not where it is read.
    class ExhaustingNode : public osg::Group {
    public:
        void accept(osg::NodeVisitor& visitor) override
        {
            if (dynamic_cast<BVHPageNodeOSG::_NodeVisitor*>(&visitor)) throw std::bad_alloc();
            osg::Group::accept(visitor);
        }
    };
    class ExhaustingReader : public osgDB::ReaderWriter {
    public:
        ExhaustingReader() { supportsExtension("ztexhaust", "a scene too large to convert"); }
        ReadResult readNode(const std::string&, const osgDB::Options*) const override
        {
            return ReadResult(new ExhaustingNode, ReadResult::FILE_LOADED);
        }
    };
    static osg::ref_ptr<ExhaustingReader> reader = new ExhaustingReader;
    osgDB::Registry::instance()->addReaderWriter(reader.get());
    const std::string big = dir.path() + "/big.ztexhaust";
    const std::string child = write(*triangleAt(osg::Vec3d(100, 0, 7)), "child.osg");
    const std::string alert = "Out of memory reading " + big + ": the read failed, going on without it";
    auto alerted = [&](zttest::LogRecorder& log) {
        int n = 0;
        for (const auto& entry : log.entries()) n += entry.priority == ZT_ALERT && entry.message == alert;
        return n;
    };

    {
        zttest::LogRecorder log;
        EXPECT_FALSE(BVHPageNodeOSG::load(big, nullptr, false));
        EXPECT_EQ(alerted(log), 1);
    }
    for (const bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "on the pager's thread" : "on the main thread");
        zttest::LogRecorder log;
        ZTSharedPtr<BVHPageNodeOSG> page(new BVHPageNodeOSG(BVHPageNodeOSG::FileNames{big, child},
                                                            ZTBoundingSphere(ZTVec3<double>(0, 0, 0), 200), nullptr));
        BVHPager pager;
        if (paged) {
            ASSERT_TRUE(pager.start());
        }
        pager.use(*page);
        // The request's result arrives when the worker is done with both files.
        while (page->getNumChildren() == 0) {
            pager.update(1000);
            if (page->getNumChildren() == 0) std::this_thread::yield();
        }
        EXPECT_NEAR(hitZ(*page, 100, 0), 7, 1e-4);
        EXPECT_EQ(alerted(log), 1);
        pager.stop();
    }
    osgDB::Registry::instance()->removeReaderWriter(reader.get());
}

TEST_F(PageNodes, PagedLODWithOnlyCoarseFileChildrenMakesNoPageNode)
{
    osg::ref_ptr<osg::PagedLOD> lod = pagedLOD(40000, "whatever.osg");
    lod->setRange(1, 10, 1e30f);
    const ZTSharedPtr<BVHNode> node = BVHPageNodeOSG::load(write(*lod, "coarse.osg"), nullptr, false);
    ASSERT_TRUE(node);
    EXPECT_EQ(count<BVHPageNode>(node.get()), 0);
}

TEST_F(PageNodes, AbsoluteTransformsAndMissingProxyFilesContributeNothing)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(triangleAt(osg::Vec3d(0, 0, 5)).get());
    osg::ref_ptr<osg::MatrixTransform> absolute = new osg::MatrixTransform(osg::Matrix::translate(0, 0, 50));
    absolute->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    absolute->addChild(triangleAt(osg::Vec3d(0, 0, 0)).get());
    root->addChild(absolute.get());
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->setFileName(0, dir.path() + "/missing.osg");
    root->addChild(proxy.get());

    const ZTSharedPtr<BVHNode> node = BVHPageNodeOSG::load(write(*root, "mixed.osg"), nullptr, false);
    ASSERT_TRUE(node);
    EXPECT_NEAR(hitZ(*node, 0, 0), 5, 1e-4);
}

TEST_F(PageNodes, SingularTransformsAreSkipped)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(triangleAt(osg::Vec3d(0, 0, 5)).get());
    osg::ref_ptr<osg::MatrixTransform> flat = new osg::MatrixTransform(osg::Matrix::scale(1, 1, 0));
    flat->addChild(triangleAt(osg::Vec3d(0, 0, 20)).get());
    root->addChild(flat.get());
    for (bool flatten : {false, true}) {
        SCOPED_TRACE(flatten);
        const ZTSharedPtr<BVHNode> node = BVHPageNodeOSG::load(write(*root, "singular.osg"), nullptr, flatten);
        ASSERT_TRUE(node);
        EXPECT_NEAR(hitZ(*node, 0, 0), 5, 1e-4);
    }
}

// A file that pages in itself would be read without end when converted
// whole: the second read is left empty, and said so.
TEST_F(PageNodes, FileReadingItselfIsLeftEmpty)
{
    const std::string file = dir.path() + "/self.osg";
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(triangleAt(osg::Vec3d(0, 0, 5)).get());
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->setFileName(0, file);
    // Left to the converter: read at once, the file reader itself would
    // follow the reference without end.
    proxy->setLoadingExternalReferenceMode(osg::ProxyNode::DEFER_LOADING_TO_DATABASE_PAGER);
    root->addChild(proxy.get());
    write(*root, "self.osg");

    zttest::LogRecorder log;
    const ZTSharedPtr<BVHNode> node = BVHPageNodeOSG::load(file, nullptr, true);
    ASSERT_TRUE(node);
    EXPECT_NEAR(hitZ(*node, 0, 0), 5, 1e-4);
    bool said = false;
    for (const auto& entry : log.entries()) said = said || entry.message.find("already being read") != std::string::npos;
    EXPECT_TRUE(said);
}

// Far from the earth's centre a file is stored in its local horizontal
// frame; nearer than 1000 km it is only moved to its centre.
TEST_F(PageNodes, LocalFramesKeepVerticesSmall)
{
    for (const osg::Vec3d& centre : {osg::Vec3d(5000, 0, 0), osg::Vec3d(4.3e6, 6.3e5, 4.6e6)}) {
        SCOPED_TRACE(centre.length());
        const ZTSharedPtr<BVHNode> node = BVHPageNodeOSG::load(write(*triangleAt(centre), "far.osg"), nullptr, false);
        auto* transform = dynamic_cast<BVHTransform*>(node.get());
        ASSERT_TRUE(transform);
        const ZTMatrix4d& m = transform->getToWorldTransform();
        const bool rotated = m(0, 1) != 0 || m(0, 2) != 0 || m(1, 0) != 0;
        EXPECT_EQ(rotated, centre.length() > 1e6);
        EXPECT_NEAR(hitZ(*node, 0, 0, centre), 0, 1e-3);
    }
}

TEST(PageNodeVisitor, OneNodeComesBackItselfTwoInAGroup)
{
    BVHPageNodeOSG::_NodeVisitor none(false, osg::Matrixd::identity());
    EXPECT_FALSE(none.getNode(osg::Matrixd::identity()));

    BVHPageNodeOSG::_NodeVisitor one(false, osg::Matrixd::identity());
    triangleAt(osg::Vec3d())->accept(one);
    ZTSharedPtr<BVHNode> single = one.getNode(osg::Matrixd::identity());
    EXPECT_TRUE(dynamic_cast<BVHStaticGeometry*>(single.get()));

    osg::ref_ptr<osg::Group> two = new osg::Group;
    two->addChild(new osg::Group);
    two->getChild(0)->asGroup()->addChild(triangleAt(osg::Vec3d()).get());
    two->addChild(new osg::Group);
    two->getChild(1)->asGroup()->addChild(triangleAt(osg::Vec3d(50, 0, 0)).get());
    BVHPageNodeOSG::_NodeVisitor both(false, osg::Matrixd::identity());
    two->accept(both);
    ZTSharedPtr<BVHNode> group = both.getNode(osg::Matrixd::identity());
    ASSERT_TRUE(dynamic_cast<BVHGroup*>(group.get()));
}
