// Counts what a piece of code leaves allocated: the objects made with
// operator new on this thread while counting is on and not deleted since
// (on any thread). A leak shows as a count above zero, deterministically,
// without a sanitizer.
//
// The header replaces the program's operator new and delete: include it in
// exactly one source file of a test program of its own.
//
//   zttest::LiveAllocations counting;       // on for this thread
//   runCodeThatMustNotLeak();
//   EXPECT_EQ(counting.stop(), 0);
//
// Warm the code up once before counting, so that objects made once per
// process (caches, singletons, the log and its worker) are not counted;
// work handed to other threads must have freed what it was given before
// stopping.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace zttest {

namespace detail {

inline std::atomic<long>& liveCounted()
{
    static std::atomic<long> live{0};
    return live;
}

inline bool& countingHere()
{
    thread_local bool on = false;
    return on;
}

// Every block carries a header that says whether it was counted; 16 bytes
// keep the alignment malloc gives.
constexpr std::size_t kHeader = 16;
constexpr std::uint32_t kCounted = 0x5eed0001u, kPlain = 0x5eed0000u;

inline void* allocate(std::size_t size)
{
    void* block = std::malloc(size + kHeader);
    if (!block) throw std::bad_alloc();
    const bool counted = countingHere();
    *static_cast<std::uint32_t*>(block) = counted ? kCounted : kPlain;
    if (counted) liveCounted().fetch_add(1, std::memory_order_relaxed);
    return static_cast<char*>(block) + kHeader;
}

inline void release(void* pointer)
{
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    if (*static_cast<std::uint32_t*>(block) == kCounted)
        liveCounted().fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

} // namespace detail

class LiveAllocations {
public:
    LiveAllocations() : _start(detail::liveCounted().load()) { detail::countingHere() = true; }
    ~LiveAllocations() { detail::countingHere() = false; }
    LiveAllocations(const LiveAllocations&) = delete;
    LiveAllocations& operator=(const LiveAllocations&) = delete;

    // Counting off; the objects counted that are still alive.
    long stop()
    {
        detail::countingHere() = false;
        return detail::liveCounted().load() - _start;
    }

private:
    long _start;
};

} // namespace zttest

// Every form of new and delete that shares the plain allocator is replaced,
// so that a block never meets a delete that does not know its header: the
// standard library's own forms call the plain ones, but a sanitizer's
// runtime brings its own (std::stable_sort's buffer from nothrow new, for
// one, would go to our sized delete). The aligned forms keep the runtime's
// pair.
void* operator new(std::size_t size) { return zttest::detail::allocate(size); }
void* operator new[](std::size_t size) { return zttest::detail::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return zttest::detail::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { zttest::detail::release(pointer); }
void operator delete[](void* pointer) noexcept { zttest::detail::release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { zttest::detail::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { zttest::detail::release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { zttest::detail::release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { zttest::detail::release(pointer); }
