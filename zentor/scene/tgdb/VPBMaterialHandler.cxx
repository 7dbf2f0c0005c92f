/*
 * Scatters trees and random lights over the land triangles of a terrain tile.
 * applyMaterialHandlers sets up the handlers and their lattice spacing, passes each triangle to
 * MaterialDriver, and finally has the handlers attach what they collected to the tile's transform.
 * The driver walks a lattice in longitude and latitude, finds the landclass and material under
 * each candidate, and announces a change of material to all handlers. A handler then thins and
 * jitters the candidate through the shared sample method, and points clear of coastline, roads and
 * constraints are placed. Random draws are keyed by lattice cell.
 */
#include <zentor/scene/tgdb/VPBMaterialHandler.hxx>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <osg/Geometry>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTRandom.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// Truncation toward zero to a 32-bit integer; values beyond its range (and
// NaN) give its ends (0) instead of undefined behaviour.
std::int32_t truncate32(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    // Cutting toward zero gives 3 for 3.7 and -3 for -3.7, so everything between -1 and 1 lands in
    // cell 0.
    return static_cast<std::int32_t>(v);
}

// A texel index along one axis: v truncated to a 64-bit integer, taken as
// unsigned 32-bit, modulo the size.
unsigned texelIndex(float v, unsigned size)
{
    // An image without texels along this axis would otherwise mean a modulo by zero.
    if (size == 0) return 0;
    std::int64_t i = 0;
    // NaN fails this comparison as well, so it leaves index 0 just as huge values do.
    if (std::fabs(v) < 9.0e18f) i = static_cast<std::int64_t>(v);
    // For a size of 1024, 1030 wraps to 6 and -1 becomes 4294967295, which wraps to 1023. Negative
    // values continue the tiling seamlessly like this only for sizes that are powers of two.
    return static_cast<std::uint32_t>(i) % size;
}

double cross(const osg::Vec2d& a, const osg::Vec2d& b) { return VPBTechnique::crossProduct2d(a, b); }

// The rotation from tile-local earth-centred axes to the axes of the tile
// centre: x south, y east, z up.
osg::Matrixd centreRotation(const ZTGeod& centre)
{
    // Tilts by the angle from the pole about y, then turns by the longitude about z. In OSG,
    // vector times matrix leads from the centre's axes to the earth's, and matrix times vector
    // leads back.
    return osg::Matrixd::rotate(osg::PI_2 - centre.getLatitudeRad(), osg::Vec3d(0, 1, 0), centre.getLongitudeRad(),
                                osg::Vec3d(0, 0, 1), 0.0, osg::Vec3d(1, 0, 0));
}

// Fetches the property tree through root and tells whether there is one. Null options count as no
// tree, and root is then null.
bool propertyRoot(const osg::ref_ptr<ZTReaderWriterOptions>& options, ZTPropertyNode*& root)
{
    root = options ? options->getPropertyRoot() : nullptr;
    return root != nullptr;
}

// Tells whether the segment touches the node's geometry at all. Start and end must be in the
// coordinates of the node passed in.
bool segmentHits(osg::Node& node, const osg::Vec3d& start, const osg::Vec3d& end)
{
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(start, end);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    node.accept(visitor);
    return intersector->containsIntersections();
}

// The texel of a raster under texture coordinates.
struct TexelIndex {
    unsigned s, t;
};

TexelIndex texelOf(const osg::Image& raster, const osg::Vec2d& texCoord)
{
    // A coordinate of exactly 1 on 256 texels gives 256 and wraps to texel 0, so the far edge
    // reads the first texel.
    const unsigned w = static_cast<unsigned>(raster.s()), h = static_cast<unsigned>(raster.t());
    return {texelIndex(static_cast<float>(texCoord.x()) * static_cast<float>(w), w),
            texelIndex(static_cast<float>(texCoord.y()) * static_cast<float>(h), h)};
}

int landclassOfTexel(const osg::Image& raster, TexelIndex texel)
{
    // The landclass is the red channel scaled back to 0..255. Rounding matters: 17/255 in single
    // precision times 255 may come out just under 17, and cutting would then give the wrong class.
    return static_cast<int>(std::round(raster.getColor(texel.s, texel.t, 0).r() * 255.0f));
}

// The landclasses of a raster under texture coordinates, remembering the
// texels read lately: neighbouring candidates and triangles mostly fall into
// the same texels, and osg::Image::getColor works the pixel layout out on
// every call.
class LandclassReader {
public:
    // Only a reference is kept, so the raster has to outlive the reader.
    explicit LandclassReader(const osg::Image& raster) : _raster(raster) {}

    int at(const osg::Vec2d& texCoord)
    {
        const TexelIndex texel = texelOf(_raster, texCoord);
        // The slot is the texel's running index modulo 1024. On a raster 256 wide, texel (5, 4)
        // has index 1029 and shares slot 5 with texel (5, 0), replacing it.
        Texel& recent = _recent[(std::size_t(texel.t) * unsigned(_raster.s()) + texel.s) % _recent.size()];
        // Several texels share a slot, so both indices are compared before the stored landclass is
        // used.
        if (recent.s != texel.s || recent.t != texel.t) {
            recent.s = texel.s;
            recent.t = texel.t;
            recent.landclass = landclassOfTexel(_raster, texel);
        }
        return recent.landclass;
    }

private:
    struct Texel {
        // No texel index reaches these: nothing read yet.
        unsigned s = ~0u, t = ~0u;
        int landclass = 0;
    };

    const osg::Image& _raster;
    // A few rows of texels, each in the slot of its index.
    std::vector<Texel> _recent = std::vector<Texel>(1024);
};

} // namespace

// A single lookup without memory. It shares its arithmetic with LandclassReader, so both give the
// same landclass for the same coordinates.
int landclassAt(const osg::Image& raster, const osg::Vec2d& texCoord)
{
    return landclassOfTexel(raster, texelOf(raster, texCoord));
}

// ---- VPBMaterialHandler ----

bool VPBMaterialHandler::hasUsableSpacing() const
{
    // Both spacings are used as divisors for cell numbers; zero, negative, infinite or NaN values
    // would leave the lattice without usable cells.
    return std::isfinite(_latitudeSpacing) && std::isfinite(_longitudeSpacing) && _latitudeSpacing > 0 &&
           _longitudeSpacing > 0;
}

// Turns a distance in metres into radians of latitude and longitude. Meridians converge, so the
// longitude step grows with latitude: 31.6 m is about 4.96e-6 rad of latitude, and at 60 degrees
// about 9.9e-6 rad of longitude.
void VPBMaterialHandler::setSpacing(double metres, const ZTGeod& centre, double latitudeRadius,
                                    double longitudeRadius)
{
    _latitudeSpacing = metres / latitudeRadius;
    _longitudeSpacing = metres / (longitudeRadius * std::cos(centre.getLatitudeRad()));
}

// Decides whether a lattice candidate becomes an object and where. The candidate is an offset from
// vertex0, x in longitude and y in latitude. It must pass the random thinning of its cell, still
// lie inside the triangle after jitter, and pass the mask if there is one. The weights are written
// on success alone, while jittered may change even when the result is false.
bool VPBMaterialHandler::sample(const Sampling& how, const osg::Image* mask, const osg::Vec2d& candidate,
                                osg::Vec2d& jittered, double D, const osg::Vec2d& vertex0, const osg::Vec2d& d1,
                                const osg::Vec2d& d2, const osg::Vec2d& tc0, const osg::Vec2d& dtc1,
                                const osg::Vec2d& dtc2, float xs, float ys, osg::Vec2f& weights) const
{
    if (how.coverage <= 0) return false;
    // A flat triangle has no weights, and a lattice without a finite
    // spacing has no cells.
    if (D == 0 || !std::isfinite(D) || !hasUsableSpacing()) return false;

    // The cell number comes from the absolute position, not from the offset, so the draws for a
    // cell do not depend on which triangle asks. Negative cell numbers wrap to large unsigned
    // ones.
    const unsigned cx = static_cast<unsigned>(truncate32((vertex0.x() + candidate.x()) / _longitudeSpacing));
    const unsigned cy = static_cast<unsigned>(truncate32((vertex0.y() + candidate.y()) / _latitudeSpacing));
    // The first draw thins the lattice: the larger a material's coverage, the smaller the
    // threshold and the fewer cells survive.
    if (ztMapRandom(cx, cy, how.cellKind) > how.threshold) return false;

    double j0, j1;
    // Normal jitter is scaled to a tenth of a spacing, so objects stay near the lattice points and
    // their rows remain visible. The other branch uses the draws at full scale.
    if (how.normalJitter) {
        j0 = 0.1 * ztMapRandomNormal(cx, cy, 0);
        j1 = 0.1 * ztMapRandomNormal(cx, cy, 1);
    } else {
        j0 = ztMapRandom(cx, cy, 0);
        j1 = ztMapRandom(cx, cy, 1);
    }
    // Jitter is counted in spacings: a j0 of 0.25 moves the point a quarter of the longitude
    // spacing.
    jittered.set(candidate.x() + j0 * _longitudeSpacing, candidate.y() + j1 * _latitudeSpacing);

    const double w1 = cross(d1, jittered) / D;
    const double w2 = cross(jittered, d2) / D;
    // Jitter can push a point out of the triangle, so it is tested again here. The negated form
    // rejects NaN weights too.
    if (!(w1 >= 0 && w2 >= 0 && w1 + w2 <= 1)) return false;

    const double v = ztMapRandom(cx, cy, how.maskKind);
    if (mask) {
        const osg::Vec2f t = osg::Vec2f(tc0) + osg::Vec2f(dtc1) * static_cast<float>(w1) +
                             osg::Vec2f(dtc2) * static_cast<float>(w2);
        const unsigned mw = static_cast<unsigned>(mask->s()), mh = static_cast<unsigned>(mask->t());
        // xs and ys are the repeats of the mask across the tile; texelIndex wraps the product back
        // into the image.
        const unsigned s = texelIndex(static_cast<float>(mw) * t.x() * xs, mw);
        const unsigned r = texelIndex(static_cast<float>(mh) * t.y() * ys, mh);
        const osg::Vec4 texel = mask->getColor(s, r, 0);
        // The mask acts as a local density: where its channel reads 0.3, points with a draw above
        // 0.3 are dropped.
        if (v > texel[how.maskChannel]) return false;
    }
    weights.set(static_cast<float>(w1), static_cast<float>(w2));
    return true;
}

// ---- VegetationHandler ----

bool VegetationHandler::initialize(osg::ref_ptr<ZTReaderWriterOptions> options,
                                   osg::ref_ptr<osgTerrain::TerrainTile> tile)
{
    // Set before the first return, so that a refused handler still holds a finite density.
    _densityFactor = 1.0f;
    ZTPropertyNode* root = nullptr;
    if (!propertyRoot(options, root) || !tile) return false;
    const bool enabled = root->getBoolValue("/sim/rendering/random-vegetation", false);
    _densityFactor = vegetationDensity(root);
    const int lod = root->getIntValue("/sim/rendering/static-lod/vegetation-lod-level", 6);
    // No bin is current until handleNewMaterial picks one.
    _currentBin = nullptr;
    _coverageThreshold = 0.0f;
    // A density of zero or less, or none at all, places no trees (and must
    // not turn into an unbounded lattice).
    if (!(_densityFactor > 0.0f) || !std::isfinite(_densityFactor)) return false;
    return enabled && static_cast<int>(tile->getTileID().level) >= lod;
}

void VegetationHandler::computeSpacing(const ZTGeod& centre, double latitudeRadius, double longitudeRadius)
{
    // One cell covers 1000 / density square metres: density 1 gives a lattice of 31.6 m, density 4
    // one of 15.8 m. initialize has already refused densities that would make this infinite or
    // NaN.
    setSpacing(std::sqrt(1000.0 / _densityFactor), centre, latitudeRadius, longitudeRadius);
}

// Selects the bin for the trees that follow and sets the thinning threshold that samplePoint
// reads. It must therefore be called for a material before candidates on it are sampled. False
// means the material bears no trees.
bool VegetationHandler::handleNewMaterial(const ZTMaterial* material)
{
    if (!material || material->get_wood_coverage() <= 0) return false;
    // A coverage of 8000 gives a threshold of 0.25. The test above keeps the divisor positive.
    _coverageThreshold = static_cast<float>(2000.0 / material->get_wood_coverage());
    const float width = static_cast<float>(material->get_tree_width());
    const float height = static_cast<float>(material->get_tree_height());
    // Materials whose trees agree in texture, effect, varieties, range, width and height share one
    // bin, which keeps the number of bins down.
    for (const std::unique_ptr<TreeBin>& bin : _bins) {
        if (bin->texture == material->get_tree_texture() && bin->effect == material->get_tree_effect() &&
            bin->textureVarieties == material->get_tree_varieties() && bin->range == material->get_tree_range() &&
            bin->width == width && bin->height == height) {
            _currentBin = bin.get();
            return true;
        }
    }
    _bins.emplace_back(new TreeBin(material));
    // The bins are held by unique_ptr, so this pointer stays valid when the vector grows and moves
    // its elements.
    _currentBin = _bins.back().get();
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Tree texture " << _currentBin->texture);
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Tree effect " << _currentBin->effect);
    return true;
}

bool VegetationHandler::samplePoint(const ZTMaterial* material, const osg::Image* mask, const osg::Vec2d& candidate,
                                    osg::Vec2d& jittered, double D, const osg::Vec2d& vertex0, const osg::Vec2d& d1,
                                    const osg::Vec2d& d2, const osg::Vec2d& tc0, const osg::Vec2d& dtc1,
                                    const osg::Vec2d& dtc2, float xs, float ys, osg::Vec2f& weights)
{
    if (!material) return false;
    // Draws 2 and 3 are separate from the 4 and 5 of the lights, so a cell's choice of tree says
    // nothing about its light. Plantations take the small normal jitter.
    const Sampling how{material->get_wood_coverage(), 2, _coverageThreshold, material->get_is_plantation(), 3, 1};
    return sample(how, mask, candidate, jittered, D, vertex0, d1, d2, tc0, dtc1, dtc2, xs, ys, weights);
}

// Adds the tree to the bin chosen by the last handleNewMaterial; without one the call does
// nothing. The up direction is not needed, as a tree takes the triangle's normal.
void VegetationHandler::placeObject(const osg::Vec3f& position, const osg::Vec3d&, const osg::Vec3f& normal)
{
    if (_currentBin) _currentBin->insert(TreeBin::Tree(position, normal));
}

void VegetationHandler::finish(osg::ref_ptr<ZTReaderWriterOptions> options,
                               osg::ref_ptr<osg::MatrixTransform> transform, const ZTGeod& centre)
{
    if (!_bins.empty() && transform) {
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Adding Random Forest " << _bins.size());
        for (const std::unique_ptr<TreeBin>& bin : _bins)
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "  " << bin->texture << " " << bin->getNumTrees());
        osg::ref_ptr<osg::Group> forest = createForest(_bins, centreRotation(centre), options.get(), 1);
        // With no current bin, a later placeObject does nothing until handleNewMaterial selects
        // one again.
        _currentBin = nullptr;
        forest->setNodeMask(nodemask::TERRAIN_HOT);
        transform->addChild(forest.get());
    }
    // Both were passed by value, so this lets go of this call's own references and leaves the
    // caller's alone.
    options = nullptr;
    transform = nullptr;
}

// ---- RandomLightsHandler ----

bool RandomLightsHandler::initialize(osg::ref_ptr<ZTReaderWriterOptions> options,
                                     osg::ref_ptr<osgTerrain::TerrainTile> tile)
{
    int lod = 6;
    ZTPropertyNode* root = nullptr;
    // Unlike the trees, lights do not need a property tree: without one the default level of 6
    // applies.
    if (propertyRoot(options, root)) {
        lod = root->getIntValue("/sim/rendering/static-lod/light-lod-level", 6);
        // The default is true, so with a property tree the random lights appear only when this
        // property is explicitly false.
        if (root->getBoolValue("/sim/rendering/osm-buildings", true)) return false;
    }
    if (!tile) return false;
    _coverage = 0.0f;
    return static_cast<int>(tile->getTileID().level) >= lod;
}

void RandomLightsHandler::computeSpacing(const ZTGeod& centre, double latitudeRadius, double longitudeRadius)
{
    // A fixed lattice of about 31.6 m, or 1000 square metres per cell, with no density setting.
    setSpacing(std::sqrt(1000.0), centre, latitudeRadius, longitudeRadius);
}

bool RandomLightsHandler::handleNewMaterial(const ZTMaterial* material)
{
    if (!material || material->get_light_coverage() <= 0) return false;
    // One bin takes the lights of all materials and is created at the first lit one. While it is
    // null, placeObject and finish do nothing.
    if (!_lightBin) _lightBin.reset(new LightBin);
    _coverage = static_cast<float>(material->get_light_coverage());
    return true;
}

bool RandomLightsHandler::samplePoint(const ZTMaterial* material, const osg::Image* mask,
                                      const osg::Vec2d& candidate, osg::Vec2d& jittered, double D,
                                      const osg::Vec2d& vertex0, const osg::Vec2d& d1, const osg::Vec2d& d2,
                                      const osg::Vec2d& tc0, const osg::Vec2d& dtc1, const osg::Vec2d& dtc2,
                                      float xs, float ys, osg::Vec2f& weights)
{
    if (!material) return false;
    const double coverage = material->get_light_coverage();
    // A coverage of 5000 gives a threshold of 0.2. The check avoids dividing by zero; sample then
    // turns down a coverage of zero or less by itself.
    const Sampling how{coverage, 4, coverage > 0 ? 1000.0 / coverage : 0.0, false, 5, 2};
    return sample(how, mask, candidate, jittered, D, vertex0, d1, d2, tc0, dtc1, dtc2, xs, ys, weights);
}

// Picks one of four tints from r6 and a brightness from r7. An r6 of 0.3 falls in the second band
// and gives (0.9, 0.9, 0.8), while 0.05 or less keeps the reddish start values. An r7 of 0.5 gives
// an alpha of 0.95, and 1 gives 0.8.
osg::Vec4f RandomLightsHandler::lightColour(float r6, double r7)
{
    float g = 0.2f, b = 0.2f;
    if (r6 > 0.5f) {
        g = 0.9f;
        b = 0.3f;
    } else if (r6 > 0.15f) {
        g = 0.9f;
        b = 0.8f;
    } else if (r6 > 0.05f) {
        g = 0.6f;
        b = 0.2f;
    }
    return osg::Vec4f(0.9f, g, b, static_cast<float>(1.0 - 0.2 * r7 * r7));
}

void RandomLightsHandler::placeObject(const osg::Vec3f& position, const osg::Vec3d& up, const osg::Vec3f&)
{
    if (!_lightBin) return;
    const int xi = static_cast<int>(truncate32(position.x()));
    // Three coordinates are folded into two keys: (12.7, 3.4, 5.1) gives 12 and 8. The same
    // position thus gets the same colour on each build with the same random tables.
    const int yi = static_cast<int>(truncate32(position.y() + position.z()));
    const float r6 = static_cast<float>(ztMapRandom(static_cast<unsigned>(xi), static_cast<unsigned>(yi), 6));
    const double r7 = ztMapRandom(static_cast<unsigned>(xi), static_cast<unsigned>(yi), 7);
    // The light is raised 3 m along up, so it hangs above the ground instead of in it.
    _lightBin->insert(position + osg::Vec3f(up) * 3.0f, 30, 500, 2, lightColour(r6, r7));
}

void RandomLightsHandler::finish(osg::ref_ptr<ZTReaderWriterOptions> options,
                                 osg::ref_ptr<osg::MatrixTransform> transform, const ZTGeod&)
{
    // A bin can exist and still be empty, when a lit material was met but no candidate survived.
    if (_lightBin && _lightBin->getNumLights() > 0 && transform) {
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Adding Random Lights " << _lightBin->getNumLights());
        osg::ref_ptr<EffectGeode> lights = createLights(*_lightBin, osg::Matrixd::identity(), options.get());
        transform->addChild(lights.get());
    }
    options = nullptr;
    transform = nullptr;
}

// ---- the driver ----

namespace {

// The landclass and material met last, with the material's object mask.
struct RememberedMaterial {
    // An 8-bit raster cannot yield -1, so the first candidate goes through the material lookup.
    int landclass = -1;
    ZTMaterial* material = nullptr;
    const osg::Image* mask = nullptr;
    // These values are read together with a mask, and both are overwritten whenever a mask is
    // remembered.
    float xs = 1000.0f, ys = 1000.0f;
};

// One triangle in three spaces, with the same corner as origin in each: v0, e1 and e2 are
// tile-local metres, vertex0, d1 and d2 are longitude and latitude in radians, and tc0, dtc1 and
// dtc2 are texture coordinates. D is the cross product of d1 and d2, and it is non-zero and finite
// for any triangle that reaches the driver.
struct Triangle {
    osg::Vec3f v0, e1, e2, normal;
    osg::Vec2d vertex0, d1, d2, tc0, dtc1, dtc2;
    double D = 0;
};

// Runs the handlers over the triangles of one tile. The remembered material is shared by all
// handlers and survives from one triangle to the next, so a handler is told of a material only
// when the landclass changes. References to the buffer, cache, raster and handler list are held,
// and these must outlive the driver.
class MaterialDriver {
public:
    MaterialDriver(BufferData& buffer, ZTMaterialCache& cache, const osg::Image& raster,
                   std::vector<VPBMaterialHandler*>& handlers, const osg::Vec3d& up)
        : _buffer(buffer), _cache(cache), _landclasses(raster), _handlers(handlers), _up(up)
    {
    }

    // Walks each handler's own lattice over the triangle's bounding box. minMax holds the lowest
    // and highest latitude, then the lowest and highest longitude.
    void triangle(const Triangle& tri, const double minMax[4])
    {
        for (std::size_t h = 0; h < _handlers.size(); ++h) {
            VPBMaterialHandler& handler = *_handlers[h];
            if (!handler.hasUsableSpacing()) continue;
            const double dLat = handler.getLatitudeSpacing(), dLon = handler.getLongitudeSpacing();
            const std::int64_t i0Lat = truncate32(tri.vertex0.y() / dLat);
            const std::int64_t i0Lon = truncate32(tri.vertex0.x() / dLon);
            // Truncation toward zero can cut cells off at either end of the range, so one cell is
            // added on both sides; surplus candidates fail the inside test. The sums are 64-bit
            // because INT32_MAX + 1 would overflow.
            const std::int64_t uFirst = std::int64_t(truncate32(minMax[0] / dLat)) - 1;
            const std::int64_t uLast = std::int64_t(truncate32(minMax[1] / dLat)) + 1;
            const std::int64_t mFirst = std::int64_t(truncate32(minMax[2] / dLon)) - 1;
            const std::int64_t mLast = std::int64_t(truncate32(minMax[3] / dLon)) + 1;
            // The lattice is shifted to pass through vertex0. If vertex0 lies at 7.3 spacings,
            // i0Lon is 7, and m = 9 gives an offset of 2 spacings; sample adds them up to 9.3 and
            // gets cell 9 again.
            for (std::int64_t u = uFirst; u <= uLast; ++u)
                for (std::int64_t m = mFirst; m <= mLast; ++m)
                    candidate(tri, h, osg::Vec2d(double(m - i0Lon) * dLon, double(u - i0Lat) * dLat));
        }
    }

private:
    // Takes one lattice point through the checks, roughly from cheap to costly: inside the
    // triangle, landclass and material, the handler's sampling, coastline, roads, constraints. A
    // point that passes them all is handed to the handler that owns this lattice.
    void candidate(const Triangle& tri, std::size_t own, const osg::Vec2d& p)
    {
        const double w1 = cross(tri.d1, p) / tri.D;
        const double w2 = cross(p, tri.d2) / tri.D;
        if (!(w1 >= 0 && w2 >= 0 && w1 + w2 <= 1)) return;
        const int n = _landclasses.at(tri.tc0 + tri.dtc1 * w1 + tri.dtc2 * w2);
        // A handler that refused this material may come through here again; its samplePoint then
        // turns the candidate down because the coverage is not positive.
        if (n == _remembered.landclass) {
            if (!_remembered.material) return;
        } else {
            ZTMaterial* material = materialOf(n);
            // Leaving the remembered entry untouched keeps it in step with the handlers, which
            // still hold the settings of the previous material.
            if (!material) return;
            _remembered.landclass = n;
            _remembered.material = material;
            bool ownAccepts = false;
            // All handlers are told, not just the owner of the candidate. The others will find the
            // landclass already remembered and skip this branch, and would otherwise work on with
            // the bin and threshold of an earlier material.
            for (std::size_t h = 0; h < _handlers.size(); ++h) {
                const bool accepts = _handlers[h]->handleNewMaterial(material);
                if (h == own) ownAccepts = accepts;
            }
            osg::Texture2D* maskTexture = material->get_one_object_mask(0);
            _remembered.mask = nullptr;
            if (maskTexture) {
                const osg::Image* image = maskTexture->getImage();
                if (!image || !image->valid()) return;
                _remembered.mask = image;
                // Mask repeats across the tile, with 1000 as the size when the material gives
                // none. A width of 6000 and an xsize of 2000 give 3 repeats.
                double xs = _buffer.width / 1000.0, ys = _buffer.height / 1000.0;
                if (material->get_xsize() > 0) xs = _buffer.width / material->get_xsize();
                if (material->get_ysize() > 0) ys = _buffer.height / material->get_ysize();
                _remembered.xs = static_cast<float>(xs);
                _remembered.ys = static_cast<float>(ys);
            }
            // Tested after the mask is stored, because the other handlers rely on the remembered
            // mask even if this one declines.
            if (!ownAccepts) return;
        }

        VPBMaterialHandler& handler = *_handlers[own];
        osg::Vec2d jittered;
        osg::Vec2f o;
        if (!handler.samplePoint(_remembered.material, _remembered.mask, p, jittered, tri.D, tri.vertex0, tri.d1,
                                 tri.d2, tri.tc0, tri.dtc1, tri.dtc2, _remembered.xs, _remembered.ys, o))
            return;
        const osg::Vec3f P(osg::Vec3d(tri.v0) + osg::Vec3d(tri.e1) * double(o.x()) +
                           osg::Vec3d(tri.e2) * double(o.y()));
        // The probe reaches 100 m to both sides along up, so it crosses a road lying somewhat
        // above or below the point.
        const osg::Vec3f reach = osg::Vec3f(_up) * 100.0f;
        const osg::Vec3f lower = P - reach, upper = P + reach;

        if (_buffer.coastlineTexture && _buffer.coastlineTexture->getImage()) {
            // The coastline is read at the jittered position, where the object would stand, and
            // not at the lattice point.
            const osg::Vec2d tc = tri.tc0 + tri.dtc1 * double(o.x()) + tri.dtc2 * double(o.y());
            if (_buffer.coastlineTexture->getImage()->getColor(osg::Vec2f(tc)).b() > 0.05f) return;
        }
        // The roads must already be in the buffer at this time; with a null group this test is
        // skipped.
        if (_buffer.lineFeatures && segmentHits(*_buffer.lineFeatures, lower, upper)) return;
        const osg::Matrixd& toEarth = _buffer.transform->getMatrix();
        // The road group is tile-local like the probe, but the constraints are tested in
        // earth-centred coordinates, hence the transform here and not above.
        if (VPBTechnique::constraintsIntersect(toEarth.preMult(osg::Vec3d(lower)), toEarth.preMult(osg::Vec3d(upper))))
            return;

        handler.placeObject(P, _up, tri.normal);
    }

    // The cache's material of a landclass, looked up once per build (the
    // cache does not change while the tile is built): candidates on a
    // landclass without a material ask again and again.
    ZTMaterial* materialOf(int landclass)
    {
        auto found = _materials.find(landclass);
        if (found == _materials.end()) found = _materials.emplace(landclass, _cache.findByLandclass(landclass)).first;
        return found->second;
    }

    BufferData& _buffer;
    ZTMaterialCache& _cache;
    LandclassReader _landclasses;
    std::unordered_map<int, ZTMaterial*> _materials;
    std::vector<VPBMaterialHandler*>& _handlers;
    osg::Vec3d _up;
    RememberedMaterial _remembered;
};

} // namespace

// Drives the whole placement for one tile, in the order the handlers depend on: initialize,
// computeSpacing, the triangles, finish. It returns without placing anything if no handler wants
// the tile, or if the landclass image or indexed land geometry is unavailable.
void applyMaterialHandlers(const VPBTechnique& technique, BufferData& buffer, osg::ref_ptr<ZTMaterialCache> cache,
                           osg::ref_ptr<ZTReaderWriterOptions> options, osg::ref_ptr<osgTerrain::TerrainTile> tile)
{
    if (!cache || !tile || !buffer.transform) return;
    // The fixed seed comes before any draw, so a tile built again gets its objects in the same
    // places.
    ztSeedRandomTables(2718281);

    VegetationHandler vegetation;
    RandomLightsHandler lights;
    std::vector<VPBMaterialHandler*> handlers;
    for (VPBMaterialHandler* handler : {static_cast<VPBMaterialHandler*>(&vegetation),
                                        static_cast<VPBMaterialHandler*>(&lights)})
        if (handler->initialize(options, tile)) handlers.push_back(handler);
    if (handlers.empty()) return;

    const ZTGeod centre = technique.computeCenterGeod(buffer);
    const double lonC = centre.getLongitudeRad(), latC = centre.getLatitudeRad();
    osg::Vec3d up = buffer.transform->getMatrix().getTrans();
    if (up.length() > 0) up /= up.length();
    const osg::Matrixd rotation = centreRotation(centre);

    const osgTerrain::TileID id = tile->getTileID();
    osgTerrain::Layer* colourLayer = tile->getColorLayer(0);
    const osg::Image* raster = colourLayer ? colourLayer->getImage() : nullptr;
    // The first colour layer carries the landclasses, and without it no material can be found.
    if (!raster || !raster->valid()) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "No landclass image for " << id.x << " " << id.y << " " << id.level);
        return;
    }
    osg::Geometry* geometry = buffer.landGeometry.get();
    const auto* vertices = geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray()) : nullptr;
    const auto* texcoords = geometry ? dynamic_cast<const osg::Vec2Array*>(geometry->getTexCoordArray(0)) : nullptr;
    // The first primitive set is the one read, and it has to be indexed; any other kind makes the
    // cast null and the tile gets no objects.
    const auto* elements = geometry && geometry->getNumPrimitiveSets() > 0
                               ? dynamic_cast<const osg::DrawElements*>(geometry->getPrimitiveSet(0))
                               : nullptr;
    if (!vertices || !texcoords || !elements) return;

    const double radiusLon = 6389377.0 * std::cos(latC);
    // Radians of longitude per metre east. Next to a pole the radius vanishes and zero is used:
    // all corners then share one longitude, D becomes 0 and the triangles are skipped.
    const double a = std::fabs(radiusLon) > 1e-4 ? 1.0 / radiusLon : 0.0;
    // Radians of latitude per metre north, equal to 1 / 6375993, the latitude radius given to
    // computeSpacing below. The two must agree for the lattice to have its intended size in
    // metres.
    const double kappa = 1.5683831522399728e-7;
    for (VPBMaterialHandler* handler : handlers) handler->computeSpacing(centre, 6375993.0, 6389377.0);

    MaterialDriver driver(buffer, *cache, *raster, handlers, up);
    // The smaller count bounds the indices, so that a vertex and its texture coordinate both
    // exist.
    const std::size_t vertexCount = std::min(vertices->size(), texcoords->size());
    const unsigned triangles = elements->getNumPrimitives();
    for (unsigned i = 0; i < triangles; ++i) {
        // Reads three consecutive indices per primitive, which fits a plain triangle list and not
        // strips or fans.
        const unsigned k[3] = {elements->index(3 * i), elements->index(3 * i + 1), elements->index(3 * i + 2)};
        if (k[0] >= vertexCount || k[1] >= vertexCount || k[2] >= vertexCount) continue;
        Triangle tri;
        const osg::Vec3f& v0 = (*vertices)[k[0]];
        tri.v0 = v0;
        tri.e1 = (*vertices)[k[1]] - v0;
        tri.e2 = (*vertices)[k[2]] - v0;
        tri.normal = tri.e1 ^ tri.e2;
        // A triangle without area keeps a zero normal.
        if (tri.normal.length() > 0) tri.normal.normalize();

        osg::Vec2d ll[3];
        for (int j = 0; j < 3; ++j) {
            // Matrix times vector turns the earth-aligned offset into the centre's axes. Since x
            // then points south, latitude falls as x grows, hence the minus in the next line.
            const osg::Vec3f r = rotation * (*vertices)[k[j]];
            ll[j].set(lonC + r.y() * a, latC - r.x() * kappa);
        }
        tri.vertex0 = ll[0];
        tri.d1 = ll[1] - ll[0];
        tri.d2 = ll[2] - ll[0];
        tri.D = cross(tri.d1, tri.d2);
        // A triangle seen edge-on in latitude and longitude has no inside.
        if (tri.D == 0 || !std::isfinite(tri.D)) continue;
        tri.tc0 = osg::Vec2d((*texcoords)[k[0]]);
        tri.dtc1 = osg::Vec2d((*texcoords)[k[1]]) - tri.tc0;
        tri.dtc2 = osg::Vec2d((*texcoords)[k[2]]) - tri.tc0;

        // The order must match the indices used in MaterialDriver::triangle: latitude in 0 and 1,
        // longitude in 2 and 3.
        const double minMax[4] = {std::min({ll[0].y(), ll[1].y(), ll[2].y()}),
                                  std::max({ll[0].y(), ll[1].y(), ll[2].y()}),
                                  std::min({ll[0].x(), ll[1].x(), ll[2].x()}),
                                  std::max({ll[0].x(), ll[1].x(), ll[2].x()})};
        driver.triangle(tri, minMax);
    }

    // Called once all triangles are done, since finish builds the scene nodes from the complete
    // bins. The returns above come before anything has been collected, so they can leave it out.
    for (VPBMaterialHandler* handler : handlers) handler->finish(options, buffer.transform, centre);
}

} // namespace zentor
