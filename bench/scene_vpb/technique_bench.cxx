// Building one 65 x 65 terrain tile: our VirtualPlanetBuilder technique's
// init against osgTerrain::GeometryTechnique's on the same tile.
#include <osg/Shape>
#include <osgTerrain/GeometryTechnique>
#include <osgTerrain/Layer>
#include <osgTerrain/Locator>
#include <osgTerrain/TerrainTile>

#include <zentor/scene/tgdb/VPBTechnique.hxx>

#include <bench/support/ratio_reporter.hxx>

namespace {

// Called once for each technique, and gives equal tiles because the heights come from a formula.
osg::ref_ptr<osgTerrain::TerrainTile> makeTile()
{
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
    locator->setEllipsoidModel(new osg::EllipsoidModel);
    // Extents of a geocentric locator are in radians: the tile starts near 9.7° east, 45.8° north
    // and is 0.0017, about 0.1°, a side.
    locator->setTransformAsExtents(0.17, 0.80, 0.1717, 0.8017);
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(65, 65);
    field->setSkirtHeight(20);
    // Heights run from 100 to 149 in a broken pattern: c = 3, r = 2 gives 100 + 47 = 147.
    for (int r = 0; r < 65; ++r)
        for (int c = 0; c < 65; ++c) field->setHeight(c, r, float(100 + (c * 7 + r * 13) % 50));
    osg::ref_ptr<osgTerrain::HeightFieldLayer> layer = new osgTerrain::HeightFieldLayer(field.get());
    layer->setLocator(locator.get());
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setElevationLayer(layer.get());
    return tile;
}

// The technique has to be attached to the tile before the loop, since init takes its layer from
// there. ALL_DIRTY asks for a complete rebuild in each pass.
template <typename Technique>
void init(benchmark::State& state)
{
    osg::ref_ptr<osgTerrain::TerrainTile> tile = makeTile();
    osg::ref_ptr<Technique> technique = new Technique;
    tile->setTerrainTechnique(technique.get());
    for (auto _ : state) technique->init(osgTerrain::TerrainTile::ALL_DIRTY, false);
}

} // namespace

BENCHMARK_TEMPLATE(init, zentor::VPBTechnique)->Name("tileInit/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(init, osgTerrain::GeometryTechnique)->Name("tileInit/osgTerrain")->Unit(benchmark::kMillisecond);
