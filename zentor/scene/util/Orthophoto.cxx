/*
 * Loads aerial images for terrain tiles, places them by longitude and latitude, and joins several
 * into one texture. An image read for a tile becomes a texture with the tile's rectangle, and the
 * manager keeps it weakly under the tile index, so its user has to hold the strong reference. A
 * look-up by vertices maps them to tiles, gathers the orthophotos still alive and, for two or
 * more, builds a composite on the pixel grid of the first. Rectangles grow point by point, and the
 * state recomputed after each point decides how widths, offsets and texture coordinates are
 * measured.
 */
#include <zentor/scene/util/Orthophoto.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/util/ImageUtils.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

namespace zentor {

namespace {

osg::ref_ptr<osg::Texture2D> makeTexture(osg::Image* image)
{
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
    // Clamping keeps filtering at a border from blending in pixels of the opposite border.
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    texture->setMaxAnisotropy(static_cast<float>(ZTRenderFeatures::getTextureAnisotropy()));
    return texture;
}

// Replaces the image by a bilinear resampling to width x height; false (and
// the image unchanged) when that cannot be done.
bool resizeInPlace(osg::ref_ptr<osg::Image>& image, int width, int height)
{
    osg::ref_ptr<osg::Image> scaled;
    if (width <= 0 || height <= 0 ||
        !ImageUtils::resizeImage(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height), scaled, 0,
                                 true))
        return false;
    // Only the caller's pointer moves to the new image, and only after success.
    image = scaled;
    return true;
}

osg::ref_ptr<osg::Image> readImage(const ZTPath& path)
{
    // A missing file gives null without asking the reader, so that fromBucket() can try the next
    // name.
    if (!path.exists()) return nullptr;
    return osgDB::readRefImageFile(path.utf8Str(), osgDB::Registry::instance()->getOptions());
}

osg::Image* imageOf(const Orthophoto* photo)
{
    // Null when the photo, its texture or its image is missing. The pointer is borrowed: the
    // texture owns the image.
    return photo && photo->getTexture() ? photo->getTexture()->getImage() : nullptr;
}

} // namespace

// --- bounds ----------------------------------------------------------------------------

OrthophotoBounds OrthophotoBounds::fromBucket(const ZTBucket& bucket)
{
    OrthophotoBounds bounds;
    // Two opposite corners, half a size from the centre, are enough. A tile centred at 8.125,
    // 47.0625 that is 0.25 wide and 0.125 high gives 8 to 8.25 and 47 to 47.125, which is state 0.
    const double lon = bucket.get_center_lon(), lat = bucket.get_center_lat();
    const double w = bucket.get_width() / 2, h = bucket.get_height() / 2;
    bounds.expandToInclude(lon - w, lat - h);
    bounds.expandToInclude(lon + w, lat + h);
    return bounds;
}

void OrthophotoBounds::updateState()
{
    // A side without a point still has its minimum at the largest double and its maximum at the
    // lowest, so its test fails.
    const bool positive = _minPosLon <= 180 && _maxPosLon >= 0;
    const bool negative = _minNegLon < 0 && _maxNegLon >= -180;
    // With points on both sides, the span across the prime meridian decides. From -1 to 2 it is 2
    // - (-1) = 3, hence state 2; with 179 and -179 it is 358, so the rectangle is taken to cross
    // the antimeridian, state 3. A span of exactly 180 also gives 3.
    if (positive && negative)
        _state = _maxPosLon - _minNegLon < 180 ? 2 : 3;
    else if (positive)
        _state = 0;
    else if (negative)
        _state = 1;
    else
        _state = 4;
}

void OrthophotoBounds::expandToInclude(double lon, double lat)
{
    // Longitude 0 belongs to the positive side, so a tile from -0.25 to 0 has points on both sides
    // and gets state 2, with a width of 0 - (-0.25) = 0.25.
    if (lon >= 0) {
        if (lon < _minPosLon) _minPosLon = lon;
        if (lon > _maxPosLon) _maxPosLon = lon;
    } else {
        if (lon < _minNegLon) _minNegLon = lon;
        if (lon > _maxNegLon) _maxNegLon = lon;
    }
    if (lat < _minLat) _minLat = lat;
    if (lat > _maxLat) _maxLat = lat;
    // The state has to follow each change of the edges, since the measuring methods pick their
    // fields by it alone.
    updateState();
}

void OrthophotoBounds::expandToInclude(const OrthophotoBounds& other)
{
    // Reduces the other rectangle to its western and eastern edge, then adds these as two corners.
    // In state 3 west is the positive longitude, for example 179.75, and east the negative one,
    // -179.75. An invalid rectangle leaves this one as it was.
    double west = 0, east = 0;
    switch (other._state) {
    case 0: west = other._minPosLon; east = other._maxPosLon; break;
    case 1: west = other._minNegLon; east = other._maxNegLon; break;
    case 2: west = other._minNegLon; east = other._maxPosLon; break;
    case 3: west = other._minPosLon; east = other._maxNegLon; break;
    default:
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "OrthophotoBounds::absorb: Data in bounds to absorb is invalid. Aborting.");
        return;
    }
    expandToInclude(west, other._minLat);
    expandToInclude(east, other._maxLat);
}

double OrthophotoBounds::getWidth() const
{
    switch (_state) {
    case 0: return _maxPosLon - _minPosLon;
    case 1: return _maxNegLon - _minNegLon;
    case 2: return _maxPosLon - _minNegLon;
    // Adds the stretch up to 180 and the stretch from -180 on: 179.5 to -179.75 gives 0.5 + 0.25 =
    // 0.75.
    case 3: return (180 - _minPosLon) + (_maxNegLon + 180);
    default:
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "OrthophotoBounds::getWidth: My data is invalid. Returning 0.");
        return 0;
    }
}

double OrthophotoBounds::getLonOffset(const OrthophotoBounds& other) const
{
    // The pairings that can be measured return from inside the switch; whatever leaves it has set
    // a reason for the log.
    const char* reason = nullptr;
    switch (_state) {
    case 0:
        if (other._state == 0) return other._minPosLon - _minPosLon;
        reason = "I'm not in the same hemisphere as other.";
        break;
    case 1:
        if (other._state == 1) return other._minNegLon - _minNegLon;
        reason = "I'm not in the same hemisphere as other.";
        break;
    case 2:
        // The western edge is the negative one here: from -1 to another rectangle starting at 0.5
        // the offset is 1.5.
        if (other._state == 0) return other._minPosLon - _minNegLon;
        if (other._state == 1 || other._state == 2) return other._minNegLon - _minNegLon;
        reason = "I'm not in the same hemisphere as other";
        break;
    case 3:
        if (other._state == 0 || other._state == 3) return other._minPosLon - _minPosLon;
        // The other lies wholly beyond the antimeridian, so the offset runs through 180: from
        // 179.5 to -179.75 it is 0.5 + 0.25 = 0.75.
        if (other._state == 1) return (180 - _minPosLon) + (other._minNegLon + 180);
        reason = "Other has invalid data.";
        break;
    default:
        reason = "My data is invalid.";
        break;
    }
    ZT_LOG(ZT_TERRAIN, ZT_ALERT, "OrthophotoBounds::getLonOffset: " << reason << " Returning 0.");
    return 0;
}

ZTVec2<float> OrthophotoBounds::getTexCoord(const ZTGeod& position) const
{
    // Positions come in radians, the edges are in degrees.
    const double lon = position.getLongitudeRad() * RAD_TO_DEG;
    const double lat = position.getLatitudeRad() * RAD_TO_DEG;
    const double w = getWidth();
    double s = 0;
    switch (_state) {
    case 0: s = (lon - _minPosLon) / w; break;
    case 1:
    case 2: s = (lon - _minNegLon) / w; break;
    // Negative longitudes continue past 180. With the western edge at 179.5 and a width of 0.75,
    // longitude -179.875 gives (0.5 + 0.125) / 0.75, about 0.83.
    case 3: s = lon >= 0 ? (lon - _minPosLon) / w : ((180 - _minPosLon) + (lon + 180)) / w; break;
    default: ZT_LOG(ZT_TERRAIN, ZT_ALERT, "OrthophotoBounds::getTexCoord: My data is invalid."); break;
    }
    // t is 0 at the northern edge and grows southwards, which fits images whose first row is the
    // northern one.
    const double t = (_maxLat - lat) / (_maxLat - _minLat);
    return ZTVec2<float>(static_cast<float>(s), static_cast<float>(t));
}

// --- orthophotos -----------------------------------------------------------------------

Orthophoto::Orthophoto(osg::Texture2D* texture, const OrthophotoBounds& bounds)
    : _texture(texture), _bounds(bounds)
{
}

Orthophoto::~Orthophoto() = default;

void Orthophoto::fitToTextureSize(int& width, int& height, int max)
{
    // Without a positive limit the size stays as it is.
    if (max <= 0) return;
    if (width > max) {
        // The quotient is rounded up, and both sides are divided by it to keep the proportions.
        // For 5000 x 3000 and a limit of 2048 the factor is 7047 / 2048 = 3, which gives 1666 x
        // 1000; the height then needs no second division.
        const int factor = (width + max - 1) / max;
        width /= factor;
        height /= factor;
    }
    if (height > max) {
        const int factor = (height + max - 1) / max;
        width /= factor;
        height /= factor;
    }
}

Orthophoto::Orthophoto(const std::vector<osg::ref_ptr<Orthophoto>>& orthophotos)
{
    for (const osg::ref_ptr<Orthophoto>& member : orthophotos)
        if (member) _bounds.expandToInclude(member->getBounds());

    // The first member sets the resolution, pixel format and data type of the whole composite, so
    // nothing can be built without its image.
    const Orthophoto* first = orthophotos.empty() ? nullptr : orthophotos.front().get();
    const osg::Image* firstImage = imageOf(first);
    if (!_bounds.isValid() || !firstImage) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Composite orthophoto refused: "
                                         << (firstImage ? "its bounds are invalid" : "its first part has no image"));
        return;
    }

    // Pixels per degree of longitude and latitude, from the first member.
    double c = firstImage->s() / first->getBounds().getWidth();
    double d = firstImage->t() / first->getBounds().getHeight();
    double width = _bounds.getWidth() * c, height = _bounds.getHeight() * d;
    // Tested while still floating point: a first member of zero width makes the scale infinite,
    // and converting such a value, or one too large, to int is undefined.
    if (!std::isfinite(width) || !std::isfinite(height) || std::trunc(width) <= 0 || std::trunc(height) <= 0 ||
        width > MAX_COMPOSITE_SIZE || height > MAX_COMPOSITE_SIZE) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Composite orthophoto refused: its size " << width << " x " << height << " pixels is not between 1 and "
                                                         << MAX_COMPOSITE_SIZE << " a side");
        return;
    }
    // The bytes of a composite of 1/k of the resolution.
    const double pixelBytes = std::max(1, firstImage->r()) *
                              osg::Image::computePixelSizeInBits(firstImage->getPixelFormat(), firstImage->getDataType()) /
                              8.0;
    // Truncates as the final size does. The pixel size can be a fraction, such as 0.5 bytes for
    // DXT1. At 4 bytes, 20000 x 10000 pixels take 800,000,000 bytes, too many; k = 2 gives
    // 200,000,000, which fits. Width and height are captured by reference, so the search for k has
    // to end before they are recomputed below.
    auto bytesAt = [&](int k) { return std::trunc(width / k) * std::trunc(height / k) * pixelBytes; };
    int k = 1;
    while (bytesAt(k) > MAX_COMPOSITE_BYTES) ++k;
    if (k > 1) {
        ZT_LOG_REFUSAL(ZT_TERRAIN, "",
               "Composite orthophoto of " << std::trunc(width) << " x " << std::trunc(height) << " pixels exceeds the "
                                          << MAX_COMPOSITE_BYTES << " bytes a composite may take; it is built at 1/" << k
                                          << " of the resolution");
        // The scales shrink along with the size, because the members are resized and placed by
        // them further down.
        c /= k;
        d /= k;
        width = _bounds.getWidth() * c;
        height = _bounds.getHeight() * d;
    }
    // Truncation must not leave a side of 0.
    const int W = std::max(1, static_cast<int>(width)), H = std::max(1, static_cast<int>(height));

    osg::ref_ptr<osg::Image> composite = new osg::Image;
    composite->allocateImage(W, H, firstImage->r(), firstImage->getPixelFormat(), firstImage->getDataType(),
                             firstImage->getPacking());
    // As with the refusals above, returning here leaves the texture null, which getOrthophoto()
    // tests for.
    if (!composite->data()) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Composite orthophoto refused: " << W << " x " << H << " pixels cannot be allocated");
        return;
    }
    // Areas that no member covers stay zero instead of showing uninitialised memory.
    std::memset(composite->data(), 0, composite->getTotalSizeInBytes());

    for (const osg::ref_ptr<Orthophoto>& member : orthophotos) {
        // A local reference, so that scaling or converting replaces the image here and not in the
        // member's own texture.
        osg::ref_ptr<osg::Image> image = imageOf(member.get());
        // Also skips null members. One without an image has still widened the bounds, so its area
        // stays zero.
        if (!image) continue;
        const OrthophotoBounds& bounds = member->getBounds();
        // The size this member must have on the common grid. A first image of 2048 pixels over
        // 0.25 degrees makes c 8192; at k = 2 it is 4096, and a member 0.25 degrees wide must have
        // 1024 columns.
        const int expectedWidth = static_cast<int>(bounds.getWidth() * c);
        const int expectedHeight = static_cast<int>(bounds.getHeight() * d);
        if (image->s() != expectedWidth || image->t() != expectedHeight) {
            ZT_LOG(ZT_OSG, ZT_INFO, "Orthophoto resolution mismatch. Automatic scaling will be performed.");
            if (!resizeInPlace(image, expectedWidth, expectedHeight))
                ZT_LOG(ZT_OSG, ZT_ALERT,
                       "Failed to scale part of composite orthophoto. The image on the airport may be distorted.");
        }
        if (image->getPixelFormat() != composite->getPixelFormat() ||
            image->getDataType() != composite->getDataType()) {
            ZT_LOG(ZT_OSG, ZT_INFO,
                   "Pixel format or data type mismatch. Attempting to convert component of composite orthophoto.");
            osg::ref_ptr<osg::Image> converted;
            if (ImageUtils::canConvert(image.get(), composite->getPixelFormat(), composite->getDataType()))
                converted = ImageUtils::convert(image.get(), composite->getPixelFormat(), composite->getDataType());
            if (converted)
                image = converted;
            else
                ZT_LOG(ZT_OSG, ZT_ALERT, "Failed to convert component of composite orthophoto. Part of the image on "
                                         "the airport may be missing.");
        }
        // Places the member by its north-western corner, row 0 being the northern edge. With d at
        // 8192, a member whose top lies 0.125 degrees below the composite's top starts at row
        // 1024.
        const int column = static_cast<int>(_bounds.getLonOffset(bounds) * c);
        const int row = static_cast<int>((_bounds.getMaxLat() - bounds.getMaxLat()) * d);
        composite->copySubImage(column, row, 0, image.get());
    }

    const int maxSize = ZTRenderFeatures::instance()->getMaxTextureSize();
    // Fitted on copies, so that comparing them with W and H tells whether scaling is needed. If
    // the scaling fails, the composite keeps its full size.
    int fittedWidth = W, fittedHeight = H;
    fitToTextureSize(fittedWidth, fittedHeight, maxSize);
    if (fittedWidth != W || fittedHeight != H) {
        ZT_LOG(ZT_OSG, ZT_INFO,
               "Composite orthophoto exceeds the maximum texture size of your GPU. Automatic scaling will be performed.");
        if (!resizeInPlace(composite, fittedWidth, fittedHeight))
            ZT_LOG(ZT_OSG, ZT_ALERT,
                   "Failed to scale composite orthophoto. You may encounter errors due to the oversize texture.");
    }
    _texture = makeTexture(composite.get());
}

osg::ref_ptr<Orthophoto> Orthophoto::fromBucket(const ZTBucket& bucket, const PathList& sceneryPaths)
{
    // The order of the directories is their priority, and within one directory the DDS file wins
    // over the PNG.
    for (const ZTPath& directory : sceneryPaths) {
        ZTPath base = directory / "Orthophotos" / bucket.base_path() / std::to_string(bucket.gen_index());

        const OrthophotoBounds bounds = OrthophotoBounds::fromBucket(bucket);
        // The extension is appended to a copy, as base is needed again for the second name.
        ZTPath dds = base;
        dds.concat(".dds");
        if (osg::ref_ptr<osg::Image> image = readImage(dds)) {
            if (!image->isCompressed())
                ZT_LOG(ZT_OSG, ZT_WARN,
                       "Loading uncompressed DDS orthophoto. This is known to cause problems on some systems.");
            return new Orthophoto(makeTexture(image.get()).get(), bounds);
        }
        ZTPath png = base;
        png.concat(".png");
        if (osg::ref_ptr<osg::Image> image = readImage(png)) {
            // OSG's PNG reader puts the bottom row first. Flipping makes the northern row the
            // first, as getTexCoord() and the composite's row computation expect. The DDS branch
            // uses its rows as they were read.
            image->flipVertical();
            return new Orthophoto(makeTexture(image.get()).get(), bounds);
        }
    }
    return nullptr;
}

// --- manager ---------------------------------------------------------------------------

OrthophotoManager::~OrthophotoManager() = default;

OrthophotoManager* OrthophotoManager::instance()
{
    // Initialised once even when several threads call first; the static reference keeps the
    // manager alive until the program ends.
    static osg::ref_ptr<OrthophotoManager> manager = new OrthophotoManager;
    return manager.get();
}

void OrthophotoManager::registerOrthophoto(int32_t bucketIndex, const osg::ref_ptr<Orthophoto>& orthophoto)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Creates an empty entry when the index is new.
    osg::observer_ptr<Orthophoto>& entry = _orthophotos[bucketIndex];
    osg::ref_ptr<Orthophoto> living;
    // Succeeds only while the earlier orthophoto is alive, so replacing an expired one gives no
    // warning.
    if (entry.lock(living))
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               "OrthophotoManager::registerOrthophoto(): Bucket index " << bucketIndex
                                                                        << " already has a registered orthophoto.");
    if (!orthophoto)
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               "OrthophotoManager::registerOrthophoto(): Registering null orthophoto for bucket index " << bucketIndex);
    // Stores a weak reference, which does not keep the orthophoto alive. A null one empties the
    // entry.
    entry = orthophoto.get();
    ZT_LOG(ZT_TERRAIN, ZT_INFO, "Registered orthophoto for bucket index " << bucketIndex);
}

std::size_t OrthophotoManager::getNumEntries()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _orthophotos.size();
}

osg::ref_ptr<Orthophoto> OrthophotoManager::getOrthophoto(int32_t bucketIndex)
{
    std::lock_guard<std::mutex> lock(_mutex);
    osg::ref_ptr<Orthophoto> living;
    // Takes a strong reference if the orthophoto still exists. An unknown index and an expired
    // entry both give null.
    _orthophotos[bucketIndex].lock(living);
    return living;
}

osg::ref_ptr<Orthophoto> OrthophotoManager::getOrthophoto(const std::vector<ZTVec3<double>>& vertices,
                                                          const ZTVec3<double>& center)
{
    // Holds strong references, so the members survive until the composite is built. That happens
    // after the inner block has released the mutex, and other threads need not wait for the
    // resampling.
    std::vector<osg::ref_ptr<Orthophoto>> members;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<int32_t> seen;
        for (const ZTVec3<double>& vertex : vertices) {
            // The centre is added first, because the conversion to geodetic coordinates needs a
            // full earth-centred position.
            const ZTBucket bucket = ZTBucket::fromGeod(ZTGeodesy::cartToGeod(vertex + center));
            const int32_t index = static_cast<int32_t>(bucket.gen_index());
            // Each tile is looked up once, however many vertices lie on it. The order of first
            // appearance matters: the first living orthophoto sets the composite's resolution and
            // format.
            if (std::find(seen.begin(), seen.end(), index) != seen.end()) continue;
            seen.push_back(index);
            osg::ref_ptr<Orthophoto> living;
            if (_orthophotos[index].lock(living)) members.push_back(living);
        }
    }
    if (members.empty()) return nullptr;
    if (members.size() == 1) return members.front();
    // The composite is not registered, so each call that finds several members builds a new one,
    // which the caller has to keep.
    osg::ref_ptr<Orthophoto> composite = new Orthophoto(members);
    // A refused composite has bounds but no texture; the caller gets null instead.
    if (!composite->getTexture()) return nullptr;
    return composite;
}

} // namespace zentor
