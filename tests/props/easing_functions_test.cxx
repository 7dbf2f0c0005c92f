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

// Each formula written out on its own, with std::pow throughout, to compare
// the table against away from the ends and the middle.
double closedForm(const std::string& name, double t)
{
    using std::cos;
    using std::pow;
    using std::sin;
    using std::sqrt;
    const double pi = 3.14159265358979323846;
    const double s = 1.70158;
    const double u = 2.0 * t;
    const double a = u - 1.0;
    const bool first = u < 1.0;
    auto bounce = [](double x) {
        const double k = 7.5625;
        if (x < 1.0 / 2.75) return k * pow(x, 2);
        if (x < 2.0 / 2.75) return k * pow(x - 1.5 / 2.75, 2) + 0.75;
        if (x < 2.5 / 2.75) return k * pow(x - 2.25 / 2.75, 2) + 0.9375;
        return k * pow(x - 2.625 / 2.75, 2) + 0.984375;
    };
    if (name == "linear") return t;
    if (name == "swing") return 0.5 - 0.5 * cos(pi * t);
    if (name == "easeInSine") return 1 - cos(t * pi / 2);
    if (name == "easeOutSine") return sin(t * pi / 2);
    if (name == "easeInOutSine")
        return first ? 0.5 * (1 - cos(u * pi / 2)) : 0.5 * sin((u - 1) * pi / 2) + 0.5;
    if (name == "easeInQuad") return pow(t, 2);
    if (name == "easeInCubic") return pow(t, 3);
    if (name == "easeInQuart") return pow(t, 4);
    if (name == "easeInQuint") return pow(t, 5);
    if (name == "easeOutQuad") return 1 - pow(t - 1, 2);
    if (name == "easeOutCubic") return pow(t - 1, 3) + 1;
    if (name == "easeOutQuart") return 1 - pow(t - 1, 4);
    if (name == "easeOutQuint") return pow(t - 1, 5) + 1;
    if (name == "easeInOutQuad") return first ? 0.5 * pow(u, 2) : 0.5 * (1 - pow(u - 2, 2)) + 0.5;
    if (name == "easeInOutCubic") return first ? 0.5 * pow(u, 3) : 0.5 * (pow(u - 2, 3) + 1) + 0.5;
    if (name == "easeInOutQuart") return first ? 0.5 * pow(u, 4) : 0.5 * (1 - pow(u - 2, 4)) + 0.5;
    if (name == "easeInOutQuint") return first ? 0.5 * pow(u, 5) : 0.5 * (pow(u - 2, 5) + 1) + 0.5;
    if (name == "easeInExpo") return t == 0 ? 0 : pow(2, 10 * (t - 1));
    if (name == "easeOutExpo") return t == 1 ? 1 : 1 - pow(2, -10 * t);
    if (name == "easeInOutExpo") {
        if (first) return u == 0 ? 0 : 0.5 * pow(2, 10 * a);
        return a == 1 ? 1 : 0.5 * (1 - pow(2, -10 * a)) + 0.5;
    }
    if (name == "easeInCirc") return 1 - sqrt(1 - pow(t, 2));
    if (name == "easeOutCirc") return sqrt(1 - pow(t - 1, 2));
    if (name == "easeInOutCirc")
        return first ? 0.5 * (1 - sqrt(1 - pow(u, 2))) : 0.5 * sqrt(1 - pow(u - 2, 2)) + 0.5;
    if (name == "easeInBack") return pow(t, 2) * ((s + 1) * t - s);
    if (name == "easeOutBack") return pow(t - 1, 2) * ((s + 1) * (t - 1) + s) + 1;
    if (name == "easeInOutBack")
        return first ? 0.5 * pow(u, 2) * ((s + 1) * u - s)
                     : 0.5 * (pow(u - 2, 2) * ((s + 1) * (u - 2) + s) + 1) + 0.5;
    if (name == "easeInElastic") {
        if (t == 0) return 0;
        if (t == 1) return 1;
        return -pow(2, 10 * (t - 1)) * sin((t - 1 - 0.075) * 2 * pi / 0.3);
    }
    if (name == "easeOutElastic") {
        if (t == 0) return 0;
        if (t == 1) return 1;
        return pow(2, -10 * t) * sin((t - 0.075) * 2 * pi / 0.3) + 1;
    }
    if (name == "easeInOutElastic") {
        const double w = (a - 0.075) * 2 * pi / 0.3;
        if (first) return u == 0 ? 0 : -0.5 * pow(2, 10 * a) * sin(w);
        if (a == 0) return 0.5;
        if (a == 1) return 1;
        return 0.5 + 0.5 * (pow(2, -10 * a) * sin(w) + 1);
    }
    if (name == "easeInBounce") return 1 - bounce(1 - t);
    if (name == "easeOutBounce") return bounce(t);
    if (name == "easeInOutBounce") return first ? 0.5 * (1 - bounce(1 - u)) : 0.5 * bounce(u - 1) + 0.5;
    ADD_FAILURE() << "no closed form for " << name;
    return std::nan("");
}

TEST(EasingFunctions, EveryFunctionFollowsItsFormulaAcrossTheRange)
{
    // Both halves of the in-out forms, the bounce thresholds' neighbourhoods
    // and arguments outside [0, 1], which are not clamped.
    const double points[] = {-0.3, 0.05, 0.1, 0.2, 0.3, 0.37, 0.45, 0.55, 0.62, 0.7,
                             0.8,  0.85, 0.9, 0.95, 0.99, 1.2};
    for (std::size_t i = 0; i < zentor::easing_function_count; ++i) {
        const std::string name = zentor::easing_functions[i].name;
        for (double t : points) {
            const double expected = closedForm(name, t);
            const double actual = zentor::easing_functions[i].function(t);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(actual)) << name << "(" << t << ")";
                continue;
            }
            EXPECT_NEAR(actual, expected, 1e-12 * (1.0 + std::fabs(expected)))
                << name << "(" << t << ")";
        }
    }
}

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
