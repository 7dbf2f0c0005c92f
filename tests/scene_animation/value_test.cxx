/*
 * Checks how the XML of an animation becomes a value expression, and what that expression then
 * yields. Most tests parse a snippet into a property tree, have it read against a second tree that
 * holds the live inputs, and evaluate the result. The two trees stay separate: the first says how
 * to compute, the second supplies numbers that may change between evaluations. Other tests build
 * step, factor and offset expressions directly, or go through an animation object to reach its
 * optional-value and vector readers.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <set>

#include <scene_animation/animation_support.hxx>
#include <zentor/math/ZTRandom.hxx>
#include <zentor/structure/exception.hxx>

using zttest::element;

namespace {

// Evaluates without a binding. The odd starting value makes an expression that never writes its
// result show up as -12345 rather than as a plausible 0.
double evalOf(const ZTSharedPtr<ZTExpression<double>>& e)
{
    double v = -12345;
    e->eval(v, nullptr);
    return v;
}

// Keeps the input tree alive for as long as the expressions read through it are in use. Set inputs
// on props; the body passed to read() only describes the computation.
struct Reader {
    ZTSharedPtr<ZTPropertyNode> props{new ZTPropertyNode};
    ZTSharedPtr<ZTExpression<double>> read(const std::string& body, const char* suffix = "-deg",
                                           double min = -DBL_MAX, double max = DBL_MAX)
    {
        ZTSharedPtr<ZTPropertyNode> config = element(body);
        // The reader returns a raw pointer that the shared pointer takes over; a null result gives
        // an empty pointer, which callers test. The local reference to config ends here, before
        // anything is evaluated.
        return ZTSharedPtr<ZTExpression<double>>(
            ztReadAnimationValue(config.get(), props.get(), suffix, min, max));
    }
};

} // namespace

TEST(AnimationValue, ShapingTable)
{
    struct Case {
        const char* what;
        const char* element;
        const char* suffix;
        double defaultMin, defaultMax, property, expected;
    };
    // The first row gives 3 * 2 + 10 = 16; in the second the offset lacks the "-deg" suffix, so
    // only 3 * 2 = 6 remains. The interpolation row maps 5, halfway between 0 and 10, to 10: a
    // factor of 100 or a maximum of 0 would visibly change that. The last row sets p to 9 but
    // names another node, so the result is 0 * 3 = 0.
    const Case cases[] = {
        {"factor and offset-deg", "<property>p</property><factor>2</factor><offset-deg>10</offset-deg>",
         "-deg", -DBL_MAX, DBL_MAX, 3, 16},
        {"offset without the unit is ignored", "<property>p</property><factor>2</factor><offset>10</offset>",
         "-deg", -DBL_MAX, DBL_MAX, 3, 6},
        {"min-deg alone clips below", "<property>p</property><min-deg>0</min-deg>", "-deg", -DBL_MAX,
         DBL_MAX, -5, 0},
        {"min-deg alone leaves the top open", "<property>p</property><min-deg>0</min-deg>", "-deg",
         -DBL_MAX, DBL_MAX, 1e300, 1e300},
        {"blend clips to [0, 1]", "<property>p</property>", "", 0, 1, 1.7, 1},
        {"interpolation ignores factor and clip",
         "<property>p</property><factor>100</factor><max-deg>0</max-deg><interpolation>"
         "<entry><ind>0</ind><dep>0</dep></entry><entry><ind>10</ind><dep>20</dep></entry>"
         "</interpolation>",
         "-deg", -DBL_MAX, DBL_MAX, 5, 10},
        {"expression ignores the rest",
         "<property>p</property><factor>100</factor><expression><sum><value>1</value>"
         "<value>2</value></sum></expression>",
         "-deg", -DBL_MAX, DBL_MAX, 5, 3},
        {"starting position", "<starting-position-deg>30</starting-position-deg>", "-deg", -DBL_MAX,
         DBL_MAX, 0, 30},
        {"missing property reads 0", "<property>nosuch/node</property><factor>3</factor>", "-m",
         -DBL_MAX, DBL_MAX, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader reader;
        reader.props->setDoubleValue("p", c.property);
        auto e = reader.read(c.element, c.suffix, c.defaultMin, c.defaultMax);
        // Must come before the evaluation, which would dereference a null pointer.
        ASSERT_TRUE(e);
        EXPECT_DOUBLE_EQ(evalOf(e), c.expected);
    }
}

// A starting position of 30 with factor 2 folds to the constant 60. Once a property is involved
// the value can change later, so simplifying must not freeze it.
TEST(AnimationValue, ConstantInputsSimplifyToOneConstant)
{
    Reader reader;
    auto e = reader.read("<starting-position-deg>30</starting-position-deg><factor>2</factor>");
    ASSERT_TRUE(e->isConst());
    // simplify() returns a raw pointer, so the result is put back in the shared pointer before it
    // is inspected.
    e = e->simplify();
    ASSERT_NE(dynamic_cast<ZTConstExpression<double>*>(e.get()), nullptr);
    EXPECT_DOUBLE_EQ(evalOf(e), 60);
    auto p = reader.read("<property>p</property><factor>2</factor>");
    EXPECT_FALSE(p->isConst());
    EXPECT_EQ(dynamic_cast<ZTConstExpression<double>*>(p->simplify()), nullptr);
}

// Two kinds of failure are told apart: an empty or unknown expression yields null, while an
// interpolation table without entries throws.
TEST(AnimationValue, UnreadableInputs)
{
    Reader reader;
    EXPECT_FALSE(reader.read("<expression></expression>"));
    EXPECT_FALSE(reader.read("<expression><nosuchop>1</nosuchop></expression>"));
    EXPECT_THROW(reader.read("<property>p</property><interpolation></interpolation>"),
                 zt_exception);
}

// With step 10 and scroll 2 the value rests on a multiple of 10 and moves to the next one over the
// last 2 units. So 7 gives 0, and 8.5 is 0.5 into the scroll range that starts at 8, giving 0.5 /
// 2 * 10 = 2.5. Steps round downwards for negatives too: -3 lies 7 above -10 and gives -10. A step
// of 0 passes the operand through.
TEST(AnimationValue, StepTable)
{
    struct Case {
        double step, scroll, operand, expected;
    } const cases[] = {
        {10, 2, 7, 0}, {10, 2, 8.5, 2.5}, {10, 2, 10, 10}, {10, 2, -3, -10}, {0, 2, 7.25, 7.25},
    };
    for (const Case& c : cases) {
        ZTStepExpression<double> step(new ZTConstExpression<double>(c.operand), c.step, c.scroll);
        double v = 0;
        step.eval(v, nullptr);
        EXPECT_DOUBLE_EQ(v, c.expected) << "operand " << c.operand << " step " << c.step;
    }
}

TEST(AnimationValue, Personality)
{
    // A fixed seed makes the random factors below the same on every run.
    ztSrandom(17);
    Reader reader;
    reader.props->setDoubleValue("p", 4);
    // With minimum and maximum both 1 the random factor can only be 1, so the result is exactly
    // the property's 4.
    auto one = reader.read("<property>p</property><use-personality type=\"bool\">true</use-personality>"
                           "<factor><random><min>1</min><max>1</max></random></factor>");
    EXPECT_DOUBLE_EQ(evalOf(one), 4);
    auto ranged =
        reader.read("<property>p</property><use-personality type=\"bool\">true</use-personality>"
                    "<factor><random><min>0.5</min><max>1.5</max></random></factor>");
    // The factor lies in [0.5, 1.5] and p is 4, so every value must fall in [2, 6]. Evaluated
    // without a binding, the expression draws afresh on each call, which the count of distinct
    // values shows; more than 15 of 20 leaves room for a few repeats.
    std::set<double> seen;
    for (int i = 0; i < 20; ++i) {
        const double v = evalOf(ranged);
        EXPECT_GE(v, 2.0);
        EXPECT_LE(v, 6.0);
        seen.insert(v);
    }
    EXPECT_GT(seen.size(), 15u);
    EXPECT_FALSE(ranged->isConst());

    ZTSharedPtr<ZTPropertyNode> config = element("<x-factor>3</x-factor>");
    // A plain number fills the value and its bounds alike, and the default of 1 is not used. When
    // the name is absent, the default takes that role, bounds included.
    const ZTPersonalityValue fixed(config.get(), "x-factor", 1);
    EXPECT_EQ(fixed.value, 3);
    EXPECT_EQ(fixed.min, 3);
    const ZTPersonalityValue absent(config.get(), "y-factor", 2);
    EXPECT_EQ(absent.max, 2);
}

// The order matters: factor first gives 3 * 2 + 1 = 7, offset first gives (3 + 1) * 2 = 8.
TEST(AnimationValue, FactorOffsetOrder)
{
    ZTSharedPtr<ZTPropertyNode> config = element("<factor>2</factor><offset>1</offset>");
    ZTSharedPtr<ZTExpression<double>> fo(
        ztReadFactorOffset(config.get(), new ZTConstExpression<double>(3), "factor", "offset"));
    ZTSharedPtr<ZTExpression<double>> of(
        ztReadOffsetFactor(config.get(), new ZTConstExpression<double>(3), "factor", "offset"));
    EXPECT_DOUBLE_EQ(evalOf(fo), 7);
    EXPECT_DOUBLE_EQ(evalOf(of), 8);
    ZTSharedPtr<ZTPropertyNode> none = element("");
    // With neither element present and no input expression there is nothing to wrap, so null comes
    // back.
    EXPECT_EQ(ztReadFactorOffset(none.get(), nullptr, "factor", "offset"), nullptr);
}

// An optional value that is constantly 0 counts as absent and reads as null. One driven by a
// property is kept even though a/b has not been set yet, because it can become nonzero later.
TEST(AnimationValue, OptionalValueAndVec3)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    zttest::Animator animator(root.get());
    ZTSharedPtr<ZTPropertyNode> config =
        element("<zero>0</zero><seven>7</seven><prop><property>a/b</property></prop>"
                "<center><x-m>5</x-m><z-m>1</z-m></center>");
    animator.data.configNode = config.get();
    ZTGroupAnimation animation(animator.data);
    EXPECT_FALSE(animation.readOptionalValue("zero"));
    EXPECT_FALSE(animation.readOptionalValue("absent"));
    EXPECT_DOUBLE_EQ(evalOf(animation.readOptionalValue("seven")), 7);
    auto prop = animation.readOptionalValue("prop");
    ASSERT_TRUE(prop);
    animator.props->setDoubleValue("a/b", 2.5);
    EXPECT_DOUBLE_EQ(evalOf(prop), 2.5);
    // Components are defaulted one by one: y is not given and keeps 8, while x and z come from the
    // element.
    EXPECT_EQ(animation.readVec3("center", "-m", osg::Vec3d(9, 8, 7)), osg::Vec3d(5, 8, 1));
}
