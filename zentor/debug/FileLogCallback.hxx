// FileLogCallback: writes log messages to a file, one flushed line each:
//
//       1.25 [WARN]:io        scenery.cxx:42: message
//
// the seconds since the file was opened (right-aligned in 8 columns, two
// decimals), the priority tag as " [TAG]:" (left-aligned in 8), the class
// name left-aligned in 10 with nothing after it, then "file:line: " when the
// entry carries a file, and the message. Install it with
// ztlog().logToFile(path, classMask, priority).
#pragma once

#include <string>

#include <zentor/debug/LogCallback.hxx>
#include <zentor/io/iostreams/ztstream.hxx>
#include <zentor/timing/ZTTimeStamp.hxx>

class ZTPath;

namespace zentor {

class FileLogCallback : public LogCallback {
public:
    // Opens (truncates) the file at once; when it cannot be opened, writes go
    // nowhere.
    FileLogCallback(const ZTPath& path, int classMask, int minimumPriority);
    ~FileLogCallback() override;
    void operator()(int c, int p, const char* file, int line, const std::string& message) override;

private:
    ZTTimeStamp _origin;
    zt_ofstream _file;
};

} // namespace zentor
