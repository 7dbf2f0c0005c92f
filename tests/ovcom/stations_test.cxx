/*
 * Checks the station table and the search on it: records are parsed into a map keyed by channel, a
 * StationFinder picks the closest station on its current channel, and isInRange() then judges that
 * choice by altitude. Small hand-made tables and a distance along the meridian make the expected
 * results easy to compute, while a few tests use real ellipsoid distances. The finder keeps state
 * between calls: currentChannel is set before a search, and the position of the last chosen
 * station remains after a search that finds nothing.
 */
#include "ovcom_stations.hxx"

#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

using namespace ovcom;

namespace {

// Distance along the meridian only: one degree of latitude is 60 nm.
double meridianNm(double, double lat1, double, double lat2) { return std::fabs(lat1 - lat2) * 60.0; }

// Five of the eight records have exactly six fields. DDDD has seven because of the comma in its
// name, EEEE has four and one is empty. AAAA and BBBB share channel 118020, with CCCC on the next
// one, 118030.
const char* const records[] = {
    "AAAA,118.025,10.00000000,000.00000000,TWR,Alpha",
    "BBBB,118.020,10.50000000,000.00000000,TWR,Bravo",
    "CCCC,118.030,10.10000000,000.00000000,TWR,Charlie",
    "DDDD,126.700,33.99241651,071.51973088,Peshawar ATIS,OPPS Peshawar, Peshawar Intl",
    "",
    "EEEE,118.025,12.00000000,000.00000000",
    "FFFF,121.500,10.00000000,000.00000000,EMER,Foxtrot",
    "GG,132.100,-12.00000000,-045.00000000,CTAF,Golf",
};

} // namespace

TEST(OvcomStations, ChannelArithmetic)
{
    struct Case {
        double f;
        int channel;
    };
    // A channel is the frequency in kHz, brought down to a multiple of 10: 118.025 gives 118020
    // and 122.755 gives 122750.
    const Case cases[] = {{118.025, 118020}, {118.030, 118030}, {122.755, 122750},
                          {910.000, 910000}, {118.020, 118020}, {121.5, 121500},
                          {136.975, 136970}, {108.2, 108200}};
    for (const Case& c : cases) {
        EXPECT_EQ(channelOf(c.f), c.channel) << c.f;
        // The single-precision value of a datagram lands on the same channel.
        EXPECT_EQ(channelOf(static_cast<float>(c.f)), c.channel) << c.f;
    }
    for (int ch : {910000, 911000, 700000, 123450, 122750, 121500, 123500})
        EXPECT_TRUE(isSpecialChannel(ch)) << ch;
    for (int ch : {118020, 121490, 123460, -1}) EXPECT_FALSE(isSpecialChannel(ch)) << ch;
}

TEST(OvcomStations, LoadingSkipsRecordsWithoutSixFields)
{
    StationMap map = loadStations(records, sizeof records / sizeof *records);
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map.count(126700), 0u);
    auto range = map.equal_range(118020);
    ASSERT_EQ(std::distance(range.first, range.second), 2);
    // Entries with equal keys keep the table order.
    EXPECT_EQ(range.first->second.icao, "AAAA");
    EXPECT_EQ(std::next(range.first)->second.icao, "BBBB");
    const Airport& a = range.first->second;
    EXPECT_DOUBLE_EQ(a.frequency, 118.025);
    EXPECT_DOUBLE_EQ(a.latitude, 10.0);
    EXPECT_EQ(a.type, "TWR");
    EXPECT_EQ(a.name, "Alpha");
}

TEST(OvcomStations, EmbeddedTableHoldsEveryWellFormedRecord)
{
    // Counts the lines with exactly five commas, the same rule the loader follows, and compares
    // the count with the table built into the program.
    std::ifstream in(OVCOM_STATIONS_CSV);
    ASSERT_TRUE(in);
    size_t wellFormed = 0;
    for (std::string line; std::getline(in, line);)
        wellFormed += std::count(line.begin(), line.end(), ',') == 5;
    StationMap map = getAirportsData();
    EXPECT_EQ(map.size(), wellFormed);
    // Guards against both counts agreeing on an empty or truncated table.
    EXPECT_GT(map.size(), 20000u);
}

TEST(OvcomStations, ClosestStationOnTheChannel)
{
    StationMap map = loadStations(records, sizeof records / sizeof *records);
    StationFinder finder(map, meridianNm);
    // Tuned to 118.020: the station listed as 118.025 is on the same channel.
    finder.currentChannel = channelOf(118.020);
    // BBBB is 3 nm away and AAAA 27 nm. From latitude 9.0 the distances are 90 and 60 nm, so AAAA
    // wins.
    EXPECT_EQ(finder.getClosestAirportForFreq(118.020, 10.45, 0.0, 0.0), "BBBB");
    EXPECT_EQ(finder.getClosestAirportForFreq(118.020, 9.0, 0.0, 0.0), "AAAA");
    EXPECT_DOUBLE_EQ(finder.closestAirportPosition().getLatitudeDeg(), 10.0);
    // 118.030 is another channel.
    finder.currentChannel = channelOf(118.030);
    // AAAA lies right at this position but on the other channel, so CCCC is chosen from 6 nm away.
    EXPECT_EQ(finder.getClosestAirportForFreq(118.030, 10.0, 0.0, 0.0), "CCCC");
    // Beyond 100 nm nothing is a candidate, whatever the altitude; the last
    // chosen station stays.
    finder.currentChannel = channelOf(118.020);
    // From 12.6 the distances are 156 nm to AAAA and 126 nm to BBBB. The position kept is that of
    // CCCC, from the search before.
    EXPECT_EQ(finder.getClosestAirportForFreq(118.020, 12.6, 0.0, 40000.0), "");
    EXPECT_DOUBLE_EQ(finder.closestAirportPosition().getLatitudeDeg(), 10.1);
    EXPECT_FALSE(finder.isInRange("", 12.6, 0.0, 40000.0));
    // No station on the channel.
    finder.currentChannel = channelOf(119.0);
    EXPECT_EQ(finder.getClosestAirportForFreq(119.0, 10.0, 0.0, 0.0), "");
}

TEST(OvcomStations, SpecialChannelsAreAnsweredFromAnywhere)
{
    StationMap map = loadStations(records, sizeof records / sizeof *records);
    StationFinder finder(map, meridianNm);
    for (double f : {121.5, 123.45, 910.0, 122.75}) {
        finder.currentChannel = channelOf(f);
        // The table does hold FFFF on 121.500, but special channels give ZZZZ without looking for
        // a station.
        EXPECT_EQ(finder.getClosestAirportForFreq(f, -80.0, 170.0, 0.0), "ZZZZ") << f;
        EXPECT_TRUE(finder.isInRange("ZZZZ", -80.0, 170.0, 0.0)) << f;
    }
}

TEST(OvcomStations, RangeGrowsWithAltitude)
{
    struct Case {
        double altFt;
        double rangeNm;
    };
    // The range is 1.23 times the square root of the altitude without its sign, held between 10
    // and 100 nm. 10 ft would give 3.9 and is raised to 10; 6609 ft gives 99.99, and 6612 ft would
    // give 100.02 and is capped.
    const Case cases[] = {{0.0, 10.0},    {10.0, 10.0},      {1000.0, 1.23 * std::sqrt(1000.0)},
                          {-1000.0, 1.23 * std::sqrt(1000.0)}, {6609.0, 1.23 * std::sqrt(6609.0)},
                          {6612.0, 100.0}, {40000.0, 100.0}};
    for (const Case& c : cases) EXPECT_NEAR(rangeForAltitudeNm(c.altFt), c.rangeNm, 1e-9) << c.altFt;
    EXPECT_NEAR(rangeForAltitudeNm(1000.0), 38.896, 5e-4);
}

TEST(OvcomStations, InRangeAtTheHorizon)
{
    // Real ellipsoid distances: the station at 10 nm is heard on the
    // ground, one at 10.1 nm is not; exactly at the range counts as in.
    const char* const table[] = {"NEAR,130.000,45.00000000,007.00000000,TWR,Near"};
    StationMap map = loadStations(table, 1);
    StationFinder finder(map);
    finder.currentChannel = channelOf(130.0);
    ASSERT_EQ(finder.getClosestAirportForFreq(130.0, 45.0, 7.0, 0.0), "NEAR");
    // One minute of arc along the meridian at 45 degrees is about 1.0001 nm.
    double degPerNm = 1.0 / (ellipsoidDistanceNm(7.0, 45.0, 7.0, 46.0));
    EXPECT_TRUE(finder.isInRange("NEAR", 45.0 + 9.99 * degPerNm, 7.0, 0.0));
    EXPECT_FALSE(finder.isInRange("NEAR", 45.0 + 10.1 * degPerNm, 7.0, 0.0));
    // 38 and 40 nm lie on either side of the 38.9 nm range at 1000 ft.
    EXPECT_TRUE(finder.isInRange("NEAR", 45.0 + 38.0 * degPerNm, 7.0, 1000.0));
    EXPECT_FALSE(finder.isInRange("NEAR", 45.0 + 40.0 * degPerNm, 7.0, 1000.0));

    StationFinder exact(map, meridianNm);
    exact.currentChannel = channelOf(130.0);
    exact.getClosestAirportForFreq(130.0, 45.0, 7.0, 0.0);
    EXPECT_TRUE(exact.isInRange("NEAR", 45.0 + 10.0 / 60.0, 7.0, 0.0));
}

TEST(OvcomStations, StationWithoutComputableDistanceIsSkipped)
{
    StationMap map = loadStations(records, sizeof records / sizeof *records);
    auto distance = [](double lon1, double lat1, double lon2, double lat2) {
        // Fails for BBBB alone, which would otherwise win at 3 nm. AAAA, 27 nm away, has to be
        // returned instead.
        if (lat1 == 10.5) throw zt_exception("unable to compute distance", "", zt_location(), false);
        return meridianNm(lon1, lat1, lon2, lat2);
    };
    StationFinder finder(map, distance);
    finder.currentChannel = channelOf(118.020);
    EXPECT_EQ(finder.getClosestAirportForFreq(118.020, 10.45, 0.0, 0.0), "AAAA");

    // On the ellipsoid: a station nearly antipodal to the aircraft has no
    // computable distance; the one near the aircraft is still found.
    const char* const table[] = {"ANTI,130.000,00.00000000,000.00000000,TWR,Antipode",
                                 "NEAR,130.000,00.00000000,179.00000000,TWR,Near"};
    StationMap world = loadStations(table, 2);
    StationFinder real(world);
    real.currentChannel = channelOf(130.0);
    EXPECT_THROW(ellipsoidDistanceNm(0.0, 0.0, 179.5, 0.0), zt_exception);
    // ANTI comes first in the table, so an exception leaving the search there would lose NEAR,
    // which is half a degree, about 30 nm, away.
    EXPECT_EQ(real.getClosestAirportForFreq(130.0, 0.0, 179.5, 0.0), "NEAR");
}
