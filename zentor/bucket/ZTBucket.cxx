/*
 * Maps positions in degrees to scenery tiles and back to centres, sizes, index numbers and file
 * paths. Setting a position runs through innerSet, which rejects or corrects the input, asks
 * ztBucketSpan for the tile width at that latitude, and stores a whole degree plus a column and
 * row. The measuring and neighbour methods work back from those four fields, looking the width up
 * again at the latitude of a tile's centre. Because width changes between latitude bands, stepping
 * to another row uses the target row's width.
 */
#include <zentor/bucket/ZTBucket.hxx>

#include <cmath>
#include <cstdio>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>

namespace {

// Added before rounding down, so that a value a rounding error below a border counts as on it.
constexpr double EPSILON = 1e-7;

// Into [-180, 180); 180 lands on -180.
double wrapLon(double dlon)
{
    // Whole turns are removed in one step: 190 gives floor(370 / 360) = 1 turn and becomes -170.
    dlon -= std::floor((dlon + 180.0) / 360.0) * 360.0;
    // Rounding in the subtraction can leave a result on or past an end; it is folded onto -180.
    if (dlon <= -180.0 || dlon >= 180.0) dlon = -180.0;
    return dlon;
}

char ew(int v) { return v >= 0 ? 'e' : 'w'; }
char ns(int v) { return v >= 0 ? 'n' : 's'; }

// Rounds toward minus infinity, so -122 gives -130; plain integer division would give -120.
int floorDiv10(int v) { return static_cast<int>(std::floor(v / 10.0)) * 10; }

template <typename... Args>
std::string print(const char* format, Args... args)
{
    char buffer[256];
    // Text beyond 255 characters is cut off, still terminated.
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

uint8_t cell(double v)
{
    // A coordinate within the epsilon below a degree border rounds the degree
    // up and the cell below 0; it belongs to cell 0.
    if (v < 0) return 0;
    // Both results must stay within 0..7, since index() gives each just three bits.
    if (v > 7) return 7;
    return static_cast<uint8_t>(v);
}

} // namespace

double ztBucketSpan(double l)
{
    // Tested from north to south, with each limit belonging to the band above it: 22 gives 0.25,
    // while -22 gives 0.125.
    if (l >= 89.0) return 12.0;
    if (l >= 86.0) return 4.0;
    if (l >= 83.0) return 2.0;
    if (l >= 76.0) return 1.0;
    if (l >= 62.0) return 0.5;
    if (l >= 22.0) return 0.25;
    if (l >= -22.0) return 0.125;
    if (l >= -62.0) return 0.25;
    if (l >= -76.0) return 0.5;
    if (l >= -83.0) return 1.0;
    if (l >= -86.0) return 2.0;
    if (l >= -89.0) return 4.0;
    return 12.0;
}

ZTBucket::ZTBucket(double dlon, double dlat) { set_bucket(dlon, dlat); }
ZTBucket::ZTBucket(const ZTGeod& geod) { set_bucket(geod); }

ZTBucket ZTBucket::fromGeod(const ZTGeod& geod) { return ZTBucket(geod); }

ZTBucket ZTBucket::fromIndex(long index)
{
    ZTBucket b;
    // Undoes the packing from the top bits down: 958434 >> 14 is 58, so lon is -122; the remainder
    // 8162 gives 127, so lat is 37, then y = 4 and x = 2.
    b.lon = static_cast<int16_t>((index >> 14) - 180);
    b.lat = static_cast<int16_t>(((index % 16384) >> 6) - 90);
    b.y = static_cast<uint8_t>((index % 64) >> 3);
    b.x = static_cast<uint8_t>(index % 8);
    return b;
}

void ZTBucket::set_bucket(double dlon, double dlat) { innerSet(dlon, dlat); }

void ZTBucket::set_bucket(const ZTGeod& geod)
{
    innerSet(geod.getLongitudeRad() * ZTGeod::RAD_TO_DEG, geod.getLatitudeRad() * ZTGeod::RAD_TO_DEG);
}

void ZTBucket::innerSet(double dlon, double dlat)
{
    // An infinite latitude passes here because the clamp below can handle it; an infinite
    // longitude has no wrapped value.
    if (!std::isfinite(dlon) || std::isnan(dlat)) {
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               "ZTBucket::set_bucket: passed longitude:" << dlon << " latitude:" << dlat);
        *this = ZTBucket();
        return;
    }
    if (dlon < -180.0 || dlon >= 180.0) {
        ZT_LOG(ZT_TERRAIN, ZT_WARN, "ZTBucket::set_bucket: passed longitude:" << dlon);
        dlon = wrapLon(dlon);
    }
    if (dlat < -90.0 || dlat > 90.0) {
        ZT_LOG(ZT_TERRAIN, ZT_WARN, "ZTBucket::set_bucket: passed latitude" << dlat);
        dlat = dlat < -90.0 ? -90.0 : 90.0;
    }

    const double span = ztBucketSpan(dlat);
    lon = static_cast<int16_t>(std::floor(dlon + EPSILON));
    if (span <= 1.0) {
        // With a span of 0.25, -122.4 has lon -123 and an offset of 0.6, hence column 2.
        x = cell(std::floor((dlon - lon) / span + EPSILON));
    } else {
        // Tiles wider than a degree start at multiples of their span: at span 4, -122 moves west
        // to -124. They have a single column.
        lon = static_cast<int16_t>(static_cast<int>(std::floor(lon / span) * span));
        x = 0;
    }

    lat = static_cast<int16_t>(std::floor(dlat + EPSILON));
    // The pole itself has no row of its own and joins the top row of degree 89.
    if (lat == 90) {
        lat = 89;
        y = 7;
    } else {
        y = cell(std::floor((dlat - lat) * 8 + EPSILON));
    }
}

bool ZTBucket::is_valid() const
{
    // The unsigned cast turns negative sums into large numbers, so one comparison checks both
    // ends: -1000 + 180 becomes 64716.
    return static_cast<uint16_t>(lon + 180) < 360 && static_cast<uint16_t>(lat + 90) < 180 &&
           x < 8 && y < 8;
}

void ZTBucket::make_invalid()
{
    // x and y keep their values, so the result need not equal a default bucket; test with
    // is_valid().
    lon = -1000;
    lat = -1000;
}

double ZTBucket::center_lat() const { return lat + y / 8.0 + 0.0625; }

double ZTBucket::center_lon() const
{
    // Bands change at whole degrees and a row's centre never lies on one, so the lookup is
    // unambiguous.
    const double span = ztBucketSpan(center_lat());
    if (span >= 1.0) return lon + span / 2.0;
    return lon + x * span + span / 2.0;
}

double ZTBucket::poleward_lat() const
{
    if (lat >= 0) return lat + static_cast<uint8_t>(y + 1) / 8.0;
    return lat + y / 8.0;
}

double ZTBucket::width_deg() const { return ztBucketSpan(center_lat()); }

double ZTBucket::width_m() const
{
    const double c = std::cos(poleward_lat() * zentor::PI / 180.0);
    // A tile touching a pole has a poleward edge of no length; 10 metres stands in for a width
    // near zero.
    if (std::fabs(c) < 1e-7) return 10.0;
    return ztBucketSpan(center_lat()) * c * zentor::BUCKET_EARTH_RADIUS_M * 2 * zentor::PI / 360.0;
}

double ZTBucket::height_m() const { return 0.125 * zentor::BUCKET_EARTH_RADIUS_M * 2 * zentor::PI / 360.0; }

long ZTBucket::index() const
{
    // Every tile's index is in 0..2^23; the invalid bucket names no tile.
    // Its fields (lon and lat of -1000, or past the ends) would shift
    // negative values.
    if (!is_valid()) return -1;
    return (static_cast<long>(lon + 180) << 14) + (static_cast<long>(lat + 90) << 6) + (y << 3) + x;
}

std::string ZTBucket::index_string() const { return print("%ld", index()); }

std::string ZTBucket::base_path() const
{
    const int top_lon = floorDiv10(lon), top_lat = floorDiv10(lat);
    return print("%c%03d%c%02d/%c%03d%c%02d", ew(top_lon), std::abs(top_lon), ns(top_lat),
                 std::abs(top_lat), ew(lon), std::abs(lon), ns(lat), std::abs(lat));
}

std::string ZTBucket::tq_tile_path() const
{
    return base_path() + print("/tq_%c%03d%c%02d", ew(lon), std::abs(lon), ns(lat), std::abs(lat));
}

std::string ZTBucket::tq_archive_path(int level, int X, int Y, const std::string& suffix) const
{
    return base_path() + print(".zip/tq_%c%03d%c%02d_L%d_X%d_Y%d_%s", ew(lon), std::abs(lon),
                               ns(lat), std::abs(lat), level, X, Y, suffix.c_str());
}

std::string ZTBucket::tq_root_path(int level, int X, int Y, const std::string& suffix) const
{
    // Paths use whole degrees only, so tiles sharing lon and lat share them.
    return tq_tile_path() + print("_root_L0_X0_Y0/tq_%c%03d%c%02d_L%d_X%d_Y%d_%s", ew(lon),
                                  std::abs(lon), ns(lat), std::abs(lat), level, X, Y,
                                  suffix.c_str());
}

std::string ZTBucket::tq_subtile_path(int level, int X, int Y) const
{
    return tq_root_path(level, X, Y, "subtile");
}

ZTBucket ZTBucket::sibling(int dx, int dy) const
{
    if (!is_valid()) {
        ZT_LOG(ZT_TERRAIN, ZT_WARN, "ZTBucket::sibling: requesting sibling of invalid bucket");
        return ZTBucket();
    }
    const double clat = center_lat() + dy / 8.0;
    // Checked before construction, which would clamp the latitude to the pole's row instead.
    if (clat < -90.0 || clat > 90.0) return ZTBucket();
    // Wrapping first lets a step across the 180 degree meridian pass without an out-of-range
    // warning.
    const double tmp = wrapLon(center_lon() + dx * ztBucketSpan(clat));
    return ZTBucket(tmp, clat);
}

unsigned ZTBucket::siblings(int dx, int dy, std::vector<ZTBucket>& buckets) const
{
    if (!is_valid()) {
        ZT_LOG(ZT_TERRAIN, ZT_WARN, "ZTBucket::sibling: requesting sibling of invalid bucket");
        return 0;
    }
    const double src = ztBucketSpan(center_lat());
    const double clat = center_lat() + dy / 8.0;
    if (clat < -90.0 || clat > 90.0) return 0;
    const double trg = ztBucketSpan(clat);
    if (src > trg) {
        // The next row is finer, so several tiles border this one: from 0.25 to 0.125 there are
        // two, the first centred half a narrow tile inside the west edge. dx plays no part here.
        const int n = static_cast<int>(src / trg);
        const double start = center_lon() - src / 2.0 + trg / 2.0;
        for (int i = 0; i < n; ++i) buckets.emplace_back(wrapLon(start + i * trg), clat);
    } else {
        buckets.emplace_back(wrapLon(center_lon() + dx * trg), clat);
    }
    return static_cast<unsigned>(buckets.size());
}

std::ostream& operator<<(std::ostream& out, const ZTBucket& b)
{
    // The getters return int, so column and row print as numbers, not characters.
    return out << b.get_chunk_lon() << ":" << b.get_x() << ", " << b.get_chunk_lat() << ":"
               << b.get_y();
}

void ztBucketDiff(const ZTBucket& b1, const ZTBucket& b2, int* dx, int* dy)
{
    *dy = static_cast<int>(std::rint((b2.center_lat() - b1.center_lat()) * 8.0));
    const double span = std::min(ztBucketSpan(b1.center_lat()), ztBucketSpan(b2.center_lat()));
    double diff = b2.center_lon() - b1.center_lon();
    // Half the difference of the two widths: zero within one band, 0.0625 for 0.25 against 0.125.
    // It pushes the distance outward before the division.
    const double adj = b1.width_deg() / 2.0 + b2.width_deg() / 2.0 - span;
    diff = diff < 0 ? diff - adj : diff + adj;
    *dx = static_cast<int>(std::rint(diff / span));
}

ZTBucket ztBucketOffset(double dlon, double dlat, int dx, int dy)
{
    ZTBucket result(dlon, dlat);
    // Counting from the row's centre keeps the target off row borders. Past a pole, set_bucket
    // clamps to the last row, whereas sibling() gives the invalid bucket.
    const double clat = result.center_lat() + dy / 8.0;
    result.set_bucket(dlon, clat);
    // Brought into [-180, 180) in one step, not by repeated turns.
    double tmp = dlon + dx * ztBucketSpan(clat);
    // A non-finite value goes on unwrapped, and set_bucket turns it into the invalid bucket.
    if (std::isfinite(tmp)) tmp = wrapLon(tmp);
    result.set_bucket(tmp, clat);
    return result;
}

void ztBucketsInBox(const ZTGeod& min, const ZTGeod& max, std::vector<ZTBucket>& list)
{
    const double minLat = min.getLatitudeDeg(), maxLat = max.getLatitudeDeg();
    const double minLon = min.getLongitudeDeg(), maxLon = max.getLongitudeDeg();
    if (!(std::isfinite(minLat) && std::isfinite(maxLat) && std::isfinite(minLon) &&
          std::isfinite(maxLon)))
        return;
    // A step too small to change a huge coordinate ends the walk.
    for (double lat = minLat; lat < maxLat + 0.125 && lat + 0.125 != lat; lat += 0.125) {
        // Steps start at the box's own south edge, not at a row border, hence the extra 0.125:
        // from 37.1 to 37.3 the third step, 37.35, is what reaches row 2.
        const double span = ztBucketSpan(lat);
        for (double lon = minLon; lon <= maxLon && lon + span != lon; lon += span) {
            ZTBucket b(ZTGeod::fromDeg(lon, lat));
            if (b.is_valid()) list.push_back(b);
        }
    }
}
