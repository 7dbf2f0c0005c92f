/*
 * Checks how a property node stores, converts, ties and reports values, using nodes built on the
 * stack inside the tests. Two table-driven suites cover conversion: one stores a value and reads
 * it through every typed getter, the other fixes a node's type first and then writes a different
 * type into it. The remaining tests cover access bits, path access, vectors, ties to outside
 * variables or object methods, trace logging and interpolation. Order matters in many of them,
 * because the first typed write settles a node's type and a tie redirects later reads and writes
 * to the variable.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include <zentor/props/props.hxx>

#include "test_support.hxx"

namespace {

using Node = ZTPropertyNode;
using namespace zentor::props;

// Reading: one stored value, every getter.
struct ReadCase {
    // Becomes the suffix of the test name, so it must stay unique in the table even after
    // punctuation is replaced by underscores.
    const char* name;
    // Runs once on a fresh node. A plain function pointer is enough because the lambdas in the
    // table capture nothing.
    void (*store)(Node&);
    bool b;
    int i;
    long l;
    float f;
    // The odd default shows which inputs make the getter give up: "abc" yields 7.5, while "12abc"
    // yields 12 and a node without a value yields 0.0.
    double d;  // getDoubleValue with default 7.5
    const char* text;
};

class Conversions : public testing::TestWithParam<ReadCase> {};

// The comparisons are exact, floats included, so expected values must be spelled with the same
// narrowing the getter performs, as in float(1.0 / 3.0). NaN cannot be a row because it never
// compares equal to itself.
TEST_P(Conversions, EveryGetterFollowsTheTable)
{
    const ReadCase& c = GetParam();
    Node node;
    c.store(node);
    EXPECT_EQ(node.getBoolValue(), c.b);
    EXPECT_EQ(node.getIntValue(), c.i);
    EXPECT_EQ(node.getLongValue(), c.l);
    EXPECT_EQ(node.getFloatValue(), c.f);
    EXPECT_EQ(node.getDoubleValue(7.5), c.d);
    EXPECT_EQ(node.getStringValue(), c.text);
}

// Text is read by different rules per getter. The int getter works in base ten, so "0x1F" gives 0
// and "010" gives 10, while the long getter honours prefixes and gives 31 and 8. Both integer
// getters clamp at INT32_MAX, as 1e300 and "99999999999" show. As text, a float keeps six
// significant digits (1234567 becomes 1.23457e+06) and a double keeps ten. As a bool, only
// lower-case "true" counts as a word, and " 0.5" is true although its integer value is 0.
INSTANTIATE_TEST_SUITE_P(
    Values, Conversions,
    testing::Values(
        ReadCase{"none", [](Node&) {}, false, 0, 0, 0.0f, 0.0, ""},
        ReadCase{"bool", [](Node& n) { n.setBoolValue(true); }, true, 1, 1, 1.0f, 1.0, "true"},
        ReadCase{"int", [](Node& n) { n.setIntValue(-7); }, true, -7, -7, -7.0f, -7.0, "-7"},
        ReadCase{"long", [](Node& n) { n.setLongValue(0); }, false, 0, 0, 0.0f, 0.0, "0"},
        ReadCase{"float", [](Node& n) { n.setFloatValue(1.0f / 3.0f); }, true, 0, 0, 1.0f / 3.0f,
                 double(1.0f / 3.0f), "0.333333"},
        ReadCase{"floatbig", [](Node& n) { n.setFloatValue(1234567.0f); }, true, 1234567, 1234567,
                 1234567.0f, 1234567.0, "1.23457e+06"},
        ReadCase{"double", [](Node& n) { n.setDoubleValue(-2.75); }, true, -2, -2, -2.75f, -2.75,
                 "-2.75"},
        ReadCase{"third", [](Node& n) { n.setDoubleValue(1.0 / 3.0); }, true, 0, 0,
                 float(1.0 / 3.0), 1.0 / 3.0, "0.3333333333"},
        ReadCase{"huge", [](Node& n) { n.setDoubleValue(1e300); }, true, INT32_MAX, INT32_MAX,
                 std::numeric_limits<float>::infinity(), 1e300, "1e+300"},
        ReadCase{"12abc", [](Node& n) { n.setStringValue("12abc"); }, true, 12, 12, 12.0f, 12.0,
                 "12abc"},
        ReadCase{"abc", [](Node& n) { n.setStringValue("abc"); }, false, 0, 0, 0.0f, 7.5, "abc"},
        ReadCase{"hex", [](Node& n) { n.setStringValue("0x1F"); }, true, 0, 31, 31.0f, 31.0,
                 "0x1F"},
        ReadCase{"octal", [](Node& n) { n.setStringValue("010"); }, true, 10, 8, 10.0f, 10.0,
                 "010"},
        ReadCase{"true", [](Node& n) { n.setStringValue("true"); }, true, 0, 0, 0.0f, 7.5, "true"},
        ReadCase{"TRUE", [](Node& n) { n.setStringValue("TRUE"); }, false, 0, 0, 0.0f, 7.5, "TRUE"},
        ReadCase{"0.0", [](Node& n) { n.setStringValue("0.0"); }, false, 0, 0, 0.0f, 0.0, "0.0"},
        ReadCase{"0.5", [](Node& n) { n.setStringValue(" 0.5"); }, true, 0, 0, 0.5f, 0.5, " 0.5"},
        ReadCase{"2", [](Node& n) { n.setUnspecifiedValue("2"); }, true, 2, 2, 2.0f, 2.0, "2"},
        ReadCase{"bigtext", [](Node& n) { n.setStringValue("99999999999"); }, true, INT32_MAX,
                 INT32_MAX, 99999999999.0f, 99999999999.0, "99999999999"}),
    [](const testing::TestParamInfo<ReadCase>& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so "0.0" turns into "0_0". The
        // cast is needed because isalnum is undefined for negative char values.
        for (char c : std::string(info.param.name)) name += std::isalnum((unsigned char)c) ? c : '_';
        return name;
    });

// Text reads as a number with strtod's rules, to the last bit, in every
// form a number may take.
TEST(PropertyValues, TextReadsAsStrtodReadsIt)
{
    // The list mixes signed zeros, halfway and subnormal values, overflow, hex forms, leading
    // blanks, trailing junk and text with no number. For instance, 9007199254740993 is 2^53 + 1
    // and has no exact double, so it must round to 9007199254740992.
    const char* const texts[] = {
        "0", "-0", "1", "42", "0.1", "-0.1", "3.14159265358979323846264338327950288", ".5", "-.5", "5.",
        "1e5", "1E-5", "1.5e+300", "2.2250738585072014e-308", "4.9e-324", "2e-324", "1e-400", "-1e-400",
        "1.8e308", "1e400", "-1e400", "123456789012345678901234567890", "0.000000000000000000001",
        "007", "0x1p3", "-0X10", "0x", " 2.5", "\t-3", "+4", "+.5", "inf", "-Infinity", "nan", "NAN(1)",
        "1.2.3", "1e", "1e+", "2.5abc", "-", ".", "-.", "e5", "9007199254740993", "0.30000000000000004",
        "1,5", "1_000",
    };
    for (const char* text : texts) {
        char* end = nullptr;
        const double expected = std::strtod(text, &end);
        // strtod leaves end at the start of the text when it finds no number, as for "e5" or "-.".
        // For "1e+" it stops after the 1, which still counts as a number.
        const bool consumed = end != text;
        Node node;
        node.setUnspecifiedValue(text);
        const double got = node.getDoubleValue(7.5);
        if (!consumed) {
            EXPECT_EQ(got, 7.5) << text;
        } else if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << text;
        } else {
            // Comparing bytes tells -0 from 0, which == would not. This matters for "-0" and for
            // "-1e-400", which underflows to negative zero.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << ": " << got << " " << expected;
        }
        // The float is expected to be the parsed double narrowed afterwards. Here the getter is
        // called without a default, so text holding no number must give 0 rather than 7.5.
        const float expectedFloat = consumed ? float(expected) : 0.0f;
        const float gotFloat = node.getFloatValue();
        if (std::isnan(expectedFloat))
            EXPECT_TRUE(std::isnan(gotFloat)) << text;
        else
            EXPECT_EQ(std::memcmp(&gotFloat, &expectedFloat, sizeof gotFloat), 0) << text;
    }
}

// NaN differs from zero and therefore reads as true, yet its integer reading is 0, so the two
// getters disagree on purpose here.
TEST(PropertyValues, NanReadsAsTrueAndZeroInteger)
{
    Node node;
    node.setDoubleValue(std::nan(""));
    EXPECT_TRUE(node.getBoolValue());
    EXPECT_EQ(node.getIntValue(), 0);
    EXPECT_TRUE(std::isnan(node.getFloatValue()));
}

// Writing: one stored type, every setter.
struct WriteCase {
    const char* name;
    // Gives the node its type before the write under test. Its value matters only in being
    // different from the expected result, so that a write that did nothing would show.
    void (*prepare)(Node&);
    void (*write)(Node&);
    const char* text;
};

class WriteConversions : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteConversions, ValueIsConvertedIntoTheStoredType)
{
    const WriteCase& c = GetParam();
    Node node;
    c.prepare(node);
    // Taken after prepare and before write, so the later comparison proves that the write
    // converted the value instead of changing the node's type.
    const ZTPropertyType type = node.getType();
    c.write(node);
    EXPECT_EQ(node.getType(), type);
    EXPECT_EQ(node.getStringValue(), c.text);
}

// Numbers written into a string node use six fixed decimals, so 0.1 becomes "0.100000", unlike the
// shorter text produced when a double node is read. Integer nodes drop the fraction toward zero,
// so -3.9 becomes -3. A bool node turns the text "0.5" into false, although a string node holding
// " 0.5" reads as true, so storing and reading do not share one rule.
INSTANTIATE_TEST_SUITE_P(
    Values, WriteConversions,
    testing::Values(
        WriteCase{"str_double", [](Node& n) { n.setStringValue(""); },
                  [](Node& n) { n.setDoubleValue(0.1); }, "0.100000"},
        WriteCase{"str_half", [](Node& n) { n.setStringValue(""); },
                  [](Node& n) { n.setFloatValue(0.5f); }, "0.500000"},
        WriteCase{"str_bool", [](Node& n) { n.setStringValue(""); },
                  [](Node& n) { n.setBoolValue(true); }, "true"},
        WriteCase{"str_int", [](Node& n) { n.setStringValue(""); },
                  [](Node& n) { n.setIntValue(-12); }, "-12"},
        WriteCase{"int_text", [](Node& n) { n.setIntValue(5); },
                  [](Node& n) { n.setStringValue("12abc"); }, "12"},
        WriteCase{"int_double", [](Node& n) { n.setIntValue(5); },
                  [](Node& n) { n.setDoubleValue(-3.9); }, "-3"},
        WriteCase{"long_hex", [](Node& n) { n.setLongValue(1); },
                  [](Node& n) { n.setStringValue("0x10"); }, "16"},
        WriteCase{"bool_text1", [](Node& n) { n.setBoolValue(false); },
                  [](Node& n) { n.setStringValue("1"); }, "true"},
        WriteCase{"bool_halftext", [](Node& n) { n.setBoolValue(true); },
                  [](Node& n) { n.setStringValue("0.5"); }, "false"},
        WriteCase{"bool_nan", [](Node& n) { n.setBoolValue(false); },
                  [](Node& n) { n.setDoubleValue(std::nan("")); }, "true"},
        WriteCase{"double_bool", [](Node& n) { n.setDoubleValue(2.0); },
                  [](Node& n) { n.setBoolValue(true); }, "1"},
        WriteCase{"float_text", [](Node& n) { n.setFloatValue(2.0f); },
                  [](Node& n) { n.setStringValue("2.5e1"); }, "25"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(PropertyValues, LargeDoublesAreWrittenIntoTextWhole)
{
    for (double value : {1e300, -1.7976931348623157e308, 123456789.125}) {
        // The longest value, near -1.8e308, needs a sign, 309 digits, a point and six decimals,
        // 317 characters in all, so 512 leaves room for the terminator.
        char expected[512];
        std::snprintf(expected, sizeof expected, "%f", value);
        Node node;
        node.setStringValue("");
        node.setDoubleValue(value);
        EXPECT_EQ(node.getStringValue(), expected);
        // Guards the comparison above against passing on two shortened strings: 1e300 in this form
        // has 301 digits before the point.
        EXPECT_GT(node.getStringValue().size(), value > 1e200 ? 300u : 10u);
    }
}

// An unspecified write leaves the type open however often it is repeated. Once an int write has
// fixed it, later unspecified text is converted instead, so "7.9" is stored as 7.
TEST(PropertyValues, FirstTypedWriteFixesTheType)
{
    Node node;
    EXPECT_EQ(node.getType(), NONE);
    EXPECT_FALSE(node.hasValue());
    node.setUnspecifiedValue("4");
    EXPECT_EQ(node.getType(), UNSPECIFIED);
    node.setUnspecifiedValue("5");
    EXPECT_EQ(node.getType(), UNSPECIFIED);
    node.setIntValue(6);
    EXPECT_EQ(node.getType(), INT);
    node.setUnspecifiedValue("7.9");
    EXPECT_EQ(node.getType(), INT);
    EXPECT_EQ(node.getIntValue(), 7);
}

TEST(PropertyValues, ReadAndWriteBitsAreHonoured)
{
    Node node;
    node.setIntValue(3);
    node.setAttribute(Node::READ, false);
    EXPECT_EQ(node.getIntValue(42), 42);
    EXPECT_EQ(node.getStringValue(), "");
    // Replaces the whole attribute set, unlike setAttribute, which changes the named bit. READ
    // comes back and WRITE is cleared in one call, so both setters then report false and the 3
    // stays.
    node.setAttributes(Node::READ);
    EXPECT_FALSE(node.setIntValue(9));
    EXPECT_FALSE(node.setUnspecifiedValue("9"));
    EXPECT_EQ(node.getIntValue(), 3);
}

// Reading a missing path returns the caller's default and creates nothing, whereas writing creates
// the nodes along the way. The parent "a" then exists without a value of its own.
TEST(PropertyValues, PathFormsOfGettersAndSetters)
{
    Node root;
    EXPECT_EQ(root.getType("no/such"), UNSPECIFIED);
    EXPECT_EQ(root.getIntValue("no/such", 42), 42);
    EXPECT_EQ(root.getStringValue("no/such", "dflt"), "dflt");
    EXPECT_EQ(root.getNode("no"), nullptr);
    EXPECT_TRUE(root.setIntValue("a/b", 4));
    EXPECT_EQ(root.getIntValue("a/b", 42), 4);
    root.getNode("a/b")->setAttribute(Node::READ, false);
    // The path default stands for a missing node only. This node exists but is unreadable, so the
    // result is 0 and not 42.
    EXPECT_EQ(root.getIntValue("a/b", 42), 0);
    EXPECT_FALSE(root.hasValue("a"));
    EXPECT_TRUE(root.hasValue("a/b"));
    // The root has no parent, so ".." leads nowhere and the write is refused.
    EXPECT_FALSE(root.setIntValue("..", 1));
}

TEST(PropertyValues, VectorsThroughTextAndExtendedStorage)
{
    Node root;
    Node* n = root.getNode("v", true);
    props_test::RecordingListener listener;
    n->addChangeListener(&listener);
    n->setUnspecifiedValue("1 2 3");
    EXPECT_EQ(n->getType(), UNSPECIFIED);
    EXPECT_EQ(n->getValue<ZTVec3<double>>(), ZTVec3<double>(1, 2, 3));
    // Drops what the text write recorded, so that the check after the vector write sees that write
    // alone. Storing the vector succeeds without a value event.
    listener.events.clear();
    EXPECT_TRUE(n->setValue(ZTVec3<double>(1, 2.5, -3)));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(n->getType(), VEC3D);
    EXPECT_EQ(n->getStringValue(), "1 2.5 -3");
    // A vector node accepts neither a scalar nor a vector of another size; both calls report
    // false. Text is still accepted, and components it lacks become 0, so "4 5" is read as (4, 5,
    // 0).
    EXPECT_FALSE(n->setDoubleValue(1.0));
    EXPECT_FALSE(n->setValue(ZTVec4<double>(1, 2, 3, 4)));
    EXPECT_TRUE(n->setUnspecifiedValue("4 5"));
    EXPECT_EQ(n->getValue<ZTVec3<double>>(), ZTVec3<double>(4, 5, 0));
    EXPECT_TRUE(n->setStringValue("7 8 9"));
    EXPECT_EQ(n->getValue<ZTVec3<double>>(), ZTVec3<double>(7, 8, 9));
    Node scalar;
    scalar.setIntValue(1);
    EXPECT_FALSE(scalar.setValue(ZTVec3<double>()));
    // Asking a scalar node for a vector yields the default-constructed vector, not a vector built
    // from the 1 it holds.
    EXPECT_EQ(scalar.getValue<ZTVec4<double>>(), ZTVec4<double>());
}

// The caller's stream precision decides the digits here: three instead of the ten that
// getStringValue gives for the same value.
TEST(PropertyValues, PrintOnUsesTheStreamsFormat)
{
    Node node;
    node.setDoubleValue(1.0 / 3.0);
    std::ostringstream out;
    out.precision(3);
    node.printOn(out);
    EXPECT_EQ(out.str(), "0.333");
}

// Ties

class Engine {
public:
    double rpm() const { return _rpm; }
    void setRpm(double v) { _rpm = v; }
    int cylinder(int i) const { return _cyl[i]; }
    void setCylinder(int i, int v) { _cyl[i] = v; }

    // Left public so the tests can check what a tie wrote without going through the accessors
    // being tested.
    double _rpm = 800.0;
    int _cyl[2] = {10, 20};
};

TEST(PropertyTies, PointerTieReadsAndWritesTheVariable)
{
    Node node;
    double speed = 3.5;
    // With false as the second argument the variable keeps its own value and the node takes it
    // over, so the next read gives 3.5.
    EXPECT_TRUE(node.tie(ZTRawValuePointer<double>(&speed), false));
    EXPECT_TRUE(node.isTied());
    EXPECT_EQ(node.getType(), DOUBLE);
    EXPECT_EQ(node.getDoubleValue(), 3.5);
    // Changed behind the node's back: the following read must see 4, which shows that a tied node
    // fetches the value at each read.
    speed = 4.0;
    EXPECT_EQ(node.getStringValue(), "4");
    EXPECT_TRUE(node.setIntValue(9));
    EXPECT_EQ(speed, 9.0);
    EXPECT_FALSE(node.tie(ZTRawValuePointer<double>(&speed), false));
    speed = 11.0;
    // Untying stores the variable's current value, 11, in the node. The later change to 12 is
    // therefore not seen, and a second untie has nothing to release and reports false.
    EXPECT_TRUE(node.untie());
    EXPECT_FALSE(node.isTied());
    speed = 12.0;
    EXPECT_EQ(node.getDoubleValue(), 11.0);
    EXPECT_FALSE(node.untie());
}

struct TieCase {
    bool useDefault;
    bool hadWrite;
    // The variable starts at 1 and the node holds 7, so 7 means the node's value was pushed into
    // the variable and 1 means it was left alone.
    int expectedVariable;
    int expectedCalls;
};

class TieUseDefault : public testing::TestWithParam<TieCase> {};

TEST_P(TieUseDefault, IntNodeHolding7)
{
    const TieCase& c = GetParam();
    Node node;
    node.setIntValue(7);
    // Clearing WRITE must not stop the push of the node's value during the tie, and the bit must
    // still be clear afterwards, as the last check confirms.
    if (!c.hadWrite) node.setAttribute(Node::WRITE, false);
    props_test::RecordingListener listener;
    node.addChangeListener(&listener);
    int variable = 1;
    EXPECT_TRUE(node.tie(ZTRawValuePointer<int>(&variable), c.useDefault));
    EXPECT_EQ(variable, c.expectedVariable);
    EXPECT_EQ(int(listener.events.size()), c.expectedCalls);
    EXPECT_EQ(node.getAttribute(Node::WRITE), c.hadWrite);
}

INSTANTIATE_TEST_SUITE_P(Ties, TieUseDefault,
                         testing::Values(TieCase{true, true, 7, 1}, TieCase{true, false, 7, 1},
                                         TieCase{false, true, 1, 0}));

// Without a stored value there is nothing to push, so asking for the default leaves the variable
// at 5 instead of overwriting it with zero.
TEST(PropertyTies, UseDefaultOnAnEmptyNodeKeepsTheVariable)
{
    Node node;
    int variable = 5;
    node.tie(ZTRawValuePointer<int>(&variable), true);
    EXPECT_EQ(variable, 5);
    EXPECT_EQ(node.getIntValue(), 5);
}

TEST(PropertyTies, MethodsWithoutSetterRefuseWrites)
{
    Engine engine;
    Node root;
    // Passing a null setter makes the tie read-only: the write reports false, fires no event and
    // leaves 800 in the engine. Tying by path also creates the missing nodes.
    EXPECT_TRUE(root.tie("engine/rpm", ZTRawValueMethods<Engine, double>(engine, &Engine::rpm, nullptr),
                         false));
    props_test::RecordingListener listener;
    root.getNode("engine/rpm")->addChangeListener(&listener);
    EXPECT_EQ(root.getDoubleValue("engine/rpm"), 800.0);
    EXPECT_FALSE(root.setDoubleValue("engine/rpm", 900.0));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(engine._rpm, 800.0);

    Node both;
    both.tie(ZTRawValueMethods<Engine, double>(engine, &Engine::rpm, &Engine::setRpm), false);
    EXPECT_TRUE(both.setDoubleValue(1000.0));
    EXPECT_EQ(engine._rpm, 1000.0);
    Node cylinder;
    // The index 1 is bound into the tie, so this node reads and writes the second cylinder only,
    // going from 20 to 21.
    cylinder.tie(ZTRawValueMethodsIndexed<Engine, int>(engine, 1, &Engine::cylinder,
                                                       &Engine::setCylinder),
                 false);
    EXPECT_EQ(cylinder.getIntValue(), 20);
    cylinder.setIntValue(21);
    EXPECT_EQ(engine._cyl[1], 21);
    Node noGetter;
    noGetter.tie(ZTRawValueMethods<Engine, double>(engine, nullptr, &Engine::setRpm), false);
    // A tie with no getter reads as the type's zero value; the caller's 5.0 is not used.
    EXPECT_EQ(noGetter.getDoubleValue(5.0), 0.0);
}

TEST(PropertyTies, TextTieAndUntieKeepsTheText)
{
    const char* text = "hello";
    Node node;
    node.tie(ZTRawValuePointer<const char*>(&text), false);
    EXPECT_EQ(node.getType(), STRING);
    EXPECT_EQ(node.getStringValue(), "hello");
    node.untie();
    // The pointer is redirected only after the untie, so the node must answer from the text it
    // took over at that moment.
    text = "other";
    EXPECT_EQ(node.getStringValue(), "hello");
}

// Copying a node copies its tie, not a snapshot of the value, so a write through the copy reaches
// the variable and shows up in the original.
TEST(PropertyTies, CopyOfATiedNodeIsTiedToTheSameVariable)
{
    int variable = 2;
    Node node;
    node.tie(ZTRawValuePointer<int>(&variable), false);
    Node copy(node);
    EXPECT_TRUE(copy.isTied());
    copy.setIntValue(8);
    EXPECT_EQ(node.getIntValue(), 8);
}

TEST(PropertyTies, RawValueFamily)
{
    ZTRawValueContainer<ZTVec3<double>> vec{ZTVec3<double>()};
    std::istringstream in("1 2");
    vec.readFrom(in);
    EXPECT_EQ(vec.getValue(), ZTVec3<double>(1, 2, 0));
    std::ostringstream out;
    ZTRawValueContainer<ZTVec3<double>>(ZTVec3<double>(1, 2.5, -3)).printOn(out);
    EXPECT_EQ(out.str(), "1 2.5 -3");
    int variable = 0;
    ZTRawValuePointer<int> pointer(&variable);
    // The caller owns the clone, hence the unique_ptr. It points at the same variable, so setting
    // 4 through it is visible through the first pointer object.
    std::unique_ptr<ZTRaw> clone(pointer.clone());
    static_cast<ZTRawValue<int>*>(clone.get())->setValue(4);
    EXPECT_EQ(pointer.getValue(), 4);
    EXPECT_EQ(clone->getType(), INT);
    // The type comes from the template argument, so it can be asked for even when the pointer is
    // null.
    EXPECT_EQ(ZTRawValuePointer<long>(nullptr).getType(), LONG);
}

TEST(PropertyTrace, ReadsAndWritesOfTracedNodesAreLogged)
{
    Node root;
    Node* n = root.getNode("t[1]", true);
    n->setIntValue(4);
    n->setAttribute(Node::TRACE_READ | Node::TRACE_WRITE, true);
    // Starts after the node is set up, so the captured text holds only the read and the write
    // below. The read logs the old 4, the write logs the new 5.
    props_test::StderrCapture capture;
    n->getIntValue();
    n->setIntValue(5);
    const std::string text = capture.text();
    EXPECT_NE(text.find("TRACE: Read node /t[1], value \"4\""), std::string::npos) << text;
    EXPECT_NE(text.find("TRACE: Write node /t[1], value \"5\""), std::string::npos) << text;
}

TEST(PropertyInterpolation, WithoutManagerTheTargetIsSetAtOnce)
{
    Node node;
    node.setDoubleValue(1.0);
    Node target;
    target.setDoubleValue(5.0);
    props_test::StderrCapture capture;
    // False means no interpolation was started, yet the target's 5 is copied over immediately and
    // a message is logged. The empty target list further down leaves that 5 unchanged.
    EXPECT_FALSE(node.interpolate("numeric", target, 1.0));
    EXPECT_NE(capture.text().find("No property interpolator available"), std::string::npos);
    EXPECT_EQ(node.getDoubleValue(), 5.0);
    EXPECT_FALSE(node.interpolate("numeric", PropertyList{}, {}));
    EXPECT_EQ(node.getDoubleValue(), 5.0);
}

} // namespace
