/*
 * Runs the ovjs program as a child process with scripted joysticks and prepared answers on
 * standard input, then checks its exit status, its output and the files it leaves. A run measures
 * the dead bands, asks for a joystick movement for each control in the template, and writes one
 * js<n>.xml per working joystick into the current directory. OvjsRun holds the folders and the
 * result of one such run. Script times are divided by the timescale, so the ten seconds of
 * measurement take 500 ms at 20 and 25 ms at 400.
 */
#include <gtest/gtest.h>

#include <support/run_process.hxx>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>

#include "script_file.hxx"

namespace {

const std::string noJoystick = "Found 0 joystick(s)\nCan't find any joysticks ...\n";

// A template without controls: runs go straight from the dead-band
// measurement to the files.
const char* const noControls = "<?xml version=\"1.0\"?>\n<PropertyList/>\n";

// One run of the program in folders of its own. Files that the run should find are put in place
// before start(); result and tree() are of use only after it.
struct OvjsRun {
    zttest::TempDir work;     // the current directory of the run, where the files go
    zttest::TempDir root;     // a data root
    zttest::ProcessResult result;

    // The path below the data root where the program looks for its template. Without this call the
    // temporary root has none.
    void templateText(const std::string& text) { root.write("Input/Joysticks/template.xml", text); }

    // Runs the program to its end and fills result. Arguments given here replace the default list
    // completely, so such a caller has to name the data root itself.
    void start(const ScriptFile& script, const std::string& input,
               std::vector<std::string> args = {})
    {
        zttest::ProcessOptions options;
        // HOME is moved and OV_ROOT removed so that the settings of the user who runs the tests
        // cannot choose another data root.
        options.env = {{"ZT_JOYSTICK_SCRIPT", script.path()}, {"HOME", work.path()}};
        options.unsetEnv = {"OV_ROOT"};
        options.workingDirectory = work.path();
        options.input = input;
        // A program that waits for a movement the script never makes would otherwise hang the
        // test.
        options.timeoutMs = 8000;
        if (args.empty()) args = {"--ov-root=" + root.path()};
        result = zttest::runProcess(OVJS_PATH, args, options);
        EXPECT_FALSE(result.timedOut);
    }

    // Reads a written file into a new, empty node, so the result holds only what that file
    // contains.
    ZTSharedPtr<ZTPropertyNode> tree(const std::string& name) const
    {
        ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
        readProperties(ZTPath(work.file(name)), node);
        return node;
    }
};

// Joins the names with single spaces in the order in which the children are stored, without
// sorting. Index 0 is left out, so the first axis reads "axis" and the third "axis[2]". A node
// without children gives an empty string.
std::string childNames(const ZTSharedPtr<ZTPropertyNode>& node)
{
    std::string names;
    for (int i = 0; i < node->nChildren(); ++i)
        names += (names.empty() ? "" : " ") + node->getChild(i)->getDisplayName(true);
    return names;
}

TEST(ovjs, NoJoystickFails)
{
    ScriptFile script("# nothing declared\n");
    zttest::ProcessOptions plib, scripted;
    plib.unsetEnv = {"ZT_JOYSTICK_SCRIPT"};
    scripted.env = {{"ZT_JOYSTICK_SCRIPT", script.path()}};
    for (const auto& options : {plib, scripted}) {
        // Needs no input: the program gives up before its first prompt.
        auto r = zttest::runProcess(OVJS_PATH, {}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, noJoystick);
    }
}

TEST(ovjs, CommandLine)
{
    const std::string usage = "Usage:\n  --help\t\t\tShow this help\n";
    // Options take effect from left to right. --help ends the run at once, so a bad option after
    // it goes unnoticed, and --ov-root without its equals sign is unknown even when --help
    // follows. A root alone is accepted, and the run then ends for lack of a joystick.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"--help"}, usage, 0},
        {{"--ov-root=/x", "--help"}, usage, 0},
        {{"--ov-root=/x"}, noJoystick, 1},
        {{"--bogus"}, "Unknown option \"--bogus\"\n", 1},
        {{"--help", "--bogus"}, usage, 0},
        {{"--ov-root", "--help"}, "Unknown option \"--ov-root\"\n", 1},
    };
    ScriptFile script("");
    zttest::ProcessOptions options;
    options.env = {{"ZT_JOYSTICK_SCRIPT", script.path()}};
    for (const Case& c : cases) {
        auto r = zttest::runProcess(OVJS_PATH, c.args, options);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
}

// The whole dialogue over the shipped template: six axes, seven buttons.
// The time line runs 20 times faster; answers come as the program asks.
TEST(ovjs, AssignsTheTemplateControlsAndWritesTheFile)
{
    // Each event falls due after the program has asked for the control it answers; the last, at
    // 40000, comes after 2000 ms, well within the timeout of 8000 ms. What counts as a movement is
    // the change and not the position: axis 0 has stood at 0.8 since 12000, and its return to 0 at
    // 32000 skips a button.
    ScriptFile script("timescale 20\n"
                      "joystick 0 4 4 Test Stick\n"
                      // the dead-band measurement, from 0 to 10000
                      "2000 0 axis 0 -0.05\n4000 0 axis 0 0.03\n6000 0 axis 0 0\n"
                      "3000 0 axis 1 0.1\n5000 0 axis 1 0\n"
                      // axes
                      "12000 0 axis 0 0.8\n"  // aileron: axis 0, y
                      "14000 0 axis 1 -0.9\n" // elevator: axis 1, ?, n
                      "16000 0 axis 2 -0.7\n" //   then axis 2 (negative), y
                      "18000 0 click 3\n"     // rudder: skipped, n
                      "20000 0 axis 3 0.6\n"  //   then axis 3, y
                      "22000 0 click 0\n"     // throttle: skipped, y
                      "24000 0 click 0\n"     // left brake: skipped, y
                      "26000 0 click 0\n"     // right brake: skipped, y
                      // buttons
                      "28000 0 click 1\n"     // brakes: button 1, y
                      "30000 0 click 2\n"     // elevator trim down: button 2, y
                      "32000 0 axis 0 0\n"    // elevator trim up: skipped, y
                      "34000 0 click 1\n"     // flaps up: button 1 again, y
                      "36000 0 axis 1 0\n"    // flaps down: skipped, y
                      "38000 0 click 0\n"     // next view: button 0, y
                      "40000 0 axis 2 0\n");  // cockpit view: skipped, y
    OvjsRun run;
    // The two empty lines start the measurement and the assignment. "maybe" is neither yes nor no,
    // so the same question is put again; "n" asks for the same control once more. A skipped
    // control has to be confirmed too, so it also uses up an answer.
    run.start(script, "\n\ny\nmaybe\nn\ny\nn\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\n",
              {"--ov-root=" ZT_DATA_DIR});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    const std::string& out = run.result.out;
    // Each piece is searched for on its own, so their order is checked only within a piece. The
    // measured dead band is the largest distance from zero: axis 0 went to -0.05 and 0.03, which
    // gives 0.05.
    for (const char* expected : {
             "Found 1 joystick(s)\n\nNow measuring the dead band",
             "Press enter to continue.\n\n - 9 - 8 - 7 - 6 - 5 - 4 - 3 - 2 - 1 - 0\n\n"
             "Joystick 0, axis 0: 0.050000\nJoystick 0, axis 1: 0.100000\n"
             "Joystick 0, axis 2: 0.000000\nJoystick 0, axis 3: 0.000000\n\n"
             "Dead band calibration finished. Press enter to start control assignment.\n"
             "Joystick #0 \"Test Stick\" has 4 axes\n"
             "Move the control you wish to use for aileron right\n"
             "Pressing a button skips this axis\n\n"
             "Assigned axis 0 on joystick 0 to control aileron\n"
             "Is this correct? (y/n) $ \n",
             "Assigned axis 1 on joystick 0 to control elevator\n"
             "Is this correct? (y/n) $ Is this correct? (y/n) $ \n"
             "Move the control you wish to use for elevator forward\n",
             "Move the control you wish to use for rudder right\n"
             "Pressing a button skips this axis\nSkipping control\n"
             "Is this correct? (y/n) $ \n"
             "Move the control you wish to use for rudder right\n",
             "Press the button you wish to use for brakes\n"
             "Moving a joystick axis skips this button\n\n"
             "Assigned button 1 on joystick 0 to control brakes\n",
             "Assigned button 0 on joystick 0 to control next view\n",
             "Is this correct? (y/n) $ \n"
             "Your joystick settings are in js0.xml.\n"
             "Check and edit as desired. Once you are happy,\n"
             "move relevant js<n>.xml files to $OV_ROOT/Input/Joysticks/ (if you didn't use\n"
             "an attached controller, you don't need to move the corresponding file)\n"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n--- in ---\n" << out;
    }
    // The closing line is 71 characters long with its line break; comparing the end of the output
    // shows that nothing follows it. The number has to change with the text.
    EXPECT_EQ(out.substr(out.size() - 71),
              "an attached controller, you don't need to move the corresponding file)\n");

    EXPECT_EQ(run.work.listing(), "js0.xml");
    // Axis 1 is absent because its assignment to the elevator was answered with n, and skipped
    // controls leave no node either.
    auto js0 = run.tree("js0.xml");
    // In the order of assignment; button 0, written after button 1, keeps its index.
    EXPECT_EQ(childNames(js0), "axis axis[2] axis[3] button[1] button[2] button name");
    EXPECT_EQ(js0->getStringValue("name"), "Test Stick");

    struct Axis {
        int index;
        const char* desc;
        double deadBand, factor;
        const char* property;
    } axes[] = {
        {0, "aileron", 0.05, 1, "/controls/flight/aileron"},
        {2, "elevator", 0, -1, "/controls/flight/elevator"},
        {3, "rudder", 0, 1, "/controls/flight/rudder"},
    };
    // The factor carries the direction of the movement: axis 2 was moved to -0.7 for the elevator
    // and gets -1, the others were moved upwards and get 1.
    for (const Axis& a : axes) {
        const ZTPropertyNode* axis = js0->getChild("axis", a.index);
        // Stops the test here, since the pointer is used in the lines below.
        ASSERT_NE(axis, nullptr) << a.index;
        EXPECT_EQ(axis->getStringValue("desc"), a.desc);
        // An exact comparison: the file has to hold a number that reads back as the double 0.05. A
        // float 0.05 written with all its digits would differ.
        EXPECT_EQ(axis->getDoubleValue("dead-band"), a.deadBand) << a.desc;
        EXPECT_EQ(axis->getDoubleValue("binding/factor"), a.factor) << a.desc;
        EXPECT_EQ(axis->getStringValue("binding/property"), a.property);
        EXPECT_EQ(axis->getStringValue("binding/command"), "property-scale");
        // The getters above convert, so the stored types need checks of their own.
        EXPECT_EQ(axis->getNode("dead-band")->getType(), ZTPropertyType::DOUBLE) << a.desc;
        EXPECT_EQ(axis->getNode("binding/factor")->getType(), ZTPropertyType::DOUBLE) << a.desc;
    }
    EXPECT_EQ(js0->getNode("name")->getType(), ZTPropertyType::STRING);
    EXPECT_EQ(js0->getStringValue("button[0]/desc"), "next view");
    EXPECT_EQ(js0->getStringValue("button[2]/desc"), "elevator trim down");
    // Assigned twice: one node, the second copy merged over the first.
    EXPECT_EQ(js0->getStringValue("button[1]/desc"), "flaps up");
    // Button 1 was first given to the brakes and later to flaps up; description and property come
    // from the later assignment.
    EXPECT_EQ(js0->getStringValue("button[1]/binding/property"), "/controls/flight/flaps");
    EXPECT_NE(js0->getNode("button[1]/mod-up"), nullptr);
}

TEST(ovjs, SummaryNamesEveryWorkingJoystick)
{
    // One name stands alone, two are joined by "and", and with three a comma separates the first
    // two. Index gaps are kept: joysticks 0 and 2 give js0.xml and js2.xml.
    struct Case {
        const char* sticks;
        const char* summary;
        const char* files;
    } cases[] = {
        {"joystick 3 2 2 Only\n", "js3.xml.", "js3.xml"},
        {"joystick 0 1 1 A\njoystick 2 1 1 C\n", "js0.xml and js2.xml.", "js0.xml js2.xml"},
        {"joystick 0 1 1 A\njoystick 1 1 1 B\njoystick 2 1 1 C\n",
         "js0.xml, js1.xml and js2.xml.", "js0.xml js1.xml js2.xml"},
    };
    for (const Case& c : cases) {
        ScriptFile script(std::string("timescale 400\n") + c.sticks);
        OvjsRun run;
        run.templateText(noControls);
        // Two empty lines are enough, because a template without controls asks no questions.
        run.start(script, "\n\n");
        EXPECT_EQ(run.result.status, 0) << c.files;
        EXPECT_NE(run.result.out.find(std::string("Your joystick settings are in ") + c.summary + "\n"),
                  std::string::npos)
            << run.result.out;
        EXPECT_EQ(run.work.listing(), c.files);
        // Takes the last name of the list. With a single name rfind finds no space and returns
        // npos; adding 1 wraps it to 0, so the whole string is used.
        auto last = run.tree(std::string(c.files).substr(std::string(c.files).rfind(' ') + 1));
        EXPECT_EQ(childNames(last), "name");
    }
}

TEST(ovjs, EndOfInputLeavesExistingFilesAlone)
{
    // At this timescale the measurement ends after 25 ms and the axis moves after 100 and 200 ms.
    // The first movement leads to the first question, the second to the one that follows the
    // answer n.
    ScriptFile script("timescale 400\n"
                      "joystick 0 2 2 Stick\n"
                      "40000 0 axis 0 0.8\n"
                      "80000 0 axis 0 -0.8\n");
    struct Case {
        const char* what;
        const char* input;
        bool measures; // whether the dead-band measurement runs
    } cases[] = {
        {"before the measurement", "", false},
        {"after the measurement", "\n", true},
        {"at the first question", "\n\n", true},
        {"after an answer that is no", "\n\nn\n", true},
    };
    // Wherever the input ends, the run must fail with a message and leave the old file as it was,
    // which means that nothing may be written before the last answer is in.
    for (const Case& c : cases) {
        OvjsRun run;
        run.templateText("<PropertyList><axis><desc>aileron</desc></axis></PropertyList>");
        run.work.write("js0.xml", "old settings\n");
        run.start(script, c.input);
        EXPECT_EQ(run.result.status, 1) << c.what;
        // " - 9" opens the countdown, so finding it shows that the measurement has begun.
        EXPECT_EQ(run.result.out.find(" - 9") != std::string::npos, c.measures) << c.what;
        EXPECT_EQ(run.result.out.find("Your joystick settings"), std::string::npos) << c.what;
        EXPECT_NE(run.result.err.find("standard input ended"), std::string::npos) << c.what;
        EXPECT_EQ(run.work.read("js0.xml"), "old settings\n") << c.what;
        EXPECT_EQ(run.work.listing(), "js0.xml") << c.what;
    }
}

TEST(ovjs, InterruptedRunLeavesExistingFilesAlone)
{
    // The measurement lasts about 500 ms here, so an interrupt at 200 ms falls inside it and one
    // at 800 ms after it. No event is scripted, so the second case is still waiting for a
    // movement.
    ScriptFile script("timescale 20\njoystick 0 2 2 Stick\n");
    struct Case {
        const char* what;
        int afterMs;
        const char* input;
    } cases[] = {
        {"during the measurement", 200, "\n"},
        {"waiting for a control", 800, "\n\n"},
    };
    for (const Case& c : cases) {
        OvjsRun run;
        run.templateText("<PropertyList><axis><desc>aileron</desc></axis></PropertyList>");
        run.work.write("js0.xml", "old settings\n");
        // Set up by hand because OvjsRun::start() offers no interrupt.
        zttest::ProcessOptions options;
        options.env = {{"ZT_JOYSTICK_SCRIPT", script.path()}};
        options.workingDirectory = run.work.path();
        options.input = c.input;
        options.interruptAfterMs = c.afterMs;
        auto r = zttest::runProcess(OVJS_PATH, {"--ov-root=" + run.root.path()}, options);
        // The process has to die from the signal itself, not catch it and exit with a status.
        EXPECT_EQ(r.signal, SIGINT) << c.what;
        EXPECT_EQ(run.work.read("js0.xml"), "old settings\n") << c.what;
        EXPECT_EQ(run.work.listing(), "js0.xml") << c.what;
    }
}

TEST(ovjs, FailedWriteIsReportedAndOthersAreWritten)
{
    // The listing names the blocking directory as well, so js0.xml appears in files although
    // nothing was saved there.
    struct Case {
        const char* what;
        const char* sticks;
        const char* blocked; // a directory where a file should go
        const char* summary; // whole lines of standard output
        const char* files;
    } cases[] = {
        {"one of two", "joystick 0 1 1 A\njoystick 2 1 1 C\n", "js0.xml",
         "Your joystick settings are in js2.xml.\n"
         "Nothing was saved in js0.xml: Cannot write file\n",
         "js0.xml js2.xml"},
        {"the only one", "joystick 1 1 1 B\n", "js1.xml",
         "Your joystick settings were not saved.\n"
         "Nothing was saved in js1.xml: Cannot write file\n",
         "js1.xml"},
    };
    for (const Case& c : cases) {
        ScriptFile script(std::string("timescale 400\n") + c.sticks);
        OvjsRun run;
        run.templateText(noControls);
        std::filesystem::create_directory(run.work.file(c.blocked)); // cannot be replaced by a file
        run.start(script, "\n\n");
        // One failed file is enough for status 1, even when another was saved.
        EXPECT_EQ(run.result.status, 1) << c.what;
        // The leading line break and the words after the summary pin it to whole lines with
        // nothing in between.
        EXPECT_NE(run.result.out.find(std::string("\n") + c.summary + "Check and edit"), std::string::npos)
            << c.what << "\n" << run.result.out;
        EXPECT_TRUE(std::filesystem::is_directory(run.work.file(c.blocked))) << c.what;
        EXPECT_EQ(run.work.listing(), c.files) << c.what;
    }
    // Repeats the first case to look into the file that could be written: it must hold its own
    // joystick's name, undisturbed by the failure before it.
    ScriptFile script("timescale 400\njoystick 0 1 1 A\njoystick 2 1 1 C\n");
    OvjsRun run;
    run.templateText(noControls);
    std::filesystem::create_directory(run.work.file("js0.xml"));
    run.start(script, "\n\n");
    EXPECT_EQ(run.tree("js2.xml")->getStringValue("name"), "C");
}

// Without --ov-root, ~/.ovfsrc or OV_ROOT the template comes from the data
// folder beside the working directory.
TEST(ovjs, FallbackRootIsTheDataFolderBesideTheWorkingDirectory)
{
    // The button is down from time 0, before the measurement, and still counts when the assignment
    // asks for one.
    ScriptFile script("timescale 400\njoystick 0 1 2 Stick\n0 0 button 1 1\n");
    zttest::TempDir base;
    base.write("data/Input/Joysticks/template.xml",
               "<PropertyList><button><desc>found by the fallback</desc></button></PropertyList>");
    // Written only so that the folder run exists beside data and can serve as the working
    // directory.
    base.write("run/.keep", "");
    zttest::ProcessOptions options;
    // HOME points to a folder without .ovfsrc, which leaves the fallback as the only source of a
    // root.
    options.env = {{"ZT_JOYSTICK_SCRIPT", script.path()}, {"HOME", base.path()}};
    options.unsetEnv = {"OV_ROOT"};
    options.workingDirectory = base.file("run");
    // Two empty lines for the prompts, then y for the single button of the template.
    options.input = "\n\ny\n";
    options.timeoutMs = 8000;
    auto r = zttest::runProcess(OVJS_PATH, {}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Assigned button 1 on joystick 0 to control found by the fallback\n"),
              std::string::npos)
        << r.out;
}

// A template that cannot be read does not stop the run: the files are still written, with the
// joystick's name alone, and the status tells of the failure.
TEST(ovjs, UnreadableTemplateWritesNamesOnlyAndFails)
{
    ScriptFile script("timescale 400\njoystick 1 2 2 Stick One\n");
    struct Case {
        const char* what;
        const char* text; // null: no template file
        const char* message;
    } cases[] = {
        {"missing", nullptr, "Failed to open file"},
        {"malformed", "<PropertyList><axis></PropertyList>", "template.xml"},
    };
    for (const Case& c : cases) {
        OvjsRun run;
        // With a null text the root stays empty, which makes the missing case.
        if (c.text) run.templateText(c.text);
        run.start(script, "\n\n");
        EXPECT_EQ(run.result.status, 1) << c.what;
        EXPECT_NE(run.result.out.find(c.message), std::string::npos) << c.what << run.result.out;
        // Without a usable template no control may be asked for.
        EXPECT_EQ(run.result.out.find("Move the control"), std::string::npos) << c.what;
        auto js1 = run.tree("js1.xml");
        EXPECT_EQ(childNames(js1), "name") << c.what;
        EXPECT_EQ(js1->getStringValue("name"), "Stick One");
    }
}

} // namespace
