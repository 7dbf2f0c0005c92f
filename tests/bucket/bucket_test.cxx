/*
 * Checks the grid that cuts the globe into one-degree chunks of 8 rows, with columns that widen
 * towards the poles. Buckets are made from positions, from packed indices or as neighbours of
 * other buckets, and mostly compared by chunk longitude, chunk latitude, column and row. Further
 * tests cover sizes in degrees and metres, folder names, boxes and logged warnings. Bad input has
 * two outcomes throughout: it is wrapped or clamped onto the grid, or it gives an invalid bucket
 * or an empty result. The tests share no state and can run in any order.
 */
#include <zentor/bucket/ZTBucket.hxx>

#include <gtest/gtest.h>

#include <tests/support/log_recorder.hxx>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

namespace {
// Chunk longitude and latitude are the whole degrees of its south-west corner; x counts columns
// eastwards and y rows northwards, both from 0.
struct Fields {
    int lon, lat, x, y;
};
// Uses EXPECT, so one call reports each field that differs. Failures point at these lines, which
// is why looping callers add a SCOPED_TRACE.
void expectFields(const ZTBucket& b, const Fields& f)
{
    EXPECT_EQ(b.get_chunk_lon(), f.lon);
    EXPECT_EQ(b.get_chunk_lat(), f.lat);
    EXPECT_EQ(b.get_x(), f.x);
    EXPECT_EQ(b.get_y(), f.y);
}
} // namespace

// In the first case, -121.9 rounds down to chunk -122; the 0.1° left over is under the 0.25°
// column width, so x is 0, and 0.5° in rows of 0.125° gives y 4. Rounding is downwards, not
// towards zero: -0.01 falls in chunk -1, column 7.
TEST(ZTBucket, FromLongitudeAndLatitude)
{
    struct Case {
        double lon, lat;
        Fields expected;
    };
    const Case cases[] = {
        {-121.9, 37.5, {-122, 37, 0, 4}},
        {-121.7, 37.99, {-122, 37, 1, 7}},
        {180.0, 0.0, {-180, 0, 0, 0}},       // 180 lands on -180
        {-180.0, 0.0, {-180, 0, 0, 0}},
        {540.5, 0.0, {-180, 0, 4, 0}},       // wrapped by whole turns
        {10.0, 90.0, {0, 89, 0, 7}},         // north pole in the top row, 12° wide
        {10.0, 95.0, {0, 89, 0, 7}},         // clamped
        {10.0, -95.0, {0, -90, 0, 0}},       // clamped; 12° wide south of -89
        {-1.0, 85.0, {-2, 85, 0, 0}},        // span 2: multiples of the span
        {30.0, 89.5, {24, 89, 0, 4}},        // span 12
        {0.0, 0.0, {0, 0, 0, 0}},
        {-0.01, -0.01, {-1, -1, 7, 7}},
        {5.0 - 5e-8, 5.0 - 5e-8, {5, 5, 0, 0}},   // within the epsilon of a border
        {-122.0 - 5e-8, 37.0 - 5e-8, {-122, 37, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lon << " " << c.lat);
        const ZTBucket b(c.lon, c.lat);
        expectFields(b, c.expected);
        EXPECT_TRUE(b.is_valid());
        // The geodetic route must reach the same bucket, also for wrapped, clamped and near-border
        // input.
        EXPECT_EQ(ZTBucket::fromGeod(ZTGeod::fromDeg(c.lon, c.lat)), b);
    }
}

// A longitude that is infinite has no whole turns to take off, so it ends up like NaN, equal to
// the default bucket.
TEST(ZTBucket, NotANumberIsTheInvalidBucket)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const ZTBucket& b : {ZTBucket(nan, 10), ZTBucket(10, nan), ZTBucket(nan, nan),
                              ZTBucket(inf, 10), ZTBucket(-inf, 10),
                              ZTBucket::fromGeod(ZTGeod::fromRad(nan, 0.5))}) {
        EXPECT_FALSE(b.is_valid());
        EXPECT_EQ(b, ZTBucket());
    }
    // An infinite latitude is clamped like any other.
    expectFields(ZTBucket(10, inf), {0, 89, 0, 7});
    expectFields(ZTBucket(10, -inf), {0, -90, 0, 0});
}

TEST(ZTBucket, Geometry)
{
    // Column 0 of chunk -122 is 0.25° wide, so its centre is -122 + 0.125. Row 4 starts at 37.5,
    // and half a row more gives 37.5625.
    const ZTBucket b(-121.9, 37.5);
    EXPECT_DOUBLE_EQ(b.center_lat(), 37.5625);
    EXPECT_DOUBLE_EQ(b.center_lon(), -121.875);
    EXPECT_DOUBLE_EQ(b.width_deg(), 0.25);
    EXPECT_DOUBLE_EQ(b.height_deg(), 0.125);
    EXPECT_DOUBLE_EQ(b.poleward_lat(), 37.625);
    EXPECT_DOUBLE_EQ(b.height_m(), 13914.938792620149);
    // The width is measured along the poleward edge, 37.625°, not through the centre.
    EXPECT_NEAR(b.width_m(), 0.25 * std::cos(37.625 * M_PI / 180) * 6378138.12 * 2 * M_PI / 360, 1e-6);

    // -30.2 lies in chunk -31, row 6, which runs from -30.25 to -30.125.
    const ZTBucket south(10.3, -30.2);
    EXPECT_DOUBLE_EQ(south.poleward_lat(), -30.25);  // the south edge
    const ZTBucket wide(30.0, 89.5);
    EXPECT_DOUBLE_EQ(wide.center_lon(), 30.0);        // lon 24 + 12/2
    // The cosine at 90° would make the width practically zero; 10 m is expected instead.
    EXPECT_DOUBLE_EQ(ZTBucket(0, 89.99).width_m(), 10.0);  // poleward edge is the pole
}

TEST(ZTBucket, Spans)
{
    struct Case {
        double lat, span;
    };
    // The limits mirror each other by chunk, not by sign. Chunk 88 covers 88 to 89 and chunk -89
    // covers -89 to -88, so 89 already has span 12 while -89 still has 4. NaN gets the widest
    // span.
    const Case cases[] = {{89, 12}, {88.9, 4}, {86, 4}, {85, 2}, {83, 2}, {80, 1}, {76, 1},
                          {75, 0.5}, {62, 0.5}, {61.9, 0.25}, {22, 0.25}, {21.9, 0.125},
                          {0, 0.125}, {-22, 0.125}, {-22.1, 0.25}, {-62, 0.25}, {-62.1, 0.5},
                          {-76, 0.5}, {-76.1, 1}, {-83, 1}, {-83.1, 2}, {-86, 2}, {-86.1, 4},
                          {-89, 4}, {-89.1, 12}, {std::nan(""), 12}};
    for (const Case& c : cases) EXPECT_EQ(ztBucketSpan(c.lat), c.span) << c.lat;
}

TEST(ZTBucket, IndexAndPaths)
{
    EXPECT_EQ(ZTBucket(-180, -90).index(), 0);
    // Chunk 0, 0 packs to (180 << 14) + (90 << 6) = 2949120 + 5760.
    EXPECT_EQ(ZTBucket(0, 0).index(), 2954880);
    const ZTBucket b(-121.9, 37.5);
    EXPECT_EQ(b.index_string(), "958432");
    // The outer folder is the ten-degree square and the inner one the chunk, both named by their
    // south-west corner. So -122 goes down to w130, while an exact -10 stays w010.
    EXPECT_EQ(b.base_path() + "/" + b.index_string(), "w130n30/w122n37/958432");
    EXPECT_EQ(ZTBucket(5, 5).base_path(), "e000n00/e005n05");
    EXPECT_EQ(ZTBucket(-0.5, -0.5).base_path(), "w010s10/w001s01");
    EXPECT_EQ(ZTBucket(-10, -10).base_path(), "w010s10/w010s10");
    EXPECT_EQ(ZTBucket(-10.5, 10).base_path(), "w020n10/w011n10");
    EXPECT_EQ(b.tq_tile_path(), "w130n30/w122n37/tq_w122n37");
    EXPECT_EQ(b.tq_archive_path(3, 4, 5, "x.osgb"), "w130n30/w122n37.zip/tq_w122n37_L3_X4_Y5_x.osgb");
    // Level, x and y appear only in the last part; the folder above it is the L0_X0_Y0 root
    // whatever they are.
    EXPECT_EQ(b.tq_root_path(1, 2, 3, "a"),
              "w130n30/w122n37/tq_w122n37_root_L0_X0_Y0/tq_w122n37_L1_X2_Y3_a");
    EXPECT_EQ(b.tq_subtile_path(1, 0, 1),
              "w130n30/w122n37/tq_w122n37_root_L0_X0_Y0/tq_w122n37_L1_X0_Y1_subtile");

    std::ostringstream out;
    out << ZTBucket(-121.2, 37.7);
    EXPECT_EQ(out.str(), "-122:3, 37:5");
}

TEST(ZTBucket, FromIndexOverEveryValidBucket)
{
    long count = 0;
    for (int lon = -180; lon < 180; ++lon)
        for (int lat = -90; lat < 90; ++lat)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Column and row take three bits each, latitude starts at bit 6 and longitude
                    // at bit 14. For -122, 37, column 0, row 4 that is 950272 + 8128 + 32 =
                    // 958432.
                    const long index = ((lon + 180L) << 14) + ((lat + 90L) << 6) + (y << 3) + x;
                    const ZTBucket b = ZTBucket::fromIndex(index);
                    // Columns up to 7 must be valid at every latitude, even where a chunk has
                    // fewer, so validity does not depend on the span. A plain test with a return
                    // reports the first mismatch only, not millions.
                    if (b.get_chunk_lon() != lon || b.get_chunk_lat() != lat || b.get_x() != x ||
                        b.get_y() != y || !b.is_valid() || b.index() != index) {
                        ADD_FAILURE() << index;
                        return;
                    }
                    ++count;
                }
    EXPECT_EQ(count, 360L * 180 * 64);
    // Every tile that set_bucket makes survives the round trip.
    for (double lat = -90; lat <= 90; lat += 0.37)
        for (double lon = -180; lon < 180; lon += 0.71) {
            const ZTBucket b(lon, lat);
            ASSERT_EQ(ZTBucket::fromIndex(b.index()), b) << lon << " " << lat;
        }
}

TEST(ZTBucket, Validity)
{
    ZTBucket b(-121.9, 37.5);
    EXPECT_TRUE(b.is_valid());
    b.make_invalid();
    EXPECT_FALSE(b.is_valid());
    EXPECT_EQ(b.get_x(), 0);
    EXPECT_EQ(b.get_y(), 4);  // make_invalid leaves x and y
    EXPECT_FALSE(ZTBucket().is_valid());
    // 360 in the longitude bits decodes to 180, one past the last chunk, 179.
    EXPECT_FALSE(ZTBucket::fromIndex(360L << 14).is_valid());
}

// An invalid bucket names no tile: its index is one no tile has, and it
// decodes to an invalid bucket again.
TEST(ZTBucket, InvalidBucketsHaveTheIndexOfNoTile)
{
    ZTBucket cleared(-121.9, 37.5);
    cleared.make_invalid();  // lon and lat -1000, x and y kept
    // These differ in their fields but must share the index -1. The latitude 90 entry, for one,
    // was decoded from 11546 and must not give that number back.
    const struct {
        const char* name;
        ZTBucket bucket;
    } cases[] = {
        {"default", ZTBucket()},
        {"made invalid", cleared},
        {"longitude 180", ZTBucket::fromIndex(360L << 14)},
        {"latitude 90", ZTBucket::fromIndex((180L << 6) + (3 << 3) + 2)},
        {"from -1", ZTBucket::fromIndex(-1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bucket.is_valid());
        EXPECT_EQ(c.bucket.index(), -1);
        EXPECT_EQ(c.bucket.index_string(), "-1");
        EXPECT_FALSE(ZTBucket::fromIndex(c.bucket.index()).is_valid());
    }
}

TEST(ZTBucket, Siblings)
{
    const ZTBucket b(-121.9, 37.5);
    expectFields(b.sibling(1, 0), {-122, 37, 1, 4});
    // One step west of column 0 enters the next chunk at its last column, 3, as four columns of
    // 0.25° fill a degree.
    expectFields(b.sibling(-1, 0), {-123, 37, 3, 4});
    expectFields(b.sibling(0, 4), {-122, 38, 0, 0});
    // Across the date line.
    expectFields(ZTBucket(179.9, 0).sibling(1, 0), {-180, 0, 0, 0});
    // At the equator a chunk has eight columns, so the last one is 7.
    expectFields(ZTBucket(-179.9, 0).sibling(-1, 0), {179, 0, 7, 0});
    // Beyond the pole, and from the invalid bucket.
    EXPECT_FALSE(ZTBucket(10, 89.95).sibling(0, 1).is_valid());
    EXPECT_FALSE(ZTBucket().sibling(0, 1).is_valid());

    std::vector<ZTBucket> list;
    // This tile covers 10.0 to 10.5; the row below has span 0.25, so two tiles touch it there.
    const ZTBucket wide(10.2, 62.0625);  // span 0.5
    ASSERT_EQ(wide.siblings(0, -1, list), 2u);
    EXPECT_DOUBLE_EQ(list[0].center_lon() - list[0].width_deg() / 2, 10.0);  // west edge
    expectFields(list[0], {10, 61, 0, 7});
    expectFields(list[1], {10, 61, 1, 7});
    // Into a row of equal or wider tiles: one bucket, dx columns over.
    ASSERT_EQ(ZTBucket(10.2, 61.9).siblings(1, 1, list), 3u);
    // The step east is as wide as a column of the target row: the centre 10.125 plus 0.5 is
    // 10.625, in column 1.
    expectFields(list[2], {10, 62, 1, 0});
    // With no neighbour the result is 0, though the list keeps its earlier entries.
    EXPECT_EQ(ZTBucket(10, 89.95).siblings(0, 1, list), 0u);
    EXPECT_EQ(ZTBucket().siblings(0, 1, list), 0u);
    EXPECT_EQ(list.size(), 3u);
}

TEST(ZTBucket, DiffOffsetAndBox)
{
    // Starting at 99 exposes an output that is left unwritten, which matters most where 0 is
    // expected.
    int dx = 99, dy = 99;
    ztBucketDiff(ZTBucket(-121.9, 37.5), ZTBucket(-121.4, 37.9), &dx, &dy);
    // Counted in columns and rows: column 2 less column 0, and row 7 less row 4.
    EXPECT_EQ(dx, 2);
    EXPECT_EQ(dy, 3);
    ztBucketDiff(ZTBucket(-121.4, 37.9), ZTBucket(-121.9, 37.5), &dx, &dy);
    EXPECT_EQ(dx, -2);
    EXPECT_EQ(dy, -3);
    ztBucketDiff(ZTBucket(0.05, 0.05), ZTBucket(0.05, 0.05), &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);

    expectFields(ztBucketOffset(-121.9, 37.5, 2, 1), {-122, 37, 2, 5});
    expectFields(ztBucketOffset(179.9, 0.0, 1, 0), {-180, 0, 0, 0});
    EXPECT_TRUE(ztBucketOffset(1e300, 0.0, 1, 0).is_valid());  // wrapped at once, no endless turns

    std::vector<ZTBucket> list;
    ztBucketsInBox(ZTGeod::fromDeg(-122.0, 37.0), ZTGeod::fromDeg(-121.5, 37.25), list);
    // The east and north edges lie exactly on borders, and the tiles beyond them count too:
    // columns 0 to 2 and rows 0 to 2. The set makes the count hold even if a tile is listed twice.
    std::set<ZTBucket> unique(list.begin(), list.end());
    EXPECT_EQ(unique.size(), 9u);  // 3 columns of 0.25° × 3 rows
    for (const ZTBucket& b : list) EXPECT_TRUE(b.is_valid());
    list.clear();
    // The list must still be empty after this call and the next, so neither box may add a bucket.
    ztBucketsInBox(ZTGeod::fromDeg(0, -1e300), ZTGeod::fromDeg(0, 1e300), list);  // ends
    ztBucketsInBox(ZTGeod::fromRad(std::nan(""), 0), ZTGeod::fromDeg(1, 1), list);
    EXPECT_TRUE(list.empty());
}

TEST(ZTBucket, WarningsNameTheirFunctions)
{
    struct Case {
        const char* name;
        std::function<void()> action;
        const char* function;  // null: nothing is logged
        const char* message;
    };
    // Captured by reference by one of the actions below, so it must outlive the loop.
    std::vector<ZTBucket> list;
    const Case cases[] = {
        {"180 lands on -180", [] { ZTBucket(180, 0); }, "ZTBucket::innerSet",
         "ZTBucket::set_bucket: passed longitude:180"},
        {"-180 is in range", [] { ZTBucket(-180, 0); }, nullptr, nullptr},
        {"latitude beyond the pole", [] { ZTBucket(10, 95); }, "ZTBucket::innerSet",
         "ZTBucket::set_bucket: passed latitude95"},
        {"sibling of the invalid bucket", [] { ZTBucket().sibling(1, 0); }, "ZTBucket::sibling",
         "ZTBucket::sibling: requesting sibling of invalid bucket"},
        {"siblings of the invalid bucket", [&] { ZTBucket().siblings(1, 0, list); },
         "ZTBucket::siblings", "ZTBucket::sibling: requesting sibling of invalid bucket"},
        {"beyond the pole quietly", [] { ZTBucket(10, 89.95).sibling(0, 1); }, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew before each action, so the entries belong to that case alone.
        zttest::LogRecorder log(ZT_TERRAIN);
        c.action();
        if (!c.function) {
            EXPECT_TRUE(log.entries().empty());
            continue;
        }
        // ASSERT rather than EXPECT, because entry 0 is read next and must exist.
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].priority, ZT_WARN);
        EXPECT_EQ(log.entries()[0].function, c.function);
        EXPECT_EQ(log.entries()[0].message, c.message);
    }
}
