/*
 * Checks how a Technique decides for each graphics context whether it can be used, and how it is
 * cloned, culled and written as text. The first checkValid on a context answers pending and queues
 * an operation there; running the queue evaluates the predicate, and a later check gives the
 * result. A property change, resetValidity or releaseGLObjects returns the status to unevaluated,
 * and the cycle starts again. The tests run the queue of a FakeContext by hand, so they can look
 * at or disturb each step between check and evaluation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <osg/Geometry>
#include <osg/Viewport>
#include <osgDB/WriteFile>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/material/TechniquePredParser.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/CopyOp.hxx>

#include "effect_test_support.hxx"

using namespace zentor;
using zttest::FakeContext;

namespace {

// A technique whose predicate reads a bool property of the given tree.
class PropertyTechnique : public ::testing::Test {
protected:
    // The root is set before parsing so that the predicate finds its node in this tree. The parser
    // is given the technique so that a change of the property resets its validity. Nothing sets
    // /test/enabled here, so it reads as false and a first evaluation gives StatusInvalid.
    void SetUp() override
    {
        globals = new ZTPropertyNode;
        ZTModelLib::setPropertyRoot(globals.get());
        ZTSharedPtr<ZTPropertyNode> pred(zttest::readTree(
            "<PropertyList><property>/test/enabled</property></PropertyList>"));
        technique = new Technique(false);
        TechniquePredParser parser(technique.get());
        // The first binding in the layout, so it gets location 0, which
        // FirstCheckQueuesOneValidation expects. It has to be added before the layout is handed to
        // setPredicate.
        parser.getBindingLayout().addBinding("__contextId", expression::INT);
        ZTSharedPtr<Expression> e(parser.parseChild(pred->getChild(0)));
        technique->setPredicate(dynamic_cast<ZTExpression<bool>*>(e.get()), parser.getBindingLayout());
    }
    void TearDown() override { ZTModelLib::setPropertyRoot(nullptr); }

    // Declared before the technique and so destroyed after it: the predicate and its listener are
    // released while the tree still exists.
    ZTSharedPtr<ZTPropertyNode> globals;
    osg::ref_ptr<Technique> technique;
};

} // namespace

TEST(Technique, AlwaysValidAnswersValidWithoutQueuingOrGrowing)
{
    osg::ref_ptr<Technique> t = new Technique(true);
    // An id this large would make the list of context entries grow if the check touched it. An
    // always valid technique must answer before it gets that far.
    osg::ref_ptr<FakeContext> gc = new FakeContext(5000);
    osg::RenderInfo info = gc->renderInfo();
    const std::size_t size = t->getNumContextInfos();
    EXPECT_EQ(t->checkValid(info), Technique::StatusValid);
    EXPECT_EQ(gc->queued(), 0u);
    EXPECT_EQ(t->getNumContextInfos(), size);
}

TEST(Technique, NeitherAlwaysValidNorPredicatedIsInvalidAtOnce)
{
    osg::ref_ptr<Technique> t = new Technique(false);
    osg::ref_ptr<FakeContext> gc = new FakeContext(0);
    osg::RenderInfo info = gc->renderInfo();
    // With no predicate there is nothing to evaluate, so the answer comes without a pending step.
    EXPECT_EQ(t->checkValid(info), Technique::StatusInvalid);
    EXPECT_EQ(gc->queued(), 0u);
}

TEST_F(PropertyTechnique, FirstCheckQueuesOneValidation)
{
    osg::ref_ptr<FakeContext> gc = new FakeContext(1);
    osg::RenderInfo info = gc->renderInfo();
    EXPECT_EQ(technique->getContextIdLocation(), 0);
    EXPECT_EQ(technique->checkValid(info), Technique::StatusPending);
    // The second check finds the status already pending and must not queue again, which is why the
    // queue holds one operation below.
    EXPECT_EQ(technique->checkValid(info), Technique::StatusPending);
    ASSERT_EQ(gc->queued(), 1u);
    EXPECT_EQ(gc->getOperationsQueue().front()->getName(), "ValidateOperation");
    gc->runOperations();
    EXPECT_EQ(gc->queued(), 0u);
    EXPECT_EQ(technique->checkValid(info), Technique::StatusInvalid);

    // The property changes: validity is reset and evaluated again.
    globals->setBoolValue("test/enabled", true);
    // currentValidity only reads the status. It takes checkValid on the next line to queue the new
    // evaluation.
    EXPECT_EQ(technique->currentValidity(info), Technique::StatusUnevaluated);
    EXPECT_EQ(technique->checkValid(info), Technique::StatusPending);
    gc->runOperations();
    EXPECT_EQ(technique->checkValid(info), Technique::StatusValid);
}

TEST_F(PropertyTechnique, ResetWhileQueuedDropsTheResult)
{
    osg::ref_ptr<FakeContext> gc = new FakeContext(2);
    osg::RenderInfo info = gc->renderInfo();
    EXPECT_EQ(technique->checkValid(info), Technique::StatusPending);
    // The operation stays in the queue, but the status is no longer pending when it runs. It must
    // then drop its result, which may rest on a state from before the reset.
    technique->resetValidity();
    gc->runOperations();
    EXPECT_EQ(technique->currentValidity(info), Technique::StatusUnevaluated);
    EXPECT_EQ(technique->checkValid(info), Technique::StatusPending);
    // runOperations emptied the queue, so this one operation comes from the check just above.
    EXPECT_EQ(gc->queued(), 1u);
}

TEST_F(PropertyTechnique, ReleaseOfOneContextResetsOnlyThatContext)
{
    osg::ref_ptr<FakeContext> a = new FakeContext(0), b = new FakeContext(1);
    osg::RenderInfo ia = a->renderInfo(), ib = b->renderInfo();
    technique->checkValid(ia);
    technique->checkValid(ib);
    a->runOperations();
    b->runOperations();
    // The state names the context, so only the entry with id 0 is reset. A null state, as further
    // below, resets the remaining context too.
    technique->releaseGLObjects(a->getState());
    EXPECT_EQ(technique->currentValidity(ia), Technique::StatusUnevaluated);
    EXPECT_EQ(technique->currentValidity(ib), Technique::StatusInvalid);
    technique->releaseGLObjects(nullptr);
    EXPECT_EQ(technique->currentValidity(ib), Technique::StatusUnevaluated);
}

TEST_F(PropertyTechnique, ContextIdsBeyondTheSizeGrowTheList)
{
    osg::ref_ptr<FakeContext> gc = new FakeContext(300);
    osg::RenderInfo info = gc->renderInfo();
    EXPECT_EQ(technique->checkValid(info), Technique::StatusPending);
    // Context ids are used as indices, so id 300 needs at least 301 entries.
    EXPECT_GE(technique->getNumContextInfos(), 301u);
    // Cuts off entry 300 while its evaluation is still queued.
    technique->resizeGLObjectBuffers(4);
    EXPECT_EQ(technique->getNumContextInfos(), 4u);
    // The queued evaluation finds a new entry in place of the dropped one
    // and stores nothing in it; the next check queues again.
    gc->runOperations();
    EXPECT_EQ(technique->currentValidity(info), Technique::StatusUnevaluated);
    EXPECT_EQ(technique->checkValid(info), Technique::StatusPending);
    gc->runOperations();
    EXPECT_EQ(technique->currentValidity(info), Technique::StatusInvalid);
}

TEST_F(PropertyTechnique, CloneKeepsSchemeStatusesAndPasses)
{
    technique->setScheme("shadow");
    technique->passes.push_back(new Pass);
    osg::ref_ptr<FakeContext> gc = new FakeContext(0);
    osg::RenderInfo info = gc->renderInfo();
    // Evaluated before cloning, so that the copy has StatusInvalid to carry over and not just the
    // unevaluated status of a new technique.
    technique->checkValid(info);
    gc->runOperations();

    osg::ref_ptr<Technique> shallow = static_cast<Technique*>(technique->clone(osg::CopyOp::SHALLOW_COPY));
    EXPECT_EQ(shallow->getScheme(), "shadow");
    EXPECT_EQ(shallow->currentValidity(info), Technique::StatusInvalid);
    EXPECT_EQ(shallow->getPredicate(), technique->getPredicate());
    ASSERT_EQ(shallow->passes.size(), 1u);
    EXPECT_EQ(shallow->passes[0], technique->passes[0]);
    // With this flag the passes are cloned, while the shallow copy above points to the same pass
    // and the same predicate.
    osg::ref_ptr<Technique> deep = static_cast<Technique*>(technique->clone(osg::CopyOp::DEEP_COPY_STATESETS));
    ASSERT_EQ(deep->passes.size(), 1u);
    EXPECT_NE(deep->passes[0], technique->passes[0]);
    EXPECT_STREQ(deep->passes[0]->className(), "Pass");
}

TEST(Technique, GLRequirementsPredicateShape)
{
    osg::ref_ptr<Technique> t = new Technique(false);
    // Without extensions the predicate is the bare version comparison.
    t->setGLRequirementsPredicate(2.0f, {});
    EXPECT_NE(dynamic_cast<LessEqualExpression<float>*>(t->getPredicate()), nullptr);
    EXPECT_EQ(t->getContextIdLocation(), 0);
    // With extensions it becomes an "or" whose second operand is an "and" over the extensions: a
    // context passes with a sufficient version or with both GL_ARB_a and GL_ARB_b.
    t->setGLRequirementsPredicate(3.0f, {"GL_ARB_a", "GL_ARB_b"});
    auto* either = dynamic_cast<OrExpression*>(t->getPredicate());
    ASSERT_NE(either, nullptr);
    ASSERT_EQ(either->getNumOperands(), 2u);
    auto* all = dynamic_cast<const AndExpression*>(either->getOperand(1));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->getNumOperands(), 2u);
    auto* second = dynamic_cast<const ExtensionSupportedExpression*>(all->getOperand(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getExtensionName(), "GL_ARB_b");
}

TEST(Technique, CopyOpClonesTechniquesOnlyForDeepStateSets)
{
    osg::ref_ptr<Technique> t = new Technique(true);
    zentor::CopyOp shallow;
    // The argument is typed as osg::Object, so the operator has to find out at run time that it
    // holds a technique. Without the deep flag it returns the same pointer.
    EXPECT_EQ(shallow(static_cast<const osg::Object*>(t.get())), t.get());
    zentor::CopyOp deep(osg::CopyOp::DEEP_COPY_STATESETS);
    osg::ref_ptr<osg::Object> copy = deep(static_cast<const osg::Object*>(t.get()));
    EXPECT_NE(copy.get(), t.get());
    EXPECT_TRUE(static_cast<Technique*>(copy.get())->getAlwaysValid());
}

namespace {

// Counts the drawables the cull visitor collected under the state graph.
std::size_t countLeaves(osgUtil::StateGraph* graph)
{
    std::size_t n = graph->_leaves.size();
    for (auto& child : graph->_children) n += countLeaves(child.second.get());
    return n;
}

} // namespace

TEST(Technique, CullDrawablesTakesBatchesOf128ThroughEveryPass)
{
    osg::ref_ptr<Technique> t = new Technique(true);
    t->passes.push_back(new Pass);
    t->passes.push_back(new Pass);
    Technique::DrawableList drawables;
    for (int i = 0; i < 300; ++i) drawables.push_back(new osg::Geometry); // empty: invalid bounds, depth 0

    osg::ref_ptr<osgUtil::CullVisitor> cv = new osgUtil::CullVisitor;
    osg::ref_ptr<osgUtil::StateGraph> graph = new osgUtil::StateGraph;
    osg::ref_ptr<osgUtil::RenderStage> stage = new osgUtil::RenderStage;
    cv->setStateGraph(graph.get());
    cv->setRenderStage(stage.get());
    // The empty geometries have no valid bounds from which near and far planes could be computed.
    cv->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // Viewport and projection go on before the model view matrix, because pushing that one derives
    // a culling set from both.
    cv->pushViewport(new osg::Viewport(0, 0, 64, 64));
    cv->pushProjectionMatrix(new osg::RefMatrix);
    cv->pushModelViewMatrix(new osg::RefMatrix, osg::Transform::ABSOLUTE_RF);

    std::vector<std::ptrdiff_t> steps;
    auto it = drawables.cbegin();
    while (it != drawables.cend()) {
        // Each call takes at most 128 drawables and returns where it stopped, so the caller has to
        // loop until the end: 300 splits into 128, 128 and 44.
        auto next = t->cullDrawables(it, drawables.cend(), cv.get(), false);
        steps.push_back(next - it);
        it = next;
    }
    EXPECT_EQ(steps, (std::vector<std::ptrdiff_t>{128, 128, 44}));
    // Each of the 300 drawables is added once for each of the two passes.
    EXPECT_EQ(countLeaves(graph.get()), 600u);
}

TEST_F(PropertyTechnique, ConcurrentFirstChecksQueueOneValidation)
{
    osg::ref_ptr<FakeContext> gc = new FakeContext(3);
    std::vector<std::thread> threads;
    std::atomic<int> pending{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            osg::RenderInfo info = gc->renderInfo();
            for (int n = 0; n < 200; ++n)
                if (technique->checkValid(info) == Technique::StatusPending) ++pending;
        });
    for (auto& t : threads) t.join();
    // Eight threads race for the first check, but only one of them may move the status from
    // unevaluated to pending and queue. Nobody runs the queue meanwhile, so each of the 1600
    // checks answers pending.
    EXPECT_EQ(gc->queued(), 1u);
    EXPECT_EQ(pending.load(), 8 * 200);
}

TEST(Technique, OsgTextWithAShadowingStateSet)
{
    osg::ref_ptr<Technique> t = new Technique(true);
    t->setShadowingStateSet(new osg::StateSet);
    t->passes.push_back(new Pass);
    t->passes.push_back(new Pass);
    const std::string file = std::string(ZT_BINARY_DIR) + "/technique_text_test.osg";
    ASSERT_TRUE(osgDB::writeObjectFile(*t, file));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const auto always = s.find("alwaysValid TRUE\n"), shadow = s.find("shadowingStateSet\n"),
               passes = s.find("num_passes 2\n");
    // A text that isn't found gives npos, the largest value, and would pass as the right side of a
    // comparison below. So the three are tested first.
    ASSERT_NE(always, std::string::npos);
    ASSERT_NE(shadow, std::string::npos);
    ASSERT_NE(passes, std::string::npos);
    EXPECT_LT(always, shadow);
    EXPECT_LT(shadow, passes);
    std::remove(file.c_str());
}

TEST_F(PropertyTechnique, ContextsBeyondTheSizeGrowWhileOthersCheckAndReset)
{
    std::vector<osg::ref_ptr<FakeContext>> contexts;
    // The ids run from 100 to 350 in steps of 50, so the list has to grow while other threads use
    // it. The highest id needs the 351 entries expected below.
    for (unsigned i = 0; i < 6; ++i) contexts.push_back(new FakeContext(100 + 50 * i));
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        while (!stop) technique->resetValidity();
    });
    std::vector<std::thread> threads;
    for (auto& gc : contexts)
        threads.emplace_back([&technique = technique, gc] {
            osg::RenderInfo info = gc->renderInfo();
            for (int n = 0; n < 200; ++n) {
                technique->checkValid(info);
                gc->runOperations();
            }
        });
    // The workers end before the resetter is stopped, so resets can fall into any of their checks
    // and evaluations.
    for (auto& t : threads) t.join();
    stop = true;
    resetter.join();
    EXPECT_GE(technique->getNumContextInfos(), 351u);
    for (auto& gc : contexts) {
        osg::RenderInfo info = gc->renderInfo();
        // The race may leave any status and a queued operation behind. Reset and an emptied queue
        // give a known start, from which the normal cycle must still work: pending, then invalid,
        // as the property was never set.
        technique->resetValidity();
        gc->getOperationsQueue().clear();
        EXPECT_EQ(technique->checkValid(info), Technique::StatusPending);
        gc->runOperations();
        EXPECT_EQ(technique->checkValid(info), Technique::StatusInvalid);
    }
}
