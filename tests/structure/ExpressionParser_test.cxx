// The open expression parser: registrations, comparisons with widening,
// logic, variables and generic evaluation.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <zentor/props/props_io.hxx>
#include <zentor/structure/ExpressionParser.hxx>

namespace {

using namespace zentor;
using namespace zentor::expression;

// The single PropertyList wrapper lets a body hold several sibling expressions. They become
// children of the returned root in document order, so the tests below pick them with getChild(i).
ZTSharedPtr<ZTPropertyNode> tree(const std::string& body)
{
    // The root is held by a shared pointer before parsing, so it is released if readProperties
    // throws.
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    const std::string text = "<PropertyList>" + body + "</PropertyList>";
    readProperties(text.data(), static_cast<int>(text.size()), root.get());
    return root;
}

// This program links the core library as every program does: the static
// registrations must all be there.
TEST(ExpressionParser, EveryRegistrationSurvivesLinking)
{
    ExpressionParser parser;
    for (const char* name : {"and", "or", "equal", "less", "less-equal", "value"})
        EXPECT_EQ(parser.getParserMap().count(name), 1u) << name;
    const auto root = tree("<and/><or/><equal><value type=\"int\">1</value><value type=\"int\">1</value></equal>"
                           "<less><value type=\"int\">1</value><value type=\"int\">2</value></less>"
                           "<less-equal><value type=\"int\">2</value><value type=\"int\">2</value></less-equal>"
                           "<value type=\"bool\">true</value>");
    // Indexed by child position, so a new element in the text above needs its entry at the same
    // place. An empty and is true, an empty or is false, and 2 <= 2 holds because the bound is
    // included.
    const bool expected[] = {true, false, true, true, true, true};
    for (int i = 0; i < root->childCount(); ++i) {
        ZTSharedPtr<Expression> e(parser.parseChild(root->getChild(i)));
        ASSERT_TRUE(e) << root->getChild(i)->getName();
        // A null binding is enough here because none of these expressions contains a variable.
        const TypedValue v = evaluate(e.get(), nullptr);
        EXPECT_EQ(v.type, BOOL);
        EXPECT_EQ(v.val.boolVal, expected[i]) << root->getChild(i)->getName();
    }
}

// Only the address of this function matters. It has the signature of a parser entry, so it can be
// offered for a name that is already taken.
Expression* neverUsed(const ZTPropertyNode*, Parser*) { return nullptr; }

TEST(ExpressionParser, FirstRegistrationWins)
{
    ExpressionParser parser;
    const Parser::exp_parser before = parser.getParserMap().at("and");
    // Both routes into the table are tried, the static call and the registrar object. Neither may
    // replace an entry: otherwise "and" and "value" would yield null expressions from here on.
    Parser::addExpParser("and", neverUsed);
    ExpParserRegistrar again("value", neverUsed);
    EXPECT_EQ(parser.getParserMap().at("and"), before);
    EXPECT_NE(parser.getParserMap().at("value"), neverUsed);
}

TEST(ExpressionParser, ComparisonsWidenToTheWidestOperand)
{
    struct Case {
        const char* body;
        // The type both operands are brought to before comparing, not the type of the result,
        // which is BOOL in each case. An int beside a double is compared as double, a bool beside
        // an int as int.
        Type operandType;
        // Widening to float can lose digits: float holds 24 significant bits, so int 16777217
        // becomes 16777216 and equal is true. Comparisons with nan are false, even nan <= nan, so
        // less-equal cannot be computed as the negation of a swapped less.
        bool result;
    } cases[] = {
        {"<less><value type=\"int\">3</value><value type=\"double\">3.5</value></less>", DOUBLE, true},
        {"<less><value type=\"double\">3.5</value><value type=\"int\">3</value></less>", DOUBLE, false},
        {"<equal><value type=\"bool\">true</value><value type=\"int\">1</value></equal>", INT, true},
        {"<equal><value type=\"bool\">true</value><value type=\"bool\">true</value></equal>", BOOL, true},
        {"<less><value type=\"bool\">false</value><value type=\"bool\">true</value></less>", BOOL, true},
        {"<less-equal><value type=\"float\">2</value><value type=\"float\">2</value></less-equal>", FLOAT, true},
        {"<less><value type=\"float\">2</value><value type=\"float\">2</value></less>", FLOAT, false},
        {"<equal><value type=\"int\">16777217</value><value type=\"float\">16777216</value></equal>", FLOAT, true},
        {"<less><value type=\"float\">nan</value><value type=\"float\">1</value></less>", FLOAT, false},
        {"<less><value type=\"float\">1</value><value type=\"float\">nan</value></less>", FLOAT, false},
        {"<equal><value type=\"double\">nan</value><value type=\"double\">nan</value></equal>", DOUBLE, false},
        {"<less-equal><value type=\"double\">nan</value><value type=\"double\">nan</value></less-equal>", DOUBLE, false},
    };
    ExpressionParser parser;
    for (const Case& c : cases) {
        const auto root = tree(c.body);
        ZTSharedPtr<Expression> e(parser.parseChild(root->getChild(0)));
        ASSERT_TRUE(e) << c.body;
        EXPECT_EQ(e->getType(), BOOL);
        // The cast is unchecked and relies on the BOOL type tag tested just before.
        auto* typed = static_cast<ZTExpression<bool>*>(e.get());
        EXPECT_EQ(typed->getOperandType(), c.operandType) << c.body;
        EXPECT_EQ(typed->getValue(), c.result) << c.body;
        // With constant operands the whole comparison must fold to one constant node, and folding
        // must keep the value, including the false results for nan.
        ZTSharedPtr<ZTExpression<bool>> folded(typed->simplify());
        EXPECT_NE(dynamic_cast<ZTConstExpression<bool>*>(folded.get()), nullptr) << c.body;
        EXPECT_EQ(folded->getValue(), c.result) << c.body;
    }

    // The table only looks at the reported operand type. This part inspects the built tree: the
    // int 3 on the left must sit under a conversion node, while the comparison itself is the
    // double instantiation.
    const auto root = tree("<less><value type=\"int\">3</value><value type=\"double\">3.5</value></less>");
    ZTSharedPtr<Expression> e(parser.parseChild(root->getChild(0)));
    auto* less = dynamic_cast<LessExpression<double>*>(e.get());
    ASSERT_NE(less, nullptr);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_NE((dynamic_cast<const ConvertExpression<double, int>*>(less->getOperand(0))), nullptr);
}

// A comparison of three operands is not chained as 1 < 2 < 3: eval leaves the caller's variable as
// it was. Two starting values are needed, since with one alone an untouched output could look like
// a computed result.
TEST(ExpressionParser, ThreeOperandComparisonNeverChangesItsOutput)
{
    ExpressionParser parser;
    const auto root = tree("<less><value type=\"int\">1</value><value type=\"int\">2</value>"
                           "<value type=\"int\">3</value></less>");
    ZTSharedPtr<Expression> e(parser.parseChild(root->getChild(0)));
    bool value = false;
    static_cast<ZTExpression<bool>*>(e.get())->eval(value, nullptr);
    EXPECT_FALSE(value);
    value = true;
    static_cast<ZTExpression<bool>*>(e.get())->eval(value, nullptr);
    EXPECT_TRUE(value);
}

TEST(ExpressionParser, LogicShortCircuitsInOrder)
{
    // A variable with no binding throws: an operand that is evaluated shows.
    ZTSharedPtr<AndExpression> andNode(new AndExpression);
    // The deciding operand comes first. If the operator went on to the variable, reading slot 0
    // without a binding would throw zt_range_exception and fail the test.
    andNode->addOperand(new ZTConstExpression<bool>(false));
    andNode->addOperand(new VariableExpression<bool>(0));
    EXPECT_FALSE(andNode->getValue());

    // The mirror case: true decides an or, so the unbound variable behind it must stay unread.
    ZTSharedPtr<OrExpression> orNode(new OrExpression);
    orNode->addOperand(new ZTConstExpression<bool>(true));
    orNode->addOperand(new VariableExpression<bool>(0));
    EXPECT_TRUE(orNode->getValue());

    ExpressionParser parser;
    const auto root = tree("<and/><or/>");
    ZTSharedPtr<Expression> emptyAnd(parser.parseChild(root->getChild(0)));
    ZTSharedPtr<Expression> emptyOr(parser.parseChild(root->getChild(1)));
    EXPECT_TRUE(static_cast<ZTExpression<bool>*>(emptyAnd.get())->getValue());
    // An empty operator still simplifies to a constant, here false, the value that leaves an or
    // unchanged.
    ZTSharedPtr<ZTExpression<bool>> folded(static_cast<ZTExpression<bool>*>(emptyOr.get())->simplify());
    EXPECT_NE(dynamic_cast<ZTConstExpression<bool>*>(folded.get()), nullptr);
    EXPECT_FALSE(folded->getValue());
}

TEST(ExpressionParser, ErrorsAreParseErrors)
{
    struct Case {
        const char* body;
        // Compared as a whole, including the element name. An unknown element nested in an or is
        // reported under its own name, and a value without a type counts as a non boolean operand.
        const char* message;
    } cases[] = {
        {"<and><value type=\"int\">1</value></and>", "non boolean operand to logical expression"},
        {"<or><value type=\"bool\">true</value><mystery/></or>", "unknown expression mystery"},
        {"<sum><value type=\"int\">1</value></sum>", "unknown expression sum"},
        {"<and><value>untyped</value></and>", "non boolean operand to logical expression"},
        {"<equal><value type=\"string\">a</value><value type=\"int\">1</value></equal>",
         "unsupported operand in equal expression"},
        {"<less/>", "no operands in less expression"},
    };
    ExpressionParser parser;
    for (const Case& c : cases) {
        const auto root = tree(c.body);
        try {
            ZTSharedPtr<Expression> e(parser.parseChild(root->getChild(0)));
            // Reached only when nothing was thrown. FAIL returns from the test rather than
            // throwing, so the handler below does not catch it.
            FAIL() << c.body;
        } catch (const ParseError& e) {
            EXPECT_STREQ(e.getMessage(), c.message) << c.body;
        }
    }
    // Also a zt_exception, a zt_throwable and a standard exception.
    const auto root = tree("<nothing/>");
    // EXPECT_THROW also accepts derived types, so these two lines show that callers catching
    // either base class still receive a ParseError.
    EXPECT_THROW(parser.parseChild(root->getChild(0)), zt_exception);
    EXPECT_THROW(parser.parseChild(root->getChild(0)), std::exception);
    ParseError original("text");
    // Throwing may copy an exception object, so a copy has to carry the message too.
    ParseError copy(original);
    EXPECT_STREQ(copy.getMessage(), "text");
}

TEST(ExpressionParser, ValueOfUnsupportedTypeIsNull)
{
    ExpressionParser parser;
    // An unsupported type and a missing type give a null pointer instead of a ParseError, so
    // callers must test the result. The value 0.5 is exact in binary, which allows the plain
    // equality check below.
    const auto root = tree("<value type=\"long\">1</value><value>1</value><value type=\"float\">0.5</value>");
    EXPECT_EQ(parser.parseChild(root->getChild(0)), nullptr);
    EXPECT_EQ(parser.parseChild(root->getChild(1)), nullptr);
    ZTSharedPtr<Expression> f(parser.parseChild(root->getChild(2)));
    const TypedValue v = evaluate(f.get(), nullptr);
    EXPECT_EQ(v.type, FLOAT);
    EXPECT_EQ(v.val.floatVal, 0.5f);
}

TEST(ExpressionParser, BindingLayoutAndVariables)
{
    BindingLayout layout;
    EXPECT_EQ(layout.addBinding("x", INT), 0);
    EXPECT_EQ(layout.addBinding("y", DOUBLE), 1);
    // Adding a known name returns its existing index, and the lookup below shows that the first
    // type, INT, is kept although DOUBLE was passed.
    EXPECT_EQ(layout.addBinding("x", DOUBLE), 0);
    BindingLayout::Entry entry;
    ASSERT_TRUE(layout.findBinding("x", entry));
    EXPECT_EQ(entry.type, INT);
    EXPECT_EQ(entry.index, 0);
    // A marker value: the failed lookup that follows must leave the caller's entry untouched.
    entry.index = 42;
    EXPECT_FALSE(layout.findBinding("z", entry));
    EXPECT_EQ(entry.index, 42);

    // One slot, so index 0 is the only valid one. Index 1 and index -1 must both throw instead of
    // reading outside the slots.
    FixedLengthBinding<1> binding;
    binding.getBindings()[0] = TypedValue(2.5);
    EXPECT_EQ(VariableExpression<double>(0).getValue(&binding), 2.5);

    // A missing or short binding is an error.
    EXPECT_THROW(VariableExpression<double>(0).getValue(nullptr), zt_range_exception);
    EXPECT_THROW(VariableExpression<double>(1).getValue(&binding), zt_range_exception);
    EXPECT_THROW(VariableExpression<int>(-1).getValue(&binding), zt_range_exception);
}

TEST(ExpressionParser, ConversionsAndEvaluate)
{
    EXPECT_EQ((ConvertExpression<int, bool>(new ZTConstExpression<bool>(true)).getValue()), 1);
    EXPECT_EQ((ConvertExpression<float, int>(new ZTConstExpression<int>(16777217)).getValue()), 16777216.0f);
    // The expected value is double(0.1f), not 0.1: widening keeps the float's already rounded
    // value, which differs from the double nearest to 0.1.
    EXPECT_EQ((ConvertExpression<double, float>(new ZTConstExpression<float>(0.1f)).getValue()),
              double(0.1f));
    // A conversion built without an operand throws when it is evaluated, not when it is
    // constructed.
    EXPECT_THROW((ConvertExpression<double, int>().getValue()), std::out_of_range);

    ZTSharedPtr<ZTExpression<int>> i(new ZTConstExpression<int>(-3));
    const TypedValue v = evaluate(i.get(), nullptr);
    EXPECT_EQ(v.type, INT);
    // The type tag tells which member of val may be read, so it is checked first.
    EXPECT_EQ(v.val.intVal, -3);
}

TEST(ExpressionParser, ColourComponentNames)
{
    // Index 0 holds the short form and index 1 the full word.
    EXPECT_EQ(colorNamesRed[0], "r");
    EXPECT_EQ(colorNamesRed[1], "red");
    EXPECT_EQ(colorNamesAlpha[1], "alpha");
}

} // namespace

namespace {

// Three pointers go in and two operands remain, so 1 < 2 is evaluated as an ordinary pair. Were
// the null counted, the comparison would have three operands and would not write its output.
TEST(GeneralNaryExpression, RangeConstructorSkipsNullOperands)
{
    ZTExpression<int>* operands[] = {new ZTConstExpression<int>(1), nullptr,
                                     new ZTConstExpression<int>(2)};
    zentor::LessExpression<int> less(std::begin(operands), std::end(operands));
    EXPECT_EQ(less.getNumOperands(), 2u);
    EXPECT_TRUE(less.getValue());
}

} // namespace
