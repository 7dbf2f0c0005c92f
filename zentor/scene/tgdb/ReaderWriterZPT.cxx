#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

#include <osg/BoundingBox>
#include <osg/CullFace>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/util/ZTDataFileCache.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// Cells per cell of the level above, from level 0 (the whole earth) down.
constexpr uint32_t LON_FACTORS[9] = {2, 5, 3, 3, 2, 2, 2, 2, 2};
constexpr uint32_t LAT_FACTORS[9] = {3, 5, 1, 3, 2, 2, 2, 2, 2};
// The products of the factors above: 2*5*3*3*2*2*2*2*2 = 2880 columns and 3*5*1*3*2*2*2*2*2 = 1440
// rows, which is 360° by 180° in eighths of a degree. A change to a factor has to keep these
// products, or the cell of level 0 no longer matches the grid.
constexpr uint32_t LON_UNITS = 2880;
constexpr uint32_t LAT_UNITS = 1440;

// Multiplies the factors from the given level down, so level 9 is one unit and level 0 the whole
// grid. In both directions level 3 gives 3 * 2^5 = 96 units (12°), level 5 gives 16 (2°) and level
// 7 gives 4 (0.5°).
uint32_t cellSize(const uint32_t (&factors)[9], int level)
{
    uint32_t size = 1;
    for (int l = std::max(level, 0); l < 9; ++l) size *= factors[l];
    return size;
}
uint32_t cellWidth(int level) { return cellSize(LON_FACTORS, level); }
uint32_t cellHeight(int level) { return cellSize(LAT_FACTORS, level); }

// Finds the finest level at which one cell holds the whole range, by dividing its first and last
// unit until both fall in the same cell. Units 96 to 111 become 48 and 55, 24 and 27, 12 and 13,
// then 6 and 6, which is level 5. A short range that crosses the border of a coarse cell therefore
// still gets a low level.
int rangeLevel(int64_t start, int64_t size, const uint32_t (&factors)[9])
{
    int64_t first = start, last = start + size - 1;
    int level = 9;
    while (first != last && level > 0) {
        --level;
        first /= factors[level];
        last /= factors[level];
    }
    return level;
}

// The tile width in 1/8° at the centre of the grid row.
uint32_t bucketUnitsAtRow(int64_t row)
{
    return static_cast<uint32_t>(ztBucketSpan(row / 8.0 - 90 + 0.0625) * 8 + 0.5);
}

const char* const DEFAULT_WORLD_TEXTURE = "world.topo.bathy.200407.3x4096x2048.png";

// The ellipsoid formula's latitude terms for one parallel, taken apart so
// that a row of samples works them out once: a point is
// (radial cos λ, radial sin λ, z), multiplied in the same order as
// ZTGeodesy::geodToCart.
struct Parallel {
    explicit Parallel(double phi)
        : sinPhi(std::sin(phi)), cosPhi(std::cos(phi)),
          n(ZTGeodesy::EQURAD / std::sqrt(1 - ZTGeodesy::E2 * sinPhi * sinPhi))
    {
    }
    double radial(double h) const { return (h + n) * cosPhi; }           // (h + N) cos φ
    double z(double h) const { return (h + n - ZTGeodesy::E2 * n) * sinPhi; }  // (h + N - e² N) sin φ
    // The order matters: n is initialised from sinPhi, and members are initialised in the order of
    // their declaration.
    double sinPhi, cosPhi, n;
};

} // namespace

// The product of a turn about z by the longitude and one about y by -90° less the latitude,
// written out from the half angles a and b. The resulting frame has x north, y east and z down: at
// longitude and latitude 0 its (0, 0, -1) becomes (1, 0, 0), which points out of the earth.
osg::Quat localFrameRotation(double lon, double lat)
{
    const double a = lon / 2, b = -PI / 4 - lat / 2;
    return osg::Quat(-std::sin(a) * std::sin(b), std::cos(a) * std::sin(b),
                     std::sin(a) * std::cos(b), std::cos(a) * std::cos(b));
}

// --- boxes -----------------------------------------------------------------------

int ZTEarthBox::latitudeLevel() const { return rangeLevel(lat, height, LAT_FACTORS); }
int ZTEarthBox::longitudeLevel() const { return rangeLevel(lon, width, LON_FACTORS); }

// Compares the box with the tile width at its southernmost and at its northernmost row, because
// tiles get wider towards the poles and either edge may be the nearer one. When this holds,
// startLevel and subdivide choose their level by latitude alone.
bool ZTEarthBox::fitsOneBucket() const
{
    return bucketUnitsAtRow(lat) >= width ||
           bucketUnitsAtRow(static_cast<int64_t>(lat) + height - 1) >= width;
}

// The coarser of the two levels decides, since that direction still has the larger cut ahead of
// it. buildTree compares the result with the page levels, and lodPath uses it to tell which
// coarser cells lie above the box.
int ZTEarthBox::startLevel() const
{
    const int l = latitudeLevel();
    return fitsOneBucket() ? l : std::min(l, longitudeLevel());
}

// Cuts the box along the borders of the next finer cells. The whole earth has level 0 both ways
// and falls into 3 bands of 480 rows, each cut into 2 halves of 1440 columns where the tiles are
// narrower than the box. An empty box gives no children.
std::vector<ZTEarthBox> ZTEarthBox::subdivide() const
{
    std::vector<ZTEarthBox> children;
    if (width == 0 || height == 0) return children;
    const int L = latitudeLevel(), K = longitudeLevel();
    // The coarser direction is cut first. If the longitude level is the lower one, the rows
    // already fit one cell of the next level, so the loop below yields a single band and the cut
    // is in longitude alone.
    const int split = (fitsOneBucket() || L < K) ? L : K;
    // A single cell of the finest level has nothing below it.
    if (split >= 9) return children;

    const uint32_t g = cellHeight(split + 1), n = LAT_FACTORS[split];
    const uint32_t S = lat - lat % (g * n);
    const uint32_t top = lat + height;
    for (uint32_t j = 0; j < n; ++j) {
        // Clips the band to the box. A band that misses the box has b0 >= b1 and must be dropped
        // before the unsigned subtraction, which would wrap round.
        const uint32_t b0 = std::max(S + j * g, lat), b1 = std::min(S + (j + 1) * g, top);
        if (b0 >= b1) continue;
        const uint32_t bandHeight = b1 - b0;
        // The band is cut in longitude just when the box is wider than the tiles at both edge rows
        // of the band. Halves of a narrower box could lead to the same tile, which would then be
        // read for both.
        if (K < 9 && width > bucketUnitsAtRow(b0) && width > bucketUnitsAtRow(b1 - 1)) {
            const uint32_t B = cellWidth(K + 1), k = LON_FACTORS[K];
            const uint32_t T = lon - lon % (B * k);
            const uint32_t east = lon + width;
            for (uint32_t i = 0; i < k; ++i) {
                const uint32_t p0 = std::max(T + i * B, lon), p1 = std::min(T + (i + 1) * B, east);
                if (p0 >= p1) continue;
                children.emplace_back(p0 % LON_UNITS, b0, p1 - p0, bandHeight);
            }
        } else {
            children.emplace_back(lon % LON_UNITS, b0, width, bandHeight);
        }
    }
    return children;
}

osg::BoundingSpheref ZTEarthBox::boundingSphere() const
{
    // Samples every 80 units and at the far edge of each side, at -1000 m
    // and 10000 m. A sample's point is the ellipsoid formula taken apart:
    // the latitude terms once per row and height, the longitude terms once
    // per column, multiplied in the same order as the whole formula.
    const double heights[2] = {-1000.0, 10000.0};
    // Counts the sample positions along a side, both ends included: 96 units give the offsets 0,
    // 80 and 96, and 80 units give 0 and 80. A side of length 0 still gives one sample, so the
    // bounds are not left empty.
    auto offsetCount = [](uint32_t size) { return std::size_t(size / 80 + (size % 80 != 0) + 1); };
    auto offset = [](uint32_t size, std::size_t i, std::size_t count) {
        return i + 1 == count ? size : uint32_t(i * 80);
    };
    const std::size_t columns = offsetCount(width), rows = offsetCount(height);
    struct Column {
        double sinLon, cosLon;
    };
    struct Row {
        double radial, z;  // (h + N) cos φ, (h + N - e² N) sin φ
    };
    std::vector<Column> cols(columns);
    std::vector<Row> rowTerms(rows * 2);
    for (std::size_t i = 0; i < columns; ++i) {
        const double lambda = ((lon + offset(width, i, columns)) / 8.0 - 180) * DEG_TO_RAD;
        cols[i] = {std::sin(lambda), std::cos(lambda)};
    }
    for (std::size_t j = 0; j < rows; ++j) {
        const Parallel parallel(((lat + offset(height, j, rows)) / 8.0 - 90) * DEG_TO_RAD);
        for (int e = 0; e < 2; ++e) rowTerms[j * 2 + e] = {parallel.radial(heights[e]), parallel.z(heights[e])};
    }
    auto point = [&](const Column& c, const Row& r) {
        return osg::Vec3f(r.radial * c.cosLon, r.radial * c.sinLon, r.z);
    };
    osg::BoundingBoxf bounds;
    for (const Column& c : cols)
        for (const Row& r : rowTerms) bounds.expandBy(point(c, r));
    // The radius needs a second pass because the centre is known only after the first. Both passes
    // use the same rounded points, so the radius reaches the farthest sample as measured from this
    // centre.
    const osg::Vec3f centre = bounds.center();
    float radius = 0;
    for (const Column& c : cols)
        for (const Row& r : rowTerms) radius = std::max(radius, (point(c, r) - centre).length());
    return osg::BoundingSpheref(centre, radius);
}

osg::BoundingBoxd ZTEarthBox::localBox(osg::Matrixd& toLocal) const
{
    const double centreLon = ((lon + width / 2.0) / 8.0 - 180) * DEG_TO_RAD;
    const double centreLat = ((lat + height / 2.0) / 8.0 - 90) * DEG_TO_RAD;
    // The frame's origin is the sea-level point at the middle of the box. Its axes are unit
    // vectors at right angles, so the inverse is the transposed rotation with minus the origin's
    // projections as translation: a point p goes to (p - o)·east, (p - o)·north and (p - o)·up.
    const ZTVec3<double> o = ZTGeodesy::geodToCart(ZTGeod::fromRadM(centreLon, centreLat, 0));
    const double sl = std::sin(centreLon), cl = std::cos(centreLon);
    const double sp = std::sin(centreLat), cp = std::cos(centreLat);
    const ZTVec3<double> east(-sl, cl, 0), north(-sp * cl, -sp * sl, cp), up(cp * cl, cp * sl, sp);
    // Row vectors: the columns are the frame's axes.
    toLocal.set(east.x(), north.x(), up.x(), 0,  //
                east.y(), north.y(), up.y(), 0,  //
                east.z(), north.z(), up.z(), 0,  //
                -dot(o, east), -dot(o, north), -dot(o, up), 1);

    // A point of the box is a blend of the same longitude and latitude at
    // -1000 m and at 10000 m, and off the bilinear blend of the four
    // samples around it by at most (dλ² |P_λλ| + dφ² |P_φφ|) / 8, where
    // |P_λλ| = (N + h) cos φ and |P_φφ| (the meridian's curvature radius with
    // its rate of change) stay below 6.5e6 m. Each read of a page makes the
    // boxes of all its tiles: the corners, the middles of the sides and the
    // centre are samples enough (a bucket's box grows by a few metres).
    constexpr int STEPS = 2;
    double sinLon[STEPS + 1], cosLon[STEPS + 1];
    for (int i = 0; i <= STEPS; ++i) {
        const double lambda = ((lon + width * double(i) / STEPS) / 8.0 - 180) * DEG_TO_RAD;
        sinLon[i] = std::sin(lambda);
        cosLon[i] = std::cos(lambda);
    }
    osg::BoundingBoxd box;
    for (int j = 0; j <= STEPS; ++j) {
        const Parallel parallel(((lat + height * double(j) / STEPS) / 8.0 - 90) * DEG_TO_RAD);
        for (const double h : {-1000.0, 10000.0}) {
            const double radial = parallel.radial(h), z = parallel.z(h);
            for (int i = 0; i <= STEPS; ++i) {
                const ZTVec3<double> d = ZTVec3<double>(radial * cosLon[i], radial * sinLon[i], z) - o;
                box.expandBy(osg::Vec3d(dot(d, east), dot(d, north), dot(d, up)));
            }
        }
    }
    const double south = (lat / 8.0 - 90) * DEG_TO_RAD, northEdge = ((lat + height) / 8.0 - 90) * DEG_TO_RAD;
    // The largest cosine of latitude in the box: 1 when the box touches or crosses the equator,
    // otherwise that of the edge nearer to it.
    const double cosMax = south <= 0 && northEdge >= 0 ? 1 : std::max(std::cos(south), std::cos(northEdge));
    const double dLon = width / 8.0 / STEPS * DEG_TO_RAD, dLat = height / 8.0 / STEPS * DEG_TO_RAD;
    // The bound on the error between samples, added on all six sides. A box of one unit each way
    // at the equator has steps of 0.0625°, or 0.00109 rad, and grows by 6.5e6 * 2 * 0.00109² / 8,
    // about 1.9 m.
    const double bulge = 6.5e6 * (cosMax * dLon * dLon + dLat * dLat) / 8;
    const osg::Vec3d margin(bulge, bulge, bulge);
    return osg::BoundingBoxd(box._min - margin, box._max + margin);
}

// Appends one cell as two separate triangles with their own vertices, so the three arrays stay of
// equal length and can be drawn without an index. The corners run counter-clockwise seen from
// outside the earth; the state set culls back faces, so the other order would make the sea vanish.
// Vertices are relative to the given centre.
void ZTEarthBox::seaLevelTriangles(uint32_t a, uint32_t b, uint32_t w, uint32_t h,
                                   const osg::Vec3f& centre, osg::Vec3Array& vertices,
                                   osg::Vec3Array& normals, osg::Vec2Array& texcoords)
{
    struct Corner {
        osg::Vec3f vertex, normal;
        osg::Vec2f texcoord;
    };
    auto corner = [&](uint32_t x, uint32_t y) {
        const double lonDeg = x / 8.0 - 180, latDeg = y / 8.0 - 90;
        const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(lonDeg, latDeg, 0));
        const osg::Vec3f p(c.x(), c.y(), c.z());
        const osg::Quat q = localFrameRotation(osg::DegreesToRadians(lonDeg),
                                               osg::DegreesToRadians(latDeg));
        const osg::Vec4f qf(q.x(), q.y(), q.z(), q.w());
        // The local frame's z axis points down, so its negative is the outward normal.
        const osg::Vec3f up = osg::Quat(qf) * osg::Vec3f(0, 0, -1);
        return Corner{p - centre, up,
                      osg::Vec2f(x / float(LON_UNITS), y / float(LAT_UNITS))};
    };
    const Corner sw = corner(a, b), se = corner(a + w, b), ne = corner(a + w, b + h),
                 nw = corner(a, b + h);
    auto add = [&](const Corner& c) {
        vertices.push_back(c.vertex);
        normals.push_back(c.normal);
        texcoords.push_back(c.texcoord);
    };
    // On the south pole's parallel sw and se are the same point, which would make this triangle
    // empty. The one below is left out for the same reason when the cell's northern edge is the
    // north pole.
    if (b != 0) {
        add(sw);
        add(se);
        add(nw);
    }
    if (b + h != LAT_UNITS) {
        add(ne);
        add(nw);
        add(se);
    }
}

namespace {

// Appends `eighths` / 8 in fixed notation with `precision` (0 ... 3)
// decimals, rounded to the nearest and a tie to the even digit, padded on
// the left with zeros to `width` characters: what printf writes for
// "%0*.*f" of that value. An eighth is an exact number of thousandths, so
// the rounding works on integers.
void appendEighths(std::string& out, uint64_t eighths, int precision, int width)
{
    static constexpr uint64_t DIVISORS[4] = {1000, 100, 10, 1};
    const uint64_t thousandths = eighths * 125, d = DIVISORS[precision];
    uint64_t q = thousandths / d;
    const uint64_t r = thousandths % d;
    // At two decimals 3 eighths are 375 thousandths: q is 37 with remainder 5, a tie, and 37 is
    // odd, so 0.38 is written. For 5 eighths q is 62, already even, and 0.62 stays.
    if (2 * r > d || (2 * r == d && (q & 1) != 0)) ++q;
    char digits[24];
    // Digits are collected from the lowest up and written in reverse. The loop runs at least once
    // so that 0 has a digit, and the padding after it puts a zero before the decimal point: 125 at
    // three decimals becomes 0.125.
    int count = 0;
    do {
        digits[count++] = char('0' + q % 10);
        q /= 10;
    } while (q != 0);
    while (count < precision + 1) digits[count++] = '0';
    const int length = count + (precision > 0 ? 1 : 0);
    if (length < width) out.append(std::size_t(width - length), '0');
    for (int i = count - 1; i >= 0; --i) {
        out += digits[i];
        if (i == precision && precision > 0) out += '.';
    }
}

} // namespace

// Writes the name that operator>> reads back, used both for page files and for the folders of
// coarse files. The shorter side sets the decimals, because 4, 2 and 1 units are 0.5, 0.25 and
// 0.125 degrees. Column 1504 and row 1136 give "e008n52-2x2" for 16 by 16 units and
// "e008.000n52.000-0.125x0.125" for a single one.
void ZTEarthBox::appendName(std::string& out) const
{
    const uint32_t m = std::min(width, height);
    int lonWidth = 3, precision = 0;
    if (m <= 1) {
        lonWidth = 7;
        precision = 3;
    } else if (m <= 2) {
        lonWidth = 6;
        precision = 2;
    } else if (m <= 4) {
        lonWidth = 5;
        precision = 1;
    }
    // Two digits for the degrees and, with decimals, the point and the decimals after it: 2, 4, 5
    // or 6 characters. Longitudes are one character longer.
    const int latWidth = precision == 0 ? 2 : precision + 3;
    // West and south edges in 1/8° from 0° (the south edge at most at the pole).
    const int64_t west = int64_t(lon) - LON_UNITS / 2;
    const int64_t south = int64_t(std::min(lat, LAT_UNITS)) - LAT_UNITS / 2;
    out += west < 0 ? 'w' : 'e';
    appendEighths(out, uint64_t(west < 0 ? -west : west), precision, lonWidth);
    out += south < 0 ? 's' : 'n';
    appendEighths(out, uint64_t(south < 0 ? -south : south), precision, latWidth);
    out += '-';
    appendEighths(out, width, precision, 0);
    out += 'x';
    appendEighths(out, height, precision, 0);
}

std::string ZTEarthBox::name() const
{
    std::string text;
    text.reserve(32);
    appendName(text);
    return text;
}

bool ZTEarthBox::parse(const std::string& text, ZTEarthBox& box)
{
    std::istringstream in(text);
    ZTEarthBox read;
    in >> read;
    if (in.fail()) return false;
    box = read;
    return true;
}

std::ostream& operator<<(std::ostream& out, const ZTEarthBox& box) { return out << box.name(); }

std::istream& operator>>(std::istream& in, ZTEarthBox& box)
{
    // One letter and the number after it, negated after the letter minus;
    // false (fail bit set) when the letter is not one of the two or the
    // number does not read or is not finite.
    auto part = [&in](char minus, char plus, double& value) {
        char c = 0;
        if (!(in >> c) || (c != minus && c != plus)) {
            in.setstate(std::ios::failbit);
            return false;
        }
        double x = 0;
        if (!(in >> x) || !std::isfinite(x)) {
            in.setstate(std::ios::failbit);
            return false;
        }
        // The separators '-' and 'x' are passed as both letters, and the second test keeps the
        // sizes after them positive.
        value = (c == minus && minus != plus) ? -x : x;
        return true;
    };
    double x = 0, y = 0, w = 0, h = 0;
    if (!part('w', 'e', x) || !part('s', 'n', y) || !part('-', '-', w) || !part('x', 'x', h))
        return in;

    ZTEarthBox read;
    // The remainder is taken in floating point, so west of 180° W (a
    // negative grid column) wraps round like any other longitude.
    double column = std::fmod(std::trunc((x + 180) * 8 + 0.5), double(LON_UNITS));
    if (column < 0) column += LON_UNITS;
    read.lon = static_cast<uint32_t>(column);
    read.lat = y < -90 ? 0 : static_cast<uint32_t>(std::min(std::trunc((y + 90) * 8 + 0.5), 1440.0));
    // Sizes are limited to the earth while still floating point, because converting a value beyond
    // the range of uint32_t is undefined. Negative sizes become 0, which readNode turns away.
    w = std::min(w, 360.0);
    read.width = w <= 0 ? 0 : static_cast<uint32_t>(w * 8 + 0.5);
    // The height ends at the north pole, so the row must be known first: a south edge of 89° gives
    // row 1432, and a height of 5° is cut to 1°, or 8 units.
    h = std::min(h, 90 - (read.lat / 8.0 - 90));
    read.height = h <= 0 ? 0 : static_cast<uint32_t>(h * 8 + 0.5);
    // Assigned last, so the caller's box keeps its value when a part fails to read.
    box = read;
    return in;
}

// --- settings ----------------------------------------------------------------------

ZTPagedEarthSettings::ZTPagedEarthSettings(const osgDB::Options* options) : _options(options)
{
    // Reading stops at the first word that is not a number, and levels outside 1 to 9 are passed
    // over. lodPath walks the list until it meets a level not coarser than its box, so it relies
    // on the levels being listed in ascending order.
    std::istringstream in(pluginString(options, pluginkeys::ZPT_PAGE_LEVELS));
    int level = 0;
    while (in >> level)
        if (level >= 1 && level <= 9) _pageLevels.push_back(level);
    if (_pageLevels.empty()) _pageLevels = {3, 5, 7};
    _tilePages = pluginString(options, pluginkeys::ZPT_TILE_PAGES) == "ON";
    _seaLevel = pluginString(options, pluginkeys::OV_EARTH) == "ON";
    std::istringstream multiplier(pluginString(options, pluginkeys::ZPT_RANGE_MULTIPLIER));
    float value = 0;
    if ((multiplier >> value) && std::isfinite(value) && value > 0) _rangeMultiplier = value;
}

ZTPagedEarthSettings::~ZTPagedEarthSettings() = default;

bool ZTPagedEarthSettings::isPageLevel(int level) const
{
    return std::find(_pageLevels.begin(), _pageLevels.end(), level) != _pageLevels.end();
}

// Made on the first call and then handed to all pages of the read. The copy is what lets the
// particle setting be changed without touching the caller's options. The const getters fill their
// members without a lock; readNode keeps its settings object local to the call.
osgDB::Options* ZTPagedEarthSettings::pageOptions() const
{
    if (!_pageOptions) {
        _pageOptions = _options ? _options->cloneOptions() : new osgDB::Options;
        _pageOptions->setPluginStringData(pluginkeys::PARTICLESYSTEM, "OFF");
    }
    return _pageOptions.get();
}

osgDB::Options* ZTPagedEarthSettings::tileOptions() const
{
    if (!_tileOptions) _tileOptions = _options ? _options->cloneOptions() : new osgDB::Options;
    return _tileOptions.get();
}

// The cache hint makes osgDB keep what is read with these options, so the sea-level tiles can
// share one state set and its texture instead of loading them again for each tile.
osgDB::Options* ZTPagedEarthSettings::seaLevelOptions() const
{
    if (!_seaLevelOptions) {
        _seaLevelOptions = _options ? _options->cloneOptions() : new osgDB::Options;
        _seaLevelOptions->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    }
    return _seaLevelOptions.get();
}

const ZTDataFileSearch& ZTPagedEarthSettings::dataFiles() const
{
    if (!_dataFiles) _dataFiles = std::make_unique<ZTDataFileSearch>(_options, osgDB::CASE_SENSITIVE);
    return *_dataFiles;
}

// Puts the box's name below one folder for each coarser page level, named after the cell that
// contains it. With page levels 3, 5 and 7, the box at column 1504 and row 1136 of 16 by 16 units
// has level 5; its level 3 cell starts at column 1440 and row 1056, which gives
// "LOD/e000n42-12x12/e008n52-2x2". The suffix is added by the caller.
std::string ZTPagedEarthSettings::lodPath(const ZTEarthBox& box) const
{
    std::string path;
    path.reserve(96);
    path += "LOD/";
    const int start = box.startLevel();
    for (int p : _pageLevels) {
        if (p >= start) break;
        const uint32_t cw = cellWidth(p), ch = cellHeight(p);
        ZTEarthBox((box.lon - box.lon % cw) % LON_UNITS, box.lat - box.lat % ch, cw, ch).appendName(path);
        path += '/';
    }
    box.appendName(path);
    return path;
}

// --- the reader ----------------------------------------------------------------------

ReaderWriterZPT::ReaderWriterZPT() { supportsExtension("zpt", "Zentor paged terrain meta database."); }

const char* ReaderWriterZPT::className() const { return "zentor::ReaderWriterZPT"; }

// Serves a single object, the sea-level state set under the name "state.zpt". It is offered as a
// file so that readSeaLevelStateSet can fetch it through osgDB and its object cache. If the
// texture cannot be read, the state set is returned without one.
osgDB::ReaderWriter::ReadResult ReaderWriterZPT::readObject(const std::string& fileName,
                                                            const Options* options) const
{
    if (osgDB::getLowerCaseFileExtension(fileName) != "zpt") return ReadResult::FILE_NOT_HANDLED;
    if (fileName != "state.zpt") return ReadResult::FILE_NOT_FOUND;

    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;
    stateSet->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK), osg::StateAttribute::ON);

    std::string texture = pluginString(options, pluginkeys::OV_WORLD_TEXTURE);
    if (texture.empty())
        texture = osgDB::concatPaths(
            osgDB::concatPaths(osgDB::concatPaths(pluginString(options, pluginkeys::OV_ROOT),
                                                  "Textures"),
                               "Globe"),
            DEFAULT_WORLD_TEXTURE);
    if (osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(texture, options)) {
        osg::ref_ptr<osg::Texture2D> tex = new osg::Texture2D(image.get());
        // Longitude runs on round the globe, while latitude ends at the poles, where repeating
        // would blend in the opposite edge of the image.
        tex->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
        tex->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP);
        stateSet->setTextureAttributeAndModes(0, tex.get(), osg::StateAttribute::ON);
    }
    return ReadResult(stateSet.get(), ReadResult::FILE_LOADED);
}

osgDB::ReaderWriter::ReadResult ReaderWriterZPT::readNode(const std::string& fileName,
                                                          const Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    const ZTPagedEarthSettings settings(options);
    const std::string name = osgDB::getNameLessExtension(osgDB::getSimpleFileName(fileName));

    ZTEarthBox box(0, 0, LON_UNITS, LAT_UNITS);
    if (name != "earth" && (!ZTEarthBox::parse(name, box) || box.width == 0 || box.height == 0))
        return ReadResult::FILE_NOT_FOUND;

    box.lon %= LON_UNITS;
    osg::ref_ptr<osg::Node> node;
    // The grid's columns end here, and the tree building below does not handle a box that runs
    // past them. Column 2864 with a width of 96 becomes 16 columns from 2864 and 80 columns from
    // 0.
    if (box.lon + box.width > LON_UNITS) {
        // Cut at the 180° meridian.
        osg::ref_ptr<osg::Group> group = new osg::Group;
        const ZTEarthBox parts[2] = {
            ZTEarthBox(box.lon, box.lat, LON_UNITS - box.lon, box.height),
            ZTEarthBox(0, box.lat, box.lon + box.width - LON_UNITS, box.height)};
        for (const ZTEarthBox& part : parts)
            if (osg::ref_ptr<osg::Node> tree = buildTree(part, settings, true))
                group->addChild(tree.get());
        node = group;
    } else {
        node = buildTree(box, settings, true);
    }
    return ReadResult(node.get(), ReadResult::FILE_LOADED);
}

// Descends through the grid by recursion and returns null where nothing was found, so empty
// branches leave no groups behind. The cases are tried in order: one row within a tile's width is
// a leaf, a box at a page level is left to the pager, and other boxes are cut and their parts
// collected.
osg::ref_ptr<osg::Node> ReaderWriterZPT::buildTree(const ZTEarthBox& box,
                                                   const ZTPagedEarthSettings& settings,
                                                   bool topLevel)
{
    if (box.height == 1 && box.fitsOneBucket()) {
        // At least 1, because it is the divisor of the remainders here and in buildTilePage.
        const uint32_t s = std::max(bucketUnitsAtRow(box.lat), 1u);
        // Moves the longitude back to the tile's west edge, so boxes that share a wide tile name
        // the same index file. With tiles 4 units wide, columns 8 to 11 all lead to column 8.
        const ZTGeod position =
            ZTGeod::fromDeg((box.lon - box.lon % s) / 8.0 - 180, box.lat / 8.0 - 90);
        const std::string indexFile = ZTBucket::fromGeod(position).index_string() + ".stg";
        if (settings.tilePages() && settings.options()) return buildTilePage(box, s, indexFile, settings);
        return osgDB::readRefNodeFile(indexFile, settings.options());
    }
    // The box a page file was asked for is at a page level itself. Without the topLevel test its
    // file would contain just another page that names the same file, and the detail would never be
    // reached.
    if (!topLevel && settings.isPageLevel(box.startLevel())) return buildPagedLOD(box, settings);

    const std::vector<ZTEarthBox> children = box.subdivide();
    if (children.empty()) return nullptr;
    // A single part is passed on without a group, which would add a level to the graph and nothing
    // else.
    if (children.size() == 1) return buildTree(children.front(), settings, false);
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (const ZTEarthBox& child : children)
        if (osg::ref_ptr<osg::Node> tree = buildTree(child, settings, false))
            group->addChild(tree.get());
    if (group->getNumChildren() == 0) return nullptr;
    return group;
}

osg::ref_ptr<osg::PagedLOD> ReaderWriterZPT::buildPagedLOD(const ZTEarthBox& box,
                                                           const ZTPagedEarthSettings& settings)
{
    osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
    const osg::BoundingSpheref sphere = box.boundingSphere();
    // Centre and radius come from the grid, because the detail is not loaded yet when the ranges
    // and the cull callback need them.
    lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    lod->setCenter(sphere.center());
    lod->setRadius(sphere.radius());
    lod->setCullCallback(new CullCallback);

    // One copy for all pages of a read: nothing changes a page's options
    // after it is made (a pager request clones them before adding its own).
    lod->setDatabaseOptions(settings.pageOptions());

    // The switching distance: the coarse child is shown from here outwards and the page is
    // requested below it. A larger multiplier brings the detail in from farther away.
    const float range = sphere.radius() * settings.rangeMultiplier();
    unsigned index = 0;
    osg::ref_ptr<osg::Node> coarse;
    std::string name;
    name.reserve(40);
    box.appendName(name);
    const std::size_t nameLength = name.size();
    // The coarse file's path is made only when the search paths' listings
    // cannot tell that neither it nor its own name is anywhere.
    std::string lodPath;
    for (const char* suffix : {".bqx.gz", ".flt"}) {
        name.resize(nameLength);
        name += suffix;
        if (settings.dataFiles().nowhereUnder("LOD", name)) continue;
        if (lodPath.empty()) lodPath = settings.lodPath(box);
        const std::string file = settings.dataFiles().find(lodPath + suffix);
        if (file.empty()) continue;
        coarse = osgDB::readRefNodeFile(file, settings.options());
        if (coarse) break;
    }
    // With neither a coarse file nor the sea-level option there is no child yet, and index stays
    // 0. The page's file must take the number of the next child, since PagedLOD appends a loaded
    // child at that place and pairs it with the range of the same number.
    if (!coarse) coarse = buildSeaLevelTile(box, settings);
    if (coarse) {
        lod->addChild(coarse.get(), range, FLT_MAX);
        ++index;
    }
    name.resize(nameLength);
    name += ".zpt";
    lod->setFileName(index, name);
    lod->setRange(index, 0, range);
    return lod;
}

osg::ref_ptr<osg::PagedLOD> ReaderWriterZPT::buildTilePage(const ZTEarthBox& box, uint32_t bucketWidth,
                                                           const std::string& indexFile,
                                                           const ZTPagedEarthSettings& settings)
{
    // The whole bucket: at high latitudes a tile is wider than the boxes
    // that read it, and each of them holds all of it.
    const ZTEarthBox bucket(box.lon - box.lon % bucketWidth, box.lat, bucketWidth, box.height);
    const osg::BoundingSpheref sphere = bucket.boundingSphere();
    osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
    lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    lod->setCenter(sphere.center());
    lod->setRadius(sphere.radius());
    lod->setDatabaseOptions(settings.tileOptions());
    lod->setFileName(0, indexFile);
    // There is no coarse version of a single tile, so it is requested at whatever distance the
    // node is reached.
    lod->setRange(0, 0, FLT_MAX);
    // Converted as it would have been inside its page.
    lod->setUserValue(BVHPageNodeOSG::KEEP_STRUCTURE, true);
    // The tile keeps inside its bucket: far tighter than the sphere, which
    // reaches well into the neighbouring buckets.
    osg::Matrixd toLocal;
    // localBox also fills toLocal, so it has to run before the frame is stored. The box is
    // expressed in that frame, and the two values belong together.
    const osg::BoundingBoxd local = bucket.localBox(toLocal);
    lod->setUserValue(BVHPageNodeOSG::CONTENT_FRAME, toLocal);
    lod->setUserValue(BVHPageNodeOSG::CONTENT_BOX, local);
    return lod;
}

osg::ref_ptr<osg::MatrixTransform> ReaderWriterZPT::buildSeaLevelTile(
    const ZTEarthBox& box, const ZTPagedEarthSettings& settings)
{
    if (!settings.seaLevel()) return nullptr;
    const osg::BoundingSpheref sphere = box.boundingSphere();
    // Pieces are two levels finer than the box, but not coarser than level 5, so that flat
    // triangles follow the curve of the earth. A box of level 3 is 96 units wide and gets steps of
    // 16, hence 6 by 6 pieces, or 72 triangles away from the poles.
    const uint32_t lonStep = cellWidth(std::min(9, std::max(5, box.longitudeLevel() + 2)));
    const uint32_t latStep = cellHeight(std::min(9, std::max(5, box.latitudeLevel() + 2)));

    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texcoords = new osg::Vec2Array;
    for (uint32_t dx = 0; dx < box.width;) {
        // The last step is shortened to end at the box's edge when the width is not a multiple of
        // the step.
        const uint32_t w = std::min(lonStep, box.width - dx);
        for (uint32_t dy = 0; dy < box.height;) {
            const uint32_t h = std::min(latStep, box.height - dy);
            ZTEarthBox::seaLevelTriangles(box.lon + dx, box.lat + dy, w, h, sphere.center(),
                                          *vertices, *normals, *texcoords);
            dy += h;
        }
        dx += w;
    }

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    geometry->setUseVertexBufferObjects(true);
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 1, 1, 1));
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->setTexCoordArray(0, texcoords.get());
    geometry->addPrimitiveSet(
        new osg::DrawArrays(osg::PrimitiveSet::TRIANGLES, 0, static_cast<GLsizei>(vertices->size())));

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setDataVariance(osg::Object::STATIC);
    geode->addDrawable(geometry.get());
    geode->setStateSet(readSeaLevelStateSet(settings.seaLevelOptions()).get());

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->setDataVariance(osg::Object::STATIC);
    // Undoes the subtraction made in seaLevelTriangles; both must use the same centre.
    transform->setMatrix(osg::Matrix::translate(sphere.center()));
    transform->addChild(geode.get());
    return transform;
}

osg::ref_ptr<osg::StateSet> ReaderWriterZPT::seaLevelStateSet(const osgDB::Options* options)
{
    // The temporary settings object owns the options and lives until the end of this expression,
    // by which time the read is done.
    return readSeaLevelStateSet(ZTPagedEarthSettings(options).seaLevelOptions());
}

osg::ref_ptr<osg::StateSet> ReaderWriterZPT::readSeaLevelStateSet(const osgDB::Options* cachingOptions)
{
    osg::ref_ptr<osg::Object> object = osgDB::readRefObjectFile("state.zpt", cachingOptions);
    // Null when the read failed or gave another kind of object. The returned pointer takes its own
    // reference before the local one is released.
    return dynamic_cast<osg::StateSet*>(object.get());
}

// Skips pages hidden behind the horizon. Not traversing a page also keeps the cull visitor from
// requesting its file. The test compares eye and bound with the earth's centre at the origin, so
// these nodes must not be put under a transform that moves them.
void ReaderWriterZPT::CullCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    const osg::BoundingSphere& bound = node->getBound();
    if (bound.radius() < 0) return;
    const osg::Vec3f e = nv->getEyePoint();
    // Stretching z evens out the flattening, so that the horizon can be worked out on a sphere:
    // the polar radius of 6356752 m times 1.0033641 is about 6378137 m, the radius at the equator.
    const float ez = static_cast<float>(static_cast<double>(e.z()) * 1.0033641);
    const float s = e.x() * e.x() + e.y() * e.y() + ez * ez;
    constexpr float EARTH2 = 40674892185600.0f;  // (6377687.06 m)²
    if (s <= EARTH2) return;
    // The first root is the length of the tangent from the eye to the sphere. An eye over the
    // equator at 6379137 m from the centre gives about 136 km; the fixed term adds some 347 km,
    // and the bound's radius lets a page through while a part of it may still be in reach.
    const float d = std::sqrt(s - EARTH2) + std::sqrt(120628183040.0f) +
                    static_cast<float>(bound.radius());
    const osg::Vec3f centre = bound.center();
    // Compared as squares, which saves a root for each page.
    if (d * d >= (centre - e).length2()) traverse(node, nv);
}

// ---- registration ----------------------------------------------------------

namespace {

// The reader of the paged earth, known to osgDB from start-up until exit, and the
// model registry's load chain for its extension.
const osgDB::RegisterReaderWriterProxy<ReaderWriterZPT> g_readerWriter;
const ModelRegistryCallbackProxy<PlainReadCallback> g_zptCallbackProxy("zpt");

} // namespace

} // namespace zentor
