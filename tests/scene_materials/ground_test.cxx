// Ground properties: a static BVH of two triangles drawn with the data's
// Grass and Lake; the hit's material is the terrain material itself, and the
// gear carries load on the lake only while it is frozen.
#include <gtest/gtest.h>

#include <FDM/Torvik/BVHGroundMaterial.hxx>
#include <FDM/Torvik/Gear.hxx>
#include <FDM/Torvik/RigidBody.hxx>
#include <FDM/Torvik/State.hxx>
#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include <osg/Geometry>

#include "material_support.hxx"

using namespace mattest;
using zentor::BVHMaterial;

namespace {

// Grass on x < 0, Lake on x > 0, both in z = 0.
ZTSharedPtr<zentor::BVHNode> twoTriangles(const BVHMaterial* grass, const BVHMaterial* lake)
{
    ZTSharedPtr<zentor::BVHStaticGeometryBuilder> builder = new zentor::BVHStaticGeometryBuilder;
    // The current material applies to the triangles added after it, so each call must come before
    // its triangle. The strip between x = -1 and x = 1 stays empty.
    builder->setCurrentMaterial(grass);
    builder->addTriangle(ZTVec3<float>(-10, -10, 0), ZTVec3<float>(-1, -10, 0), ZTVec3<float>(-1, 10, 0));
    builder->setCurrentMaterial(lake);
    builder->addTriangle(ZTVec3<float>(1, -10, 0), ZTVec3<float>(10, -10, 0), ZTVec3<float>(10, 10, 0));
    return new zentor::BVHStaticGeometry(builder->buildSubtree(), builder->getStaticData());
}

// Drops a vertical segment from z = 10 to z = -10 at y = -5 and returns the material it meets, or
// null when it meets nothing. At y = -5 both x = -5 and x = 5 lie inside their triangles.
const BVHMaterial* hitAt(zentor::BVHNode& node, double x)
{
    zentor::BVHLineSegmentVisitor visitor(ZTVec3<double>(x, -5, 10), ZTVec3<double>(x, -5, -10));
    node.accept(visitor);
    return visitor.empty() ? nullptr : visitor.getMaterial();
}

// A triangle around x in z = 0 drawn with the material's effect; the geode
// names the material when asked to.
osg::ref_ptr<zentor::EffectGeode> surfaceGeode(ZTMaterial* material, float x, bool namesMaterial)
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    // With x at -5 and 5 the triangles span -9 to -1 and 1 to 9, so they don't overlap and a
    // segment at either x meets just one.
    v->push_back(osg::Vec3(x - 4, -10, 0));
    v->push_back(osg::Vec3(x + 4, -10, 0));
    v->push_back(osg::Vec3(x, 10, 0));
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<zentor::EffectGeode> geode = new zentor::EffectGeode;
    geode->addDrawable(g.get());
    geode->setEffect(material->get_effect());
    // Without this the geode carries only the effect, which identifies the material as long as no
    // other material shares it.
    if (namesMaterial) geode->setMaterial(material);
    return geode;
}

// A flat ground at z = 0 whose material is the one given.
class HitGround : public torvik::Ground {
public:
    // Answers the same for every point: a plane with its normal along z through the origin, at
    // rest. The material is passed out as a pointer to the member, so the ground must outlive its
    // use.
    void getGroundPlane(const double*, double* plane, float* vel, const torvik::GroundMaterial** mat,
                        uint32_t* body) override
    {
        plane[0] = plane[1] = 0;
        plane[2] = 1;
        plane[3] = 0;
        vel[0] = vel[1] = vel[2] = 0;
        *mat = &material;
        *body = 0;
    }
    torvik::GroundMaterial material;
};

// The weight on a wheel compressed by half its travel on the material.
float weightOnWheel(const torvik::GroundMaterial& material)
{
    HitGround ground;
    ground.material = material;
    torvik::RigidBody body;
    float m[3] = {0, 0, 0};
    body.addMass(1000, m, true);
    // Comes after the mass has been added, so that the body's derived values include it.
    body.recalc();
    torvik::State s;
    // The travel set below is 1 along z, so a body at z = -0.5 puts the wheel half its travel
    // under the ground plane.
    s.pos[2] = -0.5;
    torvik::Gear gear;
    float c[3] = {0, 0, 1};
    gear.setCompression(c);
    gear.setSpring(1000);
    double plane[4];
    float vel[3];
    const torvik::GroundMaterial* mat = nullptr;
    uint32_t id = 0;
    double p[3] = {0, 0, -0.5};
    ground.getGroundPlane(p, plane, vel, &mat, &id);
    // The gear needs the ground data before calcForce, and getWoW gives the load that calcForce
    // worked out, so these calls keep their order.
    gear.setGlobalGround(plane, vel, 0, 0, mat, id);
    // Velocity and rotation are zero, so the load comes from the compression and not from motion.
    float v[3] = {0, 0, 0}, rot[3] = {0, 0, 0};
    gear.calcForce(&ground, &body, &s, v, rot);
    return gear.getWoW();
}

} // namespace

TEST(GroundMaterial, BvhHitsReportTheTerrainMaterial)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    ZTMaterial* grass = lib->findAtLonLat("Grass", 0, 0);
    ZTMaterial* lake = lib->findAtLonLat("Lake", 0, 0);
    ASSERT_TRUE(grass && lake);
    ZTSharedPtr<zentor::BVHNode> tree = twoTriangles(grass, lake);

    // Pointers are compared: the hit has to give back the library's own object, not an equal copy.
    EXPECT_EQ(hitAt(*tree, -5), grass);
    EXPECT_EQ(hitAt(*tree, 5), lake);
    // x = 0 falls in the gap between the triangles.
    EXPECT_EQ(hitAt(*tree, 0), nullptr);
    EXPECT_TRUE(hitAt(*tree, -5)->get_solid());
    EXPECT_EQ(hitAt(*tree, -5)->get_friction_factor(), 0.8);

    // The same hit material follows the property.
    const BVHMaterial* lakeHit = hitAt(*tree, 5);
    EXPECT_FALSE(lakeHit->get_solid());
    // No new hit is made: the pointer from before the change has to report the lake's present
    // state, in both directions.
    root->setBoolValue("/environment/lake-frozen", true);
    EXPECT_TRUE(lakeHit->get_solid());
    root->setBoolValue("/environment/lake-frozen", false);
    EXPECT_FALSE(lakeHit->get_solid());
}

TEST(GroundMaterial, TheGearCarriesLoadOnlyOnSolidGround)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    ZTMaterial* grass = lib->findAtLonLat("Grass", 0, 0);
    ZTMaterial* lake = lib->findAtLonLat("Lake", 0, 0);
    ZTSharedPtr<zentor::BVHNode> tree = twoTriangles(grass, lake);

    // Converts the hit's material into the form the gear works with. Grass has a fixed solidity,
    // so no property is involved.
    const torvik::GroundMaterial onGrass = torvik::groundMaterialOf(hitAt(*tree, -5));
    EXPECT_TRUE(onGrass.solid);
    EXPECT_FALSE(onGrass.useSolidProperty);
    EXPECT_EQ(onGrass.frictionFactor, 0.8);
    EXPECT_EQ(onGrass.rollingFriction, 0.1);
    EXPECT_EQ(onGrass.bumpiness, 0.2);
    EXPECT_EQ(onGrass.loadResistance, 1e6);
    EXPECT_GT(weightOnWheel(onGrass), 0.0f);

    const BVHMaterial* lakeHit = hitAt(*tree, 5);
    // The load is exactly zero, not just small, on ground that is not solid.
    EXPECT_EQ(weightOnWheel(torvik::groundMaterialOf(lakeHit)), 0.0f);
    root->setBoolValue("/environment/lake-frozen", true);
    // Converted again after the change, from the same hit, so the new state of the lake reaches
    // the gear.
    const torvik::GroundMaterial frozen = torvik::groundMaterialOf(lakeHit);
    // For the lake the answer lies in solidProperty, and useSolidProperty marks that it is in use.
    EXPECT_TRUE(frozen.useSolidProperty);
    EXPECT_TRUE(frozen.solidProperty);
    EXPECT_GT(weightOnWheel(frozen), 0.0f);
    root->setBoolValue("/environment/lake-frozen", false);
    EXPECT_EQ(weightOnWheel(torvik::groundMaterialOf(lakeHit)), 0.0f);

    // No material: the default ground.
    EXPECT_TRUE(torvik::groundMaterialOf(static_cast<const BVHMaterial*>(nullptr)).solid);
}

TEST(GroundMaterial, TreesBuiltFromTerrainGeodesCarryTheirMaterials)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = load(dataMaterials(), root.get());
    ZTMaterial* grass = lib->findAtLonLat("Grass", 0, 0);
    ZTMaterial* lake = lib->findAtLonLat("Lake", 0, 0);
    osg::ref_ptr<osg::Group> tile = new osg::Group;
    // These geodes name no material, only an effect. Grass and Lake must still be told apart in
    // the hits.
    tile->addChild(surfaceGeode(grass, -5, false));
    tile->addChild(surfaceGeode(lake, 5, false));
    zentor::BoundingVolumeBuildVisitor visitor(false);
    tile->accept(visitor);
    // The visitor leaves the tree in the user data of the node it was sent to, so it is looked up
    // on the tile itself.
    zentor::ZTSceneUserData* data = zentor::ZTSceneUserData::find(tile.get());
    ASSERT_TRUE(data && data->getBVHNode());
    EXPECT_EQ(hitAt(*data->getBVHNode(), -5), grass);
    EXPECT_EQ(hitAt(*data->getBVHNode(), 5), lake);
}

// A marsh and a meadow drawn with one texture share one effect; the gear on
// each gets the ground of the surface it stands on, which the geodes name.
TEST(GroundMaterial, TheGearStandsOnTheSurfacesMaterialNotOnItsSharedEffect)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // The two materials share their texture and differ in solidity, friction and other ground
    // values, so a mix-up shows in the numbers.
    const std::string file = writeLibrary("ground-shared-effect.xml", R"(<region>
  <material><name>Marsh</name><texture>Terrain/grass.png</texture>
    <solid>false</solid><friction-factor>0.3</friction-factor><bumpiness>0.6</bumpiness></material>
  <material><name>Meadow</name><texture>Terrain/grass.png</texture>
    <friction-factor>0.9</friction-factor><load-resistance>5e5</load-resistance></material>
</region>)");
    ZTSharedPtr<ZTMaterialLib> lib = load(file, root.get());
    ZTMaterial* marsh = lib->findAtLonLat("Marsh", 0, 0);
    ZTMaterial* meadow = lib->findAtLonLat("Meadow", 0, 0);
    ASSERT_TRUE(marsh && meadow);
    // A precondition for the rest: with separate effects the checks below could pass without the
    // geodes' materials being used.
    ASSERT_EQ(marsh->get_effect(), meadow->get_effect());

    // As the tile builders make them: the effect and the material.
    osg::ref_ptr<osg::Group> tile = new osg::Group;
    tile->addChild(surfaceGeode(marsh, -5, true));
    tile->addChild(surfaceGeode(meadow, 5, true));
    zentor::BoundingVolumeBuildVisitor visitor(false);
    tile->accept(visitor);
    zentor::ZTSceneUserData* data = zentor::ZTSceneUserData::find(tile.get());
    ASSERT_TRUE(data && data->getBVHNode());

    const torvik::GroundMaterial onMarsh = torvik::groundMaterialOf(hitAt(*data->getBVHNode(), -5));
    EXPECT_FALSE(onMarsh.solid);
    EXPECT_EQ(onMarsh.frictionFactor, 0.3);
    EXPECT_EQ(onMarsh.bumpiness, 0.6);
    EXPECT_EQ(weightOnWheel(onMarsh), 0.0f);
    const torvik::GroundMaterial onMeadow = torvik::groundMaterialOf(hitAt(*data->getBVHNode(), 5));
    // Meadow gives no solid element, so this is the default, while Marsh turns it off.
    EXPECT_TRUE(onMeadow.solid);
    EXPECT_EQ(onMeadow.frictionFactor, 0.9);
    EXPECT_EQ(onMeadow.loadResistance, 5e5);
    // Same wheel and same compression as on the marsh; only the material differs, so it alone
    // decides whether load is carried.
    EXPECT_GT(weightOnWheel(onMeadow), 0.0f);
}
