// Records the log entries of some classes (all by default; every priority)
// while it lives, with their classes, priorities, function and file names,
// for tests of log lines. Refusals told before it starts are forgotten, so
// that it sees each one again (zentor/debug/LogRefusal.hxx).
#pragma once

#include <string>
#include <vector>

#include <zentor/debug/LogCallback.hxx>
#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>

namespace zttest {

class LogRecorder {
public:
    struct Entry {
        int debugClass;
        int priority;
        std::string function, message;
        std::string file; // the source file, as the log stream names it
    };

    explicit LogRecorder(int classes = ZT_ALL)
        : _classes(ztlog().getLogClasses()), _priority(ztlog().getLogPriority())
    {
        ztlog().flush();
        zentor::ztForgetRefusals();
        ztlog().setLogLevels(ZT_ALL, ZT_BULK);
        ztlog().addCallback(_callback = new Callback(this, classes));
    }
    ~LogRecorder()
    {
        ztlog().flush();
        ztlog().removeCallback(_callback);
        delete _callback;
        ztlog().setLogLevels(_classes, _priority);
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    const std::vector<Entry>& entries()
    {
        ztlog().flush();
        return _entries;
    }
    // Whether an entry of that priority, function and text arrived.
    bool has(int priority, const std::string& function, const std::string& message)
    {
        for (const Entry& e : entries())
            if (e.priority == priority && e.function == function && e.message == message) return true;
        return false;
    }
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const Entry& e : entries()) out.push_back(e.message);
        return out;
    }
    // The messages that contain the text, and their number.
    std::vector<std::string> matching(const std::string& text)
    {
        std::vector<std::string> out;
        for (const Entry& e : entries())
            if (e.message.find(text) != std::string::npos) out.push_back(e.message);
        return out;
    }
    int count(const std::string& text) { return static_cast<int>(matching(text).size()); }
    void clear()
    {
        ztlog().flush();
        _entries.clear();
    }

private:
    class Callback : public zentor::LogCallback {
    public:
        Callback(LogRecorder* owner, int classes) : LogCallback(classes, 0), _owner(owner), _mask(classes) {}

    protected:
        bool doProcessEntry(const zentor::LogEntry& e) override
        {
            if (e.debugClass & _mask)
                _owner->_entries.push_back({e.debugClass, e.originalPriority, e.function ? e.function : "",
                                            e.message, e.file ? e.file : ""});
            return true;
        }

    private:
        LogRecorder* _owner;
        int _mask;
    };

    int _classes, _priority;
    Callback* _callback = nullptr;
    std::vector<Entry> _entries;
};

} // namespace zttest
