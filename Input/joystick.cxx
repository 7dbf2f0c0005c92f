/*
 * Implements the joystick device interface twice: PlibJoystick forwards to a PLIB device, and
 * ScriptedJoystick plays back timed events from a text file. openJoystick picks between them by
 * the environment variable that scriptPath reads. readScript parses the file when a joystick is
 * opened, and ScriptedJoystick::read later applies the events that have come due since the
 * previous read. JoystickClock and the scripted joysticks both convert time through timeLineMSec,
 * so a script's time scale speeds up timed steps and events alike.
 */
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
    // With a dead band of 0.2, a value of 0.6 becomes (0.6 - 0.2) / 0.8 = 0.5, and 1 stays 1.
    return sign * (std::fabs(value) - deadBand) / (1 - deadBand);
}

// Milliseconds on a time line running `scale` times faster than real time.
double timeLineMSec(std::chrono::steady_clock::time_point since, double scale)
{
    const std::chrono::duration<double, std::milli> real = std::chrono::steady_clock::now() - since;
    return real.count() * scale;
}

class PlibJoystick : public JoystickDevice {
public:
    explicit PlibJoystick(int id)
    {
        static std::once_flag initialised;
        // jsInit has to run before the first jsJoystick is made, and once is enough for the
        // process, so _js is set after this call and not in an initialiser list.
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
    enum Kind { Axis, Button, Click };
    long ms;
    Kind kind;
    int index;
    float value;
};

// What a script says about one joystick (id -1: about none), and its time scale.
struct Script {
    double timeScale = 1;
    bool declared = false;
    std::string name;
    int numAxes = 0;
    int numButtons = 0;
    std::vector<ScriptEvent> events; // in time order
};

void badLine(const std::string& path, int number, const std::string& line)
{
    ZT_LOG(ZT_INPUT, ZT_ALERT, path << ":" << number << ": bad joystick script line: " << line);
}

// Collects the time scale and what concerns joystick id. A malformed line is logged and skipped
// while the rest still counts. A file that cannot be opened yields the defaults, where declared is
// false, so the joystick reports itself as not working.
Script readScript(const std::string& path, int id)
{
    Script script;
    std::ifstream in(path);
    if (!in) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "Cannot open joystick script " << path);
        return script;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string text = line.substr(0, line.find('#'));
        std::istringstream words(text);
        std::string first;
        if (!(words >> first)) continue;
        if (first == "timescale") {
            double scale = 0;
            if (!(words >> scale) || !(scale > 0) || !std::isfinite(scale)) {
                badLine(path, lineNumber, line);
                continue;
            }
            script.timeScale = scale;
            continue;
        }
        if (first == "joystick") {
            int jid, axes, buttons;
            std::string name;
            if (!(words >> jid >> axes >> buttons) || axes < 0 || axes > MaxAxes || buttons < 0 ||
                buttons > 32) {
                badLine(path, lineNumber, line);
                continue;
            }
            std::getline(words >> std::ws, name);
            if (jid != id) continue;
            script.declared = true;
            script.name = name;
            script.numAxes = axes;
            script.numButtons = buttons;
            continue;
        }
        ScriptEvent e{};
        int jid;
        std::string kind;
        char* end = nullptr;
        e.ms = std::strtol(first.c_str(), &end, 10);
        // An end pointer at the terminator means the whole word was a number: 500 passes, 500x is
        // rejected. The index gets no upper limit here, since the joystick line may come later in
        // the file; read drops events beyond the declared counts.
        bool ok = !*end && (words >> jid >> kind >> e.index) && e.index >= 0;
        if (ok && kind == "click") e.kind = ScriptEvent::Click;
        else if (ok && (kind == "axis" || kind == "button") && (words >> e.value))
            e.kind = kind == "axis" ? ScriptEvent::Axis : ScriptEvent::Button;
        else ok = false;
        if (!ok) {
            badLine(path, lineNumber, line);
            continue;
        }
        if (jid == id) script.events.push_back(e);
    }
    // Stable, so events with equal times keep their file order: a press followed by a release,
    // both at 100, leaves the button released. read relies on the sorting, as it stops at the
    // first event not yet due.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.ms < b.ms; });
    return script;
}

const char* scriptPath()
{
    const char* script = std::getenv("ZT_JOYSTICK_SCRIPT");
    return script && *script ? script : nullptr;
}

class ScriptedJoystick : public JoystickDevice {
public:
    // Members are initialised in declaration order: _script has to precede the vectors sized from
    // it, and _start comes after them, so parsing the file uses up no script time.
    ScriptedJoystick(int id, const std::string& path)
        : _script(readScript(path, id)), _axes(_script.numAxes, 0.0f),
          _deadBands(_script.numAxes, 0.0f), _start(std::chrono::steady_clock::now())
    {
    }

    bool notWorking() const override { return !_script.declared; }
    std::string getName() const override { return _script.name; }
    int getNumAxes() const override { return int(_axes.size()); }
    int getNumButtons() const override { return _script.numButtons; }

    void read(int* buttons, float* axes) override
    {
        const double now = timeLineMSec(_start, _script.timeScale);
        const auto& events = _script.events;
        unsigned clicks = 0;
        // _next only moves forward, so each event is handled once. A press at 100 and a release at
        // 150 go unseen between reads at 90 and 200, while a click at 100 still shows in the read
        // at 200.
        for (; _next < events.size() && events[_next].ms <= now; ++_next) {
            const ScriptEvent& e = events[_next];
            if (e.kind == ScriptEvent::Axis) {
                if (e.index < int(_axes.size())) _axes[e.index] = std::clamp(e.value, -1.0f, 1.0f);
                continue;
            }
            if (e.index >= _script.numButtons || e.index >= 32) continue;
            const unsigned bit = 1u << e.index;
            if (e.kind == ScriptEvent::Click) clicks |= bit;
            else if (e.value != 0) _buttons |= bit;
            else _buttons &= ~bit;
        }
        // Clicks are kept out of _buttons, so they are gone at the next read, while pressed
        // buttons stay until released.
        if (buttons) *buttons = int(_buttons | clicks);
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
    Script _script;
    std::vector<float> _axes;
    std::vector<float> _deadBands;
    std::chrono::steady_clock::time_point _start;
    unsigned _buttons = 0;
    size_t _next = 0;
};

} // namespace

std::unique_ptr<JoystickDevice> openJoystick(int id)
{
    if (const char* script = scriptPath()) return std::make_unique<ScriptedJoystick>(id, script);
    return std::make_unique<PlibJoystick>(id);
}

double joystickTimeScale()
{
    const char* script = scriptPath();
    return script ? readScript(script, -1).timeScale : 1.0;
}

// Fractions of a millisecond are cut off. At scale 10, 50 ms of real time give 500.
long JoystickClock::elapsedMSec() const
{
    return long(timeLineMSec(_start, _scale));
}

} // namespace input
} // namespace zentor
