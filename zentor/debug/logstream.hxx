// The process-wide log stream and the logging macro ZT_LOG.
//
//   ZT_LOG(ZT_GENERAL, ZT_WARN, "cannot open " << path);
//
// The message expression is formatted only when the stream would log it.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <zentor/debug/debug_types.h>

namespace zentor {

class LogCallback;

// One queued log message.
struct LogEntry {
    LogEntry(int c, int p, int op, const char* file, int line, const char* function,
             const std::string& message, bool freeFilename);
    LogEntry(const LogEntry& other);
    LogEntry& operator=(const LogEntry& other) = delete;
    ~LogEntry();

    int debugClass;
    int debugPriority;
    int originalPriority;
    const char* file;
    int line;
    const char* function;
    std::string message;
    bool freeFilename;
};

} // namespace zentor

class logstream {
public:
    class LogStreamPrivate;

    ~logstream();

    bool wouldLog(int c, int p, const char* file, int line, const char* function,
                  bool freeFilename = false) const;
    void log(int c, int p, const char* file, int line, const char* function,
             const std::string& message);
    void logCopyingFilename(int c, int p, const char* file, int line, const char* function,
                            const std::string& message);
    void hexdump(int c, int p, const char* file, int line, const char* function,
                 const void* mem, unsigned int len, unsigned int width = 16);
    int adjustedPriority(int p, const char* file, int line, const char* function,
                         bool freeFilename) const;

    void popup(const std::string& msg);
    bool hasPopupMessages() const;
    std::string popPopupMessage();

    void setLogLevels(int c, int p);
    void setLogClasses(int c);
    void setLogPriority(int p);
    int getLogClasses() const;
    int getLogPriority() const;
    std::string logClassesAsString() const;

    void setDeveloperMode(bool devMode);
    bool isDeveloperMode() const;
    void setShowFileLine(bool show);
    bool showFileLine() const;
    void setStartupLoggingEnabled(bool enabled);
    void setLogEverything(bool everything);

    static void setStderrOnlyIfAttached();

    void addCallback(zentor::LogCallback* cb);
    void removeCallback(zentor::LogCallback* cb);
    void clearCallbacks();

    void requestConsole(bool quiet);
    static void requestConsoleStatic(bool quiet);

    static void shutdown();

private:
    friend logstream& ztlog();
    logstream();
    std::unique_ptr<LogStreamPrivate> d;
};

logstream& ztlog();

const char* debugClassToString(int c);
const char* debugPriorityTag(int p);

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
