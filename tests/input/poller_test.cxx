/*
 * Drives the joystick code from script text instead of devices. A test writes a ScriptFile, names
 * it through use(), and only then opens a joystick or builds a JoystickSet, since the script is
 * found through the environment. JoystickPoller works on such a set and prints to the stream it is
 * given, so both its results and its text can be checked.
 */
#include <JoystickPoller.hxx>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "script_file.hxx"

using namespace zentor::input;

namespace {

using PollerTest = ScriptedTest;

TEST_F(PollerTest, SetCountsWorkingJoysticks)
{
    ScriptFile script("joystick 2 2 2 B\njoystick 5 1 0 C\n");
    use(script);
    JoystickSet set;
    EXPECT_EQ(set.count(), 2);
    EXPECT_EQ(set.firstId(), 2);
    EXPECT_EQ(set.lastId(), 5);
    EXPECT_TRUE(set.isWorking(5));
    EXPECT_FALSE(set.isWorking(0));
    EXPECT_EQ(set.numAxes(2), 2);
    EXPECT_EQ(set.numAxes(0), 0);

    ScriptFile none("");
    use(none);
    JoystickSet empty;
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.firstId(), -1);
    // An empty set has first id -1 but last id 0, so the ids alone do not tell that it is empty;
    // count() does.
    EXPECT_EQ(empty.lastId(), 0);
}

// Axis 0 starts at 0 and strays to -0.05 and 0.03, which gives 0.05. Axis 1 starts at 0.5 and dips
// to 0.25, which gives 0.25 although it comes back. Axis 2 moves too late and keeps 0.
TEST_F(PollerTest, DeadBandIsTheLargestDistanceFromTheFirstReading)
{
    // Ten seconds of the time line in 50 ms.
    ScriptFile script("timescale 200\n"
                      "joystick 0 3 2 Stick\n"
                      "0 0 axis 1 0.5\n"
                      "2000 0 axis 0 -0.05\n"
                      "4000 0 axis 0 0.03\n"
                      "6000 0 axis 0 0\n"
                      "3000 0 axis 1 0.25\n"
                      "5000 0 axis 1 0.5\n"
                      "400000 0 axis 2 0.9\n"); // well after the measurement
    use(script);
    JoystickSet set;
    std::ostringstream out;
    JoystickPoller poller(set, out);
    poller.measureDeadBand();
    EXPECT_EQ(out.str(), "\n - 9 - 8 - 7 - 6 - 5 - 4 - 3 - 2 - 1 - 0\n\n"
                         "Joystick 0, axis 0: 0.050000\n"
                         "Joystick 0, axis 1: 0.250000\n"
                         "Joystick 0, axis 2: 0.000000\n");
    EXPECT_FLOAT_EQ(set.get(0)->getDeadBand(0), 0.05f);
    EXPECT_FLOAT_EQ(set.get(0)->getDeadBand(1), 0.25f);
    EXPECT_FLOAT_EQ(set.get(0)->getDeadBand(2), 0.0f);
}

TEST_F(PollerTest, WaitForInputFindsTheFirstMoveOrButton)
{
    // An axis result leaves button at -1 and a button result leaves axis at -1 and positive false.
    // In the threshold case axis 0 swings by 0.2, from 0.15 to -0.05, without counting, while 0.21
    // on axis 1 does.
    struct Case {
        const char* what;
        const char* script;
        int joystick, axis, button;
        bool positive;
    } cases[] = {
        {"negative axis", "joystick 0 2 2 A\n100 0 axis 1 -0.5\n", 0, 1, -1, false},
        {"positive axis", "joystick 0 2 2 A\n100 0 axis 0 0.3\n", 0, 0, -1, true},
        {"small moves stay below the threshold",
         "joystick 0 2 2 A\n50 0 axis 0 0.15\n100 0 axis 0 -0.05\n150 0 axis 1 0.21\n", 0, 1, -1,
         true},
        {"lowest button", "joystick 0 2 8 A\n100 0 button 5 1\n100 0 button 3 1\n", 0, -1, 3,
         false},
        {"button held before the wait", "joystick 0 1 8 A\n0 0 button 7 1\n", 0, -1, 7, false},
        {"axis 0 moving with a held button wins",
         "joystick 0 2 4 A\n100 0 axis 0 -0.9\n100 0 button 2 1\n", 0, 0, -1, false},
        {"a held button wins over axis 1",
         "joystick 0 2 4 A\n100 0 axis 1 -0.9\n100 0 button 2 1\n", 0, -1, 2, false},
        {"a second joystick", "joystick 1 2 2 A\njoystick 4 2 2 B\n100 4 axis 1 0.8\n", 4, 1, -1,
         true},
        {"a click lasts one read", "joystick 0 2 2 A\n100 0 click 1\n", 0, -1, 1, false},
    };
    for (const Case& c : cases) {
        // At timescale 2 the script's 100 ms pass in 50 ms.
        ScriptFile script(std::string("timescale 2\n") + c.script);
        use(script);
        JoystickSet set;
        std::ostringstream out;
        JoystickPoller poller(set, out);
        poller.waitForInput();
        EXPECT_EQ(poller.joystick(), c.joystick) << c.what;
        EXPECT_EQ(poller.axis(), c.axis) << c.what;
        EXPECT_EQ(poller.button(), c.button) << c.what;
        EXPECT_EQ(poller.positive(), c.positive) << c.what;
    }
}

TEST_F(PollerTest, ClickIsReleasedAfterOneRead)
{
    ScriptFile script("joystick 0 1 4 A\n0 0 click 2\n0 0 button 0 1\n");
    use(script);
    auto js = openJoystick(0);
    int buttons = 0;
    float axis;
    js->read(&buttons, &axis);
    // 0x5 is bit 2 for the click plus bit 0 for the held button; the second read keeps only bit 0.
    EXPECT_EQ(buttons, 0x5);
    js->read(&buttons, &axis);
    EXPECT_EQ(buttons, 0x1);
}

} // namespace
