// An intrusive strong pointer: one raw pointer wide, the count lives in the
// pointee. T derives from ZTReferenced (count inside the object) or from
// ZTWeakReferenced (strong count inside its weak record); T's static
// takeReference/dropReference/referenceCount say which.
//
// One pointer object must not be assigned on one thread while another thread
// reads or assigns the same pointer object; the counts themselves are atomic.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

template <typename T>
class ZTWeakPtr;

template <typename T>
class ZTSharedPtr {
public:
    using element_type = T;

    ZTSharedPtr() noexcept = default;
    ZTSharedPtr(std::nullptr_t) noexcept {}
    ZTSharedPtr(T* ptr) noexcept : _ptr(ptr) { T::takeReference(_ptr); }
    ZTSharedPtr(const ZTSharedPtr& other) noexcept : _ptr(other._ptr) { T::takeReference(_ptr); }
    ZTSharedPtr(ZTSharedPtr&& other) noexcept : _ptr(other._ptr) { other._ptr = nullptr; }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    ZTSharedPtr(const ZTSharedPtr<U>& other) noexcept : _ptr(other.get())
    {
        T::takeReference(_ptr);
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    ZTSharedPtr(ZTSharedPtr<U>&& other) noexcept : _ptr(other.release())
    {
    }
    ~ZTSharedPtr() { reset(); }

    // Take the new reference first, then drop the old one, so that assigning
    // the object already held never deletes it.
    ZTSharedPtr& operator=(T* ptr)
    {
        T::takeReference(ptr);
        T* old = _ptr;
        _ptr = ptr;
        put(old);
        return *this;
    }
    ZTSharedPtr& operator=(const ZTSharedPtr& other) { return *this = other._ptr; }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    ZTSharedPtr& operator=(const ZTSharedPtr<U>& other)
    {
        return *this = other.get();
    }
    ZTSharedPtr& operator=(ZTSharedPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = _ptr;
            _ptr = other._ptr;
            other._ptr = nullptr;
            put(old);
        }
        return *this;
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    ZTSharedPtr& operator=(ZTSharedPtr<U>&& other) noexcept
    {
        T* old = _ptr;
        _ptr = other.release();
        put(old);
        return *this;
    }

    // Drops the held reference (deleting the object at count 0); null after.
    void reset() noexcept
    {
        T* old = _ptr;
        _ptr = nullptr;
        put(old);
    }
    void reset(T* ptr) { *this = ptr; }
    void clear() noexcept { reset(); }

    // Hands the reference over to the caller without dropping it.
    T* release() noexcept
    {
        T* ptr = _ptr;
        _ptr = nullptr;
        return ptr;
    }

    T* get() const noexcept { return _ptr; }
    T* ptr() const noexcept { return _ptr; }
    T* operator->() const noexcept { return _ptr; }
    T& operator*() const noexcept { return *_ptr; }
    explicit operator bool() const noexcept { return _ptr != nullptr; }
    bool valid() const noexcept { return _ptr != nullptr; }
    bool isShared() const noexcept { return T::referenceCount(_ptr) > 1; }
    unsigned getNumRefs() const noexcept { return T::referenceCount(_ptr); }

    void swap(ZTSharedPtr& other) noexcept { std::swap(_ptr, other._ptr); }

private:
    template <typename U>
    friend class ZTWeakPtr;

    // Wraps a pointer whose reference the caller has already taken.
    struct Adopt {};
    ZTSharedPtr(T* ptr, Adopt) noexcept : _ptr(ptr) {}

    static void put(T* ptr)
    {
        if (ptr && T::dropReference(ptr) == 0)
            delete ptr;
    }

    T* _ptr = nullptr;
};

template <typename T, typename U>
bool operator==(const ZTSharedPtr<T>& a, const ZTSharedPtr<U>& b) noexcept
{
    return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const ZTSharedPtr<T>& a, const ZTSharedPtr<U>& b) noexcept
{
    return a.get() != b.get();
}
template <typename T, typename U>
bool operator==(const ZTSharedPtr<T>& a, const U* b) noexcept
{
    return a.get() == b;
}
template <typename T, typename U>
bool operator!=(const ZTSharedPtr<T>& a, const U* b) noexcept
{
    return a.get() != b;
}
template <typename T, typename U>
bool operator==(const T* a, const ZTSharedPtr<U>& b) noexcept
{
    return a == b.get();
}
template <typename T, typename U>
bool operator!=(const T* a, const ZTSharedPtr<U>& b) noexcept
{
    return a != b.get();
}
template <typename T>
bool operator==(const ZTSharedPtr<T>& a, std::nullptr_t) noexcept
{
    return !a;
}
template <typename T>
bool operator!=(const ZTSharedPtr<T>& a, std::nullptr_t) noexcept
{
    return static_cast<bool>(a);
}
template <typename T>
bool operator==(std::nullptr_t, const ZTSharedPtr<T>& a) noexcept
{
    return !a;
}
template <typename T>
bool operator!=(std::nullptr_t, const ZTSharedPtr<T>& a) noexcept
{
    return static_cast<bool>(a);
}
template <typename T, typename U>
bool operator<(const ZTSharedPtr<T>& a, const ZTSharedPtr<U>& b) noexcept
{
    return std::less<const void*>()(a.get(), b.get());
}

template <typename T>
void swap(ZTSharedPtr<T>& a, ZTSharedPtr<T>& b) noexcept
{
    a.swap(b);
}

template <typename T, typename U>
ZTSharedPtr<T> static_pointer_cast(const ZTSharedPtr<U>& ptr)
{
    return ZTSharedPtr<T>(static_cast<T*>(ptr.get()));
}
template <typename T, typename U>
ZTSharedPtr<T> dynamic_pointer_cast(const ZTSharedPtr<U>& ptr)
{
    return ZTSharedPtr<T>(dynamic_cast<T*>(ptr.get()));
}
template <typename T, typename U>
ZTSharedPtr<T> const_pointer_cast(const ZTSharedPtr<U>& ptr)
{
    return ZTSharedPtr<T>(const_cast<T*>(ptr.get()));
}

namespace std {
template <typename T>
struct hash<ZTSharedPtr<T>> {
    size_t operator()(const ZTSharedPtr<T>& ptr) const noexcept { return hash<T*>()(ptr.get()); }
};
} // namespace std
