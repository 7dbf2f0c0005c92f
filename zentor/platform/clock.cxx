/*
 * Reads the Linux clocks with clock_gettime and turns each timespec into a single integer in the
 * unit its caller expects; it also provides sleeping and the kernel's thread id.
 */
#include <zentor/platform/clock.hxx>

#include <cerrno>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace zentor {
namespace platform {

bool highResolutionCounter(std::int64_t& count, std::int64_t& frequency)
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    count = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    frequency = 1000000000;
    return true;
}

std::uint32_t millisecondTimer()
{
    // Zeroed because the call's result is not checked; a failed read then gives 0.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

std::int64_t systemTimeTicks()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // One second and 250 ns become 10000002 ticks.
    return static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

void sleepMilliseconds(std::uint32_t msec)
{
    // nanosleep requires nanoseconds below one billion, hence the split: 1500 becomes 1 s and
    // 500000000 ns.
    timespec rest{static_cast<time_t>(msec / 1000u), static_cast<long>(msec % 1000u) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

std::uint32_t currentThreadId()
{
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

} // namespace platform
} // namespace zentor
