// Log configuration from text (class and priority names) and log files.
#include <zentor/debug/logstream.hxx>

#include <cstdlib>
#include <iomanip>
#include <stdexcept>

#include <zentor/debug/FileLogCallback.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>

namespace strutils = zentor::strutils;

int debugClassFromString(const std::string& text)
{
    const std::string name = strutils::lowercase(strutils::strip(text));
    for (const zentor::DebugClassInfo& e : zentor::debugClassTable) {
        if (name == e.name) return e.value;
        // Unused alias slots are null, and comparing a std::string with a null pointer is
        // undefined, hence the test first.
        for (const char* alias : e.aliases)
            if (alias && name == alias) return e.value;
    }
    throw zt_format_exception("Couldn't parse '" + text + "' as debug-class", text,
                              "debugClassFromString");
}

int logstream::priorityFromString(const std::string& text)
{
    static const char* const names[] = {"bulk", "debug", "info", "warn", "alert"};
    // The index plus one is the priority: "bulk" gives 1 and "alert" 5. Unlike class names, the
    // text must match exactly, so "WARN" throws.
    for (int i = 0; i < 5; ++i)
        if (text == names[i]) return i + 1;
    throw std::invalid_argument("Couldn't parse log priority:" + text);
}

void logstream::addLogClass(const std::string& name)
{
    try {
        // The new bit is ORed into the current mask. An unknown name throws before setLogLevels()
        // runs, so the levels stay as they were and only a warning is logged.
        setLogLevels(debugClassFromString(name) | getLogClasses(), getLogPriority());
    } catch (const std::exception& e) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "error adding log class '" << name << "':" << e.what());
    }
}

void logstream::parseLogClasses(const std::string& text)
{
    const std::string list = strutils::lowercase(text);
    try {
        // Collected locally so that one bad token discards the whole list and keeps the old mask;
        // "io|terrain" replaces it with exactly those two bits.
        int mask = 0;
        if (list.empty() || list == "all") {
            mask = ZT_ALL;
        } else if (list != "none") {
            for (const std::string& token : strutils::splitOnAnyOf(list, "|,"))
                mask |= debugClassFromString(token);
        }
        setLogLevels(mask, getLogPriority());
    } catch (const std::exception& e) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "error parsing log classes '" << list << "':" << e.what());
    }
}

zentor::FileLogCallback* logstream::logToFile(const ZTPath& path, int classMask, int priority)
{
    auto* callback = new zentor::FileLogCallback(path, classMask, priority);
    // From here the stream owns the callback, and captured startup entries are replayed into it at
    // once. It does not join the callbacks that follow the stream's levels, so later stream level
    // changes leave its own mask and priority alone.
    addCallback(callback);
    return callback;
}

namespace zentor {

FileLogCallback::FileLogCallback(const ZTPath& path, int classMask, int minimumPriority)
    : LogCallback(classMask, minimumPriority), _file(path)
{
    _origin.stamp();
}

FileLogCallback::~FileLogCallback() = default;

void FileLogCallback::operator()(int c, int p, const char* file, int line, const std::string& message)
{
    if (!shouldOutput(c, p)) return;
    // The manipulator std::left persists from the previous line, so std::right must be set again.
    // A width covers just the next item, which is why the tag is joined into one string first.
    _file << std::fixed << std::setprecision(2) << std::right << std::setw(8)
          << _origin.elapsedMSec() / 1000.0 << std::left << std::setw(8)
          << (std::string(" [") + debugPriorityTag(p) + "]:") << std::setw(10) << debugClassToString(c);
    // A hidden location arrives as a negative line; the file shows it anyway, -42 as 42.
    if (file) _file << file << ":" << std::abs(line) << ": ";
    _file << message << std::endl;
}

} // namespace zentor
