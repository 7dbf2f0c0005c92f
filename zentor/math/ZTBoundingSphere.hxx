// A sphere in double precision; empty when the radius is negative.
#pragma once

#include <cmath>

#include <zentor/math/ZTBoundingBox.hxx>
#include <zentor/math/ZTVec3.hxx>

// Keeps a centre and a radius that grow to take in what is added, a negative radius meaning that
// nothing has been added yet. Each expandBy settles the empty case first, because the formulas
// below it need a real radius. The point and sphere overloads return early when the addition
// already lies inside; otherwise they shift the centre toward it so that the old sphere stays
// enclosed. The free-standing method at the end works the other way and grows a box by a sphere.
class ZTBoundingSphere {
public:
    ZTBoundingSphere() = default;
    ZTBoundingSphere(const ZTVec3<double>& center, double radius) : _center(center), _radius(radius) {}

    const ZTVec3<double>& getCenter() const { return _center; }
    double getRadius() const { return _radius; }
    // An empty sphere gives 1 here, the square of -1, so test empty() before using it.
    double getRadius2() const { return _radius * _radius; }
    bool empty() const { return _radius < 0; }
    void clear()
    {
        _center = ZTVec3<double>();
        _radius = -1.0;
    }

    void expandBy(const ZTVec3<double>& p)
    {
        if (empty()) {
            _center = p;
            _radius = 0;
            return;
        }
        const double d2 = distSqr(p, _center);
        // Also catches a point equal to the centre, so d is above zero in the division below.
        if (_radius * _radius >= d2) return;
        const double d = std::sqrt(d2);
        const double r = 0.5 * (d + _radius);
        // Centre 0, radius 1 and a point at x = 3 give r = 2 and a shift of 1: the sphere then
        // spans -1 to 3.
        _center += (p - _center) * ((r - _radius) / d);
        _radius = r;
    }

    void expandBy(const ZTBoundingSphere& s)
    {
        if (s.empty()) return;
        if (empty()) {
            *this = s;
            return;
        }
        const double d = dist(s._center, _center);
        // Concentric spheres have no direction to shift in, and dividing by d would fail; the
        // larger radius covers both.
        if (d <= 2.2250738585072014e-308) {
            _radius = std::max(_radius, s._radius);
            return;
        }
        if (_radius >= s._radius + d) return;
        if (_radius + d <= s._radius) {
            *this = s;
            return;
        }
        // Half the span of both spheres along the line of centres: radii 1 and 1 at distance 4
        // give 3.
        const double r = 0.5 * (_radius + d + s._radius);
        _center += (s._center - _center) * ((r - _radius) / d);
        _radius = r;
    }

    void expandBy(const ZTBoundingBox& b)
    {
        if (b.empty()) return;
        const ZTVec3<double> lo(b.getMin()), hi(b.getMax());
        if (empty()) {
            // Half the diagonal reaches all eight corners from the middle of the box.
            _center = 0.5 * (lo + hi);
            _radius = 0.5 * dist(hi, lo);
            return;
        }
        // The corner farthest from the centre.
        const ZTVec3<double> boxCenter = 0.5 * (lo + hi);
        ZTVec3<double> corner;
        for (int i = 0; i < 3; ++i) corner[i] = boxCenter[i] > _center[i] ? hi[i] : lo[i];
        expandBy(corner);
    }

private:
    ZTVec3<double> _center;
    double _radius = -1.0;
};

// An empty sphere adds nothing.
inline void ZTBoundingBox::expandBy(const ZTBoundingSphere& s)
{
    if (s.empty()) return;
    const ZTVec3<double>& c = s.getCenter();
    const double r = s.getRadius();
    // Two opposite corners fix the box around the sphere: centre (1, 2, 3) with radius 2 gives
    // (-1, 0, 1) and (3, 4, 5).
    expandBy(ZTVec3<float>(ZTVec3<double>(c.x() - r, c.y() - r, c.z() - r)));
    expandBy(ZTVec3<float>(ZTVec3<double>(c.x() + r, c.y() + r, c.z() + r)));
}
