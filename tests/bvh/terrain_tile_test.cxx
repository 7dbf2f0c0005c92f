/*
 * Checks how a terrain-tile node gets its bounding sphere and hit material from the technique of
 * its osgTerrain tile, and how it acts as a plain group when the tile is gone or its technique
 * lacks the BVH interface. Each test puts ground under the node and sends a vertical segment at
 * it. The fake technique gives a sphere unlike the ground's and a material of its own, and records
 * the point it was asked about, so the source of an answer shows. The last test adds a transform
 * between the node's frame and model coordinates.
 */
#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/scene/bvh/BVHTerrainTileOSG.hxx>

#include <gtest/gtest.h>

#include <tests/support/bvh_ground.hxx>
#include <tests/support/log_recorder.hxx>

#include <osgTerrain/GeometryTechnique>
#include <osgTerrain/TerrainTile>

#include <cmath>

using namespace zentor;

namespace {

// A terrain technique that also answers the terrain-tile node.
class FakeTechnique : public osgTerrain::TerrainTechnique, public BVHTerrainTechnique {
public:
    ZTBoundingSphere getBoundingSphere() const override
    {
        // Off the origin and large, so it can't be mistaken for the sphere of the ground, which is
        // centred on (0, 0, 0).
        return ZTBoundingSphere(ZTVec3<double>(1, 2, 3), 1000);
    }
    ZTSharedPtr<const BVHMaterial> getMaterial(const ZTVec3<double>& point) override
    {
        asked = point;
        return material;
    }
    // The point of the latest material query, which shows whether the node passed the hit on in
    // model coordinates.
    ZTVec3<double> asked;
    // A new object for each technique, so comparing pointers proves where a hit's material came
    // from.
    ZTSharedPtr<const BVHMaterial> material{new BVHMaterial};
};

} // namespace

TEST(BVHTerrainTile, WithoutTheTechniqueItIsAGroup)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    ZTSharedPtr<BVHTerrainTileOSG> node(new BVHTerrainTileOSG(tile.get()));
    node->addChild(zttest::bvhGround());
    EXPECT_EQ(node->getBoundingSphere().getCenter(), ZTVec3<double>(0, 0, 0));

    zttest::LogRecorder log(ZT_TERRAIN);
    // Never passed to accept(), so it has no hit whatever its end points are.
    BVHLineSegmentVisitor miss(ZTVec3<double>(50, 50, 10), ZTVec3<double>(50, 50, -10));
    EXPECT_EQ(node->getMaterial(miss), nullptr);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::BVHTerrainTile::getMaterial",
                        "BVHTerrainTile::getMaterial but no LSV hit"));

    // A technique that is no BVHTerrainTechnique: the tile has one now, but the node still can't
    // ask it for a sphere or a material.
    tile->setTerrainTechnique(new osgTerrain::GeometryTechnique);
    node->invalidateBound();
    BVHLineSegmentVisitor hit(ZTVec3<double>(0, 0, 10), ZTVec3<double>(0, 0, -10));
    node->accept(hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(hit.getMaterial(), nullptr);
    EXPECT_EQ(node->getMaterial(hit), nullptr);
    EXPECT_TRUE(log.has(ZT_DEBUG, "zentor::BVHTerrainTile::getMaterial",
                        "BVHTerrainTile::getMaterial unable to get technique"));
}

TEST(BVHTerrainTile, TheTechniqueGivesSphereAndMaterial)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    osg::ref_ptr<FakeTechnique> technique = new FakeTechnique;
    tile->setTerrainTechnique(technique.get());
    ZTSharedPtr<BVHTerrainTileOSG> node(new BVHTerrainTileOSG(tile.get()));
    node->addChild(zttest::bvhGround());
    EXPECT_EQ(node->getBoundingSphere().getRadius(), 1000.0);

    BVHLineSegmentVisitor hit(ZTVec3<double>(1, 1, 10), ZTVec3<double>(1, 1, -10));
    node->accept(hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(hit.getMaterial(), technique->material.get());
    // The segment crosses the ground at z = 0, and with the identity transform that point arrives
    // unchanged.
    EXPECT_NEAR(dist(technique->asked, ZTVec3<double>(1, 1, 0)), 0.0, 1e-9);
}

TEST(BVHTerrainTile, OutlivingItsTileItIsAGroup)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    // Only the tile holds this technique, so it goes when the tile does.
    tile->setTerrainTechnique(new FakeTechnique);
    ZTSharedPtr<BVHTerrainTileOSG> node(new BVHTerrainTileOSG(tile.get()));
    node->addChild(zttest::bvhGround());
    EXPECT_EQ(node->getTile(), tile.get());
    tile = nullptr;  // the node does not keep the tile alive
    EXPECT_FALSE(node->getTile());

    node->invalidateBound();
    EXPECT_EQ(node->getBoundingSphere().getCenter(), ZTVec3<double>(0, 0, 0));
    BVHLineSegmentVisitor hit(ZTVec3<double>(0, 0, 10), ZTVec3<double>(0, 0, -10));
    node->accept(hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(node->getMaterial(hit), nullptr);
}

TEST(BVHTerrainTile, MaterialOfTheHit)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    osg::ref_ptr<FakeTechnique> technique = new FakeTechnique;
    tile->setTerrainTechnique(technique.get());
    struct Case {
        const char* name;
        ZTSharedPtr<const BVHMaterial> own;
    };
    const Case cases[] = {{"no material: the land class's", nullptr},
                          {"own material kept", ZTSharedPtr<const BVHMaterial>(new BVHMaterial)}};
    for (const Case& c : cases) {
        ZTSharedPtr<BVHTerrainTileOSG> node(new BVHTerrainTileOSG(tile.get()));
        node->addChild(zttest::bvhGround(c.own));
        BVHLineSegmentVisitor hit(ZTVec3<double>(1, 1, 10), ZTVec3<double>(1, 1, -10));
        node->accept(hit);
        ASSERT_TRUE(hit.hasHit()) << c.name;
        // The technique fills in a material only where the hit brings none; the ground's own one
        // wins even though the technique could answer.
        EXPECT_EQ(hit.getMaterial(), c.own ? c.own.get() : technique->material.get()) << c.name;
    }
}

TEST(BVHTerrainTile, ItsFrameAndModelCoordinates)
{
    // The tile's geometry in a frame whose origin is model (1, 2, 1003),
    // turned a quarter about z and shrunk by half: the technique's sphere
    // (model coordinates) comes into the frame, the hit point goes out.
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    osg::ref_ptr<FakeTechnique> technique = new FakeTechnique;
    tile->setTerrainTechnique(technique.get());
    ZTSharedPtr<BVHTerrainTileOSG> node(new BVHTerrainTileOSG(tile.get()));
    node->addChild(zttest::bvhGround());
    EXPECT_TRUE(node->getToModelTransform().isIdentity());
    // Computes the bound now, so that the dirty flag checked below can only come from setting the
    // transform.
    node->getBoundingSphere();

    // Vectors multiply from the left, so the turn applies first, then the scale, then the shift.
    const ZTMatrix4d toModel = ZTMatrix4d::rotate(M_PI / 2, ZTVec3<double>(0, 0, 1)) *
                               ZTMatrix4d(0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1) *
                               ZTMatrix4d::translate(ZTVec3<double>(1, 2, 1003));
    ASSERT_TRUE(node->setToModelTransform(toModel));
    EXPECT_TRUE(node->isBoundDirty());
    const ZTBoundingSphere& sphere = node->getBoundingSphere();
    // Back from model (1, 2, 3): less the shift it is (0, 0, -1000), and undoing the scale of 0.5
    // gives (0, 0, -2000). The radius doubles likewise, from 1000 to 2000.
    EXPECT_LT(dist(sphere.getCenter(), ZTVec3<double>(0, 0, -2000)), 1e-9);
    EXPECT_NEAR(sphere.getRadius(), 2000, 1e-9);

    BVHLineSegmentVisitor hit(ZTVec3<double>(2, 0, 10), ZTVec3<double>(2, 0, -10));
    node->accept(hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(hit.getMaterial(), technique->material.get());
    // The hit (2, 0, 0) turns to (0, 2, 0), shrinks to (0, 1, 0) and shifts to (1, 3, 1003).
    EXPECT_LT(dist(technique->asked, ZTVec3<double>(1, 3, 1003)), 1e-6);

    // A singular matrix has no way back and changes nothing.
    EXPECT_FALSE(node->setToModelTransform(ZTMatrix4d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1)));
    EXPECT_EQ(node->getToModelTransform(), toModel);
}
