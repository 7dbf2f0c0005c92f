// Orthophotos: aerial images laid over the terrain, each an osg::Texture2D
// with the geographic rectangle it covers.
//
//   osg::ref_ptr<Orthophoto> photo = Orthophoto::fromBucket(bucket, sceneryPaths);
//   OrthophotoManager::instance()->registerOrthophoto(bucket.gen_index(), photo);
//   osg::ref_ptr<Orthophoto> found = OrthophotoManager::instance()->getOrthophoto(vertices, center);
//   ZTVec2<float> st = found->getBounds().getTexCoord(geod);
//
// Rectangles keep the longitudes on both sides of the prime meridian apart
// so that they can span the antimeridian. The manager holds orthophotos
// weakly, keyed by tile index, and may be used from several threads.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <osg/Referenced>
#include <osg/Texture2D>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/math/ZTGeod.hxx>
#include <zentor/math/ZTVec2.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/misc/ZTPath.hxx>

namespace zentor {

// A rectangle of longitudes and latitudes (degrees). States: 0 only
// longitudes of 0 or more, 1 only negative ones, 2 both across the prime
// meridian, 3 both across the antimeridian, 4 invalid (no point yet).
class OrthophotoBounds {
public:
    static OrthophotoBounds fromBucket(const ZTBucket& bucket);

    void expandToInclude(double lon, double lat);
    void expandToInclude(const OrthophotoBounds& other);

    double getWidth() const;
    double getHeight() const { return _maxLat - _minLat; }
    // Degrees from this western edge to the other's western edge.
    double getLonOffset(const OrthophotoBounds& other) const;
    // This maximum latitude less the other's.
    double getLatOffset(const OrthophotoBounds& other) const { return _maxLat - other._maxLat; }
    // (s, t) of a position (radians): s from the western edge, t from the
    // northern one; not clamped.
    ZTVec2<float> getTexCoord(const ZTGeod& position) const;

    int32_t getState() const { return _state; }
    bool isValid() const { return _state != 4; }
    double getMinNegLon() const { return _minNegLon; }
    double getMinPosLon() const { return _minPosLon; }
    double getMaxNegLon() const { return _maxNegLon; }
    double getMaxPosLon() const { return _maxPosLon; }
    double getMinLat() const { return _minLat; }
    double getMaxLat() const { return _maxLat; }

private:
    void updateState();

    double _minNegLon = std::numeric_limits<double>::max();
    double _minPosLon = std::numeric_limits<double>::max();
    double _maxNegLon = -std::numeric_limits<double>::max();
    double _maxPosLon = -std::numeric_limits<double>::max();
    double _minLat = std::numeric_limits<double>::max();
    double _maxLat = -std::numeric_limits<double>::max();
    int32_t _state = 4;
};

class Orthophoto : public osg::Referenced {
public:
    // Composites larger than this on a side are refused.
    static constexpr int MAX_COMPOSITE_SIZE = 65536;
    // Composites whose image would take more bytes than this are built at a
    // whole fraction of the first orthophoto's resolution instead (its
    // texture is brought to the maximum texture size in any case).
    static constexpr double MAX_COMPOSITE_BYTES = 268435456.0;

    Orthophoto(osg::Texture2D* texture, const OrthophotoBounds& bounds);
    // The composite of several orthophotos at the resolution of the first.
    // A composite whose bounds are invalid or whose size is not finite, not
    // positive or above MAX_COMPOSITE_SIZE a side is refused with a message
    // (terrain class, alert) before anything is allocated: it has no texture.
    // One beyond MAX_COMPOSITE_BYTES is built at 1/k of that resolution, k
    // the smallest whole number that brings it within, with a warning
    // (terrain class).
    explicit Orthophoto(const std::vector<osg::ref_ptr<Orthophoto>>& orthophotos);

    // The orthophoto of a tile from the first scenery directory that holds
    // Orthophotos/<base path>/<index>.dds or .png, or null.
    static osg::ref_ptr<Orthophoto> fromBucket(const ZTBucket& bucket, const PathList& sceneryPaths);

    // The size brought within the maximum texture size: width and height
    // divided by the smallest whole factor that brings the width to `max` or
    // less, then again for the height.
    static void fitToTextureSize(int& width, int& height, int max);

    osg::Texture2D* getTexture() const { return _texture.get(); }
    const OrthophotoBounds& getBounds() const { return _bounds; }

protected:
    ~Orthophoto() override;

private:
    osg::ref_ptr<osg::Texture2D> _texture;
    OrthophotoBounds _bounds;
};

class OrthophotoManager : public osg::Referenced {
public:
    static OrthophotoManager* instance();

    // Replaces the entry (logging when a living orthophoto is replaced or
    // the orthophoto is null).
    void registerOrthophoto(int32_t bucketIndex, const osg::ref_ptr<Orthophoto>& orthophoto);
    osg::ref_ptr<Orthophoto> getOrthophoto(int32_t bucketIndex);
    // The orthophoto of the tiles under the vertices (relative to `center`,
    // earth-centred): null, the one tile's own, or a new composite of them
    // in the order found.
    osg::ref_ptr<Orthophoto> getOrthophoto(const std::vector<ZTVec3<double>>& vertices,
                                           const ZTVec3<double>& center);

    // The entries made so far, empty ones included (look-ups make them too).
    std::size_t getNumEntries();

    OrthophotoManager() = default;

protected:
    ~OrthophotoManager() override;

private:
    std::mutex _mutex;
    std::unordered_map<int32_t, osg::observer_ptr<Orthophoto>> _orthophotos;
};

} // namespace zentor
