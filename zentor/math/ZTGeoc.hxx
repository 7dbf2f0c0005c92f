// A geocentric position: longitude and geocentric latitude in radians and the
// distance from the earth's centre in metres.
#pragma once

#include <ostream>

#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTVec3.hxx>

// Stores two angles and a distance in radians and metres, whatever unit they were given in. Values
// come in through the named factories or the setters, and the getters convert on the way out.
// fromCart and fromGeod are the exceptions that need real geometry; they hand over to ZTGeodesy.
// ZTGeod is only declared here, since a reference to it needs no full type.
class ZTGeod;

class ZTGeoc {
public:
    static constexpr double DEG_TO_RAD = zentor::DEG_TO_RAD;
    static constexpr double RAD_TO_DEG = zentor::RAD_TO_DEG;
    static constexpr double FEET_TO_METER = zentor::FEET_TO_METER;

    constexpr ZTGeoc() = default;

    static constexpr ZTGeoc fromRadM(double lon, double lat, double radiusM)
    {
        return ZTGeoc(lon, lat, radiusM);
    }
    // Longitude comes before latitude, and nothing is wrapped or range-checked: 370 degrees is
    // kept as about 6.4577 rad.
    static constexpr ZTGeoc fromDegM(double lon, double lat, double radiusM)
    {
        return ZTGeoc(lon * DEG_TO_RAD, lat * DEG_TO_RAD, radiusM);
    }
    static constexpr ZTGeoc fromRadFt(double lon, double lat, double radiusFt)
    {
        return ZTGeoc(lon, lat, radiusFt * FEET_TO_METER);
    }
    static ZTGeoc fromCart(const ZTVec3<double>& cart);
    static ZTGeoc fromGeod(const ZTGeod& geod);

    constexpr double getLongitudeRad() const { return _lon; }
    constexpr double getLatitudeRad() const { return _lat; }
    constexpr double getLongitudeDeg() const { return _lon * RAD_TO_DEG; }
    constexpr double getLatitudeDeg() const { return _lat * RAD_TO_DEG; }
    constexpr double getRadiusM() const { return _radius; }
    // Divides by the factor that fromRadFt multiplies by, so 0.3048 m reads as 1 ft.
    constexpr double getRadiusFt() const { return _radius / FEET_TO_METER; }

    void setLongitudeRad(double lon) { _lon = lon; }
    void setLatitudeRad(double lat) { _lat = lat; }
    void setLongitudeDeg(double lon) { _lon = lon * DEG_TO_RAD; }
    void setLatitudeDeg(double lat) { _lat = lat * DEG_TO_RAD; }
    void setRadiusM(double radius) { _radius = radius; }

    friend constexpr bool operator==(const ZTGeoc& a, const ZTGeoc& b)
    {
        // Compares exactly, without a tolerance. Longitudes π and -π name one meridian but count
        // as different.
        return a._lon == b._lon && a._lat == b._lat && a._radius == b._radius;
    }
    friend constexpr bool operator!=(const ZTGeoc& a, const ZTGeoc& b) { return !(a == b); }

private:
    // Private, so that callers must pick a factory whose name states the units.
    constexpr ZTGeoc(double lon, double lat, double radius) : _lon(lon), _lat(lat), _radius(radius) {}

    double _lon = 0.0;
    double _lat = 0.0;
    double _radius = 0.0;
};

template <typename Char, typename Traits>
std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& os, const ZTGeoc& g)
{
    return os << "lon=" << g.getLongitudeDeg() << "deg, lat=" << g.getLatitudeDeg()
              << "deg, radius=" << g.getRadiusM() << "m";
}
