// The log stream: a queue of entries, one worker thread that hands them to
// the callbacks, and the tables of log classes and priorities.
#include <zentor/debug/logstream.hxx>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <strings.h>

#include <zentor/debug/LogCallback.hxx>
#include <zentor/debug/LogDeltas.hxx>
#include <zentor/debug/LogLevelWord.hxx>
#include <zentor/platform/console.hxx>
#include <zentor/threads/ZTQueue.hxx>

using zentor::LogCallback;
using zentor::LogEntry;

namespace zentor {

namespace logword {
std::atomic<std::uint64_t> word{pack(ZT_ALL, ZT_ALERT)};
} // namespace logword

const DebugClassInfo debugClassTable[kDebugClassCount] = {
    {ZT_NONE, "none", {}},
    {ZT_TERRAIN, "terrain", {}},
    {ZT_ASTRO, "astro", {}},
    {ZT_FLIGHT, "flight", {}},
    {ZT_INPUT, "input", {}},
    {ZT_GL, "gl", {"opengl"}},
    {ZT_VIEW, "view", {}},
    {ZT_COCKPIT, "cockpit", {}},
    {ZT_GENERAL, "general", {}},
    {ZT_MATH, "math", {}},
    {ZT_EVENT, "event", {}},
    {ZT_AIRCRAFT, "aircraft", {}},
    {ZT_AUTOPILOT, "autopilot", {}},
    {ZT_IO, "io", {}},
    {ZT_CLIPPER, "clipper", {}},
    {ZT_NETWORK, "network", {}},
    {ZT_INSTR, "instrumentation", {"instruments"}},
    {ZT_ATC, "atc", {}},
    {ZT_VEXA, "vexa", {}},
    {ZT_SYSTEMS, "systems", {}},
    {ZT_AI, "ai", {}},
    {ZT_ENVIRONMENT, "environment", {}},
    {ZT_SOUND, "sound", {}},
    {ZT_NAVAID, "navaid", {}},
    {ZT_GUI, "gui", {}},
    {ZT_KADREL, "kadrel", {}},
    {ZT_PARTICLES, "particles", {}},
    {ZT_HEADLESS, "headless", {}},
    {ZT_OSG, "osg", {"openscenegraph"}},
    {ZT_UNDEFD, "", {}},
};

// ---------------------------------------------------------------------------
// LogEntry

namespace {

const char* duplicate(const char* s)
{
    if (!s) return nullptr;
    std::size_t n = std::strlen(s) + 1;
    char* copy = new char[n];
    std::memcpy(copy, s, n);
    return copy;
}

} // namespace

LogEntry::LogEntry(int c, int p, int op, const char* f, int l, const char* fn, std::string m,
                   bool freeNames)
    : debugClass(c), debugPriority(p), originalPriority(op), file(nullptr), line(l),
      function(nullptr), message(std::move(m)), freeFilename(freeNames)
{
    if (freeFilename) {
        std::unique_ptr<const char[]> fileCopy(duplicate(f));
        function = duplicate(fn);
        file = fileCopy.release();
    } else {
        file = f;
        function = fn;
    }
}

LogEntry::LogEntry(const LogEntry& o)
    : LogEntry(o.debugClass, o.debugPriority, o.originalPriority, o.file, o.line, o.function,
               o.message, o.freeFilename)
{
}

LogEntry::LogEntry(LogEntry&& o) noexcept
    : debugClass(o.debugClass), debugPriority(o.debugPriority),
      originalPriority(o.originalPriority), file(o.file), line(o.line), function(o.function),
      message(std::move(o.message)), freeFilename(o.freeFilename)
{
    o.freeFilename = false; // the names now belong to this entry
}

LogEntry& LogEntry::operator=(LogEntry o) noexcept
{
    std::swap(debugClass, o.debugClass);
    std::swap(debugPriority, o.debugPriority);
    std::swap(originalPriority, o.originalPriority);
    std::swap(file, o.file);
    std::swap(line, o.line);
    std::swap(function, o.function);
    std::swap(message, o.message);
    std::swap(freeFilename, o.freeFilename);
    return *this;
}

LogEntry::~LogEntry()
{
    if (freeFilename) {
        delete[] file;
        delete[] function;
    }
}

} // namespace zentor

// ---------------------------------------------------------------------------
// Priority tags and class names

namespace {

const char* const priorityTags[] = {"UNKN", "BULK", "DBUG", "INFO", "WARN",
                                    "ALRT", "POPU", "WARN", "ALRT", "INFO"};

using namespace zentor::logword;

int developerMapping(int p, std::uint64_t cfg)
{
    if (p == ZT_DEV_WARN) return (cfg & kDeveloper) ? ZT_WARN : ZT_DEBUG;
    if (p == ZT_DEV_ALERT) return (cfg & kDeveloper) ? ZT_ALERT : ZT_WARN;
    return p;
}

bool readsTrue(const char* value)
{
    return value && (strcasecmp(value, "yes") == 0 || strcasecmp(value, "true") == 0 ||
                     std::strcmp(value, "1") == 0);
}

// Any entry of class 0 from the file "done" ends the worker; the one that
// stopWorker() queues is told apart by the address of its file name.
const char kSentinelFile[] = "done";

bool isSentinel(const LogEntry& e)
{
    return e.debugClass == 0 && e.file && std::strcmp(e.file, "done") == 0;
}

// Failures of callbacks are logged under this function name; a failure on
// such an entry is not reported again.
const char kWorkerFunction[] = "logstream::LogStreamPrivate::run";

thread_local bool onLogWorker = false;

} // namespace

const char* debugClassToString(int c)
{
    for (const zentor::DebugClassInfo& e : zentor::debugClassTable)
        if (e.value == c) return e.name;
    return zentor::debugClassTable[0].name;
}

const char* debugPriorityTag(int p)
{
    if (static_cast<unsigned>(p) > 9u) return priorityTags[0];
    return priorityTags[p];
}

// ---------------------------------------------------------------------------
// The private part

class logstream::LogStreamPrivate : public ZTThread {
public:
    explicit LogStreamPrivate(bool synchronous);
    ~LogStreamPrivate() override;

    void startWorker();
    bool stopWorker();
    // Hands one entry to the capture and every callback.
    void deliver(const LogEntry& entry);
    // Queues an entry, or delivers it at once when there is no worker.
    void enqueue(LogEntry&& entry);
    // Delivers what is left in the queue; the worker is stopped.
    void drainQueue();
    // At process exit: the queue is drained and later messages are
    // delivered by the logging threads themselves.
    void finishAtExit();

    // The levels and flags live in the process-wide word (LogLevelWord.hxx);
    // a new stream starts them afresh.
    std::uint64_t levels() const { return load(); }
    void setFlag(std::uint64_t flag, bool on) { setBits(flag, on); }

    // The worker loop.
    void run() override;

    // Guards running, the capture list and the pop-up list.
    mutable std::mutex streamMutex;
    ZTBlockingQueue<LogEntry> queue;
    std::vector<LogEntry> capture;
    std::atomic<bool> captureOn{false};
    std::vector<LogCallback*> callbacks; // owned, served in order
    std::vector<LogCallback*> following; // the stream's own, following its levels
    bool running = false;
    bool stoppedBySentinel = false; // the worker ended at stopWorker()'s entry
    bool stderrValid = false;
    bool stdoutValid = false;
    std::deque<std::string> popups;

    // Serialises reconfigurations, and deliveries when there is no worker.
    std::recursive_mutex reconfigMutex;
    std::atomic<bool> synchronous{false};
};

namespace {

// Stops the worker for a change of callbacks or levels and restarts it
// afterwards, also when the change throws. Every entry queued before the
// pause has reached the callbacks when the change starts.
class Pause {
public:
    explicit Pause(logstream::LogStreamPrivate& d) : _d(d)
    {
        if (onLogWorker)
            throw std::logic_error("the log stream cannot be reconfigured from a log callback");
        _lock = std::unique_lock<std::recursive_mutex>(d.reconfigMutex);
        _restart = d.stopWorker();
    }
    ~Pause()
    {
        if (_restart) _d.startWorker();
    }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

private:
    logstream::LogStreamPrivate& _d;
    std::unique_lock<std::recursive_mutex> _lock;
    bool _restart = false;
};

} // namespace

logstream::LogStreamPrivate::LogStreamPrivate(bool sync) : synchronous(sync)
{
    replace(kLevelBits | kEverything | kDeveloper | kFileLine, pack(ZT_ALL, ZT_ALERT));
    stderrValid = zentor::platform::isValidStandardStream(2);
    stdoutValid = zentor::platform::isValidStandardStream(1);
    if (stdoutValid && !stderrValid) {
        zentor::platform::showErrorMessage(
            "Zentor Error",
            "Redirection only works when you use 2>&1 before using > or |\n(e.g. ovfs 2>&1 | more)");
        std::fflush(stdout);
        // Not exit(): static destructors that log would re-enter the
        // creation of this stream.
        std::_Exit(3);
    }
    // Descriptors that lead nowhere get the null device, so that files opened
    // later cannot take their numbers.
    if (!stdoutValid) zentor::platform::reopenOnNullDevice(1);
    if (!stderrValid) zentor::platform::reopenOnNullDevice(2);
    std::cout.clear();
    std::cerr.clear();
    std::wcout.clear();
    std::wcerr.clear();
}

void logstream::LogStreamPrivate::run()
{
    onLogWorker = true;
    std::deque<LogEntry> batch;
    for (;;) {
        queue.popAll(batch);
        while (!batch.empty()) {
            if (isSentinel(batch.front())) {
                stoppedBySentinel = batch.front().file == kSentinelFile;
                batch.pop_front();
                queue.pushFront(batch.begin(), batch.end()); // for the next start
                onLogWorker = false;
                return;
            }
            deliver(batch.front());
            batch.pop_front();
        }
        // Let the next entries gather: a worker that waits again at once
        // makes every logging thread pay for waking it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void logstream::LogStreamPrivate::deliver(const LogEntry& entry)
{
    if (captureOn.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(streamMutex);
        if (captureOn.load(std::memory_order_relaxed)) capture.push_back(entry);
    }
    // By index: without a worker a callback may run on a thread that also
    // changes the list.
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        const char* failure = nullptr;
        std::string what;
        try {
            callbacks[i]->processEntry(entry);
        } catch (const std::exception& e) {
            failure = "log callback failed: ";
            what = e.what();
        } catch (...) {
            failure = "log callback failed with an unknown exception";
        }
        if (failure && entry.function != kWorkerFunction) {
            const int line = (levels() & kFileLine) ? __LINE__ : -__LINE__;
            enqueue(LogEntry(ZT_GENERAL, ZT_ALERT, ZT_ALERT, __FILE__, line, kWorkerFunction,
                             failure + what, false));
        }
    }
}

void logstream::LogStreamPrivate::enqueue(LogEntry&& entry)
{
    if (!synchronous.load(std::memory_order_acquire)) {
        queue.push(std::move(entry));
        // The stream may have gone synchronous (process exit) between the
        // test and the push, after its last drain: then nobody would read
        // the queue again. The queue's mutex orders the push against that
        // drain, so either the drain took the entry or this test sees the
        // switch and delivers it.
        if (!synchronous.load(std::memory_order_acquire)) return;
        std::lock_guard<std::recursive_mutex> lock(reconfigMutex);
        drainQueue();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(reconfigMutex);
    deliver(entry);
}

void logstream::LogStreamPrivate::startWorker()
{
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        if (running || synchronous) return;
        running = start();
        if (running) return;
        // No thread to be had: deliver directly from now on.
        synchronous = true;
    }
    // Beginning with what was queued while the worker was paused.
    std::lock_guard<std::recursive_mutex> reconfig(reconfigMutex);
    drainQueue();
}

bool logstream::LogStreamPrivate::stopWorker()
{
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        if (!running) return false;
        queue.push(LogEntry(0, ZT_ALERT, ZT_ALERT, kSentinelFile, -1, "", std::string(), false));
    }
    join();
    // A worker that ended early (at an entry of class 0 from "done") left
    // entries before ours: they are delivered here, as the pause promises.
    if (!stoppedBySentinel) {
        for (;;) {
            LogEntry entry = queue.pop();
            if (entry.file == kSentinelFile) break;
            if (!isSentinel(entry)) deliver(entry);
        }
    }
    stoppedBySentinel = false;
    std::lock_guard<std::mutex> lock(streamMutex);
    running = false;
    return true;
}

void logstream::LogStreamPrivate::drainQueue()
{
    while (!queue.empty()) {
        LogEntry entry = queue.pop();
        if (!isSentinel(entry)) deliver(entry);
    }
}

void logstream::LogStreamPrivate::finishAtExit()
{
    if (onLogWorker) { // exit() called from a callback: the worker cannot be joined
        synchronous = true;
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(reconfigMutex);
    stopWorker();
    synchronous = true;
    drainQueue();
}

logstream::LogStreamPrivate::~LogStreamPrivate()
{
    stopWorker();
    drainQueue();
    for (LogCallback* cb : callbacks) delete cb;
}

// ---------------------------------------------------------------------------
// Creation and life

namespace {

std::mutex creationMutex;
std::atomic<logstream*> theStream{nullptr};
bool exitHandlerInstalled = false;   // under creationMutex
std::atomic<bool> processExiting{false};
std::atomic<bool> stderrOnlyIfAttached{false};

} // namespace

void logstream::finishAtExit()
{
    processExiting = true;
    if (logstream* s = theStream.load(std::memory_order_acquire)) s->d->finishAtExit();
}

logstream::logstream() : d(new LogStreamPrivate(processExiting.load()))
{
    const std::uint64_t cfg = d->levels();
    if (!(stderrOnlyIfAttached.load() && !d->stderrValid)) {
        auto* cb = new zentor::StderrLogCallback(maskOf(cfg), thresholdOf(cfg));
        d->callbacks.push_back(cb);
        d->following.push_back(cb);
    }
    if (readsTrue(std::getenv("ZT_WINDEBUG"))) {
        auto* cb = new zentor::WinDebugLogCallback(maskOf(cfg), thresholdOf(cfg));
        d->callbacks.push_back(cb);
        d->following.push_back(cb);
    }
    const char* fileLine = std::getenv("ZT_LOG_FILE_LINE");
    if (fileLine && std::strcmp(fileLine, "1") == 0) d->setFlag(kFileLine, true);
}

logstream::~logstream() = default;

logstream& ztlog()
{
    if (logstream* s = theStream.load(std::memory_order_acquire)) return *s;
    std::lock_guard<std::mutex> lock(creationMutex);
    if (logstream* s = theStream.load(std::memory_order_relaxed)) return *s;
    auto* s = new logstream;
    s->d->startWorker();
    theStream.store(s, std::memory_order_release);
    if (!exitHandlerInstalled) {
        std::atexit(&logstream::finishAtExit);
        exitHandlerInstalled = true;
    }
    return *s;
}

void logstream::shutdown()
{
    logstream* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(creationMutex);
        s = theStream.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete s;
}

void logstream::setStderrOnlyIfAttached() { stderrOnlyIfAttached = true; }

// ---------------------------------------------------------------------------
// Logging

int logstream::adjustedPriority(int p, const char* file, int line, const char* function,
                                bool freeFilename) const
{
    return developerMapping(logDeltaApply(p, file, line, function, freeFilename), d->levels());
}

bool logstream::wouldLog(int c, int p, const char* file, int line, const char* function,
                         bool freeFilename) const
{
    const std::uint64_t cfg = d->levels();
    if (cfg & kEverything) return true;
    if (c == ZT_OSG) return true;
    if (cfg & kDeltas) p = logDeltaApply(p, file, line, function, freeFilename);
    p = developerMapping(p, cfg);
    if (p >= ZT_INFO) return true;
    return (c & maskOf(cfg)) != 0 && p >= thresholdOf(cfg);
}

void logstream::log(int c, int p, const char* file, int line, const char* function,
                    std::string message)
{
    const int adjusted = adjustedPriority(p, file, line, function, false);
    const int shownLine = (d->levels() & kFileLine) ? line : -line;
    d->enqueue(LogEntry(c, adjusted, p, file, shownLine, function, std::move(message), false));
}

void logstream::logCopyingFilename(int c, int p, const char* file, int line,
                                   const char* function, std::string message)
{
    const int adjusted = adjustedPriority(p, file, line, function, true);
    const int shownLine = (d->levels() & kFileLine) ? line : -line;
    d->enqueue(LogEntry(c, adjusted, p, file, shownLine, function, std::move(message), true));
}

namespace {
// A row longer than this before it is complete ends the dump: rows of up to
// 165 bytes fit.
constexpr std::size_t kHexdumpRowLimit = 502;
} // namespace

void logstream::hexdump(int c, int p, const char* file, int line, const char* function,
                        const void* mem, unsigned int len, unsigned int width)
{
    if (width == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(mem);
    const unsigned int total = (len + width - 1) / width * width;
    std::string row;
    row.reserve(3000);
    char cell[16];
    for (unsigned int i = 0; i < total; ++i) {
        if (row.size() > kHexdumpRowLimit) return;
        if (i % width == 0) {
            std::snprintf(cell, sizeof cell, "0x%06x: ", i);
            row += cell;
        }
        if (i < len) {
            std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
            row += cell;
        } else {
            row += "   ";
        }
        if (i % width == width - 1) {
            for (unsigned int j = i + 1 - width; j <= i; ++j) {
                if (j >= len) row += ' ';
                else row += (bytes[j] & 0x7f) > 0x20 ? static_cast<char>(bytes[j]) : '.';
            }
            log(c, p, file, line, function, row);
            row.clear();
        }
    }
}

// ---------------------------------------------------------------------------
// Pop-ups

void logstream::popup(const std::string& msg)
{
    std::lock_guard<std::mutex> lock(d->streamMutex);
    d->popups.push_back(msg);
}

bool logstream::hasPopupMessages() const
{
    std::lock_guard<std::mutex> lock(d->streamMutex);
    return !d->popups.empty();
}

std::string logstream::popPopupMessage()
{
    std::lock_guard<std::mutex> lock(d->streamMutex);
    if (d->popups.empty()) return {};
    std::string msg = std::move(d->popups.front());
    d->popups.pop_front();
    return msg;
}

// ---------------------------------------------------------------------------
// Levels and flags

void logstream::setLogLevels(int c, int p)
{
    Pause pause(*d);
    replace(kLevelBits, pack(c, p));
    for (LogCallback* cb : d->following) cb->setLogLevels(c, p);
}

void logstream::setLogClasses(int c) { setLogLevels(c, getLogPriority()); }

void logstream::setLogPriority(int p) { setLogLevels(getLogClasses(), p); }

int logstream::getLogClasses() const { return maskOf(d->levels()); }

int logstream::getLogPriority() const { return thresholdOf(d->levels()); }

std::string logstream::logClassesAsString() const
{
    const int mask = getLogClasses();
    if (mask == ZT_ALL) return "all";
    if (mask == ZT_NONE) return "none";
    std::string text;
    for (const zentor::DebugClassInfo& e : zentor::debugClassTable) {
        if (!(mask & e.value)) continue;
        if (!text.empty()) text += ',';
        text += e.name;
    }
    return text;
}

void logstream::setDeveloperMode(bool devMode) { d->setFlag(kDeveloper, devMode); }

bool logstream::isDeveloperMode() const { return d->levels() & kDeveloper; }

void logstream::setShowFileLine(bool show) { d->setFlag(kFileLine, show); }

bool logstream::showFileLine() const { return d->levels() & kFileLine; }

void logstream::setStartupLoggingEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(d->streamMutex);
    if (enabled == d->captureOn.load()) return;
    d->captureOn = enabled;
    d->capture.clear();
}

void logstream::setLogEverything(bool everything)
{
    d->setFlag(kEverything, everything);
    if (everything) clearCallbacks();
}

// ---------------------------------------------------------------------------
// Callbacks

void logstream::addCallback(LogCallback* cb)
{
    Pause pause(*d);
    d->callbacks.push_back(cb);
    std::vector<LogEntry> captured;
    {
        std::lock_guard<std::mutex> lock(d->streamMutex);
        captured = d->capture;
    }
    for (const LogEntry& entry : captured) {
        try {
            cb->processEntry(entry);
        } catch (const std::exception& e) {
            ZT_LOG(ZT_GENERAL, ZT_ALERT, "log callback failed on a captured entry: " << e.what());
        } catch (...) {
            ZT_LOG(ZT_GENERAL, ZT_ALERT, "log callback failed on a captured entry");
        }
    }
}

void logstream::removeCallback(LogCallback* cb)
{
    Pause pause(*d);
    for (std::vector<LogCallback*>* list : {&d->callbacks, &d->following}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (*it == cb) {
                list->erase(it);
                break;
            }
        }
    }
}

void logstream::clearCallbacks()
{
    Pause pause(*d);
    for (LogCallback* cb : d->callbacks) delete cb;
    d->callbacks.clear();
    d->following.clear();
}

void logstream::flush() { Pause pause(*d); }

// ---------------------------------------------------------------------------
// Console

void logstream::requestConsole(bool quiet)
{
    if (d->stderrValid || d->stdoutValid) {
        if (!quiet)
            zentor::platform::showErrorMessage(
                "Zentor Error", "--console ignored because stdout or stderr redirected with > or 2>");
        return;
    }
    // Neither stream leads anywhere and this system has no console to
    // attach: they stay on the null device.
}

void logstream::requestConsoleStatic(bool quiet) { ztlog().requestConsole(quiet); }
