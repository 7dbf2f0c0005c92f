/*
 * Exercises the text dump of a ZTBinObject and the texture coordinates ztComputeTexCoords derives
 * from geodetic nodes. The dump test builds a small object in memory, writes it below a temporary
 * directory, then inflates the resulting .gz and compares it with the full expected text, console
 * summary included. The coordinate tests write no files: they check ranges, differences and exact
 * zeroes of the returned vectors.
 */
#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/io/ZTBinObject.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <tests/support/temp_dir.hxx>

#include "gz_file.hxx"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    // Any stat failure counts as absent, not just a missing file.
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(ZTBinObjectText, DumpsRunsOfMaterials)
{
    zttest::TempDir temp("zt-bintext");
    const std::string dir = temp.path();

    ZTBinObject obj;
    // The dump writes vertices relative to this centre, so node (12, 20, 30) becomes "v 2.00000
    // 0.00000 0.00000".
    obj.set_gbs_center(ZTVec3<double>(10, 20, 30));
    obj.set_gbs_radius(7.5f);
    obj.set_wgs84_nodes({ZTVec3<double>(10, 20, 30), ZTVec3<double>(12, 20, 30),
                         ZTVec3<double>(10, 24, 30), ZTVec3<double>(10, 20, 31)});
    obj.set_normals({ZTVec3<float>(0, 0, 1)});
    obj.set_texcoords({ZTVec2<float>(0, 0), ZTVec2<float>(1, 0.5f)});
    ZTBinTriangleGroup g;
    g.material = "A";
    g.vertices = {0, 1, 2};
    g.texcoords[0] = {0, 1, 0};
    obj.add_triangle_group(g);
    // Only the vertices change: material "A" and texture indices {0, 1, 0} carry over from the
    // first triangle, which gives "f 1/0 2/1 3/0" under the same usemtl heading.
    g.vertices = {1, 2, 3};
    obj.add_triangle_group(g);
    g.material = "B";
    g.vertices = {0, 2, 3};
    // Without texture indices the face line drops the slash part and reads "f 0 2 3".
    g.texcoords[0] = {};
    obj.add_triangle_group(g);
    ZTBinGroups& strips = obj.strips();
    // The strip arrays run in parallel, one entry per strip, so unused normals and colors still
    // get an empty list.
    strips.vertices = {{0, 1, 2, 3}};
    strips.normals = {{}};
    strips.colors = {{}};
    strips.texcoords = {tci_list{int_list{1, 1, 0, 0}, {}, {}, {}}};
    strips.materials = {"C"};

    const ZTBucket b(-121.9, 37.5);
    // The bucket supplies the two directory levels, a ten-degree one and a one-degree one, named
    // by their south-west corner: -121.9 falls in w122.
    const std::string path = dir + "/w130n30/w122n37/dump.txt";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(obj.write_ascii(dir, "dump.txt", b));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Output file = " + path + "\n"
              "triangles size = 3  tri_materials = 3\n"
              "strips size = 1  strip_materials = 1\n"
              "fans size = 0  fan_materials = 0\n"
              "points = 4\n"
              "tex coords = 2\n");
    EXPECT_FALSE(exists(path));  // replaced by its compressed form

    std::string text = zttest::inflateFile(path + ".gz");
    const std::size_t created = text.find("# Created ");
    ASSERT_NE(created, std::string::npos);
    // The creation line varies from run to run, so it is cut out, newline included, before the
    // exact comparison.
    text.erase(created, text.find('\n', created) - created + 1);
    // Groups A and C use the same four vertices and so share one bounding sphere, while B, lacking
    // vertex 1, gets another.
    EXPECT_EQ(text,
              "# OVFS Scenery\n"
              "# Version 0.4\n"
              "\n"
              "# gbs 10.00000 20.00000 30.00000 7.50\n"
              "\n"
              "# vertex list\n"
              "v 0.00000 0.00000 0.00000\n"
              "v 2.00000 0.00000 0.00000\n"
              "v 0.00000 4.00000 0.00000\n"
              "v 0.00000 0.00000 1.00000\n"
              "\n"
              "# vertex normal list\n"
              "vn 0.00000 0.00000 1.00000\n"
              "\n"
              "# texture coordinate list\n"
              "vt 0.00000 0.00000\n"
              "vt 1.00000 0.50000\n"
              "\n"
              "# triangle groups\n"
              "\n"
              "# usemtl A\n"
              "# bs 10.6213 21.5149 30.0000 2.56\n"
              "f 0/0 1/1 2/0\n"
              "f 1/0 2/1 3/0\n"
              "\n"
              "# usemtl B\n"
              "# bs 10.0000 21.8944 30.0528 2.12\n"
              "f 0 2 3\n"
              "# triangle strips\n"
              "\n"
              "# usemtl C\n"
              "# bs 10.6213 21.5149 30.0000 2.56\n"
              "ts 0/1 1/1 2/0 3/0\n");

    // A second dump overwrites the compressed file.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(obj.write_ascii(dir, "dump.txt", b));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(zttest::inflateFile(path + ".gz").find("# usemtl B"), std::string::npos);

    testing::internal::CaptureStdout();
    // Directories cannot be created under /proc, even by root, so opening the output has to fail.
    EXPECT_FALSE(obj.write_ascii("/proc/zt-none", "dump.txt", b));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: opening /proc/zt-none/"), std::string::npos);
}

TEST(ztComputeTexCoords, SmallValuesNearTheOrigin)
{
    const std::vector<ZTGeod> nodes = {ZTGeod::fromDeg(-121.9, 37.5), ZTGeod::fromDeg(-121.88, 37.51),
                                       ZTGeod::fromDeg(-121.895, 37.49)};
    const std::vector<ZTVec2<float>> t = ztComputeTexCoords(37.5, nodes, {0, 1, 2, 0}, 0.5);
    ASSERT_EQ(t.size(), 4u);
    // One shift applies to the whole list. It brings the smallest value into 0 to 4, and a span of
    // at most 4 on top of that stays below 8.
    for (const ZTVec2<float>& v : t) {
        EXPECT_GE(v.x(), 0.0f);
        EXPECT_LT(v.x(), 8.0f);
        EXPECT_GE(v.y(), 0.0f);
        EXPECT_LT(v.y(), 8.0f);
    }
    // Index 0 appears twice in the list, and equal indices must yield equal coordinates.
    EXPECT_EQ(t[0], t[3]);
    // Differences are ground kilometres times the scale.
    const double across = std::cos(37.5 * M_PI / 180) * 6378138.12 * 2 * M_PI / 360;
    // (to the float rounding of values in the thousands before the shift)
    EXPECT_NEAR(t[1].x() - t[0].x(), 0.02 * across * 0.5 / 1000, 1e-3);
    // Latitude needs no cosine: 0.01 degrees is about 1.113 km, or 0.557 after the scale of 0.5.
    EXPECT_NEAR(t[1].y() - t[0].y(), 0.01 * 111319.51034096119 * 0.5 / 1000, 1e-3);

    // The same nodes through the bucket form.
    EXPECT_EQ(ztComputeTexCoords(ZTBucket(-121.9, 37.5), nodes, {0, 1, 2, 0}, 0.5), t);
    EXPECT_TRUE(ztComputeTexCoords(37.5, nodes, {}, 1).empty());
}

TEST(ztComputeTexCoords, MiddleOfTheDegreeAndZeroes)
{
    // 0.3 truncates to 0, which is not above 0: both use the middle -0.5.
    const std::vector<ZTGeod> nodes = {ZTGeod::fromDeg(1, 0), ZTGeod::fromDeg(2, 0)};
    const auto a = ztComputeTexCoords(-0.3, nodes, {0, 1}, 100);
    const auto b = ztComputeTexCoords(0.3, nodes, {0, 1}, 100);
    EXPECT_EQ(a, b);
    // Length in metres of one degree of longitude at latitude -0.5, about 111315.
    const double across = std::cos(-0.5 * M_PI / 180) * 6378138.12 * 2 * M_PI / 360;
    // One degree at scale 100 is about 11131.5 units, where floats are spaced roughly 0.001 to
    // 0.002 apart, hence the wider tolerance.
    EXPECT_NEAR(a[1].x() - a[0].x(), across * 100 / 1000, 1e-2);
    // A span over 4 units shifts by the integer part; latitude 0 stays exactly 0.
    EXPECT_EQ(a[0].y(), 0.0f);
    // The smaller x, about 11131.53, loses its integer part 11131 and leaves about 0.53. The
    // subtraction is done in float because the comparison is exact.
    EXPECT_EQ(a[0].x(), static_cast<float>(across * 100 / 1000) - std::trunc(static_cast<float>(across * 100 / 1000)));

    // A node at the origin gives exactly 0, and so does a rounding remainder.
    const auto z = ztComputeTexCoords(10.2, {ZTGeod::fromDeg(0, 0), ZTGeod::fromDeg(1e-10, 1e-10)}, {0, 1}, 1);
    EXPECT_EQ(z[0], ZTVec2<float>(0, 0));
    // 1e-10 degrees is about 1e-8 km, yet the result must be exactly zero.
    EXPECT_EQ(z[1], ZTVec2<float>(0, 0));
    // Negative coordinates are moved up by multiples of 4.
    const auto n = ztComputeTexCoords(-33.5, {ZTGeod::fromDeg(151.2, -33.9)}, {0}, 1);
    // For y, -33.9 degrees is about -3773.73 km, and adding 3776 (944 times 4) gives about 2.27.
    // With a single node there is no span, so the bound is 4 rather than 8.
    EXPECT_GE(n[0].x(), 0.0f);
    EXPECT_LT(n[0].x(), 4.0f);
    EXPECT_GE(n[0].y(), 0.0f);
    EXPECT_LT(n[0].y(), 4.0f);
}
