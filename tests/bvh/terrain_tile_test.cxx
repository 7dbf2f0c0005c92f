#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>

#include <gtest/gtest.h>

#include <tests/support/log_recorder.hxx>

#include <osgTerrain/GeometryTechnique>
#include <osgTerrain/TerrainTile>

using namespace zentor;

namespace {

// A terrain technique that also answers the terrain-tile node.
class FakeTechnique : public osgTerrain::TerrainTechnique, public BVHTerrainTechnique {
public:
    ZTBoundingSphere getBoundingSphere() const override
    {
        return ZTBoundingSphere(ZTVec3<double>(1, 2, 3), 1000);
    }
    ZTSharedPtr<const BVHMaterial> getMaterial(const ZTVec3<double>& point) override
    {
        asked = point;
        return material;
    }
    ZTVec3<double> asked;
    ZTSharedPtr<const BVHMaterial> material{new BVHMaterial};
};

// One triangle in the z = 0 plane around the origin, without a material.
ZTSharedPtr<BVHNode> ground()
{
    ZTSharedPtr<BVHStaticData> data(new BVHStaticData);
    data->addVertex(ZTVec3<float>(-10, -10, 0));
    data->addVertex(ZTVec3<float>(10, -10, 0));
    data->addVertex(ZTVec3<float>(0, 10, 0));
    ZTSharedPtr<const BVHStaticNode> tri(new BVHStaticTriangle(0, ZTVec3<unsigned>(0, 1, 2)));
    return ZTSharedPtr<BVHNode>(new BVHStaticGeometry(tri, data));
}

} // namespace

TEST(BVHTerrainTile, WithoutTheTechniqueItIsAGroup)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    ZTSharedPtr<BVHTerrainTile> node(new BVHTerrainTile(tile.get()));
    node->addChild(ground());
    EXPECT_EQ(node->getBoundingSphere().getCenter(), ZTVec3<double>(0, 0, 0));

    zttest::LogRecorder log(ZT_TERRAIN);
    BVHLineSegmentVisitor miss(ZTVec3<double>(50, 50, 10), ZTVec3<double>(50, 50, -10));
    EXPECT_EQ(node->getMaterial(miss), nullptr);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::BVHTerrainTile::getMaterial",
                        "BVHTerrainTile::getMaterial but no LSV hit"));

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
    ZTSharedPtr<BVHTerrainTile> node(new BVHTerrainTile(tile.get()));
    node->addChild(ground());
    EXPECT_EQ(node->getBoundingSphere().getRadius(), 1000.0);

    BVHLineSegmentVisitor hit(ZTVec3<double>(1, 1, 10), ZTVec3<double>(1, 1, -10));
    node->accept(hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(hit.getMaterial(), technique->material.get());
    EXPECT_NEAR(dist(technique->asked, ZTVec3<double>(1, 1, 0)), 0.0, 1e-9);
}

TEST(BVHTerrainTile, OutlivingItsTileItIsAGroup)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setTerrainTechnique(new FakeTechnique);
    ZTSharedPtr<BVHTerrainTile> node(new BVHTerrainTile(tile.get()));
    node->addChild(ground());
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
