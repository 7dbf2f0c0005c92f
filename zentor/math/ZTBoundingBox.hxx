// An axis-aligned box in single precision; empty when the minimum exceeds
// the maximum on any axis.
#pragma once

#include <zentor/math/ZTVec3.hxx>

class ZTBoundingSphere;

class ZTBoundingBox {
public:
    static constexpr float LARGEST = 3.4028235e38f;

    // Inverted extremes leave the first expandBy() nothing to merge with: adding one point makes
    // both corners that point.
    ZTBoundingBox() : _min(LARGEST, LARGEST, LARGEST), _max(-LARGEST, -LARGEST, -LARGEST) {}
    ZTBoundingBox(const ZTVec3<float>& min, const ZTVec3<float>& max) : _min(min), _max(max) {}

    const ZTVec3<float>& getMin() const { return _min; }
    const ZTVec3<float>& getMax() const { return _max; }
    ZTVec3<float> getCenter() const { return 0.5f * (_min + _max); }
    // The subtraction would overflow to minus infinity on a cleared box.
    ZTVec3<float> getSize() const { return empty() ? ZTVec3<float>() : _max - _min; }

    bool empty() const
    {
        // Equal corners do not count as empty: such a box holds one point.
        return _min.x() > _max.x() || _min.y() > _max.y() || _min.z() > _max.z();
    }
    void clear() { *this = ZTBoundingBox(); }

    void expandBy(const ZTVec3<float>& p)
    {
        _min = ::min(_min, p);
        _max = ::max(_max, p);
    }
    void expandBy(const ZTBoundingBox& b)
    {
        // A box inverted on one axis can still have wide ranges on the others, which would wrongly
        // stretch this one.
        if (b.empty()) return;
        _min = ::min(_min, b._min);
        _max = ::max(_max, b._max);
    }
    // By centre - radius and centre + radius, in single precision.
    void expandBy(const ZTBoundingSphere& s);

    bool contains(const ZTVec3<float>& p) const
    {
        // Bounds are inclusive, and an empty box contains no point.
        return _min.x() <= p.x() && p.x() <= _max.x() && _min.y() <= p.y() && p.y() <= _max.y() &&
               _min.z() <= p.z() && p.z() <= _max.z();
    }

private:
    ZTVec3<float> _min, _max;
};
