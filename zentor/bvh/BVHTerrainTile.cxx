#include <zentor/bvh/BVHTerrainTile.hxx>

#include <osgTerrain/TerrainTile>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/debug/logstream.hxx>

namespace zentor {

BVHTerrainTile::BVHTerrainTile(osgTerrain::TerrainTile* tile) : _tile(tile) {}
BVHTerrainTile::~BVHTerrainTile() = default;

void BVHTerrainTile::accept(BVHVisitor& visitor) { visitor.apply(*this); }

BVHTerrainTechnique* BVHTerrainTile::technique() const
{
    if (!_tile) return nullptr;
    return dynamic_cast<BVHTerrainTechnique*>(_tile->getTerrainTechnique());
}

ZTBoundingSphere BVHTerrainTile::computeBoundingSphere() const
{
    if (BVHTerrainTechnique* t = technique()) return t->getBoundingSphere();
    return BVHGroup::computeBoundingSphere();
}

ZTSharedPtr<const BVHMaterial> BVHTerrainTile::getMaterial(const BVHLineSegmentVisitor& visitor) const
{
    if (visitor.empty()) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "BVHTerrainTile::getMaterial but no LSV hit");
        return nullptr;
    }
    BVHTerrainTechnique* t = technique();
    if (!t) {
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "BVHTerrainTile::getMaterial unable to get technique");
        return nullptr;
    }
    return t->getMaterial(visitor.getPoint());
}

} // namespace zentor
