/*
 * Checks how points for lights and trees are scattered over surface records. Most cases build a
 * record from a corner list with record(), pass it to a scatter call with a coverage, an optional
 * mask and output vectors, then judge the points by count, position or exact bytes. The draws come
 * from the random state held in the record, so cases that compare two runs start each from a fresh
 * record. The remaining cases cover gathering records from a scene graph and reading single mask
 * pixels.
 */
#include <zentor/scene/tgdb/ZTSurfaceTriangles.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Image>

#include <zentor/scene/material/EffectGeode.hxx>

#include "tests/support/log_recorder.hxx"
#include "surface_records.hxx"

using namespace zentor;

namespace {

using zttest::flatTriangles;
using zttest::record;

// One colour over the whole texture means the triangle's texture coordinates cannot influence the
// result. Rows are 24 bytes, a multiple of four, so the 64 pixels lie in one unbroken run and a
// flat index reaches them all.
osg::ref_ptr<osg::Texture2D> maskOf(unsigned char red, unsigned char green, unsigned char blue)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int i = 0; i < 64; ++i) {
        image->data()[3 * i] = red;
        image->data()[3 * i + 1] = green;
        image->data()[3 * i + 2] = blue;
    }
    return new osg::Texture2D(image.get());
}

} // namespace

TEST(SurfaceTriangles, GatheredPerEffectGeodeInTraversalOrder)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    // The geodes hold one, two and three triangles, so the triangle count tells which geode a
    // record came from.
    for (int i = 0; i < 3; ++i) {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        // The temporary record lives until the end of this statement; after that the geode's own
        // reference keeps the geometry alive.
        geode->addDrawable(record(flatTriangles(10, i + 1)).geometries.front().get());
        root->addChild(geode.get());
    }
    root->addChild(new osg::Geode);  // not an effect geode
    ZTSurfaceTrianglesList list;
    // The visitor fills the list it was given while it traverses, so the list has to outlive it.
    GetNodeTriangles visitor(list);
    root->accept(visitor);
    ASSERT_EQ(list.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(list[i].numTriangles(), i + 1);
    // Each record starts from the same seed.
    EXPECT_EQ(list[0].random(), list[2].random());
}

TEST(SurfaceTriangles, SurfacePointsPerCoverage)
{
    // 250 m² at 100 m² per point: 2 or 3 attempts.
    std::set<std::size_t> counts;
    // 250 / 100 leaves half a point, settled by a random draw. Over fifty seeds both outcomes turn
    // up, and the set comparison below fails if either is absent or a third count appears.
    for (int seed = 0; seed < 50; ++seed) {
        ZTSurfaceTriangles r = record(flatTriangles(250));
        ztMtInit(&r.randomState, seed);
        std::vector<osg::Vec3f> points;
        r.scatterSurfacePoints(100, 0, nullptr, points);
        counts.insert(points.size());
    }
    EXPECT_EQ(counts, (std::set<std::size_t>{2, 3}));

    // 10 m² at 1000 m²: one attempt in a hundred.
    ZTSurfaceTriangles many = record(flatTriangles(10, 20000));
    std::vector<osg::Vec3f> points;
    many.scatterSurfacePoints(1000, 3, nullptr, points);
    // 20000 triangles at 0.01 points each give about 200, with a standard deviation near 14, so
    // the bounds lie some four deviations away on both sides.
    EXPECT_GT(points.size(), 140u);
    EXPECT_LT(points.size(), 260u);
    // The triangles lie flat at z = 0, so the offset of 3 along the upward normal shows directly
    // as the height.
    for (const osg::Vec3f& p : points) EXPECT_FLOAT_EQ(p.z(), 3);

    // A mask without blue keeps none.
    ZTSurfaceTriangles masked = record(flatTriangles(250));
    // The vector still holds the points of the previous run, which must not be mistaken for points
    // of this one.
    points.clear();
    // 250 m² at 10 m² per point makes 25 attempts, so an empty result is the work of the mask and
    // not of a low count.
    masked.scatterSurfacePoints(10, 0, maskOf(255, 255, 0).get(), points);
    EXPECT_TRUE(points.empty());
}

TEST(SurfaceTriangles, TreesThinOnSlopes)
{
    // A vertical triangle gets none while the zero-density cosine is positive.
    ZTSurfaceTriangles wall = record({{0, 0, 0}, {100, 0, 0}, {0, 0, 100}});
    std::vector<osg::Vec3f> points, normals;
    // The wall's normal is horizontal, so nz = 0 lies below the cosine 0.1. Its 5000 m² would
    // otherwise carry thousands of trees at this coverage.
    wall.scatterTreePoints(1, nullptr, 1, 0.9f, 0.1f, false, points, normals);
    EXPECT_TRUE(points.empty());

    // nz = 0.8 between cosines 0.9 and 0.7: half the density. 10000 m² at
    // 1 m² per tree gives 5000 trees.
    const float s = std::sqrt(20000.0f);
    const osg::Vec3f tilt(0.6f, 0, 0.8f);  // the plane's unit normal
    // u and w are perpendicular unit vectors in the plane and u x w = tilt. Scaled by s they span
    // a right triangle of s * s / 2 = 10000 m².
    const osg::Vec3f u(0.8f, 0, -0.6f), w(0, 1, 0);
    ZTSurfaceTriangles slope = record({osg::Vec3f(), u * s, w * s});
    slope.scatterTreePoints(1, nullptr, 1, 0.9f, 0.7f, false, points, normals);
    // (0.8 - 0.7) / (0.9 - 0.7) is a half only up to float rounding, so the count may be off by
    // one tree.
    EXPECT_NEAR(double(points.size()), 5000, 1);
    ASSERT_EQ(normals.size(), points.size());
    EXPECT_NEAR((normals.front() - tilt).length(), 0, 1e-5);
}

TEST(SurfaceTriangles, PlantationGridKeepsPointsOnTheEdges)
{
    // 20 m² per tree: a 5 m grid; the triangle's two legs lie on grid lines.
    ZTSurfaceTriangles r = record({{0, 0, 7}, {50, 0, 7}, {0, 50, 7}});
    // Row by row the expected count is 10 + 10 + 9 + 8 + 7 + 6 + 5 + 4 + 3 + 2 = 64. The first two
    // rows are both full because column 10 lies outside the grid's range.
    std::vector<osg::Vec3f> points, normals;
    r.scatterTreePoints(20, nullptr, 0, 0.9f, 0.5f, true, points, normals);
    // Columns and rows 0..9 (x, y up to 45) with x + y <= 50, the
    // hypotenuse included: 64 points.
    EXPECT_EQ(points.size(), 64u);
    // 25 + 25 = 50 puts this point exactly on the hypotenuse, so it is lost if the edge test is
    // strict.
    EXPECT_NE(std::find(points.begin(), points.end(), osg::Vec3f(25, 25, 7)), points.end());
    for (const osg::Vec3f& p : points) {
        EXPECT_EQ(std::fmod(p.x(), 5.0f), 0);
        EXPECT_EQ(std::fmod(p.y(), 5.0f), 0);
        EXPECT_FLOAT_EQ(p.z(), 7);
    }
    EXPECT_EQ(points.front(), osg::Vec3f(0, 0, 7));
}

TEST(SurfaceTriangles, MaskPixelsWrapNegativeCoordinates)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(8, 4, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    // Every pixel gets its own value, from 0 to 248, so reading a wrong column or row shows.
    // Column 6 of row 2 is index 22 with the value 176.
    for (int i = 0; i < 32; ++i) image->data()[i] = static_cast<unsigned char>(i * 8);
    // -0.25 of 8 columns is column 6; 1.5 of 4 rows is row 2.
    EXPECT_FLOAT_EQ(maskPixel(image.get(), -0.25, 1.5).r(), image->getColor(6, 2).r());
    EXPECT_FLOAT_EQ(maskPixel(image.get(), 0.25, 0).r(), image->getColor(2, 0).r());
    EXPECT_EQ(maskPixel(nullptr, 0.5, 0.5), osg::Vec4());
}

TEST(SurfaceTriangles, PointsPerCallAreCapped)
{
    // 2e7 m² at 1 m² per point asks for twenty million points. The call has to stop at exactly the
    // cap and warn once, not once per dropped point.
    ZTSurfaceTriangles r = record(flatTriangles(2e7f));
    std::vector<osg::Vec3f> points;
    zttest::LogRecorder log;
    r.scatterSurfacePoints(1, 0, nullptr, points);
    EXPECT_EQ(points.size(), ZTSurfaceTriangles::MAX_POINTS);
    EXPECT_EQ(log.matching("random points on one surface").size(), 1u);
}

// The same surface indexed by a plain list, 16-bit or 32-bit indices gives
// the same points, bit for bit, lights and trees alike, with a mask and
// without.
TEST(SurfaceTriangles, PointsDoNotDependOnHowTheTrianglesAreIndexed)
{
    // A small hilly grid: 5 x 5 vertices, triangles in a scattered order.
    std::vector<osg::Vec3f> grid;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) grid.emplace_back(37.0f * i, 41.0f * j, 3.0f * ((i * j) % 3));
    std::vector<unsigned> indices;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            // Cell 0 has a = 0, b = 1, c = 5, d = 6 and gives 0 1 6 and 0 6 5, two triangles
            // sharing the diagonal from a to d.
            const unsigned a = j * 5 + i, b = a + 1, c = a + 5, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    // The plain list repeats a grid vertex for each use, in index order, so triangle number k is
    // the same triangle in all three forms.
    std::vector<osg::Vec3f> corners;
    for (unsigned k : indices) corners.push_back(grid[k]);
    auto indexed = [&](bool wide) {
        ZTSurfaceTriangles r = record(grid);
        osg::Geometry& g = *r.geometries.front();
        // record() has added a draw of the 25 grid vertices as a plain list; it must go before the
        // real indices are added.
        g.removePrimitiveSet(0);
        if (wide)
            g.addPrimitiveSet(new osg::DrawElementsUInt(GL_TRIANGLES, indices.begin(), indices.end()));
        else
            g.addPrimitiveSet(new osg::DrawElementsUShort(GL_TRIANGLES, indices.begin(), indices.end()));
        return r;
    };
    struct Points {
        std::vector<osg::Vec3f> lights, trees, normals;
    };
    // The record is passed by value and both calls draw from its one state, lights first. A
    // different number of draws for the lights would therefore shift the trees as well.
    auto scatter = [](ZTSurfaceTriangles r, osg::Texture2D* mask) {
        Points p;
        r.scatterSurfacePoints(40, 3, mask, p.lights);
        r.scatterTreePoints(30, mask, 1.0f, 0.9f, 0.5f, false, p.trees, p.normals);
        return p;
    };
    auto same = [](const std::vector<osg::Vec3f>& a, const std::vector<osg::Vec3f>& b) {
        // The sizes are compared first, so memcmp stays within both vectors. Comparing bytes also
        // tells -0 from +0 and catches a difference in the last bit.
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(osg::Vec3f)) == 0;
    };
    const osg::ref_ptr<osg::Texture2D> mask = maskOf(0, 160, 160);
    for (osg::Texture2D* m : {static_cast<osg::Texture2D*>(nullptr), mask.get()}) {
        const Points plain = scatter(record(corners), m);
        // Without enough points the comparisons below could pass on empty lists.
        ASSERT_GT(plain.lights.size(), 20u);
        ASSERT_GT(plain.trees.size(), 20u);
        for (bool wide : {false, true}) {
            const Points p = scatter(indexed(wide), m);
            EXPECT_TRUE(same(p.lights, plain.lights)) << wide << " " << m;
            EXPECT_TRUE(same(p.trees, plain.trees)) << wide << " " << m;
            EXPECT_TRUE(same(p.normals, plain.normals)) << wide << " " << m;
        }
    }
}

// Whether a record would give surface points, told without making them:
// the answer and the warnings of the points made, over coverages without
// points, with a few, with many, beyond the cap, and with masks.
TEST(SurfaceTriangles, AnySurfacePointsAnswersAsThePointsMade)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The table below holds raw pointers to these textures, so they must stay alive for the whole
    // loop.
    const osg::ref_ptr<osg::Texture2D> blue = maskOf(0, 0, 255), none = maskOf(255, 255, 0);
    const struct {
        const char* name;
        std::vector<osg::Vec3f> corners;
        float coverage;
        osg::Texture2D* mask;
        bool any;
    } cases[] = {
        {"no triangles", {}, 10, nullptr, false},
        {"no area", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1e-3f, nullptr, false},
        {"no coverage", flatTriangles(250), 0, nullptr, false},
        {"coverage not a number", flatTriangles(250), nan, nullptr, false},
        {"infinite coverage", flatTriangles(250), inf, nullptr, false},
        {"rare points, none drawn", flatTriangles(10, 30), 1e5f, nullptr, false},
        {"rare points, one drawn late", flatTriangles(10, 3000), 1e4f, nullptr, true},
        {"points everywhere", flatTriangles(250, 40), 100, nullptr, true},
        {"beyond the cap", flatTriangles(2e7f), 1, nullptr, true},
        {"an area not a number", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, 1, nullptr, false},
        {"an area not a number before points",
         [nan] {
             std::vector<osg::Vec3f> c = {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}};
             for (const osg::Vec3f& p : flatTriangles(10, 3000)) c.push_back(p);
             return c;
         }(),
         1e4f, nullptr, true},
        {"large triangles, a point at once", flatTriangles(1e6f, 600), 1e6f, nullptr, true},
        {"a mask that keeps them", flatTriangles(250, 4), 100, blue.get(), true},
        {"a mask that keeps none", flatTriangles(250, 4), 100, none.get(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two records from the same corners start from the same random state. Asking and
        // scattering on a single record would let the second call continue where the first
        // stopped.
        ZTSurfaceTriangles asked = record(c.corners), made = record(c.corners);
        std::vector<osg::Vec3f> points;
        std::vector<std::string> warnings[2];
        {
            // Each call has its own recorder in its own scope, so the warnings of one cannot end
            // up in the list of the other.
            zttest::LogRecorder log;
            made.scatterSurfacePoints(c.coverage, 3, c.mask, points);
            warnings[0] = log.messages();
        }
        bool any;
        {
            zttest::LogRecorder log;
            any = asked.anySurfacePoints(c.coverage, 3, c.mask);
            warnings[1] = log.messages();
        }
        // The answer is held against the points really made and then against the table, so both
        // calls being wrong in the same way is noticed too.
        EXPECT_EQ(any, !points.empty());
        EXPECT_EQ(any, c.any);
        EXPECT_EQ(warnings[1], warnings[0]);
    }
}
