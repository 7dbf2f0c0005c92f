/*
 * Draws the coastlines queued for a scenery tile into an RGBA raster and hands it out as a
 * texture. Reader threads fill a process-wide map by bucket; generateImage takes the bucket under
 * the tile centre and clips its lines to the tile, addCoastline steps along them in raster units,
 * and writeLine and writePixel paint a cross-section at the steps inside the raster. Where bands
 * overlap the greater colour stays, whatever the order of the lines. Map and settings have a mutex
 * each; generateTexture may take the settings' while holding the map's, and nothing here locks
 * them the other way round.
 */
#include <zentor/scene/tgdb/VPBRasterRenderer.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/tgdb/TileBounds.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

namespace zentor {

namespace {

// One entry per scenery tile: a tile paged in again replaces its bins.
std::mutex g_coastlineListsMutex;
std::map<ZTBucket, CoastlineBinList> g_coastlineLists;

// Guards the three variables below; the constructor holds it while it reads, checks and copies the
// settings.
std::mutex g_settingsMutex;
VPBRasterRenderer::Settings g_settings;
osg::ref_ptr<osg::Texture2D> g_defaultTexture;
// The last bad raster size warned about (the default is a good one).
int g_reportedTextureSize = VPBRasterRenderer::Settings().waterTextureSize;

// Segments longer than this many raster steps are not coastline inside one
// tile; a float counter could not even step along them.
constexpr float kMaxSteps = 16777216.0f;

void applyTextureSettings(osg::Texture2D& texture)
{
    texture.setMaxAnisotropy(16.0f);
    // OSG would otherwise rescale an image to power-of-two sides and mix the codes.
    texture.setResizeNonPowerOfTwoHint(false);
    texture.setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST_MIPMAP_NEAREST);
    // The raster holds codes, not shades: no blending between texels.
    texture.setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    // Without clamping, a lookup at one side could pick up the coastline of the opposite side.
    texture.setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture.setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
}

// Call with the settings mutex held.
void createDefaultTexture()
{
    if (g_defaultTexture) return;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    // The same value as a raster pixel that no line reaches.
    image->setColor(osg::Vec4f(0, 0, 0, 0), 0, 0, 0);
    g_defaultTexture = new osg::Texture2D(image.get());
    applyTextureSettings(*g_defaultTexture);
}

bool validTextureSize(int size) { return size >= 1 && size <= ZTRenderFeatures::instance()->getMaxTextureSize(); }

// The first channel that differs decides. The marker (0, 1, 0, 1) thus beats the solid band (0, 0,
// 1, 1) on green, and the solid band beats a faded (0, 0, 0.5, 0.5) on blue. Equal colours give
// false.
bool greater(const osg::Vec4f& a, const osg::Vec4f& b)
{
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

} // namespace

VPBRasterRenderer::VPBRasterRenderer(const ZTPropertyNode* propertyRoot, osg::ref_ptr<osgTerrain::TerrainTile> tile,
                                     const osg::Vec3d& centre, int width, int height)
    : _tile(std::move(tile)), _centre(centre), _width(width), _height(height)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    createDefaultTexture();
    if (propertyRoot) {
        // The current values serve as defaults, so a property that is not set keeps what an
        // earlier renderer read.
        if (const ZTPropertyNode* lod = propertyRoot->getNode("/sim/rendering/static-lod")) {
            g_settings.waterTextureSize = lod->getIntValue("water-texture-size", g_settings.waterTextureSize);
            g_settings.coastlineLodLevel = lod->getIntValue("coastline-lod-level", g_settings.coastlineLodLevel);
            g_settings.coastlineWidth = lod->getFloatValue("coastline-width", g_settings.coastlineWidth);
        }
    }
    // A renderer is made per tile build, so the same bad size is reported once and not for each
    // tile.
    if (!validTextureSize(g_settings.waterTextureSize) && g_settings.waterTextureSize != g_reportedTextureSize) {
        g_reportedTextureSize = g_settings.waterTextureSize;
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               "Coastline water-texture-size " << g_settings.waterTextureSize << " is outside 1 to "
                                               << ZTRenderFeatures::instance()->getMaxTextureSize()
                                               << ": tiles get no coastline raster");
    }
    // A copy of its own: a renderer made later on another thread may change g_settings while this
    // one draws.
    _settings = g_settings;
    if (_tile) _locator = _tile->getLocator();
}

VPBRasterRenderer::~VPBRasterRenderer() = default;

osg::ref_ptr<osg::Texture2D> VPBRasterRenderer::getDefaultTexture()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    createDefaultTexture();
    return g_defaultTexture;
}

VPBRasterRenderer::Settings VPBRasterRenderer::getCurrentSettings()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

void VPBRasterRenderer::addCoastlineList(const ZTBucket& bucket, const CoastlineBinList& list)
{
    if (list.empty()) return;
    std::lock_guard<std::mutex> lock(g_coastlineListsMutex);
    g_coastlineLists[bucket] = list;
}

CoastlineBinList VPBRasterRenderer::getCoastlineList(const ZTBucket& bucket)
{
    std::lock_guard<std::mutex> lock(g_coastlineListsMutex);
    auto it = g_coastlineLists.find(bucket);
    return it == g_coastlineLists.end() ? CoastlineBinList() : it->second;
}

void VPBRasterRenderer::unloadFeatures(const ZTBucket& bucket)
{
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Erasing all features with entry " << bucket);
    std::lock_guard<std::mutex> lock(g_coastlineListsMutex);
    auto it = g_coastlineLists.find(bucket);
    if (it == g_coastlineLists.end()) return;
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Unloading  area feature for " << it->first);
    // The entry stays, with an empty list, so the map does not become empty again. generateTexture
    // then relies on generateImage, which finds no node inside the tile and returns null.
    it->second.clear();
}

osg::ref_ptr<osg::Texture2D> VPBRasterRenderer::generateTexture()
{
    {
        // The lock must end with this block: generateImage takes the same mutex again in
        // getCoastlineList, and one thread cannot lock a std::mutex twice.
        std::lock_guard<std::mutex> lock(g_coastlineListsMutex);
        if (g_coastlineLists.empty()) return getDefaultTexture();
    }
    // With the default of 4, levels 0 to 3 get the blank texture.
    if (!_tile || _tile->getTileID().level < _settings.coastlineLodLevel) return getDefaultTexture();
    osg::ref_ptr<osg::Image> image = generateImage();
    if (!image) return getDefaultTexture();
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    applyTextureSettings(*texture);
    return texture;
}

osg::ref_ptr<osg::Image> VPBRasterRenderer::generateImage()
{
    // A tile without extent has no metres per pixel, and a raster size the
    // GL cannot take is not worth its memory.
    if (!_locator || _width <= 0 || _height <= 0 || !validTextureSize(_settings.waterTextureSize)) return nullptr;
    // Squared as doubles, since an int product overflows from a side of 46341 metres on.
    const float diagonal =
        static_cast<float>(std::sqrt(double(_width) * double(_width) + double(_height) * double(_height)));

    const ZTGeod geod = ZTGeodesy::cartToGeod(ZTVec3<double>(_centre.x(), _centre.y(), _centre.z()));
    const ZTBucket bucket(geod);
    osg::Vec3d up = _centre;
    if (up.length() > 0) up.normalize();
    const TileBounds bounds(_locator.get(), up);

    // Working on a copy keeps reader threads from waiting on the mutex while the raster is drawn.
    const CoastlineBinList bins = getCoastlineList(bucket);
    // A first pass that draws nothing: one node inside is enough to go on. It saves the image
    // where there is none, 16 MiB at 2048 pixels a side.
    bool inside = false;
    for (const auto& bin : bins) {
        for (const CoastlineBin::Coastline& coastline : bin->features) {
            for (const osg::Vec3d& node : coastline.nodes)
                if (bounds.insideTile(node)) {
                    inside = true;
                    break;
                }
            if (inside) break;
        }
        if (inside) break;
    }
    if (!inside) return nullptr;

    const unsigned size = static_cast<unsigned>(_settings.waterTextureSize);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(int(size), int(size), 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    // allocateImage does not clear the bytes, and writePixel compares with the stored colour, so
    // the raster has to start from zero.
    std::memset(image->data(), 0, image->getTotalSizeInBytes());

    for (const auto& bin : bins) {
        for (const CoastlineBin::Coastline& coastline : bin->features) {
            std::vector<osg::Vec3d> clipped = bounds.clipToTile(coastline.nodes);
            if (clipped.size() <= 1) continue;
            LineFeatureBin::LineFeature feature;
            feature.nodes = std::move(clipped);
            feature.width = _settings.coastlineWidth;
            addCoastline(image.get(), std::move(feature), size, diagonal, _settings.coastlineWidth);
        }
    }
    return image;
}

// Moves one pixel at a time along the longer axis of a segment. From local (0.25, 0.5) to (0.5,
// 0.5) at size 2048, dx is 512, dy 0 and n 512: x runs from 512 to 1024 in 513 cross-sections,
// with sy = -1, the right-hand side of a line towards greater x.
void VPBRasterRenderer::addCoastline(osg::Image* image, LineFeatureBin::LineFeature coastline, unsigned size,
                                     float diagonal, float width)
{
    if (coastline.nodes.size() < 2) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Coding error - LineFeatureBin::LineFeature with fewer than two nodes");
        return;
    }
    if (!_locator || !image) return;
    auto toLocal = [this](const osg::Vec3d& node, osg::Vec3d& local) {
        if (_locator->convertModelToLocal(node, local)) return true;
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Unable to convert from model coordinates to local: " << node.x() << " " << node.y() << " "
                                                                     << node.z());
        return false;
    };
    osg::Vec3d start;
    // Without a first node the whole line is dropped. A later node that fails is left out, and the
    // next segment runs on from the last good one.
    if (!toLocal(coastline.nodes.front(), start)) return;
    const double scale = double(size);
    for (std::size_t k = 1; k < coastline.nodes.size(); ++k) {
        osg::Vec3d end;
        if (!toLocal(coastline.nodes[k], end)) continue;
        const float dx = static_cast<float>((end.x() - start.x()) * scale);
        const float dy = static_cast<float>((end.y() - start.y()) * scale);
        const float n = std::fabs(dx) >= std::fabs(dy) ? std::fabs(dx) : std::fabs(dy);
        // Not a number, infinite or absurdly long: nothing to step along.
        if (n <= kMaxSteps) {
            // Two nodes on one spot give n = 0 and steps that are not numbers; the loop then draws
            // the start alone and ends.
            const float stepX = dx / n, stepY = dy / n;
            float x = static_cast<float>(start.x() * scale), y = static_cast<float>(start.y() * scale);
            // A quarter turn clockwise from the direction of travel.
            int sx = 0, sy = 0;
            if (std::fabs(dx) >= std::fabs(dy))
                sy = stepX < 0 ? 1 : -1;
            else
                sx = stepY < 0 ? -1 : 1;
            const float limit = float(size);
            for (unsigned long long i = 0; float(i) <= n; ++i) {
                // This tests the centre of the cross-section; band pixels that reach over the side
                // are dropped in writePixel.
                if (x >= 0 && x < limit && y >= 0 && y < limit) writeLine(image, size, diagonal, width, x, y, sx, sy);
                x += stepX;
                y += stepY;
            }
        }
        start = end;
    }
}

void VPBRasterRenderer::writeLine(osg::Image* image, unsigned size, float diagonal, float width, float x, float y,
                                  int dx, int dy)
{
    // Metres per pixel from the diagonal; the width in whole metres. Widths
    // beyond the int range (or not numbers) are taken as none.
    const double wholeWidth = std::isfinite(width) && std::fabs(width) < 2147483647.0 ? std::trunc(width) : 0.0;
    // A diagonal of 20480 metres on 2048 pixels makes 10 metres a pixel, so a width of 150 gives
    // 15 pixels: 4 for the left, 11 for the right, and the marker 5 pixels out on the left. A
    // positive width below one pixel gives 0 and leaves just the marker, one pixel out.
    const float count = std::trunc(static_cast<float>(wholeWidth) / (diagonal / float(size)));
    if (!std::isfinite(count)) return;
    const double left = std::trunc(double(count) * 0.3);
    const double right = double(count) - left;

    writePixel(image, size, osg::Vec4f(0, 1, 0, 1), x - float(dx * (left + 1)), y - float(dy * (left + 1)));
    // Past `size` steps every pixel lies outside the raster.
    const double reach = double(size) + 1;
    const osg::Vec4f band(0, 0, 1, 1);
    for (double k = 0; k < std::min(left, reach); ++k)
        writePixel(image, size, band, x - float(k * dx), y - float(k * dy));
    for (double i = 0; i < std::min(right, reach); ++i) {
        // Falls from 1 on the line itself to 1/11 at the last of 11 pixels.
        const float strength = static_cast<float>((right - i) / right);
        writePixel(image, size, osg::Vec4f(0, 0, strength, strength), x + float(i * dx), y + float(i * dy));
    }
}

void VPBRasterRenderer::writePixel(osg::Image* image, unsigned size, const osg::Vec4f& colour, float x, float y)
{
    const float column = std::floor(x), row = std::floor(y);
    const float last = float(size) - 1;
    // The negated test also rejects a position that is not a number, which must not reach the
    // casts below.
    if (!(column >= 0 && row >= 0 && column <= last && row <= last)) return;
    const unsigned s = static_cast<unsigned>(column), t = static_cast<unsigned>(row);
    if (!image || s >= unsigned(image->s()) || t >= unsigned(image->t())) return;
    const osg::Vec4f stored = image->getColor(s, t, 0);
    image->setColor(greater(colour, stored) ? colour : stored, s, t, 0);
}

} // namespace zentor
