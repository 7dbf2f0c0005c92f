/*
 * Checks the longitude and latitude rectangle that places an orthophoto, including rectangles that
 * cross the zero meridian or the 180th. Bounds start out invalid and grow point by point or by
 * another rectangle, and the state follows from the longitudes taken in: 0 for positive only, 1
 * for negative only, 2 for both signs joined across 0, 3 for both joined across 180, and 4 for no
 * data. Width, texture coordinates and offsets all depend on that state. Calls on invalid data log
 * an alert and return zero, or leave the bounds unchanged.
 */
#include <zentor/scene/util/Orthophoto.hxx>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tests/support/log_recorder.hxx>

using namespace zentor;

namespace {

// Points are given as longitude, latitude. An empty list would return bounds that are still
// invalid.
OrthophotoBounds bounds(std::initializer_list<std::pair<double, double>> points)
{
    OrthophotoBounds b;
    for (const auto& p : points) b.expandToInclude(p.first, p.second);
    return b;
}

ZTVec2<float> st(const OrthophotoBounds& b, double lon, double lat)
{
    return b.getTexCoord(ZTGeod::fromDeg(lon, lat));
}

} // namespace

TEST(OrthophotoBounds, StatesAndWidths)
{
    OrthophotoBounds b;
    EXPECT_EQ(b.getState(), 4);
    b.expandToInclude(10.5, 47.25);
    EXPECT_EQ(b.getState(), 0);
    EXPECT_EQ(b.getMinPosLon(), 10.5);
    EXPECT_EQ(b.getMaxPosLon(), 10.5);
    b.expandToInclude(-0.25, 47.0);
    EXPECT_EQ(b.getState(), 2);
    // From -0.25 to 10.5 across the zero meridian: 10.5 + 0.25 = 10.75.
    EXPECT_DOUBLE_EQ(b.getWidth(), 10.75);
    EXPECT_DOUBLE_EQ(b.getHeight(), 0.25);

    // With both signs present the shorter way round decides the state. From -10 to 100 is 110
    // degrees across 0, so state 2; from -100 to 100 would be 200 that way but 80 + 80 = 160
    // across 180, so state 3.
    struct Case {
        std::vector<std::pair<double, double>> points;
        int state;
        double width;
    } cases[] = {
        {{{0, 1}, {0.25, 2}}, 0, 0.25},            // 0 counts as positive
        {{{-10, 1}, {-9.5, 2}}, 1, 0.5},
        {{{-10, 1}, {100, 2}}, 2, 110},
        {{{179.75, 1}, {-179.75, 2}}, 3, 0.5},
        {{{-100, 1}, {100, 2}}, 3, 160},            // 200 degrees apart the short way round is 160
    };
    for (const Case& c : cases) {
        OrthophotoBounds cb;
        for (const auto& p : c.points) cb.expandToInclude(p.first, p.second);
        EXPECT_EQ(cb.getState(), c.state) << c.width;
        EXPECT_DOUBLE_EQ(cb.getWidth(), c.width) << c.state;
    }
}

TEST(OrthophotoBounds, TextureCoordinates)
{
    // The rectangle is 0.5 degrees wide and starts at 179.75. Longitude -179.9 lies 0.25 + 0.1 =
    // 0.35 east of that, which gives 0.35 / 0.5 = 0.7.
    const OrthophotoBounds across = bounds({{179.75, 10}, {-179.75, 11}});
    EXPECT_NEAR(st(across, -179.9, 10.5).x(), 0.7f, 1e-5);
    EXPECT_NEAR(st(across, 179.8, 10.5).x(), 0.1f, 1e-5);
    EXPECT_NEAR(st(across, -179.9, 10.5).y(), 0.5f, 1e-5);

    // The second coordinate runs downward from the northern edge, as (47.375 - lat) / 0.125.
    const OrthophotoBounds east = bounds({{8.25, 47.25}, {8.5, 47.375}});
    EXPECT_NEAR(st(east, 8.25, 47.375).x(), 0, 1e-5);
    EXPECT_NEAR(st(east, 8.25, 47.375).y(), 0, 1e-5);   // northern edge
    EXPECT_NEAR(st(east, 8.5, 47.25).x(), 1, 1e-5);
    EXPECT_NEAR(st(east, 8.5, 47.25).y(), 1, 1e-5);     // southern edge
    // Outside the rectangle: not clamped.
    EXPECT_NEAR(st(east, 8.0, 47.5).x(), -1, 1e-5);
    // (47.375 - 47.5) / 0.125 = -1, one full height north of the rectangle.
    EXPECT_NEAR(st(east, 8.0, 47.5).y(), -1, 1e-5);
    EXPECT_NEAR(st(east, 8.75, 47.0).x(), 2, 1e-5);

    const OrthophotoBounds both = bounds({{-0.5, 0}, {0.5, 1}});
    // The distance is counted from the western edge at -0.5: (0.25 + 0.5) / 1 = 0.75.
    EXPECT_NEAR(st(both, 0.25, 0.5).x(), 0.75, 1e-5);
}

TEST(OrthophotoBounds, InvalidBoundsLogAndGiveZero)
{
    zttest::LogRecorder log;
    const OrthophotoBounds invalid;
    EXPECT_EQ(invalid.getWidth(), 0);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::OrthophotoBounds::getWidth",
                        "OrthophotoBounds::getWidth: My data is invalid. Returning 0."));
    log.clear();
    EXPECT_EQ(st(invalid, 1, 1).x(), 0);
    // Two messages, in this order, because getTexCoord asks for the width as well. The exact
    // comparison relies on the log having been cleared.
    EXPECT_EQ(log.messages(), std::vector<std::string>({"OrthophotoBounds::getWidth: My data is invalid. Returning 0.",
                                                        "OrthophotoBounds::getTexCoord: My data is invalid."}));
    log.clear();
    OrthophotoBounds b = bounds({{1, 1}});
    b.expandToInclude(invalid);
    EXPECT_EQ(b.getMinPosLon(), 1);
    EXPECT_EQ(b.getMaxPosLon(), 1);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::OrthophotoBounds::expandToInclude",
                        "OrthophotoBounds::absorb: Data in bounds to absorb is invalid. Aborting."));
}

TEST(OrthophotoBounds, GrowingByAnotherRectangle)
{
    struct Case {
        OrthophotoBounds other;
        double minLon, maxLon;  // as the points land: positive or negative sides
        int state;
    } cases[] = {
        {bounds({{1, 1}, {2, 2}}), 1, 2, 0},
        {bounds({{-2, 1}, {-1, 2}}), -2, -1, 1},
        {bounds({{-1, 1}, {2, 2}}), -1, 2, 2},
        {bounds({{179, 1}, {-179, 2}}), 179, -179, 3},
    };
    for (const Case& c : cases) {
        OrthophotoBounds b;
        b.expandToInclude(c.other);
        EXPECT_EQ(b.getState(), c.state);
        EXPECT_DOUBLE_EQ(b.getWidth(), c.other.getWidth());
        EXPECT_EQ(b.getMinLat(), 1);
        EXPECT_EQ(b.getMaxLat(), 2);
        // The sign of the expected longitude picks which side's getter holds it. In the last case
        // the western edge, 179, is on the positive side and the eastern edge, -179, on the
        // negative one.
        EXPECT_EQ(c.minLon >= 0 ? b.getMinPosLon() : b.getMinNegLon(), c.minLon);
        EXPECT_EQ(c.maxLon >= 0 ? b.getMaxPosLon() : b.getMaxNegLon(), c.maxLon);
    }

    // The bucket around 8.4, 47.3 is a quarter of a degree wide and an eighth high.
    const OrthophotoBounds tile = OrthophotoBounds::fromBucket(ZTBucket(8.4, 47.3));
    EXPECT_DOUBLE_EQ(tile.getMinPosLon(), 8.25);
    EXPECT_DOUBLE_EQ(tile.getMaxPosLon(), 8.5);
    EXPECT_DOUBLE_EQ(tile.getMinLat(), 47.25);
    EXPECT_DOUBLE_EQ(tile.getMaxLat(), 47.375);
}

TEST(OrthophotoBounds, LongitudeOffsets)
{
    const OrthophotoBounds pos = bounds({{2, 0}, {3, 1}}), pos2 = bounds({{4, 0}, {5, 2}});
    const OrthophotoBounds neg = bounds({{-5, 0}, {-4, 1}}), neg2 = bounds({{-3, 0}, {-2, 1}});
    const OrthophotoBounds both = bounds({{-1, 0}, {1, 1}}), both2 = bounds({{-0.5, 0}, {2, 1}});
    const OrthophotoBounds anti = bounds({{170, 0}, {-170, 1}}), anti2 = bounds({{175, 0}, {-175, 1}});
    const OrthophotoBounds invalid;
    const std::string same = "I'm not in the same hemisphere as other.";
    // Each name gives the states of self and other. The offset is other's western edge less
    // self's: -5 - (-1) = -4 for "2 1". In "3 1" it is counted eastward across 180: 10 degrees
    // from 170, then 175 on to -5, together 185. An empty reason means nothing may be logged.
    struct Case {
        const char* name;
        const OrthophotoBounds& self;
        const OrthophotoBounds& other;
        double offset;
        std::string reason;
    } cases[] = {
        {"0 0", pos, pos2, 2, ""},
        {"0 1", pos, neg, 0, same},
        {"1 1", neg, neg2, 2, ""},
        {"1 2", neg, both, 0, same},
        {"2 0", both, pos, 3, ""},
        {"2 1", both, neg, -4, ""},
        {"2 2", both, both2, 0.5, ""},
        {"2 3", both, anti, 0, "I'm not in the same hemisphere as other"},
        {"2 4", both, invalid, 0, "I'm not in the same hemisphere as other"},
        {"3 0", anti, pos, -168, ""},
        {"3 3", anti, anti2, 5, ""},
        {"3 1", anti, neg, (180 - 170) + (-5 + 180), ""},
        {"3 2", anti, both, 0, "Other has invalid data."},
        {"3 4", anti, invalid, 0, "Other has invalid data."},
        {"4 0", invalid, pos, 0, "My data is invalid."},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case keeps one case's alert from satisfying or spoiling the
        // next.
        zttest::LogRecorder log;
        EXPECT_DOUBLE_EQ(c.self.getLonOffset(c.other), c.offset) << c.name;
        if (c.reason.empty())
            EXPECT_TRUE(log.entries().empty()) << c.name;
        else
            EXPECT_TRUE(log.has(ZT_ALERT, "zentor::OrthophotoBounds::getLonOffset",
                                "OrthophotoBounds::getLonOffset: " + c.reason + " Returning 0."))
                << c.name;
    }
    // Latitude offsets are taken between northern edges, self's less other's: 1 - 2 = -1. Both
    // southern edges are at 0 and would give 0.
    EXPECT_DOUBLE_EQ(pos.getLatOffset(pos2), -1);
}
