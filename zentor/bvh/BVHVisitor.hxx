// The double-dispatch interface over the bounding-volume node family. A
// visitor decides itself whether and in which order it descends.
#pragma once

namespace zentor {

class BVHStaticTriangle;
class BVHStaticBinary;
class BVHStaticData;
class BVHTerrainTile;
class BVHStaticGeometry;
class BVHLineGeometry;
class BVHMovingTransform;
class BVHTransform;
class BVHPageNode;
class BVHGroup;

class BVHVisitor {
public:
    virtual ~BVHVisitor() = default;

    virtual void apply(const BVHStaticTriangle&, const BVHStaticData&) = 0;
    virtual void apply(const BVHStaticBinary&, const BVHStaticData&) = 0;
    virtual void apply(BVHTerrainTile&) = 0;
    virtual void apply(BVHStaticGeometry&) = 0;
    virtual void apply(BVHLineGeometry&) = 0;
    // No node of the system moves; a visitor that does not look at moving
    // transforms skips them.
    virtual void apply(BVHMovingTransform&) {}
    virtual void apply(BVHTransform&) = 0;
    virtual void apply(BVHPageNode&) = 0;
    virtual void apply(BVHGroup&) = 0;
};

} // namespace zentor
