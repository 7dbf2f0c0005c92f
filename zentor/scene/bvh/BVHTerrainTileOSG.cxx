/*
 * Ties a tree node to its osgTerrain tile through a weak reference, which holdTile() can back with
 * an owning one.
 */
#include <zentor/scene/bvh/BVHTerrainTileOSG.hxx>

#include <osgTerrain/TerrainTile>

namespace zentor {

BVHTerrainTileOSG::BVHTerrainTileOSG(osgTerrain::TerrainTile* tile) : _tile(tile) {}
BVHTerrainTileOSG::~BVHTerrainTileOSG() = default;

osg::ref_ptr<osgTerrain::TerrainTile> BVHTerrainTileOSG::getTile() const
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile;
    _tile.lock(tile);
    return tile;
}

void BVHTerrainTileOSG::holdTile()
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = getTile();
    _heldTile = tile.get();
}

void BVHTerrainTileOSG::useTechnique(const TechniqueUse& use) const
{
    // The tile (and with it its technique) is held for the call.
    const osg::ref_ptr<osgTerrain::TerrainTile> tile = getTile();
    // The callback runs even when the tile is gone or its technique is of another type; it then
    // receives null.
    use(tile ? dynamic_cast<BVHTerrainTechnique*>(tile->getTerrainTechnique()) : nullptr);
}

} // namespace zentor
