// The bounding-volume node of one VirtualPlanetBuilder terrain tile: its
// sphere comes from the tile's terrain technique, and it tells a ground query
// which terrain material lies at the hit point. The technique speaks model
// (earth-centred) coordinates; the node itself may sit in a frame of its own,
// such as the local frame a tile is converted in, and maps between the two.
#pragma once

#include <osg/Referenced>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/math/ZTMatrix4.hxx>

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

    // The matrix from the node's frame to model coordinates (the identity
    // until set). A singular matrix changes nothing and gives false.
    bool setToModelTransform(const ZTMatrix4d& toModel);
    const ZTMatrix4d& getToModelTransform() const { return _toModel; }

    // The material at the end of the visitor's segment (its nearest hit,
    // in the node's frame); null without a hit or without the terrain
    // technique. Virtual so that
    // the scene-free visitors reach it without linking the scene archive.
    virtual ZTSharedPtr<const BVHMaterial> getMaterial(const BVHLineSegmentVisitor& visitor) const;

    // The tile, null once it is gone.
    osg::ref_ptr<osgTerrain::TerrainTile> getTile() const;

    // Keeps the tile alive for as long as this node: for trees converted
    // from a scene graph that is let go afterwards (the node's material
    // queries need the tile's technique).
    void holdTile();

private:
    // The tile is watched, not held: the tile's own scene user data holds
    // this node, and a strong reference back would keep both alive forever.
    osg::observer_ptr<osgTerrain::TerrainTile> _tile;
    osg::ref_ptr<osg::Referenced> _heldTile;
    ZTMatrix4d _toModel, _toFrame;
    double _toFrameScale = 1.0;
};

} // namespace zentor
