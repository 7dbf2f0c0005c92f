// The joystick device layer of the joystick tools.
//
// Programs see joysticks only through JoystickDevice. The PLIB backend talks
// to real devices; the scripted backend plays back a file of timed axis and
// button events, chosen by setting ZT_JOYSTICK_SCRIPT to that file's path
// (this is how the tests drive the tools on machines without joysticks).
//
// Script format, one statement a line ('#' starts a comment):
//   joystick <id> <axes> <buttons> <name...>    declares a working joystick
//   <ms> <id> axis <index> <value>               sets an axis at <ms> after open
//   <ms> <id> button <index> <0|1>               releases or presses a button
//   <ms> <id> click <index>                      presses a button for one read
//   timescale <factor>                           runs the time line <factor>
//                                                times faster than real time
#pragma once

#include <memory>
#include <string>

#include <chrono>

namespace zentor {
namespace input {

enum { MaxJoysticks = 8, MaxAxes = 32 };

class JoystickDevice {
public:
    virtual ~JoystickDevice() = default;

    virtual bool notWorking() const = 0;
    virtual std::string getName() const = 0;
    virtual int getNumAxes() const = 0;
    virtual int getNumButtons() const = 0;
    // Reads the button bits and getNumAxes() axis values (-1 to 1, dead band applied).
    virtual void read(int* buttons, float* axes) = 0;
    virtual float getDeadBand(int axis) const = 0;
    virtual void setDeadBand(int axis, float deadBand) = 0;
};

// Opens joystick id (0 to 7) through the backend in force.
std::unique_ptr<JoystickDevice> openJoystick(int id);

// How much faster than real time the devices' time line runs: 1 for real
// devices, a script's "timescale" for scripted ones.
double joystickTimeScale();

// Measures time on the devices' time line, so that timed steps of the tools
// (a ten-second measurement) keep their length relative to the device events.
class JoystickClock {
public:
    JoystickClock() { restart(); }
    void restart() { _start = std::chrono::steady_clock::now(); }
    // Milliseconds on the time line since the last restart.
    long elapsedMSec() const;

private:
    std::chrono::steady_clock::time_point _start;
    double _scale = joystickTimeScale();
};

} // namespace input
} // namespace zentor
