// A geodetic position on the WGS84 ellipsoid: longitude and latitude in
// radians, elevation in metres above the ellipsoid.
#pragma once

#include <ostream>

#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTVec3.hxx>

// Stores longitude, latitude and elevation in radians and metres, so that degrees and feet exist
// only at the factories, setters and getters. The plain factories scale their arguments and pass
// them to the private constructor, while fromCart and fromGeoc leave the geometry to ZTGeodesy.
// The conversions are constant expressions where they need nothing but a multiplication. No method
// checks or wraps a range, which is what lets outOfRange() hold angles that no real position has.
class ZTGeoc;

class ZTGeod {
public:
    static constexpr double DEG_TO_RAD = zentor::DEG_TO_RAD;
    static constexpr double RAD_TO_DEG = zentor::RAD_TO_DEG;
    static constexpr double FEET_TO_METER = zentor::FEET_TO_METER;
    static constexpr double METER_TO_FEET = zentor::METER_TO_FEET;

    // Longitude 0, latitude 0, elevation 0.
    constexpr ZTGeod() = default;

    // Without an elevation argument the point lies on the ellipsoid itself, at 0 m.
    static constexpr ZTGeod fromRad(double lon, double lat) { return ZTGeod(lon, lat, 0.0); }
    // Longitude is the first argument, the reverse of the latitude-first order of the _geo_
    // functions that ZTGeodesy calls.
    static constexpr ZTGeod fromDeg(double lon, double lat)
    {
        return ZTGeod(lon * DEG_TO_RAD, lat * DEG_TO_RAD, 0.0);
    }
    static constexpr ZTGeod fromRadM(double lon, double lat, double elevationM)
    {
        return ZTGeod(lon, lat, elevationM);
    }
    static constexpr ZTGeod fromDegM(double lon, double lat, double elevationM)
    {
        return ZTGeod(lon * DEG_TO_RAD, lat * DEG_TO_RAD, elevationM);
    }
    static constexpr ZTGeod fromRadFt(double lon, double lat, double elevationFt)
    {
        return ZTGeod(lon, lat, elevationFt * FEET_TO_METER);
    }
    // An elevation of 1000 ft is stored as 304.8 m.
    static constexpr ZTGeod fromDegFt(double lon, double lat, double elevationFt)
    {
        return ZTGeod(lon * DEG_TO_RAD, lat * DEG_TO_RAD, elevationFt * FEET_TO_METER);
    }
    // The same longitude and latitude at another elevation.
    static constexpr ZTGeod fromGeodM(const ZTGeod& geod, double elevationM)
    {
        // Copies the stored radians directly, so the angles stay bit for bit the same; going
        // through degrees could change the last digit.
        return ZTGeod(geod._lon, geod._lat, elevationM);
    }
    static constexpr ZTGeod fromGeodFt(const ZTGeod& geod, double elevationFt)
    {
        return ZTGeod(geod._lon, geod._lat, elevationFt * FEET_TO_METER);
    }
    // From an earth-centred Cartesian position (closed form).
    static ZTGeod fromCart(const ZTVec3<double>& cart);
    // From a geocentric position (through its Cartesian form).
    static ZTGeod fromGeoc(const ZTGeoc& geoc);
    // The marker of a position that is out of range: longitude -999.9°,
    // latitude -999.0°, elevation 0.
    static constexpr ZTGeod outOfRange() { return fromDeg(-999.9, -999.0); }

    constexpr double getLongitudeRad() const { return _lon; }
    constexpr double getLatitudeRad() const { return _lat; }
    // The value is scaled back from radians, so it may differ in the last digit from the degrees
    // once passed in. Compare it with a tolerance.
    constexpr double getLongitudeDeg() const { return _lon * RAD_TO_DEG; }
    constexpr double getLatitudeDeg() const { return _lat * RAD_TO_DEG; }
    constexpr double getElevationM() const { return _elevation; }
    constexpr double getElevationFt() const { return _elevation * METER_TO_FEET; }

    void setLongitudeRad(double lon) { _lon = lon; }
    void setLatitudeRad(double lat) { _lat = lat; }
    void setLongitudeDeg(double lon) { _lon = lon * DEG_TO_RAD; }
    void setLatitudeDeg(double lat) { _lat = lat * DEG_TO_RAD; }
    void setElevationM(double elevation) { _elevation = elevation; }
    // Feet are converted once, on entry; getElevationFt() multiplies by the inverse factor, so a
    // value set in feet may come back with a rounding difference.
    void setElevationFt(double elevation) { _elevation = elevation * FEET_TO_METER; }

    friend constexpr bool operator==(const ZTGeod& a, const ZTGeod& b)
    {
        // An exact comparison of all three values. It does recognise outOfRange(), which yields
        // the same doubles each time, but two positions computed along different paths may differ
        // by rounding alone.
        return a._lon == b._lon && a._lat == b._lat && a._elevation == b._elevation;
    }
    friend constexpr bool operator!=(const ZTGeod& a, const ZTGeod& b) { return !(a == b); }

private:
    // Takes radians and metres only; every factory must have converted before it gets here.
    constexpr ZTGeod(double lon, double lat, double elevation)
        : _lon(lon), _lat(lat), _elevation(elevation)
    {
    }

    double _lon = 0.0;
    double _lat = 0.0;
    double _elevation = 0.0;
};

// "lon=<deg>deg, lat=<deg>deg, elev=<m>m"
template <typename Char, typename Traits>
std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& os, const ZTGeod& g)
{
    // Prints degrees with the precision set on the stream, so the text is normally shorter than
    // the stored value and does not restore it exactly.
    return os << "lon=" << g.getLongitudeDeg() << "deg, lat=" << g.getLatitudeDeg()
              << "deg, elev=" << g.getElevationM() << "m";
}
