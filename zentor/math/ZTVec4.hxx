// Four-component vector.
#pragma once

#include <ostream>

// Keeps four components of type T in one array and treats them all alike: w gets no special role
// in the arithmetic, so adding two vectors adds their w as well. The free sum, difference and
// product operators work on a by-value copy through the compound assignments and leave the
// caller's vectors unchanged.
template <typename T>
class ZTVec4 {
public:
    using value_type = T;

    ZTVec4() : _data{T(0), T(0), T(0), T(0)} {}
    ZTVec4(T x, T y, T z, T w) : _data{x, y, z, w} {}
    // Explicit, as the conversion of each component with T(...) may lose precision or range.
    template <typename S>
    explicit ZTVec4(const ZTVec4<S>& v) : _data{T(v.x()), T(v.y()), T(v.z()), T(v.w())} {}

    // The index is not checked: i must lie in 0 to 3.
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
    const T& w() const { return _data[3]; }
    T& w() { return _data[3]; }

    const T* data() const { return _data; }
    T* data() { return _data; }

    ZTVec4& operator+=(const ZTVec4& v) { for (int i = 0; i < 4; ++i) _data[i] += v._data[i]; return *this; }
    ZTVec4& operator-=(const ZTVec4& v) { for (int i = 0; i < 4; ++i) _data[i] -= v._data[i]; return *this; }
    // Each product is formed in the common type of T and S and only then converted to T, so an int
    // component 5 times 0.5 ends as 2.
    template <typename S>
    ZTVec4& operator*=(S s) { for (int i = 0; i < 4; ++i) _data[i] *= s; return *this; }
    // Passing s by value keeps it fixed while the loop overwrites components, so v /= v.w()
    // divides all four by the old w and leaves 1 in w when it is finite and not zero.
    template <typename S>
    ZTVec4& operator/=(S s) { for (int i = 0; i < 4; ++i) _data[i] /= s; return *this; }

private:
    T _data[4];
};

template <typename T>
inline ZTVec4<T> operator+(ZTVec4<T> a, const ZTVec4<T>& b) { return a += b; }
template <typename T>
inline ZTVec4<T> operator-(ZTVec4<T> a, const ZTVec4<T>& b) { return a -= b; }
template <typename T, typename S>
inline ZTVec4<T> operator*(S s, ZTVec4<T> v) { return v *= s; }
template <typename T, typename S>
inline ZTVec4<T> operator*(ZTVec4<T> v, S s) { return v *= s; }
// Exact comparison that includes w: (1, 2, 3, 1) and (2, 4, 6, 2) are different here.
template <typename T>
inline bool operator==(const ZTVec4<T>& a, const ZTVec4<T>& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z() && a.w() == b.w();
}
template <typename T>
inline bool operator!=(const ZTVec4<T>& a, const ZTVec4<T>& b) { return !(a == b); }

template <typename T, typename Char, typename Traits>
std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& s, const ZTVec4<T>& v)
{
    return s << "[ " << v.x() << ", " << v.y() << ", " << v.z() << ", " << v.w() << " ]";
}

using ZTVec4d = ZTVec4<double>;
using ZTVec4f = ZTVec4<float>;
