#include <gtest/gtest.h>

#include <support/run_process.hxx>

#include "script_file.hxx"

namespace {

std::string notDetected(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i) s += "Joystick " + std::to_string(i) + " not detected\n";
    return s;
}

TEST(joyscan, NoJoystickListsEightAndFails)
{
    // Once through the device library (no joystick on this machine), once
    // through an empty script.
    ScriptFile script("# no joystick\n");
    zttest::ProcessOptions plib, scripted;
    plib.unsetEnv = {"ZT_JOYSTICK_SCRIPT"};
    scripted.env = {{"ZT_JOYSTICK_SCRIPT", script.path()}};
    for (const auto& options : {plib, scripted}) {
        auto r = zttest::runProcess(JOYSCAN_PATH, {}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Joystick test program.\n~~~~~~~~~~~~~~~~~~~~~~\n" + notDetected(0, 7));
    }
}

TEST(joyscan, ShowsLiveTableForScriptedStick)
{
    ScriptFile script("joystick 1 3 8 Scripted Stick\n"
                      "0 1 axis 0 -0.5\n"
                      "0 1 axis 2 1\n"
                      "0 1 button 0 1\n"
                      "0 1 button 4 1\n");
    zttest::ProcessOptions options;
    options.env = {{"ZT_JOYSTICK_SCRIPT", script.path()}};
    options.interruptAfterMs = 300;
    auto r = zttest::runProcess(JOYSCAN_PATH, {}, options);
    EXPECT_EQ(r.signal, SIGINT);
    const std::string header = "Joystick test program.\n~~~~~~~~~~~~~~~~~~~~~~\n" +
                               notDetected(0, 0) + "Joystick 1: \"Scripted Stick\"\n" +
                               notDetected(2, 7) +
                               "+--------------------JS.1----------------------+\n"
                               "| Btns Ax:0 Ax:1 Ax:2                          |\n"
                               "+----------------------------------------------+\n";
    ASSERT_EQ(r.out.substr(0, header.size()), header);
    const std::string line = "| 0011 -0.5 +0.0 +1.0   .    .    .    .    .  |\r";
    EXPECT_EQ(r.out.substr(header.size(), line.size()), line);
    EXPECT_EQ((r.out.size() - header.size()) % line.size(), 0u);
}

} // namespace
