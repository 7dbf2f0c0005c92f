#pragma once

#include <zentor/bvh/BVHVisitor.hxx>
#include <zentor/math/ZTBoundingBox.hxx>

namespace zentor {

// Gathers the box of what it visits without descending: triangles by their
// vertices, binary nodes by their stored box, dynamic nodes by their sphere.
class BVHBoundingBoxVisitor : public BVHVisitor {
public:
    void clear() { _box.clear(); }
    const ZTBoundingBox& getBox() const { return _box; }

    void apply(const BVHStaticTriangle& triangle, const BVHStaticData& data) override;
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override;
    void apply(BVHTerrainTile& node) override;
    void apply(BVHStaticGeometry& node) override;
    void apply(BVHLineGeometry& node) override;
    void apply(BVHMovingTransform& node) override;
    void apply(BVHTransform& node) override;
    void apply(BVHPageNode& node) override;
    void apply(BVHGroup& node) override;

private:
    ZTBoundingBox _box;
};

} // namespace zentor
