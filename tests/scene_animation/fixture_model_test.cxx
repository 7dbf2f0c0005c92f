// The animated fixture model: animated.xml read through the model registry,
// its XML reader loading animated.ac and applying the animation elements in
// document order (one report per bad element).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <osg/AlphaFunc>
#include <osg/FrameStamp>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/UpdateVisitor>

#include <support/cull_setup.hxx>
#include <support/failure_recorder.hxx>
#include <support/log_recorder.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

const std::string kDir = std::string(ZT_TEST_DATA_DIR) + "/models/animated/";

struct ActiveNames : osg::NodeVisitor {
    ActiveNames() : osg::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}
    std::set<std::string> seen;
    void apply(osg::Node& node) override
    {
        seen.insert(node.getName());
        traverse(node);
    }
};

// Every node of the tree as "class name".
struct AllNodes : osg::NodeVisitor {
    AllNodes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    std::vector<std::string> seen;
    void apply(osg::Node& node) override
    {
        seen.push_back(std::string(node.className()) + " " + node.getName());
        traverse(node);
    }
};

struct Fixture {
    osg::ref_ptr<osg::Node> model;
    ZTSharedPtr<ZTPropertyNode> props{new ZTPropertyNode};
    const std::string path = kDir + "animated.xml";

    Fixture()
    {
        // Through the model registry (which turns the AC file's y-up axes to
        // z up) with the fixture's property root, each test with a model of
        // its own.
        zentor::ModelRegistry::instance();
        // Loaded models get their effects, from the data tree.
        static const bool dataTree = [] {
            osgDB::Registry::instance()->getDataFilePathList().push_back(ZT_DATA_DIR);
            return true;
        }();
        (void)dataTree;
        osg::ref_ptr<zentor::ZTReaderWriterOptions> options = zentor::ZTReaderWriterOptions::createFrom(nullptr);
        options->setPropertyRoot(props.get());
        options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
        model = osgDB::readNodeFile(path, options.get());
    }
    osg::Group* find(const std::string& name)
    {
        FindGroupVisitor v(name);
        model->accept(v);
        return v.getGroup();
    }
    osg::Vec3d mapped(const std::string& name, const osg::Vec3d& p)
    {
        return p * osg::computeLocalToWorld(find(name)->getParentalNodePaths().at(0));
    }
    void update()
    {
        osgUtil::UpdateVisitor visitor;
        model->accept(visitor);
    }
};

void expectVec(const osg::Vec3d& a, const osg::Vec3d& b)
{
    EXPECT_NEAR((a - b).length(), 0, 1e-6) << a.x() << " " << a.y() << " " << a.z();
}

} // namespace

TEST(FixtureModel, EveryElementApplies)
{
    zttest::LogRecorder log;
    zttest::FailureRecorder failures;
    Fixture f;
    ASSERT_TRUE(f.model);
    ASSERT_EQ(f.model->asGroup()->getNumChildren(), 9u);

    // Each element has left its node, once (the elements without a name are
    // named after their type and place in the file).
    AllNodes all;
    f.model->accept(all);
    for (const char* node :
         {"LOD lod:range:", "ZTRotAnimTransform door-rotate", "ZTTranslateTransform slider-move",
          "Group noshadow:", "ConditionNode condition:lamp-switch",
          "ZTSpinAnimTransform fan-spin", "Switch timed:", "ZTTranslateTransform marker-move",
          "ZTScaleTransform scale:", "Switch blend:", "Group marker-group",
          "ZTDistScaleAnimation::Transform dist-scale:", "ZTFlashAnimation::Transform flash:",
          "ZTBillboardAnimation::Transform billboard:", "Group textranslate:",
          "Group texrotate:", "Group textrapezoid:", "Group texmultiple:"}) {
        std::size_t n = 0;
        for (const std::string& seen : all.seen) n += seen.rfind(node, 0) == 0;
        EXPECT_EQ(n, 1u) << node;
    }
    // The alpha test is the lamp's state.
    const osg::StateSet* lampState = f.find("lamp")->getStateSet();
    ASSERT_NE(lampState, nullptr);
    const auto* alpha =
        dynamic_cast<const osg::AlphaFunc*>(lampState->getAttribute(osg::StateAttribute::ALPHAFUNC));
    ASSERT_NE(alpha, nullptr);
    EXPECT_FLOAT_EQ(alpha->getReferenceValue(), 0.01f);

    // The one bad element, the missing object, is reported once.
    EXPECT_EQ(log.matching("Could not find at least one of the following objects for animation: "
                           "'nosuch' in file: " +
                           f.path)
                  .size(),
              1u);
    EXPECT_EQ(log.matching("Could not find at least one of the following objects").size(), 1u);
    const auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].details.find("'nosuch'"), std::string::npos) << reports[0].details;
}

TEST(FixtureModel, DoorSliderLampAndFan)
{
    Fixture f;
    ASSERT_TRUE(f.model);
    // The door turns about its door-axis line, (1, 0, 0) to (3, 0, 0).
    f.props->setDoubleValue("controls/door", 90);
    f.props->setDoubleValue("controls/slider", 1);
    f.update();
    expectVec(f.mapped("door", osg::Vec3d(2, 1, 0)), osg::Vec3d(2, 0, -1));
    // The slider moves by the whole 2 m of its axis line.
    EXPECT_NEAR((f.mapped("slider", osg::Vec3d(0, 4, 0)) - osg::Vec3d(0, 4, 0)).length(), 2, 1e-6);

    ActiveNames off;
    f.model->accept(off);
    EXPECT_EQ(off.seen.count("lamp"), 0u);
    EXPECT_EQ(off.seen.count("door"), 1u);
    f.props->setBoolValue("controls/lamp", true);
    ActiveNames on;
    f.model->accept(on);
    EXPECT_EQ(on.seen.count("lamp"), 1u);

    // 60 rpm, culled at 0 s and 0.25 s: a quarter turn.
    f.props->setDoubleValue("controls/fan-rpm", 60);
    osg::Node* spin = nullptr;
    const osg::NodePathList paths = f.find("fan")->getParentalNodePaths();
    for (osg::Node* n : paths.at(0))
        if (dynamic_cast<SpinAnimCallback*>(n->getCullCallback())) spin = n;
    ASSERT_NE(spin, nullptr);
    // The whole model culled, in a view that holds it.
    osg::ref_ptr<zentor::EffectCullVisitor> cull = new zentor::EffectCullVisitor;
    zttest::CullSetup setup(-20, 20, -20, 20);
    for (double t : {0.0, 0.25}) {
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setSimulationTime(t);
        cull->setFrameStamp(stamp.get());
        setup.cull(cull.get(), f.model.get());
    }
    EXPECT_NEAR(static_cast<ZTRotateTransform*>(spin)->getAngle(), M_PI / 2, 1e-12);
    // The axis lines served and are hidden.
    EXPECT_EQ(f.model->asGroup()->getChild(0)->getName(), "door-axis");
    EXPECT_EQ(f.model->asGroup()->getChild(0)->getNodeMask(), 0u);
}
