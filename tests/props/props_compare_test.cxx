/*
 * Pins down what makes two property trees equal and what their hash depends on. The tests build
 * pairs of trees, compare them with equals() and set that against hashPropertyTree(). Equal trees
 * must hash alike, but the reverse does not hold, so the leaf table states both results
 * separately. The last test recomputes one hash by hand, which fixes the exact values and not just
 * their agreement.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <zentor/props/props.hxx>

namespace {

using Node = ZTPropertyNode;

// Builds the same four leaves in either order. The indexes are written out because b[1] is made
// before b[0] in the reversed case, and both trees must still end up with the same names and
// indexes.
void fill(Node& root, bool reversed)
{
    if (reversed) {
        root.getNode("b[1]", true)->setStringValue("s");
        root.getNode("a/y", true)->setDoubleValue(2.0);
        root.getNode("a/x", true)->setIntValue(1);
        root.getNode("b[0]", true)->setBoolValue(true);
    } else {
        root.getNode("a/x", true)->setIntValue(1);
        root.getNode("b[0]", true)->setBoolValue(true);
        root.getNode("a/y", true)->setDoubleValue(2.0);
        root.getNode("b[1]", true)->setStringValue("s");
    }
}

TEST(PropertyCompare, ChildOrderDoesNotMatter)
{
    Node one, two;
    fill(one, false);
    fill(two, true);
    EXPECT_TRUE(one.equals(two));
    EXPECT_TRUE(two.equals(one));
    EXPECT_EQ(hashPropertyTree(&one), hashPropertyTree(&two));
    two.setStringValue("b[1]", "t");
    EXPECT_FALSE(one.equals(two));
    EXPECT_NE(hashPropertyTree(&one), hashPropertyTree(&two));
}

// Each setter fills a bare root, which is then compared as a leaf. A case with equal true needs
// sameHash true as well; equal false with sameHash true is a permitted collision.
struct LeafCase {
    const char* name;
    void (*left)(Node&);
    void (*right)(Node&);
    bool equal;
    bool sameHash;
};

class LeafComparison : public testing::TestWithParam<LeafCase> {};

TEST_P(LeafComparison, EqualityAndHash)
{
    const LeafCase& c = GetParam();
    Node a, b;
    c.left(a);
    c.right(b);
    EXPECT_EQ(a.equals(b), c.equal);
    EXPECT_EQ(hashPropertyTree(&a) == hashPropertyTree(&b), c.sameHash);
}

// NaN differs from itself, so two such leaves are unequal although their hashes agree. 0.0 and
// -0.0 compare equal and therefore must hash alike, also inside a vector. INT 1 and LONG 1 differ
// only by type, which equals() sees and the hash does not.
INSTANTIATE_TEST_SUITE_P(
    Leaves, LeafComparison,
    testing::Values(
        LeafCase{"nan", [](Node& n) { n.setDoubleValue(std::nan("")); },
                 [](Node& n) { n.setDoubleValue(std::nan("")); }, false, true},
        LeafCase{"zeros", [](Node& n) { n.setDoubleValue(0.0); },
                 [](Node& n) { n.setDoubleValue(-0.0); }, true, true},
        LeafCase{"floatzeros", [](Node& n) { n.setFloatValue(0.0f); },
                 [](Node& n) { n.setFloatValue(-0.0f); }, true, true},
        LeafCase{"intlong", [](Node& n) { n.setIntValue(1); }, [](Node& n) { n.setLongValue(1); },
                 false, true},
        LeafCase{"intdouble", [](Node& n) { n.setIntValue(1); },
                 [](Node& n) { n.setDoubleValue(1.0); }, false, false},
        LeafCase{"none", [](Node&) {}, [](Node&) {}, true, true},
        LeafCase{"text", [](Node& n) { n.setStringValue("ab"); },
                 [](Node& n) { n.setUnspecifiedValue("ab"); }, false, true},
        LeafCase{"vector", [](Node& n) { n.setValue(ZTVec3<double>(1, 0.0, 3)); },
                 [](Node& n) { n.setValue(ZTVec3<double>(1, -0.0, 3)); }, true, true},
        LeafCase{"vectors", [](Node& n) { n.setValue(ZTVec3<double>(1, 2, 3)); },
                 [](Node& n) { n.setValue(ZTVec3<double>(1, 2, 4)); }, false, false}),
    [](const testing::TestParamInfo<LeafCase>& info) { return std::string(info.param.name); });

TEST(PropertyCompare, InnerNodesCompareOnlyTheirChildren)
{
    Node a, b;
    a.getNode("k", true)->setIntValue(2);
    b.getNode("k", true)->setIntValue(2);
    // Both roots have a child, so their own values, 1 and "other", play no part in the comparison.
    a.setIntValue(1);
    b.setStringValue("other");
    EXPECT_TRUE(a.equals(b));
    // Even a child without a value makes the trees differ.
    b.getNode("extra", true);
    EXPECT_FALSE(a.equals(b));
}

TEST(PropertyCompare, IndicesMatterAndACopyIsEqual)
{
    Node a, b;
    a.getNode("k[1]", true)->setIntValue(2);
    b.getNode("k[0]", true)->setIntValue(2);
    EXPECT_FALSE(a.equals(b));
    EXPECT_NE(hashPropertyTree(&a), hashPropertyTree(&b));
    Node leaf;
    leaf.setValue(ZTVec4<double>(1, 2, 3, 4));
    EXPECT_TRUE(leaf.equals(Node(leaf)));
}

TEST(PropertyCompare, AliasesAndTiesAreReadThroughTheirValues)
{
    Node root;
    root.getNode("x", true)->setIntValue(3);
    Node a;
    a.alias(root.getNode("x"));
    int variable = 3;
    Node tied;
    tied.tie(ZTRawValuePointer<int>(&variable), false);
    // The alias reads INT 3 from x and the tied node reads INT 3 from the variable, so how the
    // value is stored makes no difference.
    EXPECT_TRUE(a.equals(tied));
    EXPECT_EQ(hashPropertyTree(&a), hashPropertyTree(&tied));
}

TEST(PropertyCompare, HashFollowsTheCombiningRule)
{
    // One child "a" (index 0) holding INT 5.
    Node root;
    root.setIntValue("a", 5);
    const std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    auto combine = [m](std::uint64_t h, std::uint64_t k) {
        k *= m;
        k ^= k >> 47;
        k *= m;
        h ^= k;
        h *= m;
        return h + 0xe6546b64;
    };
    // The order matters: the name is hashed from 0 and folded into the node's hash, then the
    // index, then the value. The type is not mixed in, which is why an INT and a LONG can collide.
    std::uint64_t expected = combine(0, combine(0, 'a'));
    expected = combine(expected, 0);
    expected = combine(expected, 5);
    EXPECT_EQ(hashPropertyTree(&root), expected);
}

} // namespace
