#pragma once

#include <cstdint>

#include <zentor/bvh/BVHNode.hxx>
#include <zentor/math/ZTSegment.hxx>

namespace zentor {

// A catapult line or an arresting wire of a carrier.
class BVHLineGeometry : public BVHNode {
public:
    enum Type { CarrierCatapult = 0, CarrierWire = 1 };

    BVHLineGeometry(const ZTSegment& segment, int32_t type) : _segment(segment), _type(type) {}

    void accept(BVHVisitor& visitor) override;
    ZTBoundingSphere computeBoundingSphere() const override;

    const ZTSegment& getLineSegment() const { return _segment; }
    int32_t getType() const { return _type; }

private:
    ZTSegment _segment;
    int32_t _type;
};

} // namespace zentor
