// The animated fixture model: animated.ac read through the model registry,
// with the animation elements of animated.xml applied in document order as
// the XML model loader applies them (one report per bad element).
#include <gtest/gtest.h>

#include <cmath>

#include <osg/FrameStamp>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/CullVisitor>
#include <osgUtil/UpdateVisitor>

#include <scene_animation/animation_support.hxx>
#include <support/log_recorder.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>

using zttest::EffectCullVisitor;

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

struct Fixture {
    osg::ref_ptr<osg::Node> model;
    ZTSharedPtr<ZTPropertyNode> props{new ZTPropertyNode};
    ZTSharedPtr<ZTPropertyNode> wrapper{new ZTPropertyNode};
    ZTAnimationData data;
    int applied = 0;

    Fixture()
    {
        // Through the model registry (which turns the file's y-up axes to
        // z up), each test with a model of its own.
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
        model = osgDB::readNodeFile(kDir + "animated.ac", options.get());
        readProperties(ZTPath(kDir + "animated.xml"), wrapper.get());
        data.node = model.get();
        data.modelRoot = props.get();
        data.path = kDir + "animated.xml";
    }
    void animate()
    {
        for (const auto& element : wrapper->getChildren("animation")) {
            data.configNode = element.get();
            if (ZTAnimation::animate(data)) ++applied;
            ++data.index;
        }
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
    Fixture f;
    ASSERT_TRUE(f.model);
    ASSERT_EQ(f.model->asGroup()->getNumChildren(), 9u);
    zttest::LogRecorder log;
    f.animate();
    EXPECT_EQ(f.applied, 20);
    EXPECT_EQ(log.matching("Could not find at least one of the following objects for animation: "
                           "'nosuch' in file: " +
                           f.data.path)
                  .size(),
              1u);
    EXPECT_EQ(log.matching("Could not find at least one of the following objects").size(), 1u);
}

TEST(FixtureModel, DoorSliderLampAndFan)
{
    Fixture f;
    f.animate();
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
    EffectCullVisitor cull;
    for (double t : {0.0, 0.25}) {
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setSimulationTime(t);
        cull.setFrameStamp(stamp.get());
        (*dynamic_cast<SpinAnimCallback*>(spin->getCullCallback()))(spin, &cull);
    }
    EXPECT_NEAR(static_cast<ZTRotateTransform*>(spin)->getAngle(), M_PI / 2, 1e-12);
    // The axis lines served and are hidden.
    EXPECT_EQ(f.model->asGroup()->getChild(0)->getName(), "door-axis");
    EXPECT_EQ(f.model->asGroup()->getChild(0)->getNodeMask(), 0u);
}
