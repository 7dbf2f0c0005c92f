// The embedded station table, the channel arithmetic, the special channels,
// the closest station on a channel and the altitude-dependent range test.
#pragma once

#include <zentor/math/ZTGeod.hxx>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace ovcom {

struct Airport {
    double frequency = 0.0;  // MHz
    double latitude = 0.0;   // degrees
    double longitude = 0.0;  // degrees
    double distance = 0.0;   // nm from the aircraft; set by the closest-station search
    std::string icao;
    std::string type;
    std::string name;
};

using StationMap = std::multimap<int, Airport>;

constexpr int minimumRangeNm = 10;
constexpr int maximumRangeNm = 100;

// Integer part of f * 100 + 0.25, times 10: the frequency in kHz on a 10 kHz
// grid (118.025 -> 118020).
int channelOf(double frequencyMHz);
bool isSpecialChannel(int channel);

// Records "ICAO,frequency,latitude,longitude,type,name"; records without
// exactly six fields are skipped.
StationMap loadStations(const char* const* records, std::size_t count);
// The embedded table.
StationMap getAirportsData();

bool compareAirportDistance(const Airport& a, const Airport& b);

// Radio horizon in nm for an altitude in feet above the station (which is
// taken at sea level): max(10, min(100, 1.23 * sqrt(h))).
double rangeForAltitudeNm(double altitudeFt);

// Distance in nm between two longitude/latitude points in degrees on the
// WGS84 ellipsoid; throws zt_exception when it cannot be computed.
using DistanceFunction = std::function<double(double lon1, double lat1, double lon2, double lat2)>;
double ellipsoidDistanceNm(double lon1, double lat1, double lon2, double lat2);

// The closest-station search over one station map.
class StationFinder {
public:
    explicit StationFinder(const StationMap& stations,
                           DistanceFunction distance = ellipsoidDistanceNm);

    // Channel of the selected frequency; set by the pilot loop before it
    // asks for a station. A special channel is always in range.
    int currentChannel = -1;

    // "ZZZZ" on a special channel, else the code of the closest station on
    // the frequency's channel within 100 nm, else the empty text. A station
    // whose distance cannot be computed is skipped (logged).
    std::string getClosestAirportForFreq(double frequency, double lat, double lon, double altFt);
    // Whether the station chosen last is within the radio horizon.
    bool isInRange(const std::string& icao, double lat, double lon, double altFt) const;

    // The position (elevation 0) of the station chosen last.
    const ZTGeod& closestAirportPosition() const { return _closest; }

private:
    const StationMap& _stations;
    DistanceFunction _distance;
    ZTGeod _closest;
};

} // namespace ovcom
