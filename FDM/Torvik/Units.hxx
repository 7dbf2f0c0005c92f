// The unit factors of the Torvik model and its programs, in the single
// precision the model computes in. Angles, feet and knots come from the core
// library's constants; the assertions check that the rounding to float gives
// the very factors the formulas were written with.
#pragma once

#include <zentor/math/ZTConstants.hxx>

namespace torvik {
namespace units {

constexpr float DEG2RAD = static_cast<float>(zentor::DEG_TO_RAD);
constexpr float RAD2DEG = static_cast<float>(zentor::RAD_TO_DEG);
constexpr float FT2M = static_cast<float>(zentor::FEET_TO_METER);
constexpr float KTS2MPS = static_cast<float>(zentor::KNOTS_TO_MPS);
constexpr float KMH2MPS = static_cast<float>(1000 / 3600.0);
constexpr float RPM2RAD = static_cast<float>(2 * zentor::PI / 60);
constexpr float RAD2RPM = static_cast<float>(60 / (2 * zentor::PI));
constexpr float CIN2CM = static_cast<float>(zentor::FEET_TO_METER * zentor::FEET_TO_METER *
                                            zentor::FEET_TO_METER / 1728);  // cubic inch in m³
static_assert(DEG2RAD == 0.017453292f && RAD2DEG == 57.29577951308232f, "degrees");
static_assert(FT2M == 0.3048f && KTS2MPS == 0.5144445f && KMH2MPS == 0.2777778f, "speeds");
static_assert(RPM2RAD == 0.10471976f && RAD2RPM == 9.549296f && CIN2CM == 1.6387065e-5f,
              "engine units");

// The solver's printouts and the tow hitch's force elevation turn radians
// into degrees with 57.295776, one unit in the last place below the float
// nearest 180/π, as they were first written; their digits depend on it.
constexpr float REPORT_RAD2DEG = 57.295776f;

// Factors the aircraft descriptions have always been read with, kept as
// written: the pound here is 0.45359236 kg (the definition says 0.45359237)
// and the others carry five to eight digits.
constexpr float LBS2KG = 0.45359236f;
constexpr float LBF2N = 4.44822f;
constexpr float HP2W = 745.7f;
constexpr float INHG2PA = 3386.389f;
constexpr float LBG2KGM3 = 119.826416f;  // pounds per gallon to kg/m³
constexpr float BSFC2SI = 1.6896591e-7f; // lb/(hp·h) to kg/(W·s)

} // namespace units
} // namespace torvik
