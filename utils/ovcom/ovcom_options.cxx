/*
 * Fills the settings from the environment and the command line and derives the running mode from
 * them. Each option is written straight into the Settings object, so a later source replaces an
 * earlier one and fields not named keep their defaults. chooseMode then looks only at the two
 * frequencies and the airport, which means it has to run after the parse. The airport check is
 * shared with the code that builds dial numbers.
 */
#include "ovcom_options.hxx"

#include <zentor/misc/strutils.hxx>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovcom {

// The extern declarations in the header give these constants external linkage. They need constant
// initialisers: the global settings object in another source file reads them during start-up, when
// the order between files is not fixed.
const char* const programVersion = OVCOM_VERSION;
const char* const defaultServer = OVCOM_DEFAULT_SERVER;
const char* const defaultUser = "guest";
const char* const defaultPassword = "mizlu";
const char* const passwordVariable = "OVCOM_PASSWORD";

void applyEnvironment(Settings& settings)
{
    const char* p = std::getenv(passwordVariable);
    if (p && *p) settings.password = p;
}

// Unknown names are passed over, and of a repeated option the last one counts. The first two
// characters of an argument are skipped without a look at what they are.
ParseResult parseOptions(int argc, const char* const* argv, Settings& s)
{
    ParseResult result;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        // Taking the text from position 2 would throw for anything shorter.
        if (arg.size() < 2) continue;
        // Splits at the first '=', so a value may contain more of them: --password=a=b gives a=b.
        size_t eq = arg.find('=');
        std::string key = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::string value = eq == std::string::npos ? arg : arg.substr(eq + 1);
        const char* v = value.c_str();

        if (key == "server") s.server = value;
        if (key == "host") s.host = value;
        if (key == "port") s.port = std::atoi(v);
        if (key == "callsign") s.callsign = value;
        if (key == "frequency") s.frequency = std::atof(v);
        if (key == "atis") s.atis = std::atof(v);
        // Upper case keeps each letter at two digits in the dial number: 'K' is 75, but 'k' would
        // be 107.
        if (key == "airport") s.airport = zentor::strutils::uppercase(value);
        if (key == "username") s.username = value;
        if (key == "password") s.password = value;
        if (key == "silence-threshold") s.silenceThreshold = std::atof(v);
        // Like help and version below, this is matched by name alone, and a value after '=' is
        // ignored.
        if (key == "debug") s.debug = true;
        if (key == "help") {
            // Returns at once, so the first of --help and --version decides, and options after it
            // are not read.
            result.action = ParseResult::Help;
            return result;
        }
        if (key == "version") {
            result.action = ParseResult::Version;
            return result;
        }
    }
    return result;
}

void hidePasswordArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (!arg || std::strlen(arg) < 2) continue;
        char* eq = std::strchr(arg, '=');
        if (!eq || std::string(arg + 2, eq) != "password") continue;
        // Overwrites in place up to the terminating NUL, so the argument keeps its length and
        // nothing beyond it is touched.
        for (char* c = eq + 1; *c; ++c) *c = 'x';
    }
}

// Later tests override earlier ones. With the defaults of -1 the mode is PILOT, 910 gives TEST and
// 120.5 gives OBS. An ATIS frequency of 125.0 with airport KSFO gives ATC whatever the other
// frequency is, but it has no effect while the airport is still ZZZZ.
Mode chooseMode(const Settings& s)
{
    Mode mode = Mode::PILOT;
    if (s.frequency == 910.0) mode = Mode::TEST;
    if (s.frequency >= 118.0 && s.frequency <= 136.975) mode = Mode::OBS;
    if (s.atis >= 118.0 && s.atis <= 136.975 && s.airport != "ZZZZ") mode = Mode::ATC;
    return mode;
}

bool isValidAirportCode(const std::string& code)
{
    // getDialNumber relies on the upper limit when it fills a code up to four characters.
    if (code.size() < 2 || code.size() > 4) return false;
    for (char c : code)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string versionText()
{
    return std::string("OVCom ") + programVersion + " compiled " + __DATE__ + ", at " + __TIME__;
}

void usage(std::ostream& out)
{
    // Pads the option to 32 columns so that the descriptions line up; a longer option pushes its
    // description to the right, and a line is cut at 511 characters.
    auto line = [&out](const std::string& option, const char* description) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "        %-32s-  %s", option.c_str(), description);
        out << buf << "\n";
    };
    out << "OVCom " << programVersion << " usage:\n";
    line(std::string("--server=") + defaultServer, "Server to connect");
    // The host, the port and the threshold are repeated here as text, so a changed default in
    // Settings must be changed here too.
    line("--host=127.0.0.1", "Host to listen i.e where OV is running");
    line("--port=16661", "Port to use");
    line(std::string("--callsign=") + defaultUser, "Callsign during session e.g F-ELYD");
    line("--frequency=xxx.xxx", "Frequency e.g 120.500");
    line("--airport=YYYY", "ICAO of airport e.g KSFO");
    line(std::string("--username=") + defaultUser, "Username for registration");
    line(std::string("--password=") + defaultPassword, "Password for registration");
    line("--silence-threshold=-35", "Silence threshold in dB (-60 < range < 0 )");
    line("--debug", "Enable debug output");
    line("--help", "Show this message");
    line("--version", "Show version");
    out << "\n"
        << "  None of these options are required, you can simply start OVCom without option at "
           "all: it works\n"
        << "\n"
        << "  About silence-threshold:\n"
        << "    This is the limit, in dB, when OVCom consider no voice in your microphone.\n"
        << "    --silence-threshold=-60 is similar to micro always ON\n"
        << "    --silence-threshold=0 is similar to micro always OFF\n"
        << "    Default value is -35.0 dB\n"
        << "\n"
        << "  In order to make an echo-test, you have to start OVCom like:\n"
        << "    ovcom --frequency=910\n"
        << "\n"
        << "  In order to listen a frequency, you have to start OVCom like:\n"
        << "    ovcom --frequency=xxx.xxx --airport=YYYY\n"
        << "    where xxx.xxx is the frequency of the ICAO airport YYYY that you want to listen to\n"
        << "\n"
        << "  In order to record an ATIS message, you have to start OVCom like:\n"
        << "    ovcom --atis=xxx.xxx --airport=YYYY\n"
        << "    where xxx.xxx is the ATIS frequency of the ICAO airport YYYY\n"
        << "\n";
}

} // namespace ovcom
