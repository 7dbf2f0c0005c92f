// Where the joystick tools find the data root: the "--ov-root=" option on the
// command line, then the same option in the user's ~/.ovfsrc, then OV_ROOT,
// then "..\data" (the data folder beside the working directory). Plain
// functions, so that their log lines name them as they are.
#pragma once

#include <string>

class ZTPath;

// The rest of the first argument after argv[0] that begins with `option`;
// empty when none does.
std::string ovScanForOption(const std::string& option, int argc, const char* const* argv);
// The rest of the first line of the (plain or gzip-compressed) file that
// begins with `option`, leading blanks and one trailing control character
// (a carriage return) removed; empty when the file cannot be read or no line
// matches.
std::string ovScanForOption(const std::string& option, const ZTPath& file);
// ovScanForOption on $HOME/.ovfsrc; empty without HOME.
std::string ovScanRcForOption(const std::string& option);
// The data root, the first non-empty of the places above.
std::string getOVRoot(int argc, const char* const* argv);
