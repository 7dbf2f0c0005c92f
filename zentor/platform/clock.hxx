// Clocks, sleeping and thread identifiers of the operating system.
#pragma once

#include <cstdint>

namespace zentor {
namespace platform {

// The monotonic high-resolution counter: its reading and its counts per
// second. False when the system has no such counter.
bool highResolutionCounter(std::int64_t& count, std::int64_t& frequency);

// A coarse monotonic millisecond timer that wraps at 2^32 (the fallback when
// there is no high-resolution counter).
std::uint32_t millisecondTimer();

// The system clock (UTC) in 100-nanosecond ticks since 1970.
std::int64_t systemTimeTicks();

// Sleeps at least the given number of milliseconds (restarted on signals).
void sleepMilliseconds(std::uint32_t msec);

// The operating-system identifier of the calling thread.
std::uint32_t currentThreadId();

} // namespace platform
} // namespace zentor
