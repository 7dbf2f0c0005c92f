// Effect values bound to state: constants set at once, references to live
// properties followed through deferred listeners once the queue is bound.
#include <gtest/gtest.h>

#include <osg/Uniform>

#include <zentor/props/AtomicChangeListener.hxx>
#include <zentor/scene/material/DeferredPropertyListener.hxx>
#include <zentor/scene/material/EffectParameters.hxx>
#include <zentor/scene/material/UniformFactory.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <support/log_recorder.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/material/TechniquePredParser.hxx>

#include "effect_test_support.hxx"
#include "effect_trees.hxx"

using namespace zentor;

namespace {

using FloatSetter = bool (osg::Uniform::*)(float);
using Vec3Setter = bool (osg::Uniform::*)(const osg::Vec3f&);
// Uniform::set is overloaded, and the pointer's declared type is what selects one version.
const FloatSetter setFloat = &osg::Uniform::set;
const Vec3Setter setVec3 = &osg::Uniform::set;

// The starting -1 stays when the uniform's type does not match the read, so a failed read is not
// mistaken for 0.
float floatOf(const osg::Uniform* u)
{
    float f = -1.0f;
    u->get(f);
    return f;
}

// The tests share one path: bindParameterValue or bindParameterVector sets a constant at once or
// queues a listener in the factory, and bind() attaches the queued listeners to root, after which
// property changes reach the uniform. The queue and the pending changes outlive a test, so SetUp
// empties both. Each test gets its own root, so node values and listener counts start from
// nothing.
class Parameters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Listeners other tests left queued go to a scratch tree.
        ZTSharedPtr<ZTPropertyNode> scratch = new ZTPropertyNode;
        UniformFactoryImpl::instance().updateListeners(scratch.get());
        root = new ZTPropertyNode;
        AtomicChangeListener::clearPendingChanges();
    }
    void bind() { UniformFactoryImpl::instance().updateListeners(root.get()); }

    ZTSharedPtr<ZTPropertyNode> root;
};

TEST_F(Parameters, ConstantIsSetAtOnceAndStaysStatic)
{
    auto effect = zttest::bareEffect("e");
    auto value = zttest::tree("<value>0.25</value>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    bindParameterValue<float>(effect.get(), value->getChild("value"), u.get(), setFloat, nullptr);
    EXPECT_FLOAT_EQ(floatOf(u.get()), 0.25f);
    // No listener will write this uniform later, so it need not be marked DYNAMIC, the mark that
    // tells OSG the data may change while frames are drawn.
    EXPECT_NE(u->getDataVariance(), osg::Object::DYNAMIC);
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);
}

TEST_F(Parameters, ParameterHoldingAConstantSetsIt)
{
    auto effect = zttest::bareEffect("e", "<parameters><p>0.75</p></parameters>");
    auto value = zttest::tree("<value><use>p</use></value>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    bindParameterValue<float>(effect.get(), value->getChild("value"), u.get(), setFloat, nullptr);
    EXPECT_FLOAT_EQ(floatOf(u.get()), 0.75f);
}

TEST_F(Parameters, MissingParameterSetsNothing)
{
    auto effect = zttest::bareEffect("e", "<parameters><p>0.75</p></parameters>");
    auto value = zttest::tree("<value><use>nothing/here</use></value>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    u->set(0.5f);
    // This effect has a parameters node, so an unknown name ends here without a write, an
    // exception or a listener. The relative-reference tests below give their effect no parameters,
    // and there such a name is taken as a property path instead.
    bindParameterValue<float>(effect.get(), value->getChild("value"), u.get(), setFloat, nullptr);
    EXPECT_FLOAT_EQ(floatOf(u.get()), 0.5f);
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);
}

TEST_F(Parameters, PropertyReferenceFollowsThePropertyOnceBound)
{
    // The lookup takes two steps: the value names parameter t, and t in turn names the property.
    // The -1 set below is a marker that shows nothing is written before bind().
    auto effect = zttest::bareEffect("e", "<parameters><t><use>/sim/time/elapsed-sec</use></t></parameters>");
    auto value = zttest::tree("<value><use>t</use></value>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    u->set(-1.0f);
    bindParameterValue<float>(effect.get(), value->getChild("value"), u.get(), setFloat, nullptr);
    EXPECT_EQ(u->getDataVariance(), osg::Object::DYNAMIC);
    EXPECT_FLOAT_EQ(floatOf(u.get()), -1.0f); // nothing before binding
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 1u);

    root->setDoubleValue("sim/time/elapsed-sec", 12.5);
    bind();
    EXPECT_FLOAT_EQ(floatOf(u.get()), 12.5f);
    // A scalar listener passes the change on during the set call, with no flush needed, unlike the
    // vector listener further down.
    root->setDoubleValue("sim/time/elapsed-sec", 13.0);
    EXPECT_FLOAT_EQ(floatOf(u.get()), 13.0f);
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);
}

TEST_F(Parameters, MissingPropertyIsCreatedAtBinding)
{
    auto effect = zttest::bareEffect("e");
    auto value = zttest::tree("<value><use>/not/there/yet</use></value>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    u->set(3.0f);
    bindParameterValue<float>(effect.get(), value->getChild("value"), u.get(), setFloat, nullptr);
    bind();
    ASSERT_NE(root->getNode("not/there/yet"), nullptr);
    // The newly created node has no value yet and reads as 0, which replaces the 3 set before.
    EXPECT_FLOAT_EQ(floatOf(u.get()), 0.0f);
    EXPECT_EQ(root->getNode("not/there/yet")->nListeners(), 1);
}

TEST_F(Parameters, IntegerListenerUsesTheTreesConversion)
{
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::INT, "i");
    root->setDoubleValue("a/b", 2.7);
    effect::ScalarChangeListener<int, osg::Uniform> listener(u.get(), &osg::Uniform::set, "/a/b");
    listener.activate(root.get());
    int i = -1;
    u->get(i);
    // 2.7 is compared with the tree's own integer reading, so the listener has to follow the
    // tree's conversion and not bring a rule of its own.
    EXPECT_EQ(i, root->getIntValue("a/b"));
    EXPECT_FALSE(listener.isPending());
}

TEST_F(Parameters, RelativeReferenceResolvesUnderThePropertyRoot)
{
    ZTPropertyNode* models = root->getNode("models/m1", true);
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    // Relative names are completed from the node in the options, while bind() resolves from the
    // top of the tree, so the queued path has to lead all the way down through models/m1.
    options->setPropertyRoot(models);
    auto effect = zttest::bareEffect("e");
    auto value = zttest::tree("<value><use>environment/fog</use></value>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    bindParameterValue<float>(effect.get(), value->getChild("value"), u.get(), setFloat, options.get());
    bind();
    ASSERT_NE(root->getNode("models/m1/environment/fog"), nullptr);
    EXPECT_EQ(root->getNode("models/m1/environment/fog")->nListeners(), 1);
}

TEST_F(Parameters, RelativeReferenceWithoutPropertyRootThrows)
{
    auto effect = zttest::bareEffect("e");
    auto value = zttest::tree("<value><use>environment/fog</use></value>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    try {
        bindParameterValue<float>(effect.get(), value->getChild("value"), u.get(), setFloat, nullptr);
        FAIL() << "no exception";
    } catch (const effect::BuilderException& e) {
        EXPECT_STREQ(e.getMessage(), "No property root to use with relative name environment/fog");
    }
    // The name is resolved before anything is queued, so a failed call leaves no listener behind.
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);
}

// count is the number of components, and names holds their child names, used when one path stands
// for the whole vector. An empty expected list means that the paths do not fit the vector.
struct PathCase {
    const char* xml;
    std::size_t count;
    std::vector<std::string> names;
    std::vector<std::string> expected;
};

TEST_F(Parameters, VectorPropertyPaths)
{
    // A single path is extended by the component names, and a trailing slash is not doubled.
    // Several paths must number one for each component, and a relative one hangs under the path
    // before it: /a, b, /c gives /a, /a/b, /c. Two paths for three components, or none, give an
    // empty list. A lone relative path starts at the node in the options, here /local.
    const PathCase cases[] = {
        {"<v><use>/sim/model/colour</use></v>", 3, {"x", "y", "z"},
         {"/sim/model/colour/x", "/sim/model/colour/y", "/sim/model/colour/z"}},
        {"<v><use>/c/</use></v>", 4, {"r", "g", "b", "a"}, {"/c/r", "/c/g", "/c/b", "/c/a"}},
        {"<v><use>/a</use><use>b</use><use>/c</use></v>", 3, {"x", "y", "z"}, {"/a", "/a/b", "/c"}},
        {"<v><use>/a</use><use>/b</use></v>", 3, {"x", "y", "z"}, {}},
        {"<v><x>1</x></v>", 3, {"x", "y", "z"}, {}},
        {"<v><use>colour</use></v>", 3, {"x", "y", "z"}, {"/local/colour/x", "/local/colour/y", "/local/colour/z"}},
    };
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->setPropertyRoot(root->getNode("local", true));
    for (const PathCase& c : cases) {
        auto t = zttest::tree(c.xml);
        EXPECT_EQ(collectVectorPropertyPaths(t->getChild("v"), options.get(), c.count, c.names), c.expected)
            << c.xml;
    }
    // No node at all counts as no paths, but a relative path with nothing to resolve it against is
    // an error.
    EXPECT_TRUE(collectVectorPropertyPaths(nullptr, options.get(), 3, {"x", "y", "z"}).empty());
    auto relative = zttest::tree("<v><use>colour</use></v>");
    EXPECT_THROW(collectVectorPropertyPaths(relative->getChild("v"), nullptr, 3, {"x", "y", "z"}),
                 effect::BuilderException);
}

TEST_F(Parameters, VectorConstantAndVectorReference)
{
    auto effect = zttest::bareEffect("e");
    auto t = zttest::tree("<c type=\"vec3d\">0.1 0.2 0.3</c><r><use>/a</use></r><bad><use>/a</use><use>/b</use></bad>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT_VEC3, "v");
    bindParameterVector<osg::Vec3f>(effect.get(), t->getChild("c"), u.get(), setVec3, {"x", "y", "z"}, nullptr);
    osg::Vec3f v;
    ASSERT_TRUE(u->get(v));
    EXPECT_EQ(v, osg::Vec3f(0.1f, 0.2f, 0.3f));
    EXPECT_NE(u->getDataVariance(), osg::Object::DYNAMIC);

    // Two paths cannot fill three components. The throw has to come before queueing, or a later
    // bind() would meet a listener it cannot attach.
    EXPECT_THROW(bindParameterVector<osg::Vec3f>(effect.get(), t->getChild("bad"), u.get(), setVec3,
                                                 {"x", "y", "z"}, nullptr),
                 effect::BuilderException);
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);

    bindParameterVector<osg::Vec3f>(effect.get(), t->getChild("r"), u.get(), setVec3, {"x", "y", "z"}, nullptr);
    EXPECT_EQ(u->getDataVariance(), osg::Object::DYNAMIC);
    root->setDoubleValue("a/x", 1.0);
    root->setDoubleValue("a/y", 2.0);
    root->setDoubleValue("a/z", 3.0);
    bind();
    ASSERT_TRUE(u->get(v));
    EXPECT_EQ(v, osg::Vec3f(1.0f, 2.0f, 3.0f));
}

// Counts how often the vector reaches its receiver.
struct CountingSetter {
    using value_type = osg::Vec3f;
    // Shared, so that copies of the setter report to one list, which the test can read through its
    // own copy. The const call operator can still append through the pointer.
    std::shared_ptr<std::vector<osg::Vec3f>> seen = std::make_shared<std::vector<osg::Vec3f>>();
    void operator()(const osg::Vec3f& v) const { seen->push_back(v); }
};

TEST_F(Parameters, VectorListenerAppliesAllComponentsOncePerFlush)
{
    CountingSetter setter;
    effect::EffectExtendedPropListener<ZTVec3<double>, CountingSetter> listener(setter, {"/a/x", "/a/y", "/a/z"});
    EXPECT_TRUE(listener.isPending());
    listener.activate(root.get());
    EXPECT_FALSE(listener.isPending());
    ASSERT_EQ(setter.seen->size(), 1u); // the values at binding time
    EXPECT_EQ(setter.seen->back(), osg::Vec3f(0, 0, 0));

    // Setting a component does not reach the receiver by itself. The flush delivers (1, 2, 0) in
    // one call, so the receiver never sees the half-done (1, 0, 0), and a second flush finds
    // nothing left to deliver.
    root->setDoubleValue("a/x", 1.0);
    root->setDoubleValue("a/y", 2.0);
    EXPECT_EQ(setter.seen->size(), 1u);
    AtomicChangeListener::fireChangeListeners();
    ASSERT_EQ(setter.seen->size(), 2u);
    EXPECT_EQ(setter.seen->back(), osg::Vec3f(1, 2, 0));
    AtomicChangeListener::fireChangeListeners();
    EXPECT_EQ(setter.seen->size(), 2u);
}

TEST_F(Parameters, ListenersOfTwoEffectsAreBoundByOneDrain)
{
    auto effectA = zttest::bareEffect("a");
    auto effectB = zttest::bareEffect("b");
    auto value = zttest::tree("<one><use>/p/one</use></one><two><use>/p/two</use></two>");
    osg::ref_ptr<osg::Uniform> u1 = new osg::Uniform(osg::Uniform::FLOAT, "u1");
    osg::ref_ptr<osg::Uniform> u2 = new osg::Uniform(osg::Uniform::FLOAT, "u2");
    bindParameterValue<float>(effectA.get(), value->getChild("one"), u1.get(), setFloat, nullptr);
    bindParameterValue<float>(effectB.get(), value->getChild("two"), u2.get(), setFloat, nullptr);
    root->setFloatValue("p/one", 1.0f);
    root->setFloatValue("p/two", 2.0f);
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 2u);
    bind();
    EXPECT_FLOAT_EQ(floatOf(u1.get()), 1.0f);
    EXPECT_FLOAT_EQ(floatOf(u2.get()), 2.0f);
}

TEST_F(Parameters, DrainWithoutRootKeepsTheQueue)
{
    auto effect = zttest::bareEffect("e");
    auto value = zttest::tree("<v><use>/p</use></v>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    bindParameterValue<float>(effect.get(), value->getChild("v"), u.get(), setFloat, nullptr);
    // A null root does not use up the listeners: they stay queued until a drain comes with a real
    // tree, as bind() does below.
    UniformFactoryImpl::instance().updateListeners(nullptr);
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 1u);
    root->setFloatValue("p", 4.0f);
    bind();
    EXPECT_FLOAT_EQ(floatOf(u.get()), 4.0f);
}

} // namespace

namespace {

TEST_F(Parameters, ListenerThatCannotBindIsLoggedAndTheOthersStillBind)
{
    CountingSetter setter;
    // Two paths for a three-component vector: the guard throws at binding.
    UniformFactoryImpl::instance().addListener(
        new effect::EffectExtendedPropListener<ZTVec3<double>, CountingSetter>(setter, {"/a/x", "/a/y"}));
    auto effect = zttest::bareEffect("e");
    auto value = zttest::tree("<v><use>/p</use></v><bad><use>/not[a]/path</use></bad>");
    osg::ref_ptr<osg::Uniform> badPath = new osg::Uniform(osg::Uniform::FLOAT, "b");
    // Both failing listeners are queued ahead of the good one, so u gets its value only if the
    // drain carries on past them. Brackets in a property path hold a numeric index, so [a] makes
    // this one unreadable, which shows only at binding.
    bindParameterValue<float>(effect.get(), value->getChild("bad"), badPath.get(), setFloat, nullptr);
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::FLOAT, "u");
    bindParameterValue<float>(effect.get(), value->getChild("v"), u.get(), setFloat, nullptr);
    root->setFloatValue("p", 6.0f);
    {
        zttest::LogRecorder log(ZT_GL);
        bind();
        int logged = 0;
        for (const auto& e : log.entries())
            logged += e.priority == ZT_ALERT && e.message.find("Could not bind") == 0;
        // One alert is for the vector with two paths and one for the unreadable path; only
        // messages that begin with the searched words are counted.
        EXPECT_EQ(logged, 2);
    }
    EXPECT_TRUE(setter.seen->empty());
    EXPECT_FLOAT_EQ(floatOf(u.get()), 6.0f);
    // Listeners that failed are dropped, not kept for another try.
    EXPECT_EQ(UniformFactoryImpl::instance().queuedListeners(), 0u);
}

TEST_F(Parameters, PredicatePropertyListenerResetsItsTechniqueWhileItLives)
{
    osg::ref_ptr<Technique> technique = new Technique;
    technique->setGLRequirementsPredicate(1.0f, {});
    zttest::FakeContext context(0);
    osg::RenderInfo info = context.renderInfo();
    // The fake context queues the GL check without running it, which holds the technique at
    // pending.
    technique->checkValid(info);
    ASSERT_EQ(technique->currentValidity(0u), Technique::StatusPending);

    ZTPropertyNode* node = root->getNode("q", true);
    EffectPropertyListener listener(technique.get());
    node->addChangeListener(&listener);
    node->setBoolValue(true);
    EXPECT_EQ(technique->currentValidity(0u), Technique::StatusUnevaluated);

    node->removeChangeListener(&listener);

    // The listener only observes its technique: once that is gone a change
    // does nothing.
    osg::ref_ptr<Technique> gone = new Technique;
    // Watches without owning: it can go invalid below only if the listener kept no owning
    // reference to the technique.
    osg::observer_ptr<Technique> watch(gone.get());
    EffectPropertyListener late(gone.get());
    node->addChangeListener(&late);
    gone = nullptr;
    ASSERT_FALSE(watch.valid());
    // The node held true, so this is a real change, delivered to a listener whose technique is
    // gone.
    node->setBoolValue(false);
    node->removeChangeListener(&late);
}

} // namespace
