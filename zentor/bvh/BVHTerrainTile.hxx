// The bounding-volume node of one terrain tile: its sphere comes from the
// tile's terrain technique, and it tells a ground query which terrain
// material lies at the hit point. The technique speaks model (earth-centred)
// coordinates; the node itself may sit in a frame of its own, such as the
// local frame a tile is converted in, and maps between the two.
//
// This node is what the visitors of the OSG-free archive see; how a node
// reaches its tile's technique is left to the scene side
// (BVHTerrainTileOSG, for osgTerrain tiles). Without a technique the node
// is a plain group.
#pragma once

#include <functional>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/math/ZTMatrix4.hxx>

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
    BVHTerrainTile() = default;
    ~BVHTerrainTile() override;

    void accept(BVHVisitor& visitor) override;
    ZTBoundingSphere computeBoundingSphere() const override;

    // The matrix from the node's frame to model coordinates (the identity
    // until set). A singular matrix changes nothing and gives false.
    bool setToModelTransform(const ZTMatrix4d& toModel);
    const ZTMatrix4d& getToModelTransform() const { return _toModel; }

    // The material at the end of the visitor's segment (its nearest hit,
    // in the node's frame); null without a hit or without the terrain
    // technique.
    ZTSharedPtr<const BVHMaterial> getMaterial(const BVHLineSegmentVisitor& visitor) const;

protected:
    using TechniqueUse = std::function<void(BVHTerrainTechnique* technique)>;
    // Calls use once with the tile's terrain technique, or with null when
    // the tile has none (or is gone); the technique stays alive until use
    // returns. Called on the querying thread.
    virtual void useTechnique(const TechniqueUse& use) const = 0;

private:
    ZTMatrix4d _toModel, _toFrame;
    double _toFrameScale = 1.0;
};

} // namespace zentor
