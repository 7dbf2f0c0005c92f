// WGS84 geodesy against an independent reference: the expected values of the
// peer tables were produced by GeographicLib 2.1 (GeodSolve -p 9 for the
// geodesic problems, CartConvert -p 6 for the Cartesian conversions).
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <tests/support/log_recorder.hxx>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The difference of two courses in degrees, across the 0/360 seam.
double courseDiff(double a, double b)
{
    // The remainder lies in [0, 360), and anything above 180 is measured the other way round:
    // 359.5 and 0.5 differ by 359, which becomes 1.
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// The inner fmod() keeps the sign of its argument, so 360 is added and the result reduced once
// more to land in [0, 360). An azimuth of -52.97 becomes 307.03, and 360 becomes 0.
double normCourse(double c) { return std::fmod(std::fmod(c, 360.0) + 360.0, 360.0); }

} // namespace

TEST(ZTGeodesy, CartesianRoundTripFromBelowGroundToNearSpace)
{
    // The three lists make 378 points. They include both poles, points just beside them, and a
    // latitude barely south of the equator, where a sign could get lost.
    const double elevations[] = {-1000.0, -0.5, 0.0, 1.0, 1000.0, 12000.0, 100000.0};
    const double latitudes[] = {-90.0, -89.9999, -60.0, -1e-9, 0.0, 30.0, 45.5, 89.9999, 90.0};
    const double longitudes[] = {-180.0, -91.5, 0.0, 0.5, 135.0, 179.999};
    for (double h : elevations)
        for (double lat : latitudes)
            for (double lon : longitudes) {
                const ZTGeod p = ZTGeod::fromDegM(lon, lat, h);
                const ZTGeod q = ZTGeodesy::cartToGeod(ZTGeodesy::geodToCart(p));
                SCOPED_TRACE(testing::Message() << lon << " " << lat << " " << h);
                // 1e-13 rad is about 0.6 micrometres on the ground.
                EXPECT_NEAR(q.getLatitudeRad(), p.getLatitudeRad(), 1e-13);
                EXPECT_NEAR(q.getElevationM(), h, 1e-6);
                // The closed form loses a little of the longitude near 180°
                // (1e-10 rad is 0.6 mm on the equator).
                if (std::fabs(lat) < 90.0) {
                    // remainder() folds the difference into [-π, π], so -180° coming back as +180°
                    // counts as equal. The poles are left out because all meridians meet there and
                    // the longitude carries no information.
                    EXPECT_NEAR(std::remainder(q.getLongitudeRad() - p.getLongitudeRad(), 2 * PI),
                                0.0, 1e-10);
                }
            }
}

TEST(ZTGeodesy, GeodeticToCartesianMatchesPeer)
{
    struct Case {
        // The table gives latitude first, but fromDegM() takes longitude first; keep the swap in
        // the call when adding rows.
        double lat, lon, h, x, y, z;
    };
    const Case cases[] = {
        {37.5, -121.9, 100, -2677324.413484, -4301301.545128, 3861624.974953},
        {-89.999, 45, -1000, 78.967229, 78.967229, -6355752.313271},
        {0, 0, 0, 6378137.0, 0.0, 0.0},
        {60, 150, 100000, -2812075.061021, 1623552.293462, 5587079.674317},
        {-33.9461, 151.1772, 21, -4640444.801100, 2553511.336635, -3541500.159679},
    };
    for (const Case& c : cases) {
        const ZTVec3<double> v = ZTGeodesy::geodToCart(ZTGeod::fromDegM(c.lon, c.lat, c.h));
        SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon << " " << c.h);
        EXPECT_NEAR(v.x(), c.x, 1e-5);
        EXPECT_NEAR(v.y(), c.y, 1e-5);
        EXPECT_NEAR(v.z(), c.z, 1e-5);
        // Starts from the table's coordinates rather than from v, so an error in the forward
        // conversion cannot be cancelled by the same error in the inverse one.
        const ZTGeod back = ZTGeodesy::cartToGeod(ZTVec3<double>(c.x, c.y, c.z));
        // 1e-10° is about 11 micrometres along a meridian, in step with the tolerance for the
        // coordinates.
        EXPECT_NEAR(back.getLatitudeDeg(), c.lat, 1e-10);
        EXPECT_NEAR(back.getElevationM(), c.h, 1e-5);
    }
}

TEST(ZTGeodesy, NearTheCentreIsTheMarkerPosition)
{
    // These points lie at most 4.9 m from the centre of the earth, where latitude and longitude
    // mean nothing. The conversion answers with a fixed position, longitude and latitude 0 and one
    // equatorial radius below the surface, so the comparisons are exact.
    for (const ZTVec3<double>& v : {ZTVec3<double>(3, 0, 0), ZTVec3<double>(0, 0, 0),
                                    ZTVec3<double>(2, -2, 4)}) {
        const ZTGeod g = ZTGeodesy::cartToGeod(v);
        EXPECT_EQ(g.getLongitudeRad(), 0.0);
        EXPECT_EQ(g.getLatitudeRad(), 0.0);
        EXPECT_EQ(g.getElevationM(), -6378137.0);
    }
}

TEST(ZTGeodesy, GeocentricConversions)
{
    // A zero vector has no direction; the angles must come out as 0 and not as NaN.
    const ZTGeoc c = ZTGeodesy::cartToGeoc(ZTVec3<double>(0, 0, 0));
    EXPECT_EQ(c.getLongitudeRad(), 0.0);
    EXPECT_EQ(c.getLatitudeRad(), 0.0);
    EXPECT_EQ(c.getRadiusM(), 0.0);

    const ZTVec3<double> v(1e6, -2e6, 3e6);
    const ZTVec3<double> w = ZTGeodesy::geocToCart(ZTGeodesy::cartToGeoc(v));
    EXPECT_NEAR(dist(v, w), 0.0, 1e-8);

    // On the equator and at the poles geodetic and geocentric latitude agree.
    for (double lat : {-90.0, 0.0, 90.0}) {
        // Between these latitudes the two kinds differ, by up to about 0.19° near 45°. The round
        // trip below uses 45° for that reason: a conversion left out on one side only would show
        // there.
        const ZTGeoc g = ZTGeodesy::geodToGeoc(ZTGeod::fromDeg(20, lat));
        EXPECT_NEAR(g.getLatitudeDeg(), lat, 1e-12);
    }
    const ZTGeod back = ZTGeodesy::geocToGeod(ZTGeodesy::geodToGeoc(ZTGeod::fromDegM(20, 45, 300)));
    EXPECT_NEAR(back.getLatitudeDeg(), 45.0, 1e-12);
    EXPECT_NEAR(back.getElevationM(), 300.0, 1e-6);
}

TEST(ZTGeodesy, EllipsoidConstants)
{
    // E2 is the squared first eccentricity of the ellipsoid, E4 is the square of E2, and iEQURAD2
    // is 1 / 6378137². They depend on one another, so a change to one has to be carried through to
    // the others.
    EXPECT_EQ(ZTGeodesy::E2, 0.00669437999014133);
    EXPECT_DOUBLE_EQ(ZTGeodesy::E4, 4.481472345240464e-05);
    EXPECT_EQ(ZTGeodesy::iEQURAD2, 2.458172257647332e-14);
}

TEST(ZTGeodesy, SeaLevelRadius)
{
    // The radius runs from the equatorial to the polar semi-axis, 21384.7 m shorter. Both poles
    // are checked because the result must not depend on the sign of the latitude.
    EXPECT_DOUBLE_EQ(ZTGeodesy::seaLevelRadius(ZTGeod::fromDeg(0, 0)), 6378137.0);
    EXPECT_NEAR(ZTGeodesy::seaLevelRadius(ZTGeod::fromDeg(0, 90)), 6356752.314245, 1e-5);
    EXPECT_NEAR(ZTGeodesy::seaLevelRadius(ZTGeod::fromDeg(0, -90)), 6356752.314245, 1e-5);
}

// GeodSolve -i: azi1, azi2 (forward azimuth at the second point) and s12.
struct InverseCase {
    const char* name;
    double lat1, lon1, lat2, lon2;
    double azi1, azi2, s12;
};

// The distances run from 151 m to half the circumference, so the table covers both short lines,
// where courses lose digits, and near-antipodal ones, where the iteration converges badly.
// Azimuths are in GeodSolve's range of -180 to 180 and must be normalised before they are
// compared.
const InverseCase INVERSE_CASES[] = {
    {"SFO 442 m", 37.6189, -122.375, 37.6213, -122.379, -52.97101487702365, -52.97345656930648, 442.333869316},
    {"LHR 969 m", 51.4700, -0.4543, 51.4775, -0.4614, -30.58859019240803, -30.59414468480194, 969.344627753},
    {"SEA 151 m", 47.4502, -122.3088, 47.4489, -122.3094, -162.61588705066620, -162.61632905997504, 151.451113723},
    {"HND 541 m", 35.5494, 139.7798, 35.5523, 139.7750, -53.52358890981090, -53.52637975103391, 541.248218397},
    {"Rio 12 km", -22.9, -43.2, -22.8, -43.25, -24.87268843669615, -24.85327243241480, 12205.441929870},
    {"JFK-SIN", 40.6413, -73.7781, 1.3644, 103.9915, 3.30599996140674, 177.48771238654126, 15346880.806500005},
    {"LHR-SYD", 51.4700, -0.4543, -33.9461, 151.1772, 60.12724295497087, 139.32309973653275, 17015614.266749583},
    {"SFO-AKL", 37.6189, -122.375, -37.0082, 174.7850, -134.38231148491772, -134.85202992508067, 10487428.507624833},
    {"KEF-USH", 64.1283, -21.9408, -54.8433, -68.2958, -149.66991594820462, -157.48900325501350, 13780032.619330527},
    {"across the date line", 10, 20, -30, -100, -119.04720321826633, -83.41076391137773, 13449485.310919225},
    {"over the north pole", 89.9, 0, 89.9, 180, 0.0, 180.0, 22338.795682520},
    {"past the north pole", 89.5, 10, 88, -170, -0.0, -180.0, 279234.017578960},
    {"over the south pole", -89.99, 45, -89.5, -135, -180.0, -0.0, 56963.915243754},
    {"from near the north pole", 89.999, 0, -60, 30, 150.00086160112869, 179.99899918398569, 16655941.818559572},
    {"to near the north pole", -45, 10, 89.99, 0, -0.00245947087176, -9.99827770636471, 14985810.133405039},
    {"along the equator", 0, 0, 0, 179, 90.0, 90.0, 19926188.851995971},
    {"near-antipodal, converges", 0, 0, -0.5, 179.5, 154.32812713170813, 25.67291453005840, 19936288.578965314},
    {"antipodal", 30, 0, -30, 180, 0.0, 180.0, 20003931.458625447},
    {"point to the pole from the other hemisphere", -45, 10, 90, 0, 0.0, 180.0 /*any*/, 14986910.107290467},
};

TEST(ZTGeodesy, InverseMatchesGeodSolve)
{
    for (const InverseCase& c : INVERSE_CASES) {
        SCOPED_TRACE(c.name);
        // The starting values lie outside the valid results, so an output that the call leaves
        // unwritten fails the checks below.
        double course1 = -1, course2 = -1, s = -1;
        ASSERT_TRUE(ZTGeodesy::inverse(ZTGeod::fromDeg(c.lon1, c.lat1), ZTGeod::fromDeg(c.lon2, c.lat2),
                                       course1, course2, s));
        EXPECT_NEAR(s, c.s12, 1e-3);
        // Vincenty's series carry an azimuth error that a short line magnifies:
        // a course counts as right when it is within 1e-8° or moves the far end
        // sideways by less than a millimetre. Near the antipode courses are
        // ill-conditioned; there 1e-6° is asked.
        const bool nearAntipodal = c.s12 > 19.9e6;
        // 1e-3 / s12 is the angle in radians that shifts the far end by 1 mm, and the factor turns
        // it into degrees. For the 151 m line this gives 3.8e-4°; for JFK-SIN it gives 3.7e-9°, so
        // the floor of 1e-8° applies instead.
        const double tolerance =
            nearAntipodal ? 1e-6 : std::max(1e-8, 1e-3 / c.s12 * 57.29577951308232);
        EXPECT_GE(course1, 0.0);
        EXPECT_LT(course1, 360.0);
        EXPECT_LE(courseDiff(course1, normCourse(c.azi1)), tolerance);
        // At the pole the azimuth of arrival depends on the longitude chosen for the pole, so that
        // row's course2 is not compared. The row is recognised by its name: renaming it would
        // switch the comparison on.
        if (std::string(c.name).find("other hemisphere") == std::string::npos) {
            // GeodSolve reports the direction of travel at the far end, whereas course2 points
            // back to the start, hence the half turn: -52.9735 becomes 127.0265.
            EXPECT_LE(courseDiff(course2, normCourse(c.azi2 + 180.0)), tolerance);
        }
    }
}

TEST(ZTGeodesy, NearAntipodalPairMaySettleOnALongerGeodesic)
{
    // GeodSolve: the shortest line from (5, 0) to (-5, 179) is 19980861.909 m
    // at 55.966°. Vincenty's iteration converges here to the near-equatorial
    // geodesic instead; GeodSolve confirms that course and distance end at the
    // point (-5.00000000000000 178.99999999996885).
    double c1, c2, s;
    ASSERT_TRUE(ZTGeodesy::inverse(ZTGeod::fromDeg(0, 5), ZTGeod::fromDeg(179, -5), c1, c2, s));
    EXPECT_NEAR(s, 19926356.172016744, 1e-3);
    EXPECT_NEAR(c1, 90.017378016978, 1e-9);
    EXPECT_NEAR(c2, 270.017378016978, 1e-9);
}

TEST(ZTGeodesy, DirectMatchesGeodSolve)
{
    struct Case {
        double lat1, lon1, azi1, s12, lat2, lon2, azi2;
    };
    // Besides ordinary lines, the rows cross both polar regions, run half way round over a pole to
    // the antipode, and go 40000 km, almost once around, to end near the start again.
    const Case cases[] = {
        {37.6189, -122.375, 45, 1000, 37.62527067149113, -122.36698995552312, 45.00488973579650},
        {51.47, -0.4543, 120, 500000, 49.06651094453213, 5.47588261171964, 124.56325307584726},
        {-33.9461, 151.1772, 270, 9000000, -4.97591197623875, 68.83440926003450, -56.46525769617999},
        {40.6413, -73.7781, 3.306, 15346880.8065, 1.36439999885103, 103.99149997398075, 177.48771235722853},
        {0, 0, 90, 19926188.852, 0.0, 179.00000000003621, 90.0},
        {89.9, 0, 10, 50000, 89.65039751452650, 167.15298819537588, 177.15292035961079},
        {-89.9, 30, 200, 100000, -89.19793582603133, -127.55621117907506, -2.44405604502563},
        {10, 20, 0, 20003931.4586, -9.99999999976994, -160.0, 180.0},
        {45, 10, 300, 40000000, 45.07815014026255, 10.54855487658518, -60.13545967490153},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat1 << " " << c.lon1 << " " << c.azi1 << " " << c.s12);
        ZTGeod end;
        double reverse = -1;
        ASSERT_TRUE(ZTGeodesy::direct(ZTGeod::fromDeg(c.lon1, c.lat1), c.azi1, c.s12, end, reverse));
        EXPECT_NEAR(end.getLatitudeDeg(), c.lat2, 1e-8);
        // Longitude as ground distance: near the poles a degree is short.
        EXPECT_NEAR(std::remainder(end.getLongitudeDeg() - c.lon2, 360.0) *
                        std::cos(c.lat2 * 0.017453292519943295),
                    0.0, 1e-8);
        // The end point lies on the ellipsoid, whatever the distance covered.
        EXPECT_EQ(end.getElevationM(), 0.0);
        // As with inverse(), the reverse course points back along the line: an arrival azimuth of
        // -60.1355 means 119.8645.
        EXPECT_LE(courseDiff(reverse, normCourse(c.azi2 + 180.0)), 1e-7);
    }
}

TEST(ZTGeodesy, DirectThenInverseReturnsTheCourseAndDistance)
{
    const ZTGeod start = ZTGeod::fromDeg(-121.9, 37.5);
    for (double course : {0.0, 33.3, 90.0, 179.0, 271.5})
        for (double distance : {10.0, 1e4, 3e6, 1.2e7}) {
            // This overload returns the end point alone and reports failure by throwing, so there
            // is no result flag to test.
            const ZTGeod end = ZTGeodesy::direct(start, course, distance);
            double c1, c2, s;
            ASSERT_TRUE(ZTGeodesy::inverse(start, end, c1, c2, s));
            // Within a millimetre, and a course that moves the far end by less.
            EXPECT_NEAR(s, distance, 1e-3);
            // The permitted error shrinks with distance: 5.7e-3° at 10 m, but only 4.8e-9° at
            // 12000 km. courseDiff() also accepts a northbound course that comes back just below
            // 360.
            EXPECT_LE(courseDiff(c1, course), 1e-3 / distance * 57.29577951308232);
        }
}

// The prescribed answers of degenerate pairs, and calls that must end.
TEST(ZTGeodesy, InverseOfDegeneratePairs)
{
    const double Q = 10001965.729528552;  // the quarter meridian of the routines
    struct Case {
        const char* name;
        double lat1, lon1, lat2, lon2;
        double course1, course2, s;
    };
    // Along the equator to the antipode would be about 20037.5 km, while the way over a pole is 2
    // * Q, about 20003.9 km. The antipodal equator rows therefore expect the shorter polar route,
    // leaving north and also looking back north, which gives 0 for both courses.
    const Case cases[] = {
        {"identical", 37.5, -121.9, 37.5, -121.9, 0, 0, 0},
        {"identical across the seam", 10, -180, 10, 180, 0, 0, 0},
        {"north pole, two longitudes", 90, 10, 90, -100, 0, 0, 0},
        {"south pole, two longitudes", -90, 10, -90, 170, 0, 0, 0},
        // The reverse course is the course plus 180: 360 from the south
        // pole back north.
        {"north pole to south pole", 90, 0, -90, 0, 180, 360, 2 * Q},
        {"south pole to north pole", -90, 0, 90, 33, 360, 180, 2 * Q},
        {"equator to north pole", 0, 25, 90, 0, 0, 180, Q},
        {"equator to south pole", 0, 25, -90, 0, 180, 360, Q},
        {"north pole to equator", 90, 0, 0, 25, 180, 0, Q},
        {"south pole to equator", -90, 0, 0, 25, 360, 180, Q},
        // Distances from GeodSolve -i -p 9.
        {"to the south pole", -45, 10, -90, 0, 180, 360, 5017021.351334979},
        {"to the south pole from the other hemisphere", 30, 20, -90, 0, 180, 360, 13322079.127253104},
        {"from the south pole", -90, 0, -30, 40, 360, 180, 6681852.331372340},
        {"equator, antipodal", 0, 0, 0, 180, 0, 0, 2 * Q},
        {"equator, antipodal, west", 0, 90, 0, -90, 0, 0, 2 * Q},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double c1 = -1, c2 = -1, s = -1;
        // The underlying routine is called directly here. It takes latitude before longitude, in
        // degrees, and returns 0 for success.
        ASSERT_EQ(_geo_inverse_wgs_84(c.lat1, c.lon1, c.lat2, c.lon2, &c1, &c2, &s), 0);
        // The courses are fixed answers and are compared exactly, so 360 and 0 are different
        // results in this table.
        EXPECT_EQ(c1, c.course1);
        EXPECT_EQ(c2, c.course2);
        EXPECT_NEAR(s, c.s, 1e-3);
    }
}

TEST(ZTGeodesy, NearAntipodalPairsFailAndEnd)
{
    // Vincenty's iteration overshoots |λ| > π again and again here and gives
    // up at the 52nd overshoot (GeodSolve solves them; the routine does not).
    struct Case {
        double lat1, lon1, lat2, lon2;
    };
    // In each row the second point lies within about 0.6° of the first one's antipode.
    const Case cases[] = {
        {0, 0, 0.5, 179.7},   {10, 0, -10, 179.8},     {30, 0, -29.9, 179.9},
        {45, 10, -44.99, -170.02}, {-20, 0, 20.1, 179.95}, {0, 0, 0, 179.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat1 << " " << c.lon1 << " " << c.lat2 << " " << c.lon2);
        // Recognisable values, so that the check on s can tell whether a failed call has written
        // to it. Nothing is asserted about the courses after a failure.
        double c1 = 7, c2 = 8, s = 9;
        EXPECT_EQ(_geo_inverse_wgs_84(c.lat1, c.lon1, c.lat2, c.lon2, &c1, &c2, &s), 52);
        EXPECT_EQ(s, 9);
        const ZTGeod a = ZTGeod::fromDeg(c.lon1, c.lat1), b = ZTGeod::fromDeg(c.lon2, c.lat2);
        EXPECT_FALSE(ZTGeodesy::inverse(a, b, c1, c2, s));
        // inverse() can return false, but distanceM() returns the distance itself and so has to
        // throw.
        EXPECT_THROW(ZTGeodesy::distanceM(a, b), zt_exception);
    }
}

TEST(ZTGeodesy, FailuresNameBothPositions)
{
    // The arguments are longitude, then latitude: both points lie on the equator, 179.5° apart,
    // one of the pairs that do not converge.
    const ZTGeod a = ZTGeod::fromDeg(0, 0), b = ZTGeod::fromDeg(179.5, 0);
    try {
        ZTGeodesy::distanceNm(a, b);
        FAIL();
    } catch (const zt_exception& e) {
        // distanceNm() obtains its result through distanceM(), so the message names the latter. A
        // coordinate of exactly zero is printed with S or W.
        EXPECT_STREQ(e.getMessage(),
                     "ZTGeodesy::distanceM, unable to compute distance:0.000000S,0.000000W -> "
                     "0.000000S,179.500000E");
        EXPECT_STREQ(e.getOrigin(), "");
    }
    try {
        ZTGeodesy::courseDeg(ZTGeod::fromDeg(-0.1, 51.5), ZTGeod::fromRad(NaN, 0));
        FAIL();
    } catch (const zt_exception& e) {
        // Only the part up to the second position is compared, because the text printed for a NaN
        // is not the same everywhere.
        EXPECT_EQ(std::string(e.getMessage())
                      .rfind("ZTGeodesy::courseDeg, unable to compute course:51.500000N,0.100000W -> ", 0),
                  0u);
    }
}

TEST(ZTGeodesy, NonFiniteInputEndsWithAnError)
{
    const double bad[] = {NaN, INF, -INF};
    // Each argument in turn receives the bad value while the others stay valid, so a missing check
    // on any one of them shows up. The check must come before the iteration: comparisons with NaN
    // are false, so a convergence test could not be relied on to end the loop.
    for (double v : bad) {
        double c1, c2, s, lat, lon, az;
        EXPECT_EQ(_geo_inverse_wgs_84(v, 0, 10, 10, &c1, &c2, &s), ZT_GEO_NOT_FINITE);
        EXPECT_EQ(_geo_inverse_wgs_84(0, v, 10, 10, &c1, &c2, &s), ZT_GEO_NOT_FINITE);
        EXPECT_EQ(_geo_inverse_wgs_84(0, 0, v, 10, &c1, &c2, &s), ZT_GEO_NOT_FINITE);
        EXPECT_EQ(_geo_inverse_wgs_84(0, 0, 10, v, &c1, &c2, &s), ZT_GEO_NOT_FINITE);
        EXPECT_EQ(_geo_direct_wgs_84(v, 0, 10, 1000, &lat, &lon, &az), ZT_GEO_NOT_FINITE);
        EXPECT_EQ(_geo_direct_wgs_84(0, v, 10, 1000, &lat, &lon, &az), ZT_GEO_NOT_FINITE);
        EXPECT_EQ(_geo_direct_wgs_84(0, 0, v, 1000, &lat, &lon, &az), ZT_GEO_NOT_FINITE);
        EXPECT_EQ(_geo_direct_wgs_84(0, 0, 10, v, &lat, &lon, &az), ZT_GEO_NOT_FINITE);
        // The overload without output arguments turns the error code into an exception.
        EXPECT_THROW(ZTGeodesy::direct(ZTGeod::fromDeg(0, 0), 10, v), zt_exception);
    }
    try {
        ZTGeodesy::direct(ZTGeod::fromDeg(0, 0), NaN, 10);
        FAIL();
    } catch (const zt_exception& e) {
        EXPECT_STREQ(e.getMessage(), "_geo_direct_wgs_84 failed");
    }
}

TEST(ZTGeodesy, DirectEdgeCases)
{
    double lat, lon, az;
    // Below a centimetre the start is the end; the reverse course is the
    // course plus 180.
    ASSERT_EQ(_geo_direct_wgs_84(37.5, -121.9, 30, 0.005, &lat, &lon, &az), 0);
    EXPECT_EQ(lat, 37.5);
    EXPECT_EQ(lon, -121.9);
    EXPECT_EQ(az, 210.0);
    // The threshold applies to the size of the distance, so a small negative one counts as no
    // movement too. The reverse course is 300 + 180 = 480, reduced to 120.
    ASSERT_EQ(_geo_direct_wgs_84(37.5, -121.9, 300, -0.009, &lat, &lon, &az), 0);
    EXPECT_EQ(az, 120.0);

    // From the pole the meridian of the start is followed.
    ASSERT_EQ(_geo_direct_wgs_84(90, 10, 123, 10001965.729528552, &lat, &lon, &az), 0);
    // The distance is the quarter meridian, so the path from the pole must end on the equator.
    EXPECT_NEAR(lat, 0.0, 1e-8);

    // Distances far beyond the circumference still end.
    for (double s : {4e7, 1e12, 1e20, -1e15}) {
        // Only termination, finiteness and the latitude range are checked. At 1e20 m neighbouring
        // doubles are 16384 m apart, so an exact end point would mean little.
        EXPECT_EQ(_geo_direct_wgs_84(10, 20, 45, s, &lat, &lon, &az), 0);
        EXPECT_TRUE(std::isfinite(lat));
        EXPECT_TRUE(std::isfinite(lon));
        EXPECT_GE(lat, -90.0);
        EXPECT_LE(lat, 90.0);
    }
}

TEST(ZTGeodesy, DistanceInNauticalMiles)
{
    const ZTGeod a = ZTGeod::fromDeg(-121.9, 37.5);
    const ZTGeod b = ZTGeodesy::direct(a, 77, 1852);
    // 1852 m is one nautical mile, and the tolerance is again a millimetre, expressed in miles.
    EXPECT_NEAR(ZTGeodesy::distanceNm(a, b), 1.0, 1e-3 / 1852);
    EXPECT_NEAR(ZTGeodesy::distanceM(a, b), 1852.0, 1e-3);
    EXPECT_NEAR(ZTGeodesy::courseDeg(a, b), 77.0, 1e-5);
}

TEST(ZTGeodesy, SphereCourses)
{
    // The spherical functions work on geocentric positions. courseRad() returns radians in (0, 2π]
    // for distinct points, so due north is 2π.
    const ZTGeoc origin = ZTGeoc::fromDegM(10, 20, 6e6);
    struct Case {
        double lon, lat, course;
    };
    const Case cases[] = {
        {10, 30, 2 * PI},      // north is 2π, not 0
        {10, 10, PI},          // south
        {11, 20, PI / 2},      // east (approximately, along the great circle)
        {9, 20, 3 * PI / 2},   // west
    };
    for (const Case& c : cases) {
        const double course = ZTGeodesy::courseRad(origin, ZTGeoc::fromDegM(c.lon, c.lat, 6e6));
        // The great circle to a point on the same latitude does not start exactly east or west.
        // For 1° of longitude at latitude 20° it begins about 0.003 rad further north, which the
        // tolerance of 0.01 covers.
        EXPECT_NEAR(course, c.course, 0.01) << c.lon << " " << c.lat;
        EXPECT_GT(course, 0.0);
        EXPECT_LE(course, 2 * PI);
    }
    // The target's radius is 1 here instead of 6e6: only the directions of the two points count,
    // not their distances from the centre.
    EXPECT_EQ(ZTGeodesy::courseRad(origin, ZTGeoc::fromDegM(10, 30, 1)), 2 * PI);
    // Identical points have no course and give 0, which keeps them apart from due north.
    EXPECT_EQ(ZTGeodesy::courseRad(origin, origin), 0.0);
}

TEST(ZTGeodesy, SphereDistancesAndAdvance)
{
    const ZTGeoc a = ZTGeoc::fromDegM(0, 0, 6e6);
    const ZTGeoc b = ZTGeoc::fromDegM(90, 0, 6e6);
    EXPECT_NEAR(ZTGeodesy::distanceRad(a, b), PI / 2, 1e-15);
    EXPECT_NEAR(ZTGeodesy::distanceRad(a, ZTGeoc::fromDegM(180, 0, 1)), PI, 1e-15);
    // The distance comes from the angle alone, at one nautical mile per arc minute: π / 2 *
    // 3437.7468 is 5400 miles, or 10000800 m. The radius of 6e6 in the positions does not enter.
    EXPECT_NEAR(ZTGeodesy::distanceM(a, b), PI / 2 * 3437.746770784939 * 1852, 1e-6);

    // 1 nm along the equator eastwards.
    const ZTGeoc east = ZTGeodesy::advanceGeocM(a, 90.0, 1852.0);
    EXPECT_NEAR(east.getLongitudeRad(), 1852.0 * 1.570670673141045e-7, 1e-12);
    EXPECT_NEAR(east.getLatitudeRad(), 0.0, 1e-10);
    EXPECT_EQ(east.getRadiusM(), 6e6);

    // Advancing west across the date line wraps into (-π, π].
    const ZTGeoc w = ZTGeodesy::advanceGeocM(ZTGeoc::fromDegM(-179.9, 0, 1), 270.0, 50000.0);
    // 50000 m is about 0.45°, so -179.9° becomes -180.35° and has to come back as 179.65°.
    EXPECT_GT(w.getLongitudeRad(), 0.0);
    EXPECT_LE(w.getLongitudeRad(), PI);

    // At the pole the longitude stays.
    ZTGeoc pole;
    // The distance is the inverse of the metre-to-radian factor applied to a quarter circle, so
    // the path from the equator ends at the pole. This overload writes to its last argument.
    ZTGeodesy::advanceGeocM(ZTGeoc::fromDegM(33, 0, 1), 0.0, PI / 2 / 1.570670673141045e-7, pole);
    EXPECT_NEAR(pole.getLatitudeRad(), PI / 2, 1e-9);
}

TEST(ZTGeodesy, RadialIntersection)
{
    // Two radials that meet north of the midpoint of their origins.
    ZTGeoc result = ZTGeoc::fromDegM(1, 2, 3);
    const ZTGeoc a = ZTGeoc::fromDegM(0, 0, 6e6), b = ZTGeoc::fromDegM(1, 0, 6e6);
    ASSERT_TRUE(ZTGeodesy::radialIntersection(a, 45.0, b, 315.0, result));
    // The origins share a latitude and the courses mirror each other, so the meeting point lies on
    // the meridian halfway between them.
    EXPECT_NEAR(result.getLongitudeDeg(), 0.5, 1e-6);
    // On a sphere the latitude is atan(sin 0.5°), about 0.49998°, rather than the 0.5° of a flat
    // triangle; hence the wider tolerance.
    EXPECT_NEAR(result.getLatitudeDeg(), 0.5, 1e-3);
    EXPECT_EQ(result.getRadiusM(), 6e6);

    // Radials along one great circle: no single intersection, result untouched.
    ZTGeoc untouched = ZTGeoc::fromDegM(1, 2, 3);
    struct Line {
        double lon1, lat1, course1, lon2, lat2, course2;
    };
    const Line lines[] = {
        {0, 0, 90, 10, 0, 90},     // the equator, both eastwards
        {0, 0, 90, 10, 0, 270},    // towards each other
        {5, 10, 0, 5, 40, 180},    // a meridian
        {-30, 20, 0, -30, 50, 0},
    };
    for (const Line& l : lines) {
        EXPECT_FALSE(ZTGeodesy::radialIntersection(ZTGeoc::fromDegM(l.lon1, l.lat1, 1), l.course1,
                                                   ZTGeoc::fromDegM(l.lon2, l.lat2, 1), l.course2,
                                                   untouched));
        EXPECT_EQ(untouched, ZTGeoc::fromDegM(1, 2, 3));
    }
    // Radials that diverge to opposite sides.
    EXPECT_FALSE(ZTGeodesy::radialIntersection(a, 45.0, b, 135.0, untouched));
    // The first radial heads into the northern hemisphere and the second into the southern, so
    // they do not meet ahead of both origins.
    EXPECT_EQ(untouched, ZTGeoc::fromDegM(1, 2, 3));

    // Both refusals are general warnings of the function.
    {
        // The recorder must exist before the calls it observes. The first call puts both radials
        // on the equator, the second repeats the diverging pair, and each has its own message.
        zttest::LogRecorder log(ZT_GENERAL);
        ZTGeodesy::radialIntersection(a, 90.0, b, 90.0, untouched);
        ZTGeodesy::radialIntersection(a, 45.0, b, 135.0, untouched);
        EXPECT_TRUE(log.has(ZT_WARN, "ZTGeodesy::radialIntersection",
                            "ZTGeodesy::radialIntersection: infinity of intersections"));
        EXPECT_TRUE(log.has(ZT_WARN, "ZTGeodesy::radialIntersection",
                            "ZTGeodesy::radialIntersection: intersection ambiguous"));
    }

    ZTGeod g;
    ASSERT_TRUE(ZTGeodesy::radialIntersection(ZTGeod::fromDeg(0, 0), 45.0, ZTGeod::fromDeg(1, 0),
                                              315.0, g));
    // The symmetry fixes the longitude regardless of how the geodetic latitude is converted, so
    // only the longitude is checked for this overload.
    EXPECT_NEAR(g.getLongitudeDeg(), 0.5, 1e-6);
}

TEST(ZTGeod, DegreeAndRadianViews)
{
    const ZTGeod g = ZTGeod::fromDegFt(-121.9, 37.5, 1000);
    EXPECT_DOUBLE_EQ(g.getLongitudeRad(), -121.9 * 0.017453292519943295);
    EXPECT_DOUBLE_EQ(g.getLatitudeDeg(), 37.5);
    EXPECT_DOUBLE_EQ(g.getElevationM(), 304.8);
    EXPECT_DOUBLE_EQ(g.getElevationFt(), 1000.0);
    const ZTGeod marker = ZTGeod::outOfRange();
    // The marker is -999.9° of longitude and -999° of latitude in radians, far outside the range
    // of real coordinates, so it cannot be mistaken for a position. A default-constructed
    // position, by contrast, is the valid point 0, 0.
    EXPECT_DOUBLE_EQ(marker.getLongitudeRad(), -17.4515471906913);
    EXPECT_DOUBLE_EQ(marker.getLatitudeRad(), -17.43583922742335);
    EXPECT_EQ(marker.getElevationM(), 0.0);
    EXPECT_EQ(ZTGeod(), ZTGeod::fromRadM(0, 0, 0));
}
