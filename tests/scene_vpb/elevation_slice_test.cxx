/*
 * Builds height profiles along a line and checks that only the upper envelope is left. The lower
 * half of the job is tested on a LineConstructor: points or ready segments go in, pruning is
 * repeated until nothing changes, and the remaining points are copied out. The whole of it is
 * tested through computeElevationSlice on scenes of random height fields, with osgSim's
 * ElevationSlice as the reference. Random input has fixed seeds, so a failure can be repeated.
 */
#include <zentor/scene/tgdb/VPBElevationSlice.hxx>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgSim/ElevationSlice>

#include <tests/support/height_grid.hxx>

using namespace zentor;
using namespace zentor::VPBElevationSliceUtils;

namespace {

// The position repeats the distance in x and the height in z, so points copied out of a
// LineConstructor can be checked as a profile.
osg::ref_ptr<Point> pt(double d, double h) { return new Point(d, h, osg::Vec3d(d, 0, h)); }

// One pass may uncover new overlaps, so passes go on until none are left, a pass reports no
// change, or the count stays the same. The limit of 100 covers a count that swings back and forth.
std::vector<osg::Vec3d> pruned(LineConstructor& c)
{
    unsigned total = c.totalNumOverlapping();
    for (int pass = 0; total != 0 && pass < 100; ++pass) {
        if (!c.pruneOverlappingSegments()) break;
        const unsigned now = c.totalNumOverlapping();
        if (now == total) break;
        total = now;
    }
    std::vector<osg::Vec3d> points;
    c.copyPoints(points);
    return points;
}

// A height field of n x n cells of 10 m, with random heights, as triangles.
osg::ref_ptr<osg::Geode> heightField(int n, unsigned seed, double base, double relief)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> h(0, relief);
    return zttest::heightGrid(n, [&] { return float(base + h(rng)); });
}

// Interpolates between the two profile points around d: from (0, 2) to (10, 4), 5 gives 3. At a
// vertical step the upper end counts. Outside the profile the result is NAN, which callers must
// test with isnan, as it equals nothing.
double heightOf(const std::vector<std::pair<double, double>>& profile, double d)
{
    for (std::size_t i = 1; i < profile.size(); ++i) {
        const auto& a = profile[i - 1];
        const auto& b = profile[i];
        if (d >= a.first - 1e-9 && d <= b.first + 1e-9) {
            if (b.first == a.first) return std::max(a.second, b.second);
            return a.second + (b.second - a.second) * (d - a.first) / (b.first - a.first);
        }
    }
    return NAN;
}

} // namespace

TEST(ElevationSlice, PolylinesMakeSegmentsUnlessVerticalOrSteep)
{
    struct Case {
        std::vector<std::pair<double, double>> polyline;
        std::size_t segments;
    };
    // The limit lies at a height change of 100 times the distance: 99 over 1 still makes a
    // segment, 100 over 1 does not. A single point makes none either.
    const Case cases[] = {
        {{{1, 1}}, 0},
        {{{1, 1}, {1, 5}, {1, 9}}, 0},
        {{{0, 0}, {1, 100}}, 0},
        {{{0, 0}, {1, 99}}, 1},
        {{{0, 0}, {1, 1}, {2, 1}}, 2},
    };
    for (const Case& c : cases) {
        LineConstructor constructor;
        for (const auto& p : c.polyline) constructor.add(pt(p.first, p.second).get());
        constructor.endPolyline();
        EXPECT_EQ(constructor.segments().size(), c.segments);
    }
}

TEST(ElevationSlice, JoinedSegmentsShareTheirPoint)
{
    LineConstructor c;
    c.insert(Segment(pt(0, 0).get(), pt(1, 1).get()));
    // The gap of 0.0005 is small enough for both ends to count as one point, so three points come
    // out and not four.
    c.insert(Segment(pt(1.0005, 1.0005).get(), pt(2, 1).get()));
    EXPECT_EQ(pruned(c).size(), 3u);
}

TEST(ElevationSlice, OverlapWithinAMillimetreIsJoined)
{
    // L ends 0.02 beyond R's start, at the same height there.
    LineConstructor c;
    c.insert(Segment(pt(0, 5).get(), pt(1.02, 5).get()));
    c.insert(Segment(pt(1, 5).get(), pt(3, 5).get()));
    pruned(c);
    ASSERT_EQ(c.segments().size(), 2u);
    // Segments are kept in order of distance, so the second is R. Its start has moved from 1 to
    // L's end at 1.02, and the stretch they shared is covered once.
    const Segment& second = *std::next(c.segments().begin());
    EXPECT_EQ(second.p1()->distance, 1.02);
    EXPECT_EQ(second.p2()->distance, 3);
}

TEST(ElevationSlice, SegmentJustBelowAnEnclosingOneIsRemoved)
{
    LineConstructor c;
    c.insert(Segment(pt(0, 10).get(), pt(10, 10).get()));
    // It lies only 0.0005 lower, within the tolerance for equal heights, and wholly inside the
    // other's span, so it adds nothing to the envelope.
    c.insert(Segment(pt(2, 9.9995).get(), pt(4, 9.9995).get()));
    pruned(c);
    ASSERT_EQ(c.segments().size(), 1u);
    EXPECT_EQ(c.segments().begin()->p2()->distance, 10);
}

TEST(ElevationSlice, UpperEnvelopeOfACrossingPair)
{
    // A rising and a falling line crossing at (5, 5): the envelope is the
    // falling line, then the rising one.
    LineConstructor c;
    c.insert(Segment(pt(0, 0).get(), pt(10, 10).get()));
    c.insert(Segment(pt(0, 10).get(), pt(10, 0).get()));
    const std::vector<osg::Vec3d> points = pruned(c);
    // The least is (0, 10), (5, 5) and (10, 10); further points are fine as long as they lie on
    // the envelope.
    ASSERT_GE(points.size(), 3u);
    for (const osg::Vec3d& p : points) EXPECT_NEAR(p.z(), std::max(p.x(), 10 - p.x()), 1e-9);
}

TEST(ElevationSlice, IdenticalGeometryTwiceIsHeldOnce)
{
    osg::ref_ptr<osg::Geode> field = heightField(4, 1, 0, 5);
    osg::ref_ptr<osg::Group> twice = new osg::Group;
    twice->addChild(field.get());
    twice->addChild(field.get());
    const osg::Vec3d a(1, 15, 0), b(39, 25, 0), up(0, 0, 1);
    // Exact equality is meant: the second visit yields the very same segments, and they must leave
    // no trace in the result.
    EXPECT_EQ(computeElevationSlice(twice.get(), a, b, up), computeElevationSlice(field.get(), a, b, up));
}

TEST(ElevationSlice, NothingBetweenThePointsOrNoLengthGivesNothing)
{
    osg::ref_ptr<osg::Geode> field = heightField(4, 1, 0, 5);
    const osg::Vec3d up(0, 0, 1);
    EXPECT_TRUE(computeElevationSlice(field.get(), {100, 100, 0}, {200, 100, 0}, up).empty());
    EXPECT_TRUE(computeElevationSlice(field.get(), {10, 10, 0}, {10, 10, 0}, up).empty());
    // The same field with a line across it does give a profile, so the empty results above come
    // from the line and not from the field.
    EXPECT_FALSE(computeElevationSlice(field.get(), {1, 15, 0}, {39, 25, 0}, up).empty());
}

// Random piles of segments: pruning ends, whatever comes in.
TEST(ElevationSlice, PruningEndsOnEveryInput)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(0, 10), h(0, 3);
    std::uniform_int_distribution<int> grid(0, 4);
    for (int round = 0; round < 200; ++round) {
        LineConstructor c;
        for (int i = 0; i < 40; ++i) {
            // Half on a coarse grid, so that ends and heights often coincide.
            if (round % 2)
                c.insert(Segment(pt(grid(rng), grid(rng)).get(), pt(grid(rng) + 0.5, grid(rng)).get()));
            else
                c.insert(Segment(pt(d(rng), h(rng)).get(), pt(d(rng), h(rng)).get()));
        }
        // Nothing is compared: returning at all is the test. The helper limits the number of
        // passes, but each single pass has to end by itself.
        pruned(c);
    }
}

// Over two overlapping meshes (terrain and a plate crossing it), our
// profile follows osgSim's upper envelope.
TEST(ElevationSlice, MatchesOsgSimsUpperEnvelope)
{
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(heightField(12, 7, 0, 8).get());
    // Covers only 60 m of the 120 m field, at heights of 3 to 5 against 0 to 8, so the two cross
    // and the envelope changes between them.
    scene->addChild(heightField(6, 9, 3, 2).get());
    const osg::Vec3d up(0, 0, 1);
    for (const auto& ends : {std::make_pair(osg::Vec3d(2, 3, 0), osg::Vec3d(117, 95, 0)),
                             std::make_pair(osg::Vec3d(5, 55, 0), osg::Vec3d(115, 52, 0))}) {
        const std::vector<osg::Vec3d> ours = computeElevationSlice(scene.get(), ends.first, ends.second, up);
        osgSim::ElevationSlice peer;
        peer.setStartPoint(ends.first);
        peer.setEndPoint(ends.second);
        peer.computeIntersections(scene.get());
        const auto& profile = peer.getDistanceHeightIntersections();
        // Guards against an empty profile, with which the loop below would check nothing and still
        // pass.
        ASSERT_GT(ours.size(), 10u);
        ASSERT_GT(profile.size(), 10u);
        for (const osg::Vec3d& p : ours) {
            const double distance = std::hypot(p.x() - ends.first.x(), p.y() - ends.first.y());
            const double expected = heightOf(profile, distance);
            if (std::isnan(expected)) continue;
            EXPECT_NEAR(p.z(), expected, 0.001) << "at " << distance;
        }
    }
}
