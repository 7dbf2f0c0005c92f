// The index of one scenery tile. Tiles are 1/8° high and, by latitude band,
// 1/8° to 12° wide; a bucket names a tile by the whole degrees of its west
// edge and south row and its column and row inside the degree.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <zentor/math/ZTGeod.hxx>

// Width of the tiles in degrees at a latitude in degrees (12 for a NaN).
double ztBucketSpan(double lat);

class ZTBucket {
public:
    // The invalid bucket: lon = lat = -1000, x = y = 0.
    ZTBucket() = default;
    ZTBucket(double dlon, double dlat);
    explicit ZTBucket(const ZTGeod& geod);

    static ZTBucket fromGeod(const ZTGeod& geod);
    // The inverse of index(); any value below 2^23 decodes to a valid bucket.
    static ZTBucket fromIndex(long index);

    // Longitude and latitude in degrees. Out-of-range values are logged and
    // wrapped (longitude) or clamped (latitude); a NaN or infinite longitude
    // or a NaN latitude gives the invalid bucket.
    void set_bucket(double dlon, double dlat);
    void set_bucket(const ZTGeod& geod);

    int get_chunk_lon() const { return lon; }
    int get_chunk_lat() const { return lat; }
    int get_x() const { return x; }
    int get_y() const { return y; }

    bool is_valid() const;
    void make_invalid();

    double get_center_lon() const { return center_lon(); }
    double get_center_lat() const { return center_lat(); }
    double center_lon() const;
    double center_lat() const;
    // North edge for northern tiles, south edge for southern ones.
    double poleward_lat() const;
    double width_deg() const;
    double height_deg() const { return 0.125; }
    double width_m() const;
    double height_m() const;
    double get_width() const { return width_deg(); }
    double get_height() const { return height_deg(); }

    // ((lon+180) << 14) + ((lat+90) << 6) + (y << 3) + x; -1 for an
    // invalid bucket, which fromIndex() takes back to an invalid one.
    long index() const;
    long gen_index() const { return index(); }
    std::string index_string() const;
    std::string gen_index_str() const { return index_string(); }

    // "w130n30/w122n37": the tile's directory under a scenery root.
    std::string base_path() const;
    std::string gen_base_path() const { return base_path(); }

    std::string tq_archive_path(int level, int X, int Y, const std::string& suffix) const;
    std::string tq_tile_path() const;
    std::string tq_root_path(int level, int X, int Y, const std::string& suffix) const;
    std::string tq_subtile_path(int level, int X, int Y) const;

    // The tile dx columns and dy rows away (invalid beyond a pole).
    ZTBucket sibling(int dx, int dy) const;
    // Appends the tiles of the row dy away that border this one; returns the
    // list's size.
    unsigned siblings(int dx, int dy, std::vector<ZTBucket>& buckets) const;

    friend bool operator==(const ZTBucket& a, const ZTBucket& b)
    {
        return a.lon == b.lon && a.lat == b.lat && a.x == b.x && a.y == b.y;
    }
    friend bool operator!=(const ZTBucket& a, const ZTBucket& b) { return !(a == b); }
    friend bool operator<(const ZTBucket& a, const ZTBucket& b)
    {
        if (a.lon != b.lon) return a.lon < b.lon;
        if (a.lat != b.lat) return a.lat < b.lat;
        if (a.x != b.x) return a.x < b.x;
        return a.y < b.y;
    }

private:
    void innerSet(double dlon, double dlat);

    int16_t lon = -1000;
    int16_t lat = -1000;
    uint8_t x = 0;
    uint8_t y = 0;
};

std::ostream& operator<<(std::ostream& out, const ZTBucket& b);

// Columns and rows from b1 to b2 (longitudes are not wrapped across ±180).
void ztBucketDiff(const ZTBucket& b1, const ZTBucket& b2, int* dx, int* dy);
// The tile dx columns and dy rows away from the tile of (dlon, dlat).
ZTBucket ztBucketOffset(double dlon, double dlat, int dx, int dy);
// Appends every valid tile that meets the box.
void ztBucketsInBox(const ZTGeod& min, const ZTGeod& max, std::vector<ZTBucket>& list);
