/*
 * Checks how command-line arguments and an environment variable become Settings, and what is
 * derived from them. Most tests go through parse(), which starts from fresh defaults each time, so
 * cases do not affect each other. The rest call the helpers directly: mode choice, airport code
 * check, usage text and the masking of passwords in argv, which has to follow parsing.
 */
#include "ovcom_options.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

using namespace ovcom;

namespace {

// Takes the arguments without the program name and puts one in front, as parsing skips the first
// entry. The list is a copy, so the caller's stays as it was.
Settings parse(std::vector<const char*> args, ParseResult* result = nullptr)
{
    args.insert(args.begin(), "ovcom");
    Settings s;
    ParseResult r = parseOptions(static_cast<int>(args.size()), args.data(), s);
    if (result) *result = r;
    return s;
}

} // namespace

TEST(OvcomOptions, ModeChoice)
{
    struct Case {
        std::vector<const char*> args;
        Mode mode;
    };
    // The band runs from 118 to 136.975 with both ends included; 117.999 and 136.98 fall back to
    // PILOT. ATC needs an ATIS frequency inside the band and an airport given, and then wins over
    // a frequency that alone would mean OBS.
    const Case cases[] = {
        {{}, Mode::PILOT},
        {{"--frequency=910"}, Mode::TEST},
        {{"--frequency=910.000"}, Mode::TEST},
        {{"--frequency=911"}, Mode::PILOT},
        {{"--frequency=118"}, Mode::OBS},
        {{"--frequency=136.975"}, Mode::OBS},
        {{"--frequency=136.98"}, Mode::PILOT},
        {{"--frequency=117.999"}, Mode::PILOT},
        {{"--atis=120.5"}, Mode::PILOT},
        {{"--atis=120.5", "--airport=lfpg"}, Mode::ATC},
        {{"--frequency=120.5", "--atis=121", "--airport=KSFO"}, Mode::ATC},
        {{"--atis=140", "--airport=KSFO"}, Mode::PILOT},
        {{"--frequency=abc"}, Mode::PILOT},
    };
    for (const Case& c : cases) {
        Settings s = parse(c.args);
        EXPECT_EQ(chooseMode(s), c.mode) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(OvcomOptions, ValuesAndDefaults)
{
    Settings s = parse({});
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 16661);
    EXPECT_EQ(s.username, defaultUser);
    EXPECT_EQ(s.callsign, defaultUser);
    EXPECT_EQ(s.password, "mizlu");
    EXPECT_EQ(s.airport, "ZZZZ");
    EXPECT_DOUBLE_EQ(s.silenceThreshold, -35.0);

    // "5000x" shows that a number is read up to the first character that does not fit. The airport
    // is turned to upper case, while ':' and '@' in a password are kept.
    s = parse({"--airport=lfpg", "--port=5000x", "--silence-threshold=-50.5", "--server=a:1",
               "--callsign=F-ELYD", "--username=u", "--password=p:w@x", "--host=10.0.0.1"});
    EXPECT_EQ(s.airport, "LFPG");
    EXPECT_EQ(s.port, 5000);
    EXPECT_DOUBLE_EQ(s.silenceThreshold, -50.5);
    EXPECT_EQ(s.server, "a:1");
    EXPECT_EQ(s.callsign, "F-ELYD");
    EXPECT_EQ(s.username, "u");
    EXPECT_EQ(s.password, "p:w@x");
    EXPECT_EQ(s.host, "10.0.0.1");
}

TEST(OvcomOptions, ArgumentForms)
{
    // No "=": the value is the whole argument; the first two characters
    // are dropped whatever they are; one-character arguments are ignored.
    EXPECT_EQ(parse({"--port"}).port, 0);
    EXPECT_EQ(parse({"xxport=5000"}).port, 5000);
    EXPECT_EQ(parse({"x", "--port=1", "-"}).port, 1);
    EXPECT_EQ(parse({"--port=1", "--port=2"}).port, 2);
    // Names are case-sensitive, and an unknown one is ignored without an error, so the default
    // port remains.
    EXPECT_EQ(parse({"--Port=7"}).port, 16661);
    EXPECT_EQ(parse({"--unknown=7"}).port, 16661);
    // Reading the number stops at the second "=". 121.5 has an exact binary form, so plain
    // equality works.
    EXPECT_EQ(parse({"--frequency=121.5=3"}).frequency, 121.5);
    EXPECT_TRUE(parse({"--debug"}).debug);
}

TEST(OvcomOptions, HelpAndVersionStopTheParse)
{
    ParseResult r;
    Settings s = parse({"--help", "--port=1"}, &r);
    EXPECT_EQ(r.action, ParseResult::Help);
    // The port after --help is never reached.
    EXPECT_EQ(s.port, 16661);
    parse({"--port=1", "--version"}, &r);
    EXPECT_EQ(r.action, ParseResult::Version);
    parse({"--port=1"}, &r);
    EXPECT_EQ(r.action, ParseResult::Run);
}

TEST(OvcomOptions, PasswordFromEnvironment)
{
    setenv(passwordVariable, "from-env", 1);
    Settings s;
    applyEnvironment(s);
    EXPECT_EQ(s.password, "from-env");
    // An empty variable counts as not set. A new Settings is needed to see that, since s already
    // holds the other password.
    setenv(passwordVariable, "", 1);
    Settings empty;
    applyEnvironment(empty);
    EXPECT_EQ(empty.password, defaultPassword);
    // The environment belongs to the whole process, so later tests would see the variable.
    unsetenv(passwordVariable);
}

TEST(OvcomOptions, AirportCodeForm)
{
    struct Case {
        const char* code;
        bool valid;
    };
    // Two to four characters pass, digits included, even in first place; one or five do not, nor
    // does punctuation or a space.
    const Case cases[] = {{"KPAO", true}, {"TSL", true}, {"K1", true},   {"00CA", true},
                          {"K", false},   {"", false},   {"KPAOX", false}, {"K-AO", false},
                          {"K AO", false}, {"KP@", false}};
    for (const Case& c : cases) EXPECT_EQ(isValidAirportCode(c.code), c.valid) << c.code;
}

TEST(OvcomOptions, UsageLayout)
{
    std::ostringstream out;
    usage(out);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Fatal on purpose: the lines below are indexed by fixed positions up to 32.
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0], std::string("OVCom ") + programVersion + " usage:");
    EXPECT_EQ(lines[2], "        --host=127.0.0.1                -  Host to listen i.e where OV is running");
    EXPECT_EQ(lines[12], "        --version                       -  Show version");
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[23], "    ovcom --frequency=910");
    EXPECT_EQ(lines[32], "");
    // Descriptions line up at column 40: 8 blanks of indent and 32 for the option.
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(lines[i].substr(40, 3), "-  ") << lines[i];
}

TEST(OvcomOptions, PasswordArgumentsAreHidden)
{
    // Writable arrays, because masking overwrites the characters in place and string literals must
    // not be modified.
    char a0[] = "ovcom", a1[] = "--password=hunter2", a2[] = "xxpassword=pw", a3[] = "--passwords=keep",
         a4[] = "--password", a5[] = "--username=hunter2";
    char* argv[] = {a0, a1, a2, a3, a4, a5};
    Settings s;
    parseOptions(6, argv, s);
    hidePasswordArguments(6, argv);
    // Each character of the value becomes one x, so the length is kept. The name must match in
    // full after its first two characters, which is why "xxpassword" is masked and "--passwords"
    // is not.
    EXPECT_STREQ(a1, "--password=xxxxxxx");
    EXPECT_STREQ(a2, "xxpassword=xx");
    EXPECT_STREQ(a3, "--passwords=keep");
    EXPECT_STREQ(a4, "--password");
    EXPECT_STREQ(a5, "--username=hunter2");
    // Without "=" the whole argument is the value, so a4 replaces both "hunter2" and "pw".
    EXPECT_EQ(s.password, "--password");  // the last one given wins, read before hiding
}
