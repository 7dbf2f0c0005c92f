// Geodetic positions and single coordinates as text, and back; times of the
// form hours:minutes:seconds.
//
// Formats (D degrees, M minutes, S seconds, H hemisphere letter, * the degree
// symbol):
//   0  D.dddddd H          6  zero-padded D.dddddd H (2/3-digit degrees)
//   1  D*MM.mmm'H          7  zero-padded D*MM.mmm'H
//   2  D*MM'SS.s"H         8  zero-padded D*MM'SS.s"H
//   3  signed D.dddddd     9  DD* MM'.mmm H ("*" and a blank, always)
//   4  signed D*MM.mmm'    10 D.dddddd*H
//   5  signed D*MM'SS.s"   11 DDMMH (DDH when the minutes are 0), no comma
// Degree symbols: 0 "*", 1 a blank, 2 the Latin-1 degree sign, 3 UTF-8 "°".
#pragma once

#include <string>

class ZTGeod;

namespace zentor {
namespace strutils {

// Latitude, then longitude, joined by "," (format 11: joined directly).
// A format or symbol number out of range gives the empty text.
std::string formatGeodAsString(const ZTGeod& geod, int format = 0, int degreeSymbol = 0);

// One coordinate in degrees; the hemisphere letter ('N'/'S' marks a latitude)
// picks the width of the zero-padded formats.
std::string formatCoordinateAsString(double degrees, int format, char hemisphere,
                                     int degreeSymbol);

// "51 30'15N", "0 30 W", "12*30", "51.5S", "-12.25": degrees, optional
// minutes and seconds, a trailing W or S negates. False when no number can be
// read; never throws. *degrees is meaningful only after true.
bool parseCoordinate(const std::string& text, double* degrees);

// Two coordinates separated by a comma. Hemisphere letters decide which is
// the latitude; without them longitudeFirst does. result may be null (then the
// text is only tested); it is left alone on failure.
bool parseStringAsGeod(const std::string& text, ZTGeod* result = nullptr,
                       bool longitudeFirst = true);

// "h:m:s", "h:m" or "h" to hours; a leading '-' negates the whole time.
// Throws zt_format_exception for more than three pieces.
double parseTimeString(const std::string& text);

} // namespace strutils
} // namespace zentor
