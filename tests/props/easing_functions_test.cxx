/*
 * Compares the easing functions, found by name in the library's table, with numbers that do not
 * come from the library. One list gives the middle value of each function and also fixes the order
 * of the table; the other gives values away from the ends and the middle, some outside [0, 1]. The
 * remaining tests look at exact end values and at relations between functions.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include <zentor/props/easing_functions.hxx>

namespace {

// Returns null for a name that is not in the table. The tests that loop over the lists check for
// this; the later ones call the result directly, so a misspelled name there would call through a
// null pointer.
zentor::EasingFunction easingNamed(const char* name)
{
    for (std::size_t i = 0; i < zentor::easing_function_count; ++i)
        if (std::strcmp(zentor::easing_functions[i].name, name) == 0)
            return zentor::easing_functions[i].function;
    return nullptr;
}

struct EasingCase {
    const char* name;
    // Cannot tell the in-out forms apart, as they all give 0.5 here; handValues does that.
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

// Values worked out by hand from each easing's definition, at a quarter and
// at three quarters (both halves of the in-out forms), in each branch of the
// bounce, and outside [0, 1], where arguments are not clamped. With
// c = cos(pi/8) = 0.92387953251128674 and s = sin(pi/8) = 0.38268343236508978:
// the sines give 1 - c, 1 - s, s, c and (1 -+ sqrt(2)/2) / 2; the back
// easings use the overshoot 1.70158 (easeInBack(0.25) = 0.0625 * (2.70158 *
// 0.25 - 1.70158)); the elastic ones have period 0.3, so their sine is +-1 or
// +-1/2 at these points, times a power of two; the bounce is 7.5625 x^2
// on [0, 1/2.75) and the parabolas through 0.75, 0.9375 and 0.984375 after.
struct Sample {
    const char* name;
    double t;
    double value;
};

// Beyond the ends the formulas simply go on: easeOutCubic(1.2) = 1 + 0.2^3 = 1.008, and
// easeOutExpo(-0.3) = 1 - 2^3 = -7. The second parabola of the bounce is met in easingCases, where
// easeOutBounce(0.5) = 7.5625 * (0.5 - 1.5 / 2.75)^2 + 0.75 = 0.765625.
const Sample handValues[] = {
    {"linear", 0.25, 0.25},
    {"linear", 1.2, 1.2},
    {"swing", 0.25, 0.14644660940672624},
    {"swing", 0.75, 0.85355339059327376},
    {"easeInSine", 0.25, 0.07612046748871326},
    {"easeInSine", 0.75, 0.61731656763491022},
    {"easeOutSine", 0.25, 0.38268343236508978},
    {"easeOutSine", 0.75, 0.92387953251128674},
    {"easeInOutSine", 0.25, 0.14644660940672624},
    {"easeInOutSine", 0.75, 0.85355339059327376},
    {"easeInQuad", 0.25, 0.0625},
    {"easeInQuad", 0.75, 0.5625},
    {"easeInQuad", -0.3, 0.09},
    {"easeInCubic", 0.25, 0.015625},
    {"easeInCubic", 0.75, 0.421875},
    {"easeInQuart", 0.25, 0.00390625},
    {"easeInQuart", 0.75, 0.31640625},
    {"easeInQuint", 0.25, 0.0009765625},
    {"easeInQuint", 0.75, 0.2373046875},
    {"easeOutQuad", 0.25, 0.4375},
    {"easeOutQuad", 0.75, 0.9375},
    {"easeOutCubic", 0.25, 0.578125},
    {"easeOutCubic", 0.75, 0.984375},
    {"easeOutCubic", 1.2, 1.008},
    {"easeOutQuart", 0.25, 0.68359375},
    {"easeOutQuart", 0.75, 0.99609375},
    {"easeOutQuint", 0.25, 0.7626953125},
    {"easeOutQuint", 0.75, 0.9990234375},
    {"easeInOutQuad", 0.25, 0.125},
    {"easeInOutQuad", 0.75, 0.875},
    {"easeInOutQuad", 1.2, 0.92},
    {"easeInOutCubic", 0.25, 0.0625},
    {"easeInOutCubic", 0.75, 0.9375},
    {"easeInOutQuart", 0.25, 0.03125},
    {"easeInOutQuart", 0.75, 0.96875},
    {"easeInOutQuint", 0.25, 0.015625},
    {"easeInOutQuint", 0.75, 0.984375},
    {"easeInExpo", 0.25, 0.0055242717280199021},  // 2^-7.5
    {"easeInExpo", 0.75, 0.17677669529663688},    // 2^-2.5
    {"easeOutExpo", 0.25, 0.82322330470336312},
    {"easeOutExpo", 0.75, 0.99447572827198010},
    {"easeOutExpo", -0.3, -7.0},
    {"easeInOutExpo", 0.25, 0.015625},
    {"easeInOutExpo", 0.75, 0.984375},
    {"easeInCirc", 0.25, 0.031754163448145745},  // 1 - sqrt(15)/4
    {"easeInCirc", 0.75, 0.33856217223385232},   // 1 - sqrt(7)/4
    {"easeOutCirc", 0.25, 0.66143782776614768},
    {"easeOutCirc", 0.75, 0.96824583655185425},
    {"easeInOutCirc", 0.25, 0.066987298107780677},  // (1 - sqrt(3)/2) / 2
    {"easeInOutCirc", 0.75, 0.93301270189221932},
    {"easeInBack", 0.25, -0.0641365625},
    {"easeInBack", 0.75, 0.1825903125},
    {"easeOutBack", 0.25, 0.8174096875},
    {"easeOutBack", 0.75, 1.0641365625},
    {"easeInOutBack", 0.25, -0.04384875},
    {"easeInOutBack", 0.75, 1.04384875},
    {"easeInElastic", 0.25, -0.0055242717280199021},  // -2^-7.5 * sin(-5.5 pi)
    {"easeInElastic", 0.75, 0.088388347648318441},    // -2^-2.5 * sin(-13 pi / 6)
    {"easeOutElastic", 0.25, 0.91161165235168156},
    {"easeOutElastic", 0.75, 1.0055242717280199},
    {"easeInOutElastic", 0.25, -0.0078125},
    {"easeInOutElastic", 0.75, 1.0078125},
    {"easeInBounce", 0.25, 0.02734375},
    {"easeInBounce", 0.75, 0.52734375},
    {"easeOutBounce", 0.2, 0.3025},
    {"easeOutBounce", 0.25, 0.47265625},
    {"easeOutBounce", 0.75, 0.97265625},
    {"easeOutBounce", 0.85, 0.94515625},
    {"easeOutBounce", 0.95, 0.98453125},
    {"easeOutBounce", 1.2, 1.44},
    {"easeInOutBounce", 0.25, 0.1171875},
    {"easeInOutBounce", 0.75, 0.8828125},
};

TEST(EasingFunctions, ValuesWorkedOutByHand)
{
    for (const Sample& c : handValues) {
        const zentor::EasingFunction f = easingNamed(c.name);
        ASSERT_NE(f, nullptr) << c.name;
        // The tolerance grows with the value but does not fall below 1e-12: the -7 of easeOutExpo
        // gets 8e-12, while results close to zero are not held to an impossibly small relative
        // error.
        EXPECT_NEAR(f(c.t), c.value, 1e-12 * (1.0 + std::fabs(c.value))) << c.name << "(" << c.t << ")";
    }
    // Every function has its own values away from the ends and the middle.
    for (std::size_t i = 0; i < zentor::easing_function_count; ++i) {
        int samples = 0;
        // Each matching name adds 1. The loop starts from the library's table, so a function added
        // there without samples here fails, which the loop above would not notice.
        for (const Sample& c : handValues) samples += std::strcmp(c.name, zentor::easing_functions[i].name) == 0;
        EXPECT_GE(samples, 2) << zentor::easing_functions[i].name;
    }
}

TEST(EasingFunctions, TableHoldsThe32InRegistrationOrder)
{
    // This has to stop the test when the count is wrong, because the loop below reads 32 entries
    // from both tables.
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
        // An out form is its in form turned around, 1 - f(1 - t), so the two middle values add up
        // to 1: 0.25 and 0.75 for the quadratic pair, -0.0876975 and 1.0876975 for the back pair.
        // Joining the halves puts the in-out forms at 0.5.
        EXPECT_NEAR(f(0.5), c.atHalf, 1e-15) << c.name;
    }
}

TEST(EasingFunctions, ExactEndsWhereTheFormulaTestsForThem)
{
    // The powers of two do not reach the ends by themselves: 2^(10 * (t - 1)) is 2^-10, about
    // 0.001, at t = 0. Without a separate test for the end points an animation would begin or stop
    // with a small jump, so equality is demanded here.
    for (const char* name : {"easeInExpo", "easeOutExpo", "easeInOutExpo", "easeInElastic",
                             "easeOutElastic", "easeInOutElastic"}) {
        EXPECT_EQ(easingNamed(name)(0.0), 0.0) << name;
        EXPECT_EQ(easingNamed(name)(1.0), 1.0) << name;
    }
    EXPECT_EQ(easingNamed("easeInOutElastic")(0.5), 0.5);
}

TEST(EasingFunctions, ShapesBetweenTheEnds)
{
    // The back easings leave the range between start and target: 0.42^2 * (2.70158 * 0.42 -
    // 1.70158) is about -0.1, and easeOutBack(0.6) is about 1.099.
    EXPECT_LT(easingNamed("easeInBack")(0.42), -0.09);
    EXPECT_GT(easingNamed("easeOutBack")(0.6), 1.0);
    EXPECT_EQ(easingNamed("easeInQuad")(2.0), 4.0) << "arguments are not clamped";
    // Both names stand for (1 - cos(pi * t)) / 2.
    for (double t : {0.1, 0.3, 0.7, 0.9})
        EXPECT_NEAR(easingNamed("easeInOutSine")(t), easingNamed("swing")(t), 1e-15) << t;
    EXPECT_NEAR(easingNamed("easeInOutQuad")(0.25), 0.125, 1e-15);
    // The first half is the in form at double speed and half height, and the in form is 1 -
    // easeOutBounce(1 - t), which leads to the 0.765625 of the middle.
    EXPECT_NEAR(easingNamed("easeInOutBounce")(0.25), 0.5 * (1.0 - 0.765625), 1e-15);
    // 0.8181... is 2.25 / 2.75, the centre of the third parabola, which applies up to 2.5 / 2.75,
    // about 0.909. So 0.9 lies just inside it.
    EXPECT_NEAR(easingNamed("easeOutBounce")(0.9), 7.5625 * std::pow(0.9 - 0.8181818181818182, 2) + 0.9375,
                1e-15);
}

} // namespace
