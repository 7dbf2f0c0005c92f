// Expression nodes and their XML readers.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../props/test_support.hxx"

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/ExpressionParser.hxx>
#include <zentor/structure/ZTExpression.hxx>

namespace {

using props_test::StderrCapture;

// Runs one fixture case for the value type T. The "expected" text selects the check: "null" means
// the reader must return no expression, "unchanged" means eval() must not write its output, "nan"
// means NaN, and other text is taken as a number.
template <typename T>
void checkCase(const ZTPropertyNode* c, const std::string& where)
{
    // A new root for each case keeps the inputs of one case from leaking into the next. The
    // property paths inside the expression are resolved against this node, not against the case
    // node.
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    if (const ZTPropertyNode* inputs = c->getChild("inputs", 0)) copyProperties(inputs, root.get());
    const std::string expected = c->getStringValue("expected");

    StderrCapture quiet(ZT_ALERT);
    ZTSharedPtr<ZTExpression<T>> e(ZTReadExpression<T>(root.get(), c->getNode("expression")->getChild(0)));
    quiet.text();
    if (expected == "null") {
        EXPECT_FALSE(e) << where;
        return;
    }
    // ASSERT_TRUE returns from this helper alone, so a failed case is recorded and the loop in the
    // calling test goes on with the next one.
    ASSERT_TRUE(e) << where;

    // eval() writes through a reference and may leave it alone. Starting from a distinctive number
    // makes "not written" visible, where starting from 0 would look like a real result.
    const T start = T(12345);
    T value = start;
    e->eval(value, nullptr);
    // The folded tree gives the same value.
    ZTSharedPtr<ZTExpression<T>> simplified(e->simplify());
    // The folded tree starts from the same number, so both evaluations run under equal conditions.
    T folded = start;
    simplified->eval(folded, nullptr);

    if (expected == "unchanged") {
        EXPECT_EQ(value, start) << where;
    } else if (expected == "nan") {
        // The cast to double lets this line compile for int as well as for the floating types.
        EXPECT_TRUE(std::isnan(double(value))) << where << ": " << value;
        EXPECT_TRUE(std::isnan(double(folded))) << where;
    } else {
        // The text is parsed as double and then narrowed to T, so a float case is compared with
        // the float nearest to the written decimal, and an int case loses its fraction (2.7 would
        // become 2). A word outside the three keywords parses as 0.
        const T want = static_cast<T>(std::strtod(expected.c_str(), nullptr));
        EXPECT_EQ(value, want) << where;
        EXPECT_EQ(folded, want) << where << " after simplify";
    }
}

// Drives checkCase() from an XML file, so a new expression case needs no new C++ code.
TEST(ZTExpressionReader, CasesFromFixture)
{
    ZTSharedPtr<ZTPropertyNode> cases(new ZTPropertyNode);
    const ZTPath file(std::string(ZT_TEST_DATA_DIR) + "/structure/expression-cases.xml");
    readProperties(file, cases.get());
    const PropertyList list = cases->getChildren("case");
    // Without this bound, a fixture that loaded empty or under another element name would leave
    // the loop with nothing to do and the test would pass.
    ASSERT_GT(list.size(), 50u);
    for (const auto& c : list) {
        // The label carries the line in the XML file, since the C++ location of a failure is the
        // same for all cases.
        std::ostringstream where;
        where << "case " << c->getIndex() << " (" << c->getStringValue("type") << ", line "
              << c->getLocation().getLine() << ")";
        const std::string type = c->getStringValue("type");
        // The type text picks the template instance. Text other than "int" or "float" runs as
        // double.
        if (type == "int")
            checkCase<int>(c.get(), where.str());
        else if (type == "float")
            checkCase<float>(c.get(), where.str());
        else
            checkCase<double>(c.get(), where.str());
    }
}

// Wraps the body in a PropertyList element so that its top elements become children of the
// returned root. getChild(0) on that root is then the first expression in the body.
ZTSharedPtr<ZTPropertyNode> tree(const std::string& body)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    const std::string text = "<PropertyList>" + body + "</PropertyList>";
    readProperties(text.data(), static_cast<int>(text.size()), root.get());
    return root;
}

// A malformed expression gives a null result and a log entry instead of an exception.
TEST(ZTExpressionReader, MessagesOfFailures)
{
    // The first two rows share one body because a bad leaf must leave two messages, one about the
    // content and one naming the element that held it.
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"<value>abc</value>", "Cannot read string content."},
        {"<value>abc</value>", "Cannot read \"value\" expression."},
        {"<abs><value>1</value><value>2</value></abs>", "Cannot read \"abs\" expression."},
        {"<sum><value>1</value><mystery/></sum>", "Cannot read \"sum\" expression."},
        {"<table><entry><ind>0</ind><dep>1</dep></entry></table>",
         "Cannot read \"table\" expression: no input found"},
    };
    for (const Case& c : cases) {
        const auto root = tree(c.body);
        // The capture is created inside the loop, so text logged for one row cannot satisfy the
        // search of another.
        StderrCapture log(ZT_ALERT);
        ZTSharedPtr<ZTExpression<double>> e(ZTReadExpression<double>(root.get(), root->getChild(0)));
        const std::string text = log.text();
        EXPECT_FALSE(e);
        EXPECT_NE(text.find(c.message), std::string::npos) << c.body << "\n" << text;
    }

    StderrCapture log(ZT_ALERT);
    // With both arguments null the missing expression is what gets reported. The call after it
    // supplies an expression but no root, which a property node needs to find its path.
    EXPECT_EQ(ZTReadExpression<double>(nullptr, nullptr), nullptr);
    const auto root = tree("<property>/a/b</property>");
    EXPECT_EQ(ZTReadExpression<int>(nullptr, root->getChild(0)), nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("No expression given"), std::string::npos);
    // Both lines are searched as one string, so their order and adjacency are checked too.
    EXPECT_NE(text.find("Cannot read \"property\" expression.\nNo inputRoot argument given!"),
              std::string::npos)
        << text;
}

// An empty table is handled differently from a table without an input: the first throws
// zt_exception, while the second logs a message and yields null.
TEST(ZTExpressionReader, TableWithoutEntriesThrows)
{
    const auto root = tree("<table><value>1</value></table>");
    EXPECT_THROW(ZTReadExpression<double>(root.get(), root->getChild(0)), zt_exception);
}

// An "and" element yields a bool, which does not fit the requested double. Both calls return null,
// but the count of 1 shows that only one of them logs the conversion message.
TEST(ZTExpressionReader, ParserFallbackChecksTheType)
{
    zentor::expression::ExpressionParser parser;
    const auto root = tree("<and><value type=\"bool\">true</value></and>"
                           "<less><value type=\"int\">1</value><value type=\"int\">2</value></less>");
    StderrCapture log(ZT_ALERT);
    EXPECT_EQ(ZTReadExpression<double>(root.get(), root->getChild(0), &parser), nullptr);
    EXPECT_EQ(ZTReadExpression<double>(root.get(), root->getChild(0)), nullptr);
    const std::string text = log.text();
    EXPECT_EQ(props_test::countOf(text, "Cannot convert \"and\" expression to required return type"), 1)
        << text;
}

TEST(ZTExpressionNodes, SimplifyDropsNeutralNodesAndFoldsConstants)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    ZTPropertyNode* p = root->getNode("p", true);
    p->setDoubleValue(4.0);

    // These limits cannot change a finite double, so the clip is neutral and simplify() hands back
    // its operand. The lower limit must be lowest(), because min() is the smallest positive normal
    // double.
    ZTSharedPtr<ZTExpression<double>> clip(new ZTClipExpression<double>(
        new ZTPropertyExpression<double>(p), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::max()));
    // simplify() may return the node itself, one of its operands or another node, so the result is
    // kept in a ZTSharedPtr of its own.
    ZTSharedPtr<ZTExpression<double>> s(clip->simplify());
    ASSERT_NE(dynamic_cast<ZTPropertyExpression<double>*>(s.get()), nullptr);
    EXPECT_EQ(s->getValue(), 4.0);

    ZTSharedPtr<ZTExpression<int>> intClip(
        new ZTClipExpression<int>(new ZTConstExpression<int>(3), INT32_MIN, INT32_MAX));
    // The temporary ZTSharedPtr keeps the simplified node alive until the cast and the comparison
    // are done.
    EXPECT_NE(dynamic_cast<ZTConstExpression<int>*>(ZTSharedPtr<ZTExpression<int>>(intClip->simplify()).get()),
              nullptr);

    // Adding 0 and multiplying by 1 are both neutral. Both layers must go, leaving the bare
    // property node.
    ZTSharedPtr<ZTExpression<double>> scale(
        new ZTScaleExpression<double>(new ZTBiasExpression<double>(new ZTPropertyExpression<double>(p), 0.0), 1.0));
    s = scale->simplify();
    EXPECT_NE(dynamic_cast<ZTPropertyExpression<double>*>(s.get()), nullptr);

    // A constant under a scale is folded into one constant: 3 * 2 = 6.
    ZTSharedPtr<ZTExpression<double>> doubled(
        new ZTScaleExpression<double>(new ZTConstExpression<double>(3.0), 2.0));
    s = doubled->simplify();
    ASSERT_NE(dynamic_cast<ZTConstExpression<double>*>(s.get()), nullptr);
    EXPECT_EQ(s->getValue(), 6.0);

    // A sum with a property stays a sum; its constant operands become constants.
    ZTSharedPtr<ZTSumExpression<double>> sum(new ZTSumExpression<double>);
    // The nested sum of 1 and 2 should fold to the constant 3, as operand 0 of the outer sum.
    sum->addOperand(new ZTSumExpression<double>(new ZTConstExpression<double>(1.0),
                                                new ZTConstExpression<double>(2.0)));
    sum->addOperand(new ZTPropertyExpression<double>(p));
    // A null operand is refused with -1 and does not count, so the total stays 3 + 4 = 7.
    EXPECT_EQ(sum->addOperand(nullptr), -1);
    // The sum is simplified in place: the returned pointer is the same object, and its operand 0
    // has been replaced.
    ZTSharedPtr<ZTExpression<double>> kept(sum->simplify());
    EXPECT_EQ(kept.get(), sum.get());
    EXPECT_NE(dynamic_cast<ZTConstExpression<double>*>(sum->getOperand(0)), nullptr);
    EXPECT_EQ(sum->getValue(), 7.0);
    // The property is read again at each evaluation, so the sum follows the change: 3 + 5 = 8.
    p->setDoubleValue(5.0);
    EXPECT_EQ(sum->getValue(), 8.0);
}

// Missing operands give defined results. Arithmetic nodes return a number, with 1 as the empty
// product and 0 as the empty sum, while nodes that have nothing to choose from leave the output
// alone.
TEST(ZTExpressionNodes, NullOperandsAndEmptyLists)
{
    EXPECT_EQ(ZTSqrtExpression<double>(nullptr).getValue(), 0.0);
    EXPECT_EQ(ZTDivExpression<double>(nullptr, new ZTConstExpression<double>(2)).getValue(), 0.0);
    EXPECT_EQ(ZTProductExpression<int>().getValue(), 1);
    EXPECT_EQ(ZTSumExpression<int>().getValue(), 0);
    EXPECT_EQ(ZTDifferenceExpression<int>().getValue(), 0);
    // One variable passes through all four calls, so a write of another value that survives to the
    // end shows up in the final comparison.
    int unchanged = 17;
    ZTMinExpression<int>().eval(unchanged, nullptr);
    ZTMaxExpression<int>().eval(unchanged, nullptr);
    ZTPropertyExpression<int>(nullptr).eval(unchanged, nullptr);
    ZTInterpTableExpression<int>(new ZTConstExpression<int>(1), nullptr).eval(unchanged, nullptr);
    EXPECT_EQ(unchanged, 17);
}

// The value holds at the step below and ramps to the next one over the last "scroll" part of the
// step. For 0.9 with scroll 0.25 the ramp starts at 0.75, giving 0.15 / 0.25 = 0.6. Steps go
// downward for negatives, so -0.3 gives -1, and a step of 0 returns the input.
TEST(ZTExpressionNodes, Step)
{
    struct Case {
        double step, scroll, v, expected;
    } cases[] = {
        {1, 0.25, 0.5, 0}, {1, 0.25, 0.9, 0.6}, {1, 0.25, 2, 2}, {0, 0.25, 0.7, 0.7},
        {1, 0.2, 0.9, 0.5}, {1, 0.2, 1.0, 1}, {1, 0.2, -0.3, -1},
    };
    for (const Case& c : cases) {
        ZTStepExpression<double> step(new ZTConstExpression<double>(c.v), c.step, c.scroll);
        EXPECT_NEAR(step.getValue(), c.expected, 1e-12) << c.v << " step " << c.step;
    }
}

// The node reports itself as not constant even though its operand is, which matters because a
// constant would be open to folding. Bounds are checked rather than fixed numbers.
TEST(ZTExpressionNodes, PersonalityDrawsWithinItsRanges)
{
    ZTPersonalityScaleOffsetExpression p(new ZTConstExpression<double>(10.0), 1.0, 2.0, -1.0, 1.0);
    EXPECT_FALSE(p.isConst());
    for (int i = 0; i < 20; ++i) {
        // The value is taken first, because the getters are then compared with the scale and
        // offset that produced it.
        const double v = p.getValue();
        EXPECT_GE(p.getCurrentScale(), 1.0);
        EXPECT_LE(p.getCurrentScale(), 2.0);
        EXPECT_GE(p.getCurrentOffset(), -1.0);
        EXPECT_LE(p.getCurrentOffset(), 1.0);
        EXPECT_DOUBLE_EQ(v, 10.0 * p.getCurrentScale() + p.getCurrentOffset());
    }
}

TEST(ZTExpressionNodes, UnknownTableModeLogsAndKeepsTheValue)
{
    ZTSharedPtr<ZTInterpTable> table(new ZTInterpTable);
    // A lookup in this table would give 1, so a result of 3 proves that no lookup was stored.
    table->addEntry(0, 1);
    ZTInterpTableExpression<float> e(new ZTConstExpression<float>(1), table.get(), 5);
    StderrCapture log(ZT_ALERT);
    float v = 3;
    e.eval(v, nullptr);
    e.eval(v, nullptr);
    const std::string text = log.text();
    EXPECT_EQ(v, 3);
    // The message is expected on each evaluation, not just on the first.
    EXPECT_EQ(props_test::countOf(text, "ZTInterpTableExpression unknown mode 5"), 2) << text;
}

// Collection has to descend through clip, sum and product. Property "a" is used twice but expected
// once, and the expected nodes belong to root, which the paths were resolved against, not to
// root2, which holds the expression text.
TEST(ZTExpressionNodes, DependentProperties)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    const auto root2 = tree("<clip><clipMin>0</clipMin><clipMax>9</clipMax><sum><property>a</property>"
                            "<product><property>b</property><property>a</property></product>"
                            "<value>3</value></sum></clip>");
    ZTSharedPtr<ZTExpression<double>> e(ZTReadExpression<double>(root.get(), root2->getChild(0)));
    ASSERT_TRUE(e);
    ZTDependentProperties props;
    e->collectDependentProperties(props);
    EXPECT_EQ(props, (ZTDependentProperties{root->getNode("a"), root->getNode("b")}));
}

} // namespace
