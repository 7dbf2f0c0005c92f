// The value types of property nodes and the map from C++ types to them.
#pragma once

#include <cstdint>

#include <zentor/math/ZTVec3.hxx>
#include <zentor/math/ZTVec4.hxx>

namespace zentor {
namespace props {

enum Type {
    NONE = 0,
    ALIAS,
    BOOL,
    INT,
    LONG,
    FLOAT,
    DOUBLE,
    STRING,
    UNSPECIFIED,
    EXTENDED,
    VEC3D,
    VEC4D
};

// The property type of a value type. Internal types are stored by the node
// itself; the others (vectors) live in an extended raw value.
template <typename T>
struct PropertyTraits;

template <>
struct PropertyTraits<bool> {
    static constexpr Type type_tag = BOOL;
    static constexpr bool Internal = true;
};
template <>
struct PropertyTraits<int> {
    static constexpr Type type_tag = INT;
    static constexpr bool Internal = true;
};
// A long property holds 32 bits; tying to a C++ long narrows its value.
template <>
struct PropertyTraits<long> {
    static constexpr Type type_tag = LONG;
    static constexpr bool Internal = true;
};
template <>
struct PropertyTraits<float> {
    static constexpr Type type_tag = FLOAT;
    static constexpr bool Internal = true;
};
template <>
struct PropertyTraits<double> {
    static constexpr Type type_tag = DOUBLE;
    static constexpr bool Internal = true;
};
template <>
struct PropertyTraits<const char*> {
    static constexpr Type type_tag = STRING;
    static constexpr bool Internal = true;
};
template <>
struct PropertyTraits<ZTVec3<double>> {
    static constexpr Type type_tag = VEC3D;
    static constexpr bool Internal = false;
};
template <>
struct PropertyTraits<ZTVec4<double>> {
    static constexpr Type type_tag = VEC4D;
    static constexpr bool Internal = false;
};

// The text name of a type as property lists write it ("double", "vec3d");
// empty for NONE, ALIAS and EXTENDED.
const char* getTypeName(Type type);

} // namespace props
} // namespace zentor

using ZTPropertyType = zentor::props::Type;
