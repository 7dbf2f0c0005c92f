// The joysticks of the configuration program and the poller that measures
// their dead bands and waits for the user to move an axis or press a button.
#pragma once

#include <iosfwd>
#include <memory>

#include "joystick.hxx"

namespace zentor {
namespace input {

// Joysticks 0 to 7, opened once; those that work take part.
class JoystickSet {
public:
    JoystickSet();

    int count() const { return _count; }
    bool isWorking(int id) const { return id >= 0 && id < MaxJoysticks && _working[id]; }
    JoystickDevice* get(int id) { return _js[id].get(); }
    // -1 and 0 while none works.
    int firstId() const { return _first; }
    int lastId() const { return _last; }
    // Axes of a working joystick, at most MaxAxes; 0 for the others.
    int numAxes(int id) const;

private:
    std::unique_ptr<JoystickDevice> _js[MaxJoysticks];
    bool _working[MaxJoysticks] = {};
    int _count = 0;
    int _first = -1;
    int _last = 0;
};

class JoystickPoller {
public:
    // An axis counts as moved once it is this far from where it was.
    static constexpr float AxisThreshold = 0.2f;

    JoystickPoller(JoystickSet& set, std::ostream& out);

    // Ten seconds of reading every axis while the user moves the sticks
    // around their centres; the largest distance from the first reading
    // becomes each axis's dead band. Shows " - 9 - 8 ... - 0" and then
    // "Joystick %i, axis %i: %f" per axis.
    void measureDeadBand();

    // Waits until an axis moves past the threshold or a button is down.
    void waitForInput();
    int joystick() const { return _joystick; } // -1: nothing found
    int axis() const { return _axis; }         // -1: no axis
    int button() const { return _button; }     // -1: no button
    bool positive() const { return _positive; }

private:
    void readBaselines();

    JoystickSet& _set;
    std::ostream& _out;
    float _baseline[MaxJoysticks][MaxAxes] = {};
    float _values[MaxAxes] = {};
    int _joystick = -1;
    int _axis = -1;
    int _button = -1;
    bool _positive = false;
};

} // namespace input
} // namespace zentor
