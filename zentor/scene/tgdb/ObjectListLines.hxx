// Reading the text list files of the object bins: one entry per line, the
// line cut at its first "#", numbers separated by white space. The file may
// be plain or gzip-compressed (zt_gzifstream, which also tries the name with
// ".gz" added or removed).
//
//   bool opened = forEachObjectListLine(path, [&](const std::string& line) {
//       std::vector<double> numbers;
//       bool clean = parseObjectListNumbers(line, numbers);
//       ...
//   });
//
// A gzip stream that turns out truncated or corrupt ends the reading: the
// lines read before the fault have been handed over, the fault is logged
// with the path (terrain class, alert), and nothing is thrown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <zentor/misc/ZTPath.hxx>

namespace zentor {

// Calls `line` for every line of the file that is not empty after the cut
// at "#" (a carriage return before the line feed stays in the line). False
// when the file cannot be opened; nothing is logged then.
bool forEachObjectListLine(const ZTPath& path, const std::function<void(const std::string& line)>& line);

// Reads the white-space separated numbers of a line into `numbers` (cleared
// first) up to the first token that is not a finite decimal number. True
// when the whole line was numbers; false when such a token ended it (the
// numbers before it stay in `numbers`).
bool parseObjectListNumbers(const std::string& line, std::vector<double>& numbers);

} // namespace zentor
