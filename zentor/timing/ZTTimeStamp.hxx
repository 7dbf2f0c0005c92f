// ZTTimeStamp: a point on the process's monotonic high-resolution clock, or a
// duration, as whole seconds and nanoseconds.
//
//   ZTTimeStamp start;
//   start.stamp();
//   ...
//   int ms = start.elapsedMSec();
//
//   ZTTimeStamp::sleepFor(ZTTimeStamp(0, 1000000));   // 1 ms
#pragma once

#include <cstdint>

class ZTTimeStamp {
public:
    // 0 seconds, 0 nanoseconds.
    ZTTimeStamp() = default;
    // Taken as given; a normalised stamp has nanoseconds in 0 to 999999999.
    constexpr ZTTimeStamp(std::int32_t seconds, std::int32_t nanoseconds)
        : _nsec(nanoseconds), _sec(seconds) {}

    // Sets the stamp to now on the monotonic clock (nanosecond resolution, or
    // millisecond resolution where the system has no high-resolution counter).
    void stamp();
    // Sets the stamp to the time of day of the system clock (UTC): seconds
    // since midnight and nanoseconds, with 100-nanosecond resolution.
    void stampTimeOfDay();

    // Whole milliseconds / microseconds from the stamp to now.
    int elapsedMSec() const;
    int elapsedUSec() const;

    // Whole milliseconds / microseconds from `from` to `to`, truncated toward
    // zero (what the elapsed times measure against now).
    static int msecBetween(const ZTTimeStamp& from, const ZTTimeStamp& to);
    static int usecBetween(const ZTTimeStamp& from, const ZTTimeStamp& to);

    // Sleeps for a duration in whole milliseconds; a negative duration or one
    // below 1 ms returns at once. Always true.
    static bool sleepFor(const ZTTimeStamp& duration);
    // Returns at or after the time `t` on the monotonic clock: sleeps until
    // about 2 ms before it, then spins for precision. Always true.
    static bool sleepUntil(const ZTTimeStamp& t);

    // The current stamp (a stamped copy).
    static ZTTimeStamp now();

    std::int32_t getSeconds() const { return _sec; }
    std::int32_t getNanoseconds() const { return _nsec; }
    double toSecs() const { return _sec + _nsec * 1e-9; }

    // Normalised sum and difference (nanoseconds kept in 0 to 999999999).
    friend ZTTimeStamp operator+(const ZTTimeStamp& a, const ZTTimeStamp& b);
    friend ZTTimeStamp operator-(const ZTTimeStamp& a, const ZTTimeStamp& b);

    // By seconds, then nanoseconds.
    friend bool operator<(const ZTTimeStamp& a, const ZTTimeStamp& b)
    {
        return a._sec < b._sec || (a._sec == b._sec && a._nsec < b._nsec);
    }
    friend bool operator>(const ZTTimeStamp& a, const ZTTimeStamp& b) { return b < a; }
    friend bool operator<=(const ZTTimeStamp& a, const ZTTimeStamp& b) { return !(b < a); }
    friend bool operator>=(const ZTTimeStamp& a, const ZTTimeStamp& b) { return !(a < b); }
    friend bool operator==(const ZTTimeStamp& a, const ZTTimeStamp& b)
    {
        return a._sec == b._sec && a._nsec == b._nsec;
    }
    friend bool operator!=(const ZTTimeStamp& a, const ZTTimeStamp& b) { return !(a == b); }

    // The stamp a counter reading converts to, for a counter of the given
    // counts per second, and the stamp of a millisecond-timer reading.
    static ZTTimeStamp fromCounter(std::int64_t count, std::int64_t frequency);
    static ZTTimeStamp fromMilliseconds(std::uint32_t msec);

private:
    std::int32_t _nsec = 0;
    std::int32_t _sec = 0;
};
