/*
 * Maps progress t to eased progress with small pure functions and publishes them by name in one
 * table. Many curves exist as an in form and an out form; inOut joins such a pair at compile time
 * into a third function the table can point to. The exponential and elastic in-out curves are
 * written out by hand instead. The functions share nothing but constants and helpers, so they can
 * be called in any order.
 */
#include <zentor/props/easing_functions.hxx>

#include <cmath>

#include <zentor/math/ZTConstants.hxx>

namespace zentor {
namespace {

constexpr double backS = 1.70158;
constexpr double elasticPeriod = 0.3;
// A quarter of elasticPeriod, so elasticWave(0) is the sine of minus a quarter turn, -1. The
// elastic curves need that to meet their ends: outElastic close to 0 gives 1 * -1 + 1 = 0.
constexpr double elasticShift = 0.075;

double pow2(double x) { return x * x; }
double pow3(double x) { return x * x * x; }
double pow4(double x) { return pow2(pow2(x)); }
double pow5(double x) { return pow4(x) * x; }

// The in-out form of an in-easing and its out-easing: first half from the
// in form, second half from the out form, each squeezed into half the range.
template <double (*In)(double), double (*Out)(double)>
double inOut(double t)
{
    // With the quadratic pair, t = 0.25 gives u = 0.5 and 0.5 * 0.25 = 0.125; t = 0.75 gives u =
    // 1.5 and 0.5 * 0.75 + 0.5 = 0.875.
    const double u = 2.0 * t;
    if (u < 1.0) return 0.5 * In(u);
    return 0.5 * Out(u - 1.0) + 0.5;
}

double inSine(double t) { return 1.0 - std::cos(t * PI / 2.0); }
double outSine(double t) { return std::sin(t * PI / 2.0); }
double inQuad(double t) { return pow2(t); }
double inCubic(double t) { return pow3(t); }
double inQuart(double t) { return pow4(t); }
double inQuint(double t) { return pow5(t); }
double outQuad(double t) { return 1.0 - pow2(t - 1.0); }
double outCubic(double t) { return pow3(t - 1.0) + 1.0; }
double outQuart(double t) { return 1.0 - pow4(t - 1.0); }
double outQuint(double t) { return pow5(t - 1.0) + 1.0; }

// The formula yields 2^-10, about 0.001, at t = 0, so the end point is returned exactly by a test.
// outExpo does the same at 1.
double inExpo(double t) { return t == 0.0 ? 0.0 : std::pow(2.0, 10.0 * (t - 1.0)); }
double outExpo(double t) { return t == 1.0 ? 1.0 : 1.0 - std::pow(2.0, -10.0 * t); }
double inOutExpo(double t)
{
    const double u = 2.0 * t;
    const double a = u - 1.0;
    if (u < 1.0) return u == 0.0 ? 0.0 : 0.5 * std::pow(2.0, 10.0 * a);
    return a == 1.0 ? 1.0 : 0.5 * (1.0 - std::pow(2.0, -10.0 * a)) + 0.5;
}

// Beyond t = 1 or below -1 the root's argument is negative and the result is NaN.
double inCirc(double t) { return 1.0 - std::sqrt(1.0 - pow2(t)); }
double outCirc(double t) { return std::sqrt(1.0 - pow2(t - 1.0)); }

// Negative while t is below 1.70158 / 2.70158, about 0.63: the curve first backs away from its
// start.
double inBack(double t) { return pow2(t) * ((backS + 1.0) * t - backS); }
double outBack(double t) { return pow2(t - 1.0) * ((backS + 1.0) * (t - 1.0) + backS) + 1.0; }

double elasticWave(double x) { return std::sin((x - elasticShift) * 2.0 * PI / elasticPeriod); }
double inElastic(double t)
{
    if (t == 0.0) return 0.0;
    if (t == 1.0) return 1.0;
    return -std::pow(2.0, 10.0 * (t - 1.0)) * elasticWave(t - 1.0);
}
double outElastic(double t)
{
    if (t == 0.0) return 0.0;
    if (t == 1.0) return 1.0;
    return std::pow(2.0, -10.0 * t) * elasticWave(t) + 1.0;
}
double inOutElastic(double t)
{
    const double u = 2.0 * t;
    const double a = u - 1.0;
    const double w = elasticWave(a);
    if (u < 1.0) return u == 0.0 ? 0.0 : -0.5 * std::pow(2.0, 10.0 * a) * w;
    if (a == 0.0) return 0.5;
    if (a == 1.0) return 1.0;
    return 0.5 + 0.5 * (std::pow(2.0, -10.0 * a) * w + 1.0);
}

double bounce(double x)
{
    // k is 2.75 squared, so the first parabola reaches 1 at x = 1 / 2.75. The offsets make the
    // later arcs start and end at 1 too: at 2 / 2.75 the second gives 0.25 + 0.75.
    constexpr double k = 7.5625;
    if (x < 1.0 / 2.75) return k * pow2(x);
    if (x < 2.0 / 2.75) return k * pow2(x - 1.5 / 2.75) + 0.75;
    if (x < 2.5 / 2.75) return k * pow2(x - 2.25 / 2.75) + 0.9375;
    return k * pow2(x - 2.625 / 2.75) + 0.984375;
}
double inBounce(double t) { return 1.0 - bounce(1.0 - t); }
double outBounce(double t) { return bounce(t); }

} // namespace

namespace easing {
double linear(double t) { return t; }
// The same curve as easeInOutSine, in one expression for both halves.
double swing(double t) { return 0.5 - 0.5 * std::cos(PI * t); }
} // namespace easing

const EasingFunctionEntry easing_functions[] = {
    {"linear", &easing::linear},
    {"swing", &easing::swing},
    {"easeInSine", &inSine},
    {"easeOutSine", &outSine},
    {"easeInOutSine", &inOut<inSine, outSine>},
    {"easeInQuad", &inQuad},
    {"easeInCubic", &inCubic},
    {"easeInQuart", &inQuart},
    {"easeInQuint", &inQuint},
    {"easeOutQuad", &outQuad},
    {"easeOutCubic", &outCubic},
    {"easeOutQuart", &outQuart},
    {"easeOutQuint", &outQuint},
    {"easeInOutQuad", &inOut<inQuad, outQuad>},
    {"easeInOutCubic", &inOut<inCubic, outCubic>},
    {"easeInOutQuart", &inOut<inQuart, outQuart>},
    {"easeInOutQuint", &inOut<inQuint, outQuint>},
    {"easeInExpo", &inExpo},
    {"easeOutExpo", &outExpo},
    {"easeInOutExpo", &inOutExpo},
    {"easeInCirc", &inCirc},
    {"easeOutCirc", &outCirc},
    {"easeInOutCirc", &inOut<inCirc, outCirc>},
    {"easeInBack", &inBack},
    {"easeOutBack", &outBack},
    {"easeInOutBack", &inOut<inBack, outBack>},
    {"easeInElastic", &inElastic},
    {"easeOutElastic", &outElastic},
    {"easeInOutElastic", &inOutElastic},
    {"easeInBounce", &inBounce},
    {"easeOutBounce", &outBounce},
    {"easeInOutBounce", &inOut<inBounce, outBounce>},
};

const std::size_t easing_function_count = sizeof(easing_functions) / sizeof(easing_functions[0]);

} // namespace zentor
