/*
 * Converts positions between geodetic, geocentric and Cartesian form, and solves course and
 * distance problems on the WGS84 ellipsoid and on a sphere. Cartesian form is the hub: the way
 * from geodetic to geocentric and back runs through it. The ellipsoid problems are solved in
 * degrees and metres by the two _geo_ functions, which return 0 on success; the class methods wrap
 * them and turn a failure into false or an exception. The sphere methods work on the angles of
 * ZTGeoc and leave its radius out of the calculation.
 */
#include <zentor/math/ZTGeodesy.hxx>

#include <cfloat>
#include <cmath>
#include <string>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/misc/coordinate_text.hxx>
#include <zentor/structure/exception.hxx>

namespace {

constexpr double PI = zentor::PI;
constexpr double DEG = zentor::DEG_TO_RAD;
constexpr double RAD = zentor::RAD_TO_DEG;

// The direct and inverse problems: the ellipsoid's flattening, polar radius
// and eccentricity.
constexpr double GEO_F = zentor::WGS84_FLATTENING;
constexpr double GEO_B = zentor::WGS84_POLAR_RADIUS_M;
constexpr double GEO_E2 = zentor::WGS84_ECCENTRICITY_SQUARED;
constexpr double GEO_ONE_MINUS_E2 = 0.9933056200098587;
static_assert(GEO_ONE_MINUS_E2 == 1 - GEO_E2, "1 - e squared");
// a squared minus b squared. Divided by GEO_B2 it gives about 0.0067395, the same ratio that the
// direct problem forms as GEO_E2 / GEO_ONE_MINUS_E2.
constexpr double GEO_A2_MINUS_B2 = 272331606107.5547;
constexpr double GEO_B2 = 40408299984661.445;
// Metres along a meridian from the equator to a pole; twice this, about 20003931.46 m, leads from
// pole to pole.
constexpr double QUARTER_MERIDIAN = 10001965.729528552;
// Shared by tests in different units: as an angle in radians it is about 0.6 mm on the ground, as
// a latitude difference in degrees about 0.01 mm. It also bounds the cosine in atPole, so a change
// affects all of them.
constexpr double GEO_TOL = 1e-10;

// The direct iteration contracts fast (its factor is below 0.01); at huge
// distances rounding alone may keep it from meeting the tolerance, so it
// stops after this many steps with the value it has reached.
constexpr int DIRECT_MAX_ITERATIONS = 100;
// Where Vincenty's inverse iteration converges it needs far fewer steps.
constexpr int INVERSE_MAX_ITERATIONS = 2000;

// Sphere helpers.
constexpr double RAD_PER_METRE = 1.570670673141045e-7;
// The course formulas take their degree factor in single precision.
constexpr double COURSE_DEG_TO_RAD = zentor::DEG_TO_RAD_SINGLE;
static_assert(COURSE_DEG_TO_RAD == 0.01745329238474369, "single-precision degree");
constexpr double NM_PER_RAD = 60 * zentor::RAD_TO_DEG;  // a nautical mile per minute of arc
static_assert(NM_PER_RAD == 3437.746770784939, "nautical miles per radian");
constexpr double METRE_PER_NM = zentor::NM_TO_METER;
// One unit in the last place above 1 / 1852, as the sphere helpers were
// written.
constexpr double NM_PER_METRE = 0.0005399568034557235;
constexpr double RADIAL_SINE_TOL = 1e-7;

inline double sq(double x) { return x * x; }

// The A and B series of the Vincenty formulae.
inline void vincentyAB(double u2, double& A, double& B)
{
    // For a route along the equator u2 is 0, which gives A = 1 and B = 0: the distance is then
    // just the polar radius times sigma.
    A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
    B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
}

// The correction, in radians, between arc length on the ellipsoid and on the auxiliary sphere. The
// inverse problem subtracts it once at the end; the direct problem adds it in each step of its
// iteration.
inline double deltaSigma(double B, double sinS, double cosS, double cos2Sm)
{
    return B * sinS *
           (cos2Sm + B / 4 *
                         (cosS * (2 * sq(cos2Sm) - 1) -
                          B / 6 * cos2Sm * (4 * sq(sinS) - 3) * (4 * sq(cos2Sm) - 3)));
}

// A course in degrees from atan2: tiny values become 0, negative ones wrap.
inline double courseFromAtan2(double y, double x)
{
    double c = std::atan2(y, x) * RAD;
    // Must come before the wrap: an angle of -1e-12 would otherwise turn into almost 360 instead
    // of 0. A plain -90 becomes 270.
    if (std::fabs(c) < GEO_TOL) return 0.0;
    return c < 0 ? c + 360.0 : c;
}

inline double reverseOf(double course)
{
    double r = course + 180.0;
    // Only sums above 360 are reduced: 350 gives 170, but 180 gives 360 and not 0.
    return r > 360.0 ? r - 360.0 : r;
}

// Longitude wrap of the sphere helpers: lon + dlon into (-π, π].
inline double wrapLongitude(double lon, double dlon)
{
    // Works on the negated sum because floor yields a range closed at the bottom; negating again
    // closes it at the top, so π is kept and -π becomes π. In degrees, 170 + 20 gives g = -190,
    // which wraps to 170 and returns as -170.
    double g = -lon - dlon;
    g -= std::floor((g + PI) / (2 * PI)) * (2 * PI);
    if (g <= -PI || g >= PI) g = -PI;
    return -g;
}

inline bool allFinite(double a, double b, double c, double d)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// The cosine of 90 degrees comes out near 6e-17 and not as 0, since π/2 has no exact double, so
// the test needs a tolerance.
inline bool atPole(double latDeg) { return std::fabs(std::cos(latDeg * DEG)) < GEO_TOL; }

// Steps 5 to 7 of the inverse: Vincenty's iteration. dlon is lon2 - lon1 in
// degrees, already brought into [-180, 180].
int vincentyInverse(double lat1, double lat2, double dlon, double* az1, double* az2, double* s)
{
    const double phi1 = lat1 * DEG, phi2 = lat2 * DEG;
    const double L = dlon * DEG;
    // U is the reduced latitude, with tan U = SQUASH * tan phi. The division relies on
    // inverseWorker having dealt with the poles before calling.
    const double tanU1 = ZTGeodesy::SQUASH * std::sin(phi1) / std::cos(phi1);
    const double tanU2 = ZTGeodesy::SQUASH * std::sin(phi2) / std::cos(phi2);
    const double cosU1 = 1 / std::sqrt(1 + sq(tanU1)), sinU1 = tanU1 * cosU1;
    const double cosU2 = 1 / std::sqrt(1 + sq(tanU2)), sinU2 = tanU2 * cosU2;

    // lambda is the longitude difference on the auxiliary sphere. It starts as the true difference
    // L and is corrected until two successive values agree.
    double lambda = L;
    double sinLambda = 0, cosLambda = 0, sinSigma = 0, cosSigma = 0, sigma = 0;
    double cos2Alpha = 0, cos2SigmaM = 0;
    int overshoots = 0;
    for (int iteration = 0;; ++iteration) {
        sinLambda = std::sin(lambda);
        cosLambda = std::cos(lambda);
        sinSigma = std::sqrt(sq(cosU2 * sinLambda) + sq(cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        // sinSigma is 0 for coincident points, and this would be 0 / 0; inverseWorker answers that
        // case beforehand. A NaN that still arises here reaches next and ends the loop there.
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cos2Alpha = 1 - sq(sinAlpha);
        // On the equator (or along it) the term of the mid-point vanishes.
        if (sinU1 == 0 || sinU2 == 0 || cos2Alpha == 0)
            cos2SigmaM = cosSigma;
        else
            cos2SigmaM = cosSigma - 2 * sinU1 * sinU2 / cos2Alpha;
        const double C = GEO_F / 16 * cos2Alpha * (4 + GEO_F * (4 - 3 * cos2Alpha));
        const double next =
            L + (1 - C) * GEO_F * sinAlpha *
                    (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (2 * sq(cos2SigmaM) - 1)));
        // A NaN fails both comparisons below, so without this test the loop would run on to the
        // iteration limit.
        if (!std::isfinite(next)) return ZT_GEO_NO_CONVERGENCE;
        if (std::fabs(next) > PI) {
            // Nearly antipodal points can push lambda past half a turn. Up to 51 such steps are
            // tolerated; the next one returns 52, which callers see as a failure because it is not
            // 0.
            if (overshoots > 50) return overshoots + 1;
            ++overshoots;
        }
        // Leaves before lambda is replaced, so the sines, cosines and sigma used below all belong
        // to the same lambda.
        if (std::fabs(lambda - next) <= GEO_TOL) break;
        if (iteration >= INVERSE_MAX_ITERATIONS) return ZT_GEO_NO_CONVERGENCE;
        lambda = next;
    }

    *az1 = courseFromAtan2(cosU2 * sinLambda, cosU1 * sinU2 - sinU1 * cosU2 * cosLambda);
    *az2 = courseFromAtan2(-cosU1 * sinLambda, sinU1 * cosU2 - cosU1 * sinU2 * cosLambda);

    const double u2 = cos2Alpha * GEO_A2_MINUS_B2 / GEO_B2;
    double A, B;
    vincentyAB(u2, A, B);
    *s = GEO_B * A * (sigma - deltaSigma(B, sinSigma, cosSigma, cos2SigmaM));
    return 0;
}

// Declared ahead because toPole and inverseWorker call each other. The recursion ends there:
// toPole asks for a point on the equator of the same meridian, which is neither a pole nor
// antipodal.
int inverseWorker(double lat1, double lon1, double lat2, double lon2, double* az1, double* az2,
                  double* s);

// The second point is a pole: the answer runs along the meridian of the
// first point. (Halving the route to the opposite longitude would run over
// the pole nearer to the first point, which is the wrong one when the first
// point lies in the other hemisphere.)
int toPole(double lat1, double lon1, bool north, double* az1, double* az2, double* s)
{
    double toEquator = 0.0, c1, c2;
    // A point on the equator keeps toEquator at 0, as the distance is then exactly a quarter
    // meridian.
    if (std::fabs(lat1) >= GEO_TOL) {
        int rc = inverseWorker(lat1, lon1, 0.0, lon1, &c1, &c2, &toEquator);
        if (rc != 0) return rc;
    }
    // From 45 degrees north the equator is about 4984944 m away, so the north pole is at about
    // 5017021 m and the south pole at about 14986910 m.
    const bool sameHemisphere = north ? lat1 >= 0 : lat1 <= 0;
    *s = sameHemisphere ? QUARTER_MERIDIAN - toEquator : QUARTER_MERIDIAN + toEquator;
    // The reverse course is the course plus 180, so 360 (not 0) from the
    // south pole back north.
    *az1 = north ? 0.0 : 180.0;
    *az2 = reverseOf(*az1);
    return 0;
}

int inverseWorker(double lat1, double lon1, double lat2, double lon2, double* az1, double* az2,
                  double* s)
{
    // Fails before any output is written. The other failure paths do the same, so after a nonzero
    // return the results must not be read.
    if (!allFinite(lat1, lon1, lat2, lon2)) return ZT_GEO_NOT_FINITE;
    // The longitude difference counts modulo a full turn.
    const double dlon = std::remainder(lon2 - lon1, 360.0);
    // dlon now lies within half a turn: from 179 to -179 the raw difference of -358 has become 2,
    // and the short way across the date line is taken.
    const bool pole1 = atPole(lat1), pole2 = atPole(lat2);

    // Identical points; at a pole the longitude does not matter.
    if (std::fabs(lat1 - lat2) < GEO_TOL && (std::fabs(dlon) < GEO_TOL || pole1)) {
        *az1 = *az2 = *s = 0.0;
        return 0;
    }
    if (pole1) {
        if (pole2) {
            // One pole to the other, along any meridian; the courses are
            // those of a point just off the first pole.
            *s = 2 * QUARTER_MERIDIAN;
            *az1 = lat1 > 0 ? 180.0 : 360.0;
            *az2 = lat1 > 0 ? 360.0 : 180.0;
            return 0;
        }
        // The route is solved from the second point to the first, so the two course outputs are
        // passed in swapped order.
        int rc = toPole(lat2, lon2, lat1 > 0, az2, az1, s);
        return rc;
    }
    if (pole2) return toPole(lat1, lon1, lat2 > 0, az1, az2, s);

    // Vincenty's iteration has no unique direction to settle on for antipodal points, so they are
    // answered separately.
    if (std::fabs(std::fabs(dlon) - 180.0) < GEO_TOL && std::fabs(lat1 + lat2) < GEO_TOL) {
        // Antipodal points: the route runs over a pole.
        if (std::fabs(lat1 + lat1) < GEO_TOL) {
            // Both on the equator: over the north pole.
            *s = 2 * QUARTER_MERIDIAN;
            *az1 = *az2 = 0.0;
            return 0;
        }
        double c1, c2, s1, s2;
        // First leg: over the nearer pole to the same latitude on the opposite meridian. For 30
        // north this is about 13363705 m.
        int rc = inverseWorker(lat1, lon1, lat1, lon2, &c1, &c2, &s1);
        if (rc != 0) return rc;
        // Second leg: along the meridian of the second point, across the equator, about 6640227 m
        // in the same example. Both legs add up to half a meridian ellipse, 20003931 m. c1 is
        // overwritten on purpose: it is now the course from the second point toward that pole, 0
        // or 180, and holds for both ends.
        rc = inverseWorker(lat2, lon2, lat1, lon2, &c1, &c2, &s2);
        if (rc != 0) return rc;
        *s = s1 + s2;
        *az1 = *az2 = c1;
        return 0;
    }
    return vincentyInverse(lat1, lat2, dlon, az1, az2, s);
}

zt_exception inverseFailure(const char* message, const ZTGeod& p1, const ZTGeod& p2)
{
    std::string text = message;
    text += zentor::strutils::formatGeodAsString(p1, 0, 0);
    text += " -> ";
    text += zentor::strutils::formatGeodAsString(p2, 0, 0);
    return zt_exception(text, std::string(), zt_location(), true);
}

} // namespace

int _geo_direct_wgs_84(double lat1, double lon1, double az1, double s, double* lat2, double* lon2,
                       double* az2)
{
    if (!allFinite(lat1, lon1, az1, s)) return ZT_GEO_NOT_FINITE;
    if (std::fabs(std::cos(lat1 * DEG)) <= DBL_MIN && std::fabs(s) >= 0.01) {
        // From a pole: measure from the equator along the meridian instead.
        s = QUARTER_MERIDIAN - s;
        az1 = lat1 < 0 ? 180.0 : 0.0;
        lat1 = 0.0;
    }
    // Below one centimetre the start point is returned as the end point, its longitude unwrapped,
    // and only the reverse course is computed.
    if (std::fabs(s) < 0.01) {
        *lat2 = lat1;
        *lon2 = lon1;
        *az2 = reverseOf(az1);
        return 0;
    }

    const double phi1 = lat1 * DEG;
    const double alpha1 = az1 * DEG;
    const double sinAlpha1 = std::sin(alpha1), cosAlpha1 = std::cos(alpha1);
    const double tanU1 = ZTGeodesy::SQUASH * std::sin(phi1) / std::cos(phi1);
    // sigma1 is the angle on the auxiliary sphere from the point where the route crosses the
    // equator to the start point; cos2SigmaM below is measured from that crossing.
    const double sigma1 = std::atan2(tanU1, cosAlpha1);
    const double cosU1 = 1 / std::sqrt(1 + sq(tanU1)), sinU1 = tanU1 * cosU1;
    const double sinAlpha = cosU1 * sinAlpha1;
    const double cos2Alpha = 1 - sq(sinAlpha);
    // The same u2 as in the inverse problem, formed from the eccentricity in place of the two
    // radii.
    const double u2 = cos2Alpha * GEO_E2 / GEO_ONE_MINUS_E2;
    double A, B;
    vincentyAB(u2, A, B);
    // The arc as it would be without the correction term; the loop refines it by adding deltaSigma
    // for the current sigma.
    const double sigma0 = s / (GEO_B * A);

    double sigma = sigma0, next = sigma0;
    double sinSigma = 0, cosSigma = 0, cos2SigmaM = 0;
    for (int iteration = 0; iteration < DIRECT_MAX_ITERATIONS; ++iteration) {
        cos2SigmaM = std::cos(2 * sigma1 + sigma);
        sinSigma = std::sin(sigma);
        cosSigma = std::cos(sigma);
        next = sigma0 + deltaSigma(B, sinSigma, cosSigma, cos2SigmaM);
        // On leaving here the sines and cosines belong to sigma while next is the newest value;
        // the two differ by at most GEO_TOL.
        if (std::fabs(next - sigma) <= GEO_TOL) break;
        sigma = next;
    }

    const double tmp = sinU1 * sinSigma - cosU1 * cosSigma * cosAlpha1;
    *lat2 = std::atan2(sinU1 * cosSigma + cosU1 * sinSigma * cosAlpha1,
                       ZTGeodesy::SQUASH * std::sqrt(sq(sinAlpha) + sq(tmp))) *
            RAD;
    const double lambda =
        std::atan2(sinSigma * sinAlpha1, cosU1 * cosSigma - sinU1 * sinSigma * cosAlpha1);
    const double C = GEO_F / 16 * cos2Alpha * (4 + GEO_F * (4 - 3 * cos2Alpha));
    const double L =
        lambda - (1 - C) * GEO_F * sinAlpha *
                     (next + C * sinSigma * (cos2SigmaM + C * cosSigma * (2 * sq(cos2SigmaM) - 1)));
    double lon = lon1 + L * RAD;
    // Takes off or adds a single turn, enough for a start longitude within [-180, 180]: 179 plus 2
    // gives 181, which becomes -179.
    if (lon > 180.0) lon -= 360.0;
    if (lon < -180.0) lon += 360.0;
    *lon2 = lon;
    *az2 = courseFromAtan2(-sinAlpha, tmp);
    return 0;
}

int _geo_inverse_wgs_84(double lat1, double lon1, double lat2, double lon2, double* az1,
                        double* az2, double* s)
{
    return inverseWorker(lat1, lon1, lat2, lon2, az1, az2, s);
}

// --- conversions -----------------------------------------------------------

void ZTGeodesy::cartToGeod(const ZTVec3<double>& cart, ZTGeod& geod)
{
    const double X = cart.x(), Y = cart.y(), Z = cart.z();
    const double XXpYY = X * X + Y * Y;
    // Compares squared metres, hence 25. The answer at elevation -EQURAD is one that geodToCart
    // turns back into the exact centre.
    if (XXpYY + Z * Z < 25) {
        // Within 5 m of the centre there is no meaningful answer.
        geod = ZTGeod::fromRadM(0, 0, -EQURAD);
        return;
    }
    const double sqrtXXpYY = std::sqrt(XXpYY);
    // p and q are the squared distances from the axis and from the equatorial plane, scaled to the
    // equatorial radius so that the rest is free of units.
    const double p = XXpYY * iEQURAD2;
    const double q = Z * Z * (1 - E2) * iEQURAD2;
    const double r = (p + q - E4) / 6;
    double s = E4 * p * q / (4 * r * r * r);
    // s * (2 + s) is negative for s between -2 and 0, so a slightly negative s from rounding would
    // make the square root below NaN.
    if (-2.0 <= s && s < 0.0) s = 0.0;
    const double t = std::pow(1 + s + std::sqrt(s * (2 + s)), 1 / 3.0);
    const double u = r * (1 + t + 1 / t);
    const double v = std::sqrt(u * u + E4 * q);
    const double w = E2 * (u + v - q) / (2 * v);
    const double k = std::sqrt(u + v + w * w) - w;
    const double D = k * sqrtXXpYY / (k + E2);
    const double lon = 2 * std::atan2(Y, X + sqrtXXpYY);
    const double sqrtDDpZZ = std::sqrt(D * D + Z * Z);
    // The half-angle form stays well defined on the axis: there D is 0, atan2 gives 45 degrees and
    // the latitude becomes 90 or -90.
    const double lat = 2 * std::atan2(Z, D + sqrtDDpZZ);
    // On the equator at sea level p = 1 and q = 0 lead to t = 1, w = E2 and k = 1 - E2, so the
    // factor in front, and with it the elevation, is 0.
    const double elev = (k + E2 - 1) * sqrtDDpZZ / k;
    geod = ZTGeod::fromRadM(lon, lat, elev);
}

ZTGeod ZTGeodesy::cartToGeod(const ZTVec3<double>& cart)
{
    ZTGeod geod;
    cartToGeod(cart, geod);
    return geod;
}

void ZTGeodesy::geodToCart(const ZTGeod& geod, ZTVec3<double>& cart)
{
    const double lambda = geod.getLongitudeRad();
    const double phi = geod.getLatitudeRad();
    const double h = geod.getElevationM();
    const double sphi = std::sin(phi);
    // n is the length of the ellipsoid's normal from the surface to the axis. It equals EQURAD at
    // the equator and grows toward the poles.
    const double n = EQURAD / std::sqrt(1 - E2 * sphi * sphi);
    const double cphi = std::cos(phi);
    const double slambda = std::sin(lambda);
    const double clambda = std::cos(lambda);
    // The z part uses n * (1 - E2), because the normal does not pass through the centre. At a pole
    // with h = 0 this gives the polar radius, about 6356752.3 m.
    cart = ZTVec3<double>((h + n) * cphi * clambda, (h + n) * cphi * slambda,
                          (h + n - E2 * n) * sphi);
}

ZTVec3<double> ZTGeodesy::geodToCart(const ZTGeod& geod)
{
    ZTVec3<double> cart;
    geodToCart(geod, cart);
    return cart;
}

void ZTGeodesy::cartToGeoc(const ZTVec3<double>& cart, ZTGeoc& geoc)
{
    const double x = cart.x(), y = cart.y(), z = cart.z();
    double lon = 0.0;
    // On the axis the longitude stays 0. Calling atan2 there could give π if x were a negative
    // zero.
    if (!(std::fabs(x) < DBL_MIN && std::fabs(y) < DBL_MIN)) lon = std::atan2(y, x);
    const double nxy = std::sqrt(x * x + y * y);
    double lat = 0.0;
    // At the centre itself the latitude has no meaning and stays 0 as well.
    if (!(std::fabs(z) < DBL_MIN && nxy < DBL_MIN)) lat = std::atan2(z, nxy);
    geoc = ZTGeoc::fromRadM(lon, lat, norm(cart));
}

ZTGeoc ZTGeodesy::cartToGeoc(const ZTVec3<double>& cart)
{
    ZTGeoc geoc;
    cartToGeoc(cart, geoc);
    return geoc;
}

void ZTGeodesy::geocToCart(const ZTGeoc& geoc, ZTVec3<double>& cart)
{
    const double lat = geoc.getLatitudeRad(), lon = geoc.getLongitudeRad();
    const double r = geoc.getRadiusM();
    const double slat = std::sin(lat), clat = std::cos(lat);
    const double slon = std::sin(lon), clon = std::cos(lon);
    cart = ZTVec3<double>(r * clat * clon, r * clat * slon, r * slat);
}

ZTVec3<double> ZTGeodesy::geocToCart(const ZTGeoc& geoc)
{
    ZTVec3<double> cart;
    geocToCart(geoc, cart);
    return cart;
}

void ZTGeodesy::geodToGeoc(const ZTGeod& geod, ZTGeoc& geoc)
{
    // The temporary Cartesian vector carries the elevation along, so the resulting radius is the
    // true distance from the centre.
    cartToGeoc(geodToCart(geod), geoc);
}

ZTGeoc ZTGeodesy::geodToGeoc(const ZTGeod& geod) { return cartToGeoc(geodToCart(geod)); }

void ZTGeodesy::geocToGeod(const ZTGeoc& geoc, ZTGeod& geod)
{
    cartToGeod(geocToCart(geoc), geod);
}

ZTGeod ZTGeodesy::geocToGeod(const ZTGeoc& geoc) { return cartToGeod(geocToCart(geoc)); }

double ZTGeodesy::seaLevelRadius(const ZTGeod& geod)
{
    // Distance from the centre to the ellipsoid's surface at this geodetic latitude; the elevation
    // is not used. The formula gives EQURAD at the equator and EQURAD * sqrt(1 - E2), the polar
    // radius, at a pole.
    const double s2 = sq(std::sin(geod.getLatitudeRad()));
    return EQURAD * std::sqrt((1 + (E4 - 2 * E2) * s2) / (1 - E2 * s2));
}

// The factories are defined here because they need ZTGeodesy, while the headers only declare the
// opposite type.
ZTGeod ZTGeod::fromCart(const ZTVec3<double>& cart) { return ZTGeodesy::cartToGeod(cart); }
ZTGeod ZTGeod::fromGeoc(const ZTGeoc& geoc) { return ZTGeodesy::geocToGeod(geoc); }
ZTGeoc ZTGeoc::fromCart(const ZTVec3<double>& cart) { return ZTGeodesy::cartToGeoc(cart); }
ZTGeoc ZTGeoc::fromGeod(const ZTGeod& geod) { return ZTGeodesy::geodToGeoc(geod); }

// --- ellipsoid problems ----------------------------------------------------

bool ZTGeodesy::direct(const ZTGeod& p1, double course1Deg, double distanceM, ZTGeod& p2,
                       double& course2Deg)
{
    double lat2 = 0, lon2 = 0;
    int rc = _geo_direct_wgs_84(p1.getLatitudeDeg(), p1.getLongitudeDeg(), course1Deg, distanceM,
                                &lat2, &lon2, &course2Deg);
    if (rc != 0) return false;
    // Reached only on success, so p2 keeps its old value on failure. The elevation of p1 plays no
    // part, and the result lies on the ellipsoid.
    p2 = ZTGeod::fromDegM(lon2, lat2, 0.0);
    return true;
}

ZTGeod ZTGeodesy::direct(const ZTGeod& p1, double course1Deg, double distanceM)
{
    ZTGeod p2;
    double course2;
    if (!direct(p1, course1Deg, distanceM, p2, course2))
        throw zt_exception("_geo_direct_wgs_84 failed", nullptr, zt_location(), true);
    return p2;
}

bool ZTGeodesy::inverse(const ZTGeod& p1, const ZTGeod& p2, double& course1Deg,
                        double& course2Deg, double& distanceM)
{
    // course2Deg leads from p2 back to p1. The elevations are ignored, so the distance is the one
    // along the ellipsoid.
    return _geo_inverse_wgs_84(p1.getLatitudeDeg(), p1.getLongitudeDeg(), p2.getLatitudeDeg(),
                               p2.getLongitudeDeg(), &course1Deg, &course2Deg, &distanceM) == 0;
}

double ZTGeodesy::courseDeg(const ZTGeod& p1, const ZTGeod& p2)
{
    // Left unset on purpose: a failed inverse() writes nothing, and the exception is thrown before
    // any of them is read.
    double course1, course2, distance;
    if (!inverse(p1, p2, course1, course2, distance))
        throw inverseFailure("ZTGeodesy::courseDeg, unable to compute course:", p1, p2);
    return course1;
}

double ZTGeodesy::distanceM(const ZTGeod& p1, const ZTGeod& p2)
{
    double course1, course2, distance;
    if (!inverse(p1, p2, course1, course2, distance))
        throw inverseFailure("ZTGeodesy::distanceM, unable to compute distance:", p1, p2);
    return distance;
}

double ZTGeodesy::distanceNm(const ZTGeod& p1, const ZTGeod& p2)
{
    return distanceM(p1, p2) * NM_PER_METRE;
}

// --- sphere ----------------------------------------------------------------

double ZTGeodesy::courseRad(const ZTGeoc& from, const ZTGeoc& to)
{
    // From minus to, so east counts as negative here; the last line of the method turns the sign
    // round again.
    const double diffLon = from.getLongitudeRad() - to.getLongitudeRad();
    const double sinLatFrom = std::sin(from.getLatitudeRad());
    const double cosLatFrom = std::cos(from.getLatitudeRad());
    const double sinLatTo = std::sin(to.getLatitudeRad());
    const double cosLatTo = std::cos(to.getLatitudeRad());
    const double y = cosLatTo * std::sin(diffLon);
    const double x = cosLatFrom * sinLatTo - sinLatFrom * cosLatTo * std::cos(diffLon);
    // Both are 0 when the points coincide. No course exists then, and 0 is returned.
    if (std::fabs(y) <= DBL_MIN && std::fabs(x) <= DBL_MIN) return 0.0;
    const double c = std::atan2(y, x);
    // The result lies in (0, 2π]. A target due east gives c = -π/2 and returns π/2; one due north
    // gives c = 0 and returns 2π, not 0.
    return c >= 0 ? 2 * PI - c : -c;
}

double ZTGeodesy::distanceRad(const ZTGeoc& from, const ZTGeoc& to)
{
    const double cosLatFrom = std::cos(from.getLatitudeRad());
    const double cosLatTo = std::cos(to.getLatitudeRad());
    // The haversine form keeps its precision for close points, where the arc cosine of a value
    // near 1 would lose it.
    const double tmp1 = std::sin(0.5 * (from.getLatitudeRad() - to.getLatitudeRad()));
    const double tmp2 = std::sin(0.5 * (from.getLongitudeRad() - to.getLongitudeRad()));
    double square = tmp1 * tmp1 + cosLatFrom * cosLatTo * tmp2 * tmp2;
    if (square < 0) square = 0;
    // For nearly antipodal points rounding can lift the root just above 1, where asin would return
    // NaN.
    return 2 * std::asin(std::min(1.0, std::sqrt(square)));
}

double ZTGeodesy::distanceM(const ZTGeoc& from, const ZTGeoc& to)
{
    // One degree counts as 60 nautical miles, 111120 m, whatever radius the two points carry. The
    // overload for ZTGeod measures on the ellipsoid, so the two results differ.
    return distanceRad(from, to) * NM_PER_RAD * METRE_PER_NM;
}

void ZTGeodesy::advanceGeocM(const ZTGeoc& start, double course, double distance, ZTGeoc& result)
{
    // The arc in radians on the same sphere that distanceM uses: 111120 m gives about 0.0174533,
    // one degree.
    const double d = distance * RAD_PER_METRE;
    const double sinLat = std::sin(start.getLatitudeRad());
    const double cosLat = std::cos(start.getLatitudeRad());
    const double sinD = std::sin(d), cosD = std::cos(d);
    // Rounding may carry the sum slightly past 1 near a pole; the clamp keeps asin from returning
    // NaN.
    const double lat2 =
        std::asin(std::max(-1.0, std::min(1.0, sinLat * cosD + cosLat * sinD * std::cos(course))));
    const double cosLat2 = std::cos(lat2);
    double lon = start.getLongitudeRad();
    if (cosLat2 > DBL_MIN) {
        const double dlon =
            std::asin(std::max(-1.0, std::min(1.0, std::sin(course) * sinD / cosLat2)));
        lon = wrapLongitude(start.getLongitudeRad(), dlon);
    }
    result = ZTGeoc::fromRadM(lon, lat2, start.getRadiusM());
}

ZTGeoc ZTGeodesy::advanceGeocM(const ZTGeoc& start, double courseDeg, double distance)
{
    ZTGeoc result;
    // This overload takes the course in degrees, the one it calls takes radians. Both share a
    // name, so check the number of arguments when switching between them.
    advanceGeocM(start, courseDeg * COURSE_DEG_TO_RAD, distance, result);
    return result;
}

bool ZTGeodesy::radialIntersection(const ZTGeoc& a, double courseA, const ZTGeoc& b,
                                   double courseB, ZTGeoc& result)
{
    // The points a, b and the intersection form a spherical triangle, numbered 1, 2 and 3: dst12
    // is its known side, and the courses along that side give the angles at a and b.
    const double dst12 = distanceRad(a, b);
    const double crs12 = courseRad(a, b);
    const double crs21 = courseRad(b, a);
    const double crs13 = courseA * COURSE_DEG_TO_RAD;
    // Brings an angle into [0, 2π). The last line catches results that rounding puts on or past
    // either end.
    auto reduce = [](double x) {
        double r = x - std::floor(x / (2 * PI)) * (2 * PI);
        return (r <= 0 || r >= 2 * PI) ? 0.0 : r;
    };
    // ang1 is the angle at a between the line to b and the radial, ang2 the angle at b between the
    // radial and the line back to a. Both are taken in the same sense of rotation, so their sines
    // share a sign when the radials leave on the same side.
    double ang1 = reduce(crs13 - crs12);
    double ang2 = reduce(crs21 - courseB * COURSE_DEG_TO_RAD);

    // Courses in degrees go through a single-precision π/180, so radials
    // along one great circle miss it by up to 5e-8 rad: a sine that small
    // counts as 0.
    if (std::fabs(std::sin(ang1)) <= RADIAL_SINE_TOL && std::fabs(std::sin(ang2)) <= RADIAL_SINE_TOL) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "ZTGeodesy::radialIntersection: infinity of intersections");
        return false;
    }
    // With b due east of a on the equator, courses 45 and 315 both lead north: each angle is 315
    // degrees and the product is positive. Courses 45 and 225 lead to opposite sides, the sines
    // differ in sign and the call fails.
    if (std::sin(ang1) * std::sin(ang2) < 0) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "ZTGeodesy::radialIntersection: intersection ambiguous");
        return false;
    }
    ang1 = std::fabs(ang1);
    ang2 = std::fabs(ang2);
    // The law of cosines for angles gives the third angle, at the intersection; from it follows
    // dst13, the arc from a to the intersection.
    const double ang3 = std::acos(std::sin(ang1) * std::sin(ang2) * std::cos(dst12) -
                                  std::cos(ang1) * std::cos(ang2));
    const double dst13 = std::atan2(std::sin(dst12) * std::sin(ang1) * std::sin(ang2),
                                    std::cos(ang2) + std::cos(ang1) * std::cos(ang3));
    const double latA = a.getLatitudeRad();
    // From here on it is a plain advance from a along crs13 by dst13. atan2 gives the longitude
    // step its right quadrant even beyond a quarter turn.
    const double lat3 =
        std::asin(std::sin(latA) * std::cos(dst13) + std::cos(latA) * std::sin(dst13) * std::cos(crs13));
    const double dlon = std::atan2(std::sin(crs13) * std::sin(dst13) * std::cos(latA),
                                   std::cos(dst13) - std::sin(latA) * std::sin(lat3));
    // The radius is copied from a; that of b has no influence.
    result = ZTGeoc::fromRadM(wrapLongitude(a.getLongitudeRad(), dlon), lat3, a.getRadiusM());
    return true;
}

bool ZTGeodesy::radialIntersection(const ZTGeod& a, double courseA, const ZTGeod& b,
                                   double courseB, ZTGeod& result)
{
    ZTGeoc r;
    // Solved on geocentric angles and converted back. The elevation of result follows from the
    // radius of a at the new latitude, so it is not simply the elevation of a. On failure result
    // is left alone.
    if (!radialIntersection(geodToGeoc(a), courseA, geodToGeoc(b), courseB, r)) return false;
    result = geocToGeod(r);
    return true;
}
