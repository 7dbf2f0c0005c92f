// A pointer that observes a ZTWeakReferenced object without keeping it alive.
// lock() gives a strong pointer to the object while it lives, null after.
#pragma once

#include <cstddef>
#include <type_traits>

#include <zentor/structure/ZTSharedPtr.hxx>
#include <zentor/structure/ZTWeakReferenced.hxx>

template <typename T>
class ZTWeakPtr {
public:
    ZTWeakPtr() noexcept = default;
    ZTWeakPtr(std::nullptr_t) noexcept {}
    ZTWeakPtr(T* ptr) { *this = ptr; }
    ZTWeakPtr(const ZTSharedPtr<T>& ptr) { *this = ptr.get(); }
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    ZTWeakPtr(const ZTWeakPtr<U>& other) : _record(other._record)
    {
    }
    ZTWeakPtr(const ZTWeakPtr&) = default;
    ZTWeakPtr(ZTWeakPtr&&) noexcept = default;
    ZTWeakPtr& operator=(const ZTWeakPtr&) = default;
    ZTWeakPtr& operator=(ZTWeakPtr&&) noexcept = default;

    // Holds the object's record; the previously held record is let go after.
    ZTWeakPtr& operator=(T* ptr)
    {
        _record = ptr ? recordOf(ptr) : nullptr;
        return *this;
    }
    ZTWeakPtr& operator=(const ZTSharedPtr<T>& ptr) { return *this = ptr.get(); }

    // A strong pointer to the observed object, or null when there is none any
    // more. The strong count is only ever raised from a value above zero: once
    // it reached zero the object is being or has been deleted.
    ZTSharedPtr<T> lock() const noexcept
    {
        if (!_record)
            return ZTSharedPtr<T>();
        for (;;) {
            unsigned count = _record->strongCount.load();
            if (count == 0)
                return ZTSharedPtr<T>();
            if (_record->strongCount.compareAndExchange(count, count + 1))
                return ZTSharedPtr<T>(static_cast<T*>(_record->object),
                                      typename ZTSharedPtr<T>::Adopt());
        }
    }

    void reset() noexcept { _record.reset(); }
    void clear() noexcept { _record.reset(); }
    // True when the weak pointer observes nothing or its object is gone.
    bool expired() const noexcept { return !_record || _record->strongCount.load() == 0; }

    bool operator==(const ZTWeakPtr& other) const noexcept { return _record == other._record; }
    bool operator!=(const ZTWeakPtr& other) const noexcept { return _record != other._record; }

private:
    template <typename U>
    friend class ZTWeakPtr;

    static ZTWeakReferenced::WeakRecord* recordOf(const ZTWeakReferenced* object) noexcept
    {
        return object->_record.get();
    }

    ZTSharedPtr<ZTWeakReferenced::WeakRecord> _record;
};
