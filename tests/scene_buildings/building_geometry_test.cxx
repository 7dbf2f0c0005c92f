// The scene graph of building bins: cells, the unit block, the per-instance
// attributes and their packing, bounds, names and the shared effects.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <osg/Geometry>
#include <osg/VertexAttribDivisor>
#include <osg/observer_ptr>

#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>

#include "building_fixtures.hxx"

using namespace zentor;

namespace {

// Goes from a cell's LOD through its first child to the first drawable. Nothing is checked on the
// way, so a test has to make sure that the cell exists before it calls this.
osg::Geometry* cellGeometry(osg::Node* lod)
{
    return lod->asGroup()->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
}

// Index 6 holds the positions, 7 the sizes, and 10 and 11 the packed values, with one entry per
// building. The cast is unchecked and relies on all four arrays being Vec3Array.
const osg::Vec3Array* attribute(osg::Node* lod, unsigned int index)
{
    return static_cast<const osg::Vec3Array*>(cellGeometry(lod)->getVertexAttribArray(index));
}

class BuildingGeometry : public ::testing::Test {
protected:
    std::unique_ptr<ZTBuildingBin> bin()
    {
        return std::make_unique<ZTBuildingBin>(material.get(), true);
    }
    // The list takes ownership of the bins, so a test that still needs one fetches a plain pointer
    // from the list. A null second bin is left out.
    static ZTBuildingBinList listOf(std::unique_ptr<ZTBuildingBin> a, std::unique_ptr<ZTBuildingBin> b = nullptr)
    {
        ZTBuildingBinList list;
        list.push_back(std::move(a));
        if (b) list.push_back(std::move(b));
        return list;
    }
    // Adds a small flat-roofed building of 20 x 10 x 6 m whose other values are fixed, so that
    // tests about cells and bounds vary the position alone.
    void flat(ZTBuildingBin& b, float x, float y, float z = 0)
    {
        b.insert(ZTVec3f(x, y, z), 0, 0, 20, 10, 6, 0, 2, 0, 0, 0, 0);
    }

    osg::ref_ptr<ZTReaderWriterOptions> options = zttest::buildingOptions();
    ZTSharedPtr<ZTMaterial> material = zttest::buildingMaterial("<building-range-m>2500</building-range-m>");
};

} // namespace

// Each value becomes a whole number from 0 to 128, and the three are joined in base 129: a + 129 *
// b + 16641 * c. For 0.5, 0.25 and 0.40625 these are 64, 32 and 52. The largest result, 2146688,
// lies below 2 to the power of 24, so a float holds each result exactly.
TEST(PackUnitValues, Table)
{
    EXPECT_EQ(packUnitValues(1, 1, 1), 2146688.0f);
    EXPECT_EQ(packUnitValues(0, 0, 0), 0.0f);
    EXPECT_EQ(packUnitValues(0.5f, 0.25f, 0.40625f), 64 + 129 * 32 + 16641 * 52);
    EXPECT_EQ(packUnitValues(0.5f, 0.25f, 0.40625f), 869524.0f);
    EXPECT_EQ(packUnitValues(1.0f / 256, 0, 0), 1.0f);  // halves round up
    EXPECT_EQ(packUnitValues(0, 1, 0), 16512.0f);
    EXPECT_EQ(packUnitValues(0, 0, 1), 2130048.0f);
}

TEST_F(BuildingGeometry, OneBuildingIsOneCellUnderTheFirstQuarter)
{
    auto b = bin();
    b->insert(ZTVec3f(5, 6, 7), 0.5f, 1, 30, 15, 12, 2.5f, 4, 3, 1, 1, 4);
    osg::ref_ptr<osg::Group> group = createBuildingsGroup(*b, osg::Matrixd::identity(), options.get());
    ASSERT_EQ(group->getNumChildren(), 4u);
    EXPECT_EQ(group->getChild(0)->asGroup()->getNumChildren(), 1u);
    // The other quarters are still created without cells, so a quarter's index does not depend on
    // where the buildings stand.
    for (unsigned int i = 1; i < 4; ++i) EXPECT_EQ(group->getChild(i)->asGroup()->getNumChildren(), 0u) << i;

    osg::LOD* lod = dynamic_cast<osg::LOD*>(group->getChild(0)->asGroup()->getChild(0));
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->getMinRange(0), 0.0f);
    // The far limit is the building range of the fixture's material.
    EXPECT_EQ(lod->getMaxRange(0), 2500.0f);
    auto* geode = dynamic_cast<EffectGeode*>(lod->getChild(0));
    ASSERT_NE(geode, nullptr);
    // A divisor of 1 moves these attributes on once per instance and not once per vertex. Without
    // it the vertices of one block would read the data of different buildings.
    for (unsigned int index : {6u, 7u, 10u, 11u}) {
        auto* divisor = dynamic_cast<const osg::VertexAttribDivisor*>(
            geode->getStateSet()->getAttribute(osg::StateAttribute::VERTEX_ATTRIB_DIVISOR, index));
        ASSERT_NE(divisor, nullptr) << index;
        EXPECT_EQ(divisor->getDivisor(), 1u);
    }

    const BuildingInstance& r = b->getBuildings()[0];
    EXPECT_EQ((*attribute(lod, 6))[0], osg::Vec3f(5, 6, 7));
    // The size is stored as depth, width, height, because the unit block has its depth along x and
    // its width along y.
    EXPECT_EQ((*attribute(lod, 7))[0], osg::Vec3f(15, 30, 12));
    EXPECT_EQ((*attribute(lod, 10))[0],
              osg::Vec3f(packUnitValues(0.5f, r.texOffsetA[0], r.texOffsetA[1]), 2.5f,
                         packUnitValues(r.texGainWidth, r.texGainFloors, r.texOffsetB[0])));
    // rotation 0.5 and cell A (0.25, 0.40625)
    EXPECT_EQ((*attribute(lod, 10))[0].x(), 869524.0f);
    EXPECT_EQ((*attribute(lod, 11))[0],
              osg::Vec3f(packUnitValues(r.texOffsetB[1], r.texGainDepth, r.roofWidthFactor), r.roofDepthFactor, 0));
    // Shape 3 with orientation 1 and a pitch above 0 closes the roof across the depth.
    EXPECT_EQ(r.roofDepthFactor, 0.0f);
}

TEST_F(BuildingGeometry, UnitBlockAndDrawSettings)
{
    auto b = bin();
    flat(*b, 0, 0);
    flat(*b, 10, 0, 5);
    // Builds a cell without createBuildingsGroup, so it has no effect, and the geometry can be
    // checked apart from the division into cells.
    osg::ref_ptr<osg::LOD> lod = makeBuildingLeaf(1000, nullptr);
    for (const BuildingInstance& r : b->getBuildings()) addBuildingToLeaf(lod.get(), r);
    osg::Geometry* g = cellGeometry(lod.get());
    // Only the prefix is compared, since the number counts on through the process and depends on
    // the tests that ran before.
    EXPECT_EQ(g->getName().rfind("BuildingGeometry_", 0), 0u);
    EXPECT_NE(dynamic_cast<const BuildingBoundingBoxCallback*>(g->getComputeBoundingBoxCallback()), nullptr);
    EXPECT_FALSE(g->getUseDisplayList());
    EXPECT_TRUE(g->getUseVertexBufferObjects());
    ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
    auto* draw = dynamic_cast<osg::DrawArrays*>(g->getPrimitiveSet(0));
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->getMode(), static_cast<GLenum>(GL_TRIANGLES));
    EXPECT_EQ(draw->getFirst(), 0);
    // The 78 vertices are 13 quads of two triangles: 24 for the part below the ground, 24 for the
    // walls and 30 for the roof, which has four slopes and a flat top.
    EXPECT_EQ(draw->getCount(), 78);
    // The instance count has to grow with each addBuildingToLeaf, or the later buildings would not
    // be drawn.
    EXPECT_EQ(draw->getNumInstances(), 2);

    const auto* v = static_cast<const osg::Vec3Array*>(g->getVertexArray());
    const auto* n = static_cast<const osg::Vec3Array*>(g->getNormalArray());
    const auto* t = static_cast<const osg::Vec2Array*>(g->getTexCoordArray(0));
    const auto* c = static_cast<const osg::Vec4Array*>(g->getColorArray());
    ASSERT_EQ(v->size(), 78u);
    ASSERT_EQ(n->size(), 78u);
    ASSERT_EQ(t->size(), 78u);
    ASSERT_EQ(c->size(), 78u);
    EXPECT_EQ(g->getNormalArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
    for (unsigned int i = 0; i < 78; ++i) {
        // The block reaches from x = -1 to x = 0, so a building's position lies on its front face
        // and not in its centre.
        EXPECT_LE((*v)[i].x(), 0.0f);
        EXPECT_GE((*v)[i].x(), -1.0f);
        // Roof vertices all have z = 1, so the height does not tell the two edges of a slope
        // apart. The third colour component does: it is 0 at the lower edge and 1 at the upper
        // one.
        if (i >= 48) {
            EXPECT_EQ((*v)[i].z(), 1.0f) << i;
        }
        if (i < 24) {
            EXPECT_LE((*v)[i].z(), 0.0f) << i;
        }
    }
    EXPECT_EQ((*v)[0], osg::Vec3f(0, -0.5f, -1));
    EXPECT_EQ((*v)[26], osg::Vec3f(0, 0.5f, 1));
    EXPECT_EQ((*t)[26], osg::Vec2f(0, 1));
    EXPECT_EQ((*c)[30], osg::Vec4f(0, 0, 0, 1));   // wall y = -0.5
    EXPECT_EQ((*c)[36], osg::Vec4f(1, 0, 0, 0));   // wall x = -1
    EXPECT_EQ((*n)[48], osg::Vec3f(0.707f, 0, 0.707f));
    EXPECT_EQ((*c)[48], osg::Vec4f(0, 1, 0, 0));   // lower edge of a slope
    EXPECT_EQ((*c)[50], osg::Vec4f(0, 1, 1, 0));   // upper edge
    EXPECT_EQ((*c)[53], osg::Vec4f(0, 1, 0, 0));
    EXPECT_EQ((*v)[74], osg::Vec3f(-1, 0.5f, 1));
    EXPECT_EQ((*n)[77], osg::Vec3f(0, 0, 1));
    EXPECT_EQ((*t)[72], osg::Vec2f(-1, 0));
    EXPECT_EQ((*c)[72], osg::Vec4f(0, 1, 1, 0));

    // The box of the positions, grown by 40 m.
    const osg::BoundingBox box = g->getBoundingBox();
    // The positions are (0, 0, 0) and (10, 0, 5), so x ends at 10 + 40 = 50 and z at 5 + 40 = 45.
    // The sizes of the buildings play no part.
    EXPECT_EQ(box._min, osg::Vec3f(-40, -40, -40));
    EXPECT_EQ(box._max, osg::Vec3f(50, 40, 45));
}

TEST_F(BuildingGeometry, CellsFollowThePositions)
{
    auto b = bin();
    flat(*b, 0, 0);
    flat(*b, 100, 0);
    osg::ref_ptr<osg::Group> group = createBuildingsGroup(*b, osg::Matrixd::identity(), options.get());
    // all y equal: row 0; x = 0 in column 0, x = 100 in column 3
    ASSERT_EQ(group->getChild(0)->asGroup()->getNumChildren(), 1u);
    // A position on the far edge belongs to the last column and not to a fifth one. Column 3 in
    // row 0 gives quarter 0 * 2 + 3 / 2 = 1.
    ASSERT_EQ(group->getChild(1)->asGroup()->getNumChildren(), 1u);
    EXPECT_EQ((*attribute(group->getChild(0)->asGroup()->getChild(0), 6))[0].x(), 0.0f);
    EXPECT_EQ((*attribute(group->getChild(1)->asGroup()->getChild(0), 6))[0].x(), 100.0f);

    // a 4 x 4 spread: quarter (row / 2) * 2 + column / 2, cells in insertion order
    auto spread = bin();
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) flat(*spread, column * 100.0f + 10, row * 100.0f + 10);
    // These two corners stretch the extent to 0 to 400, which makes each cell 100 m wide. They
    // come last, so the grid can only be right if the extent is taken from all positions before
    // the buildings are shared out.
    flat(*spread, 400, 400);
    flat(*spread, 0, 0);
    group = createBuildingsGroup(*spread, osg::Matrixd::identity(), options.get());
    for (unsigned int q = 0; q < 4; ++q) ASSERT_EQ(group->getChild(q)->asGroup()->getNumChildren(), 4u) << q;
    // the last quarter's last cell holds (310, 310) and (400, 400)
    const auto* last = attribute(group->getChild(3)->asGroup()->getChild(3), 6);
    ASSERT_EQ(last->size(), 2u);
    EXPECT_EQ((*last)[1], osg::Vec3f(400, 400, 0));
    const auto* first = attribute(group->getChild(0)->asGroup()->getChild(0), 6);
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0], osg::Vec3f(10, 10, 0));
    EXPECT_EQ((*first)[1], osg::Vec3f(0, 0, 0));
    EXPECT_EQ(cellGeometry(group->getChild(3)->asGroup()->getChild(3))->getPrimitiveSet(0)->getNumInstances(), 2);
}

// Each bin adds its four quarters to the same node, so two bins give 8 children. With no positions
// there is no extent to divide, and no cell may appear.
TEST_F(BuildingGeometry, EmptyBinGivesFourEmptyQuarters)
{
    const ZTBuildingBinList bins = listOf(bin(), bin());
    osg::ref_ptr<osg::MatrixTransform> node = createBuildings(bins, osg::Matrixd::identity(), options.get());
    ASSERT_EQ(node->getNumChildren(), 8u);
    for (unsigned int i = 0; i < 8; ++i) EXPECT_EQ(node->getChild(i)->asGroup()->getNumChildren(), 0u);
}

TEST_F(BuildingGeometry, PositionsAreMappedIntoTheTransformsFrame)
{
    const ZTBuildingBinList bins = listOf(bin());
    ZTBuildingBin* b = bins[0].get();
    flat(*b, 110, 220, 330);
    const osg::Matrixd transform = osg::Matrixd::translate(100, 200, 300);
    osg::ref_ptr<osg::MatrixTransform> node = createBuildings(bins, transform, options.get());
    EXPECT_EQ(node->getMatrix(), transform);
    ASSERT_EQ(node->getNumChildren(), 4u);
    // The node carries the transform, so the cells must hold positions with it undone: 110 - 100,
    // 220 - 200 and 330 - 300. Otherwise it would be applied twice.
    EXPECT_EQ((*attribute(node->getChild(0)->asGroup()->getChild(0), 6))[0], osg::Vec3f(10, 20, 30));
    // the bin keeps its own positions
    EXPECT_EQ(b->getBuildings()[0].position.x(), 110.0f);
}

TEST_F(BuildingGeometry, BinsWithOneTextureShareOneEffect)
{
    const ZTBuildingBinList bins = listOf(bin(), bin());
    ZTBuildingBin* first = bins[0].get();
    ZTBuildingBin* second = bins[1].get();
    flat(*first, 0, 0);
    flat(*second, 5, 5);
    // An observer does not keep the effect alive, so it shows after the block whether anything
    // besides the nodes still holds it.
    osg::observer_ptr<Effect> shared;
    {
        osg::ref_ptr<osg::MatrixTransform> node = createBuildings(bins, osg::Matrixd::identity(), options.get());
        auto* a = static_cast<EffectGeode*>(node->getChild(0)->asGroup()->getChild(0)->asGroup()->getChild(0));
        // Child 4 is the first quarter of the second bin, because the first bin fills children 0
        // to 3.
        auto* b = static_cast<EffectGeode*>(node->getChild(4)->asGroup()->getChild(0)->asGroup()->getChild(0));
        ASSERT_NE(a->getEffect(), nullptr);
        EXPECT_EQ(a->getEffect(), b->getEffect());
        shared = a->getEffect();

        // The material differs in its building texture, which is enough to call for an effect of
        // its own.
        ZTSharedPtr<ZTMaterial> other = zttest::buildingMaterial(
            "<building-texture>Textures/Terrain/sand.png</building-texture>", "Other");
        ZTBuildingBin otherBin(other.get(), true);
        flat(otherBin, 1, 1);
        osg::ref_ptr<osg::Group> otherGroup = createBuildingsGroup(otherBin, osg::Matrixd::identity(), options.get());
        auto* c = static_cast<EffectGeode*>(otherGroup->getChild(0)->asGroup()->getChild(0)->asGroup()->getChild(0));
        ASSERT_NE(c->getEffect(), nullptr);
        EXPECT_NE(c->getEffect(), a->getEffect());
    }
    // Only the nodes held it: the next bin builds a new one.
    EXPECT_FALSE(shared.valid());
    osg::ref_ptr<osg::Group> again = createBuildingsGroup(*first, osg::Matrixd::identity(), options.get());
    auto* d = static_cast<EffectGeode*>(again->getChild(0)->asGroup()->getChild(0)->asGroup()->getChild(0));
    EXPECT_NE(d->getEffect(), nullptr);
    osg::ref_ptr<osg::Group> more = createBuildingsGroup(*second, osg::Matrixd::identity(), options.get());
    auto* e = static_cast<EffectGeode*>(more->getChild(0)->asGroup()->getChild(0)->asGroup()->getChild(0));
    // Sharing also works between separate calls, as long as the nodes of the earlier one are
    // alive. The group again has to stay in scope for this.
    EXPECT_EQ(d->getEffect(), e->getEffect());
}

TEST_F(BuildingGeometry, NamesCountFromZero)
{
    // In a process of its own, so that nothing was named before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program afresh for this statement, so both counters
    // begin at 0. The result of the comparison comes back as the exit code. Groups and leaves are
    // numbered separately, and the second group continues both counts at 1.
    EXPECT_EXIT(
        {
            auto b = bin();
            flat(*b, 0, 0);
            osg::ref_ptr<osg::Group> group = createBuildingsGroup(*b, osg::Matrixd::identity(), options.get());
            osg::ref_ptr<osg::Group> next = createBuildingsGroup(*b, osg::Matrixd::identity(), options.get());
            const std::string leaf = cellGeometry(group->getChild(0)->asGroup()->getChild(0))->getName();
            const std::string nextLeaf = cellGeometry(next->getChild(0)->asGroup()->getChild(0))->getName();
            const bool ok = group->getName() == "BuildingsGroup_0" && next->getName() == "BuildingsGroup_1" &&
                            leaf == "BuildingGeometry_0" && nextLeaf == "BuildingGeometry_1";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
