// Effects built and validated from several threads at once: loader threads
// building equal effects with property-bound uniforms while the update
// thread binds listeners, and cull threads asking for validity while
// another thread resets it.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <osg/GraphicsContext>
#include <osg/Program>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/material/UniformFactory.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "../scene_effects/effect_test_support.hxx"

using namespace zentor;

namespace {

ZTSharedPtr<ZTPropertyNode> tree(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), root.get(), 0, true);
    return root;
}

const char* derivedEffect =
    "<inherits-from>Effects/model-default</inherits-from>"
    "<parameters><material><diffuse><use>/test/colour</use></diffuse></material></parameters>";

TEST(EffectThreads, LoadersShareEffectsProgramsAndListenersWhileUpdatesBind)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(root.get());
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    options->setPropertyRoot(root.get());

    constexpr int kRounds = 20;
    std::vector<osg::ref_ptr<Effect>> built[2];
    std::atomic<bool> loading{true};
    auto loader = [&](int id) {
        for (int i = 0; i < kRounds; ++i) {
            ZTSharedPtr<ZTPropertyNode> t = tree(derivedEffect);
            built[id].push_back(makeEffectFromProperties(t.get(), true, options.get()));
        }
    };
    std::thread first(loader, 0), second(loader, 1);
    std::thread update([&] {
        while (loading.load()) {
            UniformFactoryImpl::instance().updateListeners(root.get());
            root->setDoubleValue("test/colour/x", 0.5);
            std::this_thread::yield();
        }
    });
    first.join();
    second.join();
    loading = false;
    update.join();
    UniformFactoryImpl::instance().updateListeners(root.get());

    ASSERT_FALSE(built[0].empty());
    Effect* effect = built[0][0].get();
    ASSERT_NE(effect, nullptr);
    for (const auto& list : built)
        for (const auto& e : list) EXPECT_EQ(e.get(), effect);
    ASSERT_EQ(effect->techniques.size(), 1u);
    ASSERT_EQ(effect->techniques[0]->passes.size(), 1u);
    EXPECT_NE(effect->techniques[0]->passes[0]->getAttribute(osg::StateAttribute::PROGRAM), nullptr);

    // One uniform, bound by one listener that was activated once.
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);
    for (const char* c : {"x", "y", "z", "w"})
        EXPECT_EQ(root->getNode(std::string("test/colour/") + c)->nListeners(), 1) << c;
    ZTModelLib::setPropertyRoot(nullptr);
}

// Runs and drops every operation queued on the context, as its graphics
// thread does.
void runQueued(osg::GraphicsContext* gc)
{
    std::list<osg::ref_ptr<osg::Operation>> ops;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(*gc->getOperationsMutex());
        ops.swap(gc->getOperationsQueue());
    }
    for (auto& op : ops)
        if (auto* g = dynamic_cast<osg::GraphicsOperation*>(op.get())) (*g)(gc);
}

TEST(EffectThreads, CullThreadsQueueOneValidationPerResetWhileResetsRace)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(root.get());
    root->setBoolValue("test/on", true);
    ZTSharedPtr<ZTPropertyNode> t =
        tree("<name>threads</name><technique><predicate><property>/test/on</property></predicate>"
             "<pass/></technique>");
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    osg::ref_ptr<Effect> effect = makeEffectFromProperties(t.get(), true, options.get());
    ASSERT_TRUE(effect.valid());
    Technique* technique = effect->techniques.at(0).get();
    osg::ref_ptr<zttest::FakeContext> gc = new zttest::FakeContext(0);

    auto cull = [&] {
        osg::RenderInfo info(gc->getState(), nullptr);
        for (int i = 0; i < 200; ++i) technique->checkValid(info);
    };

    // Between two resets the cull threads queue exactly one validation.
    for (int round = 0; round < 10; ++round) {
        root->setBoolValue("test/on", round % 2 == 0);
        std::thread a(cull), b(cull), c(cull);
        a.join();
        b.join();
        c.join();
        EXPECT_EQ(gc->queued(), 1u) << round;
        runQueued(gc.get());
        EXPECT_EQ(technique->currentValidity(0u),
                  round % 2 == 0 ? Technique::StatusValid : Technique::StatusInvalid);
    }

    // Resets racing with cull threads and the graphics thread.
    std::atomic<bool> running{true};
    std::thread resetter([&] {
        for (int i = 0; i < 200; ++i) root->setBoolValue("test/on", i % 2 == 0);
        running = false;
    });
    std::thread graphics([&] {
        while (running.load()) runQueued(gc.get());
    });
    std::thread a(cull), b(cull);
    a.join();
    b.join();
    resetter.join();
    graphics.join();
    runQueued(gc.get());
    const int status = technique->currentValidity(0u);
    EXPECT_TRUE(status >= Technique::StatusUnevaluated && status <= Technique::StatusValid);
    ZTModelLib::setPropertyRoot(nullptr);
}

} // namespace
