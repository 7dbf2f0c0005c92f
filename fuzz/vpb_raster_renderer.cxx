// The coastline raster of one fixed tile from arbitrary input: the first
// eight bytes are the raster size and the coastline width (as the property
// tree would hand them over, any value), the rest a coastline list file.
// Whatever comes in, the renderer returns a texture and stays inside its
// raster.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <osg/CoordinateSystemNode>
#include <osg/Math>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/tgdb/VPBRasterRenderer.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char name[] = "/tmp/zt-fuzz-raster-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    static osg::ref_ptr<osgTerrain::TerrainTile> tile = [] {
        osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
        locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
        locator->setEllipsoidModel(new osg::EllipsoidModel);
        locator->setTransformAsExtents(osg::DegreesToRadians(10.01), osg::DegreesToRadians(50.01),
                                       osg::DegreesToRadians(10.06), osg::DegreesToRadians(50.06));
        osg::ref_ptr<osgTerrain::TerrainTile> t = new osgTerrain::TerrainTile;
        t->setLocator(locator.get());
        t->setTileID(osgTerrain::TileID(6, 0, 0));
        return t;
    }();
    if (size < 8) return 0;
    int32_t rasterSize;
    float width;
    std::memcpy(&rasterSize, data, 4);
    std::memcpy(&width, data + 4, 4);
    // Keep the runs short: sizes beyond 256 only change the run time.
    if (rasterSize > 256) rasterSize %= 257;

    const std::string path = dir + "/coast.txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 8, 1, size - 8, f);
        std::fclose(f);
    }
    osg::Vec3d centre;
    tile->getLocator()->convertLocalToModel(osg::Vec3d(0.5, 0.5, 0), centre);
    const ZTBucket bucket(ZTGeodesy::cartToGeod(ZTVec3<double>(centre.x(), centre.y(), centre.z())));
    zentor::VPBRasterRenderer::addCoastlineList(bucket, {new zentor::CoastlineBin(ZTPath(path))});

    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    root->setIntValue("/sim/rendering/static-lod/water-texture-size", rasterSize);
    root->setFloatValue("/sim/rendering/static-lod/coastline-width", width);
    zentor::VPBRasterRenderer renderer(root.get(), tile, centre, 3600, 5600);
    if (!renderer.generateTexture()) __builtin_trap();
    return 0;
}
