// Log callbacks: the outputs of the log stream.
//
// The log stream's worker thread hands every queued LogEntry to every
// installed callback through processEntry(). A callback filters by its own
// class mask and minimum priority (shouldOutput()) and writes in its own
// format. Derive from LogCallback and override either
//   - the call operator, which receives class, priority, file, line and
//     message of the entries that doProcessEntry() did not take, or
//   - doProcessEntry(), to see the whole entry (requested priority, function
//     name); return true when the entry was handled.
// and install the callback with ztlog().addCallback(new MyCallback(...)); the
// stream owns it from then on.
//
// The call operators run only on the worker thread, one entry at a time, so
// a callback needs no lock for its own state; levels change only while the
// worker is paused. A callback must not reconfigure the log stream (add or
// remove callbacks, change levels): that would have to pause the very thread
// it runs on. An exception thrown by a callback is reported through the log
// and does not stop the worker.
//
// The stream deletes its callbacks at logstream::shutdown(), but not at
// process exit: messages from static destructors still reach them then. So a
// callback must not keep output for its destructor to write; the callbacks
// here flush every line.
#pragma once

#include <string>

#include <zentor/debug/LogEntry.hxx>
#include <zentor/timing/ZTTimeStamp.hxx>

namespace zentor {

class LogCallback {
public:
    LogCallback(int classMask, int minimumPriority);
    virtual ~LogCallback();

    LogCallback(const LogCallback&) = delete;
    LogCallback& operator=(const LogCallback&) = delete;

    void setLogLevels(int classMask, int minimumPriority);
    int getLogClasses() const { return _class; }
    int getLogPriority() const { return _priority; }

    // True when the class has a bit in common with the mask and the priority
    // is at least the minimum, or when the class is the osg bit.
    bool shouldOutput(int c, int p) const;

    // Called by the log stream's worker: doProcessEntry(), else the call
    // operator with the entry's class, adjusted priority, file, line and message.
    void processEntry(const LogEntry& entry);

    // Writes one message; the base writes nothing.
    virtual void operator()(int c, int p, const char* file, int line, const std::string& message);

protected:
    // Handles the whole entry and returns true, or returns false to have the
    // call operator write it. The base returns false.
    virtual bool doProcessEntry(const LogEntry& entry);

private:
    int _class;
    int _priority;
};

// Standard error, one flushed line per message:
//   "%8.2f %s:%i: [%.8s]:%-10s %s\n" (seconds, file, line, tag, class, message)
// when the entry carries a file and a positive line, else
//   "%8.2f [%.8s]:%-10s %s\n".
// The seconds count from the creation of the callback.
class StderrLogCallback : public LogCallback {
public:
    StderrLogCallback(int classMask, int minimumPriority);
    ~StderrLogCallback() override;
    void operator()(int c, int p, const char* file, int line, const std::string& message) override;

private:
    ZTTimeStamp _origin;
};

// The debugger's output channel: "class:message\n" per message. This system
// has no such channel, so nothing is written.
class WinDebugLogCallback : public LogCallback {
public:
    WinDebugLogCallback(int classMask, int minimumPriority);
    ~WinDebugLogCallback() override;
    void operator()(int c, int p, const char* file, int line, const std::string& message) override;
};

} // namespace zentor
