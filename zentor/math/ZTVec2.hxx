// Two-component vector (texture coordinates and the like).
#pragma once

#include <cmath>
#include <ostream>

// Keeps two components of type T in one array and does its arithmetic component by component. The
// compound assignments do the work: the free binary operators take a vector by value, run the
// compound form on that copy and return it, so the caller's operands stay unchanged. In the same
// way norm rests on dot, and inequality on equality.
template <typename T>
class ZTVec2 {
public:
    using value_type = T;

    ZTVec2() : _data{T(0), T(0)} {}
    ZTVec2(T x, T y) : _data{x, y} {}
    // Explicit because T(...) may lose information: 2.7 becomes 2 when T is int.
    template <typename S>
    explicit ZTVec2(const ZTVec2<S>& v) : _data{T(v.x()), T(v.y())} {}

    // The index is not checked: i must be 0 or 1.
    const T& operator()(int i) const { return _data[i]; }
    T& operator()(int i) { return _data[i]; }
    const T& operator[](int i) const { return _data[i]; }
    T& operator[](int i) { return _data[i]; }

    const T& x() const { return _data[0]; }
    T& x() { return _data[0]; }
    const T& y() const { return _data[1]; }
    T& y() { return _data[1]; }

    const T* data() const { return _data; }
    T* data() { return _data; }

    ZTVec2& operator+=(const ZTVec2& v) { _data[0] += v._data[0]; _data[1] += v._data[1]; return *this; }
    ZTVec2& operator-=(const ZTVec2& v) { _data[0] -= v._data[0]; _data[1] -= v._data[1]; return *this; }
    // The factor keeps its own type S, so an int vector (3, 5) times 0.5 is computed in double and
    // then truncated to (1, 2).
    template <typename S>
    ZTVec2& operator*=(S s) { _data[0] *= s; _data[1] *= s; return *this; }
    // The divisor is a copy, so v /= v.x() turns (2, 4) into (1, 2) even though x is overwritten
    // first.
    template <typename S>
    ZTVec2& operator/=(S s) { _data[0] /= s; _data[1] /= s; return *this; }

    static ZTVec2 zeros() { return ZTVec2(); }

private:
    T _data[2];
};

template <typename T>
inline ZTVec2<T> operator-(const ZTVec2<T>& v) { return ZTVec2<T>(-v.x(), -v.y()); }
template <typename T>
inline ZTVec2<T> operator+(ZTVec2<T> a, const ZTVec2<T>& b) { return a += b; }
template <typename T>
inline ZTVec2<T> operator-(ZTVec2<T> a, const ZTVec2<T>& b) { return a -= b; }
template <typename T, typename S>
inline ZTVec2<T> operator*(S s, ZTVec2<T> v) { return v *= s; }
template <typename T, typename S>
inline ZTVec2<T> operator*(ZTVec2<T> v, S s) { return v *= s; }
template <typename T, typename S>
inline ZTVec2<T> operator/(ZTVec2<T> v, S s) { return v /= s; }
// Exact, without tolerance; a NaN component makes a vector unequal even to itself.
template <typename T>
inline bool operator==(const ZTVec2<T>& a, const ZTVec2<T>& b) { return a.x() == b.x() && a.y() == b.y(); }
template <typename T>
inline bool operator!=(const ZTVec2<T>& a, const ZTVec2<T>& b) { return !(a == b); }

template <typename T>
inline T dot(const ZTVec2<T>& a, const ZTVec2<T>& b) { return a.x() * b.x() + a.y() * b.y(); }
// The root is converted back to T, so for int components (1, 1) has norm 1.
template <typename T>
inline T norm(const ZTVec2<T>& v) { return std::sqrt(dot(v, v)); }
// Chosen per component, so the result may be neither input: (1, 5) and (3, 2) give (1, 2).
template <typename T>
inline ZTVec2<T> min(const ZTVec2<T>& a, const ZTVec2<T>& b)
{
    return ZTVec2<T>(a.x() < b.x() ? a.x() : b.x(), a.y() < b.y() ? a.y() : b.y());
}
template <typename T>
inline ZTVec2<T> max(const ZTVec2<T>& a, const ZTVec2<T>& b)
{
    return ZTVec2<T>(a.x() > b.x() ? a.x() : b.x(), a.y() > b.y() ? a.y() : b.y());
}

template <typename T, typename Char, typename Traits>
std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& s, const ZTVec2<T>& v)
{
    return s << "[ " << v.x() << ", " << v.y() << " ]";
}

using ZTVec2d = ZTVec2<double>;
using ZTVec2f = ZTVec2<float>;
