// The air state of the model, the standard atmosphere table and the air-data
// formulas (speed of sound, Mach, stagnation values, calibrated and equivalent
// airspeed).
#pragma once

namespace torvik {

// Holds one air state and offers each formula as a static function of explicit values. The
// non-static overloads only fill in the stored values, so both forms give the same results.
class Atmosphere {
public:
    // The values are column indices into the table, where column 0 is the altitude; they must
    // follow the table's layout.
    enum Column { TEMPERATURE = 1, PRESSURE = 2, DENSITY = 3 };

    // Sea-level standard air: 288.11 K, 101325 Pa, 1.225 kg/m³.
    Atmosphere();

    float getTemperature() const { return _temperature; }
    float getPressure() const { return _pressure; }
    float getDensity() const { return _density; }
    // Each setter changes one value alone. Nothing recomputes the other two, so a caller who wants
    // them to obey the gas law must set them together.
    void setTemperature(float t) { _temperature = t; }
    void setPressure(float p) { _pressure = p; }
    void setDensity(float d) { _density = d; }
    void setState(float t, float p, float d) { _temperature = t; _pressure = p; _density = d; }
    void setStandard(float altitude);

    static float interpolate(float altitude, int column);
    static float standardTemperature(float altitude) { return interpolate(altitude, TEMPERATURE); }
    static float standardPressure(float altitude) { return interpolate(altitude, PRESSURE); }
    static float standardDensity(float altitude) { return interpolate(altitude, DENSITY); }

    float machFromSpeed(float speed) const { return machFromSpeed(speed, _temperature); }
    static float machFromSpeed(float speed, float temperature);
    float speedFromMach(float mach) const { return speedFromMach(mach, _temperature); }
    static float speedFromMach(float mach, float temperature);
    // Gas law, pressure / (R * temperature): 101325 Pa at 288.11 K gives about 1.225 kg/m³.
    static float densityFromPressure(float pressure, float temperature);

    // Total (stagnation) pressure, temperature and density at a speed.
    void stagnationState(float speed, float* pt, float* tt, float* dt) const
    {
        stagnationState(_temperature, _density, speed, pt, tt, dt);
    }
    static void stagnationState(float temperature, float density, float speed, float* pt,
                                float* tt, float* dt);

    // Speed is true airspeed; pressure and temperature are those of the undisturbed air.
    static float calibratedAirspeed(float speed, float pressure, float temperature);
    // Only speed and density affect the result.
    static float equivalentAirspeed(float speed, float pressure, float temperature, float density);
    float speedFromCalibrated(float cas) const
    {
        return speedFromCalibrated(cas, _pressure, _temperature);
    }
    static float speedFromCalibrated(float cas, float pressure, float temperature);

    static constexpr float R = 287.058f;
    // 1.4 times R, so that the speed of sound is sqrt(GAMMA_R * temperature).
    static constexpr float GAMMA_R = 401.88123f;

private:
    float _temperature;
    float _pressure;
    float _density;
};

} // namespace torvik
