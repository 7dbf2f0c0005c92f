// Process-wide rendering feature settings: texture compression, maximum
// texture size, the DDS texture cache, anisotropy, the light geometry switch
// and the terrain settings. Programs set them at start-up; the image reader,
// the load policies, the texture builders and the scenery code read them at
// every load, without a lock.
//
//   ZTRenderFeatures::instance()->setTextureCompression(0);
//   int aniso = ZTRenderFeatures::getTextureAnisotropy();
#pragma once

#include <cstdint>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace osg {
class Texture;
}

class ZTRenderFeatures : public ZTReferenced {
public:
    // The process-wide settings, made with the defaults on the first call
    // (once, whatever the number of threads asking).
    static ZTRenderFeatures* instance();

    virtual ~ZTRenderFeatures();

    // Texture compression of textures built at run time: 1 ARB compression,
    // 2 DXT1, 3 DXT3, 4 DXT5, anything else none. Default 1.
    int32_t getTextureCompression() const { return _textureCompression; }
    void setTextureCompression(int32_t mode) { _textureCompression = mode; }

    // The largest texture width or height. Default 4096.
    int32_t getMaxTextureSize() const { return _maxTextureSize; }
    void setMaxTextureSize(int32_t size) { _maxTextureSize = size; }

    // The DDS texture cache: its directory (empty by default), whether it
    // converts opaque and translucent images (both on), whether it is used
    // at all (off).
    const ZTPath& getTextureCachePath() const { return _textureCachePath; }
    void setTextureCachePath(const ZTPath& path) { _textureCachePath = path; }
    bool getTextureCacheCompress() const { return _textureCacheCompress; }
    void setTextureCacheCompress(bool on) { _textureCacheCompress = on; }
    bool getTextureCacheCompressTransparent() const { return _textureCacheCompressTransparent; }
    void setTextureCacheCompressTransparent(bool on) { _textureCacheCompressTransparent = on; }
    bool getTextureCacheActive() const { return _textureCacheActive; }
    void setTextureCacheActive(bool on) { _textureCacheActive = on; }

    // Light points drawn as triangles (on) or as points.
    bool getLightsAsTriangles() const { return _lightsAsTriangles; }
    void setLightsAsTriangles(bool on) { _lightsAsTriangles = on; }

    // The maximum anisotropy of textures built by effects, materials and
    // scenery code (default 1). Static: both go through instance().
    static int32_t getTextureAnisotropy();
    static void setTextureAnisotropy(int32_t anisotropy);

    // The VirtualPlanetBuilder terrain switch (off by default).
    bool getVPBActive() const { return _vpbTerrain; }
    void setVPBActive(bool on) { _vpbTerrain = on; }

    // Terrain mesh settings. The mesh parameter (the constraint gap, in
    // metres) goes with the vertical scale to the terrain mesh builder; the
    // sample ratio and vertical scale to osgTerrain::Terrain. Nothing in the
    // programs sets them; they start neutral: ratio and scale 1, gap 0.
    float getTerrainMeshParameter() const { return _terrainMeshParameter; }
    void setTerrainMeshParameter(float value) { _terrainMeshParameter = value; }
    float getTerrainSampleRatio() const { return _terrainSampleRatio; }
    void setTerrainSampleRatio(float value) { _terrainSampleRatio = value; }
    float getTerrainVerticalScale() const { return _terrainVerticalScale; }
    void setTerrainVerticalScale(float value) { _terrainVerticalScale = value; }

    // Sets the texture's internal format mode: the image's own format when
    // the texture cache is active and compresses; else by the compression
    // setting (1 ARB, 2 DXT1, 3 DXT3, 4 DXT5, else the image's format).
    void applyTextureCompression(osg::Texture* texture) const;

protected:
    ZTRenderFeatures();

private:
    int32_t _textureCompression = 1;
    int32_t _maxTextureSize = 4096;
    ZTPath _textureCachePath;
    bool _textureCacheCompress = true;
    bool _textureCacheCompressTransparent = true;
    bool _textureCacheActive = false;
    bool _lightsAsTriangles = true;
    int32_t _textureAnisotropy = 1;
    bool _vpbTerrain = false;
    float _terrainMeshParameter = 0.0f;
    float _terrainSampleRatio = 1.0f;
    float _terrainVerticalScale = 1.0f;
};
