#include <zentor/bvh/BVHTerrainTile.hxx>

#include <osgTerrain/TerrainTile>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/debug/logstream.hxx>

namespace zentor {

BVHTerrainTile::BVHTerrainTile(osgTerrain::TerrainTile* tile) : _tile(tile) {}
BVHTerrainTile::~BVHTerrainTile() = default;

void BVHTerrainTile::accept(BVHVisitor& visitor) { visitor.apply(*this); }

namespace {

BVHTerrainTechnique* techniqueOf(osgTerrain::TerrainTile* tile)
{
    return tile ? dynamic_cast<BVHTerrainTechnique*>(tile->getTerrainTechnique()) : nullptr;
}

} // namespace

osg::ref_ptr<osgTerrain::TerrainTile> BVHTerrainTile::getTile() const
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile;
    _tile.lock(tile);
    return tile;
}

ZTBoundingSphere BVHTerrainTile::computeBoundingSphere() const
{
    const osg::ref_ptr<osgTerrain::TerrainTile> tile = getTile();
    BVHTerrainTechnique* t = techniqueOf(tile.get());
    if (!t) return BVHGroup::computeBoundingSphere();
    const ZTBoundingSphere model = t->getBoundingSphere();
    if (model.empty()) return model;
    return ZTBoundingSphere(_toFrame.xformPt(model.getCenter()), model.getRadius() * _toFrameScale);
}

void BVHTerrainTile::holdTile()
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = getTile();
    _heldTile = tile.get();
}

bool BVHTerrainTile::setToModelTransform(const ZTMatrix4d& toModel)
{
    ZTMatrix4d toFrame;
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
    const osg::ref_ptr<osgTerrain::TerrainTile> tile = getTile();
    BVHTerrainTechnique* t = techniqueOf(tile.get());
    if (!t) {
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "BVHTerrainTile::getMaterial unable to get technique");
        return nullptr;
    }
    return t->getMaterial(_toModel.xformPt(visitor.getPoint()));
}

} // namespace zentor
