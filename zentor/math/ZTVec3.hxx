// Three-component vector.
#pragma once

#include <cmath>
#include <ostream>

// Keeps three components of type T in one array, with arithmetic done component by component in
// the compound assignments. The free binary operators apply those to a copy taken by value and
// return it. The geometric helpers build on each other: norm is the root of dot, while dist and
// normalize go through norm.
template <typename T>
class ZTVec3 {
public:
    using value_type = T;

    ZTVec3() : _data{T(0), T(0), T(0)} {}
    ZTVec3(T x, T y, T z) : _data{x, y, z} {}
    // A change of component type must be written out, since T(...) may round or truncate, as from
    // double to float.
    template <typename S>
    explicit ZTVec3(const ZTVec3<S>& v) : _data{T(v.x()), T(v.y()), T(v.z())} {}

    // The index is not checked: i must be 0, 1 or 2.
    const T& operator()(int i) const { return _data[i]; }
    T& operator()(int i) { return _data[i]; }
    const T& operator[](int i) const { return _data[i]; }
    T& operator[](int i) { return _data[i]; }

    const T& x() const { return _data[0]; }
    T& x() { return _data[0]; }
    const T& y() const { return _data[1]; }
    T& y() { return _data[1]; }
    const T& z() const { return _data[2]; }
    T& z() { return _data[2]; }

    const T* data() const { return _data; }
    T* data() { return _data; }

    ZTVec3& operator+=(const ZTVec3& v) { for (int i = 0; i < 3; ++i) _data[i] += v._data[i]; return *this; }
    ZTVec3& operator-=(const ZTVec3& v) { for (int i = 0; i < 3; ++i) _data[i] -= v._data[i]; return *this; }
    template <typename S>
    ZTVec3& operator*=(S s) { for (int i = 0; i < 3; ++i) _data[i] *= s; return *this; }
    // s is a copy, so dividing a vector by one of its own components uses the old value
    // throughout: (2, 4, 6) /= its x gives (1, 2, 3).
    template <typename S>
    ZTVec3& operator/=(S s) { for (int i = 0; i < 3; ++i) _data[i] /= s; return *this; }

    static ZTVec3 zeros() { return ZTVec3(); }

private:
    T _data[3];
};

template <typename T>
inline ZTVec3<T> operator-(const ZTVec3<T>& v) { return ZTVec3<T>(-v.x(), -v.y(), -v.z()); }
template <typename T>
inline ZTVec3<T> operator+(ZTVec3<T> a, const ZTVec3<T>& b) { return a += b; }
template <typename T>
inline ZTVec3<T> operator-(ZTVec3<T> a, const ZTVec3<T>& b) { return a -= b; }
template <typename T, typename S>
inline ZTVec3<T> operator*(S s, ZTVec3<T> v) { return v *= s; }
template <typename T, typename S>
inline ZTVec3<T> operator*(ZTVec3<T> v, S s) { return v *= s; }
template <typename T, typename S>
inline ZTVec3<T> operator/(ZTVec3<T> v, S s) { return v /= s; }
// Exact comparison; for computed positions a threshold on distSqr is the tolerant alternative.
template <typename T>
inline bool operator==(const ZTVec3<T>& a, const ZTVec3<T>& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}
template <typename T>
inline bool operator!=(const ZTVec3<T>& a, const ZTVec3<T>& b) { return !(a == b); }

template <typename T>
inline T dot(const ZTVec3<T>& a, const ZTVec3<T>& b)
{
    return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
}
// Perpendicular to both inputs, and the order matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1),
// swapped it gives (0, 0, -1). Parallel inputs give the zero vector.
template <typename T>
inline ZTVec3<T> cross(const ZTVec3<T>& a, const ZTVec3<T>& b)
{
    return ZTVec3<T>(a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(),
                     a.x() * b.y() - a.y() * b.x());
}
template <typename T>
inline T norm(const ZTVec3<T>& v) { return std::sqrt(dot(v, v)); }
template <typename T>
inline T length(const ZTVec3<T>& v) { return norm(v); }
template <typename T>
inline T dist(const ZTVec3<T>& a, const ZTVec3<T>& b) { return norm(a - b); }
// Divides by the norm, so (3, 0, 4) with norm 5 becomes (0.6, 0, 0.8).
template <typename T>
inline ZTVec3<T> normalize(const ZTVec3<T>& v)
{
    T n = norm(v);
    // A zero vector has no direction and comes back as zero instead of being divided by 0; callers
    // that need a unit vector must check for this. A NaN norm fails the comparison, so NaN passes
    // on to the result.
    return n <= T(0) ? ZTVec3<T>() : v / n;
}
// Folding min and max over a set of points gives the two corners of its bounding box.
template <typename T>
inline ZTVec3<T> min(const ZTVec3<T>& a, const ZTVec3<T>& b)
{
    return ZTVec3<T>(a.x() < b.x() ? a.x() : b.x(), a.y() < b.y() ? a.y() : b.y(),
                     a.z() < b.z() ? a.z() : b.z());
}
template <typename T>
inline ZTVec3<T> max(const ZTVec3<T>& a, const ZTVec3<T>& b)
{
    return ZTVec3<T>(a.x() > b.x() ? a.x() : b.x(), a.y() > b.y() ? a.y() : b.y(),
                     a.z() > b.z() ? a.z() : b.z());
}
// Saves the root when only comparing distances; compare it with the squared limit. For (1, 2, 3)
// and (4, 6, 3) it is 9 + 16 = 25, where dist gives 5.
template <typename T>
inline T distSqr(const ZTVec3<T>& a, const ZTVec3<T>& b) { ZTVec3<T> d = a - b; return dot(d, d); }

template <typename T, typename Char, typename Traits>
std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& s, const ZTVec3<T>& v)
{
    return s << "[ " << v.x() << ", " << v.y() << ", " << v.z() << " ]";
}

using ZTVec3d = ZTVec3<double>;
using ZTVec3f = ZTVec3<float>;
