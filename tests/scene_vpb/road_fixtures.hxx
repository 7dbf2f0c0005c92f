// Fixtures of the road tests: geocentric VirtualPlanetBuilder tiles flat at
// 100 m near 10 E, 50 N, built by a technique whose material library holds
// one road material "Road", and bins of roads and coastlines made in code.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <osg/CoordinateSystemNode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgTerrain/Layer>
#include <osgTerrain/Terrain>
#include <osgTerrain/TerrainTile>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/temp_dir.hxx>

namespace zttest {

inline osg::Vec3d roadPoint(double lon, double lat)
{
    const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, 0));
    return osg::Vec3d(c.x(), c.y(), c.z());
}

// The fixtures' files, in a folder of this test process: CTest runs the
// tests of one program side by side, each in a process of its own.
inline const TempDir& fixtureDir()
{
    static const TempDir dir{"zt-road-fixtures"};
    return dir;
}

// An empty list file.
inline ZTPath emptyListFile()
{
    static const std::string empty = fixtureDir().write("empty.txt", "");
    return ZTPath(empty);
}

// A bin of the given roads (read from an empty list file).
inline osg::ref_ptr<zentor::LineFeatureBin> roadBin(const std::string& material,
                                                    std::vector<zentor::LineFeatureBin::LineFeature> roads)
{
    osg::ref_ptr<zentor::LineFeatureBin> bin = new zentor::LineFeatureBin(emptyListFile(), material);
    bin->features = std::move(roads);
    return bin;
}

// A bin of the given coastlines (read from an empty list file).
inline osg::ref_ptr<zentor::CoastlineBin> coastlineBin(std::vector<zentor::CoastlineBin::Coastline> coastlines)
{
    osg::ref_ptr<zentor::CoastlineBin> bin = new zentor::CoastlineBin(emptyListFile());
    bin->features = std::move(coastlines);
    return bin;
}

// Options whose "/sim/rendering/static-lod" draws roads from the level
// `lowest` on, wider than widths[i] at level i.
inline osg::ref_ptr<zentor::ZTReaderWriterOptions> roadSettings(const std::vector<float>& widths, int lowest = 6)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTPropertyNode* lod = root->getNode("/sim/rendering/static-lod", true);
    lod->setIntValue("line-features-lod-level", lowest);
    for (std::size_t i = 0; i < widths.size(); ++i)
        lod->getChild("lod-level", static_cast<int>(i), true)->setFloatValue("line-features-min-width", widths[i]);
    options->setPropertyRoot(root.get());
    return options;
}

// Road settings for tiles up to the level (roads wider than 1 m) and a
// material library of one region holding "Road" (ysize 20, lights every
// 10 m).
inline osg::ref_ptr<zentor::ZTReaderWriterOptions> roadOptions(int level)
{
    static const std::string file =
        fixtureDir().write("materials.xml", "<?xml version=\"1.0\"?><PropertyList><region><name>roads</name>"
                                            "<material><name>Road</name><ysize>20</ysize>"
                                            "<light-edge-spacing-m>10</light-edge-spacing-m></material>"
                                            "</region></PropertyList>");
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
        roadSettings(std::vector<float>(static_cast<std::size_t>(level) + 1, 1.0f));
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    lib->load(ZTPath(ZT_DATA_DIR), ZTPath(file), options->getPropertyRoot());
    options->setMaterialLib(lib.get());
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    return options;
}

// Tile x of a row of 0.02-degree tiles from 10 E, 50 N, flat at 100 m,
// with a VPBTechnique of the options; in the terrain when one is given.
inline osg::ref_ptr<osgTerrain::TerrainTile> geocentricTile(int level, int x, const zentor::ZTReaderWriterOptions* options,
                                                            osgTerrain::Terrain* terrain = nullptr)
{
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(17, 17);
    for (unsigned r = 0; r < 17; ++r)
        for (unsigned c = 0; c < 17; ++c) field->setHeight(c, r, 100);
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
    locator->setEllipsoidModel(new osg::EllipsoidModel);
    const double west = 10.0 + 0.02 * x;
    locator->setTransformAsExtents(osg::DegreesToRadians(west), osg::DegreesToRadians(50.0),
                                   osg::DegreesToRadians(west + 0.02), osg::DegreesToRadians(50.02));
    osg::ref_ptr<osgTerrain::HeightFieldLayer> layer = new osgTerrain::HeightFieldLayer(field.get());
    layer->setLocator(locator.get());
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setTileID(osgTerrain::TileID(level, x, 0));
    tile->setElevationLayer(layer.get());
    if (terrain) {
        terrain->addChild(tile.get());
        tile->setTerrain(terrain);
    }
    tile->setTerrainTechnique(new zentor::VPBTechnique(options, "tq_roads.osgb"));
    return tile;
}

// The flat test tile: 1000 m square, its centre straight above the earth's
// centre on the z axis, so that up is +z and local x, y are metres. Its
// mesh is two triangles split along y = x.
constexpr double kFlatTileRadius = 6378137.0;
const osg::Vec3d kFlatTileCentre(0, 0, kFlatTileRadius);

inline osg::ref_ptr<zentor::BufferData> flatBuffer()
{
    osg::ref_ptr<zentor::BufferData> buffer = new zentor::BufferData;
    buffer->transform = new osg::MatrixTransform(osg::Matrixd::translate(kFlatTileCentre));
    buffer->masterLocator = new osgTerrain::Locator;
    buffer->masterLocator->setCoordinateSystemType(osgTerrain::Locator::PROJECTED);
    buffer->masterLocator->setTransform(osg::Matrixd::scale(1000, 1000, 1) *
                                        osg::Matrixd::translate(-500, -500, kFlatTileRadius));
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (const osg::Vec3 p : {osg::Vec3(-500, -500, 0), osg::Vec3(500, -500, 0), osg::Vec3(500, 500, 0),
                              osg::Vec3(-500, -500, 0), osg::Vec3(500, 500, 0), osg::Vec3(-500, 500, 0)})
        v->push_back(p);
    buffer->landGeometry = new osg::Geometry;
    buffer->landGeometry->setVertexArray(v.get());
    buffer->landGeometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 6));
    return buffer;
}

// The bucket of the flat tile's centre.
inline const ZTBucket& flatBucket()
{
    static const ZTBucket bucket(
        ZTGeodesy::cartToGeod(ZTVec3<double>(kFlatTileCentre.x(), kFlatTileCentre.y(), kFlatTileCentre.z())));
    return bucket;
}

inline zentor::VPBTechnique* technique(osgTerrain::TerrainTile* tile)
{
    return static_cast<zentor::VPBTechnique*>(tile->getTerrainTechnique());
}

} // namespace zttest
