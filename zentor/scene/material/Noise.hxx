// Gradient noise in one, two and three dimensions whose lattice repeats with
// a chosen period, so that a volume sampled over whole periods tiles without
// seams. The noise volume of the state attribute factory is its user.
//
//   zentor::setNoisePeriod(8);
//   const double p[3] = {x, y, z};
//   double n = zentor::gradientNoise3(p);   // about -1 .. 1, period 8
//
// The tables are process-wide and unsynchronised: callers serialise their
// use (the state attribute factory builds its noise images under its noise
// mutex). Every function returns 0 until the period has been set once.
#pragma once

namespace zentor {

// Sets the lattice period, a power of two from 2 to 256; the tables are
// rebuilt from a fixed seed by the next evaluation. Any other period is
// logged and ignored: the tables hold no more than 256 lattice points.
void setNoisePeriod(int period);

double gradientNoise1(double x);
double gradientNoise2(const double vec[2]);
double gradientNoise3(const double vec[3]);

// Sums of n octaves: each octave's noise divided by alpha^k, its
// coordinates multiplied by beta^k (0 when n < 1).
double fractalNoise1(double x, double alpha, double beta, int n);
double fractalNoise2(double x, double y, double alpha, double beta, int n);
double fractalNoise3(double x, double y, double z, double alpha, double beta, int n);

} // namespace zentor
