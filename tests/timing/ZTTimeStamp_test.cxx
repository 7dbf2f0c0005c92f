/*
 * Checks ZTTimeStamp as a pair of seconds and nanoseconds: differences, arithmetic, order and
 * conversion from counters, all on fixed values. The later tests read the real clocks and sleep,
 * so they compare against bounds instead of exact times.
 */
#include <zentor/timing/ZTTimeStamp.hxx>

#include <algorithm>
#include <ctime>

#include <gtest/gtest.h>

TEST(ZTTimeStamp, ElapsedBorrowsAcrossTheSecond)
{
    struct Case {
        ZTTimeStamp from, to;
        int msec, usec;
    };
    // From 5.9 s to 6.1 s is 1 s less 800000000 ns, so 200 ms. Seconds and nanoseconds must be
    // combined before dividing: for the 1 ns case, 1000 ms less a truncated 999 ms would give 1,
    // not 0.
    const Case cases[] = {
        {{5, 900000000}, {6, 100000000}, 200, 200000},
        {{0, 0}, {1, 0}, 1000, 1000000},
        {{1, 999999999}, {2, 0}, 0, 0},           // 1 ns
        {{3, 0}, {3, 1999}, 0, 1},
        {{6, 100000000}, {5, 900000000}, -200, -200000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZTTimeStamp::msecBetween(c.from, c.to), c.msec);
        EXPECT_EQ(ZTTimeStamp::usecBetween(c.from, c.to), c.usec);
    }
}

TEST(ZTTimeStamp, ArithmeticAndOrder)
{
    EXPECT_EQ(ZTTimeStamp(5, 900000000) + ZTTimeStamp(0, 200000000), ZTTimeStamp(6, 100000000));
    EXPECT_EQ(ZTTimeStamp(6, 100000000) - ZTTimeStamp(0, 200000000), ZTTimeStamp(5, 900000000));
    // A negative result keeps its nanoseconds at zero or above: -1 ms is -1 s plus 999000000 ns.
    EXPECT_EQ(ZTTimeStamp(0, 1000000) - ZTTimeStamp(0, 2000000), ZTTimeStamp(-1, 999000000));
    EXPECT_LT(ZTTimeStamp(1, 5), ZTTimeStamp(2, 0));
    EXPECT_LT(ZTTimeStamp(2, 4), ZTTimeStamp(2, 5));
    EXPECT_GE(ZTTimeStamp(2, 5), ZTTimeStamp(2, 5));
    EXPECT_EQ(ZTTimeStamp(), ZTTimeStamp(0, 0));
}

TEST(ZTTimeStamp, CounterReadingsConvert)
{
    struct Case {
        std::int64_t count, frequency;
        ZTTimeStamp stamp;
    };
    // Whole seconds are split off and the remainder is scaled and cut, not rounded: 1789772 /
    // 3579545 s is 499999860.3 ns.
    const Case cases[] = {
        {5900000000LL, 1000000000LL, {5, 900000000}},
        {3579545LL * 7 + 1789772, 3579545LL, {7, 499999860}}, // the ACPI timer
        {123456789LL, 10000000LL, {12, 345678900}},
        {0, 1000, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(ZTTimeStamp::fromCounter(c.count, c.frequency), c.stamp);
    // Without a counter the stamps have millisecond resolution.
    EXPECT_EQ(ZTTimeStamp::fromMilliseconds(5999), ZTTimeStamp(5, 999000000));
    // The largest 32-bit count must be taken as unsigned; as a signed value it would be -1 ms.
    EXPECT_EQ(ZTTimeStamp::fromMilliseconds(4294967295u), ZTTimeStamp(4294967, 295000000));
}

TEST(ZTTimeStamp, StampsAreMonotonicAndNormalised)
{
    ZTTimeStamp previous;
    previous.stamp();
    for (int i = 0; i < 1000; ++i) {
        ZTTimeStamp now;
        now.stamp();
        // Equal stamps pass, since two readings may fall on the same clock value.
        EXPECT_GE(now, previous);
        EXPECT_GE(now.getNanoseconds(), 0);
        EXPECT_LT(now.getNanoseconds(), 1000000000);
        previous = now;
    }
}

TEST(ZTTimeStamp, TimeOfDayIsSecondsSinceMidnightUtc)
{
    ZTTimeStamp t;
    t.stampTimeOfDay();
    const long expected = static_cast<long>(std::time(nullptr) % 86400);
    EXPECT_GE(t.getSeconds(), 0);
    EXPECT_LT(t.getSeconds(), 86400);
    EXPECT_EQ(t.getNanoseconds() % 100, 0);
    // Adding a day before the remainder keeps the difference from going negative. The clock is
    // read for expected after the stamp, so a second may have passed between them: 10 against 11
    // gives 86399, and so does 86399 against 0 over midnight.
    const long diff = (t.getSeconds() - expected + 86400) % 86400;
    EXPECT_TRUE(diff <= 1 || diff == 86399) << t.getSeconds() << " vs " << expected;
}

namespace {

// The shortest of three runs, in microseconds.
template <class F>
int shortestUSec(F f)
{
    // Starts above any likely run, at about 18 minutes. Taking the minimum keeps one delayed run
    // from breaking an upper bound, while a lower bound must hold for all three.
    int best = 1 << 30;
    for (int i = 0; i < 3; ++i) {
        ZTTimeStamp start = ZTTimeStamp::now();
        f();
        best = std::min(best, start.elapsedUSec());
    }
    return best;
}

} // namespace

TEST(ZTTimeStamp, SleepForWholeMilliseconds)
{
    struct Case {
        ZTTimeStamp duration;
        bool sleeps;
    };
    // Less than a whole millisecond, or a negative duration such as -0.5 s, returns without
    // sleeping.
    const Case cases[] = {
        {{0, 999999}, false}, {{-1, 500000000}, false}, {{0, 0}, false},
        {{0, 1000000}, true}, {{0, 5500000}, true},
    };
    for (const Case& c : cases) {
        const int usec = shortestUSec([&] { EXPECT_TRUE(ZTTimeStamp::sleepFor(c.duration)); });
        // Only the whole milliseconds are promised: 5500 us is cut to 5000.
        if (c.sleeps) EXPECT_GE(usec, ZTTimeStamp::usecBetween(ZTTimeStamp(), c.duration) / 1000 * 1000);
        else EXPECT_LT(usec, 1000);
    }
}

TEST(ZTTimeStamp, SleepUntilReturnsAtOrAfterTheTime)
{
    const ZTTimeStamp past = ZTTimeStamp::now() - ZTTimeStamp(1, 0);
    EXPECT_LT(shortestUSec([&] { ZTTimeStamp::sleepUntil(past); }), 1000);
    // 1.5 ms has a part beyond the whole milliseconds, which sleepUntil must wait out too.
    for (ZTTimeStamp ahead : {ZTTimeStamp(0, 1500000), ZTTimeStamp(0, 50000000)}) {
        const ZTTimeStamp target = ZTTimeStamp::now() + ahead;
        EXPECT_TRUE(ZTTimeStamp::sleepUntil(target));
        EXPECT_GE(ZTTimeStamp::now(), target);
    }
}
