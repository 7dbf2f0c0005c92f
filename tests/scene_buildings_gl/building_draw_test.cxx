// A building bin read from a list file and drawn through the building
// effect, seen from straight above: one instanced draw per occupied cell, and
// the buildings' roofs where their instances project.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <osg/Geometry>
#include <osg/Viewport>

#include <support/gl_offscreen.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>

#include "../scene_buildings/building_fixtures.hxx"

using namespace zentor;

namespace {

// Counts the draws of each geometry and the instances each draw asked for.
struct DrawCounter : public osg::Drawable::DrawCallback {
    void drawImplementation(osg::RenderInfo& info, const osg::Drawable* drawable) const override
    {
        const osg::Geometry* geometry = drawable->asGeometry();
        draws[drawable] += 1;
        instances[drawable] = geometry->getPrimitiveSet(0)->getNumInstances();
        drawable->drawImplementation(info);
    }
    mutable std::map<const osg::Drawable*, int> draws, instances;
};

void collectCells(osg::Node* node, std::vector<osg::Geometry*>& out)
{
    if (osg::Geode* geode = node->asGeode()) {
        for (unsigned int i = 0; i < geode->getNumDrawables(); ++i) out.push_back(geode->getDrawable(i)->asGeometry());
        return;
    }
    if (osg::Group* group = node->asGroup())
        for (unsigned int i = 0; i < group->getNumChildren(); ++i) collectCells(group->getChild(i), out);
}

} // namespace

TEST(BuildingDraw, TownSeenFromAbove)
{
    zttest::GLOffscreen gl(260, 260);
    ASSERT_TRUE(gl.valid()) << gl.error();
    installEffectCullVisitor(gl.camera());

    zttest::TempDir dir;
    ASSERT_TRUE(zttest::writeSolidPng(dir / "atlas.png", 200, 120, 40));
    ASSERT_TRUE(zttest::writeSolidPng(dir / "light.png", 0, 0, 0));
    ASSERT_TRUE(zttest::writeSolidPng(dir / "normal.png", 128, 128, 255));
    ASSERT_TRUE(zttest::writeSolidPng(dir / "reflection.png", 0, 0, 0));
    ZTSharedPtr<ZTMaterial> material = zttest::buildingMaterial(
        "<building-texture>" + dir / "atlas.png" + "</building-texture>" +
        "<building-lightmap>" + dir / "light.png" + "</building-lightmap>" +
        "<building-normalmap>" + dir / "normal.png" + "</building-normalmap>" +
        "<building-reflectionmap>" + dir / "reflection.png" + "</building-reflectionmap>");
    ZTBuildingBinList bins;
    bins.push_back(std::make_unique<ZTBuildingBin>(ZTPath(std::string(ZT_TEST_DATA_DIR) + "/buildings/town.txt"),
                                                   material.get(), true));
    ASSERT_EQ(bins[0]->getNumBuildings(), 9);

    osg::ref_ptr<ZTReaderWriterOptions> options = zttest::buildingOptions();
    osg::ref_ptr<osg::MatrixTransform> town = createBuildings(bins, osg::Matrixd::identity(), options.get());
    std::vector<osg::Geometry*> cells;
    collectCells(town.get(), cells);
    ASSERT_EQ(cells.size(), 6u);
    osg::ref_ptr<DrawCounter> counter = new DrawCounter;
    for (osg::Geometry* cell : cells) cell->setDrawCallback(counter.get());
    gl.setScene(town.get());

    // 2 m a pixel over x and y from -60 to 460, looking down.
    gl.camera()->setViewMatrixAsLookAt(osg::Vec3d(200, 200, 500), osg::Vec3d(200, 200, 0), osg::Vec3d(0, 1, 0));
    gl.camera()->setProjectionMatrixAsOrtho(-260, 260, -260, 260, 1, 1000);

    gl.frame();  // validates the technique
    counter->draws.clear();
    gl.frame();

    // One draw for each cell, with the cell's buildings as instances, in the
    // order the cells were made: by quarter, then in insertion order.
    std::multiset<int> counts;
    for (osg::Geometry* cell : cells) {
        EXPECT_EQ(counter->draws[cell], 1) << cell->getName();
        counts.insert(counter->instances[cell]);
    }
    EXPECT_EQ(counts, (std::multiset<int>{1, 1, 1, 1, 2, 3}));

    const osg::Matrixd toWindow = gl.camera()->getViewMatrix() * gl.camera()->getProjectionMatrix() *
                                  gl.camera()->getViewport()->computeWindowMatrix();
    auto pixelAt = [&](const osg::Vec3d& world) {
        const osg::Vec3d w = world * toWindow;
        return gl.pixel(static_cast<int>(std::floor(w.x())), static_cast<int>(std::floor(w.y())));
    };
    for (const BuildingInstance& b : bins[0]->getBuildings()) {
        // The middle of the roof: the block reaches from its position back
        // along the depth, centred on the width.
        const double angle = b.rotation * 2 * M_PI;
        const osg::Vec3d centre(b.position.x() - std::cos(angle) * b.depth / 2,
                                b.position.y() - std::sin(angle) * b.depth / 2, b.height);
        const osg::Vec4ub seen = pixelAt(centre);
        SCOPED_TRACE(::testing::Message() << "building at " << b.position.x() << ", " << b.position.y() << ": "
                                          << int(seen[0]) << " " << int(seen[1]) << " " << int(seen[2]));
        // The atlas colour (give or take what the mipmaps make of it), at
        // most dimmed by the slope of a roof.
        EXPECT_NEAR(seen[0] / 200.0, seen[1] / 120.0, 0.06);
        EXPECT_NEAR(seen[0] / 200.0, seen[2] / 40.0, 0.1);
        EXPECT_GE(seen[0], 150);
        EXPECT_LE(seen[0], 210);
    }
    // Nothing stands between the buildings.
    for (const osg::Vec3d& empty : {osg::Vec3d(200, 100, 0), osg::Vec3d(120, 300, 0), osg::Vec3d(-50, 450, 0)})
        EXPECT_EQ(pixelAt(empty), osg::Vec4ub(0, 0, 0, 255)) << empty.x() << ", " << empty.y();
}
