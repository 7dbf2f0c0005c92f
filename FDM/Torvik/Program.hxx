// What the torvik and torvik-proptest programs share: reading the aircraft
// description into a loader and ending the process on a fatal description
// error.
#pragma once

class ZTPath;

namespace torvik {

class OVFDM;

// Reads the description into the loader; a file that cannot be read or
// parsed prints "XML parse error: <message> (<origin>)" on standard output
// and gives false (the loader keeps what it was given). A fatal description
// error is thrown on.
bool loadDescription(OVFDM& fdm, const ZTPath& path);

// Creates a loader, runs the program body on it and returns its exit code;
// a fatal description error flushes the log and gives 1, and so does standard
// output that could not be written in full (with a message on standard error).
int runWithLoader(int argc, char** argv, int (*body)(int argc, char** argv, OVFDM& fdm));

} // namespace torvik
