/* The math module: the C library's functions in double precision, never
 * returning an infinite or NaN result, and the constants pi and e. */
#include <vexa/libutil.h>
#include <vexa/vexalib.h>

#include <math.h>

/* Converts the arguments wanted, first to last; raises msg for a missing or
 * non-numeric one. */
static void numArgs(vxContext* c, int argc, vxRef* args, double* out, int n, const char* msg)
{
    int i;
    /* The bounds test comes first, so a missing argument is reported before args[i] is read.
       Numeric strings pass, since vxLibNum converts them, and arguments past n are ignored. Every
       slot of out is set once the loop ends. */
    for (i = 0; i < n; i++)
        if (i >= argc || !vxLibNum(args[i], &out[i])) vxRuntimeError(c, "%s", msg);
}

/* Every function below returns through here, so domain errors and overflow surface in one place:
   ln(0) gives minus infinity, sqrt(-1) gives NaN and exp(1000) overflows, and each raises an error
   naming the function. */
static vxRef result(vxContext* c, double r, const char* name)
{
    if (isnan(r) || isinf(r)) vxRuntimeError(c, "floating point error in math.%s()", name);
    return vxNum(r);
}

/* A unit argument: missing or non-numeric counts as 1. */
static double unitArg(int argc, vxRef* args)
{
    double u;
    /* u is read only after vxLibNum has filled it in; the short circuit keeps it unread otherwise. */
    return argc > 1 && vxLibNum(args[1], &u) ? u : 1;
}

/* Defines f_name for a one-argument function. expr is evaluated after numArgs has filled a, so it
   may read a[0]; name also becomes the text shown in the error from result. */
#define MATH1(name, expr, msg)                                          \
    static vxRef f_##name(vxContext* c, vxRef me, int argc, vxRef* args) \
    {                                                                   \
        double a[1];                                                    \
        (void)me;                                                       \
        numArgs(c, argc, args, a, 1, msg);                              \
        return result(c, expr, #name);                                  \
    }

#define MATH2(name, expr, msg)                                          \
    static vxRef f_##name(vxContext* c, vxRef me, int argc, vxRef* args) \
    {                                                                   \
        double a[2];                                                    \
        (void)me;                                                       \
        numArgs(c, argc, args, a, 2, msg);                              \
        return result(c, expr, #name);                                  \
    }

/* Rounds to a multiple of an optional second argument: expr divides by u and the macro multiplies
   back, so floor(7, 2) is floor(3.5) * 2 = 6. A unit of 0 ends as NaN and raises the error in
   result. */
#define MATH_UNIT(name, expr, msg)                                      \
    static vxRef f_##name(vxContext* c, vxRef me, int argc, vxRef* args) \
    {                                                                   \
        double a[1], u;                                                 \
        (void)me;                                                       \
        numArgs(c, argc, args, a, 1, msg);                              \
        u = unitArg(argc, args);                                        \
        return result(c, (expr) * u, #name);                            \
    }

MATH1(sin, sin(a[0]), "non numeric argument to sin()")
MATH1(cos, cos(a[0]), "non numeric argument to cos()")
MATH1(tan, tan(a[0]), "non numeric arguments to tan()")
MATH1(asin, asin(a[0]), "non numeric argument to asin()")
MATH1(acos, acos(a[0]), "non numeric argument to acos()")
MATH1(atan, atan(a[0]), "non numeric arguments to atan()")
MATH1(exp, exp(a[0]), "non numeric argument to exp()")
MATH1(ln, log(a[0]), "non numeric argument to ln()")
MATH1(sqrt, sqrt(a[0]), "non numeric argument to sqrt()")
MATH1(ceil, ceil(a[0]), "non numeric argument to ceil()")
MATH2(pow, pow(a[0], a[1]), "non numeric argument to pow()")
MATH2(atan2, atan2(a[0], a[1]), "non numeric argument to atan2()")
MATH2(fmod, fmod(a[0], a[1]), "non numeric arguments to fmod()")
MATH_UNIT(floor, floor(a[0] / u), "non numeric argument to floor()")
MATH_UNIT(trunc, trunc(a[0] / u), "non numeric argument to trunv()")
MATH_UNIT(round, floor(a[0] / u + 0.5), "non numeric arguments to round()")

static vxRef f_clamp(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double a[3];
    (void)me;
    numArgs(c, argc, args, a, 3, "non numeric arguments to clamp()");
    /* The lower bound is tested first and wins when the bounds cross: clamp(5, 10, 3) gives 10. */
    return result(c, a[0] < a[1] ? a[1] : a[0] > a[2] ? a[2] : a[0], "clamp");
}

/* Wraps a value into the range from lo to hi. The bounds come first and the value last, unlike
   clamp, which takes the value first. */
static vxRef f_periodic(vxContext* c, vxRef me, int argc, vxRef* args)
{
    double a[3], lo, hi, range, v;
    (void)me;
    numArgs(c, argc, args, a, 3, "non numeric arguments to periodic()");
    lo = a[0];
    hi = a[1];
    range = hi - lo;
    /* Subtracts whole periods. floor, unlike truncation, also brings values below lo up into the
       range: with bounds 0 and 360, 370 gives 10 and -90 gives -90 + 360 = 270. The upper bound
       itself wraps to lo. Equal bounds make this NaN, which result rejects. */
    v = a[2] - floor((a[2] - lo) / range) * range;
    /* Rounding in the step above can land slightly outside the bounds, so the value is pinned to
       them. */
    return result(c, v <= lo ? lo : v >= hi ? hi : v, "periodic");
}

/* Maps script names to functions; one defined above is reachable from scripts only through its
   entry here. The table is passed without a count, so the zero pair must stay last. */
static const vxCFuncEntry mathLib[] = {
    {"sin", f_sin},       {"cos", f_cos},   {"exp", f_exp},     {"ln", f_ln},         {"pow", f_pow},
    {"sqrt", f_sqrt},     {"atan2", f_atan2}, {"atan", f_atan}, {"floor", f_floor},   {"ceil", f_ceil},
    {"trunc", f_trunc},   {"fmod", f_fmod}, {"clamp", f_clamp}, {"periodic", f_periodic}, {"round", f_round},
    {"tan", f_tan},       {"acos", f_acos}, {"asin", f_asin},   {0, 0},
};

vxRef vxInitMathLib(vxContext* c)
{
    vxRef h = vxBuildLib(c, mathLib);
    vxHashAddNamed(c, h, "pi", vxNum(3.141592653589793));
    vxHashAddNamed(c, h, "e", vxNum(2.718281828459045));
    return h;
}
