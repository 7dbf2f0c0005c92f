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
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/ShaderProgramBuilder.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/material/UniformFactory.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "../scene_effects/effect_test_support.hxx"

using namespace zentor;

namespace {

// Wraps a fragment in the XML header and root element that readProperties parses. Each call gives
// a separate tree, so two calls with one text yield equal trees, not the same one.
ZTSharedPtr<ZTPropertyNode> tree(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), root.get(), 0, true);
    return root;
}

// Two derived effects of model-default: other colours, the same shaders.
const char* derivedEffects[] = {
    "<inherits-from>Effects/model-default</inherits-from>"
    "<parameters><material><diffuse><use>/test/colour</use></diffuse></material></parameters>",
    "<inherits-from>Effects/model-default</inherits-from>"
    "<parameters><material><diffuse><use>/test/other</use></diffuse></material></parameters>",
};

// Uses at(), so an effect without a technique or pass throws instead of reading out of range. The
// pointer is borrowed from the pass and is meant for comparing.
const osg::StateAttribute* programOf(const Effect* effect)
{
    return effect->techniques.at(0)->passes.at(0)->getAttribute(osg::StateAttribute::PROGRAM);
}

TEST(EffectThreads, LoadersShareEffectsProgramsAndListenersWhileUpdatesBind)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(root.get());
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    options->setPropertyRoot(root.get());

    // Twenty rounds on two threads make 40 builds of each tree, all of which must end in one
    // effect.
    constexpr int kRounds = 20;
    // built[thread][tree]
    std::vector<osg::ref_ptr<Effect>> built[2][2];
    std::atomic<bool> loading{true};
    // The thread's id shifts the order: thread 0 builds tree 0 then 1, thread 1 builds tree 1 then
    // 0. So both trees are asked for by both threads in every round.
    auto loader = [&](int id) {
        for (int i = 0; i < kRounds; ++i)
            for (int k = 0; k < 2; ++k) {
                // A new tree each time, so effects can be shared only by comparing contents, not
                // by the address of the tree.
                ZTSharedPtr<ZTPropertyNode> t = tree(derivedEffects[(k + id) % 2]);
                // Each loader appends only to its own built[id], so the vectors need no lock; they
                // are read after the joins.
                built[id][(k + id) % 2].push_back(makeEffectFromProperties(t.get(), true, options.get()));
            }
    };
    std::thread first(loader, 0), second(loader, 1);
    std::thread update([&] {
        while (loading.load()) {
            // Listeners are bound here while the loaders are still creating the uniforms that need
            // them, and the write below changes a property that those uniforms follow.
            UniformFactoryImpl::instance().updateListeners(root.get());
            root->setDoubleValue("test/colour/x", 0.5);
            std::this_thread::yield();
        }
    });
    first.join();
    second.join();
    // Cleared after both loaders have ended, so the updates overlap the whole of the loading.
    loading = false;
    update.join();
    // One more pass binds what was queued after the update thread's last one; without it the queue
    // could still hold listeners below.
    UniformFactoryImpl::instance().updateListeners(root.get());

    // One effect per tree, whichever thread asked.
    Effect* effects[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_FALSE(built[0][k].empty());
        effects[k] = built[0][k][0].get();
        ASSERT_NE(effects[k], nullptr);
        for (const auto& perThread : built)
            for (const auto& e : perThread[k]) EXPECT_EQ(e.get(), effects[k]);
        ASSERT_EQ(effects[k]->techniques.size(), 2u); // GLSL, then the fixed-function fallback
        ASSERT_EQ(effects[k]->techniques[0]->passes.size(), 1u);
    }
    // The colours come from different properties, so the effects differ although they share their
    // program.
    EXPECT_NE(effects[0], effects[1]);
    // One program for the shader files.
    ASSERT_NE(programOf(effects[0]), nullptr);
    EXPECT_EQ(programOf(effects[0]), programOf(effects[1]));
    EXPECT_EQ(ShaderProgramBuilder::cacheSizes().resolvedPrograms, 1u);

    // One uniform per colour, each bound by one listener activated once.
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);
    // Eight component nodes, each with exactly one listener: two would mean that a uniform was
    // made or bound twice, none that it was never bound.
    for (const char* colour : {"test/colour/", "test/other/"})
        for (const char* c : {"x", "y", "z", "w"})
            EXPECT_EQ(root->getNode(std::string(colour) + c)->nListeners(), 1) << colour << c;
    // The property root is a process-wide setting, so it is cleared before this test's tree goes
    // away.
    ZTModelLib::setPropertyRoot(nullptr);
}

// Runs and drops every operation queued on the context, as its graphics
// thread does.
void runQueued(osg::GraphicsContext* gc)
{
    std::list<osg::ref_ptr<osg::Operation>> ops;
    {
        // The lock covers only the swap. The operations run after it is released, so cull threads
        // can keep queueing meanwhile, and what they add waits for the next call.
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(*gc->getOperationsMutex());
        ops.swap(gc->getOperationsQueue());
    }
    // An operation that is not a GraphicsOperation is dropped without being run.
    for (auto& op : ops)
        if (auto* g = dynamic_cast<osg::GraphicsOperation*>(op.get())) (*g)(gc);
}

TEST(EffectThreads, CullThreadsQueueOneValidationPerResetWhileResetsRace)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(root.get());
    root->setBoolValue("test/on", true);
    // The technique's only condition is /test/on, so writing that property decides its validity.
    ZTSharedPtr<ZTPropertyNode> t =
        tree("<name>threads</name><technique><predicate><property>/test/on</property></predicate>"
             "<pass/></technique>");
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    osg::ref_ptr<Effect> effect = makeEffectFromProperties(t.get(), true, options.get());
    ASSERT_TRUE(effect.valid());
    // A raw pointer, valid as long as `effect` holds the technique.
    Technique* technique = effect->techniques.at(0).get();
    osg::ref_ptr<zttest::FakeContext> gc = new zttest::FakeContext(0);

    // Each thread has its own RenderInfo, but all of them share the context's state and the one
    // technique.
    auto cull = [&] {
        osg::RenderInfo info(gc->getState(), nullptr);
        for (int i = 0; i < 200; ++i) technique->checkValid(info);
    };

    // Between two resets the cull threads queue exactly one validation.
    for (int round = 0; round < 10; ++round) {
        // Round 0 writes the value already there, but the technique has not been evaluated yet, so
        // a validation is still due. From round 1 on each write flips the value and resets the
        // validity.
        root->setBoolValue("test/on", round % 2 == 0);
        std::thread a(cull), b(cull), c(cull);
        a.join();
        b.join();
        c.join();
        // Three threads with 200 calls each make 600 checks, yet only the first after a reset may
        // queue.
        EXPECT_EQ(gc->queued(), 1u) << round;
        // The validation runs on this thread, and only then does the status follow the property:
        // valid in even rounds, invalid in odd ones.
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
    // Validations queued after the graphics thread's last pass are run here.
    runQueued(gc.get());
    // Which value the last validation saw depends on the interleaving, so only the range of the
    // status can be checked.
    const int status = technique->currentValidity(0u);
    EXPECT_TRUE(status >= Technique::StatusUnevaluated && status <= Technique::StatusValid);
    ZTModelLib::setPropertyRoot(nullptr);
}

// A name table is made at its first look-up: eight threads that look it up
// first at the same moment all find what its rows say.
TEST(AttrNameTableThreads, FirstLookUpsFromManyThreadsAgree)
{
    // A row whose name or value is already taken is left out: the second "one" loses to the first,
    // and "three" loses because 2 belongs to "two". Three rows remain, value 3 has no name and
    // "three" is not found.
    const AttrNameTable<int> table = {{"one", 1}, {"two", 2}, {"one", 3}, {"three", 2}, {"four", 4}};
    std::atomic<int> waiting{8};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The count works as a starting gate: each thread takes one off and spins until it
            // reaches zero, so the eight first look-ups fall as close together as possible.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            const int* value = (t % 2) ? table.find("two") : table.find("four");
            // Odd threads ask for "two" and even ones for "four", so different keys meet in the
            // first look-up.
            if (!value || *value != ((t % 2) ? 2 : 4)) wrong.fetch_add(1);
            if (table.findName(1) != "one" || table.findName(3) != "" || table.find("three") ||
                table.size() != 3)
                wrong.fetch_add(1);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
