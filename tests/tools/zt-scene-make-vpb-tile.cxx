// Writes a VirtualPlanetBuilder tile database of our own with OSG's writer:
// a terrain of two neighbouring tiles at 10.0-10.1° E and 10.1-10.2° E,
// 46.0-46.1° N, with geocentric locators, 17 x 17 height fields at 100 m
// with a skirt, and inline landclass images: the west tile is Grass
// (landclass 1), the east tile Grass in its western half and sea (landclass
// 6, Ocean) in its eastern half.
//
//   zt-scene-make-vpb-tile OUTPUT.osgb    (the name should begin with "tq_")
#include <cstdio>
#include <string>

#include <osg/CoordinateSystemNode>
#include <osg/Image>
#include <osg/Shape>
#include <osgDB/Options>
#include <osgDB/WriteFile>
#include <osgTerrain/Layer>
#include <osgTerrain/Locator>
#include <osgTerrain/Terrain>
#include <osgTerrain/TerrainTile>

namespace {

constexpr double DEG = 0.017453292519943295;
constexpr int SIZE = 17;
constexpr float HEIGHT = 100;

osg::ref_ptr<osgTerrain::TerrainTile> makeTile(int x, double west, bool seaEast)
{
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
    locator->setEllipsoidModel(new osg::EllipsoidModel);
    locator->setTransformAsExtents(west * DEG, 46.0 * DEG, (west + 0.1) * DEG, 46.1 * DEG);

    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(SIZE, SIZE);
    field->setSkirtHeight(20);
    for (int r = 0; r < SIZE; ++r)
        for (int c = 0; c < SIZE; ++c) field->setHeight(c, r, HEIGHT);
    osg::ref_ptr<osgTerrain::HeightFieldLayer> elevation = new osgTerrain::HeightFieldLayer(field.get());
    elevation->setLocator(locator.get());
    elevation->setName("elevation");

    // The landclass number in the red channel, as value / 255.
    osg::ref_ptr<osg::Image> landclass = new osg::Image;
    landclass->allocateImage(16, 16, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            unsigned char* p = landclass->data(c, r);
            p[0] = seaEast && c >= 8 ? 6 : 1;
            p[1] = p[2] = 0;
        }
    osg::ref_ptr<osgTerrain::ImageLayer> colour = new osgTerrain::ImageLayer(landclass.get());
    colour->setLocator(locator.get());
    colour->setName("landclass");

    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setTileID(osgTerrain::TileID(0, x, 0));
    tile->setLocator(locator.get());
    tile->setElevationLayer(elevation.get());
    tile->setColorLayer(0, colour.get());
    return tile;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zt-scene-make-vpb-tile OUTPUT.osgb\n");
        return 2;
    }
    osg::ref_ptr<osgTerrain::Terrain> terrain = new osgTerrain::Terrain;
    terrain->setEqualizeBoundaries(true);
    terrain->addChild(makeTile(0, 10.0, false).get());
    terrain->addChild(makeTile(1, 10.1, true).get());
    // The landclass images go into the file itself.
    osg::ref_ptr<osgDB::Options> inlineImages = new osgDB::Options("WriteImageHint=IncludeData");
    if (!osgDB::writeNodeFile(*terrain, argv[1], inlineImages.get())) {
        std::fprintf(stderr, "zt-scene-make-vpb-tile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
