/*
 * Runs the joyscan program as a child process and compares its output character by character. The
 * joysticks come from a script file named in ZT_JOYSTICK_SCRIPT. With no joystick the program ends
 * by itself with status 1; otherwise it keeps printing table rows, so scan() interrupts it after a
 * given time.
 */
#include <gtest/gtest.h>

#include <support/run_process.hxx>

#include "script_file.hxx"

namespace {

// Both ends are included: notDetected(0, 7) gives eight lines, notDetected(0, 0) one.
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

// joyscan over a script, interrupted after a while.
zttest::ProcessResult scan(const std::string& scriptText, int ms)
{
    // Has to live until runProcess returns, because the child gets only the path of the file.
    ScriptFile script(scriptText);
    zttest::ProcessOptions options;
    options.env = {{"ZT_JOYSTICK_SCRIPT", script.path()}};
    options.interruptAfterMs = ms;
    return zttest::runProcess(JOYSCAN_PATH, {}, options);
}

TEST(joyscan, ShowsLiveTableForScriptedStick)
{
    auto r = scan("joystick 1 3 8 Scripted Stick\n"
                  "0 1 axis 0 -0.5\n"
                  "0 1 axis 2 1\n"
                  "0 1 button 0 1\n"
                  "0 1 button 4 1\n",
                  300);
    // The table has no end of its own, so the run must end by the interrupt.
    EXPECT_EQ(r.signal, SIGINT);
    const std::string header = "Joystick test program.\n~~~~~~~~~~~~~~~~~~~~~~\n" +
                               notDetected(0, 0) + "Joystick 1: \"Scripted Stick\"\n" +
                               notDetected(2, 7) +
                               "+--------------------JS.1----------------------+\n"
                               "| Btns Ax:0 Ax:1 Ax:2                          |\n"
                               "+----------------------------------------------+\n";
    ASSERT_EQ(r.out.substr(0, header.size()), header);
    // Buttons 0 and 4 give 1 + 16 = 17, shown in hexadecimal as 0011. Axis 1 has no event and
    // stays at +0.0, and five dots fill the columns up to eight axes.
    const std::string line = "| 0011 -0.5 +0.0 +1.0   .    .    .    .    .  |\r";
    EXPECT_EQ(r.out.substr(header.size(), line.size()), line);
    // Rows end in a carriage return and have equal length, so a remainder would mean a row cut
    // short by the interrupt.
    EXPECT_EQ((r.out.size() - header.size()) % line.size(), 0u);
}

TEST(joyscan, WideJoysticksGetNoFiller)
{
    auto r = scan("joystick 0 8 4 Eight\n"
                  "joystick 3 10 2 Ten\n"
                  "0 0 axis 7 -1\n"
                  "0 3 axis 9 0.25\n"
                  "0 3 button 1 1\n",
                  200);
    const std::string header = "+--------------------JS.0----------------------"
                               "+--------------------JS.3----------------------+\n"
                               "| Btns Ax:0 Ax:1 Ax:2 Ax:3 Ax:4 Ax:5 Ax:6 Ax:7 "
                               "| Btns Ax:0 Ax:1 Ax:2 Ax:3 Ax:4 Ax:5 Ax:6 Ax:7 Ax:8 Ax:9 |\n"
                               "+----------------------------------------------"
                               "+----------------------------------------------+\n";
    // Eight axes fill the table, so no dots follow. Ten axes make the row ten characters wider
    // than its border. Button 1 alone is bit value 2, and 0.25, an exact tie, prints as +0.2.
    const std::string line = "| 0000 +0.0 +0.0 +0.0 +0.0 +0.0 +0.0 +0.0 -1.0 "
                             "| 0002 +0.0 +0.0 +0.0 +0.0 +0.0 +0.0 +0.0 +0.0 +0.0 +0.2 |\r";
    const size_t at = r.out.find(header);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + header.size(), line.size()), line);
}

} // namespace
