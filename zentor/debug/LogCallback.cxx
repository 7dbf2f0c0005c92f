/*
 * Filters log entries and writes them as text to standard error or to the debugger's output. An
 * entry enters through processEntry(), which offers it whole to doProcessEntry() and otherwise
 * passes its fields to the call operator. The concrete callbacks test shouldOutput() inside their
 * call operators, before any formatting.
 */
#include <zentor/debug/LogCallback.hxx>

#include <cstdio>

#include <zentor/debug/logstream.hxx>
#include <zentor/platform/console.hxx>

namespace zentor {

LogCallback::LogCallback(int classMask, int minimumPriority)
    : _class(classMask), _priority(minimumPriority)
{
}

LogCallback::~LogCallback() = default;

void LogCallback::setLogLevels(int classMask, int minimumPriority)
{
    _class = classMask;
    _priority = minimumPriority;
}

bool LogCallback::shouldOutput(int c, int p) const
{
    // With a minimum of 4, priority 3 fails and 5 passes, provided the class matches the mask;
    // ZT_OSG skips both tests, so even an empty mask lets it through.
    return ((c & _class) != 0 && p >= _priority) || c == ZT_OSG;
}

void LogCallback::processEntry(const LogEntry& entry)
{
    // No filtering happens here: an override of doProcessEntry() receives entries of any class and
    // priority and has to call shouldOutput() itself.
    if (!doProcessEntry(entry))
        (*this)(entry.debugClass, entry.debugPriority, entry.file, entry.line, entry.message);
}

bool LogCallback::doProcessEntry(const LogEntry&) { return false; }

void LogCallback::operator()(int, int, const char*, int, const std::string&) {}

StderrLogCallback::StderrLogCallback(int classMask, int minimumPriority)
    : LogCallback(classMask, minimumPriority)
{
    _origin.stamp();
}

StderrLogCallback::~StderrLogCallback() = default;

void StderrLogCallback::operator()(int c, int p, const char* file, int line,
                                   const std::string& message)
{
    if (!shouldOutput(c, p)) return;
    const double seconds = _origin.elapsedMSec() / 1000.0;
    // The log stream negates the line when locations are hidden, so 42 prints "file:42:" while -42
    // takes the short format.
    if (file && line > 0)
        std::fprintf(stderr, "%8.2f %s:%i: [%.8s]:%-10s %s\n", seconds, file, line,
                     debugPriorityTag(p), debugClassToString(c), message.c_str());
    else
        std::fprintf(stderr, "%8.2f [%.8s]:%-10s %s\n", seconds, debugPriorityTag(p),
                     debugClassToString(c), message.c_str());
    std::fflush(stderr);
}

WinDebugLogCallback::WinDebugLogCallback(int classMask, int minimumPriority)
    : LogCallback(classMask, minimumPriority)
{
}

WinDebugLogCallback::~WinDebugLogCallback() = default;

void WinDebugLogCallback::operator()(int c, int p, const char*, int, const std::string& message)
{
    if (!shouldOutput(c, p)) return;
    const std::string text = std::string(debugClassToString(c)) + ":" + message + "\n";
    platform::debuggerOutput(text.c_str());
}

} // namespace zentor
