// The coastline raster of a VirtualPlanetBuilder tile: the coastlines that
// STG files queue per scenery tile, drawn as bands of pixels into a square
// RGBA image over the tile (a marker and a solid band on the left of each
// line, a fading band on its right), wrapped in a texture.
//
//   VPBRasterRenderer::addCoastlineList(bucket, bins);      // reader threads
//   VPBRasterRenderer renderer(root, tile, centre, width, height);
//   osg::ref_ptr<osg::Texture2D> texture = renderer.generateTexture();
//
// The queue and the settings are process-wide, each under its own mutex; a
// renderer object works for one tile build on the thread that makes it.
#pragma once

#include <osg/Image>
#include <osg/Texture2D>
#include <osg/Vec3d>
#include <osg/Vec4f>
#include <osg/ref_ptr>
#include <osgTerrain/Locator>
#include <osgTerrain/TerrainTile>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>

namespace zentor {

class VPBRasterRenderer {
public:
    // Settings under "/sim/rendering/static-lod", kept between renderers:
    // each renderer made with a property root reads them again.
    struct Settings {
        int waterTextureSize = 2048;   // "water-texture-size": raster side in pixels
        int coastlineLodLevel = 4;     // "coastline-lod-level": lowest level drawn
        float coastlineWidth = 150.0f; // "coastline-width": metres
    };

    // width and height are the tile's in metres; centre is the tile centre
    // in earth-centred coordinates.
    VPBRasterRenderer(const ZTPropertyNode* propertyRoot, osg::ref_ptr<osgTerrain::TerrainTile> tile,
                      const osg::Vec3d& centre, int width, int height);
    virtual ~VPBRasterRenderer();

    VPBRasterRenderer(const VPBRasterRenderer&) = delete;
    VPBRasterRenderer& operator=(const VPBRasterRenderer&) = delete;

    // The tile's coastline texture; the shared blank texture when the tile
    // gets no raster. Never null.
    virtual osg::ref_ptr<osg::Texture2D> generateTexture();
    // The raster, null when no coastline node lies inside the tile (or the
    // tile or the raster size leaves nothing to draw).
    virtual osg::ref_ptr<osg::Image> generateImage();
    // Draws one coastline (its nodes only) into the raster.
    virtual void addCoastline(osg::Image* image, LineFeatureBin::LineFeature coastline, unsigned size,
                              float diagonal, float width);
    // Keeps the greater of the stored and the new colour (compared on red,
    // green, blue, alpha in turn) at raster position (x, y).
    virtual void writePixel(osg::Image* image, unsigned size, const osg::Vec4f& colour, float x, float y);
    // One cross-section of the band at (x, y); (dx, dy) points to the right
    // of the line, one of them 0 and the other +-1.
    virtual void writeLine(osg::Image* image, unsigned size, float diagonal, float width, float x, float y, int dx,
                           int dy);

    const Settings& getSettings() const { return _settings; }

    // Sets the tile's coastline bins (a tile paged in again replaces its
    // entry); an empty list changes nothing.
    static void addCoastlineList(const ZTBucket& bucket, const CoastlineBinList& list);
    // A copy of the tile's bins.
    static CoastlineBinList getCoastlineList(const ZTBucket& bucket);
    // Empties the tile's entry.
    static void unloadFeatures(const ZTBucket& bucket);
    // The settings the next renderer without property root starts from.
    static Settings getCurrentSettings();
    // The blank 1x1 texture of tiles without raster.
    static osg::ref_ptr<osg::Texture2D> getDefaultTexture();

private:
    osg::ref_ptr<osgTerrain::Locator> _locator;
    osg::ref_ptr<osgTerrain::TerrainTile> _tile;
    osg::Vec3d _centre;
    int _width, _height;
    Settings _settings;
};

} // namespace zentor
