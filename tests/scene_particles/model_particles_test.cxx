// Particle systems of a model file (tests/data/models/particles): read by
// the XML model loader in this process and by the scene probe, and not built
// while particles are disabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osgParticle/ModularEmitter>

#include <scene_particles/particle_host.hxx>
#include <support/run_process.hxx>
#include <zentor/scene/model/modellib.hxx>

using zentor::ParticlesGlobalManager;

namespace {

// Loads one model file through the XML loader and checks the emitters it yields, first in this
// process and then in the printed scene graph of a separate probe process. The in-process tests
// share a fixture that drops the manager singleton around each test and hands the loader a new
// property tree. A visitor then collects the transforms that carry an emitter, and host frames run
// their update callbacks, so a property change shows up in an emitter after the next step.
const std::string kModel = std::string(ZT_TEST_DATA_DIR) + "/models/particles/particles.xml";

struct FindTransforms : osg::NodeVisitor {
    std::vector<osg::MatrixTransform*> found;
    FindTransforms() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::MatrixTransform& t) override
    {
        // The child count guards getChild(0) on an empty transform. Only the first child is looked
        // at, because the emitter comes before the geode or the program.
        if (t.getNumChildren() && dynamic_cast<osgParticle::ModularEmitter*>(t.getChild(0)))
            found.push_back(&t);
        // A transform is recorded before its children are visited, so the result follows the order
        // of the scene graph, which the order check on the names relies on.
        traverse(t);
    }
};

std::vector<osg::MatrixTransform*> particleTransforms(osg::Node* model)
{
    FindTransforms find;
    model->accept(find);
    // The pointers own nothing and are good only while the caller holds the model.
    return find.found;
}

class ModelParticles : public ::testing::Test {
protected:
    void SetUp() override { ParticlesGlobalManager::destroyInstance(); }
    void TearDown() override { ParticlesGlobalManager::destroyInstance(); }
    ZTSharedPtr<ZTPropertyNode> props{new ZTPropertyNode};
};

} // namespace

TEST_F(ModelParticles, LoaderBuildsEverySystemInFileOrder)
{
    osg::ref_ptr<osg::Node> model = ZTModelLib::loadModel(kModel, props.get());
    ASSERT_TRUE(model);
    const auto systems = particleTransforms(model.get());
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0]->getName(), "smoke");
    EXPECT_EQ(systems[1]->getName(), "particle align");
    // The texture is found beside the model.
    auto* emitter = static_cast<osgParticle::ModularEmitter*>(systems[0]->getChild(0));
    const osg::StateSet* ss = emitter->getParticleSystem()->getStateSet();
    ASSERT_TRUE(ss);
    const auto* texture =
        dynamic_cast<const osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(texture && texture->getImage());
    const std::string file = texture->getImage()->getFileName();
    EXPECT_EQ(file.substr(file.size() - std::string("particles/smoke.png").size()),
              "particles/smoke.png");

    // The trail runs on the model's properties: off until /controls/trail.
    zttest::ParticleHost host;
    host.scene->addChild(model.get());
    auto* trail = static_cast<osgParticle::ModularEmitter*>(systems[1]->getChild(0));
    auto* counter = dynamic_cast<osgParticle::RandomRateCounter*>(trail->getCounter());
    ASSERT_TRUE(counter);
    props->setDoubleValue("/controls/trail-rate", 6);
    host.step();
    host.step();
    EXPECT_EQ(counter->getRateRange().maximum, 0.0f);
    props->setBoolValue("/controls/trail", true);
    host.step();
    // A driven rate runs from the value to the value plus its extra range, so a rate of 6 with a
    // maximum of 9 means an extra range of 3.
    EXPECT_EQ(counter->getRateRange().minimum, 6.0f);
    EXPECT_EQ(counter->getRateRange().maximum, 9.0f);
    // Its frame is under the common root.
    EXPECT_EQ(ParticlesGlobalManager::instance()->getCommonRoot()->getNumChildren(), 2u);
}

TEST_F(ModelParticles, NoneWhileDisabled)
{
    zttest::ParticleHost host;
    ZTPropertyNode* enabled = props->getNode("/sim/rendering/particles", true);
    enabled->setBoolValue(false);
    ParticlesGlobalManager::instance()->setEnableSwitch(enabled);
    host.step();
    osg::ref_ptr<osg::Node> model = ZTModelLib::loadModel(kModel, props.get());
    ASSERT_TRUE(model);
    EXPECT_TRUE(particleTransforms(model.get()).empty());
    // The model has to be loaded again: the one above was built without emitters.
    enabled->setBoolValue(true);
    host.step();
    model = ZTModelLib::loadModel(kModel, props.get());
    EXPECT_EQ(particleTransforms(model.get()).size(), 2u);
}

TEST(SceneProbeParticles, AlignTransformWithItsEmitter)
{
    const auto r = zttest::runProcess(ZT_SCENEPROBE, {"--masks", "--time", "0", "--time", "0.1", kModel});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    MatrixTransform \"smoke\" mask=0xffffffff\n"
                         "      ModularEmitter \"\" mask=0xffffffff\n"
                         "      Geode \"\" mask=0xffffffff\n"
                         "        ParticleSystem \"\"\n"),
              std::string::npos)
        << r.out;
    // The third line is the program and not a geode, because this system's geode hangs in its
    // world frame.
    EXPECT_NE(r.out.find("    MatrixTransform \"particle align\" mask=0xffffffff\n"
                         "      ModularEmitter \"\" mask=0xffffffff\n"
                         "      FluidProgram \"\" mask=0xffffffff\n"),
              std::string::npos)
        << r.out;
}
