/*
 * Sums a degree 12 spherical harmonic series for the earth's magnetic field at one place and day,
 * and derives the compass variation from it. ztComputeMagVar() turns the geodetic position into
 * geocentric colatitude and radius, builds the Legendre functions, moves the coefficients to the
 * day, adds up the degrees and rotates the result back to the local frame. Day numbers have to
 * come from ztDateToDayNumber(), which also supplies the epoch they are compared with. The shared
 * tables and the epoch are set on first use and then only read.
 */
#include <zentor/magnetic/coremag.hxx>

#include <cmath>

#include <zentor/magnetic/wmm_coefficients.hxx>

namespace {

constexpr int maxDegree = 12;
constexpr int size = maxDegree + 1;

// WGS84 in kilometres.
constexpr double a2 = 40680631.59076899;
constexpr double b2 = 40408299.98408706;
constexpr double a4 = 1654913786623872.5;
constexpr double a4MinusB4 = 22083079019902.5;
constexpr double a2MinusB2 = 272331.6066819355;
// The radius the coefficients refer to, a sphere and not an ellipsoid axis.
constexpr double referenceRadius = 6371.2;

// Constant recursion factors of the associated Legendre functions, computed
// once (thread-safe static initialisation) and shared by every call.
struct RootTables {
    double root[size] = {};
    double r0[size][size] = {};
    double r1[size][size] = {};

    RootTables()
    {
        for (int n = 2; n <= maxDegree; ++n) root[n] = std::sqrt((2.0 * n - 1) / (2.0 * n));
        for (int m = 0; m <= maxDegree; ++m) {
            // n stays above m, which keeps the root in r1 above 0, and starts at 2 because the
            // recursion reads degree n - 2. For n = m + 1, r0 is 0 and that older term drops out.
            for (int n = (m + 1 > 2 ? m + 1 : 2); n <= maxDegree; ++n) {
                r0[m][n] = std::sqrt(double((n - 1) * (n - 1) - m * m));
                r1[m][n] = 1.0 / std::sqrt(double(n * n - m * m));
            }
        }
    }
};

const RootTables& rootTables()
{
    static const RootTables tables;
    return tables;
}

} // namespace

long ztDateToDayNumber(int year, int month, int day)
{
    const long y = year < 50 ? year + 2000L : year + 1900L;
    // Division truncates towards zero: q is -1 for January and February, which count with the year
    // before, and 0 for the other months.
    const long q = (month - 14L) / 12;
    // Each integer division has to truncate where it stands, so the terms cannot be merged. For 1
    // January 2020: 1 - 32075 + 2490639 + 336 - 51 = 2458850.
    return day - 32075L + 1461L * (y + 4800 + q) / 4 + 367L * (month - 2 - 12 * q) / 12 -
           (3 * ((y + 4900 + q) / 100)) / 4;
}

double ztComputeMagVar(double latitude, double longitude, double h, long dayNumber,
                       double field[6])
{
    using namespace zentor::magnetic;
    const RootTables& t = rootTables();

    const double sinLat = std::sin(latitude);
    const double cosLat = std::cos(latitude);
    const double sr = std::sqrt(a2 * cosLat * cosLat + b2 * sinLat * sinLat);

    // Geocentric colatitude and radius.
    const double theta = std::atan2(cosLat * (h * sr + a2), sinLat * (h * sr + b2));
    const double r = std::sqrt((a4 - sinLat * sinLat * a4MinusB4) /
                                   (a2 - sinLat * sinLat * a2MinusB2) +
                               2 * h * sr + h * h);
    const double c = std::cos(theta);
    const double s = std::sin(theta);

    // Schmidt semi-normalised associated Legendre functions and their
    // derivatives with respect to the colatitude.
    double P[size][size] = {};
    double DP[size][size] = {};
    P[0][0] = 1;
    DP[0][0] = 0;
    P[1][0] = c;
    P[1][1] = s;
    DP[1][0] = -s;
    DP[1][1] = c;
    // The diagonal comes first, since each column below starts from its P[m][m].
    for (int n = 2; n <= maxDegree; ++n) {
        P[n][n] = P[n - 1][n - 1] * s * t.root[n];
        DP[n][n] = (DP[n - 1][n - 1] * s + P[n - 1][n - 1] * c) * t.root[n];
    }
    for (int m = 0; m <= maxDegree; ++m) {
        for (int n = (m + 1 > 2 ? m + 1 : 2); n <= maxDegree; ++n) {
            // For m = 0, n = 2 this is (3c * c - 1) / 2, from r0 = 1 and r1 = 1/2.
            P[n][m] = (P[n - 1][m] * c * (2 * n - 1) - P[n - 2][m] * t.r0[m][n]) * t.r1[m][n];
            DP[n][m] = ((DP[n - 1][m] * c - P[n - 1][m] * s) * (2 * n - 1) -
                        DP[n - 2][m] * t.r0[m][n]) *
                       t.r1[m][n];
        }
    }

    // Coefficients at the date.
    static const long epochDay = ztDateToDayNumber(20, 1, 1);
    // Negative before the epoch; 731 days after it give about 2.0014 years.
    const double years = (dayNumber - epochDay) / 365.25;
    double gt[size][size] = {};
    double ht[size][size] = {};
    for (int n = 1; n <= maxDegree; ++n) {
        for (int m = 0; m <= maxDegree; ++m) {
            gt[n][m] = wmmG[n][m] + years * wmmGdot[n][m];
            ht[n][m] = wmmH[n][m] + years * wmmHdot[n][m];
        }
    }

    double sinMl[size];
    double cosMl[size];
    for (int m = 0; m <= maxDegree; ++m) {
        sinMl[m] = std::sin(m * longitude);
        cosMl[m] = std::cos(m * longitude);
    }

    const double f0 = referenceRadius / r;
    // Multiplied by f0 once more before use, so degree n is scaled by f0 to the power n + 2: the
    // cube for n = 1.
    double f = f0 * f0;
    double br = 0, bt = 0, bp = 0;
    // Avoids 0 / 0 on the axis: there each P[n][m] with m > 0 has a factor s, so c3 is 0 and bp
    // stays 0.
    const double sPole = s == 0 ? s + 1e-8 : s;
    for (int n = 1; n <= maxDegree; ++n) {
        double c1 = 0, c2 = 0, c3 = 0;
        for (int m = 0; m <= n; ++m) {
            const double gh = gt[n][m] * cosMl[m] + ht[n][m] * sinMl[m];
            c1 += gh * P[n][m];
            c2 += gh * DP[n][m];
            c3 += m * (gt[n][m] * sinMl[m] - ht[n][m] * cosMl[m]) * P[n][m];
        }
        f *= f0;
        br += (n + 1) * c1 * f;
        bt -= c2 * f;
        bp += c3 * f / sPole;
    }

    // Rotate from the geocentric to the geodetic frame.
    const double psi = theta - (1.5707963267948966 - latitude);
    const double x = -bt * std::cos(psi) - br * std::sin(psi);
    const double y = bp;
    const double z = bt * std::sin(psi) - br * std::cos(psi);

    field[0] = br;
    field[1] = bt;
    field[2] = bp;
    field[3] = x;
    field[4] = y;
    field[5] = z;

    if (x == 0 && y == 0) return 0;
    return std::atan2(y, x);
}
