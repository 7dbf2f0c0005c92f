// The pieces of the VirtualPlanetBuilder databases our generators write:
// one terrain tile with a geocentric locator, a height field and an inline
// landclass image, and the database file holding the tiles.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include <osg/CoordinateSystemNode>
#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Options>
#include <osgDB/WriteFile>
#include <osgTerrain/Layer>
#include <osgTerrain/Locator>
#include <osgTerrain/Terrain>
#include <osgTerrain/TerrainTile>

namespace vpbdb {

constexpr double DEG = 0.017453292519943295;

// A tile of the extent west to east, south to north (degrees): a height
// field of `heights` x `heights` posts with a skirt of `skirt` metres, the
// height of post (column, row) from `height`, and a landclass image of
// `pixels` x `pixels` whose pixel (column, row) holds `landclass` in its red
// channel (as value / 255).
inline osg::ref_ptr<osgTerrain::TerrainTile> makeTile(const osgTerrain::TileID& id, double west, double south,
                                                      double east, double north, int heights, float skirt,
                                                      const std::function<float(int, int)>& height, int pixels,
                                                      const std::function<unsigned char(int, int)>& landclass)
{
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
    locator->setEllipsoidModel(new osg::EllipsoidModel);
    locator->setTransformAsExtents(west * DEG, south * DEG, east * DEG, north * DEG);

    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(heights, heights);
    field->setSkirtHeight(skirt);
    for (int r = 0; r < heights; ++r)
        for (int c = 0; c < heights; ++c) field->setHeight(c, r, height(c, r));
    osg::ref_ptr<osgTerrain::HeightFieldLayer> elevation = new osgTerrain::HeightFieldLayer(field.get());
    elevation->setLocator(locator.get());
    elevation->setName("elevation");

    osg::ref_ptr<osg::Image> classes = new osg::Image;
    classes->allocateImage(pixels, pixels, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int r = 0; r < pixels; ++r)
        for (int c = 0; c < pixels; ++c) {
            unsigned char* p = classes->data(c, r);
            p[0] = landclass(c, r);
            p[1] = p[2] = 0;
        }
    osg::ref_ptr<osgTerrain::ImageLayer> colour = new osgTerrain::ImageLayer(classes.get());
    colour->setLocator(locator.get());
    colour->setName("landclass");

    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setTileID(id);
    tile->setLocator(locator.get());
    tile->setElevationLayer(elevation.get());
    tile->setColorLayer(0, colour.get());
    return tile;
}

// Writes the tiles as one terrain with equalized boundaries, the landclass
// images inside the file; false (after a message naming `program`) when
// the file cannot be written.
inline bool writeDatabase(const std::vector<osg::ref_ptr<osgTerrain::TerrainTile>>& tiles, const char* path,
                          const char* program)
{
    osg::ref_ptr<osgTerrain::Terrain> terrain = new osgTerrain::Terrain;
    terrain->setEqualizeBoundaries(true);
    for (const auto& tile : tiles) terrain->addChild(tile.get());
    osg::ref_ptr<osgDB::Options> inlineImages = new osgDB::Options("WriteImageHint=IncludeData");
    if (!osgDB::writeNodeFile(*terrain, path, inlineImages.get())) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, path);
        return false;
    }
    return true;
}

} // namespace vpbdb
