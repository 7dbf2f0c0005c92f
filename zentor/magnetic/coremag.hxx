// The earth's magnetic field from the World Magnetic Model 2020.
#pragma once

// Julian day number of a date; the year is two digits or years since 1900
// (below 50 means 2000 + year, otherwise 1900 + year).
long ztDateToDayNumber(int year, int month, int day);

// The magnetic field at a geodetic latitude and east-positive longitude
// (radians), a height above the WGS84 ellipsoid (km) and a day number from
// ztDateToDayNumber. field receives, in nT: B_r (radial, outward), B_theta
// (southward), B_phi (eastward) in the geocentric spherical frame, then X
// (north), Y (east), Z (down) in the local geodetic frame. Returns the
// magnetic variation in radians, east positive (0 when X and Y are both 0).
double ztComputeMagVar(double latitude, double longitude, double height, long dayNumber,
                       double field[6]);
