// The World Magnetic Model 2020 coefficients (epoch 2020.0), indexed [n][m]:
// Gauss coefficients g, h in nanotesla and their secular variations in
// nanotesla per year. Row 0 and the entries with m > n are 0.
#pragma once

namespace zentor {
namespace magnetic {

extern const double wmmG[13][13];
extern const double wmmH[13][13];
extern const double wmmGdot[13][13];
extern const double wmmHdot[13][13];

} // namespace magnetic
} // namespace zentor
