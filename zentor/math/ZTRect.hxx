// An axis-aligned rectangle: a minimum corner and a size. Geographic areas
// use ZTRect<float> in degrees (x longitude, y latitude).
#pragma once

#include <algorithm>
#include <cmath>

template <typename T>
class ZTRect {
public:
    ZTRect() = default;
    ZTRect(T x, T y, T w, T h) : _x(x), _y(y), _w(w), _h(h) {}

    // The rectangle spanned by two corners in any order.
    static ZTRect fromCorners(T x1, T y1, T x2, T y2)
    {
        return ZTRect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
    }

    T x() const { return _x; }
    T y() const { return _y; }
    T width() const { return _w; }
    T height() const { return _h; }

    T l() const { return _x; }
    T r() const { return _x + _w; }
    T t() const { return _y; }
    T b() const { return _y + _h; }

    // Edges included.
    bool contains(T px, T py) const { return px >= l() && px <= r() && py >= t() && py <= b(); }

private:
    T _x = 0, _y = 0, _w = 0, _h = 0;
};
