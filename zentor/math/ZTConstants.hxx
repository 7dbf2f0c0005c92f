// The constants of the earth model and the unit conversions the library and
// its programs share: the WGS84 ellipsoid, angles, feet and nautical miles.
// Each is derived once from its definition; where code elsewhere carries the
// value as a literal, a static assertion checks that both are the same
// double, so moving a user over to this header changes no result.
#pragma once

namespace zentor {

constexpr double PI = 3.14159265358979323846;

// --- angles -------------------------------------------------------------------

constexpr double DEG_TO_RAD = PI / 180;
constexpr double RAD_TO_DEG = 180 / PI;
static_assert(DEG_TO_RAD == 0.017453292519943295, "radians per degree");
static_assert(RAD_TO_DEG == 57.29577951308232, "degrees per radian");

// The degree factor that some formulas take in single precision (text and
// model offsets, the particle wind, the sphere courses): pi / 180 rounded
// to float. Widened to double it is 0.01745329238474369.
constexpr float DEG_TO_RAD_SINGLE = 0.017453292f;
static_assert(DEG_TO_RAD_SINGLE == static_cast<float>(DEG_TO_RAD), "pi / 180 as a float");
static_assert(static_cast<double>(DEG_TO_RAD_SINGLE) == 0.01745329238474369, "widened");
// The same factor cut to nine digits and kept in double precision, as the
// particle, light and XML-model offsets take it; it is neither DEG_TO_RAD
// nor DEG_TO_RAD_SINGLE.
constexpr double DEG_TO_RAD_9_DIGITS = 0.017453292;
static_assert(DEG_TO_RAD_9_DIGITS != DEG_TO_RAD &&
                  DEG_TO_RAD_9_DIGITS != static_cast<double>(DEG_TO_RAD_SINGLE),
              "a factor of its own");

// --- lengths and speeds (exact by definition) ----------------------------------

constexpr double FEET_TO_METER = 0.3048;  // the international foot
constexpr double METER_TO_FEET = 1 / FEET_TO_METER;
constexpr double NM_TO_METER = 1852.0;  // the international nautical mile
constexpr double KNOTS_TO_MPS = NM_TO_METER / 3600;  // a knot is a nautical mile an hour
constexpr double MPS_TO_KNOTS = 3600 / NM_TO_METER;
static_assert(KNOTS_TO_MPS == 0.5144444444444445, "metres per second per knot");

// --- the WGS84 ellipsoid ----------------------------------------------------------

constexpr double WGS84_EQUATORIAL_RADIUS_M = 6378137.0;  // a, defined
constexpr double WGS84_INVERSE_FLATTENING = 298.257223563;  // 1/f, defined
constexpr double WGS84_FLATTENING = 1 / WGS84_INVERSE_FLATTENING;
constexpr double WGS84_POLAR_RADIUS_M = WGS84_EQUATORIAL_RADIUS_M * (1 - WGS84_FLATTENING);
constexpr double WGS84_ECCENTRICITY_SQUARED = WGS84_FLATTENING * (2 - WGS84_FLATTENING);
static_assert(WGS84_FLATTENING == 0.0033528106647474805, "f");
static_assert(1 - WGS84_FLATTENING == 0.9966471893352525, "b / a");
static_assert(WGS84_POLAR_RADIUS_M == 6356752.314245179, "b");
static_assert(WGS84_ECCENTRICITY_SQUARED == 0.0066943799901413165, "e squared");
static_assert(1 / (WGS84_EQUATORIAL_RADIUS_M * WGS84_EQUATORIAL_RADIUS_M) == 2.458172257647332e-14,
              "1 / a squared");

// --- the bucket sphere -------------------------------------------------------------

// The sphere on which a tile bucket measures its sides in metres and the
// ground texture coordinates of a tile are laid out; a little larger than
// the WGS84 equator.
constexpr double BUCKET_EARTH_RADIUS_M = 6378138.12;
// Metres per degree along a great circle of that sphere.
constexpr double BUCKET_METERS_PER_DEG = BUCKET_EARTH_RADIUS_M * 2 * PI / 360;
static_assert(BUCKET_METERS_PER_DEG == 111319.51034096119, "metres per degree of the bucket sphere");

} // namespace zentor
