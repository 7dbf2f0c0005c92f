// Terrain tiles made in code for the colour-layer and coastline tests: a
// geocentric tile (extents in degrees) or a projected one (metres), flat,
// with a landclass raster of floats whose red channel holds landclass / 255.
#pragma once

#include <functional>

#include <osg/CoordinateSystemNode>
#include <osg/Image>
#include <osg/Math>
#include <osgTerrain/Layer>
#include <osgTerrain/Locator>
#include <osgTerrain/TerrainTile>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>

namespace vpbtest {

inline osg::ref_ptr<osgTerrain::Locator> geocentricLocator(double lon0, double lat0, double lon1, double lat1)
{
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
    locator->setEllipsoidModel(new osg::EllipsoidModel);
    locator->setTransformAsExtents(osg::DegreesToRadians(lon0), osg::DegreesToRadians(lat0),
                                   osg::DegreesToRadians(lon1), osg::DegreesToRadians(lat1));
    return locator;
}

inline osg::ref_ptr<osgTerrain::Locator> projectedLocator(double size)
{
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setCoordinateSystemType(osgTerrain::Locator::PROJECTED);
    locator->setTransformAsExtents(0, 0, size, size);
    return locator;
}

// Red = landclass(s, t) / 255 (or the value itself when `raw`), green and
// alpha 0, blue as given.
inline osg::ref_ptr<osg::Image> raster(int w, int h, const std::function<float(int, int)>& red, float blue = 0)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, GL_RGBA, GL_FLOAT, 1);
    for (int s = 0; s < w; ++s)
        for (int t = 0; t < h; ++t) image->setColor(osg::Vec4(red(s, t), 0, blue, 0), unsigned(s), unsigned(t), 0);
    return image;
}

inline float landclass(int n) { return float(n) / 255.0f; }

// A flat tile of n x n heights on the locator, with the raster as colour
// layer 0 (none when null) and the VirtualPlanetBuilder technique.
inline osg::ref_ptr<osgTerrain::TerrainTile> tile(osgTerrain::Locator* locator, int n, float height,
                                                  osg::Image* landclassRaster, int level = 5,
                                                  zentor::VPBTechnique* technique = nullptr)
{
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(unsigned(n), unsigned(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) field->setHeight(unsigned(c), unsigned(r), height);
    osg::ref_ptr<osgTerrain::HeightFieldLayer> elevation = new osgTerrain::HeightFieldLayer(field.get());
    elevation->setLocator(locator);
    osg::ref_ptr<osgTerrain::TerrainTile> t = new osgTerrain::TerrainTile;
    t->setLocator(locator);
    t->setTileID(osgTerrain::TileID(level, 0, 0));
    t->setElevationLayer(elevation.get());
    if (landclassRaster) {
        osg::ref_ptr<osgTerrain::ImageLayer> colour = new osgTerrain::ImageLayer(landclassRaster);
        colour->setLocator(locator);
        t->setColorLayer(0, colour.get());
    }
    t->setTerrainTechnique(technique ? technique : new zentor::VPBTechnique);
    return t;
}

inline osg::Vec3d cart(double lonDeg, double latDeg, double elevation = 0)
{
    const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lonDeg, latDeg, elevation));
    return osg::Vec3d(c.x(), c.y(), c.z());
}

} // namespace vpbtest
