/*
 * Turns platform clock readings into second and nanosecond pairs, and does the arithmetic,
 * measuring and sleeping on them. Monotonic stamps come from the high-resolution counter or,
 * failing that, the millisecond timer, with the counter's frequency cached for the whole process.
 * Intervals are widened to 64 bits and borrowed into normal form before being scaled to
 * milliseconds, microseconds or a sleep length. Time-of-day stamps read another clock and restart
 * at midnight, so they do not compare with monotonic ones.
 */
#include <zentor/timing/ZTTimeStamp.hxx>

#include <zentor/platform/clock.hxx>

namespace {

constexpr std::int32_t kNsecPerSec = 1000000000;
constexpr std::int64_t kTicksPerDay = 864000000000LL; // 100-ns ticks

// The counter's frequency, queried once; stamps without a counter fall back
// to the millisecond timer.
struct ClockInfo {
    bool haveCounter;
    std::int64_t frequency;
};

const ClockInfo& clockInfo()
{
    static const ClockInfo info = [] {
        std::int64_t count = 0, frequency = 0;
        // A frequency of zero must count as no counter, because fromCounter() divides by it.
        bool ok = zentor::platform::highResolutionCounter(count, frequency) && frequency > 0;
        return ClockInfo{ok, frequency};
    }();
    return info;
}

// Seconds and nanoseconds from `from` to `to`, with the nanoseconds borrowed
// into 0 to 999999999.
void difference(const ZTTimeStamp& from, const ZTTimeStamp& to, std::int64_t& s, std::int64_t& d)
{
    s = static_cast<std::int64_t>(to.getSeconds()) - from.getSeconds();
    d = static_cast<std::int64_t>(to.getNanoseconds()) - from.getNanoseconds();
    // From 1 s 900000000 ns to 3 s 100000000 ns gives 2 and -800000000, borrowed into 1 and
    // 200000000.
    if (d < 0) {
        d += kNsecPerSec;
        s -= 1;
    }
}

// Whole milliseconds of a non-negative duration, as the sleeps count them.
std::uint32_t sleepMSec(std::int64_t s, std::int64_t d)
{
    double ms = d * 0.000001 + s * 1000.0;
    // Converting a double beyond the 32-bit range would be undefined, so longer durations are
    // capped.
    if (ms >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(ms);
}

} // namespace

ZTTimeStamp ZTTimeStamp::fromCounter(std::int64_t count, std::int64_t frequency)
{
    // At 10000000 counts per second, 25000000 counts split into 2 s and a rest of 5000000, which
    // becomes 500000000 ns.
    std::int64_t sec = count / frequency;
    std::int64_t rest = count - sec * frequency;
    // rest < frequency: widened so that no frequency can overflow the product.
    std::int64_t nsec =
        static_cast<std::int64_t>(static_cast<__int128>(rest) * kNsecPerSec / frequency);
    return ZTTimeStamp(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(nsec));
}

ZTTimeStamp ZTTimeStamp::fromMilliseconds(std::uint32_t msec)
{
    return ZTTimeStamp(static_cast<std::int32_t>(msec / 1000u),
                       static_cast<std::int32_t>((msec % 1000u) * 1000000u));
}

void ZTTimeStamp::stamp()
{
    const ClockInfo& info = clockInfo();
    std::int64_t count = 0, frequency = 0;
    if (info.haveCounter && zentor::platform::highResolutionCounter(count, frequency))
        *this = fromCounter(count, info.frequency);
    else
        *this = fromMilliseconds(zentor::platform::millisecondTimer());
}

void ZTTimeStamp::stampTimeOfDay()
{
    std::int64_t rest = zentor::platform::systemTimeTicks() % kTicksPerDay;
    // One tick before 1970 leaves -1, which becomes 86399 s and 999999900 ns.
    if (rest < 0) rest += kTicksPerDay; // before 1970: still a time of day
    _sec = static_cast<std::int32_t>(rest / 10000000);
    _nsec = static_cast<std::int32_t>((rest % 10000000) * 100);
}

ZTTimeStamp ZTTimeStamp::now()
{
    ZTTimeStamp t;
    t.stamp();
    return t;
}

int ZTTimeStamp::msecBetween(const ZTTimeStamp& from, const ZTTimeStamp& to)
{
    std::int64_t s, d;
    difference(from, to, s, d);
    // The cast truncates the combined value: half a millisecond backwards arrives as -1 s and
    // 999500000 ns, sums to -0.5 and yields 0.
    return static_cast<int>(s * 1000 + d * 0.000001);
}

int ZTTimeStamp::usecBetween(const ZTTimeStamp& from, const ZTTimeStamp& to)
{
    std::int64_t s, d;
    difference(from, to, s, d);
    return static_cast<int>(s * 1000 * 1000 + d * 0.001);
}

int ZTTimeStamp::elapsedMSec() const { return msecBetween(*this, now()); }

int ZTTimeStamp::elapsedUSec() const { return usecBetween(*this, now()); }

ZTTimeStamp operator+(const ZTTimeStamp& a, const ZTTimeStamp& b)
{
    std::int64_t s = static_cast<std::int64_t>(a._sec) + b._sec;
    std::int64_t n = static_cast<std::int64_t>(a._nsec) + b._nsec;
    s += n / kNsecPerSec;
    n %= kNsecPerSec;
    // Division and remainder truncate toward zero, so a negative sum, as operator-() can produce,
    // still needs a borrow here.
    if (n < 0) {
        n += kNsecPerSec;
        s -= 1;
    }
    return ZTTimeStamp(static_cast<std::int32_t>(s), static_cast<std::int32_t>(n));
}

ZTTimeStamp operator-(const ZTTimeStamp& a, const ZTTimeStamp& b)
{
    return a + ZTTimeStamp(-b._sec, -b._nsec);
}

bool ZTTimeStamp::sleepFor(const ZTTimeStamp& duration)
{
    if (duration._sec < 0 || (duration._sec == 0 && duration._nsec < 1000000)) return true;
    zentor::platform::sleepMilliseconds(sleepMSec(duration._sec, duration._nsec));
    return true;
}

bool ZTTimeStamp::sleepUntil(const ZTTimeStamp& t)
{
    ZTTimeStamp current = now();
    if (current >= t) return true;
    // The 2 ms margin absorbs a sleep that wakes late; the closing spin covers what remains.
    const ZTTimeStamp target = t - ZTTimeStamp(0, 2000000);
    while (current < target) {
        std::int64_t s, d;
        difference(current, target, s, d);
        // Less than 1 ms would truncate to a sleep of zero, so the rest is left to the spin.
        if (s == 0 && d < 1000000) break;
        zentor::platform::sleepMilliseconds(sleepMSec(s, d));
        current.stamp();
    }
    while (current < t) current.stamp();
    return true;
}
