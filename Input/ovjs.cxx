// ovjs: finds out which axes and buttons of the attached joysticks the user
// wants for the controls of the joystick template, and writes one
// configuration file per joystick ("js<id>.xml") in the current directory.
//
// Exit status: 0 after --help and after a completed run; 1 for an unknown
// option, when no joystick works, when standard input ends before the
// dialogue is done (nothing is written then), when the template cannot be
// read or when a configuration file cannot be written. Files are replaced
// only once they are written completely.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/exception.hxx>

#include "JoystickPoller.hxx"
#include "ovroot.hxx"

using namespace zentor::input;

namespace {

// Standard input ended while the dialogue still needed an answer.
struct InputEnded {};

void waitForEnter()
{
    std::cin.ignore(1024, '\n');
    // ignore() only marks the end of input; with nothing read there is no
    // line, and nobody left to press enter.
    if (!std::cin || (std::cin.eof() && std::cin.gcount() == 0)) throw InputEnded();
}

bool askYesNo()
{
    for (;;) {
        std::cout << "Is this correct? (y/n) $ " << std::flush;
        char answer = 0;
        if (!(std::cin >> answer)) throw InputEnded();
        std::cin.ignore(256, '\n');
        if (answer == 'y') return true;
        if (answer == 'n') return false;
    }
}

// The double a user reads in the file for a measured float: 0.05f is written
// as 0.05, not 0.05000000074505806.
double asWritten(float value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

std::string fileName(int id)
{
    char name[32];
    std::snprintf(name, sizeof name, "js%i.xml", id);
    return name;
}

struct Control {
    ZTPropertyNode* node;
    std::string desc;
    std::string direction;
};

std::vector<Control> controls(ZTPropertyNode* templ, const char* kind)
{
    std::vector<Control> result;
    for (const auto& node : templ->getChildren(kind))
        result.push_back({node.get(), node->getStringValue("desc", ""),
                          node->getStringValue("direction", "")});
    return result;
}

class Configurator {
public:
    Configurator(JoystickSet& set, JoystickPoller& poller) : _set(set), _poller(poller)
    {
        for (int id = 0; id < MaxJoysticks; ++id)
            if (_set.isWorking(id)) _trees[id] = new ZTPropertyNode;
    }

    // Asks for every axis of the template in turn.
    void assignAxes(ZTPropertyNode* templ)
    {
        for (const Control& control : controls(templ, "axis"))
            assign(control, "Move the control you wish to use for " + control.desc + " " +
                                control.direction + "\nPressing a button skips this axis",
                   "axis", [this](int id, int axis, ZTPropertyNode* node) {
                       node->setDoubleValue("dead-band", asWritten(_set.get(id)->getDeadBand(axis)));
                       node->setDoubleValue("binding/factor", _poller.positive() ? 1.0 : -1.0);
                   });
    }

    // Asks for every button of the template in turn.
    void assignButtons(ZTPropertyNode* templ)
    {
        for (const Control& control : controls(templ, "button"))
            assign(control,
                   "Press the button you wish to use for " + control.desc +
                       "\nMoving a joystick axis skips this button",
                   "button", [](int, int, ZTPropertyNode*) {});
    }

    // Writes every joystick's file, then names the files written and, each on
    // a line of its own, those that could not be (the file it would have
    // replaced is left as it was); false when one could not be written.
    bool writeFiles()
    {
        std::vector<int> saved;
        std::vector<std::string> failures;
        for (int id = 0; id < MaxJoysticks; ++id) {
            if (!_set.isWorking(id)) continue;
            _trees[id]->setStringValue("name", _set.get(id)->getName());
            try {
                writeProperties(ZTPath(fileName(id)), _trees[id].get(), true, ZTPropertyNode::ARCHIVE);
                saved.push_back(id);
            } catch (const zt_throwable& e) {
                failures.push_back("Nothing was saved in " + fileName(id) + ": " + e.getMessage());
            }
        }

        if (saved.empty()) {
            std::cout << "Your joystick settings were not saved." << std::endl;
        } else {
            std::cout << "Your joystick settings are in ";
            for (size_t i = 0; i < saved.size(); ++i) {
                std::cout << fileName(saved[i]);
                if (i + 2 < saved.size()) std::cout << ", ";
                else if (i + 2 == saved.size()) std::cout << " and ";
            }
            std::cout << "." << std::endl;
        }
        for (const std::string& failure : failures) std::cout << failure << std::endl;
        return failures.empty();
    }

private:
    // Asks until the user confirms an assignment of the wanted kind ("axis"
    // or "button") or a skip, and copies the control into the joystick's
    // tree; `finish` completes a confirmed node (joystick, number, node).
    template <typename Finish>
    void assign(const Control& control, const std::string& prompt, const char* kind, Finish finish)
    {
        const bool wantAxis = std::string(kind) == "axis";
        for (bool decided = false; !decided;) {
            std::cout << prompt << std::endl;
            _poller.waitForInput();
            const int number = wantAxis ? _poller.axis() : _poller.button();
            if (number < 0) {
                std::cout << "Skipping control" << std::endl;
                decided = askYesNo();
            } else {
                const int id = _poller.joystick();
                std::cout << std::endl;
                std::cout << "Assigned " << kind << " " << number << " on joystick " << id
                          << " to control " << control.desc << std::endl;
                decided = askYesNo();
                if (decided) {
                    ZTPropertyNode* node = _trees[id]->getChild(kind, number, true);
                    copyProperties(control.node, node);
                    finish(id, number, node);
                }
            }
            std::cout << std::endl;
        }
    }

    JoystickSet& _set;
    JoystickPoller& _poller;
    ZTSharedPtr<ZTPropertyNode> _trees[MaxJoysticks];
};

int run(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help") {
            std::cout << "Usage:" << std::endl;
            std::cout << "  --help\t\t\tShow this help" << std::endl;
            return 0;
        }
        if (argument.compare(0, 10, "--ov-root=") == 0) continue;
        std::cout << "Unknown option \"" << argument << "\"" << std::endl;
        return 1;
    }

    JoystickSet set;
    JoystickPoller poller(set, std::cout);

    std::cout << "Found " << set.count() << " joystick(s)" << std::endl;
    if (set.count() == 0) {
        std::cout << "Can't find any joysticks ..." << std::endl;
        return 1;
    }

    std::cout << std::endl
              << "Now measuring the dead band of your joystick. The dead band is the area " << std::endl
              << "where the joystick is centered and should not generate any input. Move all " << std::endl
              << "axes around in this dead zone during the ten seconds this test will take." << std::endl
              << "Press enter to continue." << std::endl;
    waitForEnter();
    poller.measureDeadBand();
    std::cout << std::endl
              << "Dead band calibration finished. Press enter to start control assignment." << std::endl;
    waitForEnter();

    for (int id = 0; id < MaxJoysticks; ++id)
        if (set.isWorking(id))
            std::cout << "Joystick #" << id << " \"" << set.get(id)->getName() << "\" has "
                      << set.numAxes(id) << " axes" << std::endl;
    Configurator configurator(set, poller);

    bool ok = true;
    ZTSharedPtr<ZTPropertyNode> templ(new ZTPropertyNode);
    ZTPath templatePath(getOVRoot(argc, argv));
    templatePath.append("Input/Joysticks/template.xml");
    try {
        readProperties(templatePath, templ);
    } catch (const zt_throwable& e) {
        std::cout << e.getFormattedMessage();
        templ = new ZTPropertyNode;
        ok = false;
    }

    configurator.assignAxes(templ.get());
    configurator.assignButtons(templ.get());
    ok = configurator.writeFiles() && ok;

    std::cout << "Check and edit as desired. Once you are happy," << std::endl
              << "move relevant js<n>.xml files to $OV_ROOT/Input/Joysticks/ (if you didn't use" << std::endl
              << "an attached controller, you don't need to move the corresponding file)" << std::endl;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const InputEnded&) {
        std::cout << std::endl;
        std::cerr << "ovjs: standard input ended; no configuration file was written" << std::endl;
        return 1;
    }
}
