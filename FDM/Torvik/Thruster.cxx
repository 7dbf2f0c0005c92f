/*
 * Stores the placement, controls and surrounding air that concrete thrusters read when they
 * integrate, copying each vector so that callers keep their own arrays.
 */
#include "Thruster.hxx"

#include "Math.hxx"

namespace torvik {

// Until setAir is called the air is that of about sea level, and fuel counts as present.
Thruster::Thruster()
    : _pos{0, 0, 0}, _dir{1, 0, 0}, _throttle(0), _mixture(0), _starter(false), _fuel(true),
      _wind{0, 0, 0}, _temperature(288.11f), _pressure(101325), _density(1.225f)
{
}

Thruster::~Thruster() {}

void Thruster::getPosition(float* out) const { Math::set3(_pos, out); }
void Thruster::setPosition(const float* pos) { Math::set3(pos, _pos); }
void Thruster::getDirection(float* out) const { Math::set3(_dir, out); }
void Thruster::setDirection(const float* dir) { Math::set3(dir, _dir); }
void Thruster::setWind(const float* wind) { Math::set3(wind, _wind); }

void Thruster::setAir(float temperature, float pressure, float density)
{
    _temperature = temperature;
    _pressure = pressure;
    _density = density;
}

} // namespace torvik
