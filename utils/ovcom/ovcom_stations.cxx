/*
 * Answers which station serves a frequency at a position and whether it can be heard from there.
 * The generated records become a map keyed by channel, so that a search touches only stations on
 * the tuned channel. getClosestAirportForFreq picks the nearest and remembers its position, and
 * isInRange measures to that remembered position, so it must be called second. The caller sets
 * currentChannel before both, since special channels bypass the search.
 */
#include "ovcom_stations.hxx"


#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>

#include <zentor/math/ZTGeod.hxx>
#include <zentor/math/ZTGeodesy.hxx>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

// The generated table of station records.
extern const char* const ovcomStationRecords[];
extern const std::size_t ovcomStationRecordCount;

namespace ovcom {

// Drops the third decimal, so that 118.02 and 118.025 MHz both give 118020. The added 0.25 keeps a
// value stored just below its hundredth from falling to the one before.
int channelOf(double frequencyMHz)
{
    // Values no radio has (and NaN) map to no channel rather than overflow.
    if (!(frequencyMHz > -1.0e6 && frequencyMHz < 1.0e6)) return -1;
    return static_cast<int>(frequencyMHz * 100.0 + 0.25) * 10;
}

bool isSpecialChannel(int channel)
{
    // An entry must have the form channelOf produces, a multiple of 10, or it will not be found.
    static const int special[] = {910000, 911000, 700000, 123450, 122750, 121500, 123500};
    return std::find(std::begin(special), std::end(special), channel) != std::end(special);
}

StationMap loadStations(const char* const* records, std::size_t count)
{
    StationMap map;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::string> f = zentor::strutils::split(records[i], ",");
        // A record needs exactly six fields, so one with a comma inside its name is left out.
        if (f.size() != 6) continue;
        Airport a;
        a.icao = f[0];
        a.frequency = std::atof(f[1].c_str());
        a.latitude = std::atof(f[2].c_str());
        a.longitude = std::atof(f[3].c_str());
        a.type = f[4];
        a.name = f[5];
        int channel = channelOf(a.frequency);
        // The upper bound as hint puts a station after those already on its channel, which keeps
        // the table's order. min_element returns the first of equals, so the earlier record wins a
        // tie in distance.
        map.emplace_hint(map.upper_bound(channel), channel, std::move(a));
    }
    return map;
}

StationMap getAirportsData()
{
    ZT_LOG(ZT_GENERAL, ZT_INFO, "Loading airports information...");
    return loadStations(ovcomStationRecords, ovcomStationRecordCount);
}

bool compareAirportDistance(const Airport& a, const Airport& b) { return a.distance < b.distance; }

// The range grows with the square root of the height: 10000 ft gives 1.23 x 100 = 123 nm, then
// limited to the minimum and maximum. The absolute value keeps the root defined below sea level.
double rangeForAltitudeNm(double altitudeFt)
{
    // The height above the station, which stands at sea level.
    const double h = std::fabs(altitudeFt);
    return std::max(double(minimumRangeNm), std::min(double(maximumRangeNm), 1.23 * std::sqrt(h)));
}

// Longitude comes before latitude for both points, unlike in the finder's own methods; any other
// DistanceFunction must keep this order.
double ellipsoidDistanceNm(double lon1, double lat1, double lon2, double lat2)
{
    return ZTGeodesy::distanceNm(ZTGeod::fromDeg(lon1, lat1), ZTGeod::fromDeg(lon2, lat2));
}

StationFinder::StationFinder(const StationMap& stations, DistanceFunction distance)
    : _stations(stations), _distance(std::move(distance))
{
}

std::string StationFinder::getClosestAirportForFreq(double frequency, double lat, double lon,
                                                    double /*altFt*/)
{
    // ZZZZ stands in for a station here, and the remembered position is left as it was.
    if (isSpecialChannel(currentChannel)) return "ZZZZ";
    std::vector<Airport> candidates;
    auto range = _stations.equal_range(channelOf(frequency));
    for (auto it = range.first; it != range.second; ++it) {
        const Airport& station = it->second;
        double d;
        try {
            d = _distance(station.longitude, station.latitude, lon, lat);
        } catch (const zt_exception& e) {
            ZT_LOG(ZT_GENERAL, ZT_WARN,
                   "Skipping " << station.icao << " " << station.name << ": " << e.getMessage());
            // One station whose distance cannot be computed does not stop the search among the
            // others.
            continue;
        }
        // The altitude plays no part yet: the limit is the largest range there is, and isInRange
        // applies the one for the height.
        if (d <= maximumRangeNm) {
            candidates.push_back(station);
            candidates.back().distance = d;
        }
    }
    // The remembered position is now out of date, but the empty code makes isInRange answer false
    // before using it.
    if (candidates.empty()) return std::string();
    auto best = std::min_element(candidates.begin(), candidates.end(), compareAirportDistance);
    _closest = ZTGeod::fromDeg(best->longitude, best->latitude);
    ZT_LOG(ZT_GENERAL, ZT_INFO,
           "Airport " << best->icao << " " << best->name << " - " << best->type << " on "
                      << best->frequency << " - is in range " << best->distance << "nm ("
                      << best->distance * 1852 / 1000 << "km)");
    return best->icao;
}

bool StationFinder::isInRange(const std::string& icao, double lat, double lon, double altFt) const
{
    // Tested before the empty code and the distance, so a special channel is in range everywhere.
    if (isSpecialChannel(currentChannel)) return true;
    if (icao.empty()) return false;
    double d;
    try {
        // Measures to the station found last; the code passed in is only tested for being empty
        // and named in the log.
        d = _distance(_closest.getLongitudeDeg(), _closest.getLatitudeDeg(), lon, lat);
    } catch (const zt_exception& e) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "Cannot tell the distance to " << icao << ": " << e.getMessage());
        return false;
    }
    return d <= rangeForAltitudeNm(altFt);
}

} // namespace ovcom
