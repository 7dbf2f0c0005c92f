// joyscan: the live state of every attached joystick, one line rewritten in place.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "joystick.hxx"

using zentor::input::JoystickDevice;

// Prints a header with one column group per working joystick, then keeps polling those joysticks
// and rewriting a single status line until the process is stopped from outside. The working array
// is filled once at the start and steers every later loop, so header and values cover the same
// joysticks. Returns 1 when no joystick works.
int main()
{
    std::unique_ptr<JoystickDevice> js[zentor::input::MaxJoysticks];
    bool working[zentor::input::MaxJoysticks];
    bool any = false;

    std::printf("Joystick test program.\n");
    std::printf("~~~~~~~~~~~~~~~~~~~~~~\n");
    for (int i = 0; i < zentor::input::MaxJoysticks; ++i) {
        js[i] = zentor::input::openJoystick(i);
        working[i] = !js[i]->notWorking();
        if (working[i]) {
            std::printf("Joystick %i: \"%s\"\n", i, js[i]->getName().c_str());
            any = true;
        } else {
            std::printf("Joystick %i not detected\n", i);
        }
    }
    if (!any) {
        std::fflush(stdout);
        return 1;
    }

    for (int i = 0; i < zentor::input::MaxJoysticks; ++i)
        if (working[i]) std::printf("+--------------------JS.%d----------------------", i);
    std::printf("+\n");
    for (int i = 0; i < zentor::input::MaxJoysticks; ++i) {
        if (!working[i]) continue;
        if (js[i]->notWorking()) {
            std::printf("|           ~~~ Not Detected ~~~             ");
            continue;
        }
        std::printf("| Btns ");
        const int axes = js[i]->getNumAxes();
        for (int a = 0; a < axes; ++a) std::printf("Ax:%1d ", a);
        // Pads to eight axis columns of five characters: a joystick with 2 axes gets six blank
        // ones.
        for (int a = axes; a < 8; ++a) std::printf("     ");
    }
    std::printf("|\n");
    for (int i = 0; i < zentor::input::MaxJoysticks; ++i)
        if (working[i]) std::printf("+----------------------------------------------");
    std::printf("+\n");

    std::vector<float> values[zentor::input::MaxJoysticks];
    // At least one element, so that data() gives read a real buffer even for a joystick without
    // axes.
    for (int i = 0; i < zentor::input::MaxJoysticks; ++i)
        if (working[i]) values[i].resize(std::max(js[i]->getNumAxes(), 1));

    for (;;) {
        for (int i = 0; i < zentor::input::MaxJoysticks; ++i) {
            if (!working[i]) continue;
            if (js[i]->notWorking()) {
                std::printf("|  .   .   .   .   .   .   .   .   .   .   . ");
                continue;
            }
            int buttons = 0;
            js[i]->read(&buttons, values[i].data());
            // Button bits in hexadecimal: buttons 0 and 3 held give 1 + 8 = 9, shown as 0009.
            std::printf("| %04x ", unsigned(buttons));
            const int axes = js[i]->getNumAxes();
            for (int a = 0; a < axes; ++a) std::printf("%+.1f ", values[i][a]);
            for (int a = axes; a < 8; ++a) std::printf("  .  ");
        }
        // The carriage return goes back to the start of the line, so the next pass overwrites this
        // one. As no newline is sent, the flush is needed to make the text appear.
        std::printf("|\r");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
