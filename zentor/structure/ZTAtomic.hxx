// A 32-bit counter with atomic increment, decrement and compare-and-exchange.
// The read-modify-write operations are sequentially consistent; load is a
// plain aligned read. It is the count under every reference-counted object.
#pragma once

#include <atomic>
#include <cstdint>

class ZTAtomic {
public:
    explicit ZTAtomic(std::uint32_t value = 0) noexcept : _value(value) {}

    // A counter is never copied along with the object that holds it.
    ZTAtomic(const ZTAtomic&) = delete;
    ZTAtomic& operator=(const ZTAtomic&) = delete;

    // Adds one; returns the new value.
    std::uint32_t increment() noexcept { return _value.fetch_add(1) + 1; }
    // Subtracts one; returns the new value.
    std::uint32_t decrement() noexcept { return _value.fetch_sub(1) - 1; }
    std::uint32_t load() const noexcept { return _value.load(std::memory_order_relaxed); }
    // Stores desired if the value equals expected; true when it did.
    bool compareAndExchange(std::uint32_t expected, std::uint32_t desired) noexcept
    {
        return _value.compare_exchange_strong(expected, desired);
    }

    operator std::uint32_t() const noexcept { return load(); }

private:
    std::atomic<std::uint32_t> _value;
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
                  "reference counts need lock-free 32-bit atomics");
};
