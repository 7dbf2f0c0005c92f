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
#pragma once

#include <memory>
#include <string>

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

} // namespace input
} // namespace zentor
