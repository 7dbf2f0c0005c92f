// A line segment in single precision: a start and a direction; the end is
// start + direction.
#pragma once

#include <zentor/math/ZTVec3.hxx>

class ZTSegment {
public:
    ZTSegment() = default;
    ZTSegment(const ZTVec3<float>& start, const ZTVec3<float>& end) : _start(start), _direction(end - start) {}

    const ZTVec3<float>& getStart() const { return _start; }
    const ZTVec3<float>& getDirection() const { return _direction; }
    ZTVec3<float> getEnd() const { return _start + _direction; }
    float getLength() const { return norm(_direction); }

private:
    ZTVec3<float> _start, _direction;
};
