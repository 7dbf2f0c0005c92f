/*
 * Opens scripted joysticks inside the test process and checks their description, their state and
 * the dead band. Each test writes a script, hands it to use() and only then opens a joystick.
 */
#include <joystick.hxx>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "script_file.hxx"

using namespace zentor::input;

using ScriptedJoystickTest = ScriptedTest;

TEST_F(ScriptedJoystickTest, DeclaredJoysticksWorkAndOthersDoNot)
{
    ScriptFile script("joystick 2 3 4 Test Stick Pro\n# comment\n");
    use(script);
    // An undeclared index still yields an object, which reports that it does not work.
    EXPECT_TRUE(openJoystick(0)->notWorking());
    auto js = openJoystick(2);
    ASSERT_FALSE(js->notWorking());
    EXPECT_EQ(js->getName(), "Test Stick Pro");
    EXPECT_EQ(js->getNumAxes(), 3);
    EXPECT_EQ(js->getNumButtons(), 4);
}

TEST_F(ScriptedJoystickTest, EventsApplyAtTheirTimesAndBadLinesAreSkipped)
{
    ScriptFile script("joystick 0 2 8 Stick\n"
                      "0 0 axis 1 0.5\n"
                      "0 0 button 4 1\n"
                      "0 0 button 0 1\n"
                      "0 0 bogus 1 1\n"
                      "x 0 axis 0 1\n"
                      "0 0 axis 0 7\n"
                      "60000 0 axis 0 -1\n");
    use(script);
    auto js = openJoystick(0);
    int buttons = 0;
    float axes[2] = {};
    js->read(&buttons, axes);
    // Bits 0 and 4 are set: 1 + 16 = 0x11. The bogus line and the one with x as its time change
    // nothing.
    EXPECT_EQ(buttons, 0x11);
    EXPECT_FLOAT_EQ(axes[0], 1.0f); // clamped; the late event has not happened yet
    EXPECT_FLOAT_EQ(axes[1], 0.5f);
}

TEST_F(ScriptedJoystickTest, DeadBandZeroesSmallValues)
{
    ScriptFile script("joystick 0 2 0 Stick\n0 0 axis 0 0.04\n0 0 axis 1 0.6\n");
    use(script);
    auto js = openJoystick(0);
    js->setDeadBand(0, 0.05f);
    js->setDeadBand(1, 0.2f);
    float axes[2];
    js->read(nullptr, axes);
    EXPECT_FLOAT_EQ(axes[0], 0.0f);
    // Outside the dead band the rest of the range is stretched to reach 1 again: (0.6 - 0.2) / (1
    // - 0.2) = 0.5.
    EXPECT_NEAR(axes[1], 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(js->getDeadBand(0), 0.05f);
}
