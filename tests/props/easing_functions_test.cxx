#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <zentor/props/easing_functions.hxx>

namespace {

zentor::EasingFunction easingNamed(const char* name)
{
    for (std::size_t i = 0; i < zentor::easing_function_count; ++i)
        if (std::strcmp(zentor::easing_functions[i].name, name) == 0)
            return zentor::easing_functions[i].function;
    return nullptr;
}

struct EasingCase {
    const char* name;
    double atHalf;
};

// The value at 0.5 of every easing; all give 0 at 0 and 1 at 1.
const EasingCase easingCases[] = {
    {"linear", 0.5},
    {"swing", 0.5},
    {"easeInSine", 0.2928932188134524},
    {"easeOutSine", 0.7071067811865475},
    {"easeInOutSine", 0.5},
    {"easeInQuad", 0.25},
    {"easeInCubic", 0.125},
    {"easeInQuart", 0.0625},
    {"easeInQuint", 0.03125},
    {"easeOutQuad", 0.75},
    {"easeOutCubic", 0.875},
    {"easeOutQuart", 0.9375},
    {"easeOutQuint", 0.96875},
    {"easeInOutQuad", 0.5},
    {"easeInOutCubic", 0.5},
    {"easeInOutQuart", 0.5},
    {"easeInOutQuint", 0.5},
    {"easeInExpo", 0.03125},
    {"easeOutExpo", 0.96875},
    {"easeInOutExpo", 0.5},
    {"easeInCirc", 0.1339745962155614},
    {"easeOutCirc", 0.8660254037844386},
    {"easeInOutCirc", 0.5},
    {"easeInBack", -0.0876975},
    {"easeOutBack", 1.0876975},
    {"easeInOutBack", 0.5},
    {"easeInElastic", -0.015625},
    {"easeOutElastic", 1.015625},
    {"easeInOutElastic", 0.5},
    {"easeInBounce", 0.234375},
    {"easeOutBounce", 0.765625},
    {"easeInOutBounce", 0.5},
};

TEST(EasingFunctions, TableHoldsThe32InRegistrationOrder)
{
    ASSERT_EQ(zentor::easing_function_count, 32u);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_STREQ(zentor::easing_functions[i].name, easingCases[i].name) << i;
}

TEST(EasingFunctions, EndsAndMiddleOfEveryFunction)
{
    for (const EasingCase& c : easingCases) {
        const zentor::EasingFunction f = easingNamed(c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_NEAR(f(0.0), 0.0, 1e-15) << c.name;
        EXPECT_NEAR(f(1.0), 1.0, 1e-15) << c.name;
        EXPECT_NEAR(f(0.5), c.atHalf, 1e-15) << c.name;
    }
}

TEST(EasingFunctions, ExactEndsWhereTheFormulaTestsForThem)
{
    for (const char* name : {"easeInExpo", "easeOutExpo", "easeInOutExpo", "easeInElastic",
                             "easeOutElastic", "easeInOutElastic"}) {
        EXPECT_EQ(easingNamed(name)(0.0), 0.0) << name;
        EXPECT_EQ(easingNamed(name)(1.0), 1.0) << name;
    }
    EXPECT_EQ(easingNamed("easeInOutElastic")(0.5), 0.5);
}

TEST(EasingFunctions, ShapesBetweenTheEnds)
{
    EXPECT_LT(easingNamed("easeInBack")(0.42), -0.09);
    EXPECT_GT(easingNamed("easeOutBack")(0.6), 1.0);
    EXPECT_EQ(easingNamed("easeInQuad")(2.0), 4.0) << "arguments are not clamped";
    for (double t : {0.1, 0.3, 0.7, 0.9})
        EXPECT_NEAR(easingNamed("easeInOutSine")(t), easingNamed("swing")(t), 1e-15) << t;
    EXPECT_NEAR(easingNamed("easeInOutQuad")(0.25), 0.125, 1e-15);
    EXPECT_NEAR(easingNamed("easeInOutBounce")(0.25), 0.5 * (1.0 - 0.765625), 1e-15);
    EXPECT_NEAR(easingNamed("easeOutBounce")(0.9), 7.5625 * std::pow(0.9 - 0.8181818181818182, 2) + 0.9375,
                1e-15);
}

} // namespace
