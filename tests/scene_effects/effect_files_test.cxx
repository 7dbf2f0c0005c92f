/*
 * Follows effects from files and property trees to built techniques, and from state sets to
 * parameters. A tree that inherits is merged over its base, which is found by name along the
 * database paths and cached under that name. Equal derived trees with equal path lists share one
 * effect, but only while somebody owns it. Failures come back as invalid references, and their
 * reasons arrive through a process-wide callback that the recorder here takes over. The effect
 * cache is process-wide as well, so the fixture clears it around each of its tests.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Material>
#include <osg/ShadeModel>
#include <osgDB/Registry>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

#include "effect_test_support.hxx"
#include "support/log_recorder.hxx"

using namespace zentor;

namespace {

// A copy of one failure report. The strings are copied so that they outlast the callback's
// arguments; path is empty if the location has none.
struct Report {
    int code;
    int type;
    std::string details, path;
};

// Collects failure reports while it lives.
class FailureRecorder {
public:
    // The callback holds a pointer to this object, so the recorder must stay where it is and
    // outlive the calls whose failures it collects.
    FailureRecorder()
    {
        setFailureReportCallback([this](ErrorCode code, FailureType type, const std::string& details,
                                        const zt_location& location) {
            reports.push_back({code, type, details, location.getPath() ? location.getPath() : ""});
        });
    }
    // Clears the callback instead of restoring an earlier one, so recorders must not overlap: the
    // end of an inner one would silence the outer one.
    ~FailureRecorder() { setFailureReportCallback(nullptr); }
    // A copy's destructor would clear the callback while the original still expects reports.
    FailureRecorder(const FailureRecorder&) = delete;
    FailureRecorder& operator=(const FailureRecorder&) = delete;
    std::vector<Report> reports;
};

class EffectFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An effect left over from an earlier test would be returned without the file search that
        // the next test means to check.
        clearEffectCache();
        options = new ZTReaderWriterOptions;
        options->getDatabasePathList().push_back(ZT_TEST_DATA_DIR "/effects");
    }
    void TearDown() override { clearEffectCache(); }

    osg::ref_ptr<ZTReaderWriterOptions> options;
};

// Both strings go into the XML as they are, so body may hold several elements.
std::string childXml(const std::string& parent, const std::string& body)
{
    return "<PropertyList><inherits-from>" + parent + "</inherits-from>" + body + "</PropertyList>";
}

} // namespace

// Children are paired by name and index, not by position. The child's only technique has n = 1, so
// it joins the parent's second one, whose pass then holds both a and b, while technique[0] comes
// through unchanged. In texture[0] the child's image wins and the parent's filter stays.
TEST(MergeEffectPropertyTrees, ChildOverParentByNameAndIndex)
{
    ZTSharedPtr<ZTPropertyNode> parent(zttest::readTree(
        "<PropertyList><parameters><texture n=\"0\"><image>a.png</image><filter>linear</filter></texture>"
        "<texture n=\"1\"><image>b.png</image></texture><sub><x>1</x></sub><keep>k</keep></parameters>"
        "<technique n=\"0\"><scheme>s0</scheme></technique><technique n=\"1\"><scheme>s1</scheme>"
        "<pass><a>1</a></pass></technique></PropertyList>"));
    ZTSharedPtr<ZTPropertyNode> child(zttest::readTree(
        "<PropertyList><parameters><texture n=\"0\"><image>c.png</image></texture><sub>leaf</sub></parameters>"
        "<technique n=\"1\"><pass><b>2</b></pass></technique><extra>e</extra></PropertyList>"));
    ZTSharedPtr<ZTPropertyNode> merged(new ZTPropertyNode);
    mergeEffectPropertyTrees(merged.get(), child.get(), parent.get());

    const struct {
        const char* path;
        const char* value;
    } cases[] = {
        {"parameters/texture[0]/image", "c.png"},
        {"parameters/texture[0]/filter", "linear"},
        {"parameters/texture[1]/image", "b.png"},
        {"parameters/sub", "leaf"},
        {"parameters/keep", "k"},
        {"technique[0]/scheme", "s0"},
        {"technique[1]/scheme", "s1"},
        {"technique[1]/pass/a", "1"},
        {"technique[1]/pass/b", "2"},
        {"extra", "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Checked first because getStringValue on a path that does not exist would hide the
        // missing node behind a default.
        ASSERT_NE(merged->getNode(c.path), nullptr);
        EXPECT_EQ(merged->getStringValue(c.path), c.value);
    }
    // A child leaf replaces the parent's subtree whole.
    EXPECT_EQ(merged->getNode("parameters/sub")->nChildren(), 0);
    // Parent elements first, in the parent's order, then the child's own.
    EXPECT_EQ(merged->getChild(0)->getName(), "parameters");
    EXPECT_EQ(merged->getChild(merged->nChildren() - 1)->getName(), "extra");
}

// An element without a name is given its index among its siblings, and the effect itself becomes
// "noname". Names already present are kept: the second texture unit stays "mine" instead of
// becoming "1".
TEST_F(EffectFiles, DefaultNamesAreWrittenIntoTheTree)
{
    ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree(
        "<PropertyList><technique><pass><texture-unit/><texture-unit><name>mine</name></texture-unit></pass>"
        "<pass/></technique><technique><name>named</name></technique></PropertyList>"));
    osg::ref_ptr<Effect> effect = makeEffectFromProperties(tree.get(), false, options.get());
    ASSERT_TRUE(effect.valid());
    EXPECT_EQ(effect->getEffectName(), "noname");
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"name", "noname"},
                 {"technique[0]/name", "0"},
                 {"technique[1]/name", "named"},
                 {"technique[0]/pass[0]/name", "0"},
                 {"technique[0]/pass[1]/name", "1"},
                 {"technique[0]/pass[0]/texture-unit[0]/name", "0"},
                 {"technique[0]/pass[0]/texture-unit[1]/name", "mine"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tree->getStringValue(c.path), c.name);
    }
    // The false passed above means the techniques are not built yet; the names are filled in
    // without that step.
    EXPECT_FALSE(effect->isRealized());
    // With nothing to inherit there is no merged copy: the effect holds the caller's own tree, so
    // a later change to that tree changes the effect too.
    EXPECT_EQ(effect->root.get(), tree.get());
}

TEST_F(EffectFiles, MakeEffectCachesByName)
{
    osg::ref_ptr<Effect> a = makeEffect("base", false, options.get());
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a->getEffectName(), "base");
    EXPECT_EQ(a->getFilePath().str(), ZT_TEST_DATA_DIR "/effects/base.eff");
    EXPECT_EQ(a->getGeneratorAttribute(Effect::NORMAL), 15);
    // -1 stands for a generator the effect does not ask for.
    EXPECT_EQ(a->getGeneratorAttribute(Effect::BINORMAL), -1);
    EXPECT_EQ(makeEffect("base", false, options.get()), a);
    clearEffectCache();
    osg::ref_ptr<Effect> b = makeEffect("base", false, options.get());
    // a still holds the first effect, so the new one cannot have been given the same address, and
    // the comparison proves that it was made anew.
    EXPECT_NE(b, a);
}

// The path of the referring file guides the first search to dir1. The second call comes from dir2
// but finds "same" in the cache and gets the dir1 effect, so the result depends on who asks first.
TEST_F(EffectFiles, CacheIsKeyedByTheNameNotTheFileFound)
{
    osg::ref_ptr<Effect> first = makeEffect("same", false, options.get(), ZTPath(ZT_TEST_DATA_DIR "/effects/dir1/m.xml"));
    osg::ref_ptr<Effect> second = makeEffect("same", false, options.get(), ZTPath(ZT_TEST_DATA_DIR "/effects/dir2/m.xml"));
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first->getEffectName(), "same-dir1");
    EXPECT_EQ(second, first);
}

TEST_F(EffectFiles, FailuresAreReportedAndNotCached)
{
    // One failure for each stage: the file is missing, its base is missing, or a technique cannot
    // be built. The last shows up only when techniques are built, hence the true in the calls
    // below.
    const struct {
        const char* name;
        int code;
        const char* details;
    } cases[] = {
        {"nowhere", Error::NotFound, "Couldn't find Effect:nowhere.eff"},
        {"orphan", Error::NotFound, "couldn't find base effect to inherit from:no-such-parent"},
        {"bad-pass", Error::Misconfigured, "Failed to build technique:bad pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so that reports of the case before cannot satisfy the
        // search.
        FailureRecorder failures;
        EXPECT_FALSE(makeEffect(c.name, true, options.get()).valid());
        // One failure may lead to several reports, so the expected one is searched for instead of
        // taken from a fixed place.
        bool found = false;
        for (const Report& r : failures.reports)
            if (r.code == c.code && r.type == Failure::ShaderEffect && r.details == c.details) found = true;
        EXPECT_TRUE(found);
        failures.reports.clear();
        EXPECT_FALSE(makeEffect(c.name, true, options.get()).valid());
        EXPECT_FALSE(failures.reports.empty()); // searched and reported again
    }
    FailureRecorder failures;
    EXPECT_FALSE(makeEffect("broken", false, options.get()).valid());
    // Here the count is exact: the file is found but cannot be used, which gives a single BadData
    // report even though no techniques are asked for.
    ASSERT_EQ(failures.reports.size(), 1u);
    EXPECT_EQ(failures.reports[0].code, Error::BadData);
}

// The failure passes back through each effect of the chain, but the levels above must not add
// their own "couldn't find base" report to the one that names the cycle.
TEST_F(EffectFiles, InheritanceCyclesEndInOneBadDataReport)
{
    for (const char* name : {"cycle-a", "self"}) {
        SCOPED_TRACE(name);
        FailureRecorder failures;
        EXPECT_FALSE(makeEffect(name, true, options.get()).valid());
        ASSERT_EQ(failures.reports.size(), 1u);
        EXPECT_EQ(failures.reports[0].code, Error::BadData);
        // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
        // chain after it open.
        EXPECT_EQ(failures.reports[0].details.rfind("Effect inherits from itself: ", 0), 0u);
        // A later, unrelated failure is reported normally: the missing
        // file, then the missing base.
        failures.reports.clear();
        // Whatever keeps the outer levels quiet during a cycle must be undone afterwards; if it
        // were not, fewer than two reports would arrive here.
        EXPECT_FALSE(makeEffect("orphan", false, options.get()).valid());
        EXPECT_EQ(failures.reports.size(), 2u);
    }
    // An in-memory tree above the cycle adds no report of its own.
    FailureRecorder failures;
    // The tree has no name of its own in the chain. The walk starts at cycle-b, goes to cycle-a
    // and ends when cycle-b comes up again, which is the order the message lists.
    ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree(childXml("cycle-b", "")));
    EXPECT_FALSE(makeEffectFromProperties(tree.get(), true, options.get()).valid());
    ASSERT_EQ(failures.reports.size(), 1u);
    EXPECT_EQ(failures.reports[0].details, "Effect inherits from itself: cycle-b -> cycle-a -> cycle-b");
}

// The two trees are separate objects with equal content, so sharing goes by content and not by
// address. Techniques are asked for twice, yet there are still two of them, not four.
TEST_F(EffectFiles, EqualTreesShareOneDerivedEffect)
{
    const std::string xml = childXml("base", "<parameters><shininess>20</shininess></parameters>");
    ZTSharedPtr<ZTPropertyNode> t1(zttest::readTree(xml)), t2(zttest::readTree(xml));
    osg::ref_ptr<Effect> e1 = makeEffectFromProperties(t1.get(), true, options.get());
    osg::ref_ptr<Effect> e2 = makeEffectFromProperties(t2.get(), true, options.get());
    ASSERT_TRUE(e1.valid());
    EXPECT_EQ(e1, e2);
    EXPECT_TRUE(e1->isRealized());
    EXPECT_EQ(e1->techniques.size(), 2u);

    // Another path list: another effect.
    osg::ref_ptr<ZTReaderWriterOptions> other = new ZTReaderWriterOptions(*options);
    other->getDatabasePathList().push_back("/elsewhere");
    ZTSharedPtr<ZTPropertyNode> t3(zttest::readTree(xml));
    osg::ref_ptr<Effect> e3 = makeEffectFromProperties(t3.get(), false, other.get());
    ASSERT_TRUE(e3.valid());
    EXPECT_NE(e3, e1);

    // A different tree: another effect.
    ZTSharedPtr<ZTPropertyNode> t4(zttest::readTree(childXml("base", "<parameters><shininess>30</shininess></parameters>")));
    // e1 is still alive here, so its address cannot be reused and the inequality is meaningful.
    EXPECT_NE(makeEffectFromProperties(t4.get(), false, options.get()), e1);
}

// The cache remembers derived effects without owning them. Were it to hold a reference, the count
// would be 2 and the effect would survive the inner block.
TEST_F(EffectFiles, DerivedEffectDiesWithItsLastOwnerAndIsRebuilt)
{
    const std::string xml = childXml("base", "<parameters><shininess>40</shininess></parameters>");
    ZTSharedPtr<ZTPropertyNode> t1(zttest::readTree(xml));
    osg::observer_ptr<Effect> watch;
    {
        osg::ref_ptr<Effect> e1 = makeEffectFromProperties(t1.get(), false, options.get());
        ASSERT_TRUE(e1.valid());
        // The caller's reference is the only one.
        EXPECT_EQ(e1->referenceCount(), 1);
        // An observer does not add to the count and turns invalid when the effect is deleted.
        watch = e1;
    }
    EXPECT_FALSE(watch.valid());
    ZTSharedPtr<ZTPropertyNode> t2(zttest::readTree(xml));
    // The key equals that of the deleted effect, so the lookup has to cope with an entry whose
    // effect is gone and build a new one.
    EXPECT_TRUE(makeEffectFromProperties(t2.get(), false, options.get()).valid());
}

TEST_F(EffectFiles, MergedTreeFilePathAndGenerators)
{
    // The child supplies only a name and texture[1]. Texture[0], the shininess and the generators
    // shine through from the base, and as no path is given, the file path is the base's too.
    ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree(childXml(
        "base", "<name>child</name><parameters><texture n=\"1\"><image>c.png</image></texture></parameters>")));
    osg::ref_ptr<Effect> e = makeEffectFromProperties(tree.get(), false, options.get());
    ASSERT_TRUE(e.valid());
    EXPECT_EQ(e->getEffectName(), "child");
    EXPECT_EQ(e->getFilePath().str(), ZT_TEST_DATA_DIR "/effects/base.eff");
    EXPECT_EQ(e->parametersProp->getStringValue("texture[0]/image"), "a.png");
    EXPECT_EQ(e->parametersProp->getStringValue("texture[1]/image"), "c.png");
    EXPECT_EQ(e->parametersProp->getStringValue("shininess"), "10");
    EXPECT_EQ(e->getGeneratorAttribute(Effect::NORMAL), 15);
    EXPECT_EQ(e->getGeneratorAttribute(Effect::TANGENT), 6);

    ZTSharedPtr<ZTPropertyNode> gen(zttest::readTree(
        childXml("base", "<generate><binormal type=\"int\">7</binormal></generate>")));
    osg::ref_ptr<Effect> g = makeEffectFromProperties(gen.get(), false, options.get(), ZTPath("/models/m.xml"));
    ASSERT_TRUE(g.valid());
    EXPECT_EQ(g->getFilePath().str(), "/models/m.xml");
    // The base has 15 for this generator, but a child with its own "generate" section does not get
    // it. A child that wants to keep the base's generators must therefore list them again. Compare
    // e above, which has no such section and keeps 15.
    EXPECT_EQ(g->getGeneratorAttribute(Effect::NORMAL), -1);
    EXPECT_EQ(g->getGeneratorAttribute(Effect::BINORMAL), 7);
}

// Keys compare trees by content and path lists element by element, so the same paths in another
// order, or fewer of them, make a different key. Equal keys must also hash alike, or a hash table
// would not find the shared effect. A null tree equals only another null tree.
TEST(EffectKey, EqualityAndHash)
{
    ZTSharedPtr<ZTPropertyNode> a(zttest::readTree("<PropertyList><x>1</x></PropertyList>"));
    ZTSharedPtr<ZTPropertyNode> b(zttest::readTree("<PropertyList><x>1</x></PropertyList>"));
    ZTSharedPtr<ZTPropertyNode> c(zttest::readTree("<PropertyList><x>2</x></PropertyList>"));
    const std::vector<std::string> p1 = {"/a", "/b"}, p2 = {"/b", "/a"}, p3 = {"/a"};
    Effect::Key::Hash hash;
    EXPECT_EQ(Effect::Key(a.get(), p1), Effect::Key(b.get(), p1));
    EXPECT_EQ(hash(Effect::Key(a.get(), p1)), hash(Effect::Key(b.get(), p1)));
    EXPECT_FALSE(Effect::Key(a.get(), p1) == Effect::Key(c.get(), p1));
    EXPECT_FALSE(Effect::Key(a.get(), p1) == Effect::Key(a.get(), p2));
    EXPECT_FALSE(Effect::Key(a.get(), p1) == Effect::Key(a.get(), p3));
    EXPECT_FALSE(Effect::Key(a.get(), p1) == Effect::Key(nullptr, p1));
    EXPECT_EQ(Effect::Key(nullptr, p1), Effect::Key(nullptr, p1));
}

TEST_F(EffectFiles, OsgTextOfAnEffectListsItsTechniques)
{
    // The middle technique has no passes and is still built and counted.
    ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree(
        "<PropertyList><technique><pass/></technique><technique/><technique><pass/><pass/></technique>"
        "</PropertyList>"));
    osg::ref_ptr<Effect> effect = makeEffectFromProperties(tree.get(), true, options.get());
    ASSERT_TRUE(effect.valid());
    ASSERT_EQ(effect->techniques.size(), 3u);
    const std::string file = std::string(ZT_BINARY_DIR) + "/effect_text_test.osg";
    ASSERT_TRUE(osgDB::writeObjectFile(*effect, file));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    EXPECT_NE(s.find("zentor::Effect"), std::string::npos);
    // The line break in the search text makes the number match as a whole: "techniques 30" would
    // not pass.
    EXPECT_NE(s.find("techniques 3\n"), std::string::npos);
    EXPECT_NE(s.find("alwaysValid TRUE\n"), std::string::npos);
    EXPECT_NE(s.find("num_passes 2\n"), std::string::npos);
    EXPECT_NE(s.find("zentor::Pass"), std::string::npos);
    // Read back: the prototype effect, without techniques.
    osg::ref_ptr<osg::Object> back = osgDB::readObjectFile(file);
    // The cast shows that the class survives the round trip even though the techniques do not.
    auto* readEffect = dynamic_cast<Effect*>(back.get());
    ASSERT_NE(readEffect, nullptr);
    EXPECT_TRUE(readEffect->techniques.empty());
    std::remove(file.c_str());
}

// Neither a shade model nor a color mode is set on the first state set, yet both appear among the
// parameters with default values.
TEST(BuildParametersFromStateSet, StateBecomesParameters)
{
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    osg::ref_ptr<osg::Material> mat = new osg::Material;
    mat->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 0, 0, 1));
    mat->setShininess(osg::Material::FRONT_AND_BACK, 12);
    ss->setAttribute(mat.get());
    ss->setAttribute(new osg::CullFace(osg::CullFace::BACK));
    ss->setAttribute(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    ss->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    EXPECT_TRUE(buildParametersFromStateSet(root.get(), ss.get()));
    const ZTPropertyNode* p = root->getChild("parameters");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->getBoolValue("material/active"));
    EXPECT_EQ(p->getNode("material/diffuse")->getValue<ZTVec4d>(), ZTVec4d(1, 0, 0, 1));
    EXPECT_FLOAT_EQ(p->getFloatValue("material/shininess"), 12.0f);
    EXPECT_EQ(p->getStringValue("material/color-mode"), "diffuse");
    EXPECT_EQ(p->getStringValue("shade-model"), "smooth");
    EXPECT_EQ(p->getStringValue("cull-face"), "back");
    // With back faces culled, two-sided lighting is off; the state set without culling further
    // down turns it on.
    EXPECT_FALSE(p->getBoolValue("vertex-program-two-side"));
    EXPECT_EQ(p->getStringValue("blend/source"), "src-alpha");
    EXPECT_EQ(p->getStringValue("blend/destination"), "one-minus-src-alpha");
    EXPECT_TRUE(p->getBoolValue("blend/mode"));
    EXPECT_EQ(p->getStringValue("rendering-hint"), "transparent");

    // Missing state is written out as "off" or inactive instead of being left away. In a merge the
    // child's value wins, so an explicit "off" can override a base where an absent element would
    // let the base's value through.
    osg::ref_ptr<osg::StateSet> bare = new osg::StateSet;
    bare->setAttribute(new osg::ShadeModel(osg::ShadeModel::FLAT));
    ZTSharedPtr<ZTPropertyNode> root2(new ZTPropertyNode);
    buildParametersFromStateSet(root2.get(), bare.get());
    const ZTPropertyNode* q = root2->getChild("parameters");
    EXPECT_FALSE(q->getBoolValue("material/active"));
    // hasChild comes first because getChild may return null, and the test accepts both a missing
    // material and one without colours.
    EXPECT_FALSE(q->hasChild("material") && q->getChild("material")->hasChild("diffuse"));
    EXPECT_EQ(q->getStringValue("shade-model"), "flat");
    EXPECT_EQ(q->getStringValue("cull-face"), "off");
    EXPECT_TRUE(q->getBoolValue("vertex-program-two-side"));
    EXPECT_FALSE(q->getBoolValue("blend/active"));
    EXPECT_FALSE(q->getChild("blend")->hasChild("source"));
    EXPECT_EQ(q->getStringValue("rendering-hint"), "default");
}

TEST_F(EffectFiles, ThreadsBuildingEqualTreesRealiseOneEffectOnce)
{
    const std::string xml = childXml("base", "<parameters><shininess>50</shininess></parameters>");
    // Loads the base beforehand, so that the threads compete for the derived effect alone.
    ASSERT_TRUE(makeEffect("base", false, options.get()).valid());
    for (int round = 0; round < 20; ++round) {
        // These references end with the round. As the cache does not own derived effects, each
        // round makes the threads build the effect again, which gives the race 20 chances to go
        // wrong.
        osg::ref_ptr<Effect> results[4];
        std::vector<std::thread> threads;
        for (auto& result : results)
            threads.emplace_back([&result, &xml, this] {
                // Each thread parses its own tree and writes to its own slot, so the effect code
                // is the one thing they share.
                ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree(xml));
                result = makeEffectFromProperties(tree.get(), true, options.get());
            });
        // The joins must come before the results are read: they make the threads' writes visible
        // here.
        for (auto& t : threads) t.join();
        for (auto& result : results) {
            ASSERT_TRUE(result.valid());
            EXPECT_EQ(result, results[0]);
        }
        // Two techniques come from one build; a second thread building into the same effect would
        // leave more.
        EXPECT_EQ(results[0]->techniques.size(), 2u);
    }
}

TEST_F(EffectFiles, MissingSchemesFileIsLoggedOnEachBuildAndTheOwnTechniquesAreBuilt)
{
    // Two rounds, each with a new recorder and exactly one message expected: the missing file is
    // neither mentioned just the first time nor several times within one build. The effect stays
    // usable with its own technique.
    for (int i = 0; i < 2; ++i) {
        zttest::LogRecorder log(ZT_INPUT);
        ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree("<PropertyList><technique><pass/></technique></PropertyList>"));
        osg::ref_ptr<Effect> effect = makeEffectFromProperties(tree.get(), true, options.get());
        ASSERT_TRUE(effect.valid());
        EXPECT_EQ(effect->techniques.size(), 1u);
        int n = 0;
        for (const auto& e : log.entries())
            if (e.message == "Could not find Effect schemes file \"Effects/schemes.xml\"") ++n;
        EXPECT_EQ(n, 1);
    }
}
