// Settings of the voice client, its option parser, mode choice and the
// usage and version texts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ovcom {

extern const char* const programVersion;
extern const char* const defaultServer;
extern const char* const defaultUser;
extern const char* const defaultPassword;
extern const char* const passwordVariable;  // environment variable for the password

struct Settings {
    std::string server = defaultServer;
    std::string host = "127.0.0.1";
    int port = 16661;
    std::string callsign = defaultUser;
    double frequency = -1.0;
    double atis = -1.0;
    std::string airport = "ZZZZ";
    std::string username = defaultUser;
    std::string password = defaultPassword;
    double silenceThreshold = -35.0;
    bool debug = false;
};

enum class Mode { ATC, PILOT, OBS, TEST };

struct ParseResult {
    enum Action { Run, Help, Version } action = Run;
};

// The password from the environment variable, when set and not empty,
// replaces the default; a --password option still wins.
void applyEnvironment(Settings& settings);

// Parses arguments 1 to argc-1. --help and --version stop the parse.
ParseResult parseOptions(int argc, const char* const* argv, Settings& settings);

// Overwrites the value of every password argument with 'x', so that the
// process list no longer shows it (the settings keep their copy).
void hidePasswordArguments(int argc, char** argv);

Mode chooseMode(const Settings& settings);

// An ICAO code of 2 to 4 letters and digits.
bool isValidAirportCode(const std::string& code);

// "OVCom <version> compiled <date>, at <time>".
std::string versionText();
void usage(std::ostream& out);

} // namespace ovcom
