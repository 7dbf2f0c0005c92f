/*
 * Formats geodetic positions and single coordinates in twelve numbered styles, and reads typed
 * coordinates and clock-style times back into numbers. formatGeodAsString picks the hemisphere
 * letters and leaves each half to formatCoordinateAsString, which settles the rounding carries
 * between seconds, minutes and degrees before it prints. In the other direction parseStringAsGeod
 * cuts the text at the comma, has parseCoordinate read both halves, and then lets the letters
 * decide which is the latitude. parseTimeString stands apart from both. The functions share no
 * state, so they can be called in any order.
 */
#include <zentor/misc/coordinate_text.hxx>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <zentor/math/ZTGeod.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {
namespace strutils {

namespace {

const char* const DEGREE_SYMBOLS[4] = {"*", " ", "\xB0", "\xC2\xB0"};

// The number at the start of the text, as strtod reads it.
bool leadingNumber(const std::string& text, double* value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would spoil the
    // test below. Overflow is refused, while a number too small for a double passes. Trailing text
    // is ignored: "15N" gives 15.
    errno = 0;
    double v = std::strtod(begin, &end);
    if (end == begin) return false;
    if (errno == ERANGE && std::isinf(v)) return false;
    *value = v;
    return true;
}

char lastUpper(const std::string& text)
{
    // The cast keeps bytes above 127 from reaching toupper as negative values, which it does not
    // accept.
    return text.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
}

bool isLatitudeLetter(char c) { return c == 'N' || c == 'S'; }
bool isLongitudeLetter(char c) { return c == 'E' || c == 'W'; }

template <typename... Args>
std::string print(const char* format, Args... args)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

} // namespace

std::string formatCoordinateAsString(double value, int format, char hemisphere, int degreeSymbol)
{
    if (format < 0 || format > 11 || degreeSymbol < 0 || degreeSymbol > 3) return std::string();
    const char* S = DEGREE_SYMBOLS[degreeSymbol];
    const bool negative = value < 0;
    const bool latitude = isLatitudeLetter(hemisphere);
    // The splitting works on the magnitude. The sign returns at the end, as the caller's letter
    // or, in formats 3 to 5, as a minus.
    double a = std::fabs(value);
    double m = 0.0, s = 0.0;

    switch (format) {
    case 1: case 4: case 7: case 9: case 11:
        m = (a - std::trunc(a)) * 60;
        // With three decimals, minutes from 59.9995 up would print as 60.000, so they are carried
        // here. 51.999995 has 59.9997 minutes and becomes 52 degrees with m at -0.0003, which fabs
        // turns into 00.000.
        if (m >= 59.9995) {
            m -= 60;
            a += 1;
        }
        break;
    case 2: case 5: case 8:
        m = (a - std::trunc(a)) * 60;
        s = (m - std::trunc(m)) * 60;
        // One decimal of seconds puts the carry at 59.95, and it can run on into the degrees.
        // 10.99999 splits into 59.9994 minutes and 59.964 seconds; both roll over, giving 11
        // degrees, 0 minutes and 0.0 seconds.
        if (s >= 59.95) {
            m += 1;
            s -= 60;
            if (m >= 60) {
                m -= 60;
                a += 1;
            }
        }
        break;
    default:
        break;
    }
    // Degrees an int cannot hold (not a number, infinite, or far beyond any
    // coordinate) cannot be split into whole degrees and minutes: such a
    // value is written in the decimal form, with its letter, or with its
    // sign for the formats that take none.
    if (format != 0 && format != 3 && format != 6 && format != 10 && !(a < 2147483647.0)) {
        if (format == 4 || format == 5) return print("%3.6f", negative ? -a : a);
        return print("%3.6f%c", a, hemisphere);
    }
    const int D = static_cast<int>(std::trunc(a));
    int M = static_cast<int>(std::trunc(m));

    switch (format) {
    case 0: return print("%3.6f%c", a, hemisphere);
    case 1: return print("%d%s%06.3f'%c", D, S, std::fabs(m), hemisphere);
    case 2: return print("%d%s%02d'%04.1f\"%c", D, S, M, std::fabs(s), hemisphere);
    case 3: return print("%3.6f", negative ? -a : a);
    case 4: return print(negative ? "-%d%s%06.3f'" : "%d%s%06.3f'", D, S, std::fabs(m));
    case 5:
        return print(negative ? "-%d%s%02d'%04.1f\"" : "%d%s%02d'%04.1f\"", D, S, M, std::fabs(s));
    // The width counts the point and six decimals, leaving two whole digits for a latitude and
    // three for a longitude: 5.5 becomes 05.500000N or 005.500000E.
    case 6: return print(latitude ? "%09.6f%c" : "%010.6f%c", a, hemisphere);
    case 7: return print(latitude ? "%02d%s%06.3f'%c" : "%03d%s%06.3f'%c", D, S, std::fabs(m), hemisphere);
    case 8:
        return print(latitude ? "%02d%s%02d'%04.1f\"%c" : "%03d%s%02d'%04.1f\"%c", D, S, M,
                     std::fabs(s), hemisphere);
    case 9: {
        int T = static_cast<int>(std::floor((m - M) * 1000 + 0.5));
        if (T >= 1000) {
            // 12.9996 minutes round to 13'.000, not 12'.1000.
            T -= 1000;
            // M stays below 60 here, because minutes from 59.9995 up have already moved into the
            // degrees.
            M += 1;
        }
        return print(latitude ? "%02d* %02d'.%03d%c" : "%03d* %02d'.%03d%c", D, M, T, hemisphere);
    }
    case 10: return print("%3.6f%s%c", a, S, hemisphere);
    case 11:
        // Minutes are cut, not rounded, in this format: latitude 51.5 gives 5130N and longitude
        // -0.1278, which is 7.668 minutes, gives 00007W.
        if (M == 0) return print(latitude ? "%02d%c" : "%03d%c", D, hemisphere);
        return print(latitude ? "%02d%02d%c" : "%03d%02d%c", D, M, hemisphere);
    }
    return std::string();
}

std::string formatGeodAsString(const ZTGeod& geod, int format, int degreeSymbol)
{
    // Tested here too, since two empty halves would still be joined by a comma.
    if (format < 0 || format > 11 || degreeSymbol < 0 || degreeSymbol > 3) return std::string();
    const double lon = geod.getLongitudeDeg();
    const double lat = geod.getLatitudeDeg();
    // Exactly 0 takes W here and S below, so the origin in format 0 reads 0.000000S,0.000000W.
    const char lonLetter = lon > 0 ? 'E' : 'W';
    const char latLetter = lat > 0 ? 'N' : 'S';
    std::string text = formatCoordinateAsString(lat, format, latLetter, degreeSymbol);
    if (format != 11) text += ',';
    text += formatCoordinateAsString(lon, format, lonLetter, degreeSymbol);
    return text;
}

bool parseCoordinate(const std::string& text, double* out)
{
    const std::string t = collapseWhitespace(text);
    // The first blank or '*' ends the degrees. If a quote mark follows, minutes stand before it
    // and seconds after it; otherwise the rest is minutes. "51 30'15N" gives 51 + 30/60 + 15/3600,
    // about 51.504167.
    const std::string::size_type p = t.find_first_of(" *");
    double value = 0.0;
    if (p != std::string::npos) {
        double degrees, minutes = 0.0, seconds = 0.0;
        if (!leadingNumber(t.substr(0, p), &degrees)) return false;
        const std::string::size_type q = t.find('\'', p + 1);
        if (q != std::string::npos) {
            if (!leadingNumber(t.substr(p + 1, q - p - 1), &minutes)) return false;
            if (q + 1 < t.size() && !leadingNumber(t.substr(q + 1), &seconds)) return false;
            if (seconds < 0) return false;
        } else if (p + 1 < t.size() && !leadingNumber(t.substr(p + 1), &minutes)) {
            return false;
        }
        if (minutes < 0) return false;
        const double fraction = minutes / 60 + seconds / 3600;
        // The fraction must lead away from zero: "-12*30" is -12.5, not -11.5.
        value = degrees < 0 ? degrees - fraction : degrees + fraction;
    } else if (!leadingNumber(t, &value)) {
        return false;
    }
    const char last = lastUpper(t);
    if (last == 'W' || last == 'S') value = -value;
    *out = value;
    return true;
}

bool parseStringAsGeod(const std::string& text, ZTGeod* result, bool longitudeFirst)
{
    const std::string::size_type comma = text.find(',');
    if (text.empty() || comma == std::string::npos) return false;
    const std::string first = collapseWhitespace(text.substr(0, comma));
    const std::string second = collapseWhitespace(text.substr(comma + 1));
    double a, b;
    if (!parseCoordinate(first, &a) || !parseCoordinate(second, &b)) return false;
    // Both halves have been parsed by now, so a test without a result gives the same verdict as a
    // real read.
    if (!result) return true;

    const char l1 = lastUpper(first), l2 = lastUpper(second);
    bool firstIsLongitude = longitudeFirst;
    // Letters count only as a pair of one latitude and one longitude; any other combination leaves
    // longitudeFirst in charge. fromDeg takes the longitude first.
    if (isLatitudeLetter(l1) && isLongitudeLetter(l2))
        firstIsLongitude = false;
    else if (isLongitudeLetter(l1) && isLatitudeLetter(l2))
        firstIsLongitude = true;
    *result = firstIsLongitude ? ZTGeod::fromDeg(a, b) : ZTGeod::fromDeg(b, a);
    return true;
}

double parseTimeString(const std::string& text)
{
    if (text.empty()) return 0.0;
    const std::vector<std::string> pieces = split(text, ":");
    if (pieces.size() > 3)
        throw zt_format_exception("Unable to parse time string, too many pieces", text,
                                  std::string(), true);
    // Missing pieces stay 0, and a piece that does not start with a number also counts as 0.
    int hms[3] = {0, 0, 0};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::istringstream in(pieces[i]);
        int v = 0;
        in >> v;
        hms[i] = v;
    }
    // In double, so that the most negative int has a size too.
    double hours = std::fabs(static_cast<double>(hms[0])) + hms[1] / 60.0 + hms[2] / 3600.0;
    // The sign comes from the text because the int read from "-0" has lost it: "-0:30" adds up to
    // 0.5 and returns -0.5.
    return text[0] == '-' ? -hours : hours;
}

} // namespace strutils
} // namespace zentor
