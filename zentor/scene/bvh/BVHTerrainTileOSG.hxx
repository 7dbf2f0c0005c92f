// The terrain-tile node of an osgTerrain tile: the technique it asks is the
// tile's terrain technique when that implements BVHTerrainTechnique (as the
// VirtualPlanetBuilder technique does).
//
// The tile is watched, not held: the tile's own scene user data holds this
// node, and a strong reference back would keep both alive forever. Trees
// converted from a scene graph that is let go afterwards hold the tile
// (holdTile), since their material queries need its technique.
#pragma once

#include <osg/Referenced>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <zentor/bvh/BVHTerrainTile.hxx>

namespace osgTerrain {
class TerrainTile;
}

namespace zentor {

class BVHTerrainTileOSG : public BVHTerrainTile {
public:
    explicit BVHTerrainTileOSG(osgTerrain::TerrainTile* tile);
    ~BVHTerrainTileOSG() override;

    // The tile, null once it is gone.
    osg::ref_ptr<osgTerrain::TerrainTile> getTile() const;

    // Keeps the tile alive for as long as this node.
    void holdTile();

protected:
    void useTechnique(const TechniqueUse& use) const override;

private:
    osg::observer_ptr<osgTerrain::TerrainTile> _tile;
    osg::ref_ptr<osg::Referenced> _heldTile;
};

} // namespace zentor
