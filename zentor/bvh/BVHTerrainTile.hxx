// The bounding-volume node of one VirtualPlanetBuilder terrain tile: its
// sphere comes from the tile's terrain technique, and it tells a ground query
// which terrain material lies at the hit point.
#pragma once

#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHMaterial.hxx>

namespace osgTerrain {
class TerrainTile;
}

namespace zentor {

class BVHLineSegmentVisitor;

// What the terrain-tile node needs of a tile's terrain technique. The
// VirtualPlanetBuilder technique implements it beside osgTerrain's
// TerrainTechnique; a tile whose technique does not is treated as a group.
class BVHTerrainTechnique {
public:
    virtual ~BVHTerrainTechnique() = default;
    // The bound of the technique's current tile geometry.
    virtual ZTBoundingSphere getBoundingSphere() const = 0;
    // The material of the landclass at a point of the tile's geometry frame;
    // never null (a landclass without material gives a default material).
    virtual ZTSharedPtr<const BVHMaterial> getMaterial(const ZTVec3<double>& point) = 0;
};

class BVHTerrainTile : public BVHGroup {
public:
    explicit BVHTerrainTile(osgTerrain::TerrainTile* tile);
    ~BVHTerrainTile() override;

    void accept(BVHVisitor& visitor) override;
    ZTBoundingSphere computeBoundingSphere() const override;

    // The material at the end of the visitor's segment (its nearest hit);
    // null without a hit or without the terrain technique. Virtual so that
    // the scene-free visitors reach it without linking the scene archive.
    virtual ZTSharedPtr<const BVHMaterial> getMaterial(const BVHLineSegmentVisitor& visitor) const;

    // The tile, null once it is gone.
    osg::ref_ptr<osgTerrain::TerrainTile> getTile() const;

private:
    // The tile is watched, not held: the tile's own scene user data holds
    // this node, and a strong reference back would keep both alive forever.
    osg::observer_ptr<osgTerrain::TerrainTile> _tile;
};

} // namespace zentor
