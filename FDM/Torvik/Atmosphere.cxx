/*
 * Interpolates air temperature, pressure and density from a fixed altitude table and converts
 * between true, calibrated and equivalent airspeed and Mach number. Every table lookup finds its
 * two neighbouring rows with bracket and blends one column with lerp. The formulas work on the
 * values passed in, and the sea-level references they need come from the same table, so changing
 * its 0 m row shifts the airspeed results too. Only setStandard writes the stored air state after
 * construction here.
 */
#include "Atmosphere.hxx"

#include <cmath>

namespace torvik {

namespace {

// altitude (m), temperature (K), pressure (Pa), density (kg/m³)
const float kStandard[][4] = {
    {-900, 293.91f, 111679, 1.32353f}, {0, 288.11f, 101325, 1.225f},
    {900, 282.31f, 90971, 1.1226f},    {1800, 276.46f, 81494, 1.0269f},
    {2700, 270.62f, 72835, 0.93765f},  {3600, 264.77f, 64939, 0.85445f},
    {4500, 258.93f, 57752, 0.77704f},  {5400, 253.09f, 51226, 0.70513f},
    {6300, 247.25f, 45311, 0.63845f},  {7200, 241.41f, 39963, 0.57671f},
    {8100, 235.58f, 35140, 0.51967f},  {9000, 229.74f, 30800, 0.46706f},
    {9900, 223.91f, 26906, 0.41864f},  {10800, 218.08f, 23422, 0.37417f},
    {11700, 216.66f, 20335, 0.32699f}, {12600, 216.66f, 17654, 0.28388f},
    {13500, 216.66f, 15327, 0.24646f}, {14400, 216.66f, 13308, 0.21399f},
    {15300, 216.66f, 11555, 0.1858f},  {16200, 216.66f, 10033, 0.16133f},
    {17100, 216.66f, 8712, 0.14009f},  {18000, 216.66f, 7565, 0.12165f},
    {18900, 216.66f, 6570, 0.10564f},  {19812, 216.66f, 5644, 0.09073f},
    {20726, 217.23f, 4884, 0.07831f},  {21641, 218.39f, 4235, 0.06755f},
    {22555, 219.25f, 3668, 0.05827f},  {23470, 220.12f, 3182, 0.05035f},
    {24384, 220.98f, 2766, 0.0436f},   {25298, 221.84f, 2401, 0.0377f},
    {26213, 222.71f, 2087, 0.03265f},  {27127, 223.86f, 1814, 0.02822f},
    {28042, 224.73f, 1581, 0.0245f},   {28956, 225.59f, 1368, 0.02112f},
    {29870, 226.45f, 1196, 0.01839f},  {30785, 227.32f, 1044, 0.01599f},
};
// Taken from the table itself, so rows can be added freely as long as altitudes keep rising, which
// the bisection in bracket relies on.
const int kRows = sizeof(kStandard) / sizeof(kStandard[0]);

const float kStagnationHeating = 0.00049765944f; // K per (m/s)²

// Looked up on the first call and kept, since equivalentAirspeed needs it each time.
float seaLevelDensity()
{
    static const float rho0 = Atmosphere::standardDensity(0);
    return rho0;
}

} // namespace

// Same values as the table's 0 m row, so a new object matches setStandard(0).
Atmosphere::Atmosphere() : _temperature(288.11f), _pressure(101325), _density(1.225f) {}

namespace {

// The two rows an altitude interpolates between (extrapolating past the ends).
void bracket(float h, int* lo, int* hi)
{
    if (h < kStandard[0][0]) {
        *lo = 0;
        *hi = 1;
    } else if (h > kStandard[kRows - 1][0]) {
        *lo = kRows - 2;
        *hi = kRows - 1;
    } else {
        int a = 0, b = kRows - 1;
        // Row a stays at or below h and row b at or above it until they are neighbours. For 1000 m
        // the pair narrows from 0 and 35 to 2 and 3, the rows of 900 m and 1800 m.
        while (b - a != 1) {
            int mid = (a + b) / 2;
            if (kStandard[mid][0] <= h) a = mid;
            else b = mid;
        }
        *lo = a;
        *hi = b;
    }
}

float lerp(float h, int lo, int hi, int column)
{
    const float* a = kStandard[lo];
    const float* b = kStandard[hi];
    // Temperature at 1000 m: 100 / 900 of the way from 282.31 to 276.46 gives 281.66 K. Outside
    // the table the same line simply continues, without a clamp.
    return (h - a[0]) / (b[0] - a[0]) * (b[column] - a[column]) + a[column];
}

} // namespace

float Atmosphere::interpolate(float h, int column)
{
    int lo, hi;
    bracket(h, &lo, &hi);
    return lerp(h, lo, hi, column);
}

void Atmosphere::setStandard(float altitude)
{
    // One search serves all three columns.
    int lo, hi;
    bracket(altitude, &lo, &hi);
    _temperature = lerp(altitude, lo, hi, TEMPERATURE);
    _pressure = lerp(altitude, lo, hi, PRESSURE);
    _density = lerp(altitude, lo, hi, DENSITY);
}

float Atmosphere::machFromSpeed(float speed, float temperature)
{
    // The root is the speed of sound, about 340.3 m/s at 288.11 K; the temperature must be above
    // zero.
    return speed / std::sqrt(GAMMA_R * temperature);
}

float Atmosphere::speedFromMach(float mach, float temperature)
{
    return mach * std::sqrt(GAMMA_R * temperature);
}

float Atmosphere::densityFromPressure(float pressure, float temperature)
{
    return pressure / (R * temperature);
}

void Atmosphere::stagnationState(float temperature, float density, float speed, float* pt,
                                 float* tt, float* dt)
{
    // Bringing the air to rest turns its kinetic energy into heat: 100 m/s adds about 4.98 K.
    // Density then follows the isentropic 2.5 power, and pressure comes from the gas law so the
    // three results agree.
    float t = temperature + speed * speed * kStagnationHeating;
    float d = density * static_cast<float>(std::pow(t / temperature, 2.500000238418579));
    *tt = t;
    *dt = d;
    *pt = d * R * t;
}

float Atmosphere::calibratedAirspeed(float speed, float pressure, float temperature)
{
    float m = speed / std::sqrt(GAMMA_R * temperature);
    float m2 = m * m;
    float e;
    // Both branches give the ratio of pitot to static pressure, the second one including the loss
    // through a shock. They meet at Mach 1, where each gives 1.2 to the power 3.5, about 1.893.
    if (m2 < 1) {
        e = static_cast<float>(std::pow(1 + 0.2f * m2, 3.5));
    } else {
        e = static_cast<float>(std::pow(5.76f * m2 / (5.6f * m2 - 0.8f), 3.5)) *
            (2.8f * m2 - 0.4f) * 0.41666666f;
    }
    float p0 = standardPressure(0);
    float rho0 = standardDensity(0);
    // Applies the measured pressure rise to sea-level air and solves for the speed that would
    // cause it there. At rest e is 1, so k is 1 and the result is 0.
    float k = static_cast<float>(std::pow(pressure / p0 * (e - 1) + 1, 0.2857142857142857));
    return std::sqrt(7 * p0 / rho0 * (k - 1));
}

float Atmosphere::equivalentAirspeed(float speed, float, float, float density)
{
    // A quarter of the sea-level density gives half the true speed.
    return speed * std::sqrt(density / seaLevelDensity());
}

float Atmosphere::speedFromCalibrated(float cas, float pressure, float temperature)
{
    float p0 = standardPressure(0);
    float rho0 = standardDensity(0);
    // Runs the steps of calibratedAirspeed backwards through its branch for Mach below 1, so the
    // two are inverses in that range.
    float a = static_cast<float>(std::pow(cas * cas / (7 * p0 / rho0) + 1, 3.5));
    float b = static_cast<float>(std::pow((a - 1) / (pressure / p0) + 1, 0.2857142857142857));
    float m = std::sqrt((b - 1) / 0.2f);
    return m * std::sqrt(GAMMA_R * temperature);
}

} // namespace torvik
