// The log stream's levels and switches in one word, so that a log call site
// decides with one relaxed load whether to format its message at all.
//   bits  0-31: class mask    bits 32-47: threshold (clamped to 16 bits)
//   bit 48: log everything    bit 49: developer mode    bit 50: show file and line
//   bit 51: log-delta rules are set (kept across streams: the rules are process-wide)
// Internal to the log stream and the log deltas.
#pragma once

#include <atomic>
#include <cstdint>

namespace zentor {
namespace logword {

constexpr std::uint64_t kEverything = 1ull << 48;
constexpr std::uint64_t kDeveloper = 1ull << 49;
constexpr std::uint64_t kFileLine = 1ull << 50;
constexpr std::uint64_t kDeltas = 1ull << 51;
constexpr std::uint64_t kLevelBits = (1ull << 48) - 1;

constexpr std::uint64_t pack(int mask, int threshold)
{
    return static_cast<std::uint32_t>(mask) |
           (static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                threshold < -32768 ? -32768 : threshold > 32767 ? 32767 : threshold))
            << 32);
}

constexpr int maskOf(std::uint64_t w) { return static_cast<int>(static_cast<std::uint32_t>(w)); }

constexpr int thresholdOf(std::uint64_t w)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(w >> 32));
}

// Constant-initialised: valid during static initialisation, before any stream.
extern std::atomic<std::uint64_t> word;

inline std::uint64_t load() { return word.load(std::memory_order_relaxed); }

inline void setBits(std::uint64_t bits, bool on)
{
    if (on) word.fetch_or(bits, std::memory_order_relaxed);
    else word.fetch_and(~bits, std::memory_order_relaxed);
}

// Replaces the bits under `field` by those of `value`, keeping the others.
inline void replace(std::uint64_t field, std::uint64_t value)
{
    std::uint64_t w = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(w, (w & ~field) | (value & field), std::memory_order_relaxed)) {
    }
}

} // namespace logword
} // namespace zentor
