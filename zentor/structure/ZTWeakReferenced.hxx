// Base of objects that may also be observed through ZTWeakPtr. The object
// holds a small weak record; the record carries the object's strong count and
// a pointer back to the object, cleared when the object is destroyed. The
// record outlives the object for as long as a weak pointer holds it.
#pragma once

#include <zentor/structure/ZTAtomic.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

template <typename T>
class ZTWeakPtr;

class ZTWeakReferenced {
public:
    // References to the record itself come from the object and from each weak
    // pointer (the ZTReferenced count); strong references to the object are
    // counted in strongCount.
    class WeakRecord : public ZTReferenced {
    public:
        explicit WeakRecord(ZTWeakReferenced* object) noexcept : object(object) {}
        WeakRecord(const WeakRecord&) = delete;
        WeakRecord& operator=(const WeakRecord&) = delete;

        ZTAtomic strongCount{0u};
        ZTWeakReferenced* object;
    };

    ZTWeakReferenced() : _record(new WeakRecord(this)) {}
    // A copy is a new object: its own record, strong count 0.
    ZTWeakReferenced(const ZTWeakReferenced&) : _record(new WeakRecord(this)) {}
    ZTWeakReferenced& operator=(const ZTWeakReferenced&) noexcept { return *this; }
    virtual ~ZTWeakReferenced() { _record->object = nullptr; }

    // Strong references, as ZTSharedPtr uses them.
    static unsigned takeReference(const ZTWeakReferenced* object) noexcept
    {
        return object ? object->_record->strongCount.increment() : 0u;
    }
    static unsigned dropReference(const ZTWeakReferenced* object) noexcept
    {
        return object ? object->_record->strongCount.decrement() : 0u;
    }
    static unsigned referenceCount(const ZTWeakReferenced* object) noexcept
    {
        return object ? object->_record->strongCount.load() : 0u;
    }

private:
    template <typename T>
    friend class ZTWeakPtr;

    ZTSharedPtr<WeakRecord> _record;
};
