// The text list files of the object bins (buildings, trees, lights, object
// instances): plain or gzip-compressed, one entry per line, "#" starting a
// comment that runs to the end of the line.
//
//   bool opened = zentor::readListFile(path, [&](const std::string& line) {
//       std::istringstream in(line);   // the line with its comment cut off
//       ...
//   });
//   if (!opened) ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to open " << path);
#pragma once

#include <functional>
#include <string>

#include <zentor/misc/ZTPath.hxx>

namespace zentor {

// Hands every line of the file, cut at its first "#", to onLine in file
// order; lines that are empty after the cut are skipped. A carriage return
// before the line feed stays in the line. The name is opened as given, else
// with ".gz" appended (or removed, for a name ending in ".gz").
//
// Returns false, logging nothing, when the file cannot be opened. A read
// fault (a truncated or damaged gzip stream) or an exception thrown by onLine
// ends the reading: the lines before it have been handed over, the fault is
// logged (terrain class, alert) with the path, and true is returned. No
// exception leaves this function.
bool readListFile(const ZTPath& path, const std::function<void(const std::string&)>& onLine);

} // namespace zentor
