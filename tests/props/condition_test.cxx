// Conditions read from property lists and tested against the tree.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hxx"

#include <zentor/props/condition.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/exception.hxx>

namespace {

using props_test::StderrCapture;

// Holds the tree that a condition looks at and, apart from it, the property list that describes
// the condition. The constructor only parses both texts; the condition itself is built by
// condition().
struct Fixture {
    ZTSharedPtr<ZTPropertyNode> root{new ZTPropertyNode};
    ZTSharedPtr<ZTPropertyNode> config{new ZTPropertyNode};

    explicit Fixture(const std::string& conditionBody, const std::string& tree = "")
    {
        read(root.get(), tree);
        read(config.get(), "<condition>" + conditionBody + "</condition>");
    }
    static void read(ZTPropertyNode* node, const std::string& body)
    {
        const std::string text = "<PropertyList>" + body + "</PropertyList>";
        readProperties(text.data(), static_cast<int>(text.size()), node);
    }
    // Builds a new condition on each call, so errors and log messages of the condition reader
    // appear here and not in the constructor. A test that wants to watch one object over time has
    // to keep the result.
    ZTSharedPtr<ZTCondition> condition() { return ztReadCondition(root.get(), config->getNode("condition")); }
};

// The left operand decides how both sides are read. With a double 1.5 on the left and an int 1 on
// the right, doubles are compared and 1.5 is greater; read as ints both would be 1 and the row
// would fail.
TEST(ZTCondition, ComparisonsByTheLeftOperandsType)
{
    // An int precision is the full width of the tolerance, and half of it, rounded down, applies
    // to each side. A precision of 5 gives 2: 10 and 12 count as equal, while 10 and 7 are 3 apart
    // and stay ordered. A precision of 1 gives 0, so 10 and 11 differ.
    struct Case {
        const char* condition;
        // Left empty where both operands are constants, since such a condition looks up nothing in
        // the tree.
        const char* tree;
        bool expected;
    } cases[] = {
        // equal operands
        {"<less-than-equals><property>a</property><value type=\"int\">3</value></less-than-equals>",
         "<a type=\"int\">3</a>", true},
        {"<greater-than><property>a</property><value type=\"int\">3</value></greater-than>",
         "<a type=\"int\">3</a>", false},
        {"<greater-than-equals><property>a</property><value>3</value></greater-than-equals>",
         "<a type=\"int\">3</a>", true},
        // strings with a precision of 3 characters
        {"<equals><value>abcdef</value><value>abcxyz</value><precision-value type=\"int\">3</precision-value></equals>",
         "", true},
        {"<equals><value>abcdef</value><value>abcxyz</value></equals>", "", false},
        {"<less-than><value>abc</value><value>abcd</value></less-than>", "", true},
        // int tolerance: precision 5 allows 2, precision 1 allows 0
        {"<equals><value type=\"int\">10</value><value type=\"int\">12</value><precision-value type=\"int\">5</precision-value></equals>",
         "", true},
        {"<greater-than><value type=\"int\">10</value><value type=\"int\">7</value><precision-value type=\"int\">5</precision-value></greater-than>",
         "", true},
        {"<equals><value type=\"int\">10</value><value type=\"int\">11</value><precision-value type=\"int\">1</precision-value></equals>",
         "", false},
        // extreme ints are ordered right, not by a wrapped difference
        {"<greater-than><value type=\"int\">2147483647</value><value type=\"int\">-1</value></greater-than>",
         "", true},
        {"<less-than><value type=\"long\">-2147483648</value><value type=\"int\">1</value></less-than>",
         "", true},
        // a typed constant on the left decides the arithmetic
        {"<greater-than><value type=\"double\">1.5</value><property>i</property></greater-than>",
         "<i type=\"int\">1</i>", true},
        {"<greater-than><value type=\"int\">1</value><value type=\"double\">1.5</value></greater-than>",
         "", false},
        {"<equals><value type=\"double\">1.0</value><value type=\"double\">1.04</value><precision-value type=\"double\">0.1</precision-value></equals>",
         "", true},
        {"<equals><value type=\"bool\">true</value><value>1</value></equals>", "", true},
        {"<less-than><value type=\"bool\">false</value><value type=\"bool\">true</value></less-than>", "", true},
        // a missing property is created empty and compares as an empty string
        {"<equals><property>missing</property><value></value></equals>", "", true},
        // expression operands make a double comparison
        {"<greater-than><expression><sum><property>a</property><value>0.5</value></sum></expression>"
         "<property>a</property></greater-than>",
         "<a type=\"int\">3</a>", true},
        // infinities are equal to themselves
        {"<equals><value type=\"double\">inf</value><value type=\"double\">inf</value></equals>", "", true},
    };
    for (const Case& c : cases) {
        // A new tree for each row keeps nodes created while reading one condition, such as the
        // missing property, out of the next.
        Fixture f(c.condition, c.tree);
        EXPECT_EQ(f.condition()->test(), c.expected) << c.condition;
    }
}

// A comparison with NaN is false in every ordered form. So less-than-equals cannot be worked out
// as the opposite of greater-than: that one is false for NaN, and its opposite would wrongly hold.
TEST(ZTCondition, NaNIsUnorderedOnlyNotEqualsHolds)
{
    struct Case {
        const char* element;
        bool expected;
    } cases[] = {
        {"equals", false},          {"not-equals", true},  {"less-than", false},
        {"greater-than", false},    {"less-than-equals", false},
        {"greater-than-equals", false},
    };
    for (const char* type : {"double", "float"}) {
        for (const Case& c : cases) {
            // NaN stands on either side in turn, so that a check of one operand alone would be
            // noticed. With two types and six comparisons this makes 24 conditions.
            for (const char* order : {"nan-left", "nan-right"}) {
                const std::string nan = std::string("<value type=\"") + type + "\">nan</value>";
                const std::string one = std::string("<value type=\"") + type + "\">1</value>";
                const bool left = std::string(order) == "nan-left";
                Fixture f(std::string("<") + c.element + ">" + (left ? nan + one : one + nan) + "</" +
                          c.element + ">");
                EXPECT_EQ(f.condition()->test(), c.expected) << c.element << " " << type << " " << order;
            }
        }
    }
}

TEST(ZTCondition, LogicAndConstants)
{
    // Unknown elements are skipped, and what remains decides: an empty and is true, an empty or is
    // false. For a not only the first usable child counts. In the row with mystery, true and false
    // that is true, so the result is false; negating the last child, or all of them joined by and,
    // would give true.
    struct Case {
        const char* condition;
        bool expected;
    } cases[] = {
        {"<mystery/>", true},              // skipped: an and without members
        {"<and><mystery/></and>", true},
        {"<or><mystery/></or>", false},
        {"<or><false/><true/></or>", true},
        {"<not><true/></not>", false},
        {"<not><mystery/><true/><false/></not>", false},
        {"<true/><false/>", false},
        {"<property> flag </property>", true},
        {"<not><property>flag</property></not>", false},
    };
    for (const Case& c : cases) {
        Fixture f(c.condition, "<flag type=\"bool\">true</flag>");
        // Swallows the messages about unknown elements. It has to exist before condition() is
        // called, because they are written while reading.
        StderrCapture quiet(ZT_ALERT);
        EXPECT_EQ(f.condition()->test(), c.expected) << c.condition;
    }

    StderrCapture log(ZT_ALERT);
    Fixture empty("<not><mystery/></not>");
    // Skipping the not leaves the enclosing and without members, which is true.
    EXPECT_TRUE(empty.condition()->test()); // the empty not is skipped
    EXPECT_NE(log.text().find("empty 'not' condition"), std::string::npos);
}

TEST(ZTCondition, SeesLaterChangesOfItsNodes)
{
    Fixture f("<less-than><property>speed</property><property>limit</property></less-than>",
              "<speed type=\"double\">100</speed><limit type=\"double\">140</limit>");
    // One object is kept and tested twice. Calling f.condition() again would read the condition
    // anew and could not show that an existing one follows its nodes.
    const ZTSharedPtr<ZTCondition> c = f.condition();
    EXPECT_TRUE(c->test());
    f.root->setDoubleValue("speed", 150);
    EXPECT_FALSE(c->test());

    ZTDependentProperties props;
    c->collectDependentProperties(props);
    // Both operands are reported, as the very nodes of the tree and not as copies.
    EXPECT_EQ(props, (ZTDependentProperties{f.root->getNode("speed"), f.root->getNode("limit")}));
}

TEST(ZTCondition, ReaderErrors)
{
    struct Case {
        const char* condition;
        const char* message;
    } cases[] = {
        {"<equals><value>1</value></equals>", "condition: comparison without two or three children"},
        {"<equals><a/><b/><c/><d/></equals>", "condition: comparison without two or three children"},
        {"<equals><constant>1</constant><value>1</value></equals>",
         "Unknown condition comparison left child:constant"},
        {"<equals><value>1</value><prop>x</prop></equals>", "Unknown condition comparison right child:prop"},
        {"<equals><value>1</value><value>1</value><precision>x</precision></equals>",
         "Unknown condition comparison precision child:precision"},
    };
    for (const Case& c : cases) {
        // Built outside the try block, so that an error in parsing the text itself is not mistaken
        // for one from the condition reader.
        Fixture f(c.condition);
        try {
            f.condition();
            // Leaves the whole test at the first row that does not throw, so the rows after it are
            // not tried.
            FAIL() << c.condition;
        } catch (const zt_exception& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
        }
    }

    // A vector on the left throws at test time.
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->getNode("v", true)->setValue(ZTVec3<double>(1, 2, 3));
    // Setting the operands is accepted whatever their type; the vector is refused only when the
    // values are compared.
    ZTComparisonCondition vector(ZTComparisonCondition::EQUALS);
    vector.setLeftProperty(root.get(), "v");
    vector.setRightProperty(root.get(), "v");
    EXPECT_THROW(vector.test(), zt_exception);

    // Without both operands a comparison is false.
    ZTComparisonCondition half(ZTComparisonCondition::EQUALS, true);
    half.setLeftProperty(root.get(), "v");
    // The left operand is the same vector that threw above. The result is false without an
    // exception, so a missing operand is noticed before the type is looked at.
    EXPECT_FALSE(half.test());
}

TEST(ZTCondition, ExpressionOperandWithoutChildStaysEmpty)
{
    StderrCapture log(ZT_ALERT);
    Fixture f("<equals><expression/><value></value></equals>");
    // The operand without an expression compares like an empty string and so equals the empty
    // constant. The condition is still built, and only the log tells of the mistake.
    EXPECT_TRUE(f.condition()->test());
    EXPECT_NE(log.text().find("No expression given"), std::string::npos);
}

TEST(ZTCondition, ElementWithoutChildrenIsAlwaysFalse)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
    // The node has text but no child elements. This differs from a list whose elements are all
    // unknown, which is read as an empty and and is true.
    node->setStringValue("text");
    StderrCapture log(ZT_WARN);
    const ZTSharedPtr<ZTCondition> c = ztReadCondition(root.get(), node.get());
    // Taken before test() is called, so the warning must come from reading the condition.
    const std::string text = log.text();
    EXPECT_FALSE(c->test());
    EXPECT_NE(text.find("ztReadCondition: condition has no children, textual value is:text, "
                        "condition will always be false."),
              std::string::npos)
        << text;
}

TEST(ZTConditional, TestsItsOptionalCondition)
{
    ZTConditional guarded;
    // With no condition set nothing restricts the object, so the test passes.
    EXPECT_TRUE(guarded.test());
    guarded.setCondition(new ZTConstantCondition(false));
    EXPECT_FALSE(guarded.test());
    EXPECT_NE(guarded.getCondition(), nullptr);
}

TEST(ZTThreadFlagGuard, ClearsForItsScopeAlsoOnExceptions)
{
    EXPECT_TRUE(ztThreadFlag());
    try {
        ZTThreadFlagGuard guard;
        EXPECT_FALSE(ztThreadFlag());
        // Leaving the block by an exception destroys the guard before the handler is entered, so
        // the flag reads true again afterwards.
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(ztThreadFlag());
}

} // namespace
