// Base of objects owned through an intrusive reference count (ZTSharedPtr).
// The count starts at 0, and a copied object starts at 0 again: the count
// belongs to the object's owners, not to its value. ZTReferenced declares no
// virtual destructor; classes deleted through a base pointer declare one.
#pragma once

#include <zentor/structure/ZTAtomic.hxx>

class ZTReferenced {
public:
    ZTReferenced() noexcept : _refcount(0u) {}
    ZTReferenced(const ZTReferenced&) noexcept : _refcount(0u) {}
    ZTReferenced& operator=(const ZTReferenced&) noexcept { return *this; }

    // Adds a reference to a non-null object; returns the new count (0 for null).
    static unsigned takeReference(const ZTReferenced* object) noexcept
    {
        return object ? object->_refcount.increment() : 0u;
    }
    // Drops a reference of a non-null object and returns the new count; 0 for
    // null. The caller deletes a non-null object when this returns 0.
    static unsigned dropReference(const ZTReferenced* object) noexcept
    {
        return object ? object->_refcount.decrement() : 0u;
    }
    static unsigned referenceCount(const ZTReferenced* object) noexcept
    {
        return object ? object->_refcount.load() : 0u;
    }

protected:
    ~ZTReferenced() = default;

private:
    mutable ZTAtomic _refcount;
};
