/*
 * Answers two queries, a bound and a ground material, by asking the tile's technique inside a
 * useTechnique call. Bounds come back through _toFrame and hit points go out through _toModel.
 * setToModelTransform keeps the two matrices inverse to each other.
 */
#include <zentor/bvh/BVHTerrainTile.hxx>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/debug/logstream.hxx>

namespace zentor {

BVHTerrainTile::~BVHTerrainTile() = default;

void BVHTerrainTile::accept(BVHVisitor& visitor) { visitor.apply(*this); }

ZTBoundingSphere BVHTerrainTile::computeBoundingSphere() const
{
    // Kept apart from the sphere: a technique's empty sphere is returned as it is, and the group's
    // bound stands in just when there was no technique.
    bool haveTechnique = false;
    ZTBoundingSphere model;
    useTechnique([&](BVHTerrainTechnique* t) {
        if (!t) return;
        haveTechnique = true;
        model = t->getBoundingSphere();
    });
    if (!haveTechnique) return BVHGroup::computeBoundingSphere();
    if (model.empty()) return model;
    return ZTBoundingSphere(_toFrame.xformPt(model.getCenter()), model.getRadius() * _toFrameScale);
}

bool BVHTerrainTile::setToModelTransform(const ZTMatrix4d& toModel)
{
    ZTMatrix4d toFrame;
    // Inverted into a local first, so that a singular matrix leaves the old pair in place.
    if (!toModel.invert(toFrame)) return false;
    _toModel = toModel;
    _toFrame = toFrame;
    _toFrameScale = toFrame.axisScale();
    invalidateBound();
    return true;
}

ZTSharedPtr<const BVHMaterial> BVHTerrainTile::getMaterial(const BVHLineSegmentVisitor& visitor) const
{
    if (visitor.empty()) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "BVHTerrainTile::getMaterial but no LSV hit");
        return nullptr;
    }
    bool haveTechnique = false;
    ZTSharedPtr<const BVHMaterial> material;
    useTechnique([&](BVHTerrainTechnique* t) {
        if (!t) return;
        haveTechnique = true;
        material = t->getMaterial(_toModel.xformPt(visitor.getPoint()));
    });
    if (!haveTechnique) ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "BVHTerrainTile::getMaterial unable to get technique");
    return material;
}

} // namespace zentor
