/*
 * Opens the joysticks, measures how far their axes stray around the centre, and waits for the user
 * to pick an axis or a button. JoystickSet settles at construction which ids take part, and
 * JoystickPoller skips the others. Both poller operations first take a baseline and then compare
 * repeated reads with it. The baseline is taken afresh each time because the dead bands stored by
 * a measurement change what later reads return.
 */
#include "JoystickPoller.hxx"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include <zentor/timing/ZTTimeStamp.hxx>

namespace zentor {
namespace input {

namespace {
void pause1ms()
{
    ZTTimeStamp::sleepFor(ZTTimeStamp(0, 1000000));
}

// Index of the lowest set bit: 12 (binary 1100) gives 2, and 0 gives -1. With several buttons
// held, the lowest number wins.
int lowestBit(unsigned bits)
{
    for (int i = 0; i < 32; ++i)
        if (bits & (1u << i)) return i;
    return -1;
}
} // namespace

JoystickSet::JoystickSet()
{
    for (int id = 0; id < MaxJoysticks; ++id) {
        _js[id] = openJoystick(id);
        _working[id] = !_js[id]->notWorking();
        if (!_working[id]) continue;
        ++_count;
        if (_first < 0) _first = id;
        _last = id;
    }
}

int JoystickSet::numAxes(int id) const
{
    return isWorking(id) ? std::clamp(_js[id]->getNumAxes(), 0, int(MaxAxes)) : 0;
}

JoystickPoller::JoystickPoller(JoystickSet& set, std::ostream& out) : _set(set), _out(out) {}

void JoystickPoller::readBaselines()
{
    for (int id = 0; id < MaxJoysticks; ++id) {
        if (!_set.isWorking(id)) continue;
        int buttons = 0;
        float values[MaxAxes] = {};
        _set.get(id)->read(&buttons, values);
        std::copy(values, values + _set.numAxes(id), _baseline[id]);
    }
}

void JoystickPoller::measureDeadBand()
{
    readBaselines();
    float deadBand[MaxJoysticks][MaxAxes] = {};

    _out << std::endl;
    for (int n = 9; n >= 0; --n) {
        // Runs on the devices' time line: with a script time scale of 10, each 1000 ms round lasts
        // about 100 ms of real time.
        JoystickClock period;
        do {
            for (int id = 0; id < MaxJoysticks; ++id) {
                if (!_set.isWorking(id)) continue;
                int buttons = 0;
                _set.get(id)->read(&buttons, _values);
                for (int a = 0; a < _set.numAxes(id); ++a)
                    deadBand[id][a] = std::max(deadBand[id][a], std::fabs(_baseline[id][a] - _values[a]));
            }
            pause1ms();
        } while (period.elapsedMSec() < 1000);
        _out << " - " << n << std::flush;
    }

    _out << "\n\n";
    for (int id = 0; id < MaxJoysticks; ++id) {
        for (int a = 0; a < _set.numAxes(id); ++a) {
            // Set only after all rounds, because a dead band changes the values read and would
            // distort distances still being measured.
            _set.get(id)->setDeadBand(a, deadBand[id][a]);
            char line[80];
            std::snprintf(line, sizeof line, "Joystick %i, axis %i: %f\n", id, a, deadBand[id][a]);
            _out << line;
        }
    }
    _out << std::flush;
}

void JoystickPoller::waitForInput()
{
    // Clears the previous result; a _joystick left at 0 or above would end the loop below before
    // its first read.
    _joystick = _axis = _button = -1;
    _positive = false;
    readBaselines();

    unsigned buttonBits = 0;
    while (_joystick < 0) {
        for (int id = 0; id < MaxJoysticks && _joystick < 0; ++id) {
            if (!_set.isWorking(id)) continue;
            int buttons = 0;
            _set.get(id)->read(&buttons, _values);
            // A held button is taken at the first axis that has not moved, so
            // only axis 0 moving in the same read wins over it, and a
            // joystick without axes reports no buttons.
            for (int a = 0; a < _set.numAxes(id) && _joystick < 0; ++a) {
                // Relative to the baseline, so an axis resting at 0.5 does not count as moved;
                // going from there to 0.1 gives d = -0.4, which passes the threshold with
                // _positive false.
                const float d = _values[a] - _baseline[id][a];
                if (std::fabs(d) > AxisThreshold) {
                    _joystick = id;
                    _axis = a;
                    _positive = d > 0;
                } else if (buttons != 0) {
                    _joystick = id;
                    buttonBits = unsigned(buttons);
                }
            }
        }
        pause1ms();
    }
    if (_axis < 0) _button = lowestBit(buttonBits);
}

} // namespace input
} // namespace zentor
