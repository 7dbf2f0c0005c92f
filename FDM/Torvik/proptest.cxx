// torvik-proptest: loads a Torvik aircraft description and prints the steady
// state of its first propeller with its engine over the throttle range, and
// the propeller alone over a range of shaft speeds, at one altitude and speed.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <zentor/misc/ZTPath.hxx>

#include "Airplane.hxx"
#include "Atmosphere.hxx"
#include "Engine.hxx"
#include "Math.hxx"
#include "OVFDM.hxx"
#include "Program.hxx"
#include "Propeller.hxx"
#include "Units.hxx"

using namespace torvik;

namespace {

static_assert(double(units::KTS2MPS) == 0.5144444704055786, "knots are read with the float factor");

// Thrust × speed over power in percent; 0 where no power is delivered.
float efficiency(float thrust, float speed, float power)
{
    return power != 0 ? thrust * speed / power * 100 : 0.0f;
}

int run(int argc, char** argv, OVFDM& fdm)
{
    if (argc < 2) {
        std::fputs("Usage: torvik-proptest <aircraft.xml> [altitude-ft] [speed-kt]\n", stderr);
        return 1;
    }
    const bool parseError = !loadDescription(fdm, ZTPath::fromLocal8Bit(argv[1]));

    Airplane* a = fdm.getAirplane();
    if (a->numThrusters() == 0) {
        std::fputs("torvik-proptest: the aircraft has no thrusters\n", stderr);
        return 1;
    }
    PropEngine* pe = a->getThruster(0)->getPropEngine();
    if (!pe) {
        std::fputs("torvik-proptest: the first thruster of the aircraft is not a propeller\n",
                   stderr);
        return 1;
    }
    Propeller* prop = pe->getPropeller();
    Engine* eng = pe->getEngine();
    pe->init();
    pe->setMixture(1);
    pe->setFuelState(true);
    eng->setBoost(1);

    const float alt = argc > 2 ? static_cast<float>(std::atof(argv[2]) * zentor::FEET_TO_METER) : 0.0f;
    pe->setAir(Atmosphere::standardTemperature(alt), Atmosphere::standardPressure(alt),
               Atmosphere::standardDensity(alt));
    const float speed =
        argc > 3 ? static_cast<float>(std::atof(argv[3]) * double(units::KTS2MPS)) : 0.0f;
    const float wind[3] = {-speed, 0, 0};
    pe->setWind(wind);

    // The speed is printed back through the decimal 0.5144445, not the float
    // it was read with, so 100 kt print as 99.99.
    std::printf("Alt: %f\n", alt / zentor::FEET_TO_METER);
    std::printf("Spd: %f\n", speed / 0.5144445);
    std::printf("-----------------\n");
    std::printf("Throt   RPM   thrustlbs      HP   eff %%   torque\n");
    for (int i = 0; i < 100; ++i) {
        const float throttle = static_cast<float>(i / 99.0);
        pe->setThrottle(Math::clamp(throttle, -1, 1));
        pe->stabilize();
        const float omega = pe->getOmega();
        float thrust[3];
        pe->getThrust(thrust);
        const float t = Math::mag3(thrust);
        const float q = eng->getTorque();
        const float p = q * omega;
        std::printf("%5.3f %7.1f %8.1f %8.1f %7.1f %8.1f\n", throttle, omega * units::RAD2RPM,
                    t * 0.22480904f, p * 0.0013410219f, efficiency(t, speed, p), q);
    }

    std::printf("\n");
    std::printf("Propeller vs. RPM\n");
    std::printf("-----------------\n");
    std::printf("RPM       thrustlbs         HP   eff %%      torque\n");
    for (int k = 0; k < 300000; k += 3000) {
        const float rpm = static_cast<float>(k / 99.0);
        const float omega = rpm * units::RPM2RAD;
        const float rho = Atmosphere::standardDensity(alt);
        float t, q;
        prop->calc(rho, speed, omega, &t, &q);
        const float p = omega * q;
        std::printf("%7.1f %11.1f %10.1f %7.1f %11.1f\n", rpm, t * 0.22480904f, p * 0.0013410219f,
                    efficiency(t, speed, p), q);
    }
    return parseError ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) { return runWithLoader(argc, argv, run); }
