// The line reader of the object list files (trees, lights, buildings,
// instances): plain or gzip text through zt_gzifstream, one entry per line,
// each line cut at its first "#", lines empty after the cut skipped.
//
//   ListFileReader reader(path);
//   if (!reader.isOpen()) { ...log "Unable to open "... }
//   std::string line;
//   while (reader.next(line)) {
//       float v[6];
//       const int n = readListNumbers(line, v, 6);
//       ...
//   }
//
// A gzip stream that turns out truncated or damaged ends the reading: the
// lines read before the fault stay with the caller, the fault is logged
// (terrain, alert) with the file's path, and nothing is thrown.
#pragma once

#include <memory>
#include <string>

#include <zentor/misc/ZTPath.hxx>

class zt_gzifstream;

namespace zentor {

class ListFileReader {
public:
    // Opens the path, or (as zt_gzifstream does) the name with ".gz" added
    // or removed. Nothing is logged here when the file cannot be opened.
    explicit ListFileReader(const ZTPath& path);
    ~ListFileReader();
    ListFileReader(const ListFileReader&) = delete;
    ListFileReader& operator=(const ListFileReader&) = delete;

    bool isOpen() const { return _open; }
    // Whether a read fault ended the file before its end.
    bool failed() const { return _failed; }
    const ZTPath& path() const { return _path; }

    // The next line that is not empty after the cut at "#" (a carriage
    // return before the line feed stays in it); false at the end of the
    // file or after a read fault.
    bool next(std::string& line);

private:
    ZTPath _path;
    std::unique_ptr<zt_gzifstream> _in;
    bool _open = false;
    bool _failed = false;
};

// Reads the white-space separated numbers at the start of the line as
// 32-bit floats into values, at most max of them, and returns how many were
// read. Reading stops at the end of the line or at the first token that is
// not a finite number in plain decimal or exponent notation; *stoppedAtText
// (when given) then tells which of the two it was.
int readListNumbers(const std::string& line, float* values, int max, bool* stoppedAtText = nullptr);

} // namespace zentor
