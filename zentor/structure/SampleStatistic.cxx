/*
 * Accumulates samples into running sums, from which the mean, variance and confidence width are
 * computed on demand. Both confidence overloads turn a two-sided level into a one-sided
 * probability and go through halfWidth, which scales the standard error of the mean by
 * studentTValue. The samples themselves are not stored, so these figures cover whatever was added
 * since the last reset.
 */
#include <zentor/structure/SampleStatistic.hxx>

#include <cmath>
#include <limits>

#include <zentor/debug/logstream.hxx>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double halfWidth(const SampleStatistic& s, double p)
{
    if (s.count() < 2)
        return kInfinity;
    const double t = studentTValue(p, s.count() - 1);
    // Returned before the product below: with a standard deviation of 0, 0 times infinity would be
    // NaN.
    if (t == kInfinity)
        return t;
    return s.stdDev() * t / std::sqrt(static_cast<double>(s.count()));
}

} // namespace

double studentTValue(double p, int df)
{
    // The formulas below work on the smaller tail q, and symmetry supplies the sign at the end.
    // For p = 0.025, q is 0.025 and the result is the negated value for 0.975.
    const double q = p >= 0.5 ? 1.0 - p : p;
    double t;
    if (q <= 0.0 || df < 1) {
        t = kInfinity;
    } else if (q == 0.5) {
        t = 0.0;
    } else if (df == 1) {
        t = 1.0 / std::tan(2.0 * q * 1.57079633);
    } else if (df == 2) {
        t = std::sqrt(1.0 / (2.0 * q * (1.0 - q)) - 2.0);
    } else {
        // The normal quantile by a rational approximation, turned into the t
        // quantile. The constants are written with these digits on purpose.
        const double a = std::sqrt(std::log(1.0 / (q * q)));
        const double x = a - (2.515517 + 0.802853 * a + 0.010328 * a * a) /
                                 (1.0 + 1.432788 * a + 0.189269 * a * a + 0.001308 * a * a * a);
        const double g = 1.0 / (10.0 * df) + (df - 0.666666667);
        t = std::sqrt(df * (std::exp((df - 0.833333333) * x * x / (g * g)) - 1.0));
    }
    return p >= 0.5 ? t : -t;
}

// The lifetime total is set here because reset() leaves it alone.
SampleStatistic::SampleStatistic() : _lifetimeTotal(0.0) { SampleStatistic::reset(); }

SampleStatistic::~SampleStatistic() = default;

void SampleStatistic::reset()
{
    _count = 0;
    _sum = 0.0;
    _sumSquares = 0.0;
    _total = 0.0;
    _min = kInfinity;
    _max = -kInfinity;
}

void SampleStatistic::operator+=(double sample)
{
    ++_count;
    _sum += sample;
    _sumSquares += sample * sample;
    _total += sample;
    _lifetimeTotal += sample;
    if (sample < _min)
        _min = sample;
    if (sample > _max)
        _max = sample;
}

double SampleStatistic::mean() const { return _count < 1 ? 0.0 : _sum / _count; }

double SampleStatistic::var() const
{
    if (_count < 2)
        return 0.0;
    return (_sumSquares - _sum * _sum / _count) / (_count - 1);
}

double SampleStatistic::stdDev() const
{
    const double v = var();
    return v <= 0.0 ? 0.0 : std::sqrt(v);
}

double SampleStatistic::confidence(int percent) const
{
    // 95 becomes 195 * 0.005 = 0.975, which leaves 2.5 percent in each tail.
    return halfWidth(*this, (percent + 100) * 0.005);
}

double SampleStatistic::confidence(double p_value) const
{
    return halfWidth(*this, (p_value + 1.0) * 0.5);
}

void SampleStatistic::error(const char* message) const
{
    ZT_LOG(ZT_GENERAL, ZT_ALERT, (message ? message : ""));
}
