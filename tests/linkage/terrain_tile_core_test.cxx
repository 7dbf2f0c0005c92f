// The terrain-tile node that the OSG-free archive's visitors take is itself
// OSG-free: in a program that links the core archive alone, a tile node
// whose technique comes from elsewhere than osgTerrain answers ground
// queries with its technique's sphere and materials.
#include <gtest/gtest.h>

#include <support/bvh_ground.hxx>
#include <support/log_recorder.hxx>

#include <zentor/bvh/BVHBoundingBoxVisitor.hxx>
#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>

using namespace zentor;

namespace {

class Technique : public BVHTerrainTechnique {
public:
    ZTBoundingSphere getBoundingSphere() const override { return ZTBoundingSphere(ZTVec3<double>(0, 0, 100), 500); }
    ZTSharedPtr<const BVHMaterial> getMaterial(const ZTVec3<double>& point) override
    {
        asked = point;
        return material;
    }
    ZTVec3<double> asked;
    ZTSharedPtr<const BVHMaterial> material{new BVHMaterial};
};

// A tile node over a technique of its own, or over none.
class Tile : public BVHTerrainTile {
public:
    explicit Tile(BVHTerrainTechnique* technique) : _technique(technique) {}

protected:
    void useTechnique(const TechniqueUse& use) const override { use(_technique); }

private:
    BVHTerrainTechnique* _technique;
};

} // namespace

TEST(Linkage, TheCoreTerrainTileNodeAnswersGroundQueries)
{
    Technique technique;
    ZTSharedPtr<Tile> node(new Tile(&technique));
    node->addChild(zttest::bvhGround());
    // The node's frame is model coordinates moved by (0, 0, 100).
    ASSERT_TRUE(node->setToModelTransform(ZTMatrix4d::translate(ZTVec3<double>(0, 0, 100))));
    EXPECT_EQ(node->getBoundingSphere().getCenter(), ZTVec3<double>(0, 0, 0));
    EXPECT_EQ(node->getBoundingSphere().getRadius(), 500.0);

    BVHBoundingBoxVisitor box;
    node->accept(box);
    EXPECT_EQ(box.getBox().getMin()[0], -500.0f);

    BVHLineSegmentVisitor hit(ZTVec3<double>(1, 1, 10), ZTVec3<double>(1, 1, -10));
    node->accept(hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(hit.getMaterial(), technique.material.get());
    EXPECT_LT(dist(technique.asked, ZTVec3<double>(1, 1, 100)), 1e-9);
}

TEST(Linkage, TheCoreTerrainTileNodeWithoutTechniqueIsAGroup)
{
    ZTSharedPtr<Tile> node(new Tile(nullptr));
    node->addChild(zttest::bvhGround());
    EXPECT_EQ(node->getBoundingSphere().getCenter(), ZTVec3<double>(0, 0, 0));
    EXPECT_LT(node->getBoundingSphere().getRadius(), 20.0);

    zttest::LogRecorder log(ZT_TERRAIN);
    BVHLineSegmentVisitor hit(ZTVec3<double>(0, 0, 10), ZTVec3<double>(0, 0, -10));
    node->accept(hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_EQ(hit.getMaterial(), nullptr);
    EXPECT_TRUE(log.has(ZT_DEBUG, "zentor::BVHTerrainTile::getMaterial",
                        "BVHTerrainTile::getMaterial unable to get technique"));
}
