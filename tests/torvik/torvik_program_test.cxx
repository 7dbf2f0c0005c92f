// The torvik and torvik-proptest programs, run as child processes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.hxx"

namespace {

// The programs come from the build tree, the aircraft from the data directory and the broken
// descriptions from the test data, so both programs must be built before these tests run.
const std::string kTorvik = std::string(ZT_BINARY_DIR) + "/FDM/Torvik/torvik";
const std::string kPropTest = std::string(ZT_BINARY_DIR) + "/FDM/Torvik/torvik-proptest";
const std::string kTrainer = std::string(ZT_DATA_DIR) + "/Aircraft/Kestrel/kestrel.xml";

std::string fixture(const char* name) { return std::string(ZT_TEST_DATA_DIR) + "/torvik/" + name; }

zttest::ProcessResult torvik(const std::vector<std::string>& args)
{
    return zttest::runProcess(kTorvik, args);
}

// A last line without a newline still counts as a line, and a final newline adds no empty one; the
// line counts below depend on both.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Compared verbatim, including the blank after the colon.
const char* const kUsageFirst = "Usage: \n  torvik <aircraft.xml> [-g [-a meters] [-s kts] [-approach | -cruise] ]\n";

} // namespace

TEST(TorvikProgram, ReportOfTheTrainer)
{
    auto r = torvik({kTrainer});
    EXPECT_EQ(r.status, 0) << r.err;
    // The demo aircraft trims without the solver's convergence warning.
    EXPECT_FALSE(contains(r.err, "convergence problem")) << r.err;
    // rfind with start position 0 can only match at the beginning, so it returns 0 or npos. The
    // tests below use it as a starts-with check.
    EXPECT_EQ(r.out.rfind("==========================\n= Torvik solution results =\n"
                          "==========================\nIterations        : ",
                          0),
              0u);
    EXPECT_FALSE(contains(r.out, "SOLUTION FAILURE"));
    EXPECT_FALSE(contains(r.out, "nan"));
    EXPECT_TRUE(contains(r.out, "Wing MAC          : (x:"));
    EXPECT_TRUE(contains(r.out, "#wing sections: 1\n"));
    EXPECT_TRUE(contains(r.out, " Axis    z     Yaw   "));
}

TEST(TorvikProgram, LiftDragTable)
{
    auto r = torvik({kTrainer, "-g", "-a", "1000"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto l = lines(r.out);
    // One heading, 106 rows for the whole degrees from -15 to 90, and three summary lines make
    // 110, so the rows have indices 1 to 106 and the summary 107 to 109.
    ASSERT_EQ(l.size(), 1u + 106u + 3u);
    EXPECT_EQ(l[0], "aoa\tlift\tdrag");
    EXPECT_EQ(l[1].rfind("-15\t", 0), 0u);
    EXPECT_EQ(l[106].rfind("90\t", 0), 0u);
    EXPECT_EQ(l[107].rfind("# cl_max ", 0), 0u);
    EXPECT_EQ(l[108].rfind("# cd_min ", 0), 0u);
    EXPECT_EQ(l[109].rfind("# ld_max ", 0), 0u);
    EXPECT_TRUE(contains(r.err, "Setting cruise controls.\n") == false);

    // A trailing -a without a value keeps the default; -cruise announces itself.
    auto t = torvik({kTrainer, "-g", "-cruise", "-a"});
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(contains(t.err, "Setting cruise controls.\n"));
    EXPECT_EQ(lines(t.out).size(), 110u);
}

TEST(TorvikProgram, MassTable)
{
    // An extra argument after -m must change nothing.
    for (const auto& args : {std::vector<std::string>{kTrainer, "-m"},
                             std::vector<std::string>{kTrainer, "-m", "extra"}}) {
        auto r = torvik(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("id\tposx\tposy\tposz\tmass\n0\t", 0), 0u);
        // The total is printed without a closing newline, so the last line break is the one before
        // it. With a newline at the end, the substring would come out empty and the comparison
        // would fail.
        const size_t last = r.out.rfind('\n');
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(r.out.substr(last + 1, 12), "Total mass: ");
        EXPECT_NE(r.out.back(), '\n');
    }
}

TEST(TorvikProgram, DragTableAndModes)
{
    auto d = torvik({kTrainer, "-d"});
    auto dl = lines(d.out);
    // A heading, 136 speed rows starting at 15 knots and one summary line.
    ASSERT_EQ(dl.size(), 1u + 136u + 1u);
    EXPECT_EQ(dl[0], "#kts, drag");
    EXPECT_EQ(dl[1].rfind("15 ", 0), 0u);
    EXPECT_EQ(dl.back().rfind("# cd_min ", 0), 0u);

    // This mode announces the cruise controls even when -approach is given, and its error output
    // must not mention approach at all.
    auto m = torvik({kTrainer, "--min-speed", "-approach"});
    EXPECT_EQ(m.status, 0);
    EXPECT_TRUE(contains(m.err, "Setting cruise controls.\n"));
    EXPECT_FALSE(contains(m.err, "approach"));
    EXPECT_EQ(lines(m.out)[0], "aoa\tknots\tlift");

    auto v = torvik({kTrainer, "-v"});
    EXPECT_EQ(v.out.rfind("i\tdAoa\tdTail\tcl0\tcp1\n", 0), 0u);
    EXPECT_FALSE(contains(v.out, "Torvik solution results"));

    // An unknown word in the place of the mode is no error: the run succeeds and prints nothing.
    // An unknown option after -g, in contrast, brings up the usage text and status 1.
    auto other = torvik({kTrainer, "--something"});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, "");
}

TEST(TorvikProgram, TestModePrintsReportGraphAndMasses)
{
    auto r = torvik({kTrainer, "-test", "-s", "90", "-approach"});
    EXPECT_EQ(r.status, 0);
    // No -a is given, so the heading shows the default altitude of 5000 meters, while the 90 knots
    // come from -s. This table starts at -2 degrees and has an LD column, unlike the one from -g.
    EXPECT_TRUE(contains(r.out, "\n#-- lift, drag at altitude 5000 meters, 90 knots, Config 1 --\n"
                                "aoa\tlift\tdrag\tLD\n-2.0\t"));
    EXPECT_TRUE(contains(r.out, "\n#-- mass distribution --\nid\tposx"));
    EXPECT_TRUE(contains(r.err, "Setting approach controls.\n"));
}

TEST(TorvikProgram, Usage)
{
    // No arguments, a request for help and options that do not fit the mode all end the same way,
    // with the usage text on standard error. Even asking for help gives status 1.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-h"}, {"--help"}, {kTrainer, "-g", "-x"}, {kTrainer, "--detailed-drag", "-s", "80"}};
    for (const auto& args : cases) {
        auto r = torvik(args);
        EXPECT_EQ(r.status, 1) << (args.empty() ? "" : args.back());
        EXPECT_EQ(r.err.rfind(kUsageFirst, 0) != std::string::npos || contains(r.err, kUsageFirst),
                  true);
        EXPECT_TRUE(contains(r.err, "                       -test print summary and output like -g -m \n"));
    }
}

TEST(TorvikProgram, FailingDescriptions)
{
    // A null out demands that standard output stay empty, which is the case for descriptions
    // rejected with a message on standard error. Otherwise out and err are pieces of text to be
    // found anywhere in their streams.
    struct Case {
        const char* file;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        // A script that solves many aircraft sees which failed.
        {"zero_fuselage.xml", 1, "SOLUTION FAILURE: Zero length fuselage\n", ""},
        {"empty.xml", 1, "SOLUTION FAILURE: No structural weight", ""},
        {"thin_chord.xml", 1, nullptr,
         "Torvik fatal: wing cut into too many strips in Torvik aircraft description"},
        {"unknown_element.xml", 1, nullptr,
         "Unexpected tag 'description' found in Torvik aircraft description"},
        {"missing_mass.xml", 1, nullptr,
         "Torvik fatal: missing attribute, airplane needs one of {mass-lbs, mass-kg}"},
        {"unknown_control.xml", 1, nullptr,
         "Unrecognized control type 'throttle' in Torvik aircraft description."},
        {"wrong_parent.xml", 1, nullptr, "element 'piston-engine' needs a propeller"},
        {"truncated.xml", 1, "XML parse error: mismatched tag", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The lift table is asked for, and its normal output starts with the aoa heading, so a
        // report heading found below comes from the failure path.
        auto r = torvik({fixture(c.file), "-g"});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out) {
            EXPECT_TRUE(contains(r.out, c.out)) << r.out;
            // A solver failure prints the report whatever the mode.
            if (std::string(c.out).rfind("SOLUTION FAILURE", 0) == 0) {
                EXPECT_TRUE(contains(r.out, "= Torvik solution results =")) << r.out;
            }
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
}

// Without its control settings the trainer's engine cannot run in the
// solver: the shaft stops, and the report shows no thrust rather than that of
// a propeller turning backwards.
TEST(TorvikProgram, EngineThatCannotRunGivesNoThrust)
{
    auto r = torvik({fixture("kestrel_no_settings.xml")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.out, "SOLUTION FAILURE: dragFactor < 0 (drag > thrust)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "max thrust        : 0.00 kN\n")) << r.out;
    // The unchanged trainer is the counter-check: it shows that the thrust line is not simply zero
    // for every aircraft.
    EXPECT_TRUE(contains(torvik({kTrainer}).out, "max thrust        : 1.90 kN\n"));
}

// Output that cannot be written fails the run, even when all else went well.
TEST(TorvikProgram, LostOutputIsAFailure)
{
    struct Case {
        std::string program;
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {kTorvik, {kTrainer}, "torvik: cannot write standard output: No space left on device\n"},
        {kTorvik, {kTrainer, "-g"}, "torvik: cannot write standard output: "},
        {kPropTest, {kTrainer, "5000", "100"}, "torvik-proptest: cannot write standard output: "},
    };
    for (const Case& c : cases) {
        // The shell takes the word after the command string as $0 and the rest as $1, $2 and so
        // on. For two arguments the command becomes exec "$0" "$1" "$2" > /dev/full. The quotes
        // keep paths with blanks whole, and exec replaces the shell, so the status is that of the
        // program itself.
        std::string command = "exec \"$0\"";
        for (size_t i = 0; i < c.args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
        // Writing to /dev/full fails with "no space left on device", but opening it succeeds, so
        // the program starts normally and only its output is lost.
        std::vector<std::string> args = {"-c", command + " > /dev/full", c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = zttest::runProcess("/bin/sh", args);
        EXPECT_EQ(r.status, 1) << c.program << " " << c.args.back();
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
}

TEST(TorvikProgram, UnreadableFileStillSolvesWhatWasLoadedAndFails)
{
    auto r = torvik({fixture("no-such-file.xml")});
    // The parse error alone does not end the run: the solver still works on the empty aircraft and
    // adds its own failure to the output.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "XML parse error: Failed to open file"));
    EXPECT_TRUE(contains(r.out, "(Zentor XML Parser)\n"));
    EXPECT_TRUE(contains(r.out, "SOLUTION FAILURE: "));
}

TEST(PropTestProgram, Tables)
{
    auto r = zttest::runProcess(kPropTest, {kTrainer, "5000", "100"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto l = lines(r.out);
    // Each table has four lines ahead of its 100 rows, so the throttle rows are 4 to 103 and the
    // RPM rows 108 to 207.
    ASSERT_EQ(l.size(), 4u + 100u + 4u + 100u);
    EXPECT_EQ(l[0].rfind("Alt: 5000.0", 0), 0u);
    // The speed is matched only as far as 99.99, since the 100 given on the command line is not
    // printed back exactly.
    EXPECT_EQ(l[1].rfind("Spd: 99.99", 0), 0u);
    EXPECT_EQ(l[3], "Throt   RPM   thrustlbs      HP   eff %   torque");
    EXPECT_EQ(l[4].rfind("0.000 ", 0), 0u);
    // A hundred rows from 0 to 1 are 1/99 apart, which prints as 0.010.
    EXPECT_EQ(l[5].rfind("0.010 ", 0), 0u);
    EXPECT_EQ(l[103].rfind("1.000 ", 0), 0u);
    EXPECT_EQ(l[104], "");
    EXPECT_EQ(l[105], "Propeller vs. RPM");
    EXPECT_EQ(l[107], "RPM       thrustlbs         HP   eff %      torque");
    EXPECT_EQ(l[108].rfind("    0.0 ", 0), 0u);
    EXPECT_EQ(l[207].rfind(" 3000.0 ", 0), 0u);
    // Both tables start from zero, where a quotient such as efficiency is most likely to turn into
    // 0/0.
    EXPECT_FALSE(contains(r.out, "nan"));
    EXPECT_FALSE(contains(r.out, "inf"));
}

TEST(PropTestProgram, AltitudeOnly)
{
    auto r = zttest::runProcess(kPropTest, {kTrainer, "5000"});
    EXPECT_EQ(r.status, 0);
    auto l = lines(r.out);
    EXPECT_EQ(l[0], "Alt: 5000.000000");
    // The speed defaults to zero when only an altitude is given.
    EXPECT_EQ(l[1], "Spd: 0.000000");
}

TEST(PropTestProgram, WhatItCannotTest)
{
    // No aircraft named, one without thrusters, one with a thruster of another kind, and a
    // description that does not load: all four give status 1, so only the message tells them
    // apart.
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{}, "Usage: torvik-proptest"},
        {{std::string(ZT_DATA_DIR) + "/Aircraft/Kite/kite.xml"}, "has no thrusters"},
        {{std::string(ZT_DATA_DIR) + "/Aircraft/Swift/swift.xml"}, "is not a propeller"},
        {{fixture("unknown_element.xml")}, "Unexpected tag 'description'"},
    };
    for (const Case& c : cases) {
        auto r = zttest::runProcess(kPropTest, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
}
