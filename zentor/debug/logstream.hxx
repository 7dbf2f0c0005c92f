// The process-wide log stream and the logging macro ZT_LOG.
//
//   ZT_LOG(ZT_GENERAL, ZT_WARN, "cannot open " << path);
//
// The macro asks the stream whether a message of that class and priority
// would be written (ztlog().wouldLog) and formats the message only then. The
// message becomes a LogEntry on a queue; one worker thread hands each entry
// to every installed callback (LogCallback.hxx), which filters again by its
// own levels and writes it. Logging never waits for output.
//
// Levels: a class mask (bits of ztDebugClass, ZT_ALL for every class) and a
// priority threshold, initially ZT_ALL and ZT_ALERT. Info and above are
// always queued, so that callbacks with levels of their own see them; the
// standard-error callback follows the stream's levels. Developer warnings and
// alerts (ZT_DEV_WARN, ZT_DEV_ALERT) are written as warn and alert in
// developer mode, else as debug and warn.
//
// Environment: ZT_LOG_FILE_LINE=1 puts "file:line: " into standard-error
// lines; ZT_LOG_DELTAS adjusts priorities per call site (LogDeltas.hxx);
// ZT_WINDEBUG=1 adds the debugger-output callback.
//
// Changing levels or callbacks pauses the worker (every entry queued before
// the change reaches the callbacks first), so the worker never sees a half
// changed configuration; it must not be done from inside a callback. At
// process exit the queue is drained; messages logged later still go to the
// callbacks, written directly by the logging thread.
#pragma once

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>

#include <zentor/debug/LogEntry.hxx>
#include <zentor/debug/debug_types.h>

class ZTPath;

namespace zentor {

class LogCallback;
class FileLogCallback;

// One entry of the table of log classes, in table order (debugClassTable).
struct DebugClassInfo {
    int value;              // one bit, or 0 for "none"
    const char* name;
    const char* aliases[2]; // nullptr where there is none
};

constexpr std::size_t kDebugClassCount = 30;
extern const DebugClassInfo debugClassTable[kDebugClassCount];

} // namespace zentor

class logstream {
public:
    class LogStreamPrivate;

    ~logstream();

    // Whether a message of that class and priority from that call site would
    // be queued. Lock-free (apart from a cached log-delta lookup when rules
    // are set).
    bool wouldLog(int c, int p, const char* file, int line, const char* function,
                  bool freeFilename = false) const;
    // Queues a message. File and function must be static strings.
    void log(int c, int p, const char* file, int line, const char* function,
             std::string message);
    // The same for file and function names that do not outlive the call.
    void logCopyingFilename(int c, int p, const char* file, int line, const char* function,
                            std::string message);
    // Queues a block of bytes as rows of `width` bytes: offset, bytes in hex,
    // then the printable characters. Does not ask wouldLog(); a width of 0 or
    // one too wide for a row queues nothing.
    void hexdump(int c, int p, const char* file, int line, const char* function,
                 const void* mem, unsigned int len, unsigned int width = 16);
    // The priority after the call site's log delta and the developer mapping.
    int adjustedPriority(int p, const char* file, int line, const char* function,
                         bool freeFilename) const;

    // Messages for the user, oldest first; ZT_LOG adds every ZT_POPUP message.
    void popup(const std::string& msg);
    bool hasPopupMessages() const;
    std::string popPopupMessage();

    void setLogLevels(int c, int p);
    void setLogClasses(int c);
    void setLogPriority(int p);
    int getLogClasses() const;
    int getLogPriority() const;
    // "all", "none", or the names of the classes in the mask, in table order,
    // joined by ",".
    std::string logClassesAsString() const;

    void setDeveloperMode(bool devMode);
    bool isDeveloperMode() const;
    void setShowFileLine(bool show);
    bool showFileLine() const;
    // On: every entry processed from now on is kept, and a callback added
    // later receives them first. Off: the kept entries are dropped.
    void setStartupLoggingEnabled(bool enabled);
    // On: every message is queued, and the callbacks are removed (and deleted).
    void setLogEverything(bool everything);

    // Before the first ztlog(): create no standard-error callback when
    // standard error leads nowhere.
    static void setStderrOnlyIfAttached();

    // The stream takes ownership.
    void addCallback(zentor::LogCallback* cb);
    // Takes a callback out without deleting it; ownership returns to the caller.
    void removeCallback(zentor::LogCallback* cb);
    // Deletes every callback.
    void clearCallbacks();

    // Returns once every entry queued before the call has reached the callbacks.
    void flush();

    // A console of the program's own. With standard output or error leading
    // somewhere it reports (unless quiet) that it is ignored; this system has
    // no consoles to attach, so nothing else happens.
    void requestConsole(bool quiet);
    static void requestConsoleStatic(bool quiet);

    // Stops and destroys the process-wide stream; the next ztlog() creates a
    // new one. No other thread may be logging.
    static void shutdown();

    // --- configuration from text and log files (LogConfig.cxx) ---
    // "bulk", "debug", "info", "warn", "alert" (exactly) give 1 to 5; any
    // other text throws std::invalid_argument.
    static int priorityFromString(const std::string& text);
    // Adds the named class (debugClassFromString) to the mask; a bad name is
    // logged as a warning and changes nothing.
    void addLogClass(const std::string& name);
    // Sets the mask from class names separated by '|' or ','; "all" or an
    // empty list selects every class, "none" no class. A bad name is logged
    // as a warning and changes nothing.
    void parseLogClasses(const std::string& list);
    // Adds a callback that writes to the file (created or truncated) with its
    // own levels, which do not follow the stream's. The stream owns it.
    zentor::FileLogCallback* logToFile(const ZTPath& path, int classMask, int priority);

private:
    friend logstream& ztlog();
    logstream();
    // Run at process exit: drains the queue; later messages are written by
    // the logging threads themselves.
    static void finishAtExit();
    std::unique_ptr<LogStreamPrivate> d;
};

// The process-wide log stream, created on first use.
logstream& ztlog();

// The name of a class bit; "none" for 0, for unknown bits and for
// combinations of bits.
const char* debugClassToString(int c);
// The four-letter tag of a priority; "UNKN" outside 0 to 9.
const char* debugPriorityTag(int p);

// The class bit of a class name or alias (case and surrounding white space
// ignored; a blank name gives the unnamed class 1 << 28); throws
// zt_format_exception for an unknown name.
int debugClassFromString(const std::string& text);

// The qualified function name of the call site, without return type and
// parameters (what log deltas match against).
#include <zentor/platform/function_name.hxx>

#define ZT_LOG(C, P, M)                                                               \
    do {                                                                              \
        ZT_FUNCTION_NAME_DECL(zt_log_fn_);                                            \
        if (ztlog().wouldLog((C), (P), __FILE__, __LINE__, zt_log_fn_.text)) {        \
            std::ostringstream zt_log_os_;                                            \
            zt_log_os_ << M;                                                          \
            ztlog().log((C), (P), __FILE__, __LINE__, zt_log_fn_.text,                \
                        zt_log_os_.str());                                            \
            if ((P) == ZT_POPUP) ztlog().popup(zt_log_os_.str());                     \
        }                                                                             \
    } while (0)

#define ZT_LOG_HEXDUMP(C, P, MEM, LEN)                                                \
    do {                                                                              \
        ZT_FUNCTION_NAME_DECL(zt_log_fn_);                                            \
        if (ztlog().wouldLog((C), (P), __FILE__, __LINE__, zt_log_fn_.text))          \
            ztlog().hexdump((C), (P), __FILE__, __LINE__, zt_log_fn_.text, (MEM), (LEN)); \
    } while (0)
