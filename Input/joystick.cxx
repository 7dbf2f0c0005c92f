#include "joystick.hxx"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <plib/js.h>

#include <zentor/debug/logstream.hxx>

namespace zentor {
namespace input {
namespace {

// Applies the dead band the way the device library does: values inside it
// read 0, the rest is rescaled to keep the full range.
float applyDeadBand(float value, float deadBand)
{
    if (deadBand <= 0) return value;
    if (std::fabs(value) <= deadBand) return 0;
    if (deadBand >= 1) return 0;
    const float sign = value < 0 ? -1.0f : 1.0f;
    return sign * (std::fabs(value) - deadBand) / (1 - deadBand);
}

class PlibJoystick : public JoystickDevice {
public:
    explicit PlibJoystick(int id)
    {
        static std::once_flag initialised;
        std::call_once(initialised, [] { jsInit(); });
        _js.reset(new jsJoystick(id));
    }

    bool notWorking() const override { return _js->notWorking(); }
    std::string getName() const override { return _js->getName(); }
    int getNumAxes() const override { return _js->getNumAxes(); }
    int getNumButtons() const override { return _js->getNumButtons(); }
    void read(int* buttons, float* axes) override { _js->read(buttons, axes); }
    float getDeadBand(int axis) const override { return _js->getDeadBand(axis); }
    void setDeadBand(int axis, float deadBand) override { _js->setDeadBand(axis, deadBand); }

private:
    std::unique_ptr<jsJoystick> _js;
};

struct ScriptEvent {
    long ms;
    bool isAxis;
    int index;
    float value;
};

class ScriptedJoystick : public JoystickDevice {
public:
    ScriptedJoystick(int id, const std::string& path) : _start(std::chrono::steady_clock::now())
    {
        std::ifstream in(path);
        if (!in) {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "Cannot open joystick script " << path);
            return;
        }
        std::string line;
        int lineNumber = 0;
        while (std::getline(in, line)) {
            ++lineNumber;
            const std::string text = line.substr(0, line.find('#'));
            std::istringstream words(text);
            std::string first;
            if (!(words >> first)) continue;
            if (first == "joystick") {
                int jid, axes, buttons;
                std::string name;
                if (!(words >> jid >> axes >> buttons) || axes < 0 || axes > MaxAxes ||
                    buttons < 0 || buttons > 32) {
                    badLine(path, lineNumber, line);
                    continue;
                }
                std::getline(words >> std::ws, name);
                if (jid != id) continue;
                _working = true;
                _name = name;
                _axes.assign(axes, 0.0f);
                _deadBands.assign(axes, 0.0f);
                _numButtons = buttons;
                continue;
            }
            ScriptEvent e;
            int jid;
            std::string kind;
            char* end = nullptr;
            e.ms = std::strtol(first.c_str(), &end, 10);
            if (*end || !(words >> jid >> kind >> e.index >> e.value) ||
                (kind != "axis" && kind != "button") || e.index < 0) {
                badLine(path, lineNumber, line);
                continue;
            }
            e.isAxis = kind == "axis";
            if (jid == id) _events.push_back(e);
        }
        std::stable_sort(_events.begin(), _events.end(),
                         [](const ScriptEvent& a, const ScriptEvent& b) { return a.ms < b.ms; });
    }

    bool notWorking() const override { return !_working; }
    std::string getName() const override { return _name; }
    int getNumAxes() const override { return int(_axes.size()); }
    int getNumButtons() const override { return _numButtons; }

    void read(int* buttons, float* axes) override
    {
        const long now = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - _start)
                                  .count());
        for (; _next < _events.size() && _events[_next].ms <= now; ++_next) {
            const ScriptEvent& e = _events[_next];
            if (e.isAxis) {
                if (e.index < int(_axes.size())) _axes[e.index] = std::clamp(e.value, -1.0f, 1.0f);
            } else if (e.index < _numButtons && e.index < 32) {
                if (e.value != 0) _buttons |= 1u << e.index;
                else _buttons &= ~(1u << e.index);
            }
        }
        if (buttons) *buttons = int(_buttons);
        if (axes)
            for (size_t i = 0; i < _axes.size(); ++i) axes[i] = applyDeadBand(_axes[i], _deadBands[i]);
    }

    float getDeadBand(int axis) const override
    {
        return axis >= 0 && axis < int(_deadBands.size()) ? _deadBands[axis] : 0.0f;
    }
    void setDeadBand(int axis, float deadBand) override
    {
        if (axis >= 0 && axis < int(_deadBands.size())) _deadBands[axis] = deadBand;
    }

private:
    static void badLine(const std::string& path, int number, const std::string& line)
    {
        ZT_LOG(ZT_INPUT, ZT_ALERT, path << ":" << number << ": bad joystick script line: " << line);
    }

    std::chrono::steady_clock::time_point _start;
    bool _working = false;
    std::string _name;
    std::vector<float> _axes;
    std::vector<float> _deadBands;
    int _numButtons = 0;
    unsigned _buttons = 0;
    std::vector<ScriptEvent> _events;
    size_t _next = 0;
};

} // namespace

std::unique_ptr<JoystickDevice> openJoystick(int id)
{
    const char* script = std::getenv("ZT_JOYSTICK_SCRIPT");
    if (script && *script) return std::make_unique<ScriptedJoystick>(id, script);
    return std::make_unique<PlibJoystick>(id);
}

} // namespace input
} // namespace zentor
