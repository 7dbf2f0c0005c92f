/*
 * Checks how SplicingVisitor rebuilds a scene graph around replaced nodes, and which objects
 * zentor::CopyOp clones. The visitor is sent through the graph with accept(), collects results as
 * nodes are handled, and hands over the finished graph through getResult(); a group is copied only
 * if the results for its children differ from the children themselves. Records from old node to
 * new node give a shared node one result. LeafReplacer makes the replacements, in small graphs and
 * in random ones, which checkSplice() compares recursively with a snapshot of the old children.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Object>

#include <zentor/scene/util/CopyOp.hxx>
#include <zentor/scene/util/SplicingVisitor.hxx>

namespace {

using zentor::SplicingVisitor;

// Replaces the chosen leaves by new nodes, following the pattern for
// subclasses: a recorded result first, else a replacement.
class LeafReplacer : public SplicingVisitor {
public:
    using SplicingVisitor::apply;
    // A target never reaches the base class, so children below it would not be visited; the
    // targets used here are plain leaves.
    void apply(osg::Node& node) override
    {
        if (!targets.count(&node)) {
            SplicingVisitor::apply(node);
            return;
        }
        // On a second visit findCopy() returns the earlier replacement, and pushing it ends the
        // call. On the first it returns null, which pushResult() hands back as null, so a new node
        // is made below. Without this step a leaf with two parents would be replaced twice.
        if (pushResult(findCopy(&node))) return;
        osg::ref_ptr<osg::Node> made = new osg::Node;
        made->setName("new " + node.getName());
        ++replacements;
        pushReplacement(&node, made.get());
    }
    std::set<osg::Node*> targets;
    int replacements = 0;
};

osg::ref_ptr<osg::Group> group(const std::string& name, std::initializer_list<osg::Node*> children)
{
    osg::ref_ptr<osg::Group> g = new osg::Group;
    g->setName(name);
    // The group takes a reference to each child, so callers may pass pointers from temporaries
    // such as leaf("x").get(), which live until the whole call expression ends.
    for (osg::Node* c : children) g->addChild(c);
    return g;
}

osg::ref_ptr<osg::Node> leaf(const std::string& name)
{
    osg::ref_ptr<osg::Node> n = new osg::Node;
    n->setName(name);
    return n;
}

} // namespace

TEST(SplicingVisitor, ReplacingNothingYieldsTheRootItself)
{
    osg::ref_ptr<osg::Node> a = leaf("a"), b = leaf("b");
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Group> inner = group("inner", {a.get(), geode.get()});
    osg::ref_ptr<osg::Group> root = group("root", {inner.get(), b.get(), a.get()});
    LeafReplacer splicer;
    root->accept(splicer);
    osg::ref_ptr<osg::Node> result = splicer.getResult();
    EXPECT_EQ(result.get(), root.get());
    EXPECT_EQ(root->getChild(0), inner.get());
    EXPECT_EQ(a->getNumParents(), 2u); // no copy took a reference to it
}

TEST(SplicingVisitor, CopiesOnlyThePathToAReplacedLeaf)
{
    // The copies must run along root, top and mid, the ancestors of deep. sibling holds no target,
    // so the new graph has to contain that same object.
    osg::ref_ptr<osg::Node> deep = leaf("deep"), other = leaf("other");
    osg::ref_ptr<osg::Group> sibling = group("sibling", {other.get()});
    osg::ref_ptr<osg::Group> mid = group("mid", {other.get(), deep.get()});
    osg::ref_ptr<osg::Group> top = group("top", {mid.get()});
    osg::ref_ptr<osg::Group> root = group("root", {sibling.get(), top.get()});
    LeafReplacer splicer;
    splicer.targets = {deep.get()};
    root->accept(splicer);
    osg::ref_ptr<osg::Node> result = splicer.getResult();

    ASSERT_NE(result.get(), root.get());
    osg::Group* newRoot = result->asGroup();
    ASSERT_EQ(newRoot->getNumChildren(), 2u);
    EXPECT_EQ(newRoot->getName(), "root");
    EXPECT_EQ(newRoot->getChild(0), sibling.get()); // shared
    osg::Group* newTop = newRoot->getChild(1)->asGroup();
    ASSERT_NE(newTop, top.get());
    osg::Group* newMid = newTop->getChild(0)->asGroup();
    ASSERT_NE(newMid, mid.get());
    EXPECT_EQ(newMid->getChild(0), other.get());
    EXPECT_EQ(newMid->getChild(1)->getName(), "new deep");
    // the old graph is untouched
    EXPECT_EQ(mid->getChild(1), deep.get());
    EXPECT_EQ(top->getChild(0), mid.get());
    EXPECT_EQ(root->getChild(1), top.get());
}

TEST(SplicingVisitor, ASharedLeafGetsOneReplacementEverywhere)
{
    osg::ref_ptr<osg::Node> shared = leaf("shared");
    osg::ref_ptr<osg::Group> g1 = group("g1", {shared.get()});
    osg::ref_ptr<osg::Group> g2 = group("g2", {leaf("x").get(), shared.get()});
    osg::ref_ptr<osg::Group> root = group("root", {g1.get(), g2.get()});
    LeafReplacer splicer;
    splicer.targets = {shared.get()};
    root->accept(splicer);
    osg::ref_ptr<osg::Node> result = splicer.getResult();
    osg::Group* r = result->asGroup();
    osg::Node* n1 = r->getChild(0)->asGroup()->getChild(0);
    osg::Node* n2 = r->getChild(1)->asGroup()->getChild(1);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(n1->getName(), "new shared");
    // The second parent took the recorded node, so the counter stays at 1 for two appearances.
    EXPECT_EQ(splicer.replacements, 1);
}

TEST(SplicingVisitor, AGroupWithFewerResultsKeepsExactlyThose)
{
    osg::ref_ptr<osg::Node> a = leaf("a"), hidden = leaf("hidden"), c = leaf("c");
    // A zero node mask makes accept() skip the node, so it pushes no result. root then has three
    // children but two results, and must be copied with just a and c although neither was
    // replaced.
    hidden->setNodeMask(0);
    osg::ref_ptr<osg::Group> root = group("root", {a.get(), hidden.get(), c.get()});
    LeafReplacer splicer;
    root->accept(splicer);
    osg::ref_ptr<osg::Node> result = splicer.getResult();
    ASSERT_NE(result.get(), root.get());
    osg::Group* r = result->asGroup();
    ASSERT_EQ(r->getNumChildren(), 2u);
    EXPECT_EQ(r->getChild(0), a.get());
    EXPECT_EQ(r->getChild(1), c.get());
    EXPECT_EQ(hidden->getNumParents(), 1u);
    EXPECT_EQ(root->getNumChildren(), 3u);
}

TEST(SplicingVisitor, NoResultGivesNull)
{
    osg::ref_ptr<osg::Group> root = group("root", {leaf("a").get()});
    // accept() does nothing on a node whose mask is zero, so the visitor ends without a result.
    root->setNodeMask(0);
    SplicingVisitor unvisited;
    root->accept(unvisited);
    EXPECT_EQ(unvisited.getResult(), nullptr);

    class DropEverything : public SplicingVisitor {
    public:
        using SplicingVisitor::apply;
        // Neither traverses nor pushes, so the root is visited but yields nothing.
        void apply(osg::Group&) override {}
    } dropper;
    // With the mask still zero, accept() would skip the root and the override would not be
    // exercised.
    root->setNodeMask(~0u);
    root->accept(dropper);
    EXPECT_EQ(dropper.getResult(), nullptr);

    SplicingVisitor afterReset;
    // After reset() the visitor has no result but still takes new ones.
    afterReset.reset();
    EXPECT_EQ(afterReset.getResult(), nullptr);
    EXPECT_EQ(afterReset.pushResult(root.get()), root.get());
}

TEST(SplicingVisitor, SeveralTopLevelResultsComeInAGroup)
{
    osg::ref_ptr<osg::Node> a = leaf("a"), b = leaf("b");
    // Pushing outside a traversal leaves several results and no parent to put them in, so
    // getResult() has to wrap them in a group.
    SplicingVisitor splicer;
    splicer.pushResult(a.get());
    // The null must be dropped: two children are expected, and b at index 1 shows that no gap was
    // left between them.
    splicer.pushResult(nullptr);
    splicer.pushResult(b.get());
    osg::ref_ptr<osg::Node> result = splicer.getResult();
    ASSERT_NE(result->asGroup(), nullptr);
    ASSERT_EQ(result->asGroup()->getNumChildren(), 2u);
    EXPECT_EQ(result->asGroup()->getChild(1), b.get());
}

TEST(SplicingVisitor, RecordsAreMadeOnce)
{
    osg::ref_ptr<osg::Node> a = leaf("a"), b = leaf("b"), c = leaf("c");
    SplicingVisitor splicer;
    EXPECT_EQ(splicer.findCopy(a.get()), nullptr);
    EXPECT_TRUE(splicer.recordCopy(a.get(), b.get()));
    // The first record wins; the refused one leaves b in place.
    EXPECT_FALSE(splicer.recordCopy(a.get(), c.get()));
    EXPECT_EQ(splicer.findCopy(a.get()), b.get());
    // The caller gets back the node it pushed, c, while the record for a stays b.
    EXPECT_EQ(splicer.pushReplacement(a.get(), c.get()), c.get());
    EXPECT_EQ(splicer.findCopy(a.get()), b.get());
}

TEST(SplicingVisitor, RecordNewNodeTakesTheChildren)
{
    osg::ref_ptr<osg::Node> a = leaf("a"), b = leaf("b");
    osg::ref_ptr<osg::Group> old = group("old", {a.get()});
    osg::ref_ptr<osg::Group> made = new osg::Group;
    SplicingVisitor splicer;
    // One call adds the children to made, records it as the copy of old and pushes it as a result;
    // the checks below look at these three effects in turn.
    osg::Group* result = splicer.recordNewNode(old.get(), made.get(), {a, b});
    EXPECT_EQ(result, made.get());
    ASSERT_EQ(made->getNumChildren(), 2u);
    EXPECT_EQ(made->getChild(1), b.get());
    EXPECT_EQ(splicer.findCopy(old.get()), made.get());
    EXPECT_EQ(splicer.getResult(), made.get());

    // copy() copies even when nothing changed
    osg::ref_ptr<osg::Group> copied = SplicingVisitor::copy(*old, {a});
    EXPECT_NE(copied.get(), old.get());
    EXPECT_EQ(copied->getChild(0), a.get());
    // The same single child in the same place counts as no change, so the original comes back.
    EXPECT_EQ(SplicingVisitor::copyIfNeeded(*old, {a}), old.get());
}

namespace {

// Checks that `res` is what splicing makes of `old`: replaced leaves become
// their replacement, a group stays itself exactly when no child changed,
// and every old node has one result wherever it appears.
void checkSplice(osg::Node* old, osg::Node* res, const std::set<osg::Node*>& targets,
                 const std::map<osg::Node*, std::vector<osg::Node*>>& before,
                 std::map<osg::Node*, osg::Node*>& seen)
{
    // A node met again through another parent is only compared with its first result; its subtree
    // was checked then.
    auto found = seen.find(old);
    if (found != seen.end()) {
        EXPECT_EQ(found->second, res) << old->getName() << " is not shared";
        return;
    }
    seen[old] = res;
    // Read from the snapshot, so that a change made to the old graph during the visit cannot hide
    // itself. at() throws for a node that was not recorded.
    const auto& children = before.at(old);
    if (!old->asGroup()) {
        if (targets.count(old)) {
            EXPECT_EQ(res->getName(), "new " + old->getName());
        } else {
            EXPECT_EQ(res, old);
        }
        return;
    }
    osg::Group* r = res->asGroup();
    // A failing ASSERT returns from this call only, and the callers further up the recursion go
    // on; the test learns of it through HasFailure().
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->getNumChildren(), children.size()) << old->getName();
    EXPECT_EQ(r->getName(), old->getName());
    bool same = true;
    for (std::size_t i = 0; i < children.size(); ++i) {
        checkSplice(children[i], r->getChild(static_cast<unsigned>(i)), targets, before, seen);
        same = same && r->getChild(static_cast<unsigned>(i)) == children[i];
    }
    // Checked both ways: one differing child demands a new group, and none demands the old one.
    // With children other and deep, and only deep replaced, same is false and res must not be old.
    EXPECT_EQ(res == old, same) << old->getName();
}

} // namespace

TEST(SplicingVisitor, RandomGraphsKeepSharedNodesShared)
{
    // A fixed seed gives the same graphs in each run, so a reported round can be repeated.
    std::mt19937 rng(20261227);
    for (int round = 0; round < 40; ++round) {
        const int groups = 3 + static_cast<int>(rng() % 12);
        const int leaves = 2 + static_cast<int>(rng() % 10);
        std::vector<osg::ref_ptr<osg::Node>> nodes;
        for (int i = 0; i < groups; ++i) nodes.push_back(group("g" + std::to_string(i), {}));
        for (int i = 0; i < leaves; ++i) nodes.push_back(leaf("l" + std::to_string(i)));
        // edges only towards later nodes: a DAG with node 0 as its root
        for (int i = 0; i < groups; ++i) {
            const int count = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < count; ++k) {
                // Picks an index from i + 1 to the last. With 3 groups and 2 leaves, i = 2 gives
                // the modulus 5 - 2 - 1 = 2 and so child 3 or 4. The modulus cannot be zero, since
                // leaves follow the last group. One child may be drawn twice for the same group.
                const int child = i + 1 + static_cast<int>(rng() % (nodes.size() - i - 1));
                nodes[i]->asGroup()->addChild(nodes[child].get());
            }
        }
        std::map<osg::Node*, std::vector<osg::Node*>> before;
        for (auto& n : nodes) {
            // operator[] makes an entry for leaves too, an empty list, which checkSplice() needs
            // because it looks nodes up with at().
            auto& list = before[n.get()];
            if (osg::Group* g = n->asGroup())
                for (unsigned c = 0; c < g->getNumChildren(); ++c) list.push_back(g->getChild(c));
        }
        LeafReplacer splicer;
        // Leaves sit behind the groups, so only they can become targets. A round may choose none,
        // and then the root itself must come back.
        for (int i = groups; i < groups + leaves; ++i)
            if (rng() % 3 == 0) splicer.targets.insert(nodes[i].get());
        nodes[0]->accept(splicer);
        osg::ref_ptr<osg::Node> result = splicer.getResult();
        ASSERT_TRUE(result.valid());
        std::map<osg::Node*, osg::Node*> seen;
        checkSplice(nodes[0].get(), result.get(), splicer.targets, before, seen);
        // the old graph keeps its children
        for (auto& n : nodes) {
            // Covers nodes that cannot be reached from node 0 as well, which checkSplice() does
            // not meet.
            osg::Group* g = n->asGroup();
            for (unsigned c = 0; g && c < g->getNumChildren(); ++c) EXPECT_EQ(g->getChild(c), before[g][c]);
        }
        // Failures inside checkSplice() do not end the test, so the round is named here and the
        // later ones are skipped.
        if (HasFailure()) FAIL() << "round " << round;
    }
}

namespace {

// Objects that carry the names of the effect classes.
class Effect : public osg::Object {
public:
    Effect() = default;
    Effect(const Effect& other, const osg::CopyOp& copyop) : osg::Object(other, copyop) {}
    // META_Object defines className() from the given name, and clone() through the copying
    // constructor, so a clone is again an Effect.
    META_Object(zentor, Effect);
};

class Technique : public osg::Object {
public:
    Technique() = default;
    Technique(const Technique& other, const osg::CopyOp& copyop) : osg::Object(other, copyop) {}
    META_Object(zentor, Technique);
};

// Built like the two classes above apart from its name, so a different outcome in the test comes
// from what the object is called.
class Other : public osg::Object {
public:
    Other() = default;
    Other(const Other& other, const osg::CopyOp& copyop) : osg::Object(other, copyop) {}
    META_Object(zentor, Other);
};

} // namespace

TEST(CopyOp, EffectsFollowTheStateSetFlag)
{
    struct Case {
        unsigned flags;
        bool effectCloned, otherCloned;
    };
    // Effects are cloned just when DEEP_COPY_STATESETS is set, and Other just when
    // DEEP_COPY_OBJECTS is. The fifth row clears one bit of DEEP_COPY_ALL, so effects stay shared
    // while Other is still cloned.
    const Case cases[] = {
        {osg::CopyOp::SHALLOW_COPY, false, false},
        {osg::CopyOp::DEEP_COPY_OBJECTS, false, true},
        {osg::CopyOp::DEEP_COPY_NODES | osg::CopyOp::DEEP_COPY_DRAWABLES, false, false},
        {osg::CopyOp::DEEP_COPY_STATESETS, true, false},
        {osg::CopyOp::DEEP_COPY_ALL & ~osg::CopyOp::DEEP_COPY_STATESETS, false, true},
        {osg::CopyOp::DEEP_COPY_ALL, true, true},
    };
    osg::ref_ptr<Effect> effect = new Effect;
    osg::ref_ptr<Technique> technique = new Technique;
    osg::ref_ptr<Other> other = new Other;
    for (const Case& c : cases) {
        // Combined flags are plain numbers, and C++ needs a cast to turn them back into the enum.
        const zentor::CopyOp op(static_cast<osg::CopyOp::CopyFlags>(c.flags));
        const osg::Object* asObject = effect.get();
        osg::ref_ptr<osg::Object> e = op(asObject);
        asObject = technique.get();
        osg::ref_ptr<osg::Object> t = op(asObject);
        asObject = other.get();
        osg::ref_ptr<osg::Object> o = op(asObject);
        // An object that is not cloned comes back as the same pointer, so comparing addresses
        // tells the two outcomes apart.
        EXPECT_EQ(e.get() != effect.get(), c.effectCloned) << c.flags;
        EXPECT_EQ(t.get() != technique.get(), c.effectCloned) << c.flags;
        EXPECT_EQ(o.get() != other.get(), c.otherCloned) << c.flags;
        if (c.effectCloned) {
            EXPECT_NE(dynamic_cast<Effect*>(e.get()), nullptr);
        }
    }
    EXPECT_FALSE(zentor::CopyOp::isEffectObject(nullptr));
}
