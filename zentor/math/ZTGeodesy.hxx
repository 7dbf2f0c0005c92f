// WGS84 geodesy: conversions between geodetic, geocentric and earth-centred
// Cartesian positions, the direct and inverse geodetic problems on the
// ellipsoid (Vincenty) and great-circle helpers on a sphere.
//
// Every function is stateless and reentrant, and every call ends: positions
// that are not finite, pairs the iteration cannot solve and degenerate pairs
// (poles, antipodes) get a defined answer or a failure result.
#pragma once

#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeoc.hxx>
#include <zentor/math/ZTGeod.hxx>
#include <zentor/math/ZTVec3.hxx>

class ZTGeodesy {
public:
    // Ellipsoid of the conversions.
    static constexpr double EQURAD = zentor::WGS84_EQUATORIAL_RADIUS_M;  // a, m
    static constexpr double iEQURAD2 = 1 / (EQURAD * EQURAD);            // 1/a²
    static constexpr double SQUASH = 1 - zentor::WGS84_FLATTENING;       // b/a
    static constexpr double E2 = 1.0 - SQUASH * SQUASH;        // eccentricity squared
    static constexpr double E4 = E2 * E2;

    // Cartesian -> geodetic, closed form (no iteration).
    static void cartToGeod(const ZTVec3<double>& cart, ZTGeod& geod);
    static ZTGeod cartToGeod(const ZTVec3<double>& cart);
    static void geodToCart(const ZTGeod& geod, ZTVec3<double>& cart);
    static ZTVec3<double> geodToCart(const ZTGeod& geod);

    static void cartToGeoc(const ZTVec3<double>& cart, ZTGeoc& geoc);
    static ZTGeoc cartToGeoc(const ZTVec3<double>& cart);
    static void geocToCart(const ZTGeoc& geoc, ZTVec3<double>& cart);
    static ZTVec3<double> geocToCart(const ZTGeoc& geoc);

    static void geodToGeoc(const ZTGeod& geod, ZTGeoc& geoc);
    static ZTGeoc geodToGeoc(const ZTGeod& geod);
    static void geocToGeod(const ZTGeoc& geoc, ZTGeod& geod);
    static ZTGeod geocToGeod(const ZTGeoc& geoc);

    // Distance of the ellipsoid surface from the centre at the latitude of
    // the position, metres.
    static double seaLevelRadius(const ZTGeod& geod);

    // Direct problem on the ellipsoid: from a start, a course (degrees) and a
    // distance (metres) to the end point (elevation 0). The throwing form
    // throws zt_exception when the input is not finite.
    static ZTGeod direct(const ZTGeod& p1, double course1Deg, double distanceM);
    static bool direct(const ZTGeod& p1, double course1Deg, double distanceM, ZTGeod& p2,
                       double& course2Deg);

    // Inverse problem: initial course a->b, the course from b back to a (both
    // degrees in [0, 360), except that a course due north from the south pole
    // is 360) and the distance in metres; false when the iteration fails
    // (nearly antipodal points) or an input is not finite.
    static bool inverse(const ZTGeod& p1, const ZTGeod& p2, double& course1Deg,
                        double& course2Deg, double& distanceM);

    // Throw zt_exception naming both positions when the inverse fails.
    static double courseDeg(const ZTGeod& p1, const ZTGeod& p2);
    static double distanceM(const ZTGeod& p1, const ZTGeod& p2);
    static double distanceNm(const ZTGeod& p1, const ZTGeod& p2);

    // Great circles on a sphere (radians).
    // Course a->b in (0, 2π]: due north is 2π, east π/2, south π, west 3π/2.
    static double courseRad(const ZTGeoc& from, const ZTGeoc& to);
    // Central angle between the two positions.
    static double distanceRad(const ZTGeoc& from, const ZTGeoc& to);
    static double distanceM(const ZTGeoc& from, const ZTGeoc& to);
    static ZTGeoc advanceGeocM(const ZTGeoc& start, double courseDeg, double distanceM);
    static void advanceGeocM(const ZTGeoc& start, double courseRad, double distanceM,
                             ZTGeoc& result);
    // Where the two radials (courses in degrees) meet; false (result untouched)
    // when they lie on one great circle or the intersection is ambiguous.
    static bool radialIntersection(const ZTGeoc& a, double courseA, const ZTGeoc& b,
                                   double courseB, ZTGeoc& result);
    static bool radialIntersection(const ZTGeod& a, double courseA, const ZTGeod& b,
                                   double courseB, ZTGeod& result);
};

// Results of the two worker routines besides 0 (success).
enum {
    // An argument is not a finite number.
    ZT_GEO_NOT_FINITE = -1,
    // The inverse iteration did not settle within its iteration cap.
    ZT_GEO_NO_CONVERGENCE = -2
    // A positive result of the inverse is the count of overshoots (|λ| > π)
    // at which it gave up: 52.
};

// Worker routines in degrees, latitude first; 0 on success.
int _geo_direct_wgs_84(double lat1, double lon1, double az1, double s, double* lat2, double* lon2,
                       double* az2);
int _geo_inverse_wgs_84(double lat1, double lon1, double lat2, double lon2, double* az1,
                        double* az2, double* s);
