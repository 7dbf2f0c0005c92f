// Easing functions: map the linear progress t of an interpolation to an eased
// progress, 0 to 0 and 1 to 1. Arguments are not clamped; the back and
// elastic families overshoot on the way.
#pragma once

#include <cstddef>

namespace zentor {

using EasingFunction = double (*)(double t);

struct EasingFunctionEntry {
    const char* name;
    EasingFunction function;
};

// The 32 standard easings in registration order, from "linear" to
// "easeInOutBounce".
extern const EasingFunctionEntry easing_functions[];
extern const std::size_t easing_function_count;

namespace easing {
double linear(double t);
double swing(double t);
} // namespace easing

} // namespace zentor
