// Four threads load the same XML wrapper (auto-tooltips on, so they share the
// tooltip counter) and the same glb model through the model registry: every
// thread gets the same graph, and nothing races.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <osg/Geode>
#include <osg/Group>

#include <scene_gltf/gltf_writer.hxx>
#include <support/scoped_env.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/ModelWrapperPrep.hxx>
#include <zentor/scene/model/modellib.hxx>

namespace {

void dump(std::ostream& out, const osg::Node* node, int depth)
{
    out << std::string(depth, ' ') << node->className() << " '" << node->getName() << "'";
    if (const osg::Geode* geode = node->asGeode()) out << " drawables=" << geode->getNumDrawables();
    out << "\n";
    if (const osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) dump(out, group->getChild(i), depth + 1);
}

std::string dumpText(const osg::Node* node)
{
    if (!node) return "(none)";
    std::ostringstream out;
    dump(out, node, 0);
    return out.str();
}

} // namespace

TEST(ModelReadersTsan, WrapperAndGLBOnFourThreads)
{
    const std::string models = std::string(ZT_TEST_DATA_DIR) + "/models";
    zttest::TempDir dir("zt-readers-tsan");
    gltftest::triangle().writeGLB(dir / "tri.glb");
    zttest::ScopedCwd cwd(dir.path()); // the wrapper's debug-outfile lands here
    zentor::ModelRegistry::instance();
    osgDB::Registry::instance()->getDataFilePathList().push_back(ZT_DATA_DIR);
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // One load of each first, on this thread: the core archive is not
    // instrumented, so the first-use initialisation of its function-local
    // statics would look like a race with their later use.
    const std::string warmWrapper = dumpText(
        ZTModelLib::loadModel(models + "/wrapper.xml", root.get(), nullptr, false, true, 0).get());
    const std::string warmGLB = dumpText(ZTModelLib::loadModel(dir / "tri.glb", root.get()).get());
    const int32_t tooltipsBefore = zentor::autoTooltipCount();

    // The loaded graphs are kept until every thread is done: the last release
    // of an object happens inside OpenSceneGraph's uninstrumented libraries,
    // so a release on one thread racing a cache update on another would be
    // reported whether or not it races (see tsan.supp).
    constexpr int kThreads = 4;
    std::vector<std::string> wrappers(kThreads), glbs(kThreads);
    std::vector<osg::ref_ptr<osg::Node>> kept(2 * kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            kept[2 * t] = ZTModelLib::loadModel(models + "/wrapper.xml", root.get(), nullptr, false, true, 0);
            wrappers[t] = dumpText(kept[2 * t].get());
            kept[2 * t + 1] = ZTModelLib::loadModel(dir / "tri.glb", root.get());
            glbs[t] = dumpText(kept[2 * t + 1].get());
        });
    for (auto& thread : threads) thread.join();
    kept.clear();

    EXPECT_NE(wrappers[0].find("Switch 'submodel condition switch:"), std::string::npos) << wrappers[0];
    EXPECT_NE(glbs[0].find("EffectGeode '' drawables=1"), std::string::npos) << glbs[0];
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrappers[t], warmWrapper);
        EXPECT_EQ(glbs[t], warmGLB);
    }
    // One tooltip per load: each counted once.
    EXPECT_EQ(zentor::autoTooltipCount() - tooltipsBefore, kThreads);
    EXPECT_TRUE(zttest::TempDir::exists(dir / "wrapper-debug.osg"));
}
