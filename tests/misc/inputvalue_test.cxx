/*
 * Checks the numbers that zentor::Value and the colour values compute from a description written
 * as property XML. description() parses a fragment into a node, and the value object is built from
 * that node and a fresh root, against which its property paths are resolved. Properties are then
 * changed and get_value() is called again, because results follow the tree after construction.
 * Most plain arithmetic sits in one parameter table; creation, seeding, redirection and log
 * messages have tests of their own since they depend on the order of steps.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <tests/support/log_recorder.hxx>
#include <zentor/misc/inputvalue.hxx>
#include <zentor/props/props_io.hxx>

namespace {

ZTSharedPtr<ZTPropertyNode> description(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode("value"));
    // The reader expects a complete document, so the fragment is wrapped and its elements become
    // children of the "value" node.
    const std::string doc = "<PropertyList>" + xml + "</PropertyList>";
    readProperties(doc.data(), static_cast<int>(doc.size()), node.get());
    return node;
}

struct ValueCase {
    const char* what;
    const char* xml;
    double property; // written to /p before reading; NaN: left alone
    double expected;
};

class InputValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(InputValue, ComputesTheDescribedNumber)
{
    const ValueCase& c = GetParam();
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    // NaN is unequal even to itself, so the marker has to be tested with isnan() and not with ==.
    if (!std::isnan(c.property)) root->setDoubleValue("p", c.property);
    // The pointer returned by description() is a temporary that lasts until the end of this
    // statement, long enough for the constructor to read the node.
    ZTSharedPtr<zentor::Value> value(new zentor::Value(root.get(), description(c.xml).get()));
    EXPECT_NEAR(value->get_value(), c.expected, 1e-12) << c.what;
}

// Because NaN means "no property" here, the table cannot hold a case that reads NaN; a separate
// test does that.
constexpr double unset = std::numeric_limits<double>::quiet_NaN();

// Scale comes before offset: 3 * 2 + 1 = 7. A period includes its lower bound but not its upper
// one, so 360 becomes 0, and a period of zero width gives its bound. Wrapping comes before abs:
// -190 + 360 = 170, whereas taking abs first would turn 190 into -170.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, InputValue,
    ::testing::Values(
        ValueCase{"constant", "<value>2.5</value>", unset, 2.5},
        ValueCase{"property", "<property>/p</property>", 4.0, 4.0},
        ValueCase{"prop", "<prop> /p </prop>", 4.0, 4.0},
        ValueCase{"scale and offset", "<property>/p</property><scale>2</scale><offset>1</offset>",
                  3.0, 7.0},
        ValueCase{"clamped above", "<property>/p</property><min>0</min><max>1</max>", 1.5, 1.0},
        ValueCase{"clamped below", "<property>/p</property><min>0</min><max>1</max>", -2.0, 0.0},
        ValueCase{"period 370", "<property>/p</property><period><min>0</min><max>360</max></period>",
                  370.0, 10.0},
        ValueCase{"period -10", "<property>/p</property><period><min>0</min><max>360</max></period>",
                  -10.0, 350.0},
        ValueCase{"period 360", "<property>/p</property><period><min>0</min><max>360</max></period>",
                  360.0, 0.0},
        ValueCase{"empty period", "<property>/p</property><period><min>5</min><max>5</max></period>",
                  42.0, 5.0},
        ValueCase{"period and abs",
                  "<property>/p</property><period><min>-180</min><max>180</max></period>"
                  "<abs>true</abs>",
                  -190.0, 170.0},
        ValueCase{"abs", "<property>/p</property><abs>true</abs>", -3.0, 3.0},
        ValueCase{"scale from a property", "<value>2</value><scale><property>/p</property></scale>",
                  5.0, 10.0},
        ValueCase{"expression", "<expression><sum><value>1</value><value>2</value></sum></expression>",
                  unset, 3.0}));

TEST(InputValueText, OwnTextIsANumberOrAPath)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    ZTSharedPtr<ZTPropertyNode> constant(new ZTPropertyNode("v"));
    // Leading space is skipped and the text after the number is ignored.
    constant->setStringValue(" 2.5xyz");
    EXPECT_DOUBLE_EQ(zentor::Value(root.get(), constant.get()).get_value(), 2.5);

    ZTSharedPtr<ZTPropertyNode> path(new ZTPropertyNode("v"));
    path->setStringValue(" /a/b ");
    ZTSharedPtr<zentor::Value> value(new zentor::Value(root.get(), path.get()));
    // The node is created by the constructor, before any read, and the spaces around the path are
    // not part of its name.
    ASSERT_NE(root->getNode("a/b"), nullptr) << "created when absent";
    root->setDoubleValue("a/b", 8.0);
    EXPECT_DOUBLE_EQ(value->get_value(), 8.0);
}

TEST(InputValueSeed, GivenValueIsWrittenIntoThePropertyOnce)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    ZTSharedPtr<zentor::Value> value(new zentor::Value(
        root.get(),
        description("<value>3</value><property>/p</property><scale>2</scale><offset>1</offset>")
            .get()));
    // The stored property is the given value with offset and scale undone: (3 - 1) / 2 = 1.
    // Reading applies them again, 1 * 2 + 1 = 3, and does not write the property a second time.
    EXPECT_DOUBLE_EQ(root->getDoubleValue("p"), 1.0);
    EXPECT_DOUBLE_EQ(value->get_value(), 3.0);
    EXPECT_DOUBLE_EQ(root->getDoubleValue("p"), 1.0);

    zentor::Value zeroScale(root.get(),
                            description("<value>3</value><property>/q</property><scale>0</scale>").get());
    // With scale 0 the division is impossible, so 0 is stored. The default of -1 tells a stored 0
    // from a property that was never written.
    EXPECT_EQ(root->getDoubleValue("q", -1.0), 0.0);
}

TEST(InputValuePath, FollowsThePropertyNamedByThePathProperty)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->setStringValue("select", "/missing");
    root->setDoubleValue("engines/n1", 91.0);
    ZTSharedPtr<zentor::Value> value(
        new zentor::Value(root.get(), description("<value>7</value><property-path>select</property-path>").get()));
    // Here the constant is a fallback and not a seed. An empty path at the end leads back to it as
    // well.
    EXPECT_DOUBLE_EQ(value->get_value(), 7.0) << "the constant while the path leads nowhere";
    EXPECT_EQ(root->getNode("missing"), nullptr) << "not created";
    root->setStringValue("select", " /engines/n1 ");
    EXPECT_DOUBLE_EQ(value->get_value(), 91.0);
    root->setStringValue("select", "");
    EXPECT_DOUBLE_EQ(value->get_value(), 7.0);
    // This drops the only reference to the value, so the next change of "select" would reach a
    // destroyed object if it were still registered.
    value.reset();
    root->setStringValue("select", "/engines/n1"); // no listener left behind
}

TEST(InputValueLog, NaNPassesThroughAndIsReported)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->setDoubleValue("p", std::numeric_limits<double>::quiet_NaN());
    zttest::LogRecorder nanLog;
    zentor::Value value(root.get(), description("<property>/p</property><min>0</min><max>1</max>").get());
    // The limits 0 and 1 do not turn NaN into a number.
    EXPECT_TRUE(std::isnan(value.get_value()));
    EXPECT_EQ(nanLog.count("Value: read NaN from:/p"), 1);
}

TEST(InputValueLog, IncompletePeriodIsReportedOnceAndNeverWraps)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    root->setDoubleValue("p", 400.0);
    zttest::LogRecorder alert;
    zentor::Value value(root.get(), description("<property>/p</property><period><min>0</min></period>").get());
    // With a maximum of 360 this would have been 40. The message count is taken after construction
    // and two reads, so reading must not repeat it.
    EXPECT_DOUBLE_EQ(value.get_value(), 400.0);
    EXPECT_DOUBLE_EQ(value.get_value(), 400.0);
    EXPECT_EQ(alert.count("periodical defined, but no <min> and/or <max> tag. Period ignored."), 1);
}

TEST(ColourInputValue, ComponentsByShortOrLongNameWithDefaults)
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    ZTSharedPtr<ZTPropertyNode> colour = description("<red>0.5</red><g>0.25</g>");
    // Short and long names may be mixed in one description. Blue is not given, so it comes from
    // the default colour.
    zentor::Vec3InputValue rgb(root.get(), colour.get(), ZTVec3f(0.1f, 0.2f, 0.3f));
    const ZTVec3f v = rgb.get_value();
    EXPECT_FLOAT_EQ(v[0], 0.5f);
    EXPECT_FLOAT_EQ(v[1], 0.25f);
    EXPECT_FLOAT_EQ(v[2], 0.3f);

    // Alpha replaces its default of 1, while green, which is absent, keeps 0.
    zentor::Vec4InputValue rgba(root.get(), description("<r>1</r><alpha>0.5</alpha>").get(),
                                ZTVec4f(0.0f, 0.0f, 0.0f, 1.0f));
    const ZTVec4f w = rgba.get_value();
    EXPECT_FLOAT_EQ(w[0], 1.0f);
    EXPECT_FLOAT_EQ(w[1], 0.0f);
    EXPECT_FLOAT_EQ(w[3], 0.5f);
}

} // namespace
