// Raw values: how a property node reaches a value it does not store itself,
// a program variable, a pair of getter and setter methods, or a vector the
// node owns in a container.
//
//   double speed;
//   node->tie(ZTRawValuePointer<double>(&speed), false);
//   node->tie(ZTRawValueMethods<Engine, double>(engine, &Engine::rpm, nullptr), false);
#pragma once

#include <istream>
#include <locale>
#include <ostream>

#include <zentor/props/ZTPropertyType.hxx>

// The root of the family: a value of some property type.
class ZTRaw {
public:
    virtual ZTPropertyType getType() const = 0;
    virtual ~ZTRaw() = default;
    // A new copy on the heap, owned by the caller.
    virtual ZTRaw* clone() const = 0;
};

template <typename T>
class ZTRawValueContainer;

// Raw values of a type the node cannot store itself (vectors).
class ZTRawExtended : public ZTRaw {
public:
    // A new container holding the current value, owned by the caller.
    virtual ZTRaw* makeContainer() const = 0;
    virtual std::ostream& printOn(std::ostream& stream) const = 0;
    virtual std::istream& readFrom(std::istream& stream) = 0;
};

template <typename T>
class ZTRawValue;

namespace zentor {
namespace props {
namespace detail {

template <typename T>
struct VectorSize;
template <>
struct VectorSize<ZTVec3<double>> {
    static constexpr int value = 3;
};
template <>
struct VectorSize<ZTVec4<double>> {
    static constexpr int value = 4;
};

} // namespace detail
} // namespace props
} // namespace zentor

template <typename T, int Internal = zentor::props::PropertyTraits<T>::Internal ? 1 : 0>
class ZTRawBase;

// Scalars and text: nothing beyond ZTRaw.
template <typename T>
class ZTRawBase<T, 1> : public ZTRaw {
};

// Vectors: container, text output and text input.
template <typename T>
class ZTRawBase<T, 0> : public ZTRawExtended {
public:
    ZTRaw* makeContainer() const override;
    std::ostream& printOn(std::ostream& stream) const override;
    std::istream& readFrom(std::istream& stream) override;
};

// A raw value of type T with its accessors.
template <typename T>
class ZTRawValue : public ZTRawBase<T> {
public:
    ZTPropertyType getType() const override { return zentor::props::PropertyTraits<T>::type_tag; }
    virtual T getValue() const = 0;
    virtual bool setValue(T value) = 0;
};

// A value owned by the raw value itself.
template <typename T>
class ZTRawValueContainer final : public ZTRawValue<T> {
public:
    explicit ZTRawValueContainer(const T& value) : _value(value) {}
    ZTRaw* clone() const override { return new ZTRawValueContainer(_value); }
    T getValue() const override { return _value; }
    bool setValue(T value) override
    {
        _value = value;
        return true;
    }

private:
    T _value;
};

// A program variable; it must outlive every node tied to it.
template <typename T>
class ZTRawValuePointer final : public ZTRawValue<T> {
public:
    explicit ZTRawValuePointer(T* pointer) : _pointer(pointer) {}
    ZTRaw* clone() const override { return new ZTRawValuePointer(_pointer); }
    T getValue() const override { return *_pointer; }
    bool setValue(T value) override
    {
        *_pointer = value;
        return true;
    }

private:
    T* _pointer;
};

// Getter and setter methods of an object; either may be null. Without a
// getter the value reads as the type's zero, without a setter writes fail.
template <class C, typename T>
class ZTRawValueMethods final : public ZTRawValue<T> {
public:
    using getter_t = T (C::*)() const;
    using setter_t = void (C::*)(T);

    ZTRawValueMethods(C& object, getter_t getter = nullptr, setter_t setter = nullptr)
        : _object(&object), _getter(getter), _setter(setter)
    {
    }
    ZTRaw* clone() const override { return new ZTRawValueMethods(*_object, _getter, _setter); }
    T getValue() const override { return _getter ? (_object->*_getter)() : T(); }
    bool setValue(T value) override
    {
        if (!_setter) return false;
        (_object->*_setter)(value);
        return true;
    }

private:
    C* _object;
    getter_t _getter;
    setter_t _setter;
};

// As ZTRawValueMethods, passing a fixed index first to the getter and setter.
template <class C, typename T>
class ZTRawValueMethodsIndexed final : public ZTRawValue<T> {
public:
    using getter_t = T (C::*)(int) const;
    using setter_t = void (C::*)(int, T);

    ZTRawValueMethodsIndexed(C& object, int index, getter_t getter = nullptr,
                             setter_t setter = nullptr)
        : _object(&object), _index(index), _getter(getter), _setter(setter)
    {
    }
    ZTRaw* clone() const override
    {
        return new ZTRawValueMethodsIndexed(*_object, _index, _getter, _setter);
    }
    T getValue() const override { return _getter ? (_object->*_getter)(_index) : T(); }
    bool setValue(T value) override
    {
        if (!_setter) return false;
        (_object->*_setter)(_index, value);
        return true;
    }

private:
    C* _object;
    int _index;
    getter_t _getter;
    setter_t _setter;
};

template <typename T>
ZTRaw* ZTRawBase<T, 0>::makeContainer() const
{
    return new ZTRawValueContainer<T>(static_cast<const ZTRawValue<T>*>(this)->getValue());
}

template <typename T>
std::ostream& ZTRawBase<T, 0>::printOn(std::ostream& stream) const
{
    const T value = static_cast<const ZTRawValue<T>*>(this)->getValue();
    for (int i = 0; i < zentor::props::detail::VectorSize<T>::value; ++i) {
        if (i) stream << ' ';
        stream << value[i];
    }
    return stream;
}

template <typename T>
std::istream& ZTRawBase<T, 0>::readFrom(std::istream& stream)
{
    T value;
    for (int i = 0; i < zentor::props::detail::VectorSize<T>::value; ++i) {
        double component = 0.0;
        if (!(stream >> component)) component = 0.0;
        value[i] = component;
    }
    static_cast<ZTRawValue<T>*>(this)->setValue(value);
    return stream;
}
